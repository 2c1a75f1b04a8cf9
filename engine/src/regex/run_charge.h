// What running one expression over one text may cost RE2, bounded from the
// expression and the text alone: the work charged to a check for the test
// (regex_check.h).
//
// RE2 runs an unanchored search as a set of threads, one per program
// instruction at most, all stepped on every byte: by its NFA, or by its
// automaton, whose each new state costs the same step of every thread and
// whose known states cost almost nothing. So the threads a byte may hold
// bound the work of that byte, whichever matcher runs, and the program
// bounds those threads. Two shapes hold far fewer, and the charge counts
// them so:
// - An expression anchored at the text's start without unbounded
//   repetition: every thread ends within its longest match, so only that
//   many first bytes are charged.
// - An expression anchored at the text's start whose first bytes are
//   literal: on a text that does not begin with them, every thread ends
//   where the text leaves them. And an anchored expression whose loops
//   each take bytes of a known set: no thread stands beyond its reach, the
//   bytes its items can take in turn (each bounded item its longest, each
//   loop up to the first byte outside its set).
// - A counted repetition of one character or class ("[a-z0-9%]{1000,}"):
//   a thread stands at its d-th position only when the last d bytes all
//   belong to the class, so after a byte it holds at most as many threads
//   as the run of class bytes ending there (and its bound). When literal
//   text stands right before the repetition, a thread enters it only right
//   after that text occurs, so it holds at most as many threads as such
//   entries within that run. Such a
//   repetition is charged on each byte for that run only, times its
//   instructions per position; the rest of the program on every byte.
// The charge thus follows the text: a long run of bytes that lets many
// threads stand (a url made for the expression) is charged in full, an
// ordinary url of the same length far less.
//
// Thread-safety: immutable once made; `work` may run on any thread.
#ifndef VELTROSIA_REGEX_RUN_CHARGE_H_
#define VELTROSIA_REGEX_RUN_CHARGE_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "regex/regex_translation.h"

namespace veltrosia {

// Counted repetitions of fewer positions than this are charged as the rest
// of the program (not worth the compiles that measure them).
inline constexpr uint64_t kCountedRunFrom = 16;

// A set of byte values, one bit each.
class ByteSet {
 public:
  bool holds(unsigned char c) const { return ((words_[c >> 6] >> (c & 63)) & 1) != 0; }
  bool empty() const { return (words_[0] | words_[1] | words_[2] | words_[3]) == 0; }
  // Adds the values from `first` to `last`, both included.
  void add(unsigned first, unsigned last) {
    for (unsigned value = first; value <= last; ++value)
      words_[value >> 6] |= uint64_t{1} << (value & 63);
  }
  void remove(unsigned char c) { words_[c >> 6] &= ~(uint64_t{1} << (c & 63)); }
  void add(const ByteSet& other) {
    for (size_t i = 0; i < words_.size(); ++i) words_[i] |= other.words_[i];
  }
  ByteSet complement() const {
    ByteSet result;
    for (size_t i = 0; i < words_.size(); ++i) result.words_[i] = ~words_[i];
    return result;
  }

 private:
  std::array<uint64_t, 4> words_{};
};

class RunCharge {
 public:
  // The charge of `expression` (translated, RE2 accepts it), whose program
  // is at most `program` instructions; `exact` when `program` is RE2's own
  // count (needed to measure counted repetitions; else none is). Compiles
  // the expression without each counted repetition, and each repeated
  // class, under `budgets` (see regex_admission.h).
  static RunCharge of(std::string_view expression, int program, bool exact,
                      std::span<const int64_t> budgets);
  // The charge of a program of `program` instructions on every byte.
  static RunCharge whole(int program) {
    RunCharge charge;
    charge.program_ = charge.fixed_ = static_cast<uint32_t>(program);
    return charge;
  }

  // The work of running the expression over `text`, in instructions times
  // bytes: at most the program times the text.
  uint64_t work(std::string_view text) const;

  // For tests: how the program is charged.
  uint32_t program() const { return program_; }
  uint32_t fixed() const { return fixed_; }
  size_t counted_runs() const { return runs_.size(); }
  uint64_t anchored_bytes() const { return anchored_bytes_; }

 private:
  struct Run {
    ByteSet bytes;              // the class
    uint64_t bound = 0;         // positions that hold threads
    uint32_t per_position = 0;  // instructions per position (rounded up)
    std::string entry;          // the literal text right before it, if any
  };
  // The threads `run` may hold, summed over the bytes of `text`.
  static uint64_t threads(const Run& run, std::string_view text);

  uint32_t program_ = 0;
  uint32_t fixed_ = 0;  // instructions charged on every byte
  // The top-level items of an anchored expression with loops: the bytes
  // each may take (`longest`, or, when `loops`, any of `bytes`).
  struct ReachStep {
    uint64_t longest = 0;
    bool loops = false;
    ByteSet bytes;
  };
  // The steps of the reach of an anchored expression, or none when a loop's
  // bytes are not known or would take too many classes to find.
  static std::vector<ReachStep> reach_steps(std::string_view expression,
                                            const ExpressionLayout& layout);
  // The bytes of `text` after which no thread of such an expression stands.
  uint64_t reach(std::string_view text) const;

  uint64_t anchored_bytes_ = 0;  // not 0: bytes after which no thread stands
  std::vector<ReachStep> reach_;
  std::string anchored_prefix_;  // what every match begins with, when anchored
  std::vector<Run> runs_;
};

}  // namespace veltrosia

#endif  // VELTROSIA_REGEX_RUN_CHARGE_H_
