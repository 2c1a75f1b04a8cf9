package com.vuz.veltrosia.web.bench;

import com.vuz.veltrosia.web.FilterEngine;
import com.vuz.veltrosia.web.NativeAnswers;
import com.vuz.veltrosia.web.NativeAnswers.Query;
import com.vuz.veltrosia.web.NativeAnswers.Request;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * The eight native methods through the JVM, beside their engine steps timed
 * in process over the same inputs in the same run (`bench_tool native-calls`,
 * which bench/jvm/run starts first).
 *
 * <p>DIR holds the inputs that bench_tool wrote: corpus.tsv (the request
 * corpus), pages.txt (its distinct source urls), hidden.tsv (the class and id
 * query of the cosmetic benchmarks) and resources.json; and what
 * `bench_tool native-calls` wrote over them: native_figures.tsv and
 * native_answers.tsv. Both sides make the same calls in the same order:
 * nativeCreate (whole calls), one untimed pass that gives the answers (here
 * compared with the in-process answers), then nativeCheck on one thread and
 * on four threads with an engine each, nativeRedirect, nativeCosmetic,
 * nativeHidden (each call timed on its own, PASSES passes over the inputs),
 * nativeSerialize, and nativeDeserialize with nativeFree of each engine it
 * gave (whole calls). The closing table gives each method's median and 99th
 * percentile beside the in-process ones, and the ratio of the medians.
 *
 * <p>Usage: NativeBench DIR PASSES LIST...
 */
public final class NativeBench {
  // As in bench_tool native-calls.
  private static final int WHOLE_CALL_RUNS = 5;
  private static final int HIDDEN_CALLS_PER_PASS = 10_000;
  private static final int THREADS = 4;
  private static final int SHOWN_DIFFERENCES = 10;

  /** Keeps the results of timed calls alive. */
  private static long sink;

  private NativeBench() {}

  /** The times of the calls of one method, in nanoseconds. */
  private static final class Times {
    private long[] nanos = new long[1 << 16];
    private int count;

    void add(long took) {
      if (count == nanos.length) nanos = Arrays.copyOf(nanos, count * 2);
      nanos[count++] = took;
    }

    void addAll(Times other) {
      for (int i = 0; i < other.count; ++i) add(other.nanos[i]);
    }

    /** The time below which `percent` of the calls took; 0 with no calls. */
    double percentile(int percent) {
      if (count == 0) return 0;
      long[] sorted = Arrays.copyOf(nanos, count);
      Arrays.sort(sorted);
      return sorted[Math.min(count - 1, (int) ((long) count * percent / 100))];
    }
  }

