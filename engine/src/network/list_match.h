// What a search of one network rule list finds: a `ListMatch` for each rule
// that applies to the request, with where the rule came from when the image
// keeps it. The redirect choice (redirect_selection.h) and the removeparam
// rewrite (query_param_removal.h) read these.
//
// Ownership and thread-safety: plain values that own their texts; they do
// not point into the image. Safe to read from any thread.
#ifndef VELTROSIA_NETWORK_LIST_MATCH_H_
#define VELTROSIA_NETWORK_LIST_MATCH_H_

#include <cstdint>
#include <optional>
#include <string>

#include "image/network_tables.h"
#include "image/stored_masks.h"

namespace veltrosia {

class EngineImage;

// Where a matched rule came from; known only for images with debug data.
struct MatchedFilter {
  std::optional<std::string> raw_line;
  bool has_position = false;
  int32_t source_index = -1;
  int32_t line_number = -1;

  // None unless the image has debug data.
  static std::optional<MatchedFilter> from_table(const EngineImage& image,
                                                 const flat::NetworkFilter& table);
};

// One rule of a list that matched a request.
struct ListMatch {
  std::optional<std::string> modifier_option;
  std::optional<MatchedFilter> filter;
  NetworkFilterMask mask;
};

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_LIST_MATCH_H_
