// Where the bytes of an engine image go.
//
//   image_stats IMAGE [TOP]
//
// IMAGE is a file written by `bench_tool write-image` (29-byte header, then
// the payload). The payload is verified first, then walked from the root
// table; every byte that an object covers is claimed by one category:
//   table <Type>      the table's own bytes (vtable offset and fields)
//   vtable <Type>     a vtable, counted once however many tables share it
//                     (named after the first table that used it)
//   string <field>    4-byte length, text and NUL
//   vector <field>    4-byte count and elements
// The bytes no object claims are padding (runs of fewer than 8 zero bytes,
// reported by the pair of categories around them) or unreachable objects
// (written but referred to from nowhere, such as cancelled rules).
// It also reports distinct against total vtables, strings and scalar
// vectors stored more than once with the same bytes, and rule tables
// that repeat another rule's content. TOP (default 10) bounds the lists of
// most repeated texts and padding pairs.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "image/data_format.h"
#include "image/image_generated.h"
#include "support/bench_data.h"

namespace veltrosia {
namespace {

struct Tally {
  uint64_t objects = 0;
  uint64_t bytes = 0;
};

// A field of a table by its slot, with the name it is reported under.
struct SlotName {
  uint16_t slot;
  const char* name;
};

// Bytes of one stored object with its padding to the 4-byte grid, as a
// second copy of it would cost.
uint64_t padded(uint64_t bytes) { return (bytes + 3) & ~uint64_t{3}; }

class ImageWalker {
 public:
  explicit ImageWalker(std::string_view payload)
      : data_(reinterpret_cast<const uint8_t*>(payload.data())),
        size_(payload.size()),
        owner_(payload.size(), 0) {
    category_names_.push_back("(none)");
  }

  void walk() {
    claim(0, 4, "root offset");
    const uint32_t root = u32(0);
    visit_root(root);
  }

  void report(size_t top) const;

 private:
  // ---- raw reads (the payload was verified, so they stay inside) ----
  uint32_t u32(size_t pos) const {
    uint32_t v;
    std::memcpy(&v, data_ + pos, 4);
    return v;
  }
  uint16_t u16(size_t pos) const {
    uint16_t v;
    std::memcpy(&v, data_ + pos, 2);
    return v;
  }
  size_t vtable_of(size_t table) const {
    int32_t soffset;
    std::memcpy(&soffset, data_ + table, 4);
    return static_cast<size_t>(static_cast<int64_t>(table) - soffset);
  }
  // Position of a field in `table`, or 0 when it is absent.
  size_t field(size_t table, uint16_t slot) const {
    const size_t vt = vtable_of(table);
    if (slot >= u16(vt)) return 0;
    const uint16_t off = u16(vt + slot);
    return off == 0 ? 0 : table + off;
  }
  size_t deref(size_t pos) const { return pos + u32(pos); }
  size_t ref_field(size_t table, uint16_t slot) const {
    const size_t pos = field(table, slot);
    return pos == 0 ? 0 : deref(pos);
  }

  // ---- byte accounting ----
  uint16_t category(const std::string& name) {
    auto [it, added] =
        category_ids_.try_emplace(name, static_cast<uint16_t>(category_names_.size()));
    if (added) category_names_.push_back(name);
    return it->second;
  }
  // Claims [pos, pos + len) for `name`; false when already claimed (a
  // shared object), which is then not counted again.
  bool claim(size_t pos, size_t len, const std::string& name) {
    if (owner_[pos] != 0) {
      ++shared_refs_[category_names_[owner_[pos]]];
      return false;
    }
    const uint16_t id = category(name);
    for (size_t i = pos; i < pos + len; ++i) {
      if (owner_[i] != 0) ++overlaps_;
      owner_[i] = id;
    }
    tallies_[name].objects += 1;
    tallies_[name].bytes += len;
    return true;
  }

