/*
 * Holds one check's url texts and charges each expression test against compile and run ceilings;
 * once a charge would pass one, every later charge fails until the work is reset.
 */
#include "regex/regex_check.h"

#include <algorithm>

#include "regex/regex_manager.h"

namespace veltrosia {

void RegexCheck::begin(std::string_view url, std::string_view url_lowercase) {
  check_bytes_ = std::max(url.size(), url_lowercase.size());
  texts_[0].text = url_lowercase;
  texts_[0].made = false;
  texts_[1].text = url;
  texts_[1].made = false;
  in_check_ = true;
}

bool RegexCheck::spend(ExpressionWork work, size_t text_bytes) {
  if (work_.exhausted) return false;
  // The run ceiling grows with the longest text of the call: a 1,000-byte url gives 4,000,000 +
  // 2,000 * 1,000 = 6,000,000 units.
  const size_t bytes = std::max({work_.text_bytes, text_bytes, check_bytes_});
  // Nothing overflows: programs and texts are far below 2^32.
  const uint64_t run_ceiling = ceiling_.run_base + ceiling_.run_instructions * bytes;
  // Comparing against the ceiling minus what was spent avoids an overflowing sum; min keeps that
  // difference from wrapping below zero.
  if (work.compile > ceiling_.compile - work_.spent.compile ||
      work.run > run_ceiling - std::min(run_ceiling, work_.spent.run)) {
    work_.exhausted = true;
    return false;
  }
  work_.text_bytes = bytes;
  work_.spent.compile += work.compile;
  work_.spent.run += work.run;
  return true;
}

void RegexCheck::end() {
  in_check_ = false;
  check_bytes_ = 0;
  // Drops the borrowed views, which need live only until here.
  for (CheckText& check_text : texts_) check_text.text = {};
}

bool RegexCheck::match_pattern(uint32_t mask,
                               absl::FunctionRef<std::vector<std::string_view>()> pattern_texts,
                               uint64_t key, std::string_view text) {
  return manager_->match_pattern(mask, pattern_texts, key, text);
}

}  // namespace veltrosia
