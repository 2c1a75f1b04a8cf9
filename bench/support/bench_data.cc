/*
 * Reads the benchmark inputs: single files, lists named on a tool's command line, and lists looked
 * up by file name. The last two choose between the fetched data directory and the committed
 * sample. Texts are then cut into lines with split_lines.
 */
#include "support/bench_data.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace veltrosia::bench {

std::optional<std::string> try_read_file(const std::string& path) {
  std::error_code error;
  // Directories are refused before opening, because an ifstream on a directory can open without
  // error on some platforms and would then read as an empty or failing file.
  if (std::filesystem::is_directory(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  // An empty file gives no characters, which sets failbit on `out`: that
  // is still a file read.
  if (in.peek() != std::ifstream::traits_type::eof() && !(out << in.rdbuf())) return std::nullopt;
  // bad() catches a read error that happened while copying the stream buffer.
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

std::string read_file(const std::string& path) { return try_read_file(path).value_or(""); }

std::string read_list_argument(const std::string& argument) {
  std::string path;
  // Only names without a '/' are resolved against the data or sample directory.
  if (argument.find('/') != std::string::npos) {
    path = argument;
  } else if (std::getenv("ENGINE_BENCH_SAMPLE_ONLY") != nullptr) {
    path = std::string(ENGINE_BENCH_SAMPLE_DIR) + "/sample_list.txt";
  } else {
    path = std::string(ENGINE_BENCH_DATA_DIR) + "/" + argument;
  }
  std::optional<std::string> text = try_read_file(path);
  if (!text) {
    throw ListNotRead("cannot read " + path +
                      (path == argument ? std::string()
                                        : " (run bench/fetch-data, or set "
                                          "ENGINE_BENCH_SAMPLE_ONLY=1 for the sample)"));
  }
  return std::move(*text);
}

std::string read_list(const std::string& name) {
  // An absent or empty data file both lead to the sample, and the sample file is the same whatever
  // `name` was asked for.
  if (std::getenv("ENGINE_BENCH_SAMPLE_ONLY") == nullptr) {
    std::string text = read_file(std::string(ENGINE_BENCH_DATA_DIR) + "/" + name);
    if (!text.empty()) return text;
  }
  return read_file(std::string(ENGINE_BENCH_SAMPLE_DIR) + "/sample_list.txt");
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The `<=` lets a text ending in '\n' give a final empty line, and an empty text gives one empty
  // line; "a\r\nb\n" splits into "a", "b" and "".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace veltrosia::bench
