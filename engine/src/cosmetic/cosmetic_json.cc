#include "cosmetic/cosmetic_json.h"

#include <string_view>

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

}  // namespace

std::string to_json(const CosmeticPageResult& result) {
  // The generic selectors, the bulk of most results, were written once per
  // engine in the order for_each_hide visits them: they are copied whole.
  const std::string_view generic_json =
      result.generic_hide == nullptr ? std::string_view() : result.generic_hide->json;
  std::string out;
  out.reserve(generic_json.size() + 256);
  out += "{\"exceptions\":";
  append_json_string_set(out, result.exceptions);
  out += result.generichide ? ",\"generichide\":true" : ",\"generichide\":false";
  out += ",\"hide\":[";
  out += generic_json;
  bool first = generic_json.empty();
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

std::string json_string_list(const SelectorSet& set) {
  std::string json;
  append_json_strings(json, set);
  return json;
}

std::string json_string_array(std::span<const std::string> texts) {
  std::string json;
  append_json_string_set(json, texts);
  return json;
}

}  // namespace veltrosia