  public static void main(String[] args) throws Exception {
    if (args.length < 3) {
      System.err.println("usage: NativeBench DIR PASSES LIST...");
      System.exit(2);
    }
    Path dir = Path.of(args[0]);
    int passes = Math.max(1, Integer.parseInt(args[1]));
    String[] lists = new String[args.length - 2];
    for (int i = 2; i < args.length; ++i) {
      lists[i - 2] = Files.readString(Path.of(args[i]), StandardCharsets.UTF_8);
    }
    List<Request> corpus = NativeAnswers.readRequests(dir.resolve("corpus.tsv"));
    List<String> pages = new ArrayList<>();
    for (String line : Files.readAllLines(dir.resolve("pages.txt"), StandardCharsets.UTF_8)) {
      if (!line.isEmpty()) pages.add(line);
    }
    List<Query> queries = NativeAnswers.readQueries(dir.resolve("hidden.tsv"));
    String resources = Files.readString(dir.resolve("resources.json"), StandardCharsets.UTF_8);
    Map<String, Double> inProcess = readFigures(dir.resolve("native_figures.tsv"));
    Map<String, Double> jvm = new HashMap<>();

    Times create = new Times();
    long engine = 0;
    for (int run = 0; run < WHOLE_CALL_RUNS; ++run) {
      long start = System.nanoTime();
      long made = FilterEngine.nativeCreate(lists, resources);
      create.add(System.nanoTime() - start);
      if (made == 0) throw new IllegalStateException("nativeCreate gave no engine");
      if (engine == 0) {
        engine = made;
      } else {
        FilterEngine.nativeFree(made);
      }
    }
    System.out.printf("JVM: lists %d, requests %d, pages %d, class and id queries %d%n",
        lists.length, corpus.size(), pages.size(), queries.size());

    int mismatches = compareAnswers(dir.resolve("native_answers.tsv"), engine);

    final long one = engine;
    perCall(jvm, "nativeCheck", "nativeCheck, 1 thread", timeChecks(one, corpus, passes));
    checkOnThreads(jvm, lists, resources, corpus, passes);
    perCall(jvm, "nativeRedirect", "nativeRedirect", timeEach(corpus.size(), passes, i -> {
      Request r = corpus.get(i);
      return FilterEngine.nativeRedirect(one, r.url(), r.source(), r.type()).length();
    }));
    long jsonChars = 0;
    for (String page : pages) jsonChars += FilterEngine.nativeCosmetic(one, page).length();
    jvm.put("nativeCosmetic.average_length", (double) jsonChars / pages.size());
    perCall(jvm, "nativeCosmetic", "nativeCosmetic", timeEach(pages.size(), passes,
        i -> FilterEngine.nativeCosmetic(one, pages.get(i)).length()));
    perCall(jvm, "nativeHidden", "nativeHidden", timeEach(HIDDEN_CALLS_PER_PASS, passes,
        i -> queries.get(i % queries.size()).ask(one).length()));

    Times serialize = new Times();
    byte[] image = null;
    for (int run = 0; run < WHOLE_CALL_RUNS; ++run) {
      long start = System.nanoTime();
      image = FilterEngine.nativeSerialize(one);
      serialize.add(System.nanoTime() - start);
    }
    Times deserialize = new Times();
    Times free = new Times();
    for (int run = 0; run < WHOLE_CALL_RUNS; ++run) {
      long start = System.nanoTime();
      long loaded = FilterEngine.nativeDeserialize(image, resources);
      deserialize.add(System.nanoTime() - start);
      if (loaded == 0) throw new IllegalStateException("the written image was refused");
      start = System.nanoTime();
      FilterEngine.nativeFree(loaded);
      free.add(System.nanoTime() - start);
    }
    jvm.put("nativeCreate.median_ns", create.percentile(50));
    jvm.put("nativeSerialize.median_ns", serialize.percentile(50));
    jvm.put("nativeDeserialize.median_ns", deserialize.percentile(50));
    jvm.put("nativeFree.median_ns", free.percentile(50));
    FilterEngine.nativeFree(engine);

    printTable(jvm, inProcess, image.length);
    if (sink == 42) System.out.println();  // uses the results
    System.out.println(mismatches == 0 ? "1 passed, 0 failed" : "0 passed, 1 failed");
  }

  /** Asks every question of the in-process answers file; returns how many answers differ. */
  private static int compareAnswers(Path file, long engine) throws IOException {
    NativeAnswers answers = NativeAnswers.read(file);
    int mismatches = answers.mismatches(engine, SHOWN_DIFFERENCES, System.out);
    int[] verdicts = answers.verdictCounts();
    System.out.printf("verdicts: allow %d, block %d, block with redirect %d%n",
        verdicts[0], verdicts[1], verdicts[2]);
    System.out.printf("answers compared with the in-process ones: %d requests, %d pages,"
        + " %d class and id queries; mismatches %d%n",
        answers.requestCount(), answers.pageCount(), answers.queryCount(), mismatches);
    return mismatches;
  }

  private interface Indexed {
    long run(int index);
  }

  /** `passes` passes of `count` calls, each call timed on its own. */
  private static Times timeEach(int count, int passes, Indexed call) {
    Times times = new Times();
    for (int pass = 0; pass < passes; ++pass) {
      for (int i = 0; i < count; ++i) {
        long start = System.nanoTime();
        sink += call.run(i);
        times.add(System.nanoTime() - start);
      }
    }
    return times;
  }

  private static Times timeChecks(long engine, List<Request> corpus, int passes) {
    return timeEach(corpus.size(), passes, i -> {
      Request r = corpus.get(i);
      return FilterEngine.nativeCheck(engine, r.url(), r.source(), r.type());
    });
  }

