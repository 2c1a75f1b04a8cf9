// The engine object that one native handle stands for, and the three ways to
// make or keep one: building it from filter-list texts (`from_sources`),
// opening it from image bytes (`load_image`) and writing it as image bytes
// (`write_image`).
//
// Ownership: an `Engine` owns its `Blocker`, its `CosmeticFilterCache` and its
// `ResourceStorage`; the opened image is shared by reference count among the
// blocker, the cosmetic cache and the engine's own `image` field, and is
// released with the last of them.
//
// Thread-safety: building and loading run on the calling thread and share
// nothing with other engines. A finished engine changes only inside the
// blocker's regular-expression cache, which has its own lock, so any number
// of threads may query one engine at once; `load_resources` is for the
// thread that made the engine, before the engine is handed out.
#ifndef VELTROSIA_ENGINE_H_
#define VELTROSIA_ENGINE_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "network/blocker.h"
#include "cosmetic/cosmetic_filter_cache.h"
#include "image/data_format.h"
#include "image/unsafe_tools.h"
#include "lists.h"
#include "resources/resource_storage.h"

namespace veltrosia {

// The kind of one trimmed line of a list. Only the build looks at it.
enum class LineKind : uint8_t {
  empty_line,
  unsupported_line,  // comment, list header, excluded rule kind, "$$" rule
  network_rule,
  cosmetic_rule,
};

// The kind of one trimmed line of a list in the standard filter syntax: the
// first of the tests below that applies decides.
//  1. empty: empty_line; one byte long: unsupported_line;
//  2. '!' first, or '#' followed by white space, or the "[Adblock" header
//     opening: unsupported_line;
//  3. '|' or "@@|" first: a network rule;
//  4. a second '#' within four bytes after the first '#': a cosmetic rule;
//  5. else a network rule, unless the line holds "$$" (unsupported_line).
// A rule kind that `selection` excludes is unsupported_line.
LineKind classify_line(std::string_view line, RuleSelection selection);

// `CheckOutcome` as the native methods see it: blocked when an important
// rule matched, or a blocking rule matched and no exception did. A redirect
// counts only for a blocked request.
bool is_blocked(const CheckOutcome& outcome);

// The verdict of `nativeCheck`.
enum class CheckVerdict : int32_t {
  allow = 0,
  block = 1,
  block_with_redirect = 2,
};
CheckVerdict check_verdict(const CheckOutcome& outcome);

// The page result as one compact JSON object with the members "exceptions",
// "generichide", "hide" and "script", in that (sorted) order. The order of
// the selectors inside the arrays is not fixed.
std::string to_json(const CosmeticPageResult& result);

class Engine {
 public:
  // Builds an engine from `sources` (consumed). Never fails on any input:
  // lines that give no rule are counted in their list's `SourceInfo`. Only
  // an internal error (an image beyond 2 GiB, memory exhaustion) ends it.
  // The same sources always give the same image bytes. The new engine has
  // the empty resource storage.
  static Engine from_sources(EngineSources sources);

  // Opens `payload` as the engine's image without verification: only for
  // payloads this process built or has verified.
  static Engine install_image(AlignedImageBuffer payload);

  // Validates image bytes (header, checksum), verifies the payload against
  // the schema whatever engine version wrote it, and opens it. The new
  // engine has the empty resource storage.
  static std::variant<Engine, ImageLoadError> load_image(std::span<const uint8_t> bytes);

  // The same for image bytes that were copied straight into an aligned
  // buffer, the header as its prefix and the payload after it (see
  // `AlignedImageBuffer::unwritten`), so that bytes from outside the process
  // are copied only once. Gives what `load_image(image.with_prefix())` gives;
  // a prefix shorter than the header leaves it incomplete (`invalid_header`).
  static std::variant<Engine, ImageLoadError> load_image(AlignedImageBuffer image);

  // The 29-byte header for the current engine version followed by the
  // payload exactly as it was built or loaded. Takes no lock.
  std::vector<uint8_t> write_image() const;

  // Replaces the resources by those of `json_text`; an empty text or one
  // that does not read leaves them as they were. Returns true when replaced.
  bool load_resources(std::string_view json_text);

  Engine(Engine&&) = default;
  Engine& operator=(Engine&&) = default;
  // Releases the fields in their order: the blocker, the cosmetic cache, the
  // resources, and last the engine's own image reference.
  ~Engine();

  Blocker blocker;
  CosmeticFilterCache cosmetic_cache;
  std::unique_ptr<ResourceStorage> resources;
  std::shared_ptr<const EngineImage> image;

 private:
  // The steps of `load_image` after the header check: verifies `payload`
  // and installs it in a new engine, which keeps the default engine's
  // enabled tags.
  static std::variant<Engine, ImageLoadError> install_checked(AlignedImageBuffer payload);

  Engine(Blocker blocker, CosmeticFilterCache cosmetic_cache,
         std::unique_ptr<ResourceStorage> resources, std::shared_ptr<const EngineImage> image)
      : blocker(std::move(blocker)),
        cosmetic_cache(std::move(cosmetic_cache)),
        resources(std::move(resources)),
        image(std::move(image)) {}
};

}  // namespace veltrosia

#endif  // VELTROSIA_ENGINE_H_
