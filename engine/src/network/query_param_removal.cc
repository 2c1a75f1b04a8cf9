#include "network/query_param_removal.h"

#include <absl/container/flat_hash_set.h>

namespace veltrosia {
namespace {

// Hands `visit` each parameter of `query` in order, with `keep` as
// `removed` leaves it.
template <typename Removed, typename Visit>
void for_each_param(std::string_view query, const Removed& removed, Visit visit) {
  for (size_t start = 0;;) {
    const size_t amp = query.find('&', start);
    const std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    QueryParam param;
    const size_t eq = piece.find('=');
    param.key = piece.substr(0, eq);
    if (eq != std::string_view::npos) param.value = piece.substr(eq + 1);
    param.keep = !removed(param);
    visit(param);
    if (amp == std::string_view::npos) return;
    start = amp + 1;
  }
}

}  // namespace

void write_query_param(const QueryParam& param, std::string& out) {
  out.append(param.key);
  if (param.value) {
    out.push_back('=');
    out.append(*param.value);
  }
}

std::optional<std::string> remove_query_params(std::string_view raw_url,
                                               std::span<const ListMatch> matches) {
  const size_t question = raw_url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  // Empty (and unallocated) when no rule has a name.
  absl::flat_hash_set<std::string_view> names;
  for (const ListMatch& match : matches) {
    if (match.modifier_option) names.insert(*match.modifier_option);
  }
  if (names.empty()) return std::nullopt;

  const std::string_view head = raw_url.substr(0, question);
  const std::string_view rest = raw_url.substr(question + 1);
  const size_t hash = rest.find('#');
  const std::string_view query = rest.substr(0, hash);
  const std::string_view tail =
      hash == std::string_view::npos ? std::string_view() : rest.substr(hash);

  const auto removed = [&](const QueryParam& param) {
    return param.value && !param.value->empty() && names.contains(param.key);
  };
  // A first pass finds whether anything goes; most queries keep all.
  bool any_removed = false;
  for_each_param(query, removed, [&](const QueryParam& param) { any_removed |= !param.keep; });
  if (!any_removed) return std::nullopt;

  std::string new_query;
  bool first = true;
  for_each_param(query, removed, [&](const QueryParam& param) {
    if (!param.keep) return;
    if (!first) new_query.push_back('&');
    first = false;
    write_query_param(param, new_query);
  });
  std::string rewritten(head);
  if (!new_query.empty()) {
    rewritten.push_back('?');
    rewritten.append(new_query);
  }
  rewritten.append(tail);
  return rewritten;
}

}  // namespace veltrosia
