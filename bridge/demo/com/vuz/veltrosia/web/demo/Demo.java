package com.vuz.veltrosia.web.demo;

import com.vuz.veltrosia.web.FilterEngine;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Builds an engine from a sample list and a resources JSON, then shows what
 * the app sees: request verdicts and redirects, one page's cosmetic result,
 * the generic selectors of a few classes and ids, and the image size.
 *
 * <p>Usage: Demo LIST_FILE RESOURCES_JSON_FILE
 */
public final class Demo {
  private Demo() {}

  public static void main(String[] args) throws Exception {
    String list = Files.readString(Path.of(args[0]), StandardCharsets.UTF_8);
    String resources = Files.readString(Path.of(args[1]), StandardCharsets.UTF_8);
    long engine = FilterEngine.nativeCreate(new String[] {list}, resources);
    if (engine == 0) {
      System.out.println("no engine was made");
      System.exit(1);
    }

    String[][] requests = {
      {"https://ads.example/banner.js", "https://news.example/", "script"},
      {"https://ads.example/allowed/lib.js", "https://news.example/", "script"},
      {"https://tracker.example/pixel", "https://news.example/", "image"},
      {"https://tracker.example/pixel", "https://tracker.example/", "image"},
      {"https://cdn.example/ads/top.png", "https://news.example/", "image"},
      {"https://cdn.example/ads.js", "https://news.example/", "script"},
      {"https://news.example/article.html", "https://news.example/", "document"},
    };
    String[] names = {"allow", "block", "block with redirect"};
    System.out.println("Requests:");
    for (String[] r : requests) {
      int verdict = FilterEngine.nativeCheck(engine, r[0], r[1], r[2]);
      String redirect = FilterEngine.nativeRedirect(engine, r[0], r[1], r[2]);
      System.out.printf("  %-40s %-8s from %-26s -> %d %s%s%n", r[0], r[2], r[1], verdict, names[verdict],
          redirect.isEmpty() ? "" : " " + redirect);
    }

    System.out.println("Cosmetic result of https://news.example/article.html:");
    System.out.println("  " + FilterEngine.nativeCosmetic(engine, "https://news.example/article.html"));

    System.out.println("Generic selectors of classes [ad-banner, header] and ids [sponsored]:");
    System.out.println("  " + FilterEngine.nativeHidden(engine, new String[] {"ad-banner", "header"},
        new String[] {"sponsored"}, new String[0]));

    byte[] image = FilterEngine.nativeSerialize(engine);
    long reloaded = FilterEngine.nativeDeserialize(image, resources);
    System.out.println("Image: " + image.length + " bytes; reloaded engine blocks ads.example: "
        + (FilterEngine.nativeCheck(reloaded, requests[0][0], requests[0][1], requests[0][2]) == 1));
    FilterEngine.nativeFree(reloaded);
    FilterEngine.nativeFree(engine);
  }
}
