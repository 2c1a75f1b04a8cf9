// The set of tag names a `Blocker` enables: a tagged rule applies only while
// its tag is in the set.
//
// Ownership and thread-safety: a `TagSet` owns its names. It is immutable
// once handed to a Blocker; any number of threads may then read it.
#ifndef VELTROSIA_NETWORK_TAG_SET_H_
#define VELTROSIA_NETWORK_TAG_SET_H_

#include <string>
#include <string_view>
#include <utility>

#include <absl/container/flat_hash_set.h>

#include "base/text.h"

namespace veltrosia {

// A set of enabled tag names.
class TagSet {
 public:
  void insert(std::string tag) { tags_.insert(std::move(tag)); }
  bool contains(std::string_view tag) const { return tags_.contains(absl_key(tag)); }
  bool empty() const { return tags_.empty(); }

 private:
  absl::flat_hash_set<std::string> tags_;
};

// The one process-wide tag set that never holds a tag (made on first use).
const TagSet& EMPTY_TAG_SET();

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_TAG_SET_H_
