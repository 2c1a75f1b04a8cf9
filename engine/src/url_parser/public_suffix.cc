#include "url_parser/public_suffix.h"

#include <cstring>

#include "url_parser/public_suffix_table.h"

namespace veltrosia {
namespace {

namespace table = public_suffix_table;

// The RuleFlags of `suffix` (whose suffix_hash is `hash`), 0 when no rule
// names it.
uint8_t rule_flags(std::string_view suffix, uint64_t hash) {
  const size_t mask = (size_t{1} << table::kSlotBits) - 1;
  for (size_t slot = table::suffix_slot(hash, table::kSlotBits);; slot = (slot + 1) & mask) {
    const uint16_t index = table::kSlots[slot];
    if (index == 0) return 0;
    const table::Entry& entry = table::kEntries[index - 1];
    if (entry.hash == static_cast<uint32_t>(hash) && entry.length == suffix.size() &&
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
  // suffix from there on. No suffix of more than kMaxRuleLabels labels can
  // be named by a rule or be the child of a wildcard rule's base.
  for (size_t i = name.size(); labels < table::kMaxRuleLabels;) {
    const bool at_label_start = i == 0 || name[i - 1] == '.';
    if (!at_label_start) {
      hash = table::suffix_hash_step(hash, static_cast<unsigned char>(name[--i]));
      continue;
    }
    ++labels;
    const std::string_view suffix = name.substr(i);
    const uint8_t flags = rule_flags(suffix, hash);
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
