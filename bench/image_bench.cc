// Image format costs on an image of the size the general list gives: the
// verification of a loaded payload, copying and opening it, and lookups in
// its sorted maps and text indexes.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/hashes.h"
#include "cosmetic/cosmetic_filter_cache_builder.h"
#include "engine.h"
#include "engine_testing.h"
#include "image/containers/hash_index.h"
#include "image/containers/hash_map.h"
#include "image/containers/sorted_map.h"
#include "image/cosmetic_tables.h"
#include "image/data_format.h"
#include "image/image_root.h"
#include "image/network_tables.h"
#include "image/table_writer.h"
#include "image/unsafe_tools.h"
#include "image/verification.h"
#include "network/fb_network_builder.h"
#include "support/bench_data.h"

namespace veltrosia {
namespace {

using flatbuffers::FlatBufferBuilder;

// The image of the general list's engine, header included: what
// engine_bench's LoadImage loads.
const std::vector<uint8_t>& general_image() {
  static const std::vector<uint8_t> bytes = [] {
    EngineSources sources;
    sources.add_list(bench::read_list("ruleset_2.txt"), {});
    return engine_testing::from_sources(std::move(sources)).write_image();
  }();
  return bytes;
}

// A stand-in for a built engine (no debug data): every network line becomes
// a rule table (pattern, hostname of a "||" rule) indexed under the hash of
// its first eight bytes; every cosmetic line becomes a per-hostname selector and
// a class in the generic class index.
struct BenchImage {
  std::vector<uint8_t> payload;
  std::vector<uint32_t> token_keys;
  std::vector<std::string> classes;
};

// The cosmetic table and the root of a bench image over `lists`, finished;
// returns the payload. Only the class set, the class map and the hide map
// hold entries; the id set and map are empty ones of their own, and one empty
// string vector and one empty hash vector serve the other fields.
std::vector<uint8_t> finish_bench_image(
    FlatBufferBuilder& builder,
    const std::vector<flatbuffers::Offset<flat::NetworkFilterList>>& lists,
    HashIndexBuilder classes, HashIndexBuilder complex, HashStringMultimapBuilder hide) {
  CosmeticTableParts cosmetic;
  cosmetic.simple_class_rules = write_owned_strings(builder, std::move(classes).take_keys());
  cosmetic.simple_id_rules = write_owned_strings(builder, std::vector<std::string>(4));
  cosmetic.complex_class_rules = write_hash_map(builder, std::move(complex));
  cosmetic.complex_id_rules = write_hash_map(builder, HashIndexBuilder::new_map());
  cosmetic.hostname_hide = std::move(hide).write(builder);
  const auto no_hashes = write_u64_vector(builder, {});
  const auto no_strings = write_strings(builder, {});
  cosmetic.hostname_values =
      builder.CreateVector(std::vector<flatbuffers::Offset<flat::HostnameSpecificRules>>{});
  cosmetic.misc_generic_selectors = no_strings;
  cosmetic.hostname_inject_script = {no_hashes, no_strings};
  cosmetic.hostname_index = no_hashes;
  const auto cosmetic_table = write_cosmetic_filter_table(builder, cosmetic);
  ImageRootParts root;
  root.network_rules = builder.CreateVector(lists);
  const std::array<uint64_t, 1> one_domain = {0};  // the DomainId the rules may hold
  root.unique_domains_hashes = write_u64_vector(builder, one_domain);
  root.cosmetic_filters = cosmetic_table;
  root.source_info = builder.CreateVector(std::vector<flatbuffers::Offset<flat::SourceInfo>>{});
  const std::span<const uint8_t> payload = finish_image_root(builder, root);
  return std::vector<uint8_t>(payload.begin(), payload.end());
}

BenchImage build_bench_image() {
  const auto lines = bench::split_lines(bench::read_list("ruleset_2.txt"));
  FlatBufferBuilder builder(1 << 20);
  BenchImage image;
  TokenFilterMultimapBuilder filters;
  HashStringMultimapBuilder hide;
  HashIndexBuilder classes = HashIndexBuilder::new_set();
  HashIndexBuilder complex = HashIndexBuilder::new_map();
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '!') continue;
    const size_t cosmetic = line.find("##");
    if (cosmetic != std::string::npos) {
      const std::string_view selector = std::string_view(line).substr(cosmetic + 2);
      hide.push({hash_text(std::string_view(line).substr(0, cosmetic)),
                 builder.CreateString(selector.data(), selector.size())});
      if (selector.size() > 1 && selector[0] == '.') {
        const std::string name(selector.substr(1, selector.find_first_of(" [:>.", 1) - 1));
        if (!name.empty()) {
          classes.insert(name);
          complex.get_or_insert(name, {}).push_back(std::string(selector));
          image.classes.push_back(name);
        }
      }
      continue;
    }
    // "||host^rest$options": hostname and pattern apart, options dropped.
    std::string_view text = std::string_view(line).substr(0, line.find('$'));
    flatbuffers::Offset<flatbuffers::String> hostname;
    if (text.starts_with("||")) {
      const std::string_view host = text.substr(2, text.find_first_of("^/*", 2) - 2);
      hostname = builder.CreateString(host.data(), host.size());
      text = text.substr(std::min(text.size(), 2 + host.size()));
    }
    NetworkFilterParts rule;
    rule.mask = static_cast<uint32_t>(line.size());
    rule.single_pattern = builder.CreateString(text.data(), text.size());
    rule.hostname = hostname;
    const auto offset = write_network_filter_table(builder, rule);
    const uint32_t key = token_key_of(std::string_view(line).substr(0, 8));
    filters.push({key, 0, offset});
    image.token_keys.push_back(key);
  }
  std::vector<flatbuffers::Offset<flat::NetworkFilterList>> lists;
  for (int i = 0; i < 8; ++i) {
    const auto written = std::move(i == 5 ? filters : TokenFilterMultimapBuilder{}).write(builder);
    const auto empty = TokenFilterMultimapBuilder{}.write(builder);
    lists.push_back(write_network_filter_list(builder, written, empty));
  }
  image.payload =
      finish_bench_image(builder, lists, std::move(classes), std::move(complex), std::move(hide));
  return image;
}

