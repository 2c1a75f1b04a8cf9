// The schema half of verification: each table of the image walked field by
// field in slot order, the invariants of the writers checked once a table's
// fields have passed, and the quick walk of rule tables and string vectors.
// The generic walk (offsets, vtables, scalars, vectors, strings, limits) is
// verifier.h.
#include "image/verification.h"

#include <cstring>

#include "base/scriptlet_arguments.h"
#include "base/text.h"
#include "base/unicode.h"
#include "image/image_generated.h"
#include "image/network_tables.h"
#include "image/stored_masks.h"
#include "image/verification_observer.h"
#include "image/verifier.h"

namespace veltrosia {

namespace {

using Kind = VerificationErrorKind;
using verifier_internal::is_valid_utf8_bytes;

// Whether a rule's mask (nullopt when absent: the default) has
// `hostname_anchor`, which the matcher cannot follow without a hostname.
bool has_hostname_anchor(std::optional<uint32_t> stored_mask) {
  return (stored_mask.value_or(network_mask::default_mask) & network_mask::hostname_anchor) != 0;
}

uint64_t load_u32(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  return flatbuffers::EndianScalar(value);
}

// The checks of the full walk in a lean form, for sound images: no error is
// recorded and the apparent size is summed per object, for the caller to
// add with `Verifier::add_quick_totals`. Whatever it does not pass, the
// caller walks again in full, which decides and reports; so this walk must
// never pass what the full walk refuses, and must sum the same bytes. It
// skips the shared objects that passed before as the full walk does, and
// marks those it passes tentatively (`Verifier::mark_tentative`): the caller
// keeps the marks when the object passes, and drops them before a full walk.
// Of the apparent size, it also sums the part that is first checks of shared
// objects, as the full walk records it (`Verifier::add_first_check_bytes`).
template <typename Observer>
class QuickCheck {
 public:
  explicit QuickCheck(Verifier<Observer>& verifier)
      : verifier_(verifier), data_(verifier.buffer().data()), size_(verifier.buffer().size()) {}

  uint64_t apparent_size() const { return apparent_size_; }
  uint64_t first_check_bytes() const { return first_check_bytes_; }

  // A rule table: its start, its vtable (cached), then its present fields
  // in slot order.
  bool network_filter(uint64_t position);
  bool string_vector(uint64_t position) {
    if (verifier_.verified(SharedKind::string_vector, position)) return true;
    const uint64_t apparent_before = apparent_size_;
    const uint64_t first_before = first_check_bytes_;
    uint64_t start = 0;
    uint64_t count = 0;
    if (!vector(position, 4, start, count)) return false;
    for (uint64_t i = 0; i < count; ++i) {
      if (i + Verifier<Observer>::kPrefetchDistance < count) {
        // The string's length and first bytes.
        verifier_.prefetch_referenced(start + 4 * (i + Verifier<Observer>::kPrefetchDistance), 64);
      }
      uint64_t string = 0;
      if (!follow(start + 4 * i, string) || !this->string(string)) return false;
    }
    verifier_.mark_tentative(SharedKind::string_vector, position);
    // The whole vector, its strings included, is a first check.
    first_check_bytes_ = first_before + (apparent_size_ - apparent_before);
    return true;
  }

