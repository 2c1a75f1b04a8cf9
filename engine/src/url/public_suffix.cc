#include "url/public_suffix.h"

#include <cstring>

#include "url/public_suffix_table.h"

namespace veltrosia {
namespace {

namespace table = public_suffix_table;

// A node's index plus one, as slots and parents hold it; 0 is no node.
constexpr uint32_t kNoNode = 0;

// The node (index plus one) of the suffix whose first label is `label`, whose
// rest has the node `parent` (0 for none) and whose suffix_hash is `hash`, or
// kNoNode.
uint32_t find_node(std::string_view label, uint32_t parent, uint64_t hash) {
  const uint64_t mixed = table::suffix_mix(hash);
  const uint32_t tag = table::slot_tag(mixed);
  const size_t mask = (size_t{1} << table::kSlotBits) - 1;
  for (size_t slot = table::suffix_slot(mixed, table::kSlotBits);; slot = (slot + 1) & mask) {
    const uint32_t entry = table::kSlots[slot];
    if (entry == 0) return kNoNode;
    if (table::slot_tag_of(entry) != tag) continue;
    const uint32_t node = table::slot_node(entry);
    const uint64_t bits = table::kNodes[node - 1];
    if (table::node_parent(bits) != parent) continue;
    const uint32_t word = table::node_label(bits);
    if (table::label_length(word) == label.size() &&
        std::memcmp(table::kLabels + table::label_offset(word), label.data(), label.size()) == 0) {
      return node;
    }
  }
}

}  // namespace

size_t public_suffix_length(std::string_view name) {
  size_t longest = 0;
  bool parent_is_wildcard = false;
  uint64_t hash = table::kHashSeed;
  unsigned labels = 0;
  uint32_t parent = kNoNode;
  size_t label_end = name.size();
  // Walk from the last byte to the first; at each label start, judge the
  // suffix from there on. A suffix without node ends the walk: no rule names
  // it or any longer suffix, but it is still public as the child of a
  // wildcard rule's base.
  for (size_t i = name.size(); labels < table::kMaxRuleLabels;) {
    const bool at_label_start = i == 0 || name[i - 1] == '.';
    if (!at_label_start) {
      hash = table::suffix_hash_step(hash, static_cast<unsigned char>(name[--i]));
      continue;
    }
    ++labels;
    const size_t suffix_length = name.size() - i;
    const uint32_t node = find_node(name.substr(i, label_end - i), parent, hash);
    if (node == kNoNode) {
      if (labels == 1 || parent_is_wildcard) longest = suffix_length;
      break;
    }
    const uint32_t flags = table::label_flags(table::node_label(table::kNodes[node - 1]));
    const bool exception = (flags & table::kExceptionRule) != 0;
    const bool listed = (flags & (table::kPlainRule | table::kWildcardRule)) != 0;
    if (labels == 1 || (!exception && (listed || parent_is_wildcard))) longest = suffix_length;
    parent_is_wildcard = (flags & table::kWildcardRule) != 0;
    if (i == 0) break;
    parent = node;
    label_end = i - 1;
    hash = table::suffix_hash_step(hash, static_cast<unsigned char>(name[--i]));
  }
  return longest;
}

}  // namespace veltrosia
