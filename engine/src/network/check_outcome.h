// The decision of one request: how the matches of a Blocker's lists combine
// into a `CheckOutcome`.
//
// A blocking rule is the first match of the importants list, else of the
// tagged list (enabled tags only), else of the filters list. An important
// blocking rule stands alone; any other is cancelled by the first match of
// the exceptions list. Every check also chooses its redirect among the
// matches of the redirects list (redirect_selection.h) and, unless the
// blocking rule is important, rewrites a url with a query by the matches of
// the removeparam list (query_param_removal.h).
//
// Ownership and thread-safety: a `CheckOutcome` is a plain value that owns
// its texts. `decide_check` runs under the lock of the `RegexManager` that
// owns its `RegexCheck`, like the list searches it makes.
#ifndef VELTROSIA_NETWORK_CHECK_OUTCOME_H_
#define VELTROSIA_NETWORK_CHECK_OUTCOME_H_

#include <optional>
#include <string>

#include "network/list_match.h"
#include "network/regex_check.h"
#include "network/search_keys.h"
#include "resources/resource_storage.h"
#include "url/request.h"

namespace veltrosia {

class Blocker;

// The decision of one request.
struct CheckOutcome {
  std::optional<std::string> redirect;
  std::optional<std::string> rewritten_url;
  std::optional<MatchedFilter> filter;
  std::optional<MatchedFilter> exception;
  bool important = false;
};

// The decision of the supported `request`, whose keys are `keys`, by the
// lists and enabled tags of `blocker`; redirect names are looked up in
// `resources`. `regex_check` is the check in progress for `request`.
CheckOutcome decide_check(const Blocker& blocker, const Request& request, const SearchKeys& keys,
                          const ResourceStorage& resources, RegexCheck& regex_check);

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_CHECK_OUTCOME_H_
