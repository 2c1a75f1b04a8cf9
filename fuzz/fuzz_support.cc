/*
 * Reads the fuzz data files under FUZZ_DATA_DIR and builds, once per process, the small engine the
 * targets query. small_engine adds small_list.txt as one list, then loads the resources JSON that
 * small_resources_json reads once and keeps.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "engine_testing.h"

namespace veltrosia::fuzz {
namespace {

std::string read_data_file(const char* name) {
  const std::string path = std::string(FUZZ_DATA_DIR) + "/" + name;
  std::optional<std::string> text = read_file(path);
  if (!text) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    // A missing data file aborts, so a target never runs against an empty list or empty resources.
    std::abort();
  }
  return std::move(*text);
}

}  // namespace

std::optional<std::string> read_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  size_t read;
  while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, read);
  std::fclose(file);
  return text;
}

const std::string& small_resources_json() {
  // Allocated once and never freed, like the engine, so the returned reference stays valid for the
  // whole process.
  static const std::string* const json = new std::string(read_data_file("resources.json"));
  return *json;
}

const Engine& small_engine() {
  // Never destroyed: fuzz targets run until the process ends.
  static const Engine* const engine = [] {
    EngineSources sources;
    sources.add_list(read_data_file("small_list.txt"), {});
    auto* built = new Engine(engine_testing::from_sources(std::move(sources)));
    expect(built->load_resources(small_resources_json()), "the small engine's resources read");
    return built;
  }();
  return *engine;
}

}  // namespace veltrosia::fuzz
