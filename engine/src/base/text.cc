/*
 * Replaces each match of one text with another in two scans. The first scan counts the matches, so
 * the size bound is checked and the output reserved before anything is written; the second scan
 * copies.
 */
#include "base/text.h"

#include <utility>

namespace veltrosia {

bool replace_all(std::string& text, std::string_view from, std::string_view to,
                 std::size_t max_size) {
  std::size_t count = 0;
  // Matches never overlap: the search resumes past each one, so "aa" occurs once in "aaa".
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + from.size())) {
    ++count;
  }
  if (count == 0) return true;
  // The division keeps the check free of overflow.
  if (to.size() > from.size() && (to.size() - from.size()) > (max_size - text.size()) / count) {
    return false;
  }
  std::string out;
  out.reserve(text.size() - count * from.size() + count * to.size());
  std::size_t copied = 0;
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + from.size())) {
    out.append(text, copied, pos - copied).append(to);
    copied = pos + from.size();
  }
  out.append(text, copied);
  text = std::move(out);
  return true;
}

}  // namespace veltrosia