  /** nativeCheck on THREADS threads, each with its own engine, over the whole corpus. */
  private static void checkOnThreads(Map<String, Double> jvm, String[] lists, String resources,
      List<Request> corpus, int passes) throws InterruptedException {
    long[] engines = new long[THREADS];
    for (int t = 0; t < THREADS; ++t) engines[t] = FilterEngine.nativeCreate(lists, resources);
    Times[] each = new Times[THREADS];
    List<Thread> running = new ArrayList<>();
    long wallStart = System.nanoTime();
    for (int t = 0; t < THREADS; ++t) {
      final int index = t;
      Thread thread = new Thread(() -> each[index] = timeChecks(engines[index], corpus, passes));
      running.add(thread);
      thread.start();
    }
    for (Thread thread : running) thread.join();
    double wallNanos = System.nanoTime() - wallStart;
    for (long e : engines) FilterEngine.nativeFree(e);
    Times all = new Times();
    for (Times times : each) all.addAll(times);
    perCall(jvm, "nativeCheck4", "nativeCheck, 4 threads on 4 engines", all);
    jvm.put("nativeCheck4.per_second", all.count / (wallNanos / 1e9));
    System.out.printf("JVM 4 threads: %.0f checks/s in all%n", jvm.get("nativeCheck4.per_second"));
  }

  private static void perCall(Map<String, Double> jvm, String method, String label, Times times) {
    double median = times.percentile(50), p99 = times.percentile(99);
    System.out.printf("JVM %s: %d calls, median %.2f us, p99 %.2f us%n", label, times.count,
        median / 1e3, p99 / 1e3);
    jvm.put(method + ".median_ns", median);
    jvm.put(method + ".p99_ns", p99);
  }

  private static void printTable(Map<String, Double> jvm, Map<String, Double> in, int imageBytes) {
    String[][] perCall = {
      {"nativeCheck", "nativeCheck, 1 thread"},
      {"nativeCheck4", "nativeCheck, 4 threads on 4 engines"},
      {"nativeRedirect", "nativeRedirect"},
      {"nativeCosmetic", "nativeCosmetic (page query)"},
      {"nativeHidden", "nativeHidden (class and id query)"},
    };
    String[] wholeCall = {"nativeCreate", "nativeSerialize", "nativeDeserialize", "nativeFree"};
    System.out.println();
    System.out.println("| method | JVM median | JVM p99 | in-process median | in-process p99 | ratio of medians |");
    System.out.println("|---|---|---|---|---|---|");
    for (String[] row : perCall) {
      String m = row[0];
      System.out.printf("| %s | %.2f us | %.2f us | %.2f us | %.2f us | %.2f |%n", row[1],
          jvm.get(m + ".median_ns") / 1e3, jvm.get(m + ".p99_ns") / 1e3,
          in.getOrDefault(m + ".median_ns", 0.0) / 1e3, in.getOrDefault(m + ".p99_ns", 0.0) / 1e3,
          ratio(jvm, in, m));
    }
    for (String m : wholeCall) {
      System.out.printf("| %s | %.3f ms | | %.3f ms | | %.2f |%n", m, jvm.get(m + ".median_ns") / 1e6,
          in.getOrDefault(m + ".median_ns", 0.0) / 1e6, ratio(jvm, in, m));
    }
    System.out.printf("nativeCheck, 4 threads on 4 engines: JVM %.0f checks/s, in process %.0f checks/s%n",
        jvm.get("nativeCheck4.per_second"), in.getOrDefault("nativeCheck4.per_second", 0.0));
    System.out.printf("nativeCosmetic average answer: JVM %.0f chars, in process %.0f bytes%n",
        jvm.get("nativeCosmetic.average_length"), in.getOrDefault("nativeCosmetic.average_length", 0.0));
    System.out.printf("image: JVM %d bytes, in process %.0f bytes%n", imageBytes,
        in.getOrDefault("image_bytes", 0.0));
  }

  private static double ratio(Map<String, Double> jvm, Map<String, Double> in, String method) {
    double base = in.getOrDefault(method + ".median_ns", 0.0);
    return base == 0 ? 0 : jvm.get(method + ".median_ns") / base;
  }

  private static Map<String, Double> readFigures(Path file) throws IOException {
    Map<String, Double> figures = new HashMap<>();
    for (String line : Files.readAllLines(file, StandardCharsets.UTF_8)) {
      String[] parts = line.split("\t");
      if (parts.length == 2) figures.put(parts[0], Double.parseDouble(parts[1]));
    }
    return figures;
  }
}
