// What the rule matcher is handed for one request check: the request's url
// texts with their bigrams, made once on first need, and the test of a
// rule's wildcard or regular-expression pattern through the compiled
// expressions its `RegexManager` keeps.
//
// A text tested within a check that lies inside one of the check's url texts
// uses that text's bigrams (those of a whole text rule out nothing its parts
// may hold); any other text, and every text outside a check, has none, and
// the required literals are then searched in the text itself.
//
// The work of one check is bounded: every test of a compiled part of an
// expression is charged `RuleRegex::part_work` (compiling it, whether or not
// the cache holds it, and running it: the threads it may hold on each byte
// of the text, at most its program, run_charge.h)
// before it runs, and a test that would take the check's work past a
// ceiling (`WorkCeiling`) is not run and answers "no match", as does every
// expression test after it in the same check. The tests of a check come in
// the fixed order of the lists' search, so the same check on the same
// engine always runs the same tests and gives the same answer, whatever the
// cache holds and however long anything takes. The work is counted from
// each taking of the manager's lock (one native call), searches outside a
// check included.
//
// Ownership and thread-safety: each `RegexManager` owns one `RegexCheck`,
// the check in progress (at most one, since checks run under the manager's
// lock). It borrows the url texts from `begin` to `end` and is used only
// under that lock, like its manager; it is not thread-safe.
#ifndef VELTROSIA_REGEX_REGEX_CHECK_H_
#define VELTROSIA_REGEX_REGEX_CHECK_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <absl/functional/function_ref.h>

#include "regex/required_literals.h"

namespace veltrosia {

class RegexManager;

// The work of one expression test (`RuleRegex::part_work`): compiling the
// part, in bytes of the memory it is charged in the cache, and running it,
// in the threads RE2 may step, summed over the text's bytes (`RunCharge`;
// at most its program times the text).
struct ExpressionWork {
  uint64_t compile = 0;
  uint64_t run = 0;
};

// What one check may spend on expressions: compiling at most
// `kCheckCompileCeiling` (below the cache's budget, so that the parts one
// check compiles fit in the cache together), and running at most
// `kCheckRunBase` plus `kCheckRunInstructions` times the bytes of the
// longest text of the check: at about 5 ns a unit when every thread a
// charge counts is stepped on every byte, about 80 ms for a url of 4 KB and
// 450 ms for one of 32 KB. The real lists need less (see bench/README.md).
inline constexpr uint64_t kCheckCompileCeiling = uint64_t{64} << 20;
inline constexpr uint64_t kCheckRunInstructions = 2'000;
inline constexpr uint64_t kCheckRunBase = 4'000'000;
struct WorkCeiling {
  uint64_t compile = kCheckCompileCeiling;
  uint64_t run_instructions = kCheckRunInstructions;
  uint64_t run_base = kCheckRunBase;
};

class RegexCheck {
 public:
  // REQUIRES: `manager` outlives this (it owns it) and never moves.
  explicit RegexCheck(RegexManager& manager) : manager_(&manager) {}
  RegexCheck(const RegexCheck&) = delete;
  RegexCheck& operator=(const RegexCheck&) = delete;

  // One request check, between `begin` and `end`: `url` and `url_lowercase`
  // are the request's two url texts, which must stay alive and unchanged
  // until `end`. Taking the manager's lock also ends any check.
  void begin(std::string_view url, std::string_view url_lowercase);
  void end();

  // The bigrams of a text within the current check's texts, else null.
  const TextBigrams* bigrams_for(std::string_view text) {
    if (!in_check_) return nullptr;
    for (CheckText& check_text : texts_) {
      if (check_text.holds(text)) return &check_text.made_bigrams();
    }
    return nullptr;
  }

  // Charges `work`, the test of a text of `text_bytes`, to the current
  // check, and whether it fits: false (and nothing charged) once either
  // ceiling would be passed, and for every later charge until `reset_work`.
  bool spend(ExpressionWork work, size_t text_bytes);
  // Starts counting anew (each taking of the lock), keeping what the call
  // before spent.
  void reset_work() {
    last_work_ = work_;
    work_ = Work();
  }
  // What a call spent, and whether it reached a ceiling.
  struct Work {
    ExpressionWork spent;
    size_t text_bytes = 0;  // the longest text of the call
    bool exhausted = false;
  };
  const Work& work() const { return work_; }
  // For tests and benchmarks: what the call before the current one spent.
  const Work& last_work() const { return last_work_; }
  // For tests and benchmarks: other ceilings.
  void set_work_ceiling(WorkCeiling ceiling) { ceiling_ = ceiling; }

  // Tests the rule with key `key` (its table position) against `text`,
  // compiling what it needs from `pattern_texts()` (see
  // `RegexManager::match_pattern`).
  bool match_pattern(uint32_t mask,
                     absl::FunctionRef<std::vector<std::string_view>()> pattern_texts, uint64_t key,
                     std::string_view text);

 private:
  // One url text of the current check and its bigrams.
  struct CheckText {
    std::string_view text;
    TextBigrams bigrams;
    bool made = false;  // whether `bigrams` are those of `text`

    // Whether `part` lies inside `text`.
    bool holds(std::string_view part) const {
      const auto begin = reinterpret_cast<uintptr_t>(part.data());
      const auto first = reinterpret_cast<uintptr_t>(text.data());
      return begin >= first && begin + part.size() <= first + text.size();
    }
    const TextBigrams& made_bigrams() {
      if (!made) {
        bigrams.assign(text);
        made = true;
      }
      return bigrams;
    }
  };

  RegexManager* manager_;
  std::array<CheckText, 2> texts_;
  bool in_check_ = false;
  size_t check_bytes_ = 0;  // the longer url text of the check in progress
  WorkCeiling ceiling_;
  Work work_;  // within `ceiling_`
  Work last_work_;
};

}  // namespace veltrosia

#endif  // VELTROSIA_REGEX_REGEX_CHECK_H_
