// The Java string conversions that every native call pays for, over the lines
// of the general list as stand-ins for urls and selectors.
#include <benchmark/benchmark.h>

#include "lists.h"
#include "modified_utf8.h"
#include "support/bench_data.h"

namespace veltrosia {
namespace {

int64_t total_bytes(const std::vector<std::string>& texts) {
  int64_t bytes = 0;
  for (const auto& t : texts) bytes += static_cast<int64_t>(t.size());
  return bytes;
}

// Java strings as GetStringUTFChars gives them: the lines in modified UTF-8.
std::vector<std::string> java_forms(const std::vector<std::string>& lines) {
  std::vector<std::string> forms;
  for (const auto& line : lines) forms.push_back(encode_modified_utf8(line));
  return forms;
}

void BM_TextFromJavaUtf8(benchmark::State& state) {
  const auto forms = java_forms(bench::split_lines(bench::read_list("ruleset_2.txt")));
  for (auto _ : state) {
    for (const auto& form : forms) benchmark::DoNotOptimize(text_from_java_utf8(form));
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(forms));
}
BENCHMARK(BM_TextFromJavaUtf8);

// What `to_java_string` does before NewStringUTF: the check, and the
// encoding only for texts that need it.
void BM_PrepareForNewStringUtf(benchmark::State& state) {
  const auto lines = bench::split_lines(bench::read_list("ruleset_2.txt"));
  for (auto _ : state) {
    for (const auto& line : lines) {
      if (is_modified_utf8_as_is(line)) {
        benchmark::DoNotOptimize(line.c_str());
      } else {
        benchmark::DoNotOptimize(encode_modified_utf8(line));
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(lines));
}
BENCHMARK(BM_PrepareForNewStringUtf);

// Texts that all need decoding: each line with U+0000 and an emoji added.
void BM_DecodeModifiedUtf8(benchmark::State& state) {
  auto lines = bench::split_lines(bench::read_list("ruleset_2.txt"));
  for (auto& line : lines) line += std::string("\0\xF0\x9F\x98\x80", 5);
  const auto forms = java_forms(lines);
  for (auto _ : state) {
    for (const auto& form : forms) benchmark::DoNotOptimize(text_from_java_utf8(form));
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(forms));
}
BENCHMARK(BM_DecodeModifiedUtf8);

void BM_ReadListHeader(benchmark::State& state) {
  const std::string list = bench::read_list("ruleset_2.txt");
  for (auto _ : state) benchmark::DoNotOptimize(ListHeader::read_header(list));
}
BENCHMARK(BM_ReadListHeader);

}  // namespace
}  // namespace veltrosia
