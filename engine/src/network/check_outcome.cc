/*
 * Combines the searches of a Blocker's lists into one CheckOutcome. Up to three blocking searches
 * run in a fixed priority, and the exceptions list is searched only when a block is not important.
 * Redirect selection runs on every check, whatever the blocking result, and query-parameter
 * removal runs unless the block is important. All searches share the request's one RegexCheck, and
 * each list view is fetched through CheckLists.
 */
#include "network/check_outcome.h"

#include <string_view>
#include <utility>
#include <vector>

#include "network/query_param_removal.h"
#include "network/redirect_selection.h"

namespace veltrosia {

namespace {

// A default MatchedFilter stands in when the matching rule carries no filter record. That way
// `filter` and `exception` are set whenever any rule matched.
MatchedFilter unknown_origin() { return MatchedFilter{}; }

const StoredResource* select_redirect(const CheckLists& lists, const Request& request,
                                      const SearchKeys& keys, const ResourceStorage& resources,
                                      RegexCheck& regex_check) {
  std::vector<ListMatch> matches;
  lists.network_list(NetworkListId::redirects).all_matches(request, keys, regex_check, &matches);
  if (matches.empty()) return nullptr;  // most requests
  // Even when rules match, the selection may pick no target, and then there is no redirect.
  const std::optional<RedirectTarget> candidate = select_redirect_target(matches);
  if (!candidate) return nullptr;
  // The chosen name is resolved in the storage given to this decision; the pointer belongs to that
  // storage.
  return resources.redirect_resource(candidate->name);
}

std::optional<std::string> rewrite_url(const CheckLists& lists, const Request& request,
                                       const SearchKeys& keys, RegexCheck& regex_check) {
  // Without a query the removeparam list is not searched.
  if (request.raw_url().find('?') == std::string_view::npos) return std::nullopt;
  std::vector<ListMatch> matches;
  lists.network_list(NetworkListId::removeparam).all_matches(request, keys, regex_check, &matches);
  if (matches.empty()) return std::nullopt;  // most requests
  return remove_query_params(request.raw_url(), matches);
}

}  // namespace

CheckOutcome decide_check(const CheckLists& lists, const Request& request, const SearchKeys& keys,
                          const ResourceStorage& resources, RegexCheck& regex_check) {
  const TagSet& enabled_tags = lists.enabled_tags;
  // The importants and filters lists are searched with the empty tag set. Only the tagged and
  // exceptions lists receive the enabled tags.
  std::optional<ListMatch> blocking = lists.network_list(NetworkListId::importants)
                                          .first_match(request, keys, EMPTY_TAG_SET(), regex_check);
  if (!blocking) {
    blocking = lists.network_list(NetworkListId::tagged)
                   .first_match(request, keys, enabled_tags, regex_check);
  }
  if (!blocking) {
    blocking = lists.network_list(NetworkListId::filters)
                   .first_match(request, keys, EMPTY_TAG_SET(), regex_check);
  }
  // Importance comes from the matched rule's mask, not from the list it came from. A rule in the
  // filters list that carries the important bit also suppresses the exception search.
  bool important = blocking && (blocking->mask & network_mask::important) != 0;

  std::optional<ListMatch> exception;
  // When nothing blocks, the exceptions list is not searched and `exception` stays absent.
  if (blocking && !important) {
    exception = lists.network_list(NetworkListId::exceptions)
                    .first_match(request, keys, enabled_tags, regex_check);
  }
  CheckOutcome outcome;
  // This runs even when no rule blocked or an exception matched; the outcome records both facts
  // side by side.
  outcome.redirect_resource = select_redirect(lists, request, keys, resources, regex_check);
  outcome.important = important;
  // With an important block, `rewritten_url` stays absent.
  if (!important) outcome.rewritten_url = rewrite_url(lists, request, keys, regex_check);
  if (blocking) outcome.filter = blocking->filter ? std::move(blocking->filter) : unknown_origin();
  if (exception)
    outcome.exception = exception->filter ? std::move(exception->filter) : unknown_origin();
  return outcome;
}

}  // namespace veltrosia
