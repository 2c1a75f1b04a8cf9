/*
 * Turns each native call into work on the one EngineState held through state_. The factories build
 * or load that state and wrap it; a refused image becomes nullopt through loaded_state. check and
 * redirect each build the same native request and ask the blocker for a decision. page_answer and
 * hidden_selectors pass their cosmetic results to the JSON writers in cosmetic_json.h.
 */
#include "engine.h"

#include <utility>

#include <absl/container/flat_hash_set.h>

#include "cosmetic/cosmetic_json.h"
#include "engine_state.h"
#include "resources/resources_json.h"

namespace veltrosia {
namespace {

// engine.h includes no image header, so its own copy of the header size is checked here against
// the image's value at compile time.
static_assert(Engine::kImageHeaderSize == kImageHeaderSize);

// The loaded state, or null when the bytes were refused.
std::unique_ptr<EngineState> loaded_state(
    std::variant<std::unique_ptr<EngineState>, ImageLoadError> loaded) {
  // get_if gives null when the variant holds the ImageLoadError, so the reason for refusal is
  // dropped here.
  std::unique_ptr<EngineState>* state = std::get_if<std::unique_ptr<EngineState>>(&loaded);
  return state != nullptr ? std::move(*state) : nullptr;
}

}  // namespace

Engine::Engine(std::unique_ptr<EngineState> state) : state_(std::move(state)) {}
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;
Engine::~Engine() = default;

Engine Engine::from_lists(std::vector<std::string> texts) {
  EngineSources sources;
  // Each text is moved into the sources with the default settings ({}), and lists keep the order
  // of `texts`.
  for (std::string& text : texts) sources.add_list(std::move(text), {});
  return Engine(EngineState::from_sources(std::move(sources)));
}

std::optional<Engine> Engine::load_image(std::span<const uint8_t> bytes) {
  std::unique_ptr<EngineState> state = loaded_state(EngineState::load(bytes));
  if (state == nullptr) return std::nullopt;
  return Engine(std::move(state));
}

std::optional<Engine> Engine::load_image(AlignedImageBuffer image) {
  std::unique_ptr<EngineState> state = loaded_state(EngineState::load(std::move(image)));
  if (state == nullptr) return std::nullopt;
  return Engine(std::move(state));
}

std::vector<uint8_t> Engine::write_image() const {
  const std::span<const uint8_t> payload = state_->image->data();
  std::vector<uint8_t> out;
  // Reserving header plus payload up front, for example 29 + 1000 = 1029 bytes, lets both writes
  // append without the vector growing.
  out.reserve(kImageHeaderSize + payload.size());
  ImageHeader::write(out, payload);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

bool Engine::load_resources(std::string_view json_text) {
  return veltrosia::load_resources(state_->resources, json_text);
}

CheckVerdict Engine::check(std::string_view url, std::string_view source_url,
                           std::string_view request_type) const {
  // The outcome stays where the blocker makes it: it is read, not kept.
  const std::optional<Request> request = EngineState::native_request(url, source_url, request_type);
  if (!request) return CheckVerdict::allow;
  // The decision names the redirect's resource; its data URL is not made.
  return check_verdict(state_->blocker.decide(*request, *state_->resources));
}

std::string Engine::redirect(std::string_view url, std::string_view source_url,
                             std::string_view request_type) const {
  const std::optional<Request> request = EngineState::native_request(url, source_url, request_type);
  if (!request) return {};
  const CheckOutcome outcome = state_->blocker.decide(*request, *state_->resources);
  // An allowed request, or one blocked with no redirect resource, gives "", the same answer as a
  // request that does not build.
  if (!is_blocked(outcome) || outcome.redirect_resource == nullptr) return {};
  // Made after the lock is released, and only for a redirect that is answered.
  return ResourceStorage::redirect_data_url_of(*outcome.redirect_resource);
}

PageAnswer Engine::page_answer(std::string_view url, bool generic_answer_kept) const {
  const CosmeticPageResult result = state_->query_page(url);
  PageAnswer answer;
  answer.only_generic = result.only_generic();
  // JSON is skipped only when both flags hold: an only-generic page whose answer the caller keeps
  // gets empty json, and every other page gets its JSON.
  if (!answer.only_generic || !generic_answer_kept) answer.json = to_json(result);
  return answer;
}

std::string Engine::hidden_selectors(std::span<const std::string_view> classes,
                                     std::span<const std::string_view> ids,
                                     std::vector<std::string> exceptions) const {
  absl::flat_hash_set<std::string> excepted;
  excepted.reserve(exceptions.size());
  // Duplicate exception texts collapse into one entry of the set.
  for (std::string& text : exceptions) excepted.insert(std::move(text));
  return json_string_array(state_->cosmetic_cache.hidden_selectors(classes, ids, excepted));
}

}  // namespace veltrosia
