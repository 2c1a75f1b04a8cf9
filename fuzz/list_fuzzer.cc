// Whole list texts through `engine_testing::from_sources`. The input holds one or
// more lists separated by NUL bytes; the first byte of each list is its
// settings byte (bit 0: hosts format; bits 1-2: rule selection; bits 3-7:
// permission bits), and bit 7 of the very first byte asks for debug data.
// An input whose list texts are not valid UTF-8 without their settings
// bytes is skipped: the native methods pass only valid UTF-8.
//
// Checks: building never fails and is deterministic (same image bytes);
// the built image verifies: `load_image` takes the written image, and the
// loaded engine writes the same bytes again; the built and the loaded
// engine answer a few requests and page queries alike.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine_testing.h"
#include "fuzz_support.h"

namespace veltrosia::fuzz {
namespace {

// The lists of `input`; nullopt when a list text (its settings byte taken
// off) is not valid UTF-8, which the native methods never pass.
std::optional<EngineSources> sources_of(std::string_view input) {
  EngineSources sources;
  sources.debug = !input.empty() && (static_cast<uint8_t>(input[0]) & 0x80) != 0;
  while (!input.empty()) {
    const size_t end = std::min(input.find('\0'), input.size());
    std::string_view list = input.substr(0, end);
    input.remove_prefix(std::min(end + 1, input.size()));
    ListParseSettings settings;
    if (!list.empty()) {
      const auto byte = static_cast<uint8_t>(list[0]);
      list.remove_prefix(1);
      settings.format = (byte & 1) != 0 ? ListFormat::hosts : ListFormat::standard;
      settings.rule_selection = static_cast<RuleSelection>(((byte >> 1) & 3) % 3);
      settings.permissions = PermissionBits{static_cast<uint8_t>(byte >> 3)};
    }
    if (!is_valid_utf8(list)) return std::nullopt;
    sources.add_list(std::string(list), settings);
  }
  return sources;
}

// The verdicts and page results that both engines must agree on.
std::string answers_of(const Engine& engine) {
  static const char* const kRequests[][3] = {
      {"https://example.com/ad.js", "https://example.org/", "script"},
      {"https://ads.example.com/banner/1.gif", "https://example.com/", "image"},
      {"http://a.b/?utm_source=x&fbclid=1", "http://a.b/", "document"},
      {"https://cdn.example.org/ad/x.html", "https://example.com/", "subdocument"},
  };
  std::string answers;
  for (const auto& r : kRequests) {
    const std::optional<CheckOutcome> outcome = engine_testing::check(engine, r[0], r[1], r[2]);
    expect(outcome.has_value(), "the fixed requests parse");
    answers += std::to_string(static_cast<int>(check_verdict(*outcome)));
    answers += outcome->redirect.value_or("-");
    answers += outcome->rewritten_url.value_or("-");
  }
  for (const char* page : {"https://example.com/", "https://www.example.org/a"}) {
    CosmeticPageResult result = engine_testing::query_page(engine, page);
    const std::vector<std::string_view> selectors = result.hide_selectors();
    std::vector<std::string> hide(selectors.begin(), selectors.end());
    std::sort(hide.begin(), hide.end());
    for (const std::string& selector : hide) answers += selector + "\n";
    answers += result.script;
    answers += result.generichide ? "G" : "g";
  }
  const std::string_view classes[] = {"ad", "banner", "ad-banner"};
  const std::string_view ids[] = {"ad", "sidebar-ad"};
  for (const std::string& selector : engine_testing::hidden_selectors(engine, classes, ids, {})) {
    answers += selector + "\n";
  }
  return answers;
}

int test_list(std::string_view input) {
  std::optional<EngineSources> sources = sources_of(input);
  if (!sources) return -1;
  const Engine built = engine_testing::from_sources(*sources_of(input));
  const std::vector<uint8_t> image = built.write_image();
  expect(engine_testing::from_sources(std::move(*sources)).write_image() == image,
         "building is deterministic");

  std::variant<Engine, ImageLoadError> loaded = engine_testing::load_image(image);
  expect(std::holds_alternative<Engine>(loaded), "a built image verifies and loads");
  const Engine& reloaded = std::get<Engine>(loaded);
  expect(reloaded.write_image() == image, "a loaded image writes the same bytes");
  expect(answers_of(built) == answers_of(reloaded), "built and loaded engines answer alike");
  return 0;
}

}  // namespace
}  // namespace veltrosia::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return veltrosia::fuzz::on_engine_text(data, size, veltrosia::fuzz::test_list);
}
