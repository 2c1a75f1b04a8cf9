/*
 * Serializes an image into a FlatBufferBuilder, with every write followed by a size check against
 * kMaxImageSize. TableWriter buffers a table's fields, drops those equal to their defaults, then
 * sorts and emits them in one StartTable/EndTable pass and verifies required slots. Free helpers
 * build string and u64 vectors and the specific tables. Vectors and child tables must be created
 * before the table that references them, because the builder cannot create other objects while a
 * table is open. finish_image_root is the last call: it finishes the buffer and returns its bytes.
 */
#include "image/writers.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/internal_error.h"

namespace veltrosia {

// Callers run this after each write, so the image fails as soon as it passes kMaxImageSize.
void check_image_size(size_t size) {
  check(size <= kMaxImageSize, "cannot grow buffer beyond 2 gigabytes");
}

void check_builder_size(const flatbuffers::FlatBufferBuilder& builder) {
  check_image_size(builder.GetSize());
}

// A field the TableWriter skipped has no vtable entry, so GetOptionalFieldOffset returns 0 for it
// and internal_error fires. A required field therefore cannot hold its default value or a null
// offset.
void check_required_fields(const flatbuffers::FlatBufferBuilder& builder,
                           flatbuffers::uoffset_t table, std::span<const RequiredField> required) {
  if (required.empty()) return;
  // EndTable offsets count from the end of the buffer, so 0 or a value past the builder's size
  // cannot name a table.
  check(table != 0 && table <= builder.GetSize(), "table offset outside the builder");
  // An ended table lives `table` bytes before the end of the builder's data.
  const uint8_t* table_ptr = builder.GetCurrentBufferPointer() + builder.GetSize() - table;
  const auto* reader = reinterpret_cast<const flatbuffers::Table*>(table_ptr);
  for (const RequiredField& field : required) {
    if (reader->GetOptionalFieldOffset(field.slot) == 0) {
      internal_error(std::string("missing required field ") + std::string(field.name));
    }
  }
}

// Fields go into a fixed array. Exceeding kMaxFields fails rather than overflowing it.
void TableWriter::push(flatbuffers::voffset_t slot, Kind kind, uint32_t bits) {
  check(count_ < kMaxFields, "too many fields in one table");
  fields_[count_++] = Field{slot, kind, bits};
}

void TableWriter::add_u32(flatbuffers::voffset_t slot, uint32_t value, uint32_t default_value) {
  // A field equal to its default is left out of the table, and readers then get the schema default
  // back.
  if (value != default_value) push(slot, Kind::u32, value);
}

void TableWriter::add_i32(flatbuffers::voffset_t slot, int32_t value, int32_t default_value) {
  if (value != default_value) push(slot, Kind::i32, static_cast<uint32_t>(value));
}

void TableWriter::add_bool(flatbuffers::voffset_t slot, bool value, bool default_value) {
  if (value != default_value) push(slot, Kind::boolean, value ? 1 : 0);
}

void TableWriter::add_offset_raw(flatbuffers::voffset_t slot, flatbuffers::uoffset_t offset) {
  // An offset of 0 means there is no object to point at, so the field stays absent.
  if (offset != 0) push(slot, Kind::offset, offset);
}

flatbuffers::uoffset_t TableWriter::finish_raw(std::span<const RequiredField> required) {
  // Booleans occupy one byte. Every other kind is stored as four bytes.
  const auto width = [](Kind kind) { return kind == Kind::boolean ? 1 : 4; };
  // Wider fields are added first and then by descending slot. For example, a bool in slot 12, a
  // u32 in slot 4 and an offset in slot 10 are added as offset(10), u32(4), bool(12). This keeps
  // the field order deterministic.
  std::sort(fields_.begin(), fields_.begin() + count_, [&](const Field& a, const Field& b) {
    if (width(a.kind) != width(b.kind)) return width(a.kind) > width(b.kind);
    return a.slot > b.slot;
  });
  // The table opens only after sorting, and nothing else is created on the builder until EndTable.
  const flatbuffers::uoffset_t start = builder_.StartTable();
  for (size_t i = 0; i < count_; ++i) {
    const Field& field = fields_[i];
    switch (field.kind) {
      case Kind::u32:
        builder_.AddElement<uint32_t>(field.slot, field.bits);
        break;
      case Kind::i32:
        builder_.AddElement<int32_t>(field.slot, static_cast<int32_t>(field.bits));
        break;
      case Kind::boolean:
        builder_.AddElement<uint8_t>(field.slot, static_cast<uint8_t>(field.bits));
        break;
      case Kind::offset:
        builder_.AddOffset(field.slot, flatbuffers::Offset<void>(field.bits));
        break;
    }
  }
  const flatbuffers::uoffset_t table = builder_.EndTable(start);
  // Resetting the count lets the same writer build another table.
  count_ = 0;
  check_builder_size(builder_);
  check_required_fields(builder_, table, required);
  return table;
}

namespace {

// Creates every string first, then the vector of their offsets, keeping the input order.
template <typename Text>
StringsOffset write_texts(flatbuffers::FlatBufferBuilder& builder, std::span<const Text> texts) {
  std::vector<StringOffset> offsets;
  offsets.reserve(texts.size());
  for (const Text& text : texts) {
    offsets.push_back(builder.CreateString(text.data(), text.size()));
  }
  const StringsOffset vector = builder.CreateVector(offsets);
  check_builder_size(builder);
  return vector;
}

}  // namespace

StringsOffset write_strings(flatbuffers::FlatBufferBuilder& builder,
                            std::span<const std::string_view> texts) {
  return write_texts(builder, texts);
}

StringsOffset write_owned_strings(flatbuffers::FlatBufferBuilder& builder,
                                  std::span<const std::string> texts) {
  return write_texts(builder, texts);
}

std::optional<StringsOffset> write_optional_offset_vector(flatbuffers::FlatBufferBuilder& builder,
                                                          std::span<const StringOffset> strings) {
  // An empty input yields no vector at all, so the parent table field can stay absent instead of
  // pointing at an empty vector.
  if (strings.empty()) return std::nullopt;
  const StringsOffset vector = builder.CreateVector(strings.data(), strings.size());
  check_builder_size(builder);
  return vector;
}

U64sOffset write_u64_vector(flatbuffers::FlatBufferBuilder& builder,
                            std::span<const uint64_t> values) {
  // The data ends where the length begins: with the builder's size a
  // multiple of 8 there, the data is 8-aligned from the buffer's start too.
  if (values.empty()) builder.Align(sizeof(uint64_t));
  const auto vector = builder.CreateVector(values.data(), values.size());
  check_builder_size(builder);
  return vector;
}

flatbuffers::Offset<flat::StringVector> write_string_vector(flatbuffers::FlatBufferBuilder& builder,
                                                            StringsOffset data) {
  TableWriter table(builder);
  table.add_offset(flat::StringVector::VT_DATA, data);
  // kStringVectorRequired makes a null data offset fail in check_required_fields.
  return table.finish<flat::StringVector>(kStringVectorRequired);
}

flatbuffers::Offset<flat::NetworkFilter> write_network_filter_table(
    flatbuffers::FlatBufferBuilder& builder, const NetworkFilterParts& parts) {
  using F = flat::NetworkFilter;
  TableWriter table(builder);
  // Source index and line number use -1 as the omitted value, while the mask uses
  // network_mask::default_mask.
  table.add_u32(F::VT_MASK, parts.mask, network_mask::default_mask);
  table.add_offset(F::VT_OPT_DOMAINS, parts.opt_domains);
  table.add_offset(F::VT_OPT_NOT_DOMAINS, parts.opt_not_domains);
  table.add_offset(F::VT_OPT_TO_DOMAINS, parts.opt_to_domains);
  table.add_offset(F::VT_OPT_NOT_TO_DOMAINS, parts.opt_not_to_domains);
  table.add_offset(F::VT_SINGLE_PATTERN, parts.single_pattern);
  table.add_offset(F::VT_MULTI_PATTERNS, parts.multi_patterns);
  table.add_offset(F::VT_MODIFIER_OPTION, parts.modifier_option);
  table.add_offset(F::VT_HOSTNAME, parts.hostname);
  table.add_offset(F::VT_TAG, parts.tag);
  table.add_offset(F::VT_RAW_LINE, parts.raw_line);
  table.add_i32(F::VT_SOURCE_INDEX, parts.source_index, -1);
  table.add_i32(F::VT_LINE_NUMBER, parts.line_number, -1);
  return table.finish<F>();
}

flatbuffers::Offset<flat::HostnameSpecificRules> write_hostname_rules_table(
    flatbuffers::FlatBufferBuilder& builder, const HostnameRulesParts& parts) {
  using H = flat::HostnameSpecificRules;
  // An empty span becomes a null StringsOffset, which add_offset then skips.
  const auto vector_or_none = [&](std::span<const StringOffset> strings) {
    return write_optional_offset_vector(builder, strings).value_or(StringsOffset());
  };
  // All four vectors are built before the TableWriter opens the table.
  const StringsOffset unhide = vector_or_none(parts.unhide);
  const StringsOffset uninject_script = vector_or_none(parts.uninject_script);
  const StringsOffset procedural_action = vector_or_none(parts.procedural_action);
  const StringsOffset procedural_action_exception =
      vector_or_none(parts.procedural_action_exception);
  TableWriter table(builder);
  table.add_offset(H::VT_UNHIDE, unhide);
  table.add_offset(H::VT_UNINJECT_SCRIPT, uninject_script);
  table.add_offset(H::VT_PROCEDURAL_ACTION, procedural_action);
  table.add_offset(H::VT_PROCEDURAL_ACTION_EXCEPTION, procedural_action_exception);
  return table.finish<H>();
}

flatbuffers::Offset<flat::SourceInfo> write_source_info_table(
    flatbuffers::FlatBufferBuilder& builder, const SourceInfoParts& parts) {
  using S = flat::SourceInfo;
  TableWriter table(builder);
  table.add_offset(S::VT_TITLE, parts.title);
  table.add_offset(S::VT_HOMEPAGE, parts.homepage);
  // Zero counts and a zero parse error are omitted.
  table.add_i32(S::VT_NETWORK_FILTER_COUNT, parts.network_filter_count, 0);
  table.add_i32(S::VT_COSMETIC_FILTER_COUNT, parts.cosmetic_filter_count, 0);
  table.add_i32(S::VT_PARSE_ERROR, parts.parse_error, 0);
  table.add_offset(S::VT_INVALID_LINES, parts.invalid_lines);
  return table.finish<S>();
}

std::span<const uint8_t> finish_image_root(flatbuffers::FlatBufferBuilder& builder,
                                           const ImageRootParts& parts) {
  using R = flat::ImageRoot;
  TableWriter table(builder);
  table.add_offset(R::VT_NETWORK_RULES, parts.network_rules);
  table.add_offset(R::VT_UNIQUE_DOMAINS_HASHES, parts.unique_domains_hashes);
  table.add_offset(R::VT_COSMETIC_FILTERS, parts.cosmetic_filters);
  table.add_bool(R::VT_DEBUG, parts.debug, false);
  table.add_offset(R::VT_SOURCE_INFO, parts.source_info);
  // Finish writes the root offset. kImageRootRequired is checked before that, when the root table
  // ends.
  builder.Finish(table.finish<R>(kImageRootRequired));
  check_builder_size(builder);
  // The span points into the builder's own storage. It stays valid only while the builder lives
  // and is not written to again.
  return {builder.GetBufferPointer(), builder.GetSize()};
}

}  // namespace veltrosia
