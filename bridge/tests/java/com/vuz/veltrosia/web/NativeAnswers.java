package com.vuz.veltrosia.web;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * A file of questions to an engine with their answers, and the comparison of
 * an engine's answers with them. One question a line, its fields separated
 * by TABs, its inputs first:
 *
 * <pre>
 *   R  url  source url  request type  nativeCheck verdict  nativeRedirect text
 *   P  page url  nativeCosmetic JSON
 *   H  classes  ids  exceptions  nativeHidden JSON   (lists separated by spaces)
 * </pre>
 *
 * <p>`bench_tool native-calls` writes such a file from the engine's steps in
 * process; the committed fixture sample_answers.tsv is one too. Verdicts,
 * redirects and class/id answers must be equal text for text. The cosmetic
 * JSON is compared with the members of its two arrays sorted and the lines of
 * its script sorted: the engine fixes neither order (they come from hash
 * sets with random seeds), so only that form is the same from one process to
 * the next; every member and every line must still be byte for byte equal.
 */
public final class NativeAnswers {
  /** The three texts of nativeCheck and nativeRedirect. */
  public record Request(String url, String source, String type) {}

  /** The three arrays of nativeHidden. */
  public record Query(String[] classes, String[] ids, String[] exceptions) {
    public String ask(long engine) {
      return FilterEngine.nativeHidden(engine, classes, ids, exceptions);
    }

    /** From three fields that are lists separated by spaces. */
    static Query of(String[] fields, int first) {
      return new Query(names(fields[first]), names(fields[first + 1]), names(fields[first + 2]));
    }
  }

  private record RequestAnswer(Request request, int verdict, String redirect) {}

  private record PageAnswer(String url, String json) {}

  private record QueryAnswer(Query query, String json) {}

  private final List<RequestAnswer> requests = new ArrayList<>();
  private final List<PageAnswer> pages = new ArrayList<>();
  private final List<QueryAnswer> queries = new ArrayList<>();

  private NativeAnswers() {}

  public static NativeAnswers read(Path file) throws IOException {
    NativeAnswers answers = new NativeAnswers();
    for (String[] f : rows(file)) {
      switch (f[0]) {
        case "R" -> answers.requests.add(new RequestAnswer(
            new Request(f[1], f[2], f[3]), Integer.parseInt(f[4]), f[5]));
        case "P" -> answers.pages.add(new PageAnswer(f[1], f[2]));
        case "H" -> answers.queries.add(new QueryAnswer(Query.of(f, 1), f[4]));
        default -> throw new IOException("unknown question kind " + f[0] + " in " + file);
      }
    }
    return answers;
  }

  /** The request corpus as `bench_tool corpus` writes it: url, source url, type. */
  public static List<Request> readRequests(Path file) throws IOException {
    List<Request> out = new ArrayList<>();
    for (String[] f : rows(file)) out.add(new Request(f[0], f[1], f[2]));
    return out;
  }

  /** Class and id queries as `bench_tool hidden-queries` writes them. */
  public static List<Query> readQueries(Path file) throws IOException {
    List<Query> out = new ArrayList<>();
    for (String[] f : rows(file)) out.add(Query.of(f, 0));
    return out;
  }

  public int requestCount() {
    return requests.size();
  }

  public int pageCount() {
    return pages.size();
  }

  public int queryCount() {
    return queries.size();
  }

  /** How many requests have each verdict (0, 1, 2). */
  public int[] verdictCounts() {
    int[] counts = new int[3];
    for (RequestAnswer r : requests) counts[r.verdict()]++;
    return counts;
  }

  /** How many pages have a script, exceptions, generichide; class/id answers not "[]". */
  public String coverage() {
    int scripts = 0, exceptions = 0, generichide = 0, hidden = 0;
    for (PageAnswer p : pages) {
      if (!p.json().endsWith("\"script\":\"\"}")) ++scripts;
      if (!p.json().startsWith("{\"exceptions\":[]")) ++exceptions;
      if (p.json().contains("\"generichide\":true")) ++generichide;
    }
    for (QueryAnswer q : queries) {
      if (!q.json().equals("[]")) ++hidden;
    }
    return String.format("pages with a script %d, with exceptions %d, with generichide %d;"
        + " class/id answers not empty %d", scripts, exceptions, generichide, hidden);
  }

