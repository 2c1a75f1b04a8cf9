package com.vuz.veltrosia.web.bench;

import com.vuz.veltrosia.web.FilterEngine;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * One app start in this fresh JVM: the library loaded, an engine opened from
 * image bytes, its first check and its first page answer, each timed on its
 * own. Prints one line of "name=milliseconds" pairs: `open_to_verdict` is
 * nativeDeserialize and the first nativeCheck, `to_verdict` the same from
 * before System.loadLibrary.
 *
 * <p>Arguments: IMAGE RESOURCES_JSON|- URL SOURCE_URL TYPE PAGE_URL. The files
 * are read before anything is timed; "-" passes an empty resources text.
 */
public final class ColdStart {
  private ColdStart() {}

  private static double ms(long from, long to) {
    return (to - from) / 1e6;
  }

  public static void main(String[] args) throws Exception {
    byte[] image = Files.readAllBytes(Path.of(args[0]));
    String resources =
        args[1].equals("-") ? "" : new String(Files.readAllBytes(Path.of(args[1])),
                                             StandardCharsets.UTF_8);
    long t0 = System.nanoTime();
    Class.forName("com.vuz.veltrosia.web.FilterEngine");  // System.loadLibrary
    long t1 = System.nanoTime();
    long handle = FilterEngine.nativeDeserialize(image, resources);
    long t2 = System.nanoTime();
    int verdict = FilterEngine.nativeCheck(handle, args[2], args[3], args[4]);
    long t3 = System.nanoTime();
    FilterEngine.nativeCheck(handle, args[2], args[3], args[4]);
    long t4 = System.nanoTime();
    String answer = FilterEngine.nativeCosmetic(handle, args[5]);
    long t5 = System.nanoTime();
    FilterEngine.nativeCosmetic(handle, args[5]);
    long t6 = System.nanoTime();
    FilterEngine.nativeFree(handle);
    System.out.printf(
        "load_library=%.3f deserialize=%.3f check1=%.3f check2=%.3f page1=%.3f page2=%.3f"
            + " open_to_verdict=%.3f to_verdict=%.3f verdict=%d answer=%d%n",
        ms(t0, t1), ms(t1, t2), ms(t2, t3), ms(t3, t4), ms(t4, t5), ms(t5, t6), ms(t1, t3),
        ms(t0, t3), verdict, answer.length());
    if (handle == 0) System.exit(1);
  }
}
