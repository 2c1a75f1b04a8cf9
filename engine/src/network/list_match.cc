/*
 * Builds a MatchedFilter from a rule table when the image carries debug data; otherwise none.
 */
#include "network/list_match.h"

#include "image/unsafe_tools.h"

namespace veltrosia {

std::optional<MatchedFilter> MatchedFilter::from_table(const EngineImage& image,
                                                       const flat::NetworkFilter& table) {
  if (!image.debug()) return std::nullopt;
  MatchedFilter filter;
  const flatbuffers::String* raw = table.raw_line();
  // A table without a raw line gets an empty string, so raw_line is set, never none, here.
  filter.raw_line = raw == nullptr ? std::string() : raw->str();
  filter.source_index = table.source_index();
  filter.line_number = table.line_number();
  // Either field being -1 marks the position unknown.
  filter.has_position = filter.source_index != -1 && filter.line_number != -1;
  return filter;
}

}  // namespace veltrosia
