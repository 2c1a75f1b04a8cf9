#include "cosmetic/cosmetic_json.h"

#include <algorithm>
#include <string_view>

#include <absl/container/inlined_vector.h>

#include "base/json_text.h"

namespace veltrosia {
namespace {

// Appends the texts as JSON strings joined by commas, in iteration order.
template <typename Texts>
void append_json_strings(std::string& out, const Texts& texts) {
  bool first = true;
  for (std::string_view text : texts) {
    if (!first) out.push_back(',');
    first = false;
    append_json_quoted(out, text);
  }
}

template <typename Texts>
void append_json_string_set(std::string& out, const Texts& texts) {
  out.push_back('[');
  append_json_strings(out, texts);
  out.push_back(']');
}

// Appends the generic selectors that are not in `exceptions`, as JSON
// strings joined by commas: `generic.json` with the spans of the excepted
// ones cut out. One lookup per exception; the selectors themselves are
// neither looked up nor written again.
void append_generic_selectors(std::string& out, const GenericSelectors& generic,
                              const absl::flat_hash_set<std::string>& exceptions) {
  const std::string_view json = generic.json;
  absl::InlinedVector<GenericSelectors::Span, 8> cuts;
  for (const std::string& exception : exceptions) {
    const auto found = generic.spans.find(std::string_view(exception));
    if (found != generic.spans.end()) cuts.push_back(found->second);
  }
  if (cuts.empty()) {
    out += json;
    return;
  }
  std::sort(cuts.begin(), cuts.end(),
            [](const auto& a, const auto& b) { return a.begin < b.begin; });
  const size_t start = out.size();
  size_t at = 0;
  for (const GenericSelectors::Span& cut : cuts) {
    out.append(json.substr(at, cut.begin - at));
    at = cut.end;
  }
  out.append(json.substr(at));
  // Every kept piece ends in the comma before a cut span, or in the last
  // selector's closing quote; a cut last selector leaves one comma too many.
  if (out.size() > start && out.back() == ',') out.pop_back();
}

}  // namespace

std::string to_json(const CosmeticPageResult& result) {
  const GenericSelectors* generic = result.generic_hide.get();
  std::string out;
  out.reserve((generic == nullptr ? 0 : generic->json.size()) + 256);
  out += "{\"exceptions\":";
  append_json_string_set(out, result.exceptions);
  out += result.generichide ? ",\"generichide\":true" : ",\"generichide\":false";
  out += ",\"hide\":[";
  if (generic != nullptr) append_generic_selectors(out, *generic, result.exceptions);
  bool first = out.back() == '[';
  result.for_each_own_hide([&](std::string_view selector) {
    if (!first) out.push_back(',');
    first = false;
    append_json_quoted(out, selector);
  });
  out.push_back(']');
  out += ",\"script\":";
  append_json_quoted(out, result.script);
  out.push_back('}');
  return out;
}

void write_generic_json(GenericSelectors& generic) {
  std::string& json = generic.json;
  json.clear();
  // Each selector is written with a comma after it, which its span holds;
  // the last one's comma is taken off again.
  GenericSelectors::Span* last = nullptr;
  for (auto& [selector, span] : generic.spans) {
    span.begin = json.size();
    append_json_quoted(json, selector);
    json.push_back(',');
    span.end = json.size();
    last = &span;
  }
  if (last != nullptr) {
    json.pop_back();
    last->end = json.size();
  }
}

std::string json_string_array(std::span<const std::string> texts) {
  std::string json;
  append_json_string_set(json, texts);
  return json;
}

}  // namespace veltrosia
