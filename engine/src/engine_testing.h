// Hooks into an `Engine` for tests, fuzzers, stress tests, benchmarks and
// bench tools only: the bridge and the app never include this header. They
// build from `EngineSources` with every list setting, open images with the
// reason of a refusal, give the full `CheckOutcome` and the
// `CosmeticPageResult` behind the native answers, and reach the engine's
// internals (its image, resources, network lists and regex lock).
//
// Thread-safety: as `Engine`; `set_resources` is for the thread that made the
// engine, before the engine is handed out.
#ifndef VELTROSIA_ENGINE_TESTING_H_
#define VELTROSIA_ENGINE_TESTING_H_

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
#include "engine.h"
#include "engine_state.h"
#include "image/data_format.h"
#include "image/unsafe_tools.h"
#include "lists.h"
#include "network/blocker.h"
#include "regex/regex_manager.h"
#include "resources/resource_storage.h"
#include "url/request.h"

namespace veltrosia::engine_testing {

// The engine of `sources` (consumed), built as `Engine::from_lists` builds,
// but with each list's own settings and the debug flag.
Engine from_sources(EngineSources sources);

// Opens `payload` as the engine's image without verification: only for
// payloads this process built or has verified.
Engine install_image(AlignedImageBuffer payload);

// A new engine over an image already open, shared with whatever holds it,
// whose regular-expression cache reads the time from `clock` (tests use a
// fast one). The new engine has the empty resource storage.
Engine install_image(std::shared_ptr<const EngineImage> image, MonotonicClock clock = steady_now);

// `Engine::load_image`, with the reason when the bytes are refused.
std::variant<Engine, ImageLoadError> load_image(std::span<const uint8_t> bytes);
std::variant<Engine, ImageLoadError> load_image(AlignedImageBuffer image);

// Replaces the resources by `resources` (not null).
void set_resources(Engine& engine, std::unique_ptr<ResourceStorage> resources);

// The decision for `request`. Holds the regex lock for the whole check; a
// poisoned lock is an internal error.
CheckOutcome check(const Engine& engine, const Request& request);

// The decision behind `Engine::check` and `Engine::redirect`; nullopt when
// the request does not build (its url does not parse).
std::optional<CheckOutcome> check(const Engine& engine, std::string_view url,
                                  std::string_view source_url, std::string_view request_type);

// The result behind `Engine::page_answer` (`to_json` gives its JSON). It
// views texts in the image and is valid while the engine lives.
CosmeticPageResult query_page(const Engine& engine, std::string_view url);

// The selectors behind `Engine::hidden_selectors`, in the order of
// `veltrosia::hidden_selectors`.
std::vector<std::string> hidden_selectors(const Engine& engine,
                                          std::span<const std::string_view> classes,
                                          std::span<const std::string_view> ids,
                                          const absl::flat_hash_set<std::string>& exceptions);

// The opened image (immutable, shared with the blocker and the cache).
const std::shared_ptr<const EngineImage>& image(const Engine& engine);

// The resources that redirects and scriptlets are served from.
const ResourceStorage& resources(const Engine& engine);

// The network list at position `id` of the image, as the blocker searches it.
NetworkFilterList network_list(const Engine& engine, NetworkListId id);

// Locks the blocker's regex cache as a check does (tests raise an internal
// error under it to poison the engine); an internal error when poisoned.
Blocker::RegexGuard lock_regex_manager(const Engine& engine);

bool is_poisoned(const Engine& engine);

}  // namespace veltrosia::engine_testing

#endif  // VELTROSIA_ENGINE_TESTING_H_
