// A network request as the engine judges it, and the tokenizer that cuts urls
// and rule patterns into hashed tokens.
//
// All functions are pure and safe to call from any thread. A `Request` owns
// all its data and is immutable once built.
#ifndef VELTROSIA_REQUEST_H_
#define VELTROSIA_REQUEST_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal_error.h"
#include "utils.h"

namespace veltrosia {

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

struct Request {
  // The parsed url text (normalised; letter case as received).
  std::string url;
  // `url` with ASCII upper-case letters lower-cased.
  std::string url_lowercase;
  // hash_tokens of url_lowercase, then one 0; at most 256 values.
  std::vector<Hash> url_tokens;
  // The url text exactly as passed in, untrimmed.
  std::string raw_url;
  // The hashes of the source url's host and of its parts after each '.',
  // longest first; absent when the source url does not parse.
  std::optional<std::vector<Hash>> source_hashes;
  size_t host_start = 0;  // the hostname's range in `url`
  size_t host_end = 0;
  bool http = false;         // the scheme is "http"
  bool https = false;        // the scheme is "https"
  bool supported = false;    // the scheme is "http", "https", "ws" or "wss"
  bool third_party = false;  // registrable domains of url and source differ
  RequestMethod method = RequestMethod::get;
  RequestType request_type = RequestType::other;

  // The host of the parsed url: an ASCII host with its letter case as
  // received, a non-ASCII host in its IDNA ASCII form.
  std::string_view hostname() const;

  // The request for `url` made by the page `source_url`; nullopt when `url`
  // does not parse. A source url that does not parse makes the request
  // third-party without source hashes.
  static std::optional<Request> build(std::string_view url, std::string_view source_url,
                                      std::string_view type_text, std::string_view method_text);
};

}  // namespace veltrosia

#endif  // VELTROSIA_REQUEST_H_
