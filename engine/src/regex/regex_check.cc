#include "regex/regex_check.h"

#include "regex/regex_manager.h"

namespace veltrosia {

void RegexCheck::begin(std::string_view url, std::string_view url_lowercase) {
  texts_[0].text = url_lowercase;
  texts_[0].made = false;
  texts_[1].text = url;
  texts_[1].made = false;
  in_check_ = true;
}

void RegexCheck::end() {
  in_check_ = false;
  for (CheckText& check_text : texts_) check_text.text = {};
}

bool RegexCheck::match_pattern(uint32_t mask,
                               absl::FunctionRef<std::vector<std::string_view>()> pattern_texts,
                               uint64_t key, std::string_view text) {
  return manager_->match_pattern(mask, pattern_texts, key, text);
}

}  // namespace veltrosia
