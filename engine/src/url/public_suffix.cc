#include "url/public_suffix.h"

#include <cstring>

#include "url/public_suffix_table.h"

namespace veltrosia {
namespace {

namespace table = public_suffix_table;

constexpr int kNoEntry = -1;

// The RuleFlags of the entry of `suffix` (whose suffix_hash is `hash`), or
// kNoEntry.
int entry_flags(std::string_view suffix, uint64_t hash) {
  const uint64_t mixed = table::suffix_mix(hash);
  const auto tag = static_cast<uint32_t>(mixed);
  const size_t mask = (size_t{1} << table::kSlotBits) - 1;
  for (size_t slot = table::suffix_slot(mixed, table::kSlotBits);; slot = (slot + 1) & mask) {
    const uint16_t index = table::kSlots[slot];
    if (index == 0) return kNoEntry;
    const table::Entry& entry = table::kEntries[index - 1];
    if (entry.hash == tag && entry.length == suffix.size() &&
        std::memcmp(table::kText + entry.offset, suffix.data(), suffix.size()) == 0) {
      return entry.flags;
    }
  }
}

}  // namespace

size_t public_suffix_length(std::string_view name) {
  size_t longest = 0;
  bool parent_is_wildcard = false;
  uint64_t hash = table::kHashSeed;
  unsigned labels = 0;
  // Walk from the last byte to the first; at each label start, judge the
  // suffix from there on. A suffix without entry ends the walk: no rule names
  // it or any longer suffix, but it is still public as the child of a
  // wildcard rule's base.
  for (size_t i = name.size(); labels < table::kMaxRuleLabels;) {
    const bool at_label_start = i == 0 || name[i - 1] == '.';
    if (!at_label_start) {
      hash = table::suffix_hash_step(hash, static_cast<unsigned char>(name[--i]));
      continue;
    }
    ++labels;
    const std::string_view suffix = name.substr(i);
    const int flags = entry_flags(suffix, hash);
    if (flags == kNoEntry) {
      if (labels == 1 || parent_is_wildcard) longest = suffix.size();
      break;
    }
    const bool exception = (flags & table::kExceptionRule) != 0;
    const bool listed = (flags & (table::kPlainRule | table::kWildcardRule)) != 0;
    if (labels == 1 || (!exception && (listed || parent_is_wildcard))) longest = suffix.size();
    parent_is_wildcard = (flags & table::kWildcardRule) != 0;
    if (i == 0) break;
    hash = table::suffix_hash_step(hash, static_cast<unsigned char>(name[--i]));
  }
  return longest;
}

}  // namespace veltrosia
