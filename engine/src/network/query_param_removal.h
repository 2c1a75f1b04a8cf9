// The removeparam rewrite: a request's raw url without the query parameters
// that the matching rules of the removeparam list name.
//
// The query is the text after the url's first '?' up to the first '#' after
// it. It splits at every '&' into pieces (empty ones included), each a
// `QueryParam` split at its first '='. A parameter is removed when it has a
// non-empty value and its key equals, byte for byte, the name of a matching
// rule; the kept ones stay in query order.
//
// The rewrite takes time linear in the url and the matches: past a few
// comparisons the names go into a `TextViewSet`, so N rules and a query of
// P parameters cost O(N + P), not O(N * P). Pure functions; safe to call from any thread.
#ifndef VELTROSIA_NETWORK_QUERY_PARAM_REMOVAL_H_
#define VELTROSIA_NETWORK_QUERY_PARAM_REMOVAL_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "network/list_match.h"

namespace veltrosia {

// One '&'-separated piece of a raw url's query.
struct QueryParam {
  std::string_view key;
  std::optional<std::string_view> value;
  bool keep = true;
};

// Appends one kept parameter: "key=value", or "key" without a value.
void write_query_param(const QueryParam& param, std::string& out);

// `raw_url` without the parameters named by `matches`, the matches of the
// removeparam list (a rule may occur more than once); none when the url has
// no '?' or no parameter is removed. The head before the '?' and the tail
// from the '#' stay as they are; the '?' goes when no parameter is kept.
std::optional<std::string> remove_query_params(std::string_view raw_url,
                                               std::span<const ListMatch> matches);

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_QUERY_PARAM_REMOVAL_H_