const BenchImage& bench_image() {
  static const BenchImage image = build_bench_image();
  return image;
}

void BM_VerifyImage(benchmark::State& state) {
  const AlignedImageBuffer buffer = AlignedImageBuffer::copy_from(bench_image().payload);
  if (verify_image_root(buffer.data())) state.SkipWithError("image does not verify");
  for (auto _ : state) benchmark::DoNotOptimize(verify_image_root(buffer.data()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.data().size()));
  state.counters["image_bytes"] = static_cast<double>(buffer.data().size());
}
BENCHMARK(BM_VerifyImage)->Unit(benchmark::kMillisecond);

// An image made to make verification slow: one rule table with every field
// (its strings of `text_bytes` bytes) reached 30,000 times from one list,
// which all eight network list slots name, so that the walk would visit the
// rule 240,000 times in about 240 KB; its rules are walked once, the seven
// other slots add the totals of walking them again. The same with eight list
// tables whose filter maps are one map. And, for comparison, each slot
// naming a list of its own (30,000 references each, about 1.9 MB), where
// every visit is walked. Bytes per second are how fast verification goes
// over such images.
enum class ListSharing { one_list, one_map, none };
std::vector<uint8_t> one_rule_many_references(size_t text_bytes, ListSharing sharing) {
  FlatBufferBuilder builder;
  const std::string text(text_bytes, 'a');
  const std::vector<uint32_t> ids = {0};
  NetworkFilterParts rule;
  rule.mask = 0;
  rule.opt_domains = builder.CreateVector(ids);
  rule.opt_not_domains = builder.CreateVector(ids);
  rule.opt_to_domains = builder.CreateVector(ids);
  rule.opt_not_to_domains = builder.CreateVector(ids);
  rule.single_pattern = builder.CreateString(text);
  rule.multi_patterns = builder.CreateVector(
      std::vector<flatbuffers::Offset<flatbuffers::String>>(4, builder.CreateString(text)));
  rule.modifier_option = builder.CreateString(text);
  rule.hostname = builder.CreateString(text);
  rule.tag = builder.CreateString(text);
  rule.raw_line = builder.CreateString(text);
  rule.source_index = 0;
  rule.line_number = 1;
  const auto offset = write_network_filter_table(builder, rule);
  const auto write_map = [&] {
    TokenFilterMultimapBuilder filters;
    for (int i = 0; i < 30'000; ++i) filters.push({1, 0, offset});
    return std::move(filters).write(builder);
  };
  const auto empty = TokenFilterMultimapBuilder{}.write(builder);
  const auto shared_map = write_map();
  std::vector<flatbuffers::Offset<flat::NetworkFilterList>> lists;
  for (int i = 0; i < 8; ++i) {
    if (sharing == ListSharing::one_list && i > 0) {
      lists.push_back(lists[0]);
    } else {
      const auto map = sharing == ListSharing::none && i > 0 ? write_map() : shared_map;
      lists.push_back(write_network_filter_list(builder, map, empty));
    }
  }
  return finish_bench_image(builder, lists, HashIndexBuilder::new_set(),
                            HashIndexBuilder::new_map(), HashStringMultimapBuilder{});
}

// Args: the rule's text bytes; the `ListSharing` (0 one list that every
// slot names, 1 eight lists of one filter map, 2 eight lists of their own).
void BM_VerifyOneRuleManyReferences(benchmark::State& state) {
  const AlignedImageBuffer buffer = AlignedImageBuffer::copy_from(one_rule_many_references(
      static_cast<size_t>(state.range(0)), static_cast<ListSharing>(state.range(1))));
  if (verify_image_root(buffer.data())) state.SkipWithError("image does not verify");
  for (auto _ : state) benchmark::DoNotOptimize(verify_image_root(buffer.data()));
  state.counters["image_bytes"] = static_cast<double>(buffer.data().size());
  // 50 ms per MB is 20 MB/s.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.data().size()));
}
BENCHMARK(BM_VerifyOneRuleManyReferences)
    ->ArgsProduct({{0, 8, 63, 64, 200}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// Verification of the general list's own payload; arg 1 with the quick walk
// (cached rule vtables), arg 0 the full walk alone.
void BM_VerifyGeneralImage(benchmark::State& state) {
  const std::span<const uint8_t> payload = std::span(general_image()).subspan(kImageHeaderSize);
  const AlignedImageBuffer buffer = AlignedImageBuffer::copy_from(payload);
  VerifierOptions options;
  options.quick_walk = state.range(0) != 0;
  if (verify_image_root(buffer.data(), options)) state.SkipWithError("image does not verify");
  for (auto _ : state) benchmark::DoNotOptimize(verify_image_root(buffer.data(), options));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.data().size()));
}
BENCHMARK(BM_VerifyGeneralImage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The header check of the general list's image: its cost is the checksum.
void BM_CheckGeneralImageHeader(benchmark::State& state) {
  for (auto _ : state) {
    const auto checked = ImageHeader::check(general_image());
    if (!std::holds_alternative<CheckedImage>(checked)) state.SkipWithError("header refused");
    benchmark::DoNotOptimize(checked.index());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * general_image().size()));
}
BENCHMARK(BM_CheckGeneralImageHeader)->Unit(benchmark::kMillisecond);

// The aligned copy of the general list's payload that loading makes: its
// cost is mostly the fresh pages of the copy (page faults and zeroing).
void BM_CopyGeneralImage(benchmark::State& state) {
  const std::span<const uint8_t> payload = std::span(general_image()).subspan(kImageHeaderSize);
  for (auto _ : state) {
    const AlignedImageBuffer buffer = AlignedImageBuffer::copy_from(payload);
    benchmark::DoNotOptimize(buffer.data().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_CopyGeneralImage)->Unit(benchmark::kMillisecond);

// FlatBuffers' generated verifier on the same image, for comparison: it
// checks offsets, bounds, NULs and required fields, but neither UTF-8, the
// alignment of 64-bit vectors nor the apparent size.
void BM_ReferenceFlatBuffersVerifier(benchmark::State& state) {
  const AlignedImageBuffer buffer = AlignedImageBuffer::copy_from(bench_image().payload);
  for (auto _ : state) {
    flatbuffers::Verifier verifier(buffer.data().data(), buffer.data().size(), 64, 1000000);
    benchmark::DoNotOptimize(flat::VerifyImageRootBuffer(verifier));
  }
}
BENCHMARK(BM_ReferenceFlatBuffersVerifier)->Unit(benchmark::kMillisecond);

void BM_CheckHeaderCopyVerifyOpen(benchmark::State& state) {
  std::vector<uint8_t> image;
  ImageHeader::write(image, bench_image().payload);
  image.insert(image.end(), bench_image().payload.begin(), bench_image().payload.end());
  for (auto _ : state) {
    const auto checked = std::get<CheckedImage>(ImageHeader::check(image));
    AlignedImageBuffer buffer = AlignedImageBuffer::copy_from(checked.payload);
    if (verify_image_root(buffer.data())) state.SkipWithError("image does not verify");
    benchmark::DoNotOptimize(EngineImage::open(std::move(buffer)));
  }
}
BENCHMARK(BM_CheckHeaderCopyVerifyOpen)->Unit(benchmark::kMillisecond);

void BM_FilterMapFind(benchmark::State& state) {
  const auto image = EngineImage::open(AlignedImageBuffer::copy_from(bench_image().payload));
  const FilterMapView map = NetworkFilterListView(network_list_at(image->root(), 5)).filter_map();
  const std::vector<uint32_t>& keys = bench_image().token_keys;
  size_t i = 0;
  for (auto _ : state) {
    const uint32_t key = keys[i % keys.size()] ^ static_cast<uint32_t>(i & 1);  // half absent
    ++i;
    auto cursor = map.find(key);
    if (cursor) benchmark::DoNotOptimize(cursor->next());
  }
}
BENCHMARK(BM_FilterMapFind);

void BM_ClassIndexLookup(benchmark::State& state) {
  const auto image = EngineImage::open(AlignedImageBuffer::copy_from(bench_image().payload));
  const flat::CosmeticFilterTable& table = *image->root().cosmetic_filters();
  const HashIndexView set = simple_class_rules(table);
  const HashMapView map = complex_class_rules(table);
  std::vector<std::string> probes = bench_image().classes;
  if (probes.empty()) probes.push_back("ad");
  for (size_t i = 0; i < probes.size(); i += 2) probes[i] += "-absent";
  size_t i = 0;
  for (auto _ : state) {
    const std::string& key = probes[i++ % probes.size()];
    benchmark::DoNotOptimize(set.contains(key));
    benchmark::DoNotOptimize(map.get(key));
  }
}
BENCHMARK(BM_ClassIndexLookup);

}  // namespace
}  // namespace veltrosia
