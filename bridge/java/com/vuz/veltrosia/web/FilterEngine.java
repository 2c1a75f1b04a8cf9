package com.vuz.veltrosia.web;

/**
 * The native content-blocking engine, as the app declares it.
 *
 * <p>The handle contract. An engine is a 64-bit handle returned by
 * {@link #nativeCreate} or {@link #nativeDeserialize}, which return 0 when they
 * make no engine. Between its creation and {@link #nativeFree}, every other
 * method may be called with it any number of times, from any thread. Call
 * {@code nativeFree} exactly once per handle, and only after every other call
 * on that handle has returned; a freed handle must never be passed again
 * (nothing on the native side can tell it from a live one). 0 is never a live
 * handle: every method answers it with its neutral value, as for a failure.
 *
 * <p>The native side never throws. Failures give the neutral values: 0 from
 * {@code nativeCreate}, {@code nativeDeserialize} and {@code nativeCheck}
 * (allow), the empty string from {@code nativeRedirect}, "{}" from
 * {@code nativeCosmetic}, "[]" from {@code nativeHidden} and an empty array
 * from {@code nativeSerialize}; {@code nativeFree(0)} does nothing.
 */
public final class FilterEngine {
  static {
    System.loadLibrary("filterengine");
  }

  private FilterEngine() {}

  /** Builds an engine from filter-list texts and a resources JSON text. */
  public static native long nativeCreate(String[] lists, String resourcesJson);

  /** Opens an engine from image bytes written by {@link #nativeSerialize}. */
  public static native long nativeDeserialize(byte[] image, String resourcesJson);

  /** Writes the engine as image bytes. */
  public static native byte[] nativeSerialize(long handle);

  /** Destroys the engine; a handle of 0 is ignored. */
  public static native void nativeFree(long handle);

  /** 0 allow, 1 block, 2 block and answer with the redirect data URL. */
  public static native int nativeCheck(long handle, String url, String sourceUrl,
                                       String requestType);

  /** The redirect data URL of a blocked request, or the empty string. */
  public static native String nativeRedirect(long handle, String url, String sourceUrl,
                                             String requestType);

  /**
   * The page's cosmetic result as one JSON object with the keys
   * "exceptions", "generichide", "hide" and "script".
   */
  public static native String nativeCosmetic(long handle, String url);

  /** The generic selectors for the given classes and ids, as a JSON array. */
  public static native String nativeHidden(long handle, String[] classes, String[] ids,
                                           String[] exceptions);
}
