// The one JSON string escaping of every JSON text the engine writes: the
// double quote, the backslash and the bytes below 0x20 are escaped ("\b",
// "\t", "\n", "\f", "\r", else "\u00" and two lowercase hexadecimal digits);
// every other byte, non-ASCII ones included, is written unchanged.
//
// Pure functions; thread-safe.
#ifndef VELTROSIA_BASE_JSON_TEXT_H_
#define VELTROSIA_BASE_JSON_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrosia {

// Index of the first byte of `text` that needs escaping, or text.size().
std::size_t first_json_escape(std::string_view text);

// Appends `text` escaped to `out`. The bytes before `first_escape` are known
// to need no escaping and are appended unchanged (0 scans the whole text).
void append_json_escaped(std::string& out, std::string_view text, std::size_t first_escape = 0);

// Appends `text` escaped and between double quotes to `out`.
void append_json_quoted(std::string& out, std::string_view text);

// `text` escaped and between double quotes.
std::string json_quoted(std::string_view text);

}  // namespace veltrosia

#endif  // VELTROSIA_BASE_JSON_TEXT_H_
