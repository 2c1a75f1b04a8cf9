// Image bytes through `engine_testing::load_image`, then every query on what loads.
//
// Each input is loaded twice: as it is (header, version and checksum checks),
// and with its header rewritten for its payload (bytes 29 on) so that
// mutated payloads pass the checksum and reach verification and the
// queries. The custom mutator works the same way: most mutations change
// only the payload and then make the header right for it, as a hand-made
// corrupt image would; the others change any byte. Seeds are images built
// from short real list excerpts (fuzz/make_image_seeds.cc).
//
// Checks: loading never crashes; a loaded engine writes back the payload it
// was given; on an image that loads, requests of several types and parties,
// page queries and the class and id query all end in a result, never in an
// internal error (verification refuses every image a reader cannot follow)
// or a fault; the page JSON keeps its shape.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/internal_error.h"
#include "engine_testing.h"
#include "fuzz_support.h"
#include "image/data_format.h"
#include "url/request.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace veltrosia::fuzz {
namespace {

// Runs `query`; an internal error on an image that verification passed is a
// finding.
template <typename Query>
void expect_no_internal_error(Query query) {
  try {
    query();
  } catch (const InternalError& error) {
    std::fprintf(stderr, "internal error on a loaded image: %s\n", error.what());
    fail("a query on a loaded image raised an internal error");
  }
}

void query_everything(Engine& engine) {
  expect(engine.load_resources(small_resources_json()), "the small resources read");
  // url, source url, type: first and third party, every list of the
  // blocker, the request that first showed a poisoned image.
  static const char* const kRequests[][3] = {
      {"https://example.com/ad.js", "https://example.org/", "script"},
      {"https://ads.123net.jp/x", "https://example.com/", "xmlhttprequest"},
      {"https://amgload.net/z", "https://sinoptik.ua/", "script"},
      {"https://example.com/468x60/a.swf", "https://example.com/", "object"},
      {"https://www.example.com/banner/ad.gif", "https://www.example.com/", "image"},
      {"https://cdn.example.org/ad/x.html", "https://example.com/", "subdocument"},
      {"https://example.com/", "https://example.com/", "document"},
      {"http://a.b/?utm_source=x&fbclid=1&analytics_context=2", "http://a.b/", "document"},
      {"wss://socket.example.com/ads", "https://example.com/", "websocket"},
      {"https://adnxs.com/x.js", "https://www.youtube.com/watch", "script"},
      {"https://googleads.g.doubleclick.net/pagead/id", "https://www.wp.pl/", "ping"},
  };
  for (const auto& r : kRequests) {
    const std::optional<Request> request = Request::build(r[0], r[1], r[2], "get");
    expect(request.has_value(), "the fixed requests parse");
    expect_no_internal_error([&] { (void)engine_testing::check(engine, *request); });
  }
  for (const char* page : {"https://example.com/", "https://filecr.com/a", "https://exeygo.com/",
                           "https://www.wp.pl/", "https://sexkbj.io/", "https://a.b.co.uk/"}) {
    expect_no_internal_error(
        [&] { expect_page_json(to_json(engine_testing::query_page(engine, page))); });
  }
  const std::string_view classes[] = {"ad", "ad-unit", "ad-space", "gigabyte", ""};
  const std::string_view ids[] = {"ad", "ignielAdBlock", "sidebar-ad"};
  expect_no_internal_error([&] {
    const std::vector<std::string> selectors =
        engine_testing::hidden_selectors(engine, classes, ids, {});
    expect(read_string_array(json_string_array(selectors)) == selectors, "selector JSON");
  });
}

// `bytes` in an aligned buffer as the bridge fills it from a Java array: the
// header as its prefix, the payload after it.
AlignedImageBuffer in_buffer(std::span<const uint8_t> bytes) {
  const size_t prefix = std::min(bytes.size(), kImageHeaderSize);
  AlignedImageBuffer buffer = AlignedImageBuffer::unwritten(prefix, bytes.size() - prefix);
  std::copy(bytes.begin(), bytes.end(), buffer.writable().begin());
  return buffer;
}

void load_and_query(std::span<const uint8_t> bytes) {
  std::variant<Engine, ImageLoadError> loaded = engine_testing::load_image(bytes);
  // The bridge's road, the bytes already in place, decides alike.
  const std::variant<Engine, ImageLoadError> in_place =
      engine_testing::load_image(in_buffer(bytes));
  expect(in_place.index() == loaded.index(), "loading in place decides alike");
  if (const auto* error = std::get_if<ImageLoadError>(&in_place)) {
    expect(error->kind == std::get<ImageLoadError>(loaded).kind, "loading in place refuses alike");
  }
  Engine* engine = std::get_if<Engine>(&loaded);
  if (engine == nullptr) return;
  const std::vector<uint8_t> written = engine->write_image();
  expect(
      written.size() == bytes.size() && std::equal(written.begin() + kImageHeaderSize,
                                                   written.end(), bytes.begin() + kImageHeaderSize),
      "a loaded image writes back its payload");
  query_everything(*engine);
}

// Writes into `data` the header of the `payload_size` bytes after it.
void fix_header(uint8_t* data, size_t payload_size) {
  std::vector<uint8_t> header;
  ImageHeader::write(header, std::span<const uint8_t>(data + kImageHeaderSize, payload_size));
  std::memcpy(data, header.data(), kImageHeaderSize);
}

}  // namespace
}  // namespace veltrosia::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltrosia;
  using namespace veltrosia::fuzz;
  const std::span<const uint8_t> bytes(data, size);
  load_and_query(bytes);
  if (size < kImageHeaderSize) return 0;

  std::vector<uint8_t> fixed(bytes.begin(), bytes.end());
  fix_header(fixed.data(), size - kImageHeaderSize);
  if (!std::equal(fixed.begin(), fixed.end(), bytes.begin())) load_and_query(fixed);
  return 0;
}

// Seven of eight mutations change the payload of an input that has a header
// and then make the header right for the new payload; the eighth changes any
// byte, so that the header checks stay covered.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  using veltrosia::kImageHeaderSize;
  if (size < kImageHeaderSize || max_size <= kImageHeaderSize || seed % 8 == 0) {
    return LLVMFuzzerMutate(data, size, max_size);
  }
  const size_t payload_size = LLVMFuzzerMutate(data + kImageHeaderSize, size - kImageHeaderSize,
                                               max_size - kImageHeaderSize);
  veltrosia::fuzz::fix_header(data, payload_size);
  return kImageHeaderSize + payload_size;
}