  // A table: its own bytes and (once) its vtable. Returns false when the
  // table was already visited through another reference.
  bool visit_table(size_t table, const std::string& type, uint64_t field_bytes) {
    const size_t vt = vtable_of(table);
    const uint16_t vt_size = u16(vt);
    const uint16_t inline_size = u16(vt + 2);
    if (!claim(table, inline_size, "table " + type)) return false;
    ++tables_[type];
    table_padding_[type] += inline_size - 4 - field_bytes;
    vtable_refs_[vt] += 1;
    if (owner_[vt] == 0) {
      claim(vt, vt_size, "vtable " + type);
      vtable_contents_[std::string(reinterpret_cast<const char*>(data_ + vt), vt_size)] += 1;
    }
    return true;
  }
  // The sum of the sizes of the fields present (4 bytes each, the root's
  // `debug` 1 byte).
  uint64_t field_bytes(size_t table, uint16_t max_slot, uint16_t one_byte_slot = 0) const {
    uint64_t total = 0;
    for (uint16_t slot = 4; slot <= max_slot; slot += 2) {
      if (field(table, slot) != 0) total += slot == one_byte_slot ? 1 : 4;
    }
    return total;
  }

  std::string_view string_at(size_t pos) const {
    return {reinterpret_cast<const char*>(data_ + pos + 4), u32(pos)};
  }
  void visit_string(size_t pos, const std::string& field_name) {
    const uint32_t len = u32(pos);
    if (!claim(pos, 4 + len + 1, "string " + field_name)) return;
    string_text_bytes_ += len;
    string_frame_bytes_ += 5;
    string_grid_padding_ += padded(4 + len + 1) - (4 + len + 1);
    strings_[std::string(string_at(pos))].push_back(category(field_name));
  }
  // A vector of scalars; `elem` bytes each.
  void visit_scalar_vector(size_t pos, size_t elem, const std::string& field_name) {
    const uint32_t n = u32(pos);
    if (!claim(pos, 4 + n * elem, "vector " + field_name)) return;
    scalar_vectors_[field_name]
                   [std::string(reinterpret_cast<const char*>(data_ + pos), 4 + n * elem)] += 1;
  }
  void visit_string_vector(size_t pos, const std::string& field_name) {
    const uint32_t n = u32(pos);
    if (!claim(pos, 4 + 4 * n, "vector " + field_name)) return;
    for (uint32_t i = 0; i < n; ++i) visit_string(deref(pos + 4 + 4 * i), field_name + "[]");
  }
  template <typename Visit>
  void visit_table_vector(size_t pos, const std::string& field_name, Visit visit) {
    const uint32_t n = u32(pos);
    if (!claim(pos, 4 + 4 * n, "vector " + field_name)) return;
    for (uint32_t i = 0; i < n; ++i) visit(deref(pos + 4 + 4 * i));
  }

  void visit_root(size_t root);
  void visit_list(size_t list);
  void visit_network_filter(size_t rule);
  void visit_cosmetic(size_t table);
  void visit_source_info(size_t info);

