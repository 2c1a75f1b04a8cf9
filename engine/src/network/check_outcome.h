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

#include <absl/functional/function_ref.h>

#include "image/network_tables.h"
#include "network/list_match.h"
#include "network/network_filter_list.h"
#include "network/search_keys.h"
#include "network/tag_set.h"
#include "regex/regex_check.h"
#include "resources/resource_storage.h"
#include "url/request.h"

namespace veltrosia {

// The decision of one request.
struct CheckOutcome {
  // The data URL of `redirect_resource`; made only when an answer needs it
  // (`Blocker::evaluate`, `Engine::redirect`), never under the regex lock.
  std::optional<std::string> redirect;
  // The resource the selected redirect serves, or null when there is no
  // redirect; owned by the storage the decision was given.
  const StoredResource* redirect_resource = nullptr;
  std::optional<std::string> rewritten_url;
  std::optional<MatchedFilter> filter;
  std::optional<MatchedFilter> exception;
  bool important = false;
};

// What a decision searches: the view of each network list, made when the
// decision first searches it (a list it does not search is never prepared),
// and the tags enabled for the tagged list and the exceptions. A
// `Blocker`'s (blocker.h), borrowed for one decision.
struct CheckLists {
  absl::FunctionRef<NetworkFilterList(NetworkListId)> network_list;
  const TagSet& enabled_tags;
};

// The decision of the supported `request`, whose keys are `keys`, by
// `lists`; redirect names are looked up in `resources`. The outcome names
// its redirect's resource and leaves `redirect`, the data URL, absent. `regex_check` is the
// check in progress for `request`.
CheckOutcome decide_check(const CheckLists& lists, const Request& request, const SearchKeys& keys,
                          const ResourceStorage& resources, RegexCheck& regex_check);

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_CHECK_OUTCOME_H_
