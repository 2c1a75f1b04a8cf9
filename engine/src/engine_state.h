// What an `Engine` holds behind its one pointer: the blocker, the cosmetic
// cache, the resources and a reference to the opened image, and the steps
// that make one (building, installing, loading image bytes). Internal to the
// engine: the facade (engine.cc) and the test hooks (engine_testing.cc)
// include it; nothing outside the engine does.
//
// Ownership: the state owns its blocker, cosmetic cache and resources; the
// opened image is shared by reference count among the blocker, the cosmetic
// cache and the state itself, and is released with the last of them.
//
// Thread-safety: as `Engine` (engine.h). The only mutable part is the
// blocker's regular-expression cache, behind its own lock; `resources` is
// replaced only by the thread that made the engine, before it is handed out.
#ifndef VELTROSIA_ENGINE_STATE_H_
#define VELTROSIA_ENGINE_STATE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "cosmetic/cosmetic_filter_cache.h"
#include "engine_answers.h"
#include "image/data_format.h"
#include "image/unsafe_tools.h"
#include "lists.h"
#include "network/blocker.h"
#include "regex/regex_manager.h"
#include "resources/resource_storage.h"
#include "url/request.h"

namespace veltrosia {

// `CheckOutcome` as the native methods see it: blocked when an important
// rule matched, or a blocking rule matched and no exception did. A redirect
// counts only for a blocked request.
inline bool is_blocked(const CheckOutcome& outcome) {
  return outcome.important || (outcome.filter && !outcome.exception);
}

// The verdict of `nativeCheck` for `outcome`: whether it redirects is read
// from its redirect's resource, so no data URL is needed.
inline CheckVerdict check_verdict(const CheckOutcome& outcome) {
  if (!is_blocked(outcome)) return CheckVerdict::allow;
  return outcome.redirect_resource != nullptr ? CheckVerdict::block_with_redirect
                                              : CheckVerdict::block;
}

struct EngineState {
  // Builds the image of `sources` (consumed) and installs it. Never fails on
  // any input: lines that give no rule are counted in their list's
  // `SourceInfo`. Only an internal error (an image beyond 2 GiB, memory
  // exhaustion) ends it. The same sources always give the same image bytes.
  static std::unique_ptr<EngineState> from_sources(EngineSources sources);

  // Opens `payload` as the image without verification: only for payloads
  // this process built or has verified.
  static std::unique_ptr<EngineState> install(AlignedImageBuffer payload);

  // The state over an image already open, shared with whatever holds it,
  // whose regular-expression cache reads the time from `clock`. Every new
  // state has the empty resource storage.
  static std::unique_ptr<EngineState> install(std::shared_ptr<const EngineImage> image,
                                              MonotonicClock clock = steady_now);

  // Validates image bytes (header, checksum), verifies the payload against
  // the schema whatever engine version wrote it, and installs it: the bytes
  // copied into an aligned buffer, then as below.
  static std::variant<std::unique_ptr<EngineState>, ImageLoadError> load(
      std::span<const uint8_t> bytes);

  // The same for image bytes copied straight into an aligned buffer, the
  // header as its prefix and the payload after it; a prefix shorter than the
  // header leaves it incomplete (`invalid_header`). The payload's checksum
  // is computed on another thread (`SideTask`) while this one verifies it;
  // the refusal, when there is one, is that of the checks in turn (header,
  // checksum, verification).
  static std::variant<std::unique_ptr<EngineState>, ImageLoadError> load(AlignedImageBuffer image);

  EngineState(Blocker blocker, CosmeticFilterCache cosmetic_cache,
              std::unique_ptr<ResourceStorage> resources, std::shared_ptr<const EngineImage> image)
      : blocker(std::move(blocker)),
        cosmetic_cache(std::move(cosmetic_cache)),
        resources(std::move(resources)),
        image(std::move(image)) {}
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;
  // Releases the fields in their order: the blocker, the cosmetic cache, the
  // resources, and last the state's own image reference.
  ~EngineState();

  // The decision for a request of type `request_type` (method "get") to
  // `url` from a page at `source_url`; nullopt when the request does not
  // build (its url does not parse). Holds the regex lock for the whole
  // check; a poisoned lock is an internal error.
  std::optional<CheckOutcome> check(std::string_view url, std::string_view source_url,
                                    std::string_view request_type) const {
    const std::optional<Request> request = native_request(url, source_url, request_type);
    if (!request) return std::nullopt;
    return blocker.evaluate(*request, *resources);
  }

  // The request a native check asks about: of type `request_type`, method
  // "get", to `url` from a page at `source_url`; nullopt when `url` does not
  // parse.
  static std::optional<Request> native_request(std::string_view url, std::string_view source_url,
                                               std::string_view request_type) {
    return Request::build(url, source_url, request_type, "get");
  }

  // The page query for the page at `url`: a url that does not parse gives
  // the empty result without taking any lock. Otherwise the blocker tests the
  // page's document request for generic hiding under the regex lock, which
  // is released before the cosmetic table is read. The result views texts in
  // the image and is valid while the state lives.
  CosmeticPageResult query_page(std::string_view url) const;

  Blocker blocker;
  CosmeticFilterCache cosmetic_cache;
  std::unique_ptr<ResourceStorage> resources;  // never null
  std::shared_ptr<const EngineImage> image;
};

}  // namespace veltrosia

#endif  // VELTROSIA_ENGINE_STATE_H_
