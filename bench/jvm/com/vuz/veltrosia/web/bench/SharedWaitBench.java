package com.vuz.veltrosia.web.bench;

import com.vuz.veltrosia.web.FilterEngine;
import com.vuz.veltrosia.web.NativeAnswers;
import com.vuz.veltrosia.web.NativeAnswers.Request;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * Expression checks through the JVM, as `expression_bench shapes` and
 * `expression_bench threads` make them in process: one engine from the lists
 * (nativeCreate), then every nativeCheck of urls of victim.com from 24 bytes
 * to 32 KB (the engine's first check first), then ORDINARY threads checking
 * the corpus next to HOSTILE threads checking distinct urls of HOSTILE_BYTES
 * bytes, for SECONDS: per kind the calls finished, and the median, 99th
 * percentile and longest time from asking to answer of every call asked in
 * that time (a call still waiting at the end counts with its whole wait).
 *
 * <p>Usage: SharedWaitBench CORPUS_TSV SECONDS ORDINARY HOSTILE HOSTILE_BYTES LIST...
 */
public final class SharedWaitBench {
  private SharedWaitBench() {}

  /** "https://victim.com/~/" and letters other than 'q' and digits. */
  static String victimUrl(int bytes, long variant) {
    final String alphabet = "abcdefghijklmnoprstuvwxyz0123456789";
    StringBuilder url = new StringBuilder("https://victim.com/~/");
    long state = 0x5eed0000L + variant;
    while (url.length() < bytes) {
      state = state * 6364136223846793005L + 1442695040888963407L;
      url.append(alphabet.charAt((int) Long.remainderUnsigned(state >>> 33, alphabet.length())));
    }
    return url.toString();
  }

  /** The call times of one thread, in nanoseconds. */
  static final class Waits {
    long[] nanos = new long[1 << 12];
    int count;
    int finished;  // before the stop

    void add(long took, boolean inWindow) {
      if (count == nanos.length) nanos = Arrays.copyOf(nanos, count * 2);
      nanos[count++] = took;
      if (inWindow) ++finished;
    }
  }

  static String millis(long nanos) {
    return String.format("%.2f ms", nanos / 1e6);
  }

  static void print(String kind, Waits[] waits, double seconds) {
    int total = 0;
    int finished = 0;
    int fewest = Integer.MAX_VALUE;
    for (Waits w : waits) {
      total += w.count;
      finished += w.finished;
      fewest = Math.min(fewest, w.finished);
    }
    long[] all = new long[total];
    int at = 0;
    for (Waits w : waits) {
      System.arraycopy(w.nanos, 0, all, at, w.count);
      at += w.count;
    }
    Arrays.sort(all);
    if (total == 0) {
      System.out.printf("%-9s threads %d: no call finished in %.1f s%n", kind, waits.length,
          seconds);
      return;
    }
    System.out.printf(
        "%-9s threads %d: %d calls finished in %.1f s (fewest of one thread %d), p50 %s, p99 %s,"
            + " longest %s%n",
        kind, waits.length, finished, seconds, fewest, millis(all[total / 2]),
        millis(all[Math.min(total - 1, (int) ((long) total * 99 / 100))]),
        millis(all[total - 1]));
  }

  public static void main(String[] args) throws Exception {
    if (args.length < 6) {
      System.err.println(
          "usage: SharedWaitBench CORPUS_TSV SECONDS ORDINARY HOSTILE HOSTILE_BYTES LIST...");
      System.exit(2);
    }
    List<Request> corpus = NativeAnswers.readRequests(Path.of(args[0]));
    double seconds = Double.parseDouble(args[1]);
    int ordinary = Integer.parseInt(args[2]);
    int hostile = Integer.parseInt(args[3]);
    int hostileBytes = Integer.parseInt(args[4]);
    String[] lists = new String[args.length - 5];
    for (int i = 5; i < args.length; ++i) {
      lists[i - 5] = Files.readString(Path.of(args[i]), StandardCharsets.UTF_8);
    }
    long engine = FilterEngine.nativeCreate(lists, "[]");
    if (engine == 0) throw new IllegalStateException("nativeCreate gave no engine");

    StringBuilder line = new StringBuilder("JVM url checks:");
    for (int bytes : new int[] {24, 256, 1024, 4096, 32768}) {
      String url = victimUrl(bytes, bytes);
      long start = System.nanoTime();
      int verdict = FilterEngine.nativeCheck(engine, url, "https://victim.com/", "script");
      line.append(String.format(" %dB %s%s;", bytes, millis(System.nanoTime() - start),
          verdict == 0 ? "" : " (blocked)"));
    }
    System.out.println(line);

    AtomicBoolean stop = new AtomicBoolean();
    Waits[] ordinaryWaits = new Waits[ordinary];
    Waits[] hostileWaits = new Waits[hostile];
    Thread[] threads = new Thread[ordinary + hostile];
    for (int t = 0; t < ordinary; ++t) {
      final Waits waits = ordinaryWaits[t] = new Waits();
      final int first = t * corpus.size() / ordinary;
      threads[t] = new Thread(() -> {
        for (int i = first; !stop.get(); ++i) {
          Request r = corpus.get(i % corpus.size());
          long start = System.nanoTime();
          FilterEngine.nativeCheck(engine, r.url(), r.source(), r.type());
          long took = System.nanoTime() - start;
          waits.add(took, !stop.get());
        }
      });
    }
    for (int t = 0; t < hostile; ++t) {
      final Waits waits = hostileWaits[t] = new Waits();
      final long variant = 1_000_000L * (t + 1);
      threads[ordinary + t] = new Thread(() -> {
        for (long i = 0; !stop.get(); ++i) {
          String url = victimUrl(hostileBytes, variant + i);
          long start = System.nanoTime();
          FilterEngine.nativeCheck(engine, url, "https://victim.com/", "script");
          long took = System.nanoTime() - start;
          waits.add(took, !stop.get());
        }
      });
    }
    for (Thread t : threads) t.start();
    Thread.sleep((long) (seconds * 1000));
    stop.set(true);
    for (Thread t : threads) t.join();
    System.out.printf("JVM: %d ordinary and %d hostile threads on one engine, %d-byte hostile urls%n",
        ordinary, hostile, hostileBytes);
    print("ordinary", ordinaryWaits, seconds);
    if (hostile > 0) print("hostile", hostileWaits, seconds);
    FilterEngine.nativeFree(engine);
  }
}
