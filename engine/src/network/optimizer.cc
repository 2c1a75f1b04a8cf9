#include "network/optimizer.h"

#include <algorithm>
#include <map>
#include <utility>

#include "network/fb_network_builder.h"
#include "base/internal_error.h"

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

// Keeps the entries whose rule no badfilter rule cancelled, in order.
void drop_cancelled(TokenFilterMultimapBuilder& map, const absl::flat_hash_set<uint64_t>& cancelled) {
  std::erase_if(map.entries(),
                [&](const TokenFilterEntry& e) { return cancelled.contains(e.filter_key); });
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

flatbuffers::Offset<flat::NetworkFilterList> NetworkFilterListBuilder::write_list(
    const absl::flat_hash_set<uint64_t>& cancelled, ImageBuilder& image) {
  auto parked_it = unindexed_.find(0);
  if (parked_it != unindexed_.end()) {
    std::vector<NetworkFilter> parked = std::move(parked_it->second);
    unindexed_.clear();
    std::erase_if(parked, [&](const NetworkFilter& rule) {
      return cancelled.contains(NetworkFilter::badfilter_key(rule));
    });
    for (NetworkFilter& rule : fuse_rules(std::move(parked))) {
      uint64_t filter_key = NetworkFilter::badfilter_key(rule);
      uint32_t offset = write_network_filter(std::move(rule), -1, -1, image);
      filter_map_.push({0, filter_key, flatbuffers::Offset<flat::NetworkFilter>(offset)});
    }
  }
  drop_cancelled(filter_map_, cancelled);
  drop_cancelled(opt_domains_map_, cancelled);
  // Stable by key: under key 0 the rules written by `add` stay before the
  // parked and fused ones.
  auto filter_index = std::move(filter_map_).write(image.fbb);
  auto domain_index = std::move(opt_domains_map_).write(image.fbb);

  flatbuffers::FlatBufferBuilder& fbb = image.fbb;
  auto start = fbb.StartTable();
  fbb.AddOffset(flat::NetworkFilterList::VT_OPT_DOMAINS_MAP_VALUES, domain_index.values);
  fbb.AddOffset(flat::NetworkFilterList::VT_OPT_DOMAINS_MAP_INDEX, domain_index.keys);
  fbb.AddOffset(flat::NetworkFilterList::VT_FILTER_MAP_VALUES, filter_index.values);
  fbb.AddOffset(flat::NetworkFilterList::VT_FILTER_MAP_INDEX, filter_index.keys);
  return flatbuffers::Offset<flat::NetworkFilterList>(fbb.EndTable(start));
}

flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flat::NetworkFilterList>>>
NetworkFilterListBuilder::finish(std::vector<NetworkFilterListBuilder> builders,
                                 absl::flat_hash_set<uint64_t> cancelled_badfilter_keys,
                                 ImageBuilder& image) {
  check(builders.size() == kNetworkListCount, "expected eight network list builders");
  std::vector<flatbuffers::Offset<flat::NetworkFilterList>> lists;
  lists.reserve(builders.size());
  for (NetworkFilterListBuilder& builder : builders) {
    lists.push_back(builder.write_list(cancelled_badfilter_keys, image));
  }
  return image.fbb.CreateVector(lists);
}

}  // namespace veltrosia
