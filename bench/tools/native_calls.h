// The engine steps of the eight native methods run in process, over the
// inputs of the JVM benchmark (bench/jvm/run), timed per call the way the
// JVM side times them, with their answers written for the JVM side to
// compare:
//
//   bench_tool native-calls DIR PASSES LIST...
//
// reads DIR/corpus.tsv (`bench_tool corpus`), DIR/pages.txt (`bench_tool
// pages`), DIR/hidden.tsv (`bench_tool hidden-queries`) and
// DIR/resources.json; builds the engine from the LIST files (paths, read as
// they are: no fallback to the sample); prints the figures and writes them to
// DIR/native_figures.tsv, and the answers to DIR/native_answers.tsv.
//
// The figures file has one "name<TAB>value" line per figure, named after the
// Java method: "nativeCheck.median_ns", "nativeCheck.p99_ns",
// "nativeCheck4.per_second", "nativeCreate.median_ns" and so on.
//
// The answers file has one TAB-separated line per question, its inputs
// first (the same lines as bridge/tests/java/fixtures/sample_answers.tsv):
//   R  url  source url  type  verdict  redirect
//   P  page url  cosmetic JSON
//   H  classes  ids  exceptions  hidden JSON   (lists separated by spaces)
#ifndef VELTROSIA_BENCH_TOOLS_NATIVE_CALLS_H_
#define VELTROSIA_BENCH_TOOLS_NATIVE_CALLS_H_

namespace veltrosia::bench {

// `bench_tool native-calls DIR PASSES LIST...`; argv[0] is DIR. Returns the
// process exit code.
int run_native_calls(int argc, char** argv);

}  // namespace veltrosia::bench

#endif  // VELTROSIA_BENCH_TOOLS_NATIVE_CALLS_H_
