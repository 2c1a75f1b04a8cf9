#include "network/search_keys.h"

#include <algorithm>
#include <cstdint>

#include "base/internal_error.h"

namespace veltrosia {

namespace {

// Bits of the keys appended so far: a key whose bit is clear is new.
using SeenKeys = std::array<uint64_t, 4>;

// Appends `key` unless `unique` and it is already among `keys`. The scan,
// made only for keys whose bit in `seen` is set, is quadratic in the count,
// which a request bounds: at most 256 url tokens and 255 source hashes.
template <typename Keys>
void add_key(bool unique, TokenKey key, Keys& keys, size_t& count, SeenKeys& seen) {
  if (unique) {
    const uint32_t bit = (key * 0x9e3779b1u) >> 24;
    uint64_t& word = seen[bit >> 6];
    const uint64_t mask = uint64_t{1} << (bit & 63);
    if ((word & mask) != 0 &&
        std::find(keys.begin(), keys.begin() + count, key) != keys.begin() + count) {
      return;
    }
    word |= mask;
  }
  keys[count++] = key;
}

}  // namespace

void SearchKeys::of(const EngineImage& image, const Request& request, bool unique,
                    SearchKeys* keys) {
  source_domain_ids(image, request, &keys->source_ids);
  keys->domains.clear();
  keys->token_count = 0;
  if (request.source_hashes) {
    keys->domains.resize(request.source_hashes->size());
    size_t count = 0;
    SeenKeys seen{};
    for (Hash hash : *request.source_hashes) {
      add_key(unique, token_key(hash), keys->domains, count, seen);
    }
    keys->domains.resize(count);
  }
  check(request.url_tokens.size() <= keys->tokens.size(), "too many url tokens");
  SeenKeys seen{};
  for (Hash hash : request.url_tokens) {
    add_key(unique, token_key(hash), keys->tokens, keys->token_count, seen);
  }
  keys->summary = RequestSummary::of(request, keys->source_ids);
}

}  // namespace veltrosia
