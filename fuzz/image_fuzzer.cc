// Image bytes through `Engine::load_image`, then every query on what loads.
//
// Each input is loaded twice: as it is (header, version and checksum checks),
// and with its header rewritten for its payload (bytes 29 on) so that
// mutated payloads pass the checksum and reach verification and the
// queries. Seeds are images built from short real list excerpts
// (fuzz/make_image_seeds.cc).
//
// Checks: loading never crashes; a loaded engine writes back the payload it
// was given; requests, page queries and the class and id query on it end
// either in a result or in an internal error (what the native methods turn
// into their neutral values), never in a fault; the page JSON keeps its
// shape.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "data_format.h"
#include "fuzz_support.h"
#include "internal_error.h"
#include "request.h"

namespace veltrosia::fuzz {
namespace {

template <typename Query>
void run_guarded(Query query) {
  try {
    query();
  } catch (const InternalError&) {
    // A broken invariant of a verified image: the native methods answer with
    // their neutral values.
  }
}

void query_everything(Engine& engine) {
  run_guarded([&] { engine.load_resources(small_resources_json()); });
  static const char* const kRequests[][3] = {
      {"https://example.com/ad.js", "https://example.org/", "script"},
      {"https://ads.123net.jp/x", "https://example.com/", "xmlhttprequest"},
      {"https://amgload.net/z", "https://sinoptik.ua/", "script"},
      {"https://example.com/468x60/a.swf", "https://example.com/", "object"},
      {"http://a.b/?utm_source=x&fbclid=1&analytics_context=2", "http://a.b/", "document"},
      {"wss://socket.example.com/ads", "https://example.com/", "websocket"},
  };
  for (const auto& r : kRequests) {
    const std::optional<Request> request = Request::build(r[0], r[1], r[2], "get");
    expect(request.has_value(), "the fixed requests parse");
    run_guarded([&] { (void)engine.blocker.evaluate(*request, *engine.resources); });
  }
  for (const char* page : {"https://example.com/", "https://filecr.com/a", "https://exeygo.com/",
                           "https://www.wp.pl/", "https://sexkbj.io/"}) {
    run_guarded([&] {
      expect_page_json(
          to_json(engine.cosmetic_cache.query_page(engine.blocker, *engine.resources, page)));
    });
  }
  const std::string_view classes[] = {"ad", "ad-unit", "ad-space", "gigabyte"};
  const std::string_view ids[] = {"ad", "ignielAdBlock", "sidebar-ad"};
  run_guarded([&] {
    const std::vector<std::string> selectors =
        engine.cosmetic_cache.hidden_selectors(classes, ids, {});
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
  std::variant<Engine, ImageLoadError> loaded = Engine::load_image(bytes);
  // The bridge's road, the bytes already in place, decides alike.
  const std::variant<Engine, ImageLoadError> in_place = Engine::load_image(in_buffer(bytes));
  expect(in_place.index() == loaded.index(), "loading in place decides alike");
  if (const auto* error = std::get_if<ImageLoadError>(&in_place)) {
    expect(error->kind == std::get<ImageLoadError>(loaded).kind, "loading in place refuses alike");
  }
  Engine* engine = std::get_if<Engine>(&loaded);
  if (engine == nullptr) return;
  const std::vector<uint8_t> written = engine->write_image();
  expect(written.size() == bytes.size() &&
             std::equal(written.begin() + kImageHeaderSize, written.end(),
                        bytes.begin() + kImageHeaderSize),
         "a loaded image writes back its payload");
  query_everything(*engine);
}

}  // namespace
}  // namespace veltrosia::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltrosia;
  using namespace veltrosia::fuzz;
  const std::span<const uint8_t> bytes(data, size);
  load_and_query(bytes);
  if (size < kImageHeaderSize) return 0;

  const std::span<const uint8_t> payload = bytes.subspan(kImageHeaderSize);
  std::vector<uint8_t> fixed;
  ImageHeader::write(fixed, payload);
  fixed.insert(fixed.end(), payload.begin(), payload.end());
  if (fixed != std::vector<uint8_t>(bytes.begin(), bytes.end())) load_and_query(fixed);
  return 0;
}
