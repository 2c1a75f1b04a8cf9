#include "resources/dependency_check.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace veltrosia {

bool DependencyCheck::all_fetchable(std::span<const std::string> names, PermissionBits mask) {
  for (const std::string& name : names) {
    const StoredResource* resource = fetch(name, mask);
    if (resource == nullptr) return false;
    switch (verdict(*resource, mask)) {
      case Verdict::fetchable:
        continue;
      case Verdict::unfetchable:
        return false;
      case Verdict::unknown:
        if (resource->dependencies.empty()) {
          // A fetchable leaf: decided without a walk.
          verdicts_.emplace(Key(resource, mask.bits), Verdict::fetchable);
          continue;
        }
        if (!decide(*resource, mask)) return false;
    }
  }
  return true;
}

bool DependencyCheck::dependencies_fetchable(const StoredResource& resource, PermissionBits mask) {
  const Key key(&resource, mask.bits);
  if (const auto found = called_.find(key); found != called_.end()) return found->second;
  const bool fetchable = all_fetchable(resource.dependencies, mask);
  called_.emplace(key, fetchable);
  return fetchable;
}

const StoredResource* DependencyCheck::fetch(std::string_view name, PermissionBits mask) const {
  const StoredResource* resource = storage_.find(name);
  if (resource == nullptr || !resource->permission.is_allowed_by(mask)) return nullptr;
  return resource;
}

DependencyCheck::Verdict DependencyCheck::verdict(const StoredResource& resource,
                                                  PermissionBits mask) const {
  const auto found = verdicts_.find(Key(&resource, mask.bits));
  return found == verdicts_.end() ? Verdict::unknown : found->second;
}

bool DependencyCheck::decide(const StoredResource& root, PermissionBits mask) {
  // Depth first over the dependency graph, which may have cycles, with
  // Tarjan's strongly connected groups: a resource is decided fetchable when
  // the group it belongs to is complete (everything the group reaches is
  // then decided, and fetchable); at the first name that cannot be fetched,
  // every resource still open is decided unfetchable, since each of them
  // reaches the resource being walked, which reaches that name. An explicit
  // stack instead of recursion: a long chain must not exhaust the thread's
  // stack.
  struct Visit {
    std::size_t order;  // when the walk met it
    std::size_t low;    // the earliest open resource it reaches
  };
  struct Frame {
    const StoredResource* resource;
    std::size_t next_dependency;
  };
  absl::flat_hash_map<const StoredResource*, Visit> visits;
  std::vector<Frame> frames;
  std::vector<const StoredResource*> open;  // met and not yet decided, in order
  const auto enter = [&](const StoredResource& resource) {
    visits.emplace(&resource, Visit{visits.size(), visits.size()});
    frames.push_back(Frame{&resource, 0});
    open.push_back(&resource);
  };
  const auto decide_open_from = [&](std::size_t first, Verdict verdict) {
    for (std::size_t i = first; i < open.size(); ++i) verdicts_[Key(open[i], mask.bits)] = verdict;
    open.resize(first);
  };

  enter(root);
  while (!frames.empty()) {
    Frame& frame = frames.back();
    const StoredResource& current = *frame.resource;
    if (frame.next_dependency < current.dependencies.size()) {
      const std::string& name = current.dependencies[frame.next_dependency++];
      const StoredResource* dependency = fetch(name, mask);
      const Verdict known =
          dependency == nullptr ? Verdict::unfetchable : verdict(*dependency, mask);
      if (known == Verdict::unfetchable) {
        decide_open_from(0, Verdict::unfetchable);
        return false;
      }
      if (known == Verdict::fetchable) continue;
      if (const auto met = visits.find(dependency); met != visits.end()) {
        // Met in this walk and not decided: still open, in a cycle with `current`.
        Visit& visit = visits.at(&current);
        visit.low = std::min(visit.low, met->second.order);
        continue;
      }
      enter(*dependency);  // `frame` is not used after this
      continue;
    }
    frames.pop_back();
    const Visit visit = visits.at(&current);
    if (visit.low == visit.order) {
      // `current` heads a complete group: it and everything opened after it.
      const auto head = std::find(open.rbegin(), open.rend(), &current);
      decide_open_from(static_cast<std::size_t>(open.rend() - head) - 1, Verdict::fetchable);
    }
    if (!frames.empty()) {
      Visit& parent = visits.at(frames.back().resource);
      parent.low = std::min(parent.low, visit.low);
    }
  }
  return true;
}

}  // namespace veltrosia
