// The root of the engine image (schema: image.fbs): the `ImageRoot` table,
// which holds the network lists (network_tables.h), the domain numbering,
// the cosmetic table (cosmetic_tables.h), the debug flag and one
// `SourceInfo` table per source list. Here are the writers of the root and
// of `SourceInfo`, which engine building calls; the opened root is read
// through `EngineImage` (unsafe_tools.h). Writers belong to the one thread
// that builds an image and follow the conventions of table_writer.h.
#ifndef VELTROSIA_IMAGE_IMAGE_ROOT_H_
#define VELTROSIA_IMAGE_IMAGE_ROOT_H_

#include <array>
#include <cstdint>
#include <span>

#include "image/image_generated.h"
#include "image/table_writer.h"

namespace veltrosia {

// A position in the root's `unique_domains_hashes`; a rule's domain lists
// hold these.
using DomainId = uint32_t;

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

// The required fields of `ImageRoot`, in slot order.
inline constexpr std::array<RequiredField, 4> kImageRootRequired = {{
    {flat::ImageRoot::VT_NETWORK_RULES, "network_rules"},
    {flat::ImageRoot::VT_UNIQUE_DOMAINS_HASHES, "unique_domains_hashes"},
    {flat::ImageRoot::VT_COSMETIC_FILTERS, "cosmetic_filters"},
    {flat::ImageRoot::VT_SOURCE_INFO, "source_info"},
}};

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

#endif  // VELTROSIA_IMAGE_IMAGE_ROOT_H_
