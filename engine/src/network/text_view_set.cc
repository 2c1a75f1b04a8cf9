/*
 * Keeps members in a small inline vector scanned linearly, then moves them all into the hash set
 * once it would pass kInline.
 */
#include "network/text_view_set.h"

#include <algorithm>

namespace veltrosia {

void TextViewSet::insert(std::string_view text) {
  if (!many_.empty()) {
    many_.insert(text);
    return;
  }
  if (std::find(few_.begin(), few_.end(), text) != few_.end()) return;
  if (few_.size() < kInline) {
    few_.push_back(text);
    return;
  }
  // The ninth distinct text spills: every inline member moves to many_ and few_ empties, so later
  // calls use many_ alone.
  many_.insert(few_.begin(), few_.end());
  many_.insert(text);
  few_.clear();
}

bool TextViewSet::contains(std::string_view text) const {
  if (!many_.empty()) return many_.contains(text);
  return std::find(few_.begin(), few_.end(), text) != few_.end();
}

}  // namespace veltrosia
