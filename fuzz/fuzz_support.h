// Helpers shared by the fuzz targets: turning fuzzer bytes into the inputs
// the native methods would pass, failing loudly when a checked property does
// not hold, and the small engine that the request, page and image targets
// query.
//
// Every target is one translation unit; these helpers are inline so that
// each links on its own.
#ifndef VELTROSIA_FUZZ_FUZZ_SUPPORT_H_
#define VELTROSIA_FUZZ_FUZZ_SUPPORT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"
// RapidJSON's Document (the oracle that reads back the JSON the engine
// writes), with the same pointer-overflow exemption as the engine's reader.
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#include <rapidjson/document.h>
#pragma clang attribute pop
#include "base/unicode.h"

namespace veltrosia::fuzz {

// Reports a broken property and aborts, which libFuzzer records as a crash
// together with the input that caused it.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

inline void expect(bool condition, const char* what) {
  if (!condition) fail(what);
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input as a text the native methods could hand the engine: they pass
// only valid UTF-8 (Java strings are converted at the boundary), so for other
// bytes this is nullopt and a text target returns -1, which keeps the input
// out of the corpus.
inline std::optional<std::string_view> engine_text(const uint8_t* data, size_t size) {
  const std::string_view text = as_text(data, size);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The first line of `text` as list reading gives it to a rule parser: cut at
// the first line feed (a carriage return before it goes too), then trimmed of
// white space.
inline std::string_view first_trimmed_line(std::string_view text) {
  size_t end = text.find('\n');
  if (end == std::string_view::npos) end = text.size();
  if (end > 0 && text[end - 1] == '\r') --end;
  return trim_white_space(text.substr(0, end));
}

// The libFuzzer entry of a target that takes engine texts: bytes that are
// not one give -1 (kept out of the corpus); others go to `test`, whose
// answer is the entry's.
inline int on_engine_text(const uint8_t* data, size_t size, int (*test)(std::string_view)) {
  const std::optional<std::string_view> text = engine_text(data, size);
  return text ? test(*text) : -1;
}

// The same for a target that takes one rule line: `test` gets the first
// trimmed line, unless it is empty (list reading never passes one).
inline int on_rule_line(const uint8_t* data, size_t size, int (*test)(std::string_view)) {
  const std::optional<std::string_view> text = engine_text(data, size);
  if (!text) return -1;
  const std::string_view line = first_trimmed_line(*text);
  return line.empty() ? 0 : test(line);
}

// The first `count` fields of `text` separated by `separator`; the last field
// takes the rest of the text, missing fields are empty.
inline std::vector<std::string_view> split_fields(std::string_view text, char separator,
                                                  size_t count) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < count) {
    const size_t end = text.find(separator);
    if (end == std::string_view::npos) break;
    fields.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  fields.push_back(text);
  fields.resize(count);
  return fields;
}

// The lines of `text` (split at each line feed).
inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// The words of `text` separated by spaces (empty words dropped).
inline std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const size_t end = std::min(text.find(' '), text.size());
    if (end > 0) words.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return words;
}

// `text` parsed as one JSON document (the test-side oracle for the JSON the
// engine writes); nullopt when it is not JSON.
inline std::optional<rapidjson::Document> parse_json(std::string_view text) {
  rapidjson::Document document;
  document.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
  if (document.HasParseError()) return std::nullopt;
  return document;
}

// The page result JSON must be one object with exactly the members
// "exceptions" (strings), "generichide" (bool), "hide" (strings) and "script"
// (string), in that order.
inline void expect_page_json(std::string_view json) {
  const std::optional<rapidjson::Document> document = parse_json(json);
  expect(document && document->IsObject(), "page result is a JSON object");
  expect(document->MemberCount() == 4, "page result has four members");
  const char* const names[] = {"exceptions", "generichide", "hide", "script"};
  auto member = document->MemberBegin();
  for (const char* name : names) {
    expect(std::string_view(member->name.GetString()) == name, "page result member order");
    ++member;
  }
  for (const char* name : {"exceptions", "hide"}) {
    const rapidjson::Value& array = (*document)[name];
    expect(array.IsArray(), "page result set is an array");
    for (const rapidjson::Value& item : array.GetArray()) {
      expect(item.IsString(), "page result set holds strings");
    }
  }
  expect((*document)["generichide"].IsBool(), "generichide is a bool");
  expect((*document)["script"].IsString(), "script is a string");
}

// The JSON array of strings that `json_string_array` writes, read back.
inline std::vector<std::string> read_string_array(std::string_view json) {
  const std::optional<rapidjson::Document> document = parse_json(json);
  expect(document && document->IsArray(), "selector result is a JSON array");
  std::vector<std::string> texts;
  for (const rapidjson::Value& item : document->GetArray()) {
    expect(item.IsString(), "selector result holds strings");
    texts.emplace_back(item.GetString(), item.GetStringLength());
  }
  return texts;
}

// The bytes of the file at `path`; nullopt when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

// A small engine of real list lines (fuzz/data/small_list.txt) with the
// resources of fuzz/data/resources.json; built once per process.
const Engine& small_engine();

// The resources JSON of the small engine.
const std::string& small_resources_json();

}  // namespace veltrosia::fuzz

#endif  // VELTROSIA_FUZZ_FUZZ_SUPPORT_H_
