/*
 * Builds a real engine image from rule lines for tests. Each line is parsed; badfilter rules only
 * add a cancellation key, and every other rule is added to each list `route_for_test` names. The
 * finished lists are then written under one root with an empty cosmetic table, no sources and the
 * domain hashes, and the image is opened from an aligned copy of the bytes. `make_request` builds
 * "get" requests, and `FakeResources` looks up named text resources by a linear scan.
 */
#include "test_support/network_image.h"

#include <variant>

#include <absl/container/flat_hash_set.h>
#include <gtest/gtest.h>

#include "filters/network.h"
#include "image/network_tables.h"
#include "image/table_writer.h"

namespace veltrosia::test_support {

std::vector<NetworkListId> route_for_test(const NetworkFilter& rule) {
  namespace f = network_option_flag;
  namespace m = network_mask;
  // These flags are checked in order, so a rule carrying several goes only to the list of the
  // first one.
  if (rule.option_flags & f::badfilter) return {};
  if (rule.option_flags & f::csp) return {NetworkListId::csp};
  if (rule.option_flags & f::generichide) return {NetworkListId::generichide};
  if (rule.option_flags & f::removeparam) return {NetworkListId::removeparam};
  std::vector<NetworkListId> lists;
  bool exception = rule.has(m::exception);
  bool important = rule.has(m::important);
  // A redirect rule always goes to `redirects`, and stays there alone unless it is an exception,
  // important or flagged `redirect_blocks`; otherwise it also enters one list below.
  if (rule.option_flags & f::redirect) {
    lists.push_back(NetworkListId::redirects);
    if (!exception && !important && !(rule.option_flags & f::redirect_blocks)) return lists;
  }
  if (exception) {
    lists.push_back(NetworkListId::exceptions);
  } else if (important) {
    lists.push_back(NetworkListId::importants);
  } else if (rule.tag && !(rule.option_flags & f::redirect)) {
    lists.push_back(NetworkListId::tagged);
  } else {
    lists.push_back(NetworkListId::filters);
  }
  return lists;
}

namespace {

flatbuffers::Offset<flat::CosmeticFilterTable> write_empty_cosmetic_table(
    flatbuffers::FlatBufferBuilder& fbb) {
  auto strings = [&fbb] {
    return fbb.CreateVector(std::vector<flatbuffers::Offset<flatbuffers::String>>{});
  };
  auto tables = [&fbb] {
    return fbb.CreateVector(std::vector<flatbuffers::Offset<flat::StringVector>>{});
  };
  auto u64s = [&fbb] { return write_u64_vector(fbb, {}); };
  // Every empty vector is written before the table, because a flatbuffers table can only refer to
  // objects already finished in the builder.
  auto a = strings(), b = strings(), c = strings(), d = strings();
  auto e = tables();
  auto g = strings();
  auto h = tables();
  auto i = u64s();
  auto j = strings();
  auto k = u64s();
  auto l = strings();
  auto n = u64s();
  auto o = fbb.CreateVector(std::vector<flatbuffers::Offset<flat::HostnameSpecificRules>>{});
  return flat::CreateCosmeticFilterTable(fbb, a, b, c, d, e, g, h, i, j, k, l, n, o);
}

}  // namespace

BuiltImage build_network_image(const std::vector<std::string>& lines, bool debug) {
  BuiltImage built;
  ImageBuilder image;
  std::vector<NetworkFilterListBuilder> builders = NetworkFilterListBuilder::create_all();
  absl::flat_hash_set<uint64_t> cancelled;
  // Counts only routed rules: lines that fail to parse and badfilter lines skip the increment.
  // Positions and line numbers are passed only when `debug` is set, and -1 otherwise.
  int32_t line_number = 0;
  for (const std::string& line : lines) {
    NetworkFilterResult parsed = NetworkFilter::from_rule_text(std::string_view(line), debug);
    EXPECT_TRUE(std::holds_alternative<NetworkFilter>(parsed)) << line;
    if (!std::holds_alternative<NetworkFilter>(parsed)) continue;
    NetworkFilter rule = std::get<NetworkFilter>(std::move(parsed));
    if (rule.option_flags & network_option_flag::badfilter) {
      cancelled.insert(NetworkFilter::badfilter_key(rule));
      continue;
    }
    for (NetworkListId id : route_for_test(rule)) {
      NetworkFilterListBuilder::add(builders, rule, debug ? 0 : -1, debug ? line_number : -1, id,
                                    image);
    }
    ++line_number;
  }
  // Read before `finish`, which takes the builders by move.
  for (size_t i = 0; i < kNetworkListCount; ++i)
    built.parked_before_finish[i] = builders[i].parked().size();
  auto lists = NetworkFilterListBuilder::finish(std::move(builders), std::move(cancelled), image);
  auto cosmetic = write_empty_cosmetic_table(image.fbb);
  auto sources = image.fbb.CreateVector(std::vector<flatbuffers::Offset<flat::SourceInfo>>{});
  auto domains = write_u64_vector(image.fbb, image.domain_ids.hashes());
  auto root = flat::CreateImageRoot(image.fbb, lists, domains, cosmetic, debug, sources);
  image.fbb.Finish(root);
  std::span<const uint8_t> bytes(image.fbb.GetBufferPointer(), image.fbb.GetSize());
  // The bytes are copied because the builder's buffer goes away when `image` leaves scope.
  built.image = EngineImage::open(AlignedImageBuffer::copy_from(bytes));
  return built;
}

Request make_request(std::string_view url, std::string_view source_url,
                     std::string_view type_text) {
  std::optional<Request> request = Request::build(url, source_url, type_text, "get");
  EXPECT_TRUE(request.has_value()) << url;
  // The failure is already recorded, so an empty request lets the test go on.
  if (!request) return Request{};
  return *std::move(request);
}

void FakeResources::add(std::string name, uint8_t kind, std::string content, uint8_t permission) {
  StoredResource resource;
  resource.content.kind = ResourceContent::Kind::text;
  resource.content.data = std::move(content);
  resource.name = std::move(name);
  resource.kind = ResourceKind{kind};
  resource.permission = PermissionBits{permission};
  resources_.push_back(std::move(resource));
}

const StoredResource* FakeResources::find(std::string_view name) const {
  for (const StoredResource& resource : resources_) {
    // With duplicate names, the first one added wins.
    if (resource.name == name) return &resource;
  }
  return nullptr;
}

}  // namespace veltrosia::test_support
