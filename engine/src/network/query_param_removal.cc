#include "network/query_param_removal.h"

#include "network/text_view_set.h"

namespace veltrosia {
namespace {

// Hands `visit` each parameter of `query` in order, with `keep` true.
template <typename Visit>
void for_each_param(std::string_view query, Visit visit) {
  for (size_t start = 0;;) {
    const size_t amp = query.find('&', start);
    const std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    QueryParam param;
    const size_t eq = piece.find('=');
    param.key = piece.substr(0, eq);
    if (eq != std::string_view::npos) param.value = piece.substr(eq + 1);
    visit(param);
    if (amp == std::string_view::npos) return;
    start = amp + 1;
  }
}

bool has_value(const QueryParam& param) { return param.value && !param.value->empty(); }

// At most this many key comparisons are made without a set of the names.
constexpr size_t kScanBudget = 256;

// Whether a match names `key`.
bool named_by(std::span<const ListMatch> matches, std::string_view key) {
  for (const ListMatch& match : matches) {
    if (match.modifier_option && *match.modifier_option == key) return true;
  }
  return false;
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
  if (matches.empty()) return std::nullopt;  // most requests
  const size_t question = raw_url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  const std::string_view head = raw_url.substr(0, question);
  const std::string_view rest = raw_url.substr(question + 1);
  const size_t hash = rest.find('#');
  const std::string_view query = rest.substr(0, hash);
  const std::string_view tail =
      hash == std::string_view::npos ? std::string_view() : rest.substr(hash);

  size_t valued = 0;
  for_each_param(query, [&](const QueryParam& param) { valued += has_value(param); });
  if (valued == 0) return std::nullopt;
  // The few valued parameters and rules of a usual check are compared
  // directly; past kScanBudget comparisons the names go into a set first,
  // so that the work stays linear in both.
  const bool scan = valued * matches.size() <= kScanBudget;
  TextViewSet names;
  if (!scan) {
    for (const ListMatch& match : matches) {
      if (match.modifier_option) names.insert(*match.modifier_option);
    }
  }
  const auto removed = [&](const QueryParam& param) {
    return has_value(param) && (scan ? named_by(matches, param.key) : names.contains(param.key));
  };
  // Most queries keep every parameter: find out before writing anything.
  bool any_removed = false;
  for_each_param(query, [&](const QueryParam& param) { any_removed |= removed(param); });
  if (!any_removed) return std::nullopt;

  std::string new_query;
  bool first = true;
  for_each_param(query, [&](QueryParam param) {
    param.keep = !removed(param);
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
