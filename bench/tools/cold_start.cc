// cold_start: one engine opened from image bytes in this fresh process, as
// nativeDeserialize opens it, then its first answers, each step timed on its
// own, so that a script can run it in many fresh processes and see where the
// time to the first verdict goes.
//
//   cold_start [--steps] IMAGE RESOURCES_JSON|- URL SOURCE_URL TYPE PAGE_URL
//
// Reads IMAGE and RESOURCES_JSON ("-": none, as an app that passes an empty
// text) before anything is timed, then, in the order of nativeDeserialize
// and the app's first calls:
//   copy       the image bytes into a fresh aligned buffer (the bridge's one
//              copy from the Java array)
//   open       the rest of nativeDeserialize (`Engine::load_image`, then
//              `load_resources`): the payload verified while another thread
//              computes its checksum, the install, the resources JSON
//   check1     the first check of URL from SOURCE_URL of type TYPE
//   check2     the same check again
//   page1      the page answer (query and JSON) of PAGE_URL
//   page2      the same page answer again
// With --steps, `open` is made of its steps one after the other, each timed:
//   header     the header check with the payload's checksum
//   verify     the verification of the payload
//   install    the opened image, the blocker and the cosmetic cache
//   resources  the resources JSON read into the registry
// It prints one line of "name=milliseconds" pairs, the page faults of each
// step ("name_faults=count"), the resident memory after the first check
// ("resident_kib", the image and resource texts read at the start
// included), then the verdict and the answer's length. Exits 1 when the
// image does not load.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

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

// The page faults of this process so far (minor and major): in a fresh
// process, the first touch of each page, which is most of a cold step's cost
// on some machines.
long page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// The resident memory of this process, in KiB (0 where /proc is not there).
long resident_kib() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Milliseconds since `start`, and `start` moved to now; the page faults since
// `faults` added to `step_faults`, and `faults` moved to now.
struct Lap {
  Clock::time_point start = Clock::now();
  long faults = page_faults();

  double operator()(long& step_faults) {
    const Clock::time_point now = Clock::now();
    const long faults_now = page_faults();
    const double ms = std::chrono::duration<double, std::milli>(now - start).count();
    step_faults = faults_now - faults;
    start = now;
    faults = faults_now;
    return ms;
  }
};

int run(int argc, char** argv) {
  const bool steps = argc > 1 && std::strcmp(argv[1], "--steps") == 0;
  if (steps) {
    --argc;
    ++argv;
  }
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: cold_start [--steps] IMAGE RESOURCES_JSON|- URL SOURCE_URL TYPE "
                 "PAGE_URL\n");
    return 2;
  }
  const std::string image = read_file(argv[1]);
  const bool has_resources = std::strcmp(argv[2], "-") != 0;
  const std::string resources = has_resources ? read_file(argv[2]) : std::string();
  const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());

  // Each step's milliseconds and page faults, in order; the steps of `open`
  // or, with --steps, the four that make it.
  enum Step {
    copy,
    open,
    header,
    verify,
    install,
    resources_step,
    check1,
    check2,
    page1,
    page2,
    kSteps
  };
  constexpr const char* kNames[kSteps] = {"copy",      "open",   "header", "verify", "install",
                                          "resources", "check1", "check2", "page1",  "page2"};
  double ms[kSteps] = {};
  long faults[kSteps] = {};
  bool shown[kSteps] = {};
  Lap lap;
  const size_t prefix = std::min(Engine::kImageHeaderSize, image.size());
  AlignedImageBuffer buffer = AlignedImageBuffer::unwritten(prefix, image.size() - prefix);
  std::memcpy(buffer.writable().data(), bytes, image.size());
  ms[copy] = lap(faults[copy]);
  std::optional<Engine> opened;
  if (steps) {
    const auto checked = ImageHeader::check(buffer.with_prefix());
    ms[header] = lap(faults[header]);
    if (!std::holds_alternative<CheckedImage>(checked)) return 1;
    const bool verified = !verify_image_root(buffer.data()).has_value();
    ms[verify] = lap(faults[verify]);
    if (!verified) return 1;
    opened = engine_testing::install_image(std::move(buffer));
    ms[install] = lap(faults[install]);
    opened->load_resources(resources);
    ms[resources_step] = lap(faults[resources_step]);
    for (Step step : {header, verify, install, resources_step}) shown[step] = true;
  } else {
    opened = Engine::load_image(std::move(buffer));
    if (!opened) return 1;
    opened->load_resources(resources);
    ms[open] = lap(faults[open]);
    shown[open] = true;
  }
  for (Step step : {copy, check1, check2, page1, page2}) shown[step] = true;
  Engine& engine = *opened;
  const CheckVerdict verdict = engine.check(argv[3], argv[4], argv[5]);
  ms[check1] = lap(faults[check1]);
  const long resident_after_check = resident_kib();
  engine.check(argv[3], argv[4], argv[5]);
  ms[check2] = lap(faults[check2]);
  const size_t answer = engine.page_answer(argv[6], false).json.size();
  ms[page1] = lap(faults[page1]);
  engine.page_answer(argv[6], false);
  ms[page2] = lap(faults[page2]);
  double to_verdict = 0;
  long faults_to_verdict = 0;
  for (int step = copy; step <= check1; ++step) {
    to_verdict += ms[step];
    faults_to_verdict += faults[step];
  }
  for (int step = 0; step < kSteps; ++step) {
    if (shown[step]) std::printf("%s=%.3f ", kNames[step], ms[step]);
  }
  std::printf("to_verdict=%.3f ", to_verdict);
  for (int step = 0; step < kSteps; ++step) {
    if (shown[step]) std::printf("%s_faults=%ld ", kNames[step], faults[step]);
  }
  std::printf("faults_to_verdict=%ld resident_kib=%ld verdict=%d answer=%zu\n", faults_to_verdict,
              resident_after_check, static_cast<int>(verdict), answer);
  return 0;
}

}  // namespace
}  // namespace veltrosia

int main(int argc, char** argv) { return veltrosia::run(argc, argv); }
