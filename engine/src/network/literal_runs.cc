#include "network/literal_runs.h"

#include <cstddef>
#include <optional>

#include "regex/regex_translation.h"

namespace veltrosia {
namespace {

constexpr size_t npos = std::string_view::npos;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Unescaped bytes that stand for themselves everywhere at RE2's top level.
bool is_plain(char c) {
  if (is_ascii_alnum(c)) return true;
  return std::string_view("/-_=&%:,;@!~#'\"<>").find(c) != npos;
}

// The position after the group opened at `at` ('('), or npos when it does
// not close.
size_t skip_group(std::string_view e, size_t at) {
  int depth = 0;
  size_t i = at;
  while (i < e.size()) {
    const char c = e[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == '[') {
      i = class_end(e, i);
      if (i == npos) return npos;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return i + 1;
    ++i;
  }
  return npos;
}

class RunCollector {
 public:
  void add(char c) {
    run_ += c;
    last_added_ = true;
  }
  // A quantifier that may leave out the atom before it: that atom leaves
  // the run, which ends.
  void drop_last() {
    if (last_added_) run_.pop_back();
    end();
  }
  void end() {
    if (run_.size() >= 2) runs_.push_back(run_);
    run_.clear();
    last_added_ = false;
  }
  std::vector<std::string> finish() {
    end();
    return std::move(runs_);
  }

 private:
  std::string run_;
  bool last_added_ = false;  // whether the last atom read is run_'s last byte
  std::vector<std::string> runs_;
};

// Reads the escape at `at` ('\\'): adds the byte it stands for or ends the
// run; returns the position after it, or nullopt when the escape is one
// this reading does not follow.
std::optional<size_t> read_escape(std::string_view e, size_t at, RunCollector& runs) {
  if (at + 1 >= e.size()) return std::nullopt;
  const char c = e[at + 1];
  if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  if (!is_ascii_alnum(c)) {
    // Escaped punctuation stands for itself; runs keep printable bytes only.
    if (c > ' ' && c < 0x7f) {
      runs.add(c);
    } else {
      runs.end();
    }
    return at + 2;
  }
  // Classes, assertions and single control bytes; every other letter or
  // digit starts an escape with arguments (\x, \p, \Q, octal) or is refused.
  if (std::string_view("dDwWsSbBAzCfnrtva").find(c) == npos) return std::nullopt;
  runs.end();
  return at + 2;
}

}  // namespace

std::vector<std::string> literal_runs(std::string_view e) {
  // A quoted span hides its metacharacters, even from the group skipping.
  if (e.find("\\Q") != npos) return {};
  RunCollector runs;
  size_t i = 0;
  while (i < e.size()) {
    const char c = e[i];
    switch (c) {
      case '\\': {
        const std::optional<size_t> next = read_escape(e, i, runs);
        if (!next) return {};
        i = *next;
        continue;
      }
      case '[':
        runs.end();
        i = class_end(e, i);
        if (i == npos) return {};
        continue;
      case '(':
        // Inline flags change what follows; a non-capturing group is
        // skipped like any other.
        if (i + 1 < e.size() && e[i + 1] == '?' && (i + 2 >= e.size() || e[i + 2] != ':')) {
          return {};
        }
        runs.end();
        i = skip_group(e, i);
        if (i == npos) return {};
        continue;
      case '|':
      case ')':
        return {};
      case '*':
      case '?':
        runs.drop_last();
        break;
      case '+':
        runs.end();
        break;
      case '{': {
        // A repetition may allow zero; a brace that starts none is a byte
        // this reading leaves out.
        runs.drop_last();
        const size_t length = counted_repetition(e, i).length;
        i += length > 0 ? length : 1;
        continue;
      }
      default:
        if (is_plain(c)) {
          runs.add(c);
        } else {
          runs.end();
        }
    }
    ++i;
  }
  return runs.finish();
}

}  // namespace veltrosia