  /**
   * Asks `engine` every question and returns how many answers differ from the
   * recorded ones; the first `shown` differences are printed to `out`.
   */
  public int mismatches(long engine, int shown, PrintStream out) {
    Differences d = new Differences(shown, out);
    for (RequestAnswer a : requests) {
      Request r = a.request();
      d.compare("nativeCheck " + r, String.valueOf(a.verdict()),
          String.valueOf(FilterEngine.nativeCheck(engine, r.url(), r.source(), r.type())));
      d.compare("nativeRedirect " + r, a.redirect(),
          FilterEngine.nativeRedirect(engine, r.url(), r.source(), r.type()));
    }
    for (PageAnswer a : pages) {
      String json = FilterEngine.nativeCosmetic(engine, a.url());
      d.compare("nativeCosmetic " + a.url(), a.json(), json,
          canonicalCosmetic(a.json()).equals(canonicalCosmetic(json)));
    }
    for (QueryAnswer a : queries) {
      Query q = a.query();
      d.compare("nativeHidden " + String.join(" ", q.classes()) + " | " + String.join(" ", q.ids())
          + " | " + String.join(" ", q.exceptions()), a.json(), q.ask(engine));
    }
    return d.count;
  }

  private static final class Differences {
    private final int shown;
    private final PrintStream out;
    int count;

    Differences(int shown, PrintStream out) {
      this.shown = shown;
      this.out = out;
    }

    void compare(String question, String expected, String actual) {
      compare(question, expected, actual, expected.equals(actual));
    }

    void compare(String question, String expected, String actual, boolean same) {
      if (same) return;
      if (count++ < shown) {
        out.println("differs: " + question + "\n  expected: " + expected + "\n  actual:   " + actual);
      }
    }
  }

  /**
   * The cosmetic JSON with the members of each array sorted (as the JSON
   * texts they are written as) and the lines of the script's text sorted.
   * Any other text is kept as it is.
   */
  public static String canonicalCosmetic(String json) {
    if (json == null) return "null";
    StringBuilder out = new StringBuilder(json.length());
    int at = 0;
    while (at < json.length()) {
      char c = json.charAt(at);
      if (c == '[') {
        List<String> members = new ArrayList<>();
        ++at;
        while (at < json.length() && json.charAt(at) != ']') {
          if (json.charAt(at) == ',') {
            ++at;
            continue;
          }
          int end = stringEnd(json, at);
          members.add(json.substring(at, end));
          at = end;
        }
        Collections.sort(members);
        out.append('[').append(String.join(",", members)).append(']');
        ++at;
      } else if (c == '"') {
        int end = stringEnd(json, at);
        String string = json.substring(at, end);
        boolean script = out.length() >= 9 && out.substring(out.length() - 9).equals("\"script\":");
        out.append(script ? sortedLines(string) : string);
        at = end;
      } else {
        out.append(c);
        ++at;
      }
    }
    return out.toString();
  }

  /** The index just past the JSON string that starts at `start`, at most the text's end. */
  private static int stringEnd(String json, int start) {
    int at = start + 1;
    while (at < json.length()) {
      char c = json.charAt(at);
      if (c == '"') return at + 1;
      at += c == '\\' ? 2 : 1;
    }
    return json.length();
  }

  /** A JSON string (quotes included) with the lines of its text sorted. */
  private static String sortedLines(String string) {
    if (string.length() < 2) return string;
    String body = string.substring(1, string.length() - 1);
    List<String> lines = new ArrayList<>();
    int start = 0;
    for (int at = 0; at + 1 < body.length(); ++at) {
      if (body.charAt(at) != '\\') continue;
      if (body.charAt(at + 1) == 'n') {
        lines.add(body.substring(start, at));
        start = at + 2;
      }
      ++at;  // the escaped character
    }
    lines.add(body.substring(start));
    Collections.sort(lines);
    return '"' + String.join("\\n", lines) + '"';
  }

  private static String[] names(String field) {
    return field.isEmpty() ? new String[0] : field.split(" ", -1);
  }

  private static List<String[]> rows(Path file) throws IOException {
    List<String[]> out = new ArrayList<>();
    for (String line : Files.readAllLines(file, StandardCharsets.UTF_8)) {
      if (!line.isEmpty()) out.add(line.split("\t", -1));
    }
    return out;
  }
}
