// A request (url, source url, type text and method text, one per line)
// through `Request::build` and `Blocker::evaluate` on the small engine.
//
// Checks: building is deterministic and keeps the raw url; the hostname
// range lies inside the url; the lowercase url has the url's length; the
// tokens end with one 0 and stay within 256; evaluating twice (the second
// time with compiled expressions cached) gives the same outcome; a redirect
// of a blocked request is a data URL; texts handed back are UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine_testing.h"
#include "fuzz_support.h"
#include "url/request.h"

namespace veltrosia::fuzz {
namespace {

void check_request(const Request& request, std::string_view url) {
  const std::string_view parsed = request.url();
  const std::string_view host = request.hostname();
  expect(request.raw_url() == url, "the raw url is kept");
  expect(host.data() >= parsed.data() && host.data() + host.size() <= parsed.data() + parsed.size(),
         "the hostname lies in the url");
  expect(request.url_lowercase().size() == parsed.size(), "the lowercase url has its length");
  const TokenList& tokens = request.url_tokens;
  expect(!tokens.empty() && tokens.size() <= 256 && tokens[tokens.size() - 1] == 0,
         "tokens end with 0 and stay within 256");
  expect(is_valid_utf8(parsed), "the parsed url is UTF-8");
}

bool same_outcome(const CheckOutcome& a, const CheckOutcome& b) {
  return a.redirect == b.redirect && a.rewritten_url == b.rewritten_url &&
         a.filter.has_value() == b.filter.has_value() &&
         a.exception.has_value() == b.exception.has_value() && a.important == b.important;
}

int test_request(std::string_view input) {
  const std::vector<std::string_view> fields = split_fields(input, '\n', 4);
  const std::string_view method = fields[3].empty() ? std::string_view("get") : fields[3];

  const std::optional<Request> request = Request::build(fields[0], fields[1], fields[2], method);
  const std::optional<Request> again = Request::build(fields[0], fields[1], fields[2], method);
  expect(request.has_value() == again.has_value(), "building is deterministic");
  if (!request) return 0;
  expect(request->url() == again->url() &&
             std::equal(request->url_tokens.begin(), request->url_tokens.end(),
                        again->url_tokens.begin(), again->url_tokens.end()) &&
             request->source_hashes == again->source_hashes &&
             request->third_party == again->third_party,
         "building is deterministic");
  check_request(*request, fields[0]);

  const Engine& engine = small_engine();
  const CheckOutcome outcome = engine_testing::check(engine, *request);
  const CheckOutcome repeated = engine_testing::check(engine, *request);
  expect(same_outcome(outcome, repeated), "evaluating is deterministic");
  if (is_blocked(outcome) && outcome.redirect) {
    expect(outcome.redirect->starts_with("data:"), "a redirect is a data URL");
  }
  if (outcome.rewritten_url)
    expect(is_valid_utf8(*outcome.rewritten_url), "rewritten url is UTF-8");
  return 0;
}

}  // namespace
}  // namespace veltrosia::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return veltrosia::fuzz::on_engine_text(data, size, veltrosia::fuzz::test_request);
}