  const uint8_t* data_;
  size_t size_;
  std::vector<uint16_t> owner_;  // category id per payload byte, 0 = unclaimed
  std::vector<std::string> category_names_;
  std::unordered_map<std::string, uint16_t> category_ids_;
  std::map<std::string, Tally> tallies_;
  std::map<std::string, uint64_t> shared_refs_;  // references to already claimed objects
  std::map<std::string, uint64_t> tables_;       // distinct tables per type
  std::map<std::string, uint64_t> table_padding_;
  std::map<size_t, uint64_t> vtable_refs_;  // vtable position -> tables using it
  std::map<std::string, uint64_t> vtable_contents_;
  std::unordered_map<std::string, std::vector<uint16_t>> strings_;  // text -> field of each copy
  std::map<std::string, std::unordered_map<std::string, uint64_t>> scalar_vectors_;
  std::unordered_map<std::string, uint64_t> rule_contents_;  // NetworkFilter content -> copies
  std::unordered_map<std::string, uint64_t> rule_sizes_;
  uint64_t overlaps_ = 0;
  // Text bytes of all strings, their length fields and NULs (5 bytes each),
  // and the zero bytes that the 4-byte grid adds after each string.
  uint64_t string_text_bytes_ = 0;
  uint64_t string_frame_bytes_ = 0;
  uint64_t string_grid_padding_ = 0;
};

using flat::CosmeticFilterTable;
using flat::HostnameSpecificRules;
using flat::ImageRoot;
using flat::NetworkFilter;
using flat::NetworkFilterList;
using flat::SourceInfo;
using flat::StringVector;

void ImageWalker::visit_root(size_t root) {
  visit_table(root, "ImageRoot", field_bytes(root, ImageRoot::VT_SOURCE_INFO, ImageRoot::VT_DEBUG));
  visit_table_vector(ref_field(root, ImageRoot::VT_NETWORK_RULES), "network_rules",
                     [&](size_t list) { visit_list(list); });
  visit_scalar_vector(ref_field(root, ImageRoot::VT_UNIQUE_DOMAINS_HASHES), 8,
                      "unique_domains_hashes");
  visit_cosmetic(ref_field(root, ImageRoot::VT_COSMETIC_FILTERS));
  visit_table_vector(ref_field(root, ImageRoot::VT_SOURCE_INFO), "source_info",
                     [&](size_t info) { visit_source_info(info); });
}

void ImageWalker::visit_list(size_t list) {
  if (!visit_table(list, "NetworkFilterList",
                   field_bytes(list, NetworkFilterList::VT_OPT_DOMAINS_MAP_VALUES)))
    return;
  visit_scalar_vector(ref_field(list, NetworkFilterList::VT_FILTER_MAP_INDEX), 4,
                      "filter_map_index");
  visit_table_vector(ref_field(list, NetworkFilterList::VT_FILTER_MAP_VALUES), "filter_map_values",
                     [&](size_t rule) { visit_network_filter(rule); });
  visit_scalar_vector(ref_field(list, NetworkFilterList::VT_OPT_DOMAINS_MAP_INDEX), 4,
                      "opt_domains_map_index");
  visit_table_vector(ref_field(list, NetworkFilterList::VT_OPT_DOMAINS_MAP_VALUES),
                     "opt_domains_map_values", [&](size_t rule) { visit_network_filter(rule); });
}

void ImageWalker::visit_network_filter(size_t rule) {
  if (!visit_table(rule, "NetworkFilter", field_bytes(rule, NetworkFilter::VT_LINE_NUMBER))) return;
  // The rule's content, independent of where its parts lie: to find rules
  // stored twice.
  std::string content;
  uint64_t bytes = u16(vtable_of(rule) + 2);
  const auto add_text = [&](std::string_view text) {
    content += std::to_string(text.size());
    content += ':';
    content += text;
  };
  if (size_t pos = field(rule, NetworkFilter::VT_MASK)) add_text(std::to_string(u32(pos)));
  content += '|';
  static constexpr SlotName kDomainVectors[] = {
      {NetworkFilter::VT_OPT_DOMAINS, "NetworkFilter.opt_domains"},
      {NetworkFilter::VT_OPT_NOT_DOMAINS, "NetworkFilter.opt_not_domains"},
      {NetworkFilter::VT_OPT_TO_DOMAINS, "NetworkFilter.opt_to_domains"},
      {NetworkFilter::VT_OPT_NOT_TO_DOMAINS, "NetworkFilter.opt_not_to_domains"}};
  for (const auto& vec : kDomainVectors) {
    if (size_t pos = ref_field(rule, vec.slot)) {
      visit_scalar_vector(pos, 4, vec.name);
      add_text(std::string_view(reinterpret_cast<const char*>(data_ + pos), 4 + 4 * u32(pos)));
      bytes += padded(4 + 4 * u32(pos));
    }
    content += '|';
  }
  static constexpr SlotName kStrings[] = {
      {NetworkFilter::VT_SINGLE_PATTERN, "NetworkFilter.single_pattern"},
      {NetworkFilter::VT_MODIFIER_OPTION, "NetworkFilter.modifier_option"},
      {NetworkFilter::VT_HOSTNAME, "NetworkFilter.hostname"},
      {NetworkFilter::VT_TAG, "NetworkFilter.tag"},
      {NetworkFilter::VT_RAW_LINE, "NetworkFilter.raw_line"}};
  for (const auto& str : kStrings) {
    if (size_t pos = ref_field(rule, str.slot)) {
      visit_string(pos, str.name);
      add_text(string_at(pos));
      bytes += padded(4 + u32(pos) + 1);
    }
    content += '|';
  }
  if (size_t pos = ref_field(rule, NetworkFilter::VT_MULTI_PATTERNS)) {
    visit_string_vector(pos, "NetworkFilter.multi_patterns");
    const uint32_t n = u32(pos);
    bytes += 4 + 4 * n;
    for (uint32_t i = 0; i < n; ++i) {
      const size_t text = deref(pos + 4 + 4 * i);
      add_text(string_at(text));
      bytes += padded(4 + u32(text) + 1);
    }
  }
  for (uint16_t slot : {NetworkFilter::VT_SOURCE_INDEX, NetworkFilter::VT_LINE_NUMBER}) {
    if (size_t pos = field(rule, slot)) add_text(std::to_string(u32(pos)));
    content += '|';
  }
  rule_contents_[content] += 1;
  rule_sizes_[content] = bytes;
}

void ImageWalker::visit_cosmetic(size_t table) {
  visit_table(table, "CosmeticFilterTable",
              field_bytes(table, CosmeticFilterTable::VT_HOSTNAME_VALUES));
  visit_string_vector(ref_field(table, CosmeticFilterTable::VT_SIMPLE_CLASS_RULES),
                      "simple_class_rules");
  visit_string_vector(ref_field(table, CosmeticFilterTable::VT_SIMPLE_ID_RULES), "simple_id_rules");
  visit_string_vector(ref_field(table, CosmeticFilterTable::VT_MISC_GENERIC_SELECTORS),
                      "misc_generic_selectors");
  const auto string_vector = [&](const std::string& name) {
    return [this, name](size_t sv) {
      if (visit_table(sv, "StringVector", field_bytes(sv, StringVector::VT_DATA)))
        visit_string_vector(ref_field(sv, StringVector::VT_DATA), name);
    };
  };
  visit_string_vector(ref_field(table, CosmeticFilterTable::VT_COMPLEX_CLASS_RULES_INDEX),
                      "complex_class_rules_index");
  visit_table_vector(ref_field(table, CosmeticFilterTable::VT_COMPLEX_CLASS_RULES_VALUES),
                     "complex_class_rules_values", string_vector("complex_class_rules.data"));
  visit_string_vector(ref_field(table, CosmeticFilterTable::VT_COMPLEX_ID_RULES_INDEX),
                      "complex_id_rules_index");
  visit_table_vector(ref_field(table, CosmeticFilterTable::VT_COMPLEX_ID_RULES_VALUES),
                     "complex_id_rules_values", string_vector("complex_id_rules.data"));
  visit_scalar_vector(ref_field(table, CosmeticFilterTable::VT_HOSTNAME_HIDE_INDEX), 8,
                      "hostname_hide_index");
  visit_string_vector(ref_field(table, CosmeticFilterTable::VT_HOSTNAME_HIDE_VALUES),
                      "hostname_hide_values");
  visit_scalar_vector(ref_field(table, CosmeticFilterTable::VT_HOSTNAME_INJECT_SCRIPT_INDEX), 8,
                      "hostname_inject_script_index");
  visit_string_vector(ref_field(table, CosmeticFilterTable::VT_HOSTNAME_INJECT_SCRIPT_VALUES),
                      "hostname_inject_script_values");
  visit_scalar_vector(ref_field(table, CosmeticFilterTable::VT_HOSTNAME_INDEX), 8,
                      "hostname_index");
  visit_table_vector(
      ref_field(table, CosmeticFilterTable::VT_HOSTNAME_VALUES), "hostname_values",
      [&](size_t rules) {
        if (!visit_table(rules, "HostnameSpecificRules",
                         field_bytes(rules, HostnameSpecificRules::VT_PROCEDURAL_ACTION_EXCEPTION)))
          return;
        static constexpr SlotName kLists[] = {
            {HostnameSpecificRules::VT_UNHIDE, "HostnameSpecificRules.unhide"},
            {HostnameSpecificRules::VT_UNINJECT_SCRIPT, "HostnameSpecificRules.uninject_script"},
            {HostnameSpecificRules::VT_PROCEDURAL_ACTION,
             "HostnameSpecificRules.procedural_action"},
            {HostnameSpecificRules::VT_PROCEDURAL_ACTION_EXCEPTION,
             "HostnameSpecificRules.procedural_action_exception"}};
        for (const auto& list : kLists) {
          if (size_t pos = ref_field(rules, list.slot)) visit_string_vector(pos, list.name);
        }
      });
}

void ImageWalker::visit_source_info(size_t info) {
  if (!visit_table(info, "SourceInfo", field_bytes(info, SourceInfo::VT_INVALID_LINES))) return;
  if (size_t pos = ref_field(info, SourceInfo::VT_TITLE)) visit_string(pos, "SourceInfo.title");
  if (size_t pos = ref_field(info, SourceInfo::VT_HOMEPAGE))
    visit_string(pos, "SourceInfo.homepage");
  if (size_t pos = ref_field(info, SourceInfo::VT_INVALID_LINES))
    visit_string_vector(pos, "SourceInfo.invalid_lines");
}

void print_row(const std::string& name, uint64_t objects, uint64_t bytes, uint64_t total) {
  std::printf("  %-48s %9" PRIu64 " %10" PRIu64 " %6.2f%%\n", name.c_str(), objects, bytes,
              total == 0 ? 0.0 : 100.0 * static_cast<double>(bytes) / static_cast<double>(total));
}

void ImageWalker::report(size_t top) const {
  const uint64_t total = size_;
  std::printf("payload %zu bytes (image %zu with the header)\n", size_, size_ + kImageHeaderSize);
  if (overlaps_ != 0) std::printf("WARNING: %" PRIu64 " bytes claimed twice\n", overlaps_);

  // Unclaimed runs: padding or unreachable objects.
  uint64_t padding = 0, padding_runs = 0, unreachable = 0, unreachable_runs = 0;
  std::map<std::pair<uint16_t, uint16_t>, Tally> padding_pairs;  // (below, above) -> bytes
  for (size_t i = 0; i < size_;) {
    if (owner_[i] != 0) {
      ++i;
      continue;
    }
    size_t end = i;
    bool zero = true;
    while (end < size_ && owner_[end] == 0) zero &= data_[end++] == 0;
    const size_t len = end - i;
    if (zero && len < 8) {
      padding += len;
      ++padding_runs;
      const uint16_t below = i == 0 ? 0 : owner_[i - 1];
      const uint16_t above = end == size_ ? 0 : owner_[end];
      Tally& pair = padding_pairs[{below, above}];
      pair.objects += 1;
      pair.bytes += len;
    } else {
      unreachable += len;
      ++unreachable_runs;
    }
    i = end;
  }

  std::printf("\nbytes by object kind%38s %10s\n", "objects", "bytes");
  std::vector<std::pair<std::string, Tally>> rows(tallies_.begin(), tallies_.end());
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.second.bytes > b.second.bytes; });
  uint64_t claimed = 0;
  for (const auto& [name, tally] : rows) {
    print_row(name, tally.objects, tally.bytes, total);
    claimed += tally.bytes;
  }
  print_row("padding between objects (zero runs < 8)", padding_runs, padding, total);
  print_row("unreachable (written, referred to from nowhere)", unreachable_runs, unreachable,
            total);
  std::printf("  %-48s %9s %10" PRIu64 "\n", "sum", "", claimed + padding + unreachable);

