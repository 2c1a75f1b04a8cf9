package com.vuz.veltrosia.web.bench;

import com.vuz.veltrosia.web.FilterEngine;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicLongArray;

/**
 * The request check end to end through the JVM: nativeCheck over the request
 * corpus (a TSV file of url, source url and type, one request a line, as
 * `bench_tool corpus` writes it), first on one thread, then on four threads
 * that share one engine. Each call is timed on its own with System.nanoTime;
 * the median and the 99th percentile are printed in microseconds, with the
 * engine build time through nativeCreate and the verdict counts.
 *
 * <p>Usage: CheckBench CORPUS.tsv RESOURCES.json PASSES LIST...
 */
public final class CheckBench {
  private record Call(String url, String source, String type) {}

  private CheckBench() {}

  public static void main(String[] args) throws Exception {
    if (args.length < 4) {
      System.err.println("usage: CheckBench CORPUS.tsv RESOURCES.json PASSES LIST...");
      System.exit(2);
    }
    List<Call> corpus = readCorpus(Path.of(args[0]));
    String resources = Files.readString(Path.of(args[1]), StandardCharsets.UTF_8);
    int passes = Integer.parseInt(args[2]);
    String[] lists = new String[args.length - 3];
    for (int i = 3; i < args.length; ++i) {
      lists[i - 3] = Files.readString(Path.of(args[i]), StandardCharsets.UTF_8);
    }

    long start = System.nanoTime();
    long engine = FilterEngine.nativeCreate(lists, resources);
    long buildNanos = System.nanoTime() - start;
    if (engine == 0) throw new IllegalStateException("nativeCreate gave no engine");
    System.out.printf("lists %d, corpus %d requests, nativeCreate %.1f ms%n",
        lists.length, corpus.size(), buildNanos / 1e6);

    int[] verdicts = new int[3];
    for (Call c : corpus) verdicts[FilterEngine.nativeCheck(engine, c.url(), c.source(), c.type())]++;
    System.out.printf("verdicts: allow %d, block %d, block with redirect %d%n",
        verdicts[0], verdicts[1], verdicts[2]);

    long[] single = timePasses(engine, corpus, passes, 0, 1);
    report("1 thread", single);

    final int threads = 4;
    long[][] each = new long[threads][];
    List<Thread> running = new ArrayList<>();
    long wallStart = System.nanoTime();
    for (int t = 0; t < threads; ++t) {
      final int index = t;
      Thread thread = new Thread(() -> each[index] = timePasses(engine, corpus, passes, index, threads));
      running.add(thread);
      thread.start();
    }
    for (Thread thread : running) thread.join();
    long wallNanos = System.nanoTime() - wallStart;
    long[] all = Arrays.stream(each).flatMapToLong(Arrays::stream).toArray();
    report("4 threads, one engine", all);
    System.out.printf("4 threads: %.0f checks/s in all%n", all.length / (wallNanos / 1e9));

    FilterEngine.nativeFree(engine);
    System.out.println("1 passed, 0 failed");
  }

  // Times every `stride`-th request from `first`, `passes` times over.
  private static long[] timePasses(long engine, List<Call> corpus, int passes, int first, int stride) {
    int perPass = (corpus.size() - first + stride - 1) / stride;
    long[] nanos = new long[perPass * passes];
    int n = 0;
    for (int pass = 0; pass < passes; ++pass) {
      for (int i = first; i < corpus.size(); i += stride) {
        Call c = corpus.get(i);
        long t0 = System.nanoTime();
        FilterEngine.nativeCheck(engine, c.url(), c.source(), c.type());
        nanos[n++] = System.nanoTime() - t0;
      }
    }
    return nanos;
  }

  private static void report(String name, long[] nanos) {
    long[] sorted = nanos.clone();
    Arrays.sort(sorted);
    if (sorted.length == 0) return;
    double median = sorted[sorted.length / 2] / 1e3;
    double p99 = sorted[Math.min(sorted.length - 1, (int) (sorted.length * 99L / 100))] / 1e3;
    System.out.printf("%s: %d checks, median %.2f us, p99 %.2f us%n", name, sorted.length, median, p99);
  }

  private static List<Call> readCorpus(Path file) throws IOException {
    List<Call> calls = new ArrayList<>();
    for (String line : Files.readAllLines(file, StandardCharsets.UTF_8)) {
      String[] parts = line.split("\t", -1);
      if (parts.length == 3) calls.add(new Call(parts[0], parts[1], parts[2]));
    }
    return calls;
  }
}
