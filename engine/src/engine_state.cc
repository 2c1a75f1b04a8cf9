#include "engine_state.h"

#include <algorithm>
#include <utility>

#include "base/side_task.h"
#include "engine_build.h"
#include "image/verification.h"

namespace veltrosia {
namespace {

using LoadedState = std::variant<std::unique_ptr<EngineState>, ImageLoadError>;

// From this payload size on, the checksum (about 0.1 ms per MB) runs on a
// thread of its own while the payload is verified; below it, starting a
// thread would cost about what it saves.
constexpr size_t kChecksumBesideBytes = size_t{1} << 20;

ImageLoadError verification_error(const VerificationError& failure) {
  ImageLoadError error;
  error.kind = ImageLoadError::Kind::verification_failed;
  error.verification = failure;
  return error;
}

}  // namespace

std::unique_ptr<EngineState> EngineState::from_sources(EngineSources sources) {
  AlignedImageBuffer payload = build_image(sources);
  sources = {};  // the rules borrowed from the texts are all written
  return install(std::move(payload));
}

std::unique_ptr<EngineState> EngineState::install(AlignedImageBuffer payload) {
  return install(EngineImage::open(std::move(payload)));
}

std::unique_ptr<EngineState> EngineState::install(std::shared_ptr<const EngineImage> image,
                                                  MonotonicClock clock) {
  Blocker blocker = Blocker::from_image(image, clock);
  CosmeticFilterCache cosmetic_cache(image);
  return std::make_unique<EngineState>(std::move(blocker), std::move(cosmetic_cache),
                                       ResourceRegistry::new_empty(), std::move(image));
}

LoadedState EngineState::load(std::span<const uint8_t> bytes) {
  // One path for every load: the bytes in an aligned buffer as the bridge
  // fills one, the header as its prefix.
  const size_t prefix = std::min(bytes.size(), kImageHeaderSize);
  AlignedImageBuffer image = AlignedImageBuffer::unwritten(prefix, bytes.size() - prefix);
  std::copy(bytes.begin(), bytes.end(), image.writable().begin());
  return load(std::move(image));
}

LoadedState EngineState::load(AlignedImageBuffer image) {
  std::variant<ReadHeader, ImageLoadError> read = ImageHeader::read(image.with_prefix());
  if (ImageLoadError* error = std::get_if<ImageLoadError>(&read)) return *error;
  const ReadHeader& header = std::get<ReadHeader>(read);
  // The header passed, so the prefix held all of it and the payload is the
  // buffer's own data, in place.
  veltrosia::check(header.payload.data() == image.data().data(),
                   "image header is not the buffer's prefix");
  // Image bytes come from outside the process and the table readers trust
  // what verification has checked, so every payload is verified, whatever
  // engine version its header names.
  //
  // The checksum on another thread while this one verifies: it reads only
  // the payload's bytes, which never move, and `image`, a parameter,
  // outlives the task. It allocates nothing, so it leaves no memory behind
  // with that thread's allocator.
  SideTask checksum([payload = header.payload] { return payload_checksum(payload); },
                    header.payload.size() >= kChecksumBesideBytes);
  const std::optional<VerificationError> failure = verify_image_root(image.data());
  // The refusals in the order of the steps in turn: checksum, verification.
  std::variant<CheckedImage, ImageLoadError> checked = header.compare(checksum.get());
  if (ImageLoadError* error = std::get_if<ImageLoadError>(&checked)) return *error;
  if (failure) return verification_error(*failure);
  return EngineState::install(std::move(image));
}

EngineState::~EngineState() {
  // Members would go in reverse order; move each out in field order instead.
  { const Blocker released = std::move(blocker); }
  { const CosmeticFilterCache released = std::move(cosmetic_cache); }
  resources.reset();
  image.reset();
}

CosmeticPageResult EngineState::query_page(std::string_view url) const {
  // The page's own document request: its url is also its source.
  const std::optional<Request> page = Request::build(url, url, "document", "get");
  if (!page) return {};
  const bool generichide = blocker.generichide_applies(*page);
  return cosmetic_cache.query_page(page->hostname(), generichide, *resources);
}

}  // namespace veltrosia
