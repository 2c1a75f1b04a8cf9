// cold_start: one engine opened from image bytes in this fresh process, as
// nativeDeserialize opens it, then its first answers, each step timed on its
// own, so that a script can run it in many fresh processes and see where the
// time to the first verdict goes.
//
//   cold_start IMAGE RESOURCES_JSON|- URL SOURCE_URL TYPE PAGE_URL
//
// Reads IMAGE and RESOURCES_JSON ("-": none, as an app that passes an empty
// text) before anything is timed, then, in the order of nativeDeserialize
// and the app's first calls:
//   copy       the image bytes into a fresh aligned buffer (the bridge's one
//              copy from the Java array)
//   header     the header check with the payload's checksum
//   verify     the verification of the payload
//   install    the opened image, the blocker and the cosmetic cache
//   resources  the resources JSON read into the registry
//   check1     the first check of URL from SOURCE_URL of type TYPE
//   check2     the same check again
//   page1      the page answer (query and JSON) of PAGE_URL
//   page2      the same page answer again
// and prints one line of "name=milliseconds" pairs, then the verdict and the
// answer's length. Exits 1 when the image does not load.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine.h"
#include "engine_testing.h"
#include "image/aligned_image_buffer.h"
#include "image/data_format.h"
#include "image/verification.h"

namespace veltrosia {
namespace {

using Clock = std::chrono::steady_clock;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Milliseconds since `start`, and `start` moved to now.
double lap(Clock::time_point& start) {
  const Clock::time_point now = Clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - start).count();
  start = now;
  return ms;
}

int run(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: cold_start IMAGE RESOURCES_JSON|- URL SOURCE_URL TYPE PAGE_URL\n");
    return 2;
  }
  const std::string image = read_file(argv[1]);
  const bool has_resources = std::strcmp(argv[2], "-") != 0;
  const std::string resources = has_resources ? read_file(argv[2]) : std::string();
  const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());

  Clock::time_point at = Clock::now();
  const size_t prefix = std::min(Engine::kImageHeaderSize, image.size());
  AlignedImageBuffer buffer = AlignedImageBuffer::unwritten(prefix, image.size() - prefix);
  std::memcpy(buffer.writable().data(), bytes, image.size());
  const double copy = lap(at);
  const auto checked = ImageHeader::check(buffer.with_prefix());
  const double header = lap(at);
  if (!std::holds_alternative<CheckedImage>(checked)) return 1;
  const bool verified = !verify_image_root(buffer.data()).has_value();
  const double verify = lap(at);
  if (!verified) return 1;
  Engine engine = engine_testing::install_image(std::move(buffer));
  const double install = lap(at);
  engine.load_resources(resources);
  const double resources_ms = lap(at);
  const CheckVerdict verdict = engine.check(argv[3], argv[4], argv[5]);
  const double check1 = lap(at);
  engine.check(argv[3], argv[4], argv[5]);
  const double check2 = lap(at);
  const size_t answer = engine.page_answer(argv[6], false).json.size();
  const double page1 = lap(at);
  engine.page_answer(argv[6], false);
  const double page2 = lap(at);
  const double to_verdict = copy + header + verify + install + resources_ms + check1;
  std::printf(
      "copy=%.3f header=%.3f verify=%.3f install=%.3f resources=%.3f check1=%.3f check2=%.3f "
      "page1=%.3f page2=%.3f to_verdict=%.3f verdict=%d answer=%zu\n",
      copy, header, verify, install, resources_ms, check1, check2, page1, page2, to_verdict,
      static_cast<int>(verdict), answer);
  return 0;
}

}  // namespace
}  // namespace veltrosia

int main(int argc, char** argv) { return veltrosia::run(argc, argv); }
