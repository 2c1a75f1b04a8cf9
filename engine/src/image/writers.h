// Writers of the engine image: the conventions and helpers every table
// writer shares, and the one writer of each table whose parts are all
// written before it (`StringVector`, `NetworkFilter`, `HostnameSpecificRules`,
// `SourceInfo`, `ImageRoot`), which engine builds, test images and benchmark
// images all go through.
//
// Conventions that fix the bytes of an image (every table writer follows
// them, through `TableWriter`):
//  - the strings, vectors and tables a table refers to are created before the
//    table is started;
//  - fields are added widest first and, among fields of one width, from the
//    highest slot down to the lowest;
//  - a scalar equal to its default is left out; a reference is written
//    whenever the writer has one (a null offset means "none");
//  - identical vtables are shared (the builder's default), strings never are:
//    every text is written as a string of its own;
//  - after a table with required fields is ended, each required field is
//    checked in slot order; a missing one is an internal error
//    "missing required field <name>".
//
// A builder belongs to the one thread that builds an image.
#ifndef VELTROSIA_IMAGE_WRITERS_H_
#define VELTROSIA_IMAGE_WRITERS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "filters/abstract_network.h"
#include "image/fb_network_filter_generated.h"

namespace veltrosia {

using StringOffset = flatbuffers::Offset<flatbuffers::String>;
using StringsOffset = flatbuffers::Offset<flatbuffers::Vector<StringOffset>>;
using DomainIdsOffset = flatbuffers::Offset<flatbuffers::Vector<uint32_t>>;
using U64sOffset = flatbuffers::Offset<flatbuffers::Vector<uint64_t>>;

// The largest image payload a build may produce (2^31 bytes).
inline constexpr size_t kMaxImageSize = size_t{1} << 31;

// Internal error "cannot grow buffer beyond 2 gigabytes" for a buffer of
// more than `kMaxImageSize` bytes.
void check_image_size(size_t size);
// `check_image_size` of the bytes the builder holds.
void check_builder_size(const flatbuffers::FlatBufferBuilder& builder);

// One required field of a table: its slot and its schema name.
struct RequiredField {
  flatbuffers::voffset_t slot;
  std::string_view name;
};

// The required fields of each table that has some, in slot order.
inline constexpr std::array<RequiredField, 4> kNetworkFilterListRequired = {{
    {flat::NetworkFilterList::VT_FILTER_MAP_INDEX, "filter_map_index"},
    {flat::NetworkFilterList::VT_FILTER_MAP_VALUES, "filter_map_values"},
    {flat::NetworkFilterList::VT_OPT_DOMAINS_MAP_INDEX, "opt_domains_map_index"},
    {flat::NetworkFilterList::VT_OPT_DOMAINS_MAP_VALUES, "opt_domains_map_values"},
}};
inline constexpr std::array<RequiredField, 1> kStringVectorRequired = {{
    {flat::StringVector::VT_DATA, "data"},
}};
inline constexpr std::array<RequiredField, 13> kCosmeticFilterTableRequired = {{
    {flat::CosmeticFilterTable::VT_SIMPLE_CLASS_RULES, "simple_class_rules"},
    {flat::CosmeticFilterTable::VT_SIMPLE_ID_RULES, "simple_id_rules"},
    {flat::CosmeticFilterTable::VT_MISC_GENERIC_SELECTORS, "misc_generic_selectors"},
    {flat::CosmeticFilterTable::VT_COMPLEX_CLASS_RULES_INDEX, "complex_class_rules_index"},
    {flat::CosmeticFilterTable::VT_COMPLEX_CLASS_RULES_VALUES, "complex_class_rules_values"},
    {flat::CosmeticFilterTable::VT_COMPLEX_ID_RULES_INDEX, "complex_id_rules_index"},
    {flat::CosmeticFilterTable::VT_COMPLEX_ID_RULES_VALUES, "complex_id_rules_values"},
    {flat::CosmeticFilterTable::VT_HOSTNAME_HIDE_INDEX, "hostname_hide_index"},
    {flat::CosmeticFilterTable::VT_HOSTNAME_HIDE_VALUES, "hostname_hide_values"},
    {flat::CosmeticFilterTable::VT_HOSTNAME_INJECT_SCRIPT_INDEX, "hostname_inject_script_index"},
    {flat::CosmeticFilterTable::VT_HOSTNAME_INJECT_SCRIPT_VALUES, "hostname_inject_script_values"},
    {flat::CosmeticFilterTable::VT_HOSTNAME_INDEX, "hostname_index"},
    {flat::CosmeticFilterTable::VT_HOSTNAME_VALUES, "hostname_values"},
}};
inline constexpr std::array<RequiredField, 4> kImageRootRequired = {{
    {flat::ImageRoot::VT_NETWORK_RULES, "network_rules"},
    {flat::ImageRoot::VT_UNIQUE_DOMAINS_HASHES, "unique_domains_hashes"},
    {flat::ImageRoot::VT_COSMETIC_FILTERS, "cosmetic_filters"},
    {flat::ImageRoot::VT_SOURCE_INFO, "source_info"},
}};

// Checks, in the given (slot) order, that the ended table at `table` holds
// each required field; a missing one is an internal error
// "missing required field <name>".
void check_required_fields(const flatbuffers::FlatBufferBuilder& builder,
                           flatbuffers::uoffset_t table, std::span<const RequiredField> required);

// Collects the fields of one table and writes them in the conventional order
// (widest first, then highest slot first), leaving out scalars equal to their
// defaults and null references. Create every referred object before
// `finish`; the table itself is started and ended inside `finish`.
class TableWriter {
 public:
  explicit TableWriter(flatbuffers::FlatBufferBuilder& builder) : builder_(builder) {}
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  void add_u32(flatbuffers::voffset_t slot, uint32_t value, uint32_t default_value);
  void add_i32(flatbuffers::voffset_t slot, int32_t value, int32_t default_value);
  void add_bool(flatbuffers::voffset_t slot, bool value, bool default_value);
  template <typename T>
  void add_offset(flatbuffers::voffset_t slot, flatbuffers::Offset<T> offset) {
    add_offset_raw(slot, offset.o);
  }

