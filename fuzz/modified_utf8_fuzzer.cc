// Bytes as GetStringUTFChars would give them through the bridge's text
// conversions.
//
// Checks: every text handed to the engine is valid UTF-8; a decoded text
// encodes back to modified UTF-8 that decodes to the same text; bytes that
// are valid UTF-8 pass unchanged; lossy decoding keeps valid UTF-8 as it
// is; a text that `is_modified_utf8_as_is` accepts encodes to itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "modified_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltrosia;
  using namespace veltrosia::fuzz;
  const std::string_view bytes = as_text(data, size);
  const bool valid = is_valid_utf8(bytes);

  const std::string text = text_from_java_utf8(bytes);
  expect(is_valid_utf8(text), "the engine text is UTF-8");
  if (valid) expect(text == bytes, "valid UTF-8 passes unchanged");

  const std::string lossy = decode_utf8_lossy(bytes);
  expect(is_valid_utf8(lossy), "lossy decoding gives UTF-8");
  if (valid) expect(lossy == bytes, "lossy decoding keeps valid UTF-8");

  if (const std::optional<std::string> decoded = decode_modified_utf8(bytes)) {
    expect(is_valid_utf8(*decoded), "modified UTF-8 decodes to UTF-8");
    if (!valid) expect(text == *decoded, "the engine text is the modified UTF-8 decoding");
    const std::string encoded = encode_modified_utf8(*decoded);
    expect(decode_modified_utf8(encoded) == decoded, "encoding round-trips");
  }

  const std::string encoded = encode_modified_utf8(bytes);
  const std::optional<std::string> back = decode_modified_utf8(encoded);
  expect(back.has_value(), "encoded text decodes");
  expect(*back == lossy, "encoding decodes to the lossy text");
  if (is_modified_utf8_as_is(bytes)) expect(encoded == bytes, "as-is text encodes to itself");
  return 0;
}
