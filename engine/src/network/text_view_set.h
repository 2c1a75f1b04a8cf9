// A set of texts owned elsewhere, filled and then queried within one check:
// the values that the matches of a list name (excepted redirect values,
// removed parameter names).
//
// A check meets few such values, often none: up to `kInline` members live
// in place and are scanned, with no allocation; past that they move into a
// hash set. Either way a membership test costs O(1) (at most `kInline`
// comparisons), so filling it with N values and querying it M times costs
// O(N + M). Not thread-safe; the views must outlive the set.
#ifndef VELTROSIA_NETWORK_TEXT_VIEW_SET_H_
#define VELTROSIA_NETWORK_TEXT_VIEW_SET_H_

#include <cstddef>
#include <string_view>

#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>

namespace veltrosia {

class TextViewSet {
 public:
  static constexpr size_t kInline = 8;

  void insert(std::string_view text);
  bool contains(std::string_view text) const;
  bool empty() const { return few_.empty() && many_.empty(); }

 private:
  // Holds every member while there are at most kInline; then empty.
  absl::InlinedVector<std::string_view, kInline> few_;
  // Holds every member once there are more.
  absl::flat_hash_set<std::string_view> many_;
};

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_TEXT_VIEW_SET_H_
