// The conventions every table writer of the engine image follows, through
// `TableWriter`, and the writers of plain vectors that the table writers
// share. The table writers themselves sit beside the views of their tables
// (network_tables.h, cosmetic_tables.h, image_root.h, containers/).
//
// Conventions that fix the bytes of an image:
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
#ifndef VELTROSIA_IMAGE_TABLE_WRITER_H_
#define VELTROSIA_IMAGE_TABLE_WRITER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <flatbuffers/flatbuffers.h>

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

// One required field of a table: its slot and its schema name. Each table
// with required fields lists them, in slot order, beside its writer.
struct RequiredField {
  flatbuffers::voffset_t slot;
  std::string_view name;
};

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

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_TABLE_WRITER_H_
