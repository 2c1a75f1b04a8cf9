package com.vuz.veltrosia.web;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Drives libfilterengine.so through the eight native methods of
 * {@link FilterEngine}: a build from real list lines and a real resources
 * JSON, verdicts and redirects, page and class/id queries, images written and
 * read back, refused images, null and unusual strings, and one engine shared
 * by several threads.
 *
 * <p>Usage: FilterEngineTest FIXTURE_DIR. Prints every failure and a closing
 * line "N passed, M failed"; exits with 1 when anything failed.
 */
public final class FilterEngineTest {
  private static int passed;
  private static int failed;

  /** Lines written for the tests, added as a second list after the real one. */
  private static final String OWN_LIST = String.join("\n",
      "! Title: own test lines",
      "||amgload.net^",
      "@@||adsrvmedia.adk2.co^",
      "@@||ads.123net.jp/allowed/",
      "example.org##+js(log, hi)",
      "example.org##.own\uD83D\uDE00",
      "##.nul\u0000x",
      "##.\uD842\uDFB7",
      "");

  private static final String EMPTY_RESULT =
      "{\"exceptions\":[],\"generichide\":false,\"hide\":[],\"script\":\"\"}";

  private FilterEngineTest() {}

  public static void main(String[] args) throws Exception {
    Path fixtures = Path.of(args[0]);
    String list = Files.readString(fixtures.resolve("ruleset_2_excerpt.txt"), StandardCharsets.UTF_8);
    String resources = Files.readString(fixtures.resolve("resources.json"), StandardCharsets.UTF_8);

    long engine = FilterEngine.nativeCreate(new String[] {list, OWN_LIST}, resources);
    check("nativeCreate gives a handle", engine != 0);

    section("verdicts and redirects", () -> verdictsAndRedirects(engine));
    section("cosmetic queries", () -> cosmeticQueries(engine));
    section("hidden selectors", () -> hiddenSelectors(engine));
    section("unusual characters", () -> unusualCharacters(engine));
    section("images", () -> images(engine, resources));
    section("refused images", () -> refusedImages(engine));
    section("null arguments", FilterEngineTest::nullArguments);
    section("handle 0", FilterEngineTest::handleZero);
    section("threads", () -> threads(engine, FilterEngine.nativeCreate(new String[] {list, OWN_LIST}, resources)));

    FilterEngine.nativeFree(engine);
    System.out.println(passed + " passed, " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }

  // ---- Cases ---------------------------------------------------------------

  /** One request with its expected verdict and redirect. */
  private record RequestCase(String url, String source, String type, int verdict, String redirect) {}

  private static final String NOOPJS = "data:application/javascript;base64,KGZ1bmN0aW9uKCkge30pKCk=";
  private static final String GIF =
      "data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==";

  private static final RequestCase[] REQUESTS = {
    // ||insensitiveshoweraudible.com^
    new RequestCase("https://insensitiveshoweraudible.com/x.js", "https://news.example/", "script", 1, ""),
    new RequestCase("https://sub.insensitiveshoweraudible.com/", "https://news.example/", "image", 1, ""),
    // ||apitiny.net^$third-party: first-party is allowed
    new RequestCase("https://apitiny.net/a.js", "https://news.example/", "script", 1, ""),
    new RequestCase("https://apitiny.net/a.js", "https://www.apitiny.net/", "script", 0, ""),
    // ||ads.123net.jp^$redirect=nooptext (an empty text resource)
    new RequestCase("https://ads.123net.jp/a.txt", "https://news.example/", "xmlhttprequest", 2,
        "data:text/plain;base64,"),
    // ... excepted by @@||ads.123net.jp/allowed/: the redirect is dropped too
    new RequestCase("https://ads.123net.jp/allowed/a.txt", "https://news.example/", "xmlhttprequest", 0, ""),
    // ||trojmiasto.pl/adxmlrpc/json.php$redirect=noopjs,important
    new RequestCase("https://trojmiasto.pl/adxmlrpc/json.php", "https://trojmiasto.pl/", "script", 2, NOOPJS),
    // ||npttech.com/advertising.js$important,script,redirect=noopjs,domain=~vijesti.me
    new RequestCase("https://www.npttech.com/advertising.js", "https://news.example/", "script", 2, NOOPJS),
    new RequestCase("https://www.npttech.com/advertising.js", "https://vijesti.me/", "script", 0, ""),
    // /468x60/*$object,redirect=1x1-transparent.gif: only for objects
    new RequestCase("https://cdn.example/468x60/a.swf", "https://news.example/", "object", 2, GIF),
    new RequestCase("https://cdn.example/468x60/a.png", "https://news.example/", "image", 0, ""),
    // ||amgload.net^ with @@||amgload.net/z|$domain=sinoptik.ua|gismeteo.ua
    new RequestCase("https://amgload.net/z", "https://sinoptik.ua/", "script", 0, ""),
    new RequestCase("https://amgload.net/z", "https://other.example/", "script", 1, ""),
    // ||adsrvmedia.adk2.co^$important,third-party wins over @@||adsrvmedia.adk2.co^
    new RequestCase("https://adsrvmedia.adk2.co/x", "https://other.example/", "script", 1, ""),
    // no rule
    new RequestCase("https://example.com/", "https://example.com/", "document", 0, ""),
    // urls that do not parse, or whose scheme is not checked
    new RequestCase("not a url", "", "", 0, ""),
    new RequestCase("", "", "script", 0, ""),
    new RequestCase("ftp://insensitiveshoweraudible.com/", "https://news.example/", "other", 0, ""),
  };

  private static void verdictsAndRedirects(long engine) {
    for (RequestCase c : REQUESTS) {
      String name = "request " + c.url() + " from " + c.source() + " as " + c.type();
      equal(name + ": verdict", c.verdict(), FilterEngine.nativeCheck(engine, c.url(), c.source(), c.type()));
      equal(name + ": redirect", c.redirect(), FilterEngine.nativeRedirect(engine, c.url(), c.source(), c.type()));
    }
  }

  private static void cosmeticQueries(long engine) {
    String filecr = FilterEngine.nativeCosmetic(engine, "https://filecr.com/some/page");
    check("the cosmetic result has its four keys in sorted order, compact",
        filecr.startsWith("{\"exceptions\":[") && filecr.indexOf(",\"generichide\":") > 0
            && filecr.indexOf(",\"generichide\":") < filecr.indexOf(",\"hide\":[")
            && filecr.indexOf(",\"hide\":[") < filecr.indexOf(",\"script\":\"")
            && filecr.endsWith("\"}") && !filecr.contains(" \""));
    Map<String, Object> page = Json.object(filecr);
    equal("filecr.com hide", set(".gigabyte", ".ishtehar", ".download-wrap > div.sidebar"), Json.set(page, "hide"));
    equal("filecr.com exceptions", set(".ad-unit:not(.textads)", ".ad_unit", ".pub_300x250"),
        Json.set(page, "exceptions"));
    equal("filecr.com generichide", Boolean.FALSE, page.get("generichide"));
    equal("filecr.com script", "", page.get("script"));

    Map<String, Object> generichide = Json.object(FilterEngine.nativeCosmetic(engine, "https://exeygo.com/"));
    equal("@@||exeygo.com^$generichide switches generic hiding off", Boolean.TRUE, generichide.get("generichide"));

    Map<String, Object> scripted = Json.object(FilterEngine.nativeCosmetic(engine, "https://www.example.org/"));
    equal("example.org script from the log.js template",
        "try {\nconsole.log('hi');\n} catch ( e ) { }\n", scripted.get("script"));
    equal("example.org hide keeps a character above U+FFFF", set(".own\uD83D\uDE00"), Json.set(scripted, "hide"));

    equal("a page url that does not parse gives the empty result", EMPTY_RESULT,
        FilterEngine.nativeCosmetic(engine, "no url"));
    equal("a null page url gives the empty result", EMPTY_RESULT, FilterEngine.nativeCosmetic(engine, null));
  }

  private static void hiddenSelectors(long engine) {
    String[] classes = {"ad-space", "ad-unit", "adace-popup-detector", "mainholder", "unknown"};
    equal("classes and ids",
        List.of(".ad-space:not(.textads)", ".ad-unit:not(.textads)", ".adace-popup-detector",
            ".mainholder + div[id][class*=\" \"] > div[id][class*=\" \"]"),
        Json.array(FilterEngine.nativeHidden(engine, classes, new String[] {"none"}, new String[0])));
    equal("exceptions are left out",
        List.of(".ad-space:not(.textads)", ".adace-popup-detector"),
        Json.array(FilterEngine.nativeHidden(engine, new String[] {"ad-space", "ad-unit", "adace-popup-detector"},
            null, new String[] {".ad-unit:not(.textads)"})));
    equal("three null arrays", "[]", FilterEngine.nativeHidden(engine, null, null, null));
    equal("null elements count as empty texts", "[\".adace-popup-detector\"]",
        FilterEngine.nativeHidden(engine, new String[] {null, "adace-popup-detector"}, new String[] {null},
            new String[] {null}));
  }

  private static void unusualCharacters(long engine) {
    // The list text held U+0000 inside a rule; it arrived whole, and leaves
    // escaped by the JSON writer.
    equal("a rule with U+0000", "[\".nul\\u0000x\"]",
        FilterEngine.nativeHidden(engine, new String[] {"nul"}, null, null));
    // U+20BB7 is a letter above U+FFFF: a class name of its own, both ways.
    equal("a class above U+FFFF", "[\".\uD842\uDFB7\"]",
        FilterEngine.nativeHidden(engine, new String[] {"\uD842\uDFB7"}, null, null));
    equal("a class with U+0000 finds nothing", "[]",
        FilterEngine.nativeHidden(engine, new String[] {"nul\u0000x"}, null, null));
    equal("a url with U+0000 still parses up to the rule", 1,
        FilterEngine.nativeCheck(engine, "https://insensitiveshoweraudible.com/a\u0000b", "", "script"));
    equal("a url with a character above U+FFFF", 1,
        FilterEngine.nativeCheck(engine, "https://insensitiveshoweraudible.com/\uD83D\uDE00", "", "script"));
    // A lone surrogate is no character: each of its three bytes in modified
    // UTF-8 becomes one U+FFFD, so the selector is one of the class "lone".
    long lone = FilterEngine.nativeCreate(new String[] {"##.lone\uD800"}, null);
    equal("a lone surrogate", "[\".lone\uFFFD\uFFFD\uFFFD\"]",
        FilterEngine.nativeHidden(lone, new String[] {"lone"}, null, null));
    FilterEngine.nativeFree(lone);
  }

  /** Every answer of the cases above, to compare engines and threads. */
  private static List<String> answers(long engine) {
    List<String> out = new ArrayList<>();
    for (RequestCase c : REQUESTS) {
      out.add(FilterEngine.nativeCheck(engine, c.url(), c.source(), c.type()) + " "
          + FilterEngine.nativeRedirect(engine, c.url(), c.source(), c.type()));
    }
    // plain.example has nothing of its own: its answer is the engine's shared one.
    for (String page : new String[] {"https://filecr.com/", "https://exeygo.com/", "https://example.org/",
             "https://plain.example/", "x"}) {
      // The order inside the result's arrays is not fixed.
      Map<String, Object> result = Json.object(FilterEngine.nativeCosmetic(engine, page));
      out.add(Json.set(result, "exceptions") + " " + result.get("generichide") + " "
          + Json.set(result, "hide") + " " + result.get("script"));
    }
    out.add(FilterEngine.nativeHidden(engine, new String[] {"ad-space", "ad-unit", "nul"}, new String[] {"x"},
        new String[] {".ad-unit:not(.textads)"}));
    return out;
  }

  private static void images(long engine, String resources) {
    byte[] image = FilterEngine.nativeSerialize(engine);
    check("an image starts with its magic and format version",
        image.length > 29 && (image[0] & 0xff) == 0xD1 && (image[1] & 0xff) == 0xD9
            && (image[2] & 0xff) == 0x3A && (image[3] & 0xff) == 0xAF && image[4] == 8);
    check("an image carries the engine version text",
        new String(image, 13, 6, StandardCharsets.US_ASCII).equals("0.13.5") && image[19] == 0 && image[28] == 0);

    long loaded = FilterEngine.nativeDeserialize(image, resources);
    check("nativeDeserialize of a written image gives a handle", loaded != 0);
    equal("the loaded engine answers as the built one", answers(engine), answers(loaded));
    check("writing the loaded engine gives the same bytes",
        Arrays.equals(image, FilterEngine.nativeSerialize(loaded)));
    FilterEngine.nativeFree(loaded);

    long bare = FilterEngine.nativeDeserialize(image, "");
    equal("without resources a redirect rule blocks without redirect", 1,
        FilterEngine.nativeCheck(bare, "https://ads.123net.jp/a.txt", "https://news.example/", "xmlhttprequest"));
    equal("without resources no redirect text", "",
        FilterEngine.nativeRedirect(bare, "https://ads.123net.jp/a.txt", "https://news.example/", "xmlhttprequest"));
    equal("without resources no script", "",
        Json.object(FilterEngine.nativeCosmetic(bare, "https://example.org/")).get("script"));
    FilterEngine.nativeFree(bare);

    byte[] otherVersion = image.clone();
    otherVersion[13] = '9';
    long verified = FilterEngine.nativeDeserialize(otherVersion, resources);
    check("an image of another engine version loads after verification", verified != 0);
    equal("... and answers as the engine that wrote it", answers(engine), answers(verified));
    FilterEngine.nativeFree(verified);
  }

  private static void refusedImages(long engine) {
    byte[] image = FilterEngine.nativeSerialize(engine);
    byte[] badMagic = image.clone();
    badMagic[0] = 0;
    byte[] badVersion = image.clone();
    badVersion[4] = 7;
    byte[] flipped = image.clone();
    flipped[image.length / 2] ^= 0x01;
    byte[] garbage = Arrays.copyOf(image, 29 + 64);  // header of another payload
    Object[][] cases = {
      {"null", null}, {"empty", new byte[0]}, {"28 bytes", Arrays.copyOf(image, 28)},
      {"header only", Arrays.copyOf(image, 29)}, {"another magic", badMagic},
      {"another format version", badVersion}, {"a flipped payload byte", flipped},
      {"a cut payload", garbage},
    };
    for (Object[] c : cases) {
      equal("refused image: " + c[0], 0L, FilterEngine.nativeDeserialize((byte[]) c[1], null));
    }
  }

  private static void nullArguments() {
    long empty = FilterEngine.nativeCreate(null, null);
    check("nativeCreate with null arrays gives a handle", empty != 0);
    equal("no lists: allowed", 0, FilterEngine.nativeCheck(empty, "https://a.example/", "", "script"));
    equal("null strings: allowed", 0, FilterEngine.nativeCheck(empty, null, null, null));
    equal("null strings: no redirect", "", FilterEngine.nativeRedirect(empty, null, null, null));
    equal("no lists: empty page", EMPTY_RESULT, FilterEngine.nativeCosmetic(empty, "https://a.example/"));
    equal("no lists: nothing hidden", "[]", FilterEngine.nativeHidden(empty, new String[] {"ad"}, null, null));
    check("no lists: an image", FilterEngine.nativeSerialize(empty).length > 29);
    FilterEngine.nativeFree(empty);

    long withNull = FilterEngine.nativeCreate(new String[] {null, "||a.example^"}, "not json");
    equal("a null list is an empty list; the next one still counts", 1,
        FilterEngine.nativeCheck(withNull, "https://a.example/", "", "script"));
    FilterEngine.nativeFree(withNull);
  }

  /** Handle 0 is never a live engine: every method answers it with its neutral value. */
  private static void handleZero() {
    String[] ad = {"ad"};
    Object[][] cases = {
      {"nativeCheck", 0, FilterEngine.nativeCheck(0, "https://a.example/x.js", "https://b.example/", "script")},
      {"nativeCheck, nulls", 0, FilterEngine.nativeCheck(0, null, null, null)},
      {"nativeRedirect", "", FilterEngine.nativeRedirect(0, "https://a.example/x.js", "https://b.example/", "script")},
      {"nativeCosmetic", "{}", FilterEngine.nativeCosmetic(0, "https://a.example/")},
      {"nativeCosmetic, no url", "{}", FilterEngine.nativeCosmetic(0, "not a url")},
      {"nativeCosmetic, null", "{}", FilterEngine.nativeCosmetic(0, null)},
      {"nativeHidden", "[]", FilterEngine.nativeHidden(0, ad, ad, null)},
      {"nativeSerialize", "[]", Arrays.toString(FilterEngine.nativeSerialize(0))},
    };
    for (Object[] c : cases) equal("handle 0: " + c[0], c[1], c[2]);
    FilterEngine.nativeFree(0);  // does nothing; a crash would end the whole run
  }

  /** Eight threads on `fresh` (built as `engine` was, not yet queried) race to make its first answers. */
  private static void threads(long engine, long fresh) throws InterruptedException {
    List<String> expected = answers(engine);
    AtomicInteger mismatches = new AtomicInteger();
    Thread[] workers = new Thread[8];
    for (int t = 0; t < workers.length; ++t) {
      workers[t] = new Thread(() -> {
        for (int round = 0; round < 40; ++round) {
          if (!expected.equals(answers(round % 2 == 0 ? fresh : engine))) mismatches.incrementAndGet();
        }
      });
      workers[t].start();
    }
    for (Thread worker : workers) worker.join();
    FilterEngine.nativeFree(fresh);
    equal("eight threads on one engine give the single-thread answers", 0, mismatches.get());
  }

  // ---- Assertions ----------------------------------------------------------

  private interface Section {
    void run() throws Exception;
  }

  /** Runs one group of checks; an exception counts as one failure. */
  private static void section(String name, Section section) {
    try {
      section.run();
    } catch (Exception | AssertionError e) {
      ++failed;
      System.out.println("FAILED: " + name + " threw " + e);
    }
  }

  private static void check(String name, boolean condition) {
    if (condition) {
      ++passed;
    } else {
      ++failed;
      System.out.println("FAILED: " + name);
    }
  }

  private static void equal(String name, Object expected, Object actual) {
    if (Objects.equals(expected, actual)) {
      ++passed;
    } else {
      ++failed;
      System.out.println("FAILED: " + name + "\n  expected: " + expected + "\n  actual:   " + actual);
    }
  }

  private static TreeSet<String> set(String... texts) {
    return new TreeSet<>(Arrays.asList(texts));
  }

  /** A reader for the JSON the engine writes: objects, arrays, strings, booleans. */
  private static final class Json {
    private final String text;
    private int at;

    private Json(String text) {
      this.text = text;
    }

    @SuppressWarnings("unchecked")
    static Map<String, Object> object(String text) {
      return (Map<String, Object>) parse(text);
    }

    @SuppressWarnings("unchecked")
    static List<Object> array(String text) {
      return (List<Object>) parse(text);
    }

    @SuppressWarnings("unchecked")
    static TreeSet<String> set(Map<String, Object> object, String key) {
      TreeSet<String> out = new TreeSet<>();
      for (Object value : (List<Object>) object.get(key)) out.add((String) value);
      return out;
    }

    private static Object parse(String text) {
      Json json = new Json(text);
      Object value = json.value();
      if (json.at != text.length()) throw new IllegalArgumentException("trailing text: " + text);
      return value;
    }

    private Object value() {
      char c = text.charAt(at);
      if (c == '{') {
        Map<String, Object> map = new TreeMap<>();
        ++at;
        while (text.charAt(at) != '}') {
          if (!map.isEmpty()) expect(',');
          String key = string();
          expect(':');
          map.put(key, value());
        }
        ++at;
        return map;
      }
      if (c == '[') {
        List<Object> list = new ArrayList<>();
        ++at;
        while (text.charAt(at) != ']') {
          if (!list.isEmpty()) expect(',');
          list.add(value());
        }
        ++at;
        return list;
      }
      if (c == '"') return string();
      if (text.startsWith("true", at)) {
        at += 4;
        return Boolean.TRUE;
      }
      if (text.startsWith("false", at)) {
        at += 5;
        return Boolean.FALSE;
      }
      throw new IllegalArgumentException("unexpected JSON at " + at + ": " + text);
    }

    private String string() {
      expect('"');
      StringBuilder out = new StringBuilder();
      for (char c = text.charAt(at++); c != '"'; c = text.charAt(at++)) {
        if (c != '\\') {
          out.append(c);
          continue;
        }
        char e = text.charAt(at++);
        switch (e) {
          case 'n' -> out.append('\n');
          case 't' -> out.append('\t');
          case 'r' -> out.append('\r');
          case 'b' -> out.append('\b');
          case 'f' -> out.append('\f');
          case 'u' -> {
            out.append((char) Integer.parseInt(text.substring(at, at + 4), 16));
            at += 4;
          }
          default -> out.append(e);
        }
      }
      return out.toString();
    }

    private void expect(char c) {
      if (text.charAt(at) != c) throw new IllegalArgumentException("expected " + c + " at " + at + ": " + text);
      ++at;
    }
  }
}
