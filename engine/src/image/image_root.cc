/*
 * Writes the SourceInfo tables and the ImageRoot table into a FlatBufferBuilder. The caller writes
 * every part first, then finish_image_root adds the root's slots, checks its required fields, and
 * makes it the buffer's root.
 */
#include "image/image_root.h"

namespace veltrosia {

flatbuffers::Offset<flat::SourceInfo> write_source_info_table(
    flatbuffers::FlatBufferBuilder& builder, const SourceInfoParts& parts) {
  using S = flat::SourceInfo;
  TableWriter table(builder);
  table.add_offset(S::VT_TITLE, parts.title);
  table.add_offset(S::VT_HOMEPAGE, parts.homepage);
  // Zero is the default given for each count, matching the struct's defaults, so unset counts add
  // no slot.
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
  // Finish runs only after finish<R> has checked the four required slots, and the span is taken
  // from the finished bytes only after check_builder_size.
  builder.Finish(table.finish<R>(kImageRootRequired));
  check_builder_size(builder);
  return {builder.GetBufferPointer(), builder.GetSize()};
}

}  // namespace veltrosia
