// Engine images: the header written before the payload, loading what was
// written (from bytes or from an aligned buffer), and the refusal of bad
// images, including those whose queries would fail.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/hashes.h"
#include "engine.h"
#include "engine_testing.h"
#include "image/image_generated.h"
#include "image/network_tables.h"
#include "image/stored_masks.h"
#include "test_support/engines.h"
#include "test_support/image_bytes.h"

namespace veltrosia {
namespace {

using test_support::build;
using test_support::read_fixture;
using test_support::varied_lists;
using test_support::verdict;

TEST(EngineImage, WritesTheHeaderBeforeThePayload) {
  const Engine engine = engine_testing::from_sources({});
  const std::vector<uint8_t> bytes = engine.write_image();
  const std::span<const uint8_t> payload = engine_testing::image(engine)->data();
  ASSERT_EQ(bytes.size(), kImageHeaderSize + payload.size());
  EXPECT_TRUE(std::equal(kImageMagic.begin(), kImageMagic.end(), bytes.begin()));
  EXPECT_EQ(bytes[4], kImageFormatVersion);
  uint64_t checksum = 0;
  for (int i = 0; i < 8; ++i) checksum |= uint64_t{bytes[5 + i]} << (8 * i);
  EXPECT_EQ(checksum, hash_text({reinterpret_cast<const char*>(payload.data()), payload.size()}));
  EXPECT_TRUE(
      std::equal(kEngineVersionField.begin(), kEngineVersionField.end(), bytes.begin() + 13));
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), bytes.begin() + kImageHeaderSize));
}

// `bytes` copied into an aligned buffer as the bridge fills it from a Java
// array: the header as its prefix, the payload after it.
AlignedImageBuffer in_buffer(std::span<const uint8_t> bytes) {
  const size_t prefix = std::min(bytes.size(), kImageHeaderSize);
  AlignedImageBuffer buffer = AlignedImageBuffer::unwritten(prefix, bytes.size() - prefix);
  std::copy(bytes.begin(), bytes.end(), buffer.writable().begin());
  return buffer;
}

TEST(EngineImage, LoadsWhatItWroteAndWritesTheSameBytes) {
  const Engine built = build(varied_lists());
  const std::vector<uint8_t> bytes = built.write_image();
  std::variant<Engine, ImageLoadError> loaded = engine_testing::load_image(bytes);
  ASSERT_TRUE(std::holds_alternative<Engine>(loaded));
  Engine& engine = std::get<Engine>(loaded);
  EXPECT_EQ(engine.write_image(), bytes);
  // The blocker and the cosmetic cache read the engine's own image.
  EXPECT_EQ(engine_testing::image(engine).use_count(), 3);
  EXPECT_EQ(verdict(engine, "https://ads12.example/x", "https://a.com/", "script"), 1);
  EXPECT_EQ(verdict(engine, "https://ads7.example/x", "https://a.com/", "script"), 0);
  EXPECT_EQ(verdict(engine, "https://x.com/banner3/a.png", "https://site3.com/", "image"), 1);
  EXPECT_EQ(verdict(engine, "https://x.com/banner3/a.png", "https://www.site3.com/", "image"), 0);

  // Another engine version text: verified, then the same engine.
  std::vector<uint8_t> other = bytes;
  other[13] = '1';
  loaded = engine_testing::load_image(other);
  ASSERT_TRUE(std::holds_alternative<Engine>(loaded));
  EXPECT_EQ(
      verdict(std::get<Engine>(loaded), "https://ads12.example/x", "https://a.com/", "script"), 1);
  EXPECT_EQ(std::get<Engine>(loaded).write_image(), bytes);

  // The same bytes already in an aligned buffer: the same engine, and the
  // buffer becomes its image without another copy.
  for (const std::vector<uint8_t>* image : {&bytes, &std::as_const(other)}) {
    AlignedImageBuffer buffer = in_buffer(*image);
    const uint8_t* payload = buffer.data().data();
    loaded = engine_testing::load_image(std::move(buffer));
    ASSERT_TRUE(std::holds_alternative<Engine>(loaded));
    EXPECT_EQ(engine_testing::image(std::get<Engine>(loaded))->data().data(), payload);
    EXPECT_EQ(std::get<Engine>(loaded).write_image(), bytes);
    EXPECT_EQ(
        verdict(std::get<Engine>(loaded), "https://ads12.example/x", "https://a.com/", "script"),
        1);
  }
}

// Image bytes with a fresh header around `payload`.
std::vector<uint8_t> with_header(std::span<const uint8_t> payload, uint8_t version_byte = '0') {
  std::vector<uint8_t> bytes;
  ImageHeader::write(bytes, payload);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  bytes[13] = version_byte;
  return bytes;
}

