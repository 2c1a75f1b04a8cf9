/*
 * Translates network-rule option keywords into `NetworkOption` rows, and type options into
 * content-type mask bits. `lookup_network_option` first switches on the name's length, so each
 * keyword test compares exactly as many bytes as the name holds. A length with no keywords falls
 * straight through to nullopt. Aliases share a row: "beacon" and "ping" both give `ping`.
 * `network_option_type_bits` then gives bits only for the rows that name request types.
 */
#include "filters/abstract_network.h"

#include <cstring>

namespace veltrosia {
namespace {

// Compares with a length known at compile time, which the compiler turns into
// a few word compares. REQUIRES: name.size() == N - 1.
template <size_t N>
inline bool is(std::string_view name, const char (&keyword)[N]) {
  // N counts the keyword's terminating NUL, so N - 1 bytes are compared: for "3p" (a char[3])
  // exactly two. The switch below keeps the precondition, since each keyword is tested only under
  // the case of its own length.
  return std::memcmp(name.data(), keyword, N - 1) == 0;
}

}  // namespace

std::optional<NetworkOption> lookup_network_option(std::string_view name) {
  using O = NetworkOption;
  // Example: "xhr" has size 3, fails the "css" test and matches the next, giving `xmlhttprequest`;
  // "XHR" has the same length but no byte-equal keyword, so it ends at nullopt.
  switch (name.size()) {
    case 2:
      if (is(name, "3p")) return O::third_party;
      if (is(name, "1p")) return O::first_party;
      if (is(name, "to")) return O::to;
      break;
    case 3:
      if (is(name, "css")) return O::stylesheet;
      if (is(name, "xhr")) return O::xmlhttprequest;
      if (is(name, "tag")) return O::tag;
      if (is(name, "csp")) return O::csp;
      if (is(name, "doc")) return O::document;
      if (is(name, "all")) return O::all;
      break;
    case 4:
      if (is(name, "from")) return O::domain;
      if (is(name, "ping")) return O::ping;
      if (is(name, "font")) return O::font;
      break;
    case 5:
      if (is(name, "image")) return O::image;
      if (is(name, "media")) return O::media;
      if (is(name, "other")) return O::other;
      if (is(name, "frame")) return O::subdocument;
      if (is(name, "ghide")) return O::generichide;
      break;
    case 6:
      if (is(name, "domain")) return O::domain;
      if (is(name, "script")) return O::script;
      if (is(name, "object")) return O::object;
      if (is(name, "method")) return O::method;
      if (is(name, "beacon")) return O::ping;
      break;
    case 7:
      if (is(name, "rewrite")) return O::redirect;
      break;
    case 8:
      if (is(name, "redirect")) return O::redirect;
      if (is(name, "document")) return O::document;
      break;
    case 9:
      if (is(name, "important")) return O::important;
      if (is(name, "badfilter")) return O::badfilter;
      if (is(name, "websocket")) return O::websocket;
      break;
    case 10:
      if (is(name, "stylesheet")) return O::stylesheet;
      if (is(name, "match-case")) return O::match_case;
      break;
    case 11:
      if (is(name, "third-party")) return O::third_party;
      if (is(name, "first-party")) return O::first_party;
      if (is(name, "removeparam")) return O::removeparam;
      if (is(name, "subdocument")) return O::subdocument;
      if (is(name, "generichide")) return O::generichide;
      break;
    case 13:
      if (is(name, "redirect-rule")) return O::redirect_rule;
      break;
    case 14:
      if (is(name, "xmlhttprequest")) return O::xmlhttprequest;
      break;
    case 17:
      if (is(name, "object-subrequest")) return O::object;
      break;
    default:
      break;
  }
  // Reached by any name without an exact match, the empty name included, since size 0 goes to
  // default.
  return std::nullopt;
}

NetworkFilterMask network_option_type_bits(NetworkOption option) {
  using O = NetworkOption;
  namespace m = network_mask;
  // Options that are not request types, such as `domain`, `redirect` or `method`, yield 0 through
  // the default, so OR-ing the result into a rule's mask changes nothing for them; `all` gives the
  // whole `all_types` set at once.
  switch (option) {
    case O::document:
      return m::document;
    case O::image:
      return m::image;
    case O::media:
      return m::media;
    case O::object:
      return m::object;
    case O::other:
      return m::other;
    case O::ping:
      return m::ping;
    case O::script:
      return m::script;
    case O::stylesheet:
      return m::stylesheet;
    case O::subdocument:
      return m::subdocument;
    case O::xmlhttprequest:
      return m::xmlhttprequest;
    case O::websocket:
      return m::websocket;
    case O::font:
      return m::font;
    case O::all:
      return m::all_types;
    default:
      return 0;
  }
}

}  // namespace veltrosia
