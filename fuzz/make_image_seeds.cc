// Writes the seed images of the image fuzz target: for each list excerpt
// given, the image of an engine built from it alone, without and with debug
// data (a file ending in ".hosts" is read as a hosts-format list), and one
// image of all excerpts together as separate lists.
//
//   make_image_seeds <output dir> <list excerpt>...
//
// The output is deterministic: the same excerpts give the same bytes.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine.h"
#include "engine_testing.h"
#include "fuzz_support.h"

namespace {

using veltrosia::Engine;
using veltrosia::EngineSources;
using veltrosia::ListFormat;
using veltrosia::ListParseSettings;

bool write_image(const std::string& path, EngineSources sources) {
  const std::vector<uint8_t> image =
      veltrosia::engine_testing::from_sources(std::move(sources)).write_image();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
  return std::fclose(file) == 0 && written;
}

std::string stem_of(std::string_view path) {
  path.remove_prefix(path.find_last_of('/') == std::string_view::npos ? 0
                                                                      : path.find_last_of('/') + 1);
  return std::string(path.substr(0, path.find('.')));
}

ListParseSettings settings_for(std::string_view path) {
  ListParseSettings settings;
  if (path.ends_with(".hosts")) settings.format = ListFormat::hosts;
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <output dir> <list excerpt>...\n", argv[0]);
    return 2;
  }
  const std::string out_dir = argv[1];
  EngineSources all;
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    std::optional<std::string> read = veltrosia::fuzz::read_file(path);
    if (!read) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    std::string text = std::move(*read);
    for (const bool debug : {false, true}) {
      EngineSources sources;
      sources.debug = debug;
      sources.add_list(text, settings_for(path));
      const std::string out = out_dir + "/" + stem_of(path) + (debug ? ".debug" : "") + ".image";
      if (!write_image(out, std::move(sources))) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
      }
    }
    all.add_list(std::move(text), settings_for(path));
  }
  if (!write_image(out_dir + "/all_lists.image", std::move(all))) return 1;
  return 0;
}