TEST(EngineImage, AnEngineOfMoreThanAMillionRulesRoundTrips) {
  // A list of hostnames of the size of DNS block lists: one rule table per
  // line, more table visits than 1,000,000.
  constexpr size_t kRules = 1'000'050;
  std::string list;
  list.reserve(kRules * 24);
  for (size_t i = 0; i < kRules; ++i) {
    list += "||h";
    list += std::to_string(i);
    list += ".example^\n";
  }
  const std::vector<uint8_t> bytes = build({std::move(list)}).write_image();
  std::variant<Engine, ImageLoadError> loaded = engine_testing::load_image(bytes);
  ASSERT_TRUE(std::holds_alternative<Engine>(loaded));
  const Engine& engine = std::get<Engine>(loaded);
  EXPECT_EQ(verdict(engine, "https://h0.example/a.js", "https://a.com/", "script"), 1);
  EXPECT_EQ(verdict(engine, "https://h1000049.example/", "https://a.com/", "image"), 1);
  EXPECT_EQ(verdict(engine, "https://h1000050.example/", "https://a.com/", "image"), 0);
}

// Rules that many index keys share: one table or text for thousands of
// domains, reached from each of their keys. The image that the engine writes
// loads, and answers as the engine that wrote it. (When verification
// counted a shared object at every reference, the first two images were
// refused as too large and the third took seconds to load.)
TEST(EngineImage, RulesSharedByManyKeysRoundTrip) {
  const auto domains = [](size_t count, std::string_view separator) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
      if (i != 0) text += separator;
      text += "d" + std::to_string(i) + ".com";
    }
    return text;
  };
  std::string selector;
  for (size_t i = 0; selector.size() < 155'000; ++i) {
    selector += (i == 0 ? ".a" : ",.a") + std::to_string(i);
  }
  const std::string argument(155'000, 'x');
  struct Case {
    std::string_view name;
    std::string line;
    std::string_view page;  // of a domain of the rule
  };
  // (The scriptlet's page answer names no script: these engines have no
  // resources. Its image holds the one stored call for every domain.)
  const Case cases[] = {
      {"hiding", domains(14'000, ",") + "##" + selector, "https://d13999.com/"},
      {"scriptlet", domains(14'000, ",") + "##+js(set-constant, x, " + argument + ")",
       "https://d77.com/"},
      {"network", "/ads.js$domain=" + domains(30'000, "|"), "https://d29999.com/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Engine built = build({c.line});
    const std::vector<uint8_t> bytes = built.write_image();
    std::variant<Engine, ImageLoadError> loaded = engine_testing::load_image(bytes);
    ASSERT_TRUE(std::holds_alternative<Engine>(loaded));
    const Engine& engine = std::get<Engine>(loaded);
    EXPECT_EQ(engine.write_image(), bytes);
    const std::string page_answer = built.page_answer(c.page, false).json;
    if (c.name == "hiding") {
      EXPECT_GT(page_answer.size(), 155'000u);
    }
    EXPECT_EQ(engine.page_answer(c.page, false).json, page_answer);
    const std::string ads = "https://cdn.net/ads.js";
    EXPECT_EQ(verdict(engine, ads, c.page, "script"), verdict(built, ads, c.page, "script"));
  }
  const Engine built = build({cases[2].line});
  EXPECT_EQ(verdict(built, "https://cdn.net/ads.js", "https://d29999.com/", "script"), 1);
}

// A plain rule that keeps its capitals and matches case: the list reader
// never writes one (it lowers plain patterns and refuses match-case without
// an expression), but an image from elsewhere may hold it, and the engine
// that loads it must test its text against the url as it is. The image here
// is one the engine wrote, with the rule's text and mask changed in place.
TEST(EngineImage, AMatchCaseRuleWithCapitalsFromElsewhereBlocks) {
  const std::vector<uint8_t> bytes = build({"zzcamelcasezz/a.js$script"}).write_image();
  std::vector<uint8_t> payload(bytes.begin() + Engine::kImageHeaderSize, bytes.end());
  const std::string_view lower = "zzcamelcasezz";
  const auto text = std::search(payload.begin(), payload.end(), lower.begin(), lower.end());
  ASSERT_NE(text, payload.end());
  std::copy_n("ZZCAMELCASEZZ", lower.size(), text);
  const flat::NetworkFilter& rule =
      *test_support::root_of(payload)
           .network_rules()
           ->Get(static_cast<flatbuffers::uoffset_t>(NetworkListId::filters))
           ->filter_map_values()
           ->Get(0);
  const size_t mask = test_support::position_of(payload, &rule) +
                      test_support::field_offset(&rule, flat::NetworkFilter::VT_MASK);
  ASSERT_NE(mask, test_support::position_of(payload, &rule));
  test_support::put_u32(payload, mask,
                        test_support::get_u32(payload, mask) | network_mask::match_case);

  std::variant<Engine, ImageLoadError> loaded = engine_testing::load_image(with_header(payload));
  ASSERT_TRUE(std::holds_alternative<Engine>(loaded));
  const Engine& engine = std::get<Engine>(loaded);
  EXPECT_EQ(verdict(engine, "https://cdn.net/ZZCAMELCASEZZ/a.js", "https://a.com/", "script"), 1);
  EXPECT_EQ(verdict(engine, "https://cdn.net/zzcamelcasezz/a.js", "https://a.com/", "script"), 0);
}

TEST(EngineImage, RefusesBadImages) {
  using K = ImageLoadError::Kind;
  const std::vector<uint8_t> good = build({"||a.com^\n##.ad"}).write_image();
  const std::span<const uint8_t> payload(good.begin() + kImageHeaderSize, good.end());
  std::vector<uint8_t> broken_root(payload.begin(), payload.end());
  broken_root[3] = 0x7F;  // the root offset points far outside the payload
  std::vector<uint8_t> large_broken_root = broken_root;
  large_broken_root.resize(size_t{2} << 20);
  auto with_other_checksum = [](std::vector<uint8_t> bytes) {
    bytes[5] ^= 1;
    return bytes;
  };

  auto changed = [&good](size_t at, uint8_t value) {
    std::vector<uint8_t> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  struct Case {
    std::string_view name;
    std::vector<uint8_t> bytes;
    K kind;
  };
  const Case cases[] = {
      {"empty", {}, K::invalid_header},
      {"28 bytes", {good.begin(), good.begin() + 28}, K::invalid_header},
      {"another magic", changed(1, 0x00), K::invalid_header},
      {"another format version", changed(4, 7), K::unsupported_format_version},
      {"another checksum", changed(5, good[5] ^ 1), K::checksum_mismatch},
      {"a flipped payload byte", changed(good.size() - 9, good[good.size() - 9] ^ 0x40),
       K::checksum_mismatch},
      {"a header without payload", with_header({}), K::verification_failed},
      {"a broken root, current version", with_header(broken_root), K::verification_failed},
      {"a broken root, other version", with_header(broken_root, '9'), K::verification_failed},
      {"three payload bytes", with_header(std::vector<uint8_t>{1, 2, 3}), K::verification_failed},
      // The checksum is compared before verification decides, although the
      // two run side by side for a payload of a megabyte or more.
      {"a broken root and another checksum", with_other_checksum(with_header(broken_root)),
       K::checksum_mismatch},
      {"a broken root in a large payload and another checksum",
       with_other_checksum(with_header(large_broken_root)), K::checksum_mismatch},
      {"a broken root in a large payload", with_header(large_broken_root), K::verification_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::variant<Engine, ImageLoadError> loaded = engine_testing::load_image(c.bytes);
    ASSERT_TRUE(std::holds_alternative<ImageLoadError>(loaded));
    const ImageLoadError from_bytes = std::get<ImageLoadError>(loaded);
    EXPECT_EQ(from_bytes.kind, c.kind);
    // The same refusal from the bytes in an aligned buffer.
    loaded = engine_testing::load_image(in_buffer(c.bytes));
    ASSERT_TRUE(std::holds_alternative<ImageLoadError>(loaded));
    const ImageLoadError from_buffer = std::get<ImageLoadError>(loaded);
    EXPECT_EQ(from_buffer.kind, c.kind);
    EXPECT_EQ(from_buffer.stored_checksum, from_bytes.stored_checksum);
    EXPECT_EQ(from_buffer.computed_checksum, from_bytes.computed_checksum);
    EXPECT_EQ(from_buffer.format_version, from_bytes.format_version);
    EXPECT_EQ(from_buffer.verification.has_value(), from_bytes.verification.has_value());
  }
}

TEST(EngineImage, RefusesImagesThatWouldFailAQuery) {
  // Engine images with one payload byte changed and the checksum made right
  // again (fixtures/README.md): each broke a reader's invariant, so that a
  // query failed and poisoned the engine's lock. With the byte restored the
  // same image loads and answers.
  struct Case {
    const char* file;
    size_t image_byte;  // counted from the start of the header
    uint8_t flip;
    std::string_view invariant;
  };
  const Case cases[] = {
      {"poison_sorted_map.img", 222'246, 0x3D,
       "opt_domains_map_index and opt_domains_map_values differ in length"},
      {"poison_unreachable.img", 544'545, 0xA4, "hostname_anchor without hostname"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = read_fixture(c.file);
    const std::vector<uint8_t> poisoned(text.begin(), text.end());
    ASSERT_GT(poisoned.size(), c.image_byte);
    const std::variant<Engine, ImageLoadError> refused = engine_testing::load_image(poisoned);
    ASSERT_TRUE(std::holds_alternative<ImageLoadError>(refused));
    const ImageLoadError& error = std::get<ImageLoadError>(refused);
    EXPECT_EQ(error.kind, ImageLoadError::Kind::verification_failed);
    ASSERT_TRUE(error.verification.has_value());
    EXPECT_EQ(error.verification->kind, VerificationErrorKind::broken_invariant);
    EXPECT_EQ(error.verification->name, c.invariant);

    std::vector<uint8_t> payload(poisoned.begin() + kImageHeaderSize, poisoned.end());
    payload[c.image_byte - kImageHeaderSize] ^= c.flip;
    std::variant<Engine, ImageLoadError> restored =
        engine_testing::load_image(with_header(payload));
    ASSERT_TRUE(std::holds_alternative<Engine>(restored));
    const Engine& engine = std::get<Engine>(restored);
    EXPECT_EQ(verdict(engine, "https://adnxs.com/x.js", "https://www.youtube.com/watch", "script"),
              1);
    EXPECT_EQ(
        verdict(engine, "https://example.com/x.js", "https://www.youtube.com/watch", "script"), 0);
  }
}

TEST(EngineImage, NoQueryFailsOnAnImageThatLoads) {
  // Every payload byte of a small image of every rule kind set to 0, 0xFF,
  // itself plus 4, and itself with bit 0 or bit 5 flipped, with a header
  // made right for it: what loads answers every query without an internal
  // error.
  const std::vector<uint8_t> good = build({"||ads.example^\n"
                                           "||tracker.example^$third-party,domain=a.com|~b.a.com\n"
                                           "/banner/*$image\n"
                                           "/ad[0-9]+x/\n"
                                           "|https://x.example/path|\n"
                                           "@@||cdn.example^$script\n"
                                           "||r.example^$redirect=noop.js\n"
                                           "$removeparam=utm_source\n"
                                           "@@||a.com^$generichide\n"
                                           "||*.w.example/p*q$script\n",
                                           "a.com##.ad\n"
                                           "b.a.com#@#.ad\n"
                                           "a.com##+js(set-constant, x, 1)\n"
                                           "b.a.com#@#+js()\n"
                                           "##.banner\n"
                                           "###top\n"
                                           "##.banner > img\n"
                                           "##div[data-ad]\n"
                                           "a.com##.x:remove()\n"})
                                        .write_image();
  const std::span<const uint8_t> payload(good.begin() + kImageHeaderSize, good.end());
  const char* const requests[][3] = {
      {"https://ads.example/x.js", "https://a.com/", "script"},
      {"https://tracker.example/t", "https://b.a.com/", "image"},
      {"https://x.example/path", "https://x.example/", "document"},
      {"https://r.example/ad12x/banner/a", "https://a.com/", "image"},
      {"https://s.w.example/pq?utm_source=1", "https://a.com/", "script"},
  };
  const std::string_view classes[] = {"banner", "ad"};
  const std::string_view ids[] = {"top"};
  size_t loaded = 0;
  for (size_t at = 0; at < payload.size(); ++at) {
    for (const uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t(payload[at] + 4),
                                uint8_t(payload[at] ^ 0x01), uint8_t(payload[at] ^ 0x20)}) {
      std::vector<uint8_t> mutated(payload.begin(), payload.end());
      mutated[at] = value;
      std::variant<Engine, ImageLoadError> result =
          engine_testing::load_image(with_header(mutated));
      Engine* engine = std::get_if<Engine>(&result);
      if (engine == nullptr) continue;
      ++loaded;
      SCOPED_TRACE(::testing::Message() << "payload byte " << at << " set to " << int{value});
      ASSERT_TRUE(engine->load_resources(
          R"([{"name":"noop.js","aliases":[],"kind":{"mime":"application/javascript"},)"
          R"("content":"KGZ1bmN0aW9uKCl7fSkoKTs=","dependencies":[],"permission":0}])"));
      for (const auto& r : requests) {
        const std::optional<Request> request = Request::build(r[0], r[1], r[2], "get");
        ASSERT_TRUE(request.has_value());
        EXPECT_NO_THROW((void)engine_testing::check(*engine, *request));
      }
      for (const char* page : {"https://b.a.com/", "https://x.example/"}) {
        EXPECT_NO_THROW((void)engine_testing::query_page(*engine, page));
      }
      EXPECT_NO_THROW((void)engine_testing::hidden_selectors(*engine, classes, ids, {}));
    }
  }
  EXPECT_GT(loaded, payload.size());  // many mutations load
}

}  // namespace
}  // namespace veltrosia
