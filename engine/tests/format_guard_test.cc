// The guard of the image format: a committed list must still build into the
// committed image, byte for byte. Images are stored by the app and reloaded
// by later versions of the library, so any change of the bytes an engine
// writes is a change of the format: it comes with a new format version
// (data_format.h) and a newly recorded fixture, never by accident. The
// committed record format_guard_version.txt pairs the format version with
// the hash of the payload built under it, so that new bytes under the old
// version fail even when the fixture image is recorded anew.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/hashes.h"
#include "engine.h"
#include "engine_testing.h"
#include "image/data_format.h"

namespace veltrosia {
namespace {

std::filesystem::path fixture(const char* name) {
  return std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
}

std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Engine build_guard_engine() {
  const std::vector<uint8_t> list = read_bytes(fixture("format_guard_list.txt"));
  EngineSources sources;
  sources.add_list(std::string(list.begin(), list.end()), {});
  return engine_testing::from_sources(std::move(sources));
}

// A format version with the SeaHash of the guard list's payload under it.
struct FormatRecord {
  unsigned format_version = 0;
  uint64_t payload_hash = 0;
  friend bool operator==(const FormatRecord&, const FormatRecord&) = default;
};

// The record of `text`: the lines "format_version <decimal>" and
// "payload_seahash <hexadecimal>" in this order; lines starting with '#'
// and empty lines are skipped. Nullopt for anything else.
std::optional<FormatRecord> parse_record(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.front() != '#') lines.push_back(line);
  }
  const auto value_of = [&](size_t i, std::string_view key, int base, auto& out) -> bool {
    if (lines.size() != 2 || !lines[i].starts_with(key)) return false;
    const std::string_view digits = lines[i].substr(key.size());
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), out, base);
    return error == std::errc() && end == digits.data() + digits.size() && !digits.empty();
  };
  FormatRecord record;
  if (!value_of(0, "format_version ", 10, record.format_version) ||
      !value_of(1, "payload_seahash ", 16, record.payload_hash)) {
    return std::nullopt;
  }
  return record;
}

std::string record_text(const FormatRecord& record) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(record.payload_hash));
  return "format_version " + std::to_string(record.format_version) + "\npayload_seahash " + hash +
         "\n";
}

// Why `built` (the current format version and the hash of the payload it
// builds) does not match `recorded`, or nullopt when it does.
std::optional<std::string> record_fault(const FormatRecord& recorded, const FormatRecord& built) {
  if (built.format_version != recorded.format_version) {
    return "the format version is " + std::to_string(built.format_version) +
           " but the record holds " + std::to_string(recorded.format_version) +
           ": record the new pair in engine/tests/fixtures/format_guard_version.txt:\n" +
           record_text(built);
  }
  if (built.payload_hash != recorded.payload_hash) {
    return "the guard list's payload no longer has the recorded hash while the format version is "
           "still " +
           std::to_string(built.format_version) +
           ": new bytes need a new format version (kImageFormatVersion in image/data_format.h), "
           "then a newly recorded pair and image";
  }
  return std::nullopt;
}

TEST(FormatGuard, TheRecordJudgesVersionAndBytesTogether) {
  const FormatRecord recorded{8, 0x0123456789abcdefull};
  struct Case {
    const char* name;
    FormatRecord built;
    const char* fault;  // a part of the message, or nullptr for none
  };
  const Case cases[] = {
      {"same version, same bytes", {8, 0x0123456789abcdefull}, nullptr},
      {"same version, new bytes",
       {8, 0x1111111111111111ull},
       "new bytes need a new format version"},
      {"new version, new bytes", {9, 0x1111111111111111ull}, "record the new pair"},
      {"new version, same bytes", {9, 0x0123456789abcdefull}, "record the new pair"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> fault = record_fault(recorded, c.built);
    if (c.fault == nullptr) {
      EXPECT_EQ(fault, std::nullopt);
    } else {
      ASSERT_TRUE(fault.has_value());
      EXPECT_NE(fault->find(c.fault), std::string::npos) << *fault;
    }
  }
  // The text a fault asks to record reads back as the pair.
  EXPECT_EQ(parse_record(record_text(recorded)), recorded);
  for (const char* bad : {"", "format_version 8\n", "format_version 8\npayload_seahash xyz\n",
                          "payload_seahash 0123456789abcdef\nformat_version 8\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_record(bad), std::nullopt);
  }
}

TEST(FormatGuard, NewBytesComeWithANewFormatVersion) {
  const std::vector<uint8_t> record_bytes = read_bytes(fixture("format_guard_version.txt"));
  const std::optional<FormatRecord> recorded = parse_record(
      std::string_view(reinterpret_cast<const char*>(record_bytes.data()), record_bytes.size()));
  ASSERT_TRUE(recorded.has_value()) << "format_guard_version.txt does not read";
  const std::vector<uint8_t> image = build_guard_engine().write_image();
  ASSERT_GE(image.size(), kImageHeaderSize);
  const std::string_view payload(reinterpret_cast<const char*>(image.data()) + kImageHeaderSize,
                                 image.size() - kImageHeaderSize);
  const FormatRecord built{kImageFormatVersion, hash_text(payload)};
  const std::optional<std::string> fault = record_fault(*recorded, built);
  EXPECT_FALSE(fault.has_value()) << fault.value_or("");
}

TEST(FormatGuard, TheCommittedListBuildsTheCommittedImage) {
  const std::vector<uint8_t> built = build_guard_engine().write_image();
  const std::vector<uint8_t> committed = read_bytes(fixture("format_guard.img"));
  if (built != committed) {
    const std::filesystem::path out =
        std::filesystem::path(::testing::TempDir()) / "format_guard.img";
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(built.data()),
               static_cast<std::streamsize>(built.size()));
    size_t first = 0;
    while (first < built.size() && first < committed.size() && built[first] == committed[first])
      ++first;
    ADD_FAILURE() << "the image bytes changed (" << built.size() << " bytes built, "
                  << committed.size() << " committed, first difference at byte " << first
                  << "). If the change is intended, raise the format version, copy " << out.string()
                  << " over engine/tests/fixtures/format_guard.img and record the new pair in "
                     "format_guard_version.txt.";
  }
}

TEST(FormatGuard, TheCommittedImageLoadsAndWritesItself) {
  const std::vector<uint8_t> committed = read_bytes(fixture("format_guard.img"));
  std::variant<Engine, ImageLoadError> loaded = engine_testing::load_image(committed);
  ASSERT_TRUE(std::holds_alternative<Engine>(loaded));
  EXPECT_EQ(std::get<Engine>(loaded).write_image(), committed);
}

}  // namespace
}  // namespace veltrosia
