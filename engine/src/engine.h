// The engine object that one native handle stands for: the one facade that
// the bridge, the tests, the fuzzers and the benchmarks call. It makes or
// keeps an engine (building it from filter-list texts with `from_sources`,
// opening image bytes with `load_image`, writing them with `write_image`),
// and answers what the app asks: a request check (`check`, `redirect`), the
// page query (`query_page`) and the class and id query (`hidden_selectors`).
//
// Ownership: an `Engine` owns its `Blocker`, its `CosmeticFilterCache` and its
// `ResourceStorage`; the opened image is shared by reference count among the
// blocker, the cosmetic cache and the engine itself, and is released with the
// last of them. Results hold no reference: a `CosmeticPageResult` views texts
// in the image and is valid while the engine that answered lives.
//
// Thread-safety: building and loading run on the calling thread and share
// nothing with other engines. A finished engine changes only inside the
// blocker's regular-expression cache, which has its own lock (held for a
// whole check and for the generic-hiding test of a page query), so any number
// of threads may query one engine at once; `load_resources` and
// `set_resources` are for the thread that made the engine, before the engine
// is handed out.
#ifndef VELTROSIA_ENGINE_H_
#define VELTROSIA_ENGINE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "cosmetic/cosmetic_filter_cache.h"
#include "cosmetic/cosmetic_json.h"
#include "engine_build.h"
#include "image/data_format.h"
#include "image/unsafe_tools.h"
#include "lists.h"
#include "network/blocker.h"
#include "network/regex_manager.h"
#include "resources/resource_storage.h"
#include "url/request.h"

namespace veltrosia {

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

  // A new engine over an image already open, shared with whatever holds it,
  // whose regular-expression cache reads the time from `clock` (tests use a
  // fast one). The new engine has the empty resource storage.
  static Engine install_image(std::shared_ptr<const EngineImage> image,
                              MonotonicClock clock = steady_now);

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

  // Replaces the resources by `resources` (not null).
  void set_resources(std::unique_ptr<ResourceStorage> resources);

  // The decision for `request`. Holds the regex lock for the whole check; a
  // poisoned lock is an internal error.
  CheckOutcome check(const Request& request) const;

  // The decision for a request of type `request_type` (method "get") to
  // `url` from a page at `source_url`, as the native check asks it; nullopt
  // when the request does not build (its url does not parse).
  std::optional<CheckOutcome> check(std::string_view url, std::string_view source_url,
                                    std::string_view request_type) const;

  // The redirect of the same request when it is blocked and redirected,
  // else "".
  std::string redirect(std::string_view url, std::string_view source_url,
                       std::string_view request_type) const;

  // The page query for the page at `url`: a url that does not parse gives
  // the empty result without taking any lock. Otherwise the blocker tests the
  // page's document request for generic hiding under the regex lock, which
  // is released before the cosmetic table is read; a poisoned lock is an
  // internal error.
  CosmeticPageResult query_page(std::string_view url) const;

  // The generic selectors for the element `classes` and `ids` (names
  // without their "." or "#"), those in `exceptions` left out, in the order
  // of `veltrosia::hidden_selectors`. Takes no lock.
  std::vector<std::string> hidden_selectors(
      std::span<const std::string_view> classes, std::span<const std::string_view> ids,
      const absl::flat_hash_set<std::string>& exceptions) const;

  // Read-only views for tests and tools.

  // The opened image (immutable, shared with the blocker and the cache).
  const std::shared_ptr<const EngineImage>& image() const { return image_; }
  // The resources that redirects and scriptlets are served from.
  const ResourceStorage& resources() const { return *resources_; }
  // The network list at position `id` of the image, as the blocker searches
  // it.
  NetworkFilterList network_list(NetworkListId id) const { return blocker_.network_list(id); }
  // Locks the blocker's regex cache as a check does (tests raise an internal
  // error under it to poison the engine); an internal error when poisoned.
  Blocker::RegexGuard lock_regex_manager() const { return blocker_.lock_regex_manager(); }
  bool is_poisoned() const { return blocker_.is_poisoned(); }

  Engine(Engine&&) = default;
  Engine& operator=(Engine&&) = default;
  // Releases the fields in their order: the blocker, the cosmetic cache, the
  // resources, and last the engine's own image reference.
  ~Engine();

 private:
  // The steps of `load_image` after the header check: verifies `payload`
  // and installs it in a new engine (no enabled tags, empty resources), as
  // a built engine starts.
  static std::variant<Engine, ImageLoadError> install_checked(AlignedImageBuffer payload);

  Engine(Blocker blocker, CosmeticFilterCache cosmetic_cache,
         std::unique_ptr<ResourceStorage> resources, std::shared_ptr<const EngineImage> image)
      : blocker_(std::move(blocker)),
        cosmetic_cache_(std::move(cosmetic_cache)),
        resources_(std::move(resources)),
        image_(std::move(image)) {}

  Blocker blocker_;
  CosmeticFilterCache cosmetic_cache_;
  std::unique_ptr<ResourceStorage> resources_;
  std::shared_ptr<const EngineImage> image_;
};

}  // namespace veltrosia

#endif  // VELTROSIA_ENGINE_H_
