// Access to the benchmark inputs: the real lists fetched by bench/fetch-data
// into bench/data, or, when they are absent (or ENGINE_BENCH_SAMPLE_ONLY is
// set, as in CI), the small committed sample under bench/sample.
#ifndef VELTROSIA_BENCH_BENCH_DATA_H_
#define VELTROSIA_BENCH_BENCH_DATA_H_

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrosia::bench {

// The text of one list by its data file name (for example "ruleset_2.txt").
// Falls back to bench/sample/sample_list.txt when the real file is absent.
std::string read_list(const std::string& name);

// A list a tool's command line names that cannot be read; what() says
// which and why.
class ListNotRead : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text of a list named on a tool's command line. An argument holding a
// '/' is a path, read as given. Otherwise it is a file name under
// bench/data, or, when ENGINE_BENCH_SAMPLE_ONLY is set, stands for the
// committed sample. Throws `ListNotRead` when the file cannot be read: a
// tool never answers from another list than the one it was given.
std::string read_list_argument(const std::string& argument);

// The lines of `text`, split at '\n' with a trailing '\r' removed.
std::vector<std::string> split_lines(const std::string& text);

// The contents of a file, or the empty text when it cannot be read.
std::string read_file(const std::string& path);

// The contents of a file, or nullopt when it cannot be opened or read.
std::optional<std::string> try_read_file(const std::string& path);

}  // namespace veltrosia::bench

#endif  // VELTROSIA_BENCH_BENCH_DATA_H_
