/*
 * Standard base64 with the "+/" alphabet and "=" padding. Encoding packs every three bytes into a
 * 24-bit group and writes it as four 6-bit symbols; a one- or two-byte tail is padded. Decoding
 * needs a length that is a multiple of four and maps symbols through a 256-entry table. The last
 * group is checked apart, so padding may appear only there and its unused bits must be zero.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace veltrosia {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t kInvalid = 0xFF;

// Symbol value of every byte; kInvalid for bytes outside the alphabet ("="
// included, which only the last group handles).
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  // Every entry starts as kInvalid, and only the 64 alphabet characters get a value below 64. The
  // high bit of an entry therefore marks an invalid byte.
  for (auto& value : table) value = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

std::uint8_t symbol(std::string_view text, std::size_t pos) {
  return kDecode[static_cast<unsigned char>(text[pos])];
}

}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  // The output is sized once up front and then filled through dst, appending after any text
  // already in out.
  out.resize(start + base64_encoded_size(bytes.size()));
  char* dst = out.data() + start;
  const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (src[i] << 16) | (src[i + 1] << 8) | src[i + 2];
    *dst++ = kAlphabet[group >> 18];
    *dst++ = kAlphabet[(group >> 12) & 0x3F];
    *dst++ = kAlphabet[(group >> 6) & 0x3F];
    *dst++ = kAlphabet[group & 0x3F];
  }
  const std::size_t left = bytes.size() - i;
  if (left == 0) return;
  // One byte 0x4D gives group 0x4D0000, which is symbols 19 and 16. That writes "TQ==".
  const std::uint32_t group = (src[i] << 16) | (left == 2 ? src[i + 1] << 8 : 0);
  *dst++ = kAlphabet[group >> 18];
  *dst++ = kAlphabet[(group >> 12) & 0x3F];
  *dst++ = left == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
  *dst++ = '=';
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  if (text.empty()) return out;
  out.resize(text.size() / 4 * 3);
  char* dst = out.data();
  const std::size_t full_end = text.size() - 4;  // the last group is checked apart
  for (std::size_t i = 0; i < full_end; i += 4) {
    const std::uint8_t a = symbol(text, i), b = symbol(text, i + 1);
    const std::uint8_t c = symbol(text, i + 2), d = symbol(text, i + 3);
    // Valid values are below 64 and kInvalid is 0xFF, so one test catches any bad symbol. This
    // includes an "=" before the last group.
    if ((a | b | c | d) & 0x80) return std::nullopt;
    const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
    *dst++ = static_cast<char>(group >> 16);
    *dst++ = static_cast<char>(group >> 8);
    *dst++ = static_cast<char>(group);
  }

  // Last group: four symbols, or two or three followed by padding.
  const std::size_t i = full_end;
  std::size_t symbols = 4;
  // If the last place is not "=", all four symbols count. In that case an "=" in the third place
  // is rejected by the symbol check below.
  if (text[i + 3] == '=') symbols = text[i + 2] == '=' ? 2 : 3;
  std::uint32_t group = 0;
  for (std::size_t k = 0; k < symbols; ++k) {
    const std::uint8_t value = symbol(text, i + k);
    if (value == kInvalid) return std::nullopt;
    group |= static_cast<std::uint32_t>(value) << (18 - 6 * k);
  }
  // The data-less low bits of the last symbol must be zero.
  if (symbols == 2 && (group & 0xFFFF) != 0) return std::nullopt;
  // For "TR==", R's value 17 leaves group & 0xFFFF at 0x1000, so the text is rejected. "TQ=="
  // decodes to the single byte 0x4D.
  if (symbols == 3 && (group & 0xFF) != 0) return std::nullopt;
  *dst++ = static_cast<char>(group >> 16);
  if (symbols >= 3) *dst++ = static_cast<char>(group >> 8);
  if (symbols == 4) *dst++ = static_cast<char>(group);
  // Drops the one or two bytes reserved for the last group but cut off by its padding.
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return out;
}

}  // namespace veltrosia
