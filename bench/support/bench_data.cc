#include "support/bench_data.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace veltrosia::bench {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string read_list(const std::string& name) {
  if (std::getenv("ENGINE_BENCH_SAMPLE_ONLY") == nullptr) {
    std::string text = read_file(std::string(ENGINE_BENCH_DATA_DIR) + "/" + name);
    if (!text.empty()) return text;
  }
  return read_file(std::string(ENGINE_BENCH_SAMPLE_DIR) + "/sample_list.txt");
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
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
