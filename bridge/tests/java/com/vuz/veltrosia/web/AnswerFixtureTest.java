package com.vuz.veltrosia.web;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Every answer of the native methods over the benchmark sample stays what it
 * was when fixtures/sample_answers.tsv was recorded (see fixtures/README.md):
 * verdicts and redirects of the sample's request corpus, the cosmetic JSON of
 * its pages and class/id answers, asked of an engine built through
 * nativeCreate from the sample list and fixtures/sample_extra_list.txt, and of
 * the same engine written by nativeSerialize and read back by
 * nativeDeserialize.
 *
 * <p>Usage: AnswerFixtureTest FIXTURE_DIR SAMPLE_LIST. Prints the first
 * differences and a closing line "N passed, M failed"; exits with 1 when
 * anything failed.
 */
public final class AnswerFixtureTest {
  private static final int SHOWN_DIFFERENCES = 10;

  private static int passed;
  private static int failed;

  private AnswerFixtureTest() {}

  public static void main(String[] args) throws Exception {
    Path fixtures = Path.of(args[0]);
    String[] lists = {
      Files.readString(Path.of(args[1]), StandardCharsets.UTF_8),
      Files.readString(fixtures.resolve("sample_extra_list.txt"), StandardCharsets.UTF_8),
    };
    String resources = Files.readString(fixtures.resolve("resources.json"), StandardCharsets.UTF_8);
    NativeAnswers answers = NativeAnswers.read(fixtures.resolve("sample_answers.tsv"));

    // The fixture asks what it is meant to: every verdict, and pages and
    // queries whose answers are not empty.
    int[] verdicts = answers.verdictCounts();
    System.out.printf("fixture: %d requests (allow %d, block %d, block with redirect %d), %d pages,"
        + " %d class/id queries; %s%n", answers.requestCount(), verdicts[0], verdicts[1],
        verdicts[2], answers.pageCount(), answers.queryCount(), answers.coverage());
    check("the fixture has every verdict", verdicts[0] > 0 && verdicts[1] > 0 && verdicts[2] > 0);

    long built = FilterEngine.nativeCreate(lists, resources);
    if (check("nativeCreate gives a handle", built != 0)) {
      compare("the built engine", answers, built);
      long loaded = FilterEngine.nativeDeserialize(FilterEngine.nativeSerialize(built), resources);
      if (check("nativeDeserialize of nativeSerialize gives a handle", loaded != 0)) {
        compare("the loaded engine", answers, loaded);
      }
      FilterEngine.nativeFree(loaded);
    }
    FilterEngine.nativeFree(built);
    System.out.println(passed + " passed, " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }

  private static void compare(String engineName, NativeAnswers answers, long engine) {
    int differences = answers.mismatches(engine, SHOWN_DIFFERENCES, System.out);
    check("answers of " + engineName + " (" + differences + " differ)", differences == 0);
  }

  private static boolean check(String name, boolean condition) {
    if (condition) {
      ++passed;
    } else {
      ++failed;
      System.out.println("FAILED: " + name);
    }
    return condition;
  }
}
