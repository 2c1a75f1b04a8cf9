// A network request as the engine judges it, and the tokenizer that cuts urls
// and rule patterns into hashed tokens.
//
// All functions are pure and safe to call from any thread (Request::build
// remembers the last source url it read in a per-thread memo, which changes
// no result). A `Request` owns all its data and is immutable once built.
#ifndef VELTROSIA_URL_REQUEST_H_
#define VELTROSIA_URL_REQUEST_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "base/hashes.h"
#include "base/internal_error.h"

namespace veltrosia {

struct UrlParts;

// The request type, from the type text a request arrives with. Codes 0, 3, 4,
// 15 and 17 to 20 are never produced.
enum class RequestType : uint8_t {
  csp_report = 1,
  document = 2,
  font = 5,
  image = 6,
  media = 7,
  object = 8,
  other = 9,
  ping = 10,
  script = 11,
  stylesheet = 12,
  subdocument = 13,
  websocket = 14,
  xmlhttprequest = 16,
};

enum class RequestMethod : uint8_t {
  get = 2,
  head = 3,
  post = 6,
  put = 7,
  other = 8,
  no_method = 0xff,
};

// The type of a type text, compared exactly ("main_frame" is document,
// "Script" is other).
RequestType request_type_from_text(std::string_view type_text);

// The method of a method text, compared without regard to ASCII case: "get"
// and "put" give their methods, every other text gives `other`.
RequestMethod request_method_from_text(std::string_view method_text);

// A list of token hashes with room for 256 values and no heap storage.
class TokenList {
 public:
  static constexpr size_t kCapacity = 256;

  TokenList() {}  // the values stay unset until pushed
  // Copies take the set values only.
  TokenList(const TokenList& other) : size_(other.size_) {
    std::copy_n(other.values_.data(), size_, values_.data());
  }
  TokenList& operator=(const TokenList& other) {
    if (this != &other) {
      size_ = other.size_;
      std::copy_n(other.values_.data(), size_, values_.data());
    }
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Hash* begin() const { return values_.data(); }
  const Hash* end() const { return values_.data() + size_; }
  Hash operator[](size_t i) const {
    check(i < size_, "token index out of range");
    return values_[i];
  }
  void push_back(Hash value) {
    check(size_ < kCapacity, "token list full");
    values_[size_++] = value;
  }

 private:
  size_t size_ = 0;
  std::array<Hash, kCapacity> values_;  // only the first size_ are set
};

// Appends to `tokens` the hashes of the token runs of `text`: longest runs of
// token characters (is_token_char) of at least 2 bytes, except a run next to
// a '*' on either side, a run at byte 0 when `skip_first`, and a run that
// reaches the end of the text when `skip_last`. Stops as soon as `tokens`
// holds 255 values or more, so one more value always fits.
void hash_tokens(std::string_view text, bool skip_first, bool skip_last, TokenList* tokens);

// The hashes of hostname[d + 1, end) for each '.' at d < start, from right to
// left, then of hostname[0, end); none when end is 0.
// REQUIRES: start <= end <= hostname.size(), both on character boundaries
// (else an internal error).
std::vector<Hash> hostname_suffix_hashes(std::string_view hostname, size_t end, size_t start);

// The hashes of a source host and its parts: most hosts have few labels, so
// up to 8 are held without heap storage.
using SourceHashes = absl::InlinedVector<Hash, 8>;

// A request owns all its data and is immutable once built; its texts live in
// one buffer, read through the accessors below (views into the request, valid
// while it lives and is not assigned to). Copies and moves are safe: the
// buffer is addressed by offsets.
class Request {
 public:
  Request();

  // The parsed url text (normalised; letter case as received).
  std::string_view url() const { return std::string_view(texts_.data(), url_size_); }
  // `url` with ASCII upper-case letters lower-cased.
  std::string_view url_lowercase() const {
    return std::string_view(texts_.data() + url_size_, url_size_);
  }
  // The url text exactly as passed in, untrimmed.
  std::string_view raw_url() const {
    return std::string_view(texts_.data() + 2 * url_size_, texts_.size() - 2 * url_size_);
  }
  // The host of the parsed url: an ASCII host with its letter case as
  // received, a non-ASCII host in its IDNA ASCII form.
  std::string_view hostname() const {
    return std::string_view(texts_.data() + host_start_, host_end_ - host_start_);
  }

  // hash_tokens of url_lowercase, then one 0; at most 256 values.
  TokenList url_tokens;
  // The hashes of the source url's host and of its parts after each '.',
  // longest first; absent when the source url does not parse. Parts longer
  // than a domain name (kMaxDomainChars bytes, not counting a final '.') are
  // left out, the host itself never.
  std::optional<SourceHashes> source_hashes;
  bool http = false;         // the scheme is "http"
  bool https = false;        // the scheme is "https"
  bool supported = false;    // the scheme is "http", "https", "ws" or "wss"
  bool third_party = false;  // registrable domains of url and source differ
  RequestMethod method = RequestMethod::get;
  RequestType request_type = RequestType::other;

  // The request for `url` made by the page `source_url`; nullopt when `url`
  // does not parse. A source url that does not parse makes the request
  // third-party without source hashes.
  static std::optional<Request> build(std::string_view url, std::string_view source_url,
                                      std::string_view type_text, std::string_view method_text);

 private:
  // Writes the texts from the parsed url and the url as passed in.
  void set_texts(const UrlParts& parts, std::string_view raw_url);

  // Room for the three texts of a url of about 110 bytes (nine in ten urls)
  // without heap storage.
  static constexpr size_t kInlineTextBytes = 336;

  // url, url_lowercase and raw_url, in this order. Invariant (set by build):
  // host_start_ <= host_end_ <= url_size_, 2 * url_size_ <= texts_.size(),
  // and the host range lies on character boundaries.
  absl::InlinedVector<char, kInlineTextBytes> texts_;
  size_t url_size_ = 0;
  size_t host_start_ = 0;  // the hostname's range in `url`
  size_t host_end_ = 0;
};

}  // namespace veltrosia

#endif  // VELTROSIA_URL_REQUEST_H_
