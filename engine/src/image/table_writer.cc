/*
 * Builds the tables and plain vectors of an engine image on a FlatBufferBuilder so that the bytes
 * depend only on the values written. TableWriter holds up to kMaxFields fields, dropping scalars
 * equal to their defaults and null offsets, and finish_raw then sorts them, starts the table, adds
 * them, ends it and empties the writer for the next table. Every table and vector writer checks
 * the builder's size against kMaxImageSize afterwards. After a table, its required fields are
 * checked by reading the ended table back out of the builder.
 */
#include "image/table_writer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/internal_error.h"

namespace veltrosia {

// A size of exactly 2^31 bytes passes; one byte more is an internal error.
void check_image_size(size_t size) {
  check(size <= kMaxImageSize, "cannot grow buffer beyond 2 gigabytes");
}

void check_builder_size(const flatbuffers::FlatBufferBuilder& builder) {
  check_image_size(builder.GetSize());
}

void check_required_fields(const flatbuffers::FlatBufferBuilder& builder,
                           flatbuffers::uoffset_t table, std::span<const RequiredField> required) {
  if (required.empty()) return;
  // An ended table's offset counts back from the end of the builder's data, so zero or anything
  // past GetSize cannot name one.
  check(table != 0 && table <= builder.GetSize(), "table offset outside the builder");
  // An ended table lives `table` bytes before the end of the builder's data.
  const uint8_t* table_ptr = builder.GetCurrentBufferPointer() + builder.GetSize() - table;
  const auto* reader = reinterpret_cast<const flatbuffers::Table*>(table_ptr);
  for (const RequiredField& field : required) {
    // Zero means the vtable is too short for the slot or holds no entry; the first missing field
    // in list order is the one reported.
    if (reader->GetOptionalFieldOffset(field.slot) == 0) {
      internal_error(std::string("missing required field ") + std::string(field.name));
    }
  }
}

void TableWriter::push(flatbuffers::voffset_t slot, Kind kind, uint32_t bits) {
  // Checked before the write so that the index stays inside fields_; a seventeenth field is an
  // internal error.
  check(count_ < kMaxFields, "too many fields in one table");
  fields_[count_++] = Field{slot, kind, bits};
}

void TableWriter::add_u32(flatbuffers::voffset_t slot, uint32_t value, uint32_t default_value) {
  // For example add_u32(slot, 0, 0) writes nothing, and a reader then sees the default 0.
  if (value != default_value) push(slot, Kind::u32, value);
}

void TableWriter::add_i32(flatbuffers::voffset_t slot, int32_t value, int32_t default_value) {
  if (value != default_value) push(slot, Kind::i32, static_cast<uint32_t>(value));
}

void TableWriter::add_bool(flatbuffers::voffset_t slot, bool value, bool default_value) {
  if (value != default_value) push(slot, Kind::boolean, value ? 1 : 0);
}

void TableWriter::add_offset_raw(flatbuffers::voffset_t slot, flatbuffers::uoffset_t offset) {
  // Offset 0 is the null reference, meaning "none", and is left out.
  if (offset != 0) push(slot, Kind::offset, offset);
}

flatbuffers::uoffset_t TableWriter::finish_raw(std::span<const RequiredField> required) {
  const auto width = [](Kind kind) { return kind == Kind::boolean ? 1 : 4; };
  // Widths 4 sort before width 1, then slots descend: a bool at slot 4, a u32 at slot 6 and an
  // offset at slot 8 are added as offset(8), u32(6), bool(4), whatever order they were pushed in.
  std::sort(fields_.begin(), fields_.begin() + count_, [&](const Field& a, const Field& b) {
    if (width(a.kind) != width(b.kind)) return width(a.kind) > width(b.kind);
    return a.slot > b.slot;
  });
  // Every referred object must already exist here, since nothing may be created between StartTable
  // and EndTable.
  const flatbuffers::uoffset_t start = builder_.StartTable();
  for (size_t i = 0; i < count_; ++i) {
    const Field& field = fields_[i];
    switch (field.kind) {
      case Kind::u32:
        builder_.AddElement<uint32_t>(field.slot, field.bits);
        break;
      case Kind::i32:
        // bits holds the i32's bit pattern, so 0xFFFFFFFF comes back as -1.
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
  // Returns the table's offset counted from the end of the builder's data, the form
  // check_required_fields reads.
  const flatbuffers::uoffset_t table = builder_.EndTable(start);
  // Emptied before the checks, so the writer starts clean for its next table.
  count_ = 0;
  check_builder_size(builder_);
  check_required_fields(builder_, table, required);
  return table;
}

namespace {

template <typename Text>
StringsOffset write_texts(flatbuffers::FlatBufferBuilder& builder, std::span<const Text> texts) {
  std::vector<StringOffset> offsets;
  offsets.reserve(texts.size());
  for (const Text& text : texts) {
    // Each text gets a string of its own, never a shared one, in the order given.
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
  // An empty list yields no vector at all, so the caller omits the field.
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

}  // namespace veltrosia
