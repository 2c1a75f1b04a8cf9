// Resource costs on the request and page paths: redirect data URLs (a lookup
// copy plus Base64 encoding), Base64 decoding at load time, and the assembly
// of a page's scriptlet calls.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/base64.h"
#include "resources/resource_storage.h"
#include "support/bench_data.h"

namespace veltrosia {
namespace {

// A real redirect file from bench/data, or the copy committed with the tests.
std::string redirect_file(const std::string& name) {
  // The fetched copy under the data directory is tried first; an unreadable or empty file falls
  // back to the fixtures two directory levels above this source file's path.
  std::string bytes =
      bench::read_file(std::string(ENGINE_BENCH_DATA_DIR) + "/redirect-files/" + name);
  if (!bytes.empty()) return bytes;
  const auto fixtures = std::filesystem::path(__FILE__).parent_path().parent_path() /
                        "engine/tests/resources/fixtures";
  return bench::read_file((fixtures / name).string());
}

std::unique_ptr<ResourceStorage> real_storage() {
  // Each redirect file is paired with the MIME code that its resource kind is built from.
  const struct {
    const char* name;
    MimeType::Code mime;
  } kFiles[] = {{"1x1-transparent.gif", MimeType::image_gif},
                {"noopjs.js", MimeType::application_javascript},
                {"noopmp4.mp4", MimeType::video_mp4}};
  std::vector<Resource> resources;
  for (const auto& f : kFiles) {
    // Contents are stored as Base64 of the raw file bytes, so the redirect benchmarks start from
    // the same encoded form a loaded resource has.
    resources.push_back(Resource{f.name,
                                 {},
                                 ResourceKind::of_mime(MimeType{f.mime}),
                                 base64_encode(redirect_file(f.name)),
                                 {},
                                 {}});
  }
  // One template resource with an alias, so that scriptlet assembly has a resource to find both by
  // alias and by file name.
  resources.push_back(Resource{"set-constant.js",
                               {"set-constant"},
                               ResourceKind::of_template(),
                               base64_encode("(function() { window['{{1}}'] = {{2}}; })();"),
                               {},
                               {}});
  return ResourceRegistry::build(resources);
}

void BM_RedirectDataUrl(benchmark::State& state, const char* name) {
  // The storage is built once, outside the timed loop, so only the redirect lookup and its data
  // URL are measured.
  auto storage = real_storage();
  for (auto _ : state) benchmark::DoNotOptimize(storage->redirect_data_url(name));
}
BENCHMARK_CAPTURE(BM_RedirectDataUrl, gif, "1x1-transparent.gif");
BENCHMARK_CAPTURE(BM_RedirectDataUrl, mp4, "noopmp4.mp4");

void BM_Base64Encode(benchmark::State& state) {
  const std::string bytes = redirect_file("noopmp4.mp4");
  // One output string is reused across iterations, so the timing is mostly the encoding rather
  // than a fresh allocation each time.
  std::string out;
  for (auto _ : state) {
    out.clear();
    append_base64(out, bytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Base64Encode);

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = base64_encode(redirect_file("noopmp4.mp4"));
  for (auto _ : state) benchmark::DoNotOptimize(base64_decode(text));
  // Throughput is counted on the Base64 text read, not on the smaller decoded output.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode);

void BM_AssembleScriptlets(benchmark::State& state) {
  auto storage = real_storage();
  // The calls name the alias, the resource's file name and a name no resource has, so each lookup
  // outcome is part of the timing.
  const std::vector<ScriptletCall> calls = {{"set-constant, ads, false", {}},
                                            {"set-constant, adblock, 'noopFunc'", {}},
                                            {"set-constant.js, a.b.c, true", {}},
                                            {"missing-scriptlet, x", {}}};
  for (auto _ : state) benchmark::DoNotOptimize(storage->assemble_scriptlets(calls));
}
BENCHMARK(BM_AssembleScriptlets);

}  // namespace
}  // namespace veltrosia