  // Writes the table, checks `required`, and returns its offset.
  template <typename T>
  flatbuffers::Offset<T> finish(std::span<const RequiredField> required = {}) {
    return flatbuffers::Offset<T>(finish_raw(required));
  }

 private:
  enum class Kind : uint8_t { u32, i32, boolean, offset };
  struct Field {
    flatbuffers::voffset_t slot;
    Kind kind;
    uint32_t bits;  // the value, or the uoffset of a reference
  };
  // The widest table of the schema has 13 fields.
  static constexpr size_t kMaxFields = 16;

  void push(flatbuffers::voffset_t slot, Kind kind, uint32_t bits);
  void add_offset_raw(flatbuffers::voffset_t slot, flatbuffers::uoffset_t offset);
  flatbuffers::uoffset_t finish_raw(std::span<const RequiredField> required);

  flatbuffers::FlatBufferBuilder& builder_;
  std::array<Field, kMaxFields> fields_{};
  size_t count_ = 0;
};

// One string per text, in order, then the vector of their offsets. An empty
// list gives an empty vector.
StringsOffset write_strings(flatbuffers::FlatBufferBuilder& builder,
                            std::span<const std::string_view> texts);
StringsOffset write_owned_strings(flatbuffers::FlatBufferBuilder& builder,
                                  std::span<const std::string> texts);

// None for an empty list (the caller leaves the field out), else the vector
// of the given string offsets in order.
std::optional<StringsOffset> write_optional_offset_vector(flatbuffers::FlatBufferBuilder& builder,
                                                          std::span<const StringOffset> strings);

// A vector of 64-bit numbers whose data starts on an 8-byte boundary of the
// finished buffer even when it is empty (the builder aligns only non-empty
// vectors by itself; verification checks the alignment of empty ones too).
// Marks the buffer as needing 8-byte alignment.
U64sOffset write_u64_vector(flatbuffers::FlatBufferBuilder& builder,
                            std::span<const uint64_t> values);

// A `StringVector` table holding `data`, with its required-field check.
flatbuffers::Offset<flat::StringVector> write_string_vector(flatbuffers::FlatBufferBuilder& builder,
                                                            StringsOffset data);

// The already written parts of one `NetworkFilter` table. A null reference
// is left out, and so is a scalar equal to its default (the defaults here
// are the schema's). `source_index` and `line_number` are -1 unless the
// image keeps debug data.
struct NetworkFilterParts {
  NetworkFilterMask mask = network_mask::default_mask;
  DomainIdsOffset opt_domains;
  DomainIdsOffset opt_not_domains;
  DomainIdsOffset opt_to_domains;
  DomainIdsOffset opt_not_to_domains;
  StringOffset single_pattern;
  StringsOffset multi_patterns;
  StringOffset modifier_option;
  StringOffset hostname;
  StringOffset tag;
  StringOffset raw_line;
  int32_t source_index = -1;
  int32_t line_number = -1;
};

// Writes a `NetworkFilter` table over `parts` and returns its offset.
flatbuffers::Offset<flat::NetworkFilter> write_network_filter_table(
    flatbuffers::FlatBufferBuilder& builder, const NetworkFilterParts& parts);

// The texts of one `HostnameSpecificRules` table: the already written
// strings of each list, in insertion order.
struct HostnameRulesParts {
  std::span<const StringOffset> unhide;
  std::span<const StringOffset> uninject_script;
  std::span<const StringOffset> procedural_action;
  std::span<const StringOffset> procedural_action_exception;
};

// Writes the vector of each non-empty list of `parts` in slot order (an
// empty list is left out of the table), then the `HostnameSpecificRules`
// table over them, and returns its offset.
flatbuffers::Offset<flat::HostnameSpecificRules> write_hostname_rules_table(
    flatbuffers::FlatBufferBuilder& builder, const HostnameRulesParts& parts);

// The already written parts of one `SourceInfo` table. A null reference is
// left out, and so is a count of 0. `invalid_lines` is written only for
// images that keep debug data (there even when empty).
struct SourceInfoParts {
  StringOffset title;
  StringOffset homepage;
  int32_t network_filter_count = 0;
  int32_t cosmetic_filter_count = 0;
  int32_t parse_error = 0;
  StringsOffset invalid_lines;
};

// Writes a `SourceInfo` table over `parts` and returns its offset.
flatbuffers::Offset<flat::SourceInfo> write_source_info_table(
    flatbuffers::FlatBufferBuilder& builder, const SourceInfoParts& parts);

// The already written parts of the `ImageRoot` table. Every reference is a
// required field: a null one is an internal error.
struct ImageRootParts {
  // One `NetworkFilterList` per `NetworkListId`, in order.
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flat::NetworkFilterList>>>
      network_rules;
  // From `write_u64_vector`: the domain hash of each `DomainId`.
  U64sOffset unique_domains_hashes;
  flatbuffers::Offset<flat::CosmeticFilterTable> cosmetic_filters;
  bool debug = false;
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flat::SourceInfo>>> source_info;
};

// Writes the `ImageRoot` table over `parts` with its required-field check,
// finishes the buffer with it as the root, and returns the finished payload:
// the builder's bytes, valid until the builder is changed or destroyed.
std::span<const uint8_t> finish_image_root(flatbuffers::FlatBufferBuilder& builder,
                                           const ImageRootParts& parts);

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_WRITERS_H_
