// Whether a scriptlet call's dependencies can all be had: every resource its
// dependency names lead to, through their own dependencies (by name or
// alias, however deep), exists and has no permission bit outside the call's
// mask. The answer depends on the storage, the names and the mask alone,
// never on what other calls of the page collected, so a call whose
// dependencies cannot all be had gives nothing whatever the order of the
// calls.
//
// One check serves one assembly and remembers every resource it decided,
// per mask: over all the calls of a page, each resource and each dependency
// name is examined at most once per mask, so the cost is linear in the
// resources the calls reach, however many calls share them.
//
// Thread-safety: not thread-safe; one per assembly. The storage must outlive
// it and stay unchanged.
#ifndef VELTROSIA_RESOURCES_DEPENDENCY_CHECK_H_
#define VELTROSIA_RESOURCES_DEPENDENCY_CHECK_H_

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include <absl/container/flat_hash_map.h>

#include "resources/resource_storage.h"

namespace veltrosia {

class DependencyCheck {
 public:
  explicit DependencyCheck(const ResourceStorage& storage) : storage_(storage) {}
  DependencyCheck(const DependencyCheck&) = delete;
  DependencyCheck& operator=(const DependencyCheck&) = delete;

  // True when every resource that `names` lead to can be fetched with `mask`.
  bool all_fetchable(std::span<const std::string> names, PermissionBits mask);

  // `all_fetchable` of the dependencies of `resource`, remembered per
  // resource and mask: a resource called many times has its dependency
  // names looked up once.
  bool dependencies_fetchable(const StoredResource& resource, PermissionBits mask);

 private:
  enum class Verdict : std::uint8_t { unknown, fetchable, unfetchable };
  using Key = std::pair<const StoredResource*, std::uint8_t>;  // a resource and a mask

  // The resource `name` gives if it exists and `mask` allows it; null otherwise.
  const StoredResource* fetch(std::string_view name, PermissionBits mask) const;
  Verdict verdict(const StoredResource& resource, PermissionBits mask) const;
  // Decides `root` (not yet decided) and every resource the walk from it
  // meets: true when all it leads to can be fetched.
  bool decide(const StoredResource& root, PermissionBits mask);

  const ResourceStorage& storage_;
  absl::flat_hash_map<Key, Verdict> verdicts_;  // never unknown
  absl::flat_hash_map<Key, bool> called_;       // dependencies_fetchable's answers
};

}  // namespace veltrosia

#endif  // VELTROSIA_RESOURCES_DEPENDENCY_CHECK_H_
