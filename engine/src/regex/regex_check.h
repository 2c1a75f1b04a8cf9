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
// Ownership and thread-safety: each `RegexManager` owns one `RegexCheck`,
// the check in progress (at most one, since checks run under the manager's
// lock). It borrows the url texts from `begin` to `end` and is used only
// under that lock, like its manager; it is not thread-safe.
#ifndef VELTROSIA_REGEX_REGEX_CHECK_H_
#define VELTROSIA_REGEX_REGEX_CHECK_H_

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <absl/functional/function_ref.h>

#include "regex/required_literals.h"

namespace veltrosia {

class RegexManager;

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
};

}  // namespace veltrosia

#endif  // VELTROSIA_REGEX_REGEX_CHECK_H_
