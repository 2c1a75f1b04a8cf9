/*
 * Implements the test hooks on top of `EngineState`, and `EngineAccess` is the only code here that
 * touches an engine's `state_`. It either wraps a freshly made state in an `Engine` or hands back
 * a reference to the state behind one. The build, install and load hooks call the matching
 * `EngineState` factory and wrap its result. The other hooks forward to the state's blocker,
 * cosmetic cache, resources or image.
 */
#include "engine_testing.h"

#include <utility>

namespace veltrosia {

// The door between an `Engine` and its state for the hooks below (the
// facade's own members reach the state directly).
struct EngineAccess {
  // Each accessor dereferences `state_` without a test; the states wrapped here come from the
  // `EngineState` factories, whose results are made with `make_unique`.
  static Engine make(std::unique_ptr<EngineState> state) { return Engine(std::move(state)); }
  static EngineState& state(Engine& engine) { return *engine.state_; }
  static const EngineState& state(const Engine& engine) { return *engine.state_; }
};

namespace engine_testing {
namespace {

// A refusal is returned as it stands, so callers see the same `ImageLoadError` that
// `EngineState::load` produced; otherwise the state is moved out of the variant into a new
// `Engine`.
std::variant<Engine, ImageLoadError> engine_of(
    std::variant<std::unique_ptr<EngineState>, ImageLoadError> loaded) {
  if (ImageLoadError* error = std::get_if<ImageLoadError>(&loaded)) return *error;
  return EngineAccess::make(std::move(std::get<std::unique_ptr<EngineState>>(loaded)));
}

const EngineState& state_of(const Engine& engine) { return EngineAccess::state(engine); }

}  // namespace

Engine from_sources(EngineSources sources) {
  return EngineAccess::make(EngineState::from_sources(std::move(sources)));
}

Engine install_image(AlignedImageBuffer payload) {
  return EngineAccess::make(EngineState::install(std::move(payload)));
}

Engine install_image(std::shared_ptr<const EngineImage> image, MonotonicClock clock) {
  return EngineAccess::make(EngineState::install(std::move(image), clock));
}

std::variant<Engine, ImageLoadError> load_image(std::span<const uint8_t> bytes) {
  return engine_of(EngineState::load(bytes));
}

std::variant<Engine, ImageLoadError> load_image(AlignedImageBuffer image) {
  return engine_of(EngineState::load(std::move(image)));
}

// The state's own `check` and `query_page` dereference `resources` without a test, so a null
// pointer is stopped here as an internal error instead of being stored.
void set_resources(Engine& engine, std::unique_ptr<ResourceStorage> resources) {
  veltrosia::check(resources != nullptr, "an engine without resources");
  EngineAccess::state(engine).resources = std::move(resources);
}

// The request is already built, so unlike the string overload there is no nullopt case: the
// caller's request goes straight to the blocker with the state's resources.
CheckOutcome check(const Engine& engine, const Request& request) {
  const EngineState& state = state_of(engine);
  return state.blocker.evaluate(request, *state.resources);
}

std::optional<CheckOutcome> check(const Engine& engine, std::string_view url,
                                  std::string_view source_url, std::string_view request_type) {
  return state_of(engine).check(url, source_url, request_type);
}

CosmeticPageResult query_page(const Engine& engine, std::string_view url) {
  return state_of(engine).query_page(url);
}

std::vector<std::string> hidden_selectors(const Engine& engine,
                                          std::span<const std::string_view> classes,
                                          std::span<const std::string_view> ids,
                                          const absl::flat_hash_set<std::string>& exceptions) {
  return state_of(engine).cosmetic_cache.hidden_selectors(classes, ids, exceptions);
}

const std::shared_ptr<const EngineImage>& image(const Engine& engine) {
  return state_of(engine).image;
}

const ResourceStorage& resources(const Engine& engine) { return *state_of(engine).resources; }

NetworkFilterList network_list(const Engine& engine, NetworkListId id) {
  return state_of(engine).blocker.network_list(id);
}

Blocker::RegexGuard lock_regex_manager(const Engine& engine) {
  return state_of(engine).blocker.lock_regex_manager();
}

bool is_poisoned(const Engine& engine) { return state_of(engine).blocker.is_poisoned(); }

}  // namespace engine_testing
}  // namespace veltrosia
