// The guard of the image format: a committed list must still build into the
// committed image, byte for byte. Images are stored by the app and reloaded
// by later versions of the library, so any change of the bytes an engine
// writes is a change of the format: it comes with a new format version
// (data_format.h) and a newly recorded fixture, never by accident.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine.h"
#include "engine_testing.h"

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
                  << "). If the change is intended, raise the format version and copy "
                  << out.string() << " over engine/tests/fixtures/format_guard.img.";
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
