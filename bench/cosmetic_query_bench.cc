// Per-call cost of the cosmetic queries over an image built from the real
// general list (or the committed sample when it is absent): the page query
// (generic-hiding check, hostname tables, generic selectors, scriptlets) and
// the class and id query; and the page answer (query and JSON) over the
// request corpus's pages on the five lists. Each call is timed on its own; the median and the
// 99th percentile are reported as counters, in nanoseconds.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_set.h>
#include <benchmark/benchmark.h>

#include "base/unicode.h"
#include "cosmetic/cosmetic_filter_cache_builder.h"
#include "engine.h"
#include "engine_testing.h"
#include "filters/cosmetic.h"
#include "filters/network.h"
#include "network/fb_network_builder.h"
#include "support/bench_data.h"
#include "support/cosmetic_inputs.h"
#include "support/per_call_timing.h"
#include "support/request_corpus.h"

namespace veltrosia {
namespace {

// No resources: scriptlet calls are looked up and dropped, which still costs
// the splitting and the lookups.
class NoResources final : public ResourceStorage {
 public:
  const StoredResource* find(std::string_view) const override { return nullptr; }
};

bool is_cosmetic_line(std::string_view line) {
  static constexpr std::string_view kSeparators[] = {"##", "#@#", "#?#", "#@?#"};
  return std::any_of(std::begin(kSeparators), std::end(kSeparators),
                     [&](std::string_view s) { return line.find(s) != line.npos; });
}

// An engine over an image with what the queries need. Stand-in for engine
// building: cosmetic lines go to the cosmetic builder, generichide rules to
// their list; other network rules are not needed by these queries and are
// left out.
const Engine& engine() {
  static const Engine* built = [] {
    ImageBuilder image;
    std::vector<NetworkFilterListBuilder> lists = NetworkFilterListBuilder::create_all();
    CosmeticFilterCacheBuilder cosmetic;
    for (const std::string& raw : bench::split_lines(bench::read_list("ruleset_2.txt"))) {
      const std::string_view line = trim_white_space(raw);
      if (line.empty() || line.starts_with('!')) continue;
      if (is_cosmetic_line(line)) {
        auto parsed = CosmeticFilter::from_rule_text(line, false, PermissionBits{});
        if (auto* rule = std::get_if<CosmeticFilter>(&parsed))
          cosmetic.add_rule(std::move(*rule), image.fbb);
        continue;
      }
      NetworkFilterResult parsed = NetworkFilter::from_rule_text(line, false);
      auto* rule = std::get_if<NetworkFilter>(&parsed);
      if (rule != nullptr && (rule->option_flags & network_option_flag::generichide) &&
          !(rule->option_flags & network_option_flag::badfilter)) {
        NetworkFilterListBuilder::add(lists, std::move(*rule), -1, -1, NetworkListId::generichide,
                                      image);
      }
    }
    auto network_rules = NetworkFilterListBuilder::finish(std::move(lists), {}, image);
    auto table = std::move(cosmetic).write(image.fbb);
    auto sources = image.fbb.CreateVector(std::vector<flatbuffers::Offset<flat::SourceInfo>>{});
    auto domains = image.fbb.CreateVector(image.domain_ids.hashes());
    image.fbb.Finish(
        flat::CreateImageRoot(image.fbb, network_rules, domains, table, false, sources));
    auto* engine = new Engine(engine_testing::install_image(AlignedImageBuffer::copy_from(
        std::span<const uint8_t>(image.fbb.GetBufferPointer(), image.fbb.GetSize()))));
    engine_testing::set_resources(*engine, std::make_unique<NoResources>());
    return engine;
  }();
  return *built;
}

using bench::time_each_call;

constexpr std::string_view kPages[] = {
    "https://www.example.com/",
    "https://news.bbc.co.uk/sport/football",
    "https://www.youtube.com/watch?v=abc",
    "https://edition.cnn.com/world",
    "https://www.reddit.com/r/all/",
    "https://mail.google.com/mail/u/0/",
    "https://shop.example.co.uk/cart",
    "https://localhost:8080/",
};

void BM_QueryPage(benchmark::State& state) {
  const Engine& e = engine();
  time_each_call(state, std::size(kPages), [&](size_t i) {
    benchmark::DoNotOptimize(engine_testing::query_page(e, kPages[i]));
  });
  state.counters["generic_selectors"] = static_cast<double>(
      engine_testing::image(e)->root().cosmetic_filters()->misc_generic_selectors()->size());
}
BENCHMARK(BM_QueryPage);

// An engine built from the five lists, and the corpus's pages (its distinct
// source urls, as `bench_tool pages` writes them) split by whether their
// answer has exceptions.
struct CorpusPages {
  std::unique_ptr<Engine> engine;
  std::vector<std::string> all, with_exceptions, without_exceptions;
};

const CorpusPages& corpus_pages() {
  static const CorpusPages* made = [] {
    std::vector<std::string> texts;
    for (const char* name :
         {"ruleset_2.txt", "ruleset_3.txt", "ruleset_4.txt", "ruleset_17.txt", "ruleset_18.txt"}) {
      texts.push_back(bench::read_list(name));
    }
    auto* pages = new CorpusPages;
    pages->engine = std::make_unique<Engine>(Engine::from_lists(texts));
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    absl::flat_hash_set<std::string> seen;
    for (bench::CorpusRequest& r : bench::make_request_corpus(views)) {
      if (r.source_url.empty() || !seen.insert(r.source_url).second) continue;
      const bool excepts =
          !engine_testing::query_page(*pages->engine, r.source_url).exceptions.empty();
      (excepts ? pages->with_exceptions : pages->without_exceptions).push_back(r.source_url);
      pages->all.push_back(std::move(r.source_url));
    }
    return pages;
  }();
  return *made;
}

// The page answer in process, as nativeCosmetic makes it between its
// argument and result conversions (`Engine::page_answer`: the page query and
// its JSON, made for every page as for the first only-generic one), per corpus
// page on the five lists: arg 0 every page, 1 the pages with exceptions, 2
// those without.
void BM_PageAnswer(benchmark::State& state) {
  const CorpusPages& corpus = corpus_pages();
  const std::vector<std::string>* chosen[] = {&corpus.all, &corpus.with_exceptions,
                                              &corpus.without_exceptions};
  const std::vector<std::string>& pages = *chosen[state.range(0)];
  if (pages.empty()) {
    state.SkipWithError("no such pages");
    return;
  }
  const Engine& e = *corpus.engine;
  time_each_call(state, pages.size(),
                 [&](size_t i) { benchmark::DoNotOptimize(e.page_answer(pages[i], false)); });
  state.counters["pages"] = static_cast<double>(pages.size());
}
BENCHMARK(BM_PageAnswer)->Arg(0)->Arg(1)->Arg(2);

void BM_HiddenSelectors(benchmark::State& state) {
  const Engine& e = engine();
  const absl::flat_hash_set<std::string> exceptions;
  time_each_call(state, 1, [&](size_t) {
    benchmark::DoNotOptimize(
        engine_testing::hidden_selectors(e, bench::kQueryClasses, bench::kQueryIds, exceptions));
  });
}
BENCHMARK(BM_HiddenSelectors);

}  // namespace
}  // namespace veltrosia
