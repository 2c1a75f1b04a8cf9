#include "engine.h"

#include <utility>

#include "image/verification.h"
#include "resources/resources_json.h"

namespace veltrosia {

bool is_blocked(const CheckOutcome& outcome) {
  return outcome.important || (outcome.filter && !outcome.exception);
}

CheckVerdict check_verdict(const CheckOutcome& outcome) {
  if (!is_blocked(outcome)) return CheckVerdict::allow;
  return outcome.redirect ? CheckVerdict::block_with_redirect : CheckVerdict::block;
}

Engine Engine::from_sources(EngineSources sources) {
  AlignedImageBuffer payload = build_image(sources);
  sources = {};  // the rules borrowed from the texts are all written
  return install_image(std::move(payload));
}

Engine Engine::install_image(AlignedImageBuffer payload) {
  return install_image(EngineImage::open(std::move(payload)));
}

Engine Engine::install_image(std::shared_ptr<const EngineImage> image, MonotonicClock clock) {
  Blocker blocker = Blocker::from_image(image, clock);
  CosmeticFilterCache cosmetic_cache(image);
  return Engine(std::move(blocker), std::move(cosmetic_cache), ResourceRegistry::new_empty(),
                std::move(image));
}

std::variant<Engine, ImageLoadError> Engine::load_image(std::span<const uint8_t> bytes) {
  std::variant<CheckedImage, ImageLoadError> checked = ImageHeader::check(bytes);
  if (ImageLoadError* error = std::get_if<ImageLoadError>(&checked)) return *error;
  return install_checked(AlignedImageBuffer::copy_from(std::get<CheckedImage>(checked).payload));
}

std::variant<Engine, ImageLoadError> Engine::load_image(AlignedImageBuffer image) {
  std::variant<CheckedImage, ImageLoadError> checked = ImageHeader::check(image.with_prefix());
  if (ImageLoadError* error = std::get_if<ImageLoadError>(&checked)) return *error;
  // The header passed, so the prefix held all of it and the payload is the
  // buffer's own data, in place.
  veltrosia::check(std::get<CheckedImage>(checked).payload.data() == image.data().data(),
                   "image header is not the buffer's prefix");
  return install_checked(std::move(image));
}

std::variant<Engine, ImageLoadError> Engine::install_checked(AlignedImageBuffer payload) {
  // Image bytes come from outside the process and the table readers trust
  // what verification has checked, so every payload is verified, whatever
  // engine version its header names.
  if (std::optional<VerificationError> failure = verify_image_root(payload.data())) {
    ImageLoadError error;
    error.kind = ImageLoadError::Kind::verification_failed;
    error.verification = failure;
    return error;
  }
  return install_image(std::move(payload));
}

Engine::~Engine() {
  // Members would go in reverse order; move each out in field order instead.
  { const Blocker released = std::move(blocker_); }
  { const CosmeticFilterCache released = std::move(cosmetic_cache_); }
  resources_.reset();
  image_.reset();
}

std::vector<uint8_t> Engine::write_image() const {
  const std::span<const uint8_t> payload = image_->data();
  std::vector<uint8_t> out;
  out.reserve(kImageHeaderSize + payload.size());
  ImageHeader::write(out, payload);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

bool Engine::load_resources(std::string_view json_text) {
  return veltrosia::load_resources(resources_, json_text);
}

void Engine::set_resources(std::unique_ptr<ResourceStorage> resources) {
  veltrosia::check(resources != nullptr, "an engine without resources");
  resources_ = std::move(resources);
}

CheckOutcome Engine::check(const Request& request) const {
  return blocker_.evaluate(request, *resources_);
}

std::optional<CheckOutcome> Engine::check(std::string_view url, std::string_view source_url,
                                          std::string_view request_type) const {
  const std::optional<Request> request = Request::build(url, source_url, request_type, "get");
  if (!request) return std::nullopt;
  return check(*request);
}

std::string Engine::redirect(std::string_view url, std::string_view source_url,
                             std::string_view request_type) const {
  std::optional<CheckOutcome> outcome = check(url, source_url, request_type);
  if (!outcome || !is_blocked(*outcome) || !outcome->redirect) return {};
  return std::move(*outcome->redirect);
}

CosmeticPageResult Engine::query_page(std::string_view url) const {
  // The page's own document request: its url is also its source.
  const std::optional<Request> page = Request::build(url, url, "document", "get");
  if (!page) return {};
  const bool generichide = blocker_.generichide_applies(*page);
  return cosmetic_cache_.query_page(page->hostname(), generichide, *resources_);
}

std::vector<std::string> Engine::hidden_selectors(
    std::span<const std::string_view> classes, std::span<const std::string_view> ids,
    const absl::flat_hash_set<std::string>& exceptions) const {
  return cosmetic_cache_.hidden_selectors(classes, ids, exceptions);
}

}  // namespace veltrosia