  std::printf("\nstrings: %" PRIu64 " bytes of text, %" PRIu64
              " of length fields and NULs, %" PRIu64 " of padding to the 4-byte grid after them\n",
              string_text_bytes_, string_frame_bytes_, string_grid_padding_);
  std::printf("padding not explained by the string grid: %" PRId64 " bytes\n",
              static_cast<int64_t>(padding) - static_cast<int64_t>(string_grid_padding_));
  std::map<uint16_t, Tally> padding_below;
  for (const auto& [pair, tally] : padding_pairs) {
    padding_below[pair.first].objects += tally.objects;
    padding_below[pair.first].bytes += tally.bytes;
  }
  std::printf("padding by the object below it (a run follows the object it pads)\n");
  for (const auto& [below, tally] : padding_below) {
    if (category_names_[below].rfind("string ", 0) != 0)
      print_row(category_names_[below], tally.objects, tally.bytes, total);
  }
  uint64_t after_strings = 0;
  for (const auto& [below, tally] : padding_below) {
    if (category_names_[below].rfind("string ", 0) == 0) after_strings += tally.bytes;
  }
  print_row("(after any string)", 0, after_strings, total);

  std::printf("\nbytes by group\n");
  std::map<std::string, uint64_t> groups;
  for (const auto& [name, tally] : tallies_) groups[name.substr(0, name.find(' '))] += tally.bytes;
  groups["padding"] = padding;
  groups["unreachable"] = unreachable;
  for (const auto& [name, bytes] : groups) print_row(name, 0, bytes, total);

