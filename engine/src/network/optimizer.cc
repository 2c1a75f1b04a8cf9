#include "network/optimizer.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include <absl/container/flat_hash_map.h>

namespace veltrosia {

namespace {

constexpr std::string_view kRawLineJoiner = " <+> ";

NetworkFilter fuse_group(std::vector<NetworkFilter>& members) {
  NetworkFilter fused = members.front();
  std::string raw_lines;
  bool joined_any = false;  // an empty raw line still takes its joiner
  bool any_empty = false;
  std::vector<std::string> texts;
  for (const NetworkFilter& member : members) {
    if (member.raw_line) {
      if (joined_any) raw_lines.append(kRawLineJoiner);
      raw_lines.append(member.raw_line->view());
      joined_any = true;
    }
    FilterPatternCursor cursor(member.pattern);
    if (member.pattern.kind() == FilterPattern::Kind::empty) any_empty = true;
    while (std::optional<std::string_view> text = cursor.next()) texts.emplace_back(*text);
  }
  if (!raw_lines.empty()) fused.raw_line = RuleText::owned(std::move(raw_lines));
  fused.pattern = any_empty ? FilterPattern() : FilterPattern::multi(std::move(texts));
  return fused;
}

}  // namespace

std::string fusion_group_key(NetworkFilterMask mask) {
  // The mask in binary without leading zeros ("0" for no bit set).
  std::string key;
  for (int bit = 31; bit >= 0; --bit) {
    bool set = (mask >> bit) & 1u;
    if (set || !key.empty() || bit == 0) key.push_back(set ? '1' : '0');
  }
  key.append((mask & network_mask::complete_regex) ? ":true" : ":false");
  return key;
}

std::vector<NetworkFilter> fuse_rules(std::vector<NetworkFilter> rules) {
  // Groups in order of first appearance; members keep parked order. The
  // visiting order does not show in the image: the result is sorted by id.
  std::vector<std::vector<NetworkFilter>> groups;
  absl::flat_hash_map<std::string, size_t> group_of;
  for (NetworkFilter& rule : rules) {
    auto [it, inserted] = group_of.try_emplace(fusion_group_key(rule.mask), groups.size());
    if (inserted) groups.emplace_back();
    groups[it->second].push_back(std::move(rule));
  }
  std::vector<NetworkFilter> fused;
  std::vector<NetworkFilter> singles;
  for (std::vector<NetworkFilter>& group : groups) {
    if (group.size() == 1) {
      singles.push_back(std::move(group.front()));
    } else {
      fused.push_back(fuse_group(group));
    }
  }
  for (NetworkFilter& rule : singles) fused.push_back(std::move(rule));
  std::stable_sort(fused.begin(), fused.end(),
                   [](const NetworkFilter& a, const NetworkFilter& b) { return a.id < b.id; });
  return fused;
}

}  // namespace veltrosia
