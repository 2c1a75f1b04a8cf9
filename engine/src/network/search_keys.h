// The index keys of one request, worked out once for the searches of all
// the lists of a check.
//
// Ownership and thread-safety: a plain value made on the checking thread; it
// holds no pointer into the request or the image.
#ifndef VELTROSIA_NETWORK_SEARCH_KEYS_H_
#define VELTROSIA_NETWORK_SEARCH_KEYS_H_

#include <array>
#include <cstddef>
#include <span>

#include <absl/container/inlined_vector.h>

#include "base/hashes.h"
#include "network/network_matchers.h"
#include "network/rule_summary.h"
#include "url/request.h"

namespace veltrosia {

class EngineImage;

// The index keys one request looks up, each at most once per phase: the
// token keys of the source hashes (domain phase, absent without source
// hashes) and of the url tokens (token phase), in request order with later
// repeats dropped. Searching with them finds the same first match as
// searching with every repeat, and the same set of matches, each once.
struct SearchKeys {
  absl::InlinedVector<TokenKey, 16> domains;
  std::array<TokenKey, TokenList::kCapacity> tokens;
  size_t token_count = 0;
  // The image's domain ids of the request's source hashes.
  SourceDomainIds source_ids;
  // What the rule summaries test of the request.
  RequestSummary summary;

  // `unique`: drop repeated keys (see above); else keep one key per hash.
  // `image` is the image of the lists searched.
  static void of(const EngineImage& image, const Request& request, bool unique, SearchKeys* keys);
  std::span<const TokenKey> token_keys() const { return {tokens.data(), token_count}; }
};

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_SEARCH_KEYS_H_