  std::printf("\ntables and vtables\n");
  for (const auto& [type, count] : tables_) {
    std::printf("  %-24s %9" PRIu64 " tables, %" PRIu64 " bytes of padding inside them\n",
                type.c_str(), count, table_padding_.at(type));
  }
  uint64_t table_count = 0;
  for (const auto& [type, count] : tables_) table_count += count;
  std::printf("  vtables: %zu stored for %" PRIu64 " tables; %zu distinct contents%s\n",
              vtable_refs_.size(), table_count, vtable_contents_.size(),
              vtable_refs_.size() == vtable_contents_.size() ? " (every equal vtable is shared)"
                                                             : " (EQUAL VTABLES STORED TWICE)");
  for (const auto& [name, refs] : shared_refs_) {
    std::printf("  references to an object already counted, by its kind: %-28s %" PRIu64 "\n",
                name.c_str(), refs);
  }

  std::printf("\nstrings stored more than once (same bytes)\n");
  uint64_t distinct = 0, copies = 0, extra_bytes = 0;
  std::map<uint16_t, Tally> extra_by_field;  // field of each extra copy
  std::vector<std::pair<uint64_t, const std::string*>> repeated;
  for (const auto& [text, fields] : strings_) {
    ++distinct;
    copies += fields.size();
    if (fields.size() < 2) continue;
    const uint64_t each = padded(4 + text.size() + 1);
    extra_bytes += each * (fields.size() - 1);
    for (size_t k = 1; k < fields.size(); ++k) {
      extra_by_field[fields[k]].objects += 1;
      extra_by_field[fields[k]].bytes += each;
    }
    repeated.emplace_back(each * (fields.size() - 1), &text);
  }
  std::printf("  %" PRIu64 " strings, %" PRIu64 " distinct texts; the %" PRIu64
              " extra copies take %" PRIu64 " bytes (%.2f%% of the payload)\n",
              copies, distinct, copies - distinct, extra_bytes,
              100.0 * static_cast<double>(extra_bytes) / static_cast<double>(total));
  std::printf("  extra copies by the field that holds them:\n");
  for (const auto& [field_id, tally] : extra_by_field)
    print_row(category_names_[field_id], tally.objects, tally.bytes, total);
  std::sort(repeated.begin(), repeated.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::printf("  most costly repeated texts:\n");
  for (size_t k = 0; k < repeated.size() && k < top; ++k) {
    const std::string& text = *repeated[k].second;
    std::printf("    %8" PRIu64 " bytes  x%zu  \"%.60s\"%s\n", repeated[k].first,
                strings_.at(text).size(), text.c_str(), text.size() > 60 ? "..." : "");
  }

  std::printf("\nscalar vectors stored more than once (same bytes)\n");
  for (const auto& [name, contents] : scalar_vectors_) {
    uint64_t n = 0, extra = 0, extra_bytes_v = 0;
    for (const auto& [bytes, count] : contents) {
      n += count;
      if (count > 1) {
        extra += count - 1;
        extra_bytes_v += padded(bytes.size()) * (count - 1);
      }
    }
    std::printf("  %-40s %9" PRIu64 " vectors, %9zu distinct, %8" PRIu64 " extra copies, %9" PRIu64
                " bytes\n",
                name.c_str(), n, contents.size(), extra, extra_bytes_v);
  }

  uint64_t rules = 0, rule_extra = 0, rule_extra_bytes = 0;
  for (const auto& [content, count] : rule_contents_) {
    rules += count;
    if (count > 1) {
      rule_extra += count - 1;
      rule_extra_bytes += rule_sizes_.at(content) * (count - 1);
    }
  }
  std::printf("\nreachable NetworkFilter tables: %" PRIu64 ", %zu distinct contents; the %" PRIu64
              " repeats take about %" PRIu64 " bytes with their strings and vectors\n",
              rules, rule_contents_.size(), rule_extra, rule_extra_bytes);

  std::printf("\npadding runs by neighbours (object below / object above)\n");
  std::vector<std::pair<std::pair<uint16_t, uint16_t>, Tally>> pairs(padding_pairs.begin(),
                                                                     padding_pairs.end());
  std::sort(pairs.begin(), pairs.end(),
            [](const auto& a, const auto& b) { return a.second.bytes > b.second.bytes; });
  for (size_t k = 0; k < pairs.size() && k < top; ++k) {
    print_row(
        category_names_[pairs[k].first.first] + " / " + category_names_[pairs[k].first.second],
        pairs[k].second.objects, pairs[k].second.bytes, total);
  }
}

int run(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: image_stats IMAGE [TOP]\n");
    return 2;
  }
  const std::string bytes = bench::read_file(argv[1]);
  if (bytes.size() < kImageHeaderSize + 4) {
    std::fprintf(stderr, "not an image: %zu bytes\n", bytes.size());
    return 1;
  }
  // An aligned copy of the payload, as the engine reads it.
  std::vector<uint64_t> aligned((bytes.size() - kImageHeaderSize + 7) / 8);
  std::memcpy(aligned.data(), bytes.data() + kImageHeaderSize, bytes.size() - kImageHeaderSize);
  const std::string_view payload(reinterpret_cast<const char*>(aligned.data()),
                                 bytes.size() - kImageHeaderSize);
  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                                 /*max_depth=*/64, /*max_tables=*/1000000000);
  if (!verifier.VerifyBuffer<flat::ImageRoot>(nullptr)) {
    std::fprintf(stderr, "the payload fails verification\n");
    return 1;
  }
  ImageWalker walker(payload);
  walker.walk();
  walker.report(argc == 3 ? static_cast<size_t>(std::strtoul(argv[2], nullptr, 10)) : 10);
  return 0;
}

}  // namespace
}  // namespace veltrosia

int main(int argc, char** argv) { return veltrosia::run(argc, argv); }