 private:
  // `size` bytes at `position`, aligned to `size` (1, 2 or 4).
  bool in_buffer(uint64_t position, uint64_t size) {
    if ((position & (size - 1)) != 0 || position + size > size_) return false;
    apparent_size_ += size;
    return true;
  }
  bool follow(uint64_t position, uint64_t& target) {
    if (!in_buffer(position, 4)) return false;
    target = position + load_u32(data_ + position);
    return true;
  }
  // A vector of `element_size`-byte elements aligned to their size.
  bool vector(uint64_t position, uint64_t element_size, uint64_t& start, uint64_t& count) {
    if (!in_buffer(position, 4)) return false;
    count = load_u32(data_ + position);
    start = position + 4;
    const uint64_t bytes = count * element_size;
    if ((start & (element_size - 1)) != 0 || start + bytes > size_) return false;
    apparent_size_ += bytes;
    return true;
  }
  bool string(uint64_t position) {
    uint64_t start = 0;
    uint64_t length = 0;
    if (!vector(position, 1, start, length)) return false;
    if (length >= kSharedStringBytes) [[unlikely]] {
      return shared_string(position, start, length);
    }
    const uint64_t end = start + length;
    return is_valid_utf8_bytes(data_ + start, length) && end < size_ && data_[end] == 0;
  }
  // A string long enough to be checked once (its length and bytes inside the
  // buffer and counted): one that passed before counts nothing.
  [[gnu::noinline]] bool shared_string(uint64_t position, uint64_t start, uint64_t length) {
    if (verifier_.verified(SharedKind::string, position)) {
      apparent_size_ -= 4 + length;
      return true;
    }
    const uint64_t end = start + length;
    if (!is_valid_utf8_bytes(data_ + start, length) || end >= size_ || data_[end] != 0) {
      return false;
    }
    verifier_.mark_tentative(SharedKind::string, position);
    first_check_bytes_ += 4 + length;
    return true;
  }
  Verifier<Observer>& verifier_;
  const uint8_t* data_;
  uint64_t size_;
  uint64_t apparent_size_ = 0;
  uint64_t first_check_bytes_ = 0;
};

template <typename Observer>
bool QuickCheck<Observer>::network_filter(uint64_t position) {
  using flat::NetworkFilter;
  if ((position & 3) != 0 || position + 4 > size_) return false;
  const int64_t soffset = static_cast<int32_t>(load_u32(data_ + position));
  if (soffset > 0 && static_cast<uint64_t>(soffset) > position) return false;
  const uint64_t vtable = position - static_cast<uint64_t>(soffset);
  if (vtable >= size_) return false;
  const RuleVtable* layout = verifier_.rule_vtable(vtable);
  if (layout == nullptr) return false;
  apparent_size_ += 4 + layout->apparent_size;
  // The domain lists are marked once the whole rule passed, as the full
  // walk marks them after its invariants.
  uint64_t domain_lists[2];
  size_t domain_list_count = 0;
  for (uint8_t i = 0; i < layout->field_count; ++i) {
    const uint64_t field = position + layout->field_offset[i];
    uint64_t target = 0;
    switch (layout->field_index[i]) {
      case (NetworkFilter::VT_MASK - 4) / 2:
      case (NetworkFilter::VT_SOURCE_INDEX - 4) / 2:
      case (NetworkFilter::VT_LINE_NUMBER - 4) / 2:
        if (!in_buffer(field, 4)) return false;
        break;
      case (NetworkFilter::VT_OPT_DOMAINS - 4) / 2:
      case (NetworkFilter::VT_OPT_NOT_DOMAINS - 4) / 2: {
        if (!follow(field, target)) return false;
        if (verifier_.verified(SharedKind::domain_ids, target)) break;
        uint64_t start = 0;
        uint64_t count = 0;
        if (!vector(target, 4, start, count) || !verifier_.domain_ids_ascend(start, count)) {
          return false;
        }
        first_check_bytes_ += 4 + 4 * count;
        domain_lists[domain_list_count++] = target;
        break;
      }
      case (NetworkFilter::VT_OPT_TO_DOMAINS - 4) / 2:
      case (NetworkFilter::VT_OPT_NOT_TO_DOMAINS - 4) / 2: {
        uint64_t start = 0;
        uint64_t count = 0;
        if (!follow(field, target) || !vector(target, 4, start, count)) return false;
        break;
      }
      case (NetworkFilter::VT_MULTI_PATTERNS - 4) / 2:
        if (!follow(field, target) || !string_vector(target)) return false;
        break;
      default:  // the five strings
        if (!follow(field, target) || !string(target)) return false;
        break;
    }
  }
  if (!layout->has_hostname) {
    // The mask, when stored, passed the loop's bounds check.
    std::optional<uint32_t> mask;
    if (layout->mask_offset != 0) {
      mask = static_cast<uint32_t>(load_u32(data_ + position + layout->mask_offset));
    }
    if (has_hostname_anchor(mask)) return false;
  }
  for (size_t i = 0; i < domain_list_count; ++i) {
    verifier_.mark_tentative(SharedKind::domain_ids, domain_lists[i]);
  }
  return true;
}

}  // namespace

template <typename Observer>
const RuleVtable* Verifier<Observer>::cache_rule_vtable(RuleVtable& entry, uint64_t vtable) {
  // The checks of `visit_table` on the vtable, without recording errors.
  if ((vtable & 1) != 0 || vtable + 2 > buffer_.size()) return nullptr;
  const uint64_t size = load<uint16_t>(vtable);
  if (((vtable + size) & 1) != 0 || vtable + size > buffer_.size()) return nullptr;
  RuleVtable layout;
  layout.position = vtable;
  layout.apparent_size = 2 + size;
  for (uint64_t index = 0; index < RuleVtable::kSlots; ++index) {
    const uint64_t slot = 4 + 2 * index;
    if (slot >= size) break;
    layout.apparent_size += 2;
    const uint16_t offset = load<uint16_t>(vtable + slot);
    if (offset == 0) continue;
    layout.field_index[layout.field_count] = static_cast<uint8_t>(index);
    layout.field_offset[layout.field_count] = offset;
    ++layout.field_count;
    if (slot == flat::NetworkFilter::VT_MASK) layout.mask_offset = offset;
    if (slot == flat::NetworkFilter::VT_HOSTNAME) layout.has_hostname = true;
  }
  entry = layout;
  return &entry;
}

template <typename Observer>
bool Verifier<Observer>::verify_string_vector(uint64_t position) {
  if (verified(SharedKind::string_vector, position)) return true;
  if (quick_walk()) {
    QuickCheck<Observer> quick(*this);
    if (quick.string_vector(position) &&
        add_quick_totals(0, quick.apparent_size(), quick.first_check_bytes())) [[likely]] {
      keep_tentative();
      return true;
    }
    drop_tentative();
  }
  const uint64_t apparent_before = apparent_size_;
  const uint64_t first_before = first_check_bytes_;
  if (!verify_string_vector_in_full(position)) return false;
  // The whole vector, its strings included, is a first check; the first
  // checks of its strings are part of it.
  first_check_bytes_ = first_before + (apparent_size_ - apparent_before);
  return true;
}

template <typename Observer>
bool TableVerifier<Observer>::visit_string_vector(std::string_view name, uint16_t slot,
                                                  bool required) {
  return visit_reference(name, slot, required,
                         [](auto& v, uint64_t target) { return v.verify_string_vector(target); });
}

namespace {

using flat::CosmeticFilterTable;
using flat::HostnameSpecificRules;
using flat::ImageRoot;
using flat::NetworkFilter;
using flat::NetworkFilterList;
using flat::SourceInfo;
using flat::StringVector;

// The invariants of a rule table whose fields passed: its two source domain
// lists ascend (their bound is checked at the end of the walk), and a mask
// with `hostname_anchor` comes with a hostname.
template <typename Observer>
bool check_rule_invariants(TableVerifier<Observer>& t) {
  Verifier<Observer>& v = t.verifier();
  for (const uint16_t slot : {NetworkFilter::VT_OPT_DOMAINS, NetworkFilter::VT_OPT_NOT_DOMAINS}) {
    const std::optional<uint64_t> ids = t.referenced(slot);
    if (!ids || v.verified(SharedKind::domain_ids, *ids)) continue;
    if (!v.domain_ids_ascend(*ids + 4, v.template load<uint32_t>(*ids))) {
      return v.fail_invariant("DomainIds that do not ascend", *ids);
    }
    v.mark_verified(SharedKind::domain_ids, *ids);
  }
  std::optional<uint32_t> mask;
  if (const std::optional<uint64_t> field = t.field_position(NetworkFilter::VT_MASK)) {
    mask = v.template load<uint32_t>(*field);
  }
  if (has_hostname_anchor(mask) && !t.field_position(NetworkFilter::VT_HOSTNAME)) {
    return v.fail_invariant("hostname_anchor without hostname", t.position());
  }
  return true;
}

// Whether the two vectors that the fields at `keys` and `values` point to
// (both present) have the same length.
template <typename Observer>
bool check_equal_lengths(TableVerifier<Observer>& t, uint16_t keys, uint16_t values,
                         std::string_view what) {
  if (t.vector_count(keys) == t.vector_count(values)) return true;
  return t.verifier().fail_invariant(what, t.position());
}

// Whether the text hash index that the field at `slot` points to has a
// power-of-two number of slots.
template <typename Observer>
bool check_hash_index_size(TableVerifier<Observer>& t, uint16_t slot, std::string_view what) {
  const uint64_t slots = t.vector_count(slot);
  if (slots != 0 && (slots & (slots - 1)) == 0) return true;
  return t.verifier().fail_invariant(what, *t.referenced(slot));
}

// The form in which the cosmetic table builder stores a scriptlet rule: a
// call text that the argument splitter accepts, then the two lowercase
// hexadecimal digits of its permission bits.
bool is_stored_scriptlet(std::string_view value) {
  return value.size() >= 2 && is_lower_hex_digit(value[value.size() - 2]) &&
         is_lower_hex_digit(value.back()) &&
         scriptlet_arguments_split(value.substr(0, value.size() - 2));
}

template <typename Observer>
bool check_stored_scriptlets(TableVerifier<Observer>& t) {
  Verifier<Observer>& v = t.verifier();
  const uint64_t vector = *t.referenced(CosmeticFilterTable::VT_HOSTNAME_INJECT_SCRIPT_VALUES);
  const uint64_t count = v.template load<uint32_t>(vector);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t offset = vector + 4 + 4 * i;
    const uint64_t string = offset + v.template load<uint32_t>(offset);
    if (v.verified(SharedKind::stored_scriptlet, string)) continue;  // one text, many hostnames
    const std::string_view value(reinterpret_cast<const char*>(v.buffer().data() + string + 4),
                                 v.template load<uint32_t>(string));
    if (!is_stored_scriptlet(value)) {
      return v.fail_invariant("scriptlet value that is not a call and its permission", string);
    }
    v.mark_verified(SharedKind::stored_scriptlet, string);
  }
  return true;
}

// A rule's include or exclude DomainIds: a vector of u32 whose order the
// rule's invariants check; one that passed before is not walked again.
template <typename Observer>
bool visit_domain_ids(TableVerifier<Observer>& t, std::string_view name, uint16_t slot) {
  return t.visit_reference(name, slot, false, [](auto& v, uint64_t target) {
    if (v.verified(SharedKind::domain_ids, target)) return true;
    const auto range = v.vector_range(target, 4, 4, "u32");
    if (!range) return false;
    v.add_first_check_bytes(4 + 4 * range->count);
    v.observer().enter_vector(target, range->count, 4, VectorElements::scalars);
    v.observer().leave_vector();
    return true;
  });
}

// The full walk of a rule table, every slot in order: the reference that
// decides and reports whenever the cached walk fails.
template <typename Observer>
bool verify_network_filter_in_full(Verifier<Observer>& v, uint64_t position) {
  std::optional<TableVerifier<Observer>> t = v.visit_table(position, "NetworkFilter");
  if (!t) return false;
  const bool ok =
      t->visit_u32("mask", NetworkFilter::VT_MASK) &&
      visit_domain_ids(*t, "opt_domains", NetworkFilter::VT_OPT_DOMAINS) &&
      visit_domain_ids(*t, "opt_not_domains", NetworkFilter::VT_OPT_NOT_DOMAINS) &&
      t->visit_scalar_vector("opt_to_domains", NetworkFilter::VT_OPT_TO_DOMAINS, false, 4) &&
      t->visit_scalar_vector("opt_not_to_domains", NetworkFilter::VT_OPT_NOT_TO_DOMAINS, false,
                             4) &&
      t->visit_string("single_pattern", NetworkFilter::VT_SINGLE_PATTERN, false) &&
      t->visit_string_vector("multi_patterns", NetworkFilter::VT_MULTI_PATTERNS, false) &&
      t->visit_string("modifier_option", NetworkFilter::VT_MODIFIER_OPTION, false) &&
      t->visit_string("hostname", NetworkFilter::VT_HOSTNAME, false) &&
      t->visit_string("tag", NetworkFilter::VT_TAG, false) &&
      t->visit_string("raw_line", NetworkFilter::VT_RAW_LINE, false) &&
      t->visit_u32("source_index", NetworkFilter::VT_SOURCE_INDEX) &&
      t->visit_u32("line_number", NetworkFilter::VT_LINE_NUMBER) && check_rule_invariants(*t);
  if (ok) t->finish();
  return ok;
}

template <typename Observer>
bool verify_network_filter(Verifier<Observer>& v, uint64_t position) {
  if (v.quick_walk()) {
    QuickCheck<Observer> quick(v);
    if (quick.network_filter(position) &&
        v.add_quick_totals(1, quick.apparent_size(), quick.first_check_bytes())) [[likely]] {
      v.keep_tentative();
      return true;
    }
    v.drop_tentative();
  }
  return verify_network_filter_in_full(v, position);
}

template <typename Observer, typename VerifyTable>
bool verify_required_table_vector(TableVerifier<Observer>& parent, std::string_view name,
                                  uint16_t slot, VerifyTable verify_table) {
  return parent.visit_reference(name, slot, true, [&](auto& v, uint64_t target) {
    return v.verify_table_vector(target, verify_table);
  });
}

// A vector of rules. In the quick walk, one that passed before (another
// list slot naming the same list, or another list or field naming the same
// vector) adds the totals of walking it again without walking it
// (`Verifier::add_rule_vector_revisit`): eight slots naming one list of
// many rules cost one walk of them, not eight. The decision and the error
// are those of walking it at each reference. The observed walk walks it at
// each, and reports each time.
template <typename Observer>
bool verify_network_filter_vector(Verifier<Observer>& v, uint64_t position) {
  // A lambda, not the function's address, so that the walk of the rule
  // vector inlines the rule check.
  const auto walk = [&] {
    return v.verify_table_vector(
        position,
        [](auto& verifier, uint64_t rule) { return verify_network_filter(verifier, rule); },
        /*prefetch=*/true);
  };
  if (!v.quick_walk()) return walk();
  if (v.add_rule_vector_revisit(position)) return true;
  const typename Verifier<Observer>::Totals before = v.totals();
  if (!walk()) return false;
  v.remember_rule_vector(position, before);
  return true;
}

template <typename Observer>
bool verify_network_filter_vector_field(TableVerifier<Observer>& parent, std::string_view name,
                                        uint16_t slot) {
  return parent.visit_reference(name, slot, true, [](auto& v, uint64_t target) {
    return verify_network_filter_vector(v, target);
  });
}

template <typename Observer>
bool verify_network_filter_list(Verifier<Observer>& v, uint64_t position) {
  std::optional<TableVerifier<Observer>> t = v.visit_table(position, "NetworkFilterList");
  if (!t) return false;
  const bool ok =
      t->visit_scalar_vector("filter_map_index", NetworkFilterList::VT_FILTER_MAP_INDEX, true, 4) &&
      verify_network_filter_vector_field(*t, "filter_map_values",
                                         NetworkFilterList::VT_FILTER_MAP_VALUES) &&
      t->visit_scalar_vector("opt_domains_map_index", NetworkFilterList::VT_OPT_DOMAINS_MAP_INDEX,
                             true, 4) &&
      verify_network_filter_vector_field(*t, "opt_domains_map_values",
                                         NetworkFilterList::VT_OPT_DOMAINS_MAP_VALUES) &&
      check_equal_lengths(*t, NetworkFilterList::VT_FILTER_MAP_INDEX,
                          NetworkFilterList::VT_FILTER_MAP_VALUES,
                          "filter_map_index and filter_map_values differ in length") &&
      check_equal_lengths(*t, NetworkFilterList::VT_OPT_DOMAINS_MAP_INDEX,
                          NetworkFilterList::VT_OPT_DOMAINS_MAP_VALUES,
                          "opt_domains_map_index and opt_domains_map_values differ in length");
  if (ok) t->finish();
  return ok;
}

template <typename Observer>
bool verify_string_vector_table(Verifier<Observer>& v, uint64_t position) {
  std::optional<TableVerifier<Observer>> t = v.visit_table(position, "StringVector");
  if (!t) return false;
  const bool ok = t->visit_string_vector("data", StringVector::VT_DATA, true);
  if (ok) t->finish();
  return ok;
}

template <typename Observer>
bool verify_hostname_specific_rules(Verifier<Observer>& v, uint64_t position) {
  std::optional<TableVerifier<Observer>> t = v.visit_table(position, "HostnameSpecificRules");
  if (!t) return false;
  const bool ok =
      t->visit_string_vector("unhide", HostnameSpecificRules::VT_UNHIDE, false) &&
      t->visit_string_vector("uninject_script", HostnameSpecificRules::VT_UNINJECT_SCRIPT, false) &&
      t->visit_string_vector("procedural_action", HostnameSpecificRules::VT_PROCEDURAL_ACTION,
                             false) &&
      t->visit_string_vector("procedural_action_exception",
                             HostnameSpecificRules::VT_PROCEDURAL_ACTION_EXCEPTION, false);
  if (ok) t->finish();
  return ok;
}

template <typename Observer>
bool verify_string_vector_vector_field(TableVerifier<Observer>& parent, std::string_view name,
                                       uint16_t slot) {
  return verify_required_table_vector(parent, name, slot, verify_string_vector_table<Observer>);
}

template <typename Observer>
bool verify_hostname_specific_rules_vector_field(TableVerifier<Observer>& parent,
                                                 std::string_view name, uint16_t slot) {
  return verify_required_table_vector(parent, name, slot, verify_hostname_specific_rules<Observer>);
}

template <typename Observer>
bool verify_cosmetic_filter_table(Verifier<Observer>& v, uint64_t position) {
  using T = CosmeticFilterTable;
  std::optional<TableVerifier<Observer>> t = v.visit_table(position, "CosmeticFilterTable");
  if (!t) return false;
  const bool ok =
      t->visit_string_vector("simple_class_rules", T::VT_SIMPLE_CLASS_RULES, true) &&
      t->visit_string_vector("simple_id_rules", T::VT_SIMPLE_ID_RULES, true) &&
      t->visit_string_vector("misc_generic_selectors", T::VT_MISC_GENERIC_SELECTORS, true) &&
      t->visit_string_vector("complex_class_rules_index", T::VT_COMPLEX_CLASS_RULES_INDEX, true) &&
      verify_string_vector_vector_field(*t, "complex_class_rules_values",
                                        T::VT_COMPLEX_CLASS_RULES_VALUES) &&
      t->visit_string_vector("complex_id_rules_index", T::VT_COMPLEX_ID_RULES_INDEX, true) &&
      verify_string_vector_vector_field(*t, "complex_id_rules_values",
                                        T::VT_COMPLEX_ID_RULES_VALUES) &&
      t->visit_scalar_vector("hostname_hide_index", T::VT_HOSTNAME_HIDE_INDEX, true, 8) &&
      t->visit_string_vector("hostname_hide_values", T::VT_HOSTNAME_HIDE_VALUES, true) &&
      t->visit_scalar_vector("hostname_inject_script_index", T::VT_HOSTNAME_INJECT_SCRIPT_INDEX,
                             true, 8) &&
      t->visit_string_vector("hostname_inject_script_values", T::VT_HOSTNAME_INJECT_SCRIPT_VALUES,
                             true) &&
      t->visit_scalar_vector("hostname_index", T::VT_HOSTNAME_INDEX, true, 8) &&
      verify_hostname_specific_rules_vector_field(*t, "hostname_values", T::VT_HOSTNAME_VALUES) &&
      check_hash_index_size(*t, T::VT_SIMPLE_CLASS_RULES,
                            "simple_class_rules size is not a power of two") &&
      check_hash_index_size(*t, T::VT_SIMPLE_ID_RULES,
                            "simple_id_rules size is not a power of two") &&
      check_hash_index_size(*t, T::VT_COMPLEX_CLASS_RULES_INDEX,
                            "complex_class_rules_index size is not a power of two") &&
      check_equal_lengths(*t, T::VT_COMPLEX_CLASS_RULES_INDEX, T::VT_COMPLEX_CLASS_RULES_VALUES,
                          "complex_class_rules_index and _values differ in length") &&
      check_hash_index_size(*t, T::VT_COMPLEX_ID_RULES_INDEX,
                            "complex_id_rules_index size is not a power of two") &&
      check_equal_lengths(*t, T::VT_COMPLEX_ID_RULES_INDEX, T::VT_COMPLEX_ID_RULES_VALUES,
                          "complex_id_rules_index and _values differ in length") &&
      check_equal_lengths(*t, T::VT_HOSTNAME_HIDE_INDEX, T::VT_HOSTNAME_HIDE_VALUES,
                          "hostname_hide_index and _values differ in length") &&
      check_equal_lengths(*t, T::VT_HOSTNAME_INJECT_SCRIPT_INDEX,
                          T::VT_HOSTNAME_INJECT_SCRIPT_VALUES,
                          "hostname_inject_script_index and _values differ in length") &&
      check_stored_scriptlets(*t) &&
      check_equal_lengths(*t, T::VT_HOSTNAME_INDEX, T::VT_HOSTNAME_VALUES,
                          "hostname_index and hostname_values differ in length");
  if (ok) t->finish();
  return ok;
}

template <typename Observer>
bool verify_source_info(Verifier<Observer>& v, uint64_t position) {
  std::optional<TableVerifier<Observer>> t = v.visit_table(position, "SourceInfo");
  if (!t) return false;
  const bool ok = t->visit_string("title", SourceInfo::VT_TITLE, false) &&
                  t->visit_string("homepage", SourceInfo::VT_HOMEPAGE, false) &&
                  t->visit_u32("network_filter_count", SourceInfo::VT_NETWORK_FILTER_COUNT) &&
                  t->visit_u32("cosmetic_filter_count", SourceInfo::VT_COSMETIC_FILTER_COUNT) &&
                  t->visit_u32("parse_error", SourceInfo::VT_PARSE_ERROR) &&
                  t->visit_string_vector("invalid_lines", SourceInfo::VT_INVALID_LINES, false);
  if (ok) t->finish();
  return ok;
}

template <typename Observer>
bool verify_source_info_vector_field(TableVerifier<Observer>& parent, std::string_view name,
                                     uint16_t slot) {
  return verify_required_table_vector(parent, name, slot, verify_source_info<Observer>);
}

template <typename Observer>
bool verify_debug_field(TableVerifier<Observer>& parent, std::string_view name, uint16_t slot) {
  return parent.visit_bool(name, slot);
}

// The eight network lists. Their count is checked before any list is
// walked, so that no image reaches a list from more than eight slots (the
// rule vectors the walk remembers, two a list, then cover every list).
template <typename Observer>
bool verify_network_rules(Verifier<Observer>& v, uint64_t position) {
  const std::span<const uint8_t> buffer = v.buffer();
  if ((position & 3) == 0 && position + 4 <= buffer.size() &&
      v.template load<uint32_t>(position) != kNetworkListCount) {
    return v.fail_invariant("network_rules does not hold eight lists", position);
  }
  // A count that cannot be read is refused by the vector's own checks.
  return v.verify_table_vector(position, verify_network_filter_list<Observer>);
}

// Every DomainId of the rules below the length of `unique_domains_hashes`.
template <typename Observer>
bool check_root_invariants(TableVerifier<Observer>& t) {
  Verifier<Observer>& v = t.verifier();
  if (v.domain_id_end() > t.vector_count(ImageRoot::VT_UNIQUE_DOMAINS_HASHES)) {
    return v.fail_invariant("DomainId beyond unique_domains_hashes",
                            *t.referenced(ImageRoot::VT_UNIQUE_DOMAINS_HASHES));
  }
  return true;
}

template <typename Observer>
bool verify_root_table(Verifier<Observer>& v, uint64_t position) {
  std::optional<TableVerifier<Observer>> t = v.visit_table(position, "ImageRoot");
  if (!t) return false;
  const bool ok = t->visit_reference("network_rules", ImageRoot::VT_NETWORK_RULES, true,
                                     verify_network_rules<Observer>) &&
                  t->visit_scalar_vector("unique_domains_hashes",
                                         ImageRoot::VT_UNIQUE_DOMAINS_HASHES, true, 8) &&
                  t->visit_reference("cosmetic_filters", ImageRoot::VT_COSMETIC_FILTERS, true,
                                     verify_cosmetic_filter_table<Observer>) &&
                  verify_debug_field(*t, "debug", ImageRoot::VT_DEBUG) &&
                  verify_source_info_vector_field(*t, "source_info", ImageRoot::VT_SOURCE_INFO) &&
                  check_root_invariants(*t);
  if (ok) t->finish();
  return ok;
}

template <typename Observer>
std::optional<VerificationError> walk_image_root(std::span<const uint8_t> payload,
                                                 const VerifierOptions& options,
                                                 Observer& observer) {
  Verifier<Observer> verifier(payload, options, observer);
  const std::optional<uint64_t> root = verifier.follow_uoffset(0);
  if (root) verify_root_table(verifier, *root);
  return verifier.error();
}

}  // namespace

std::optional<VerificationError> verify_image_root(std::span<const uint8_t> payload,
                                                   const VerifierOptions& options) {
  NoObserver none;
  return walk_image_root(payload, options, none);
}

std::optional<VerificationError> verify_image_root(std::span<const uint8_t> payload,
                                                   VerificationObserver& observer,
                                                   const VerifierOptions& options) {
  VerifierOptions full = options;
  full.quick_walk = false;  // the quick walk reports nothing
  return walk_image_root(payload, full, observer);
}

}  // namespace veltrosia
