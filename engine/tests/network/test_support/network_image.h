// Test fixture: a real engine image built from network rule lines through
// the rule parser and the list builders, opened as an `EngineImage` and
// queried through a `Blocker`.
#ifndef VELTROSIA_TESTS_TEST_SUPPORT_NETWORK_IMAGE_H_
#define VELTROSIA_TESTS_TEST_SUPPORT_NETWORK_IMAGE_H_

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/unsafe_tools.h"
#include "network/blocker.h"
#include "network/fb_network_builder.h"
#include "resources/resource_storage.h"
#include "url/request.h"

namespace veltrosia::test_support {

// Routes a parsed rule the way engine building does: badfilter rules cancel,
// a redirect rule is copied into `redirects`, the rest by option flags and
// mask. Returns the lists the rule goes to (empty for badfilter).
std::vector<NetworkListId> route_for_test(const NetworkFilter& rule);

struct BuiltImage {
  std::shared_ptr<const EngineImage> image;
  // Kept so that tests can inspect what the builders held before `finish`.
  size_t parked_before_finish[kNetworkListCount] = {};
};

// Builds and opens an image from `lines` (each a network rule; lines that
// do not parse are an error in the test). `debug` keeps raw lines and
// positions.
BuiltImage build_network_image(const std::vector<std::string>& lines, bool debug = false);

// A request, built with method "get"; fails the test when the url does not
// parse.
Request make_request(std::string_view url, std::string_view source_url, std::string_view type_text);

// Resources by name for redirect tests.
class FakeResources final : public ResourceStorage {
 public:
  void add(std::string name, uint8_t kind, std::string content, uint8_t permission = 0);
  const StoredResource* find(std::string_view name) const override;

 private:
  std::deque<StoredResource> resources_;  // addresses stay valid as it grows
};

}  // namespace veltrosia::test_support

#endif  // VELTROSIA_TESTS_TEST_SUPPORT_NETWORK_IMAGE_H_
