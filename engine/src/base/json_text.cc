/*
 * Escapes text for JSON by finding the few bytes that need it and copying the runs between them in
 * one append each; a caller that already knows the escape-free prefix from first_json_escape can
 * skip rescanning it, and the quoted forms wrap the result in double quotes.
 */
#include "base/json_text.h"

namespace veltrosia {
namespace {

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\b':
      out.append("\\b");
      return;
    case '\t':
      out.append("\\t");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\r':
      out.append("\\r");
      return;
    default: {
      const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escaped, sizeof escaped);
    }
  }
}

}  // namespace

std::size_t first_json_escape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (needs_escape(static_cast<unsigned char>(text[i]))) return i;
  }
  return text.size();
}

void append_json_escaped(std::string& out, std::string_view text, std::size_t first_escape) {
  // Clamping lets a hint past the end append the whole text once, unescaped.
  if (first_escape > text.size()) first_escape = text.size();
  // Copy runs of bytes that need no escaping in one append each.
  std::size_t run_start = 0;
  // The scan starts at the hint, but run_start stays 0, so the skipped prefix goes out as part of
  // the first run.
  for (std::size_t i = first_escape; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    out.append(text.data() + run_start, i - run_start);
    append_escape(out, c);
    run_start = i + 1;
  }
  out.append(text.data() + run_start, text.size() - run_start);
}

void append_json_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  append_json_escaped(out, text);
  out.push_back('"');
}

std::string json_quoted(std::string_view text) {
  std::string out;
  // Exact only when nothing needs escaping; each escape grows the text past this.
  out.reserve(text.size() + 2);
  append_json_quoted(out, text);
  return out;
}

}  // namespace veltrosia
