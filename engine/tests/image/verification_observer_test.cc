// The observed verification walk: it decides as verification does, and it
// reports every object it checks where the readers find it.
#include "image/verification_observer.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "image/unsafe_tools.h"
#include "image/verification.h"
#include "test_support/image_builder.h"
#include "test_support/image_bytes.h"

namespace veltrosia {
namespace {

using test_support::position_of;
using test_support::root_of;

// Records the walk's reports and checks, as they arrive, that they nest and
// that every range reported lies inside the payload.
class RecordingObserver final : public VerificationObserver {
 public:
  explicit RecordingObserver(std::span<const uint8_t> payload) : payload_(payload) {}

  void enter_table(std::string_view type, uint64_t position, uint64_t vtable,
                   uint64_t vtable_size) override {
    expect_inside(position, 4);
    expect_inside(vtable, vtable_size);
    ++tables[std::string(type)];
    open_.push_back({std::string(type), ""});
  }
  void leave_table() override {
    ASSERT_FALSE(open_.empty());
    EXPECT_FALSE(open_.back().type.empty()) << "a vector left as a table";
    open_.pop_back();
  }
  void field(std::string_view name, uint64_t position, uint64_t size, bool reference) override {
    ASSERT_FALSE(open_.empty());
    ASSERT_FALSE(open_.back().type.empty()) << "field " << name << " outside a table";
    expect_inside(position, size);
    if (reference) {
      EXPECT_EQ(size, 4u);
    }
    open_.back().field = std::string(name);
    field_positions[open_.back().type + "." + open_.back().field].push_back(position);
  }
  void enter_vector(uint64_t position, uint64_t count, uint64_t element_size,
                    VectorElements) override {
    expect_inside(position, 4 + count * element_size);
    ASSERT_FALSE(open_.empty());
    open_.push_back({"", context() + "[]"});
  }
  void leave_vector() override {
    ASSERT_FALSE(open_.empty());
    EXPECT_TRUE(open_.back().type.empty()) << "a table left as a vector";
    open_.pop_back();
  }
  void string(uint64_t position, uint64_t length) override {
    expect_inside(position, 4 + length + 1);
    if (position + 4 + length > payload_.size()) return;
    strings[context()].emplace_back(reinterpret_cast<const char*>(payload_.data() + position + 4),
                                    length);
    string_positions[context()].push_back(position);
  }

  bool balanced() const { return open_.empty(); }

  std::map<std::string, int> tables;
  // By "Type.field", with "[]" for the elements of a vector.
  std::map<std::string, std::vector<std::string>> strings;
  std::map<std::string, std::vector<uint64_t>> string_positions;
  std::map<std::string, std::vector<uint64_t>> field_positions;

 private:
  struct Open {
    std::string type;   // empty for a vector
    std::string field;  // a table's current field; a vector's context
  };
  // "Type.field" of the innermost open table, or the context of the vector.
  std::string context() const {
    if (open_.empty()) return "";
    const Open& last = open_.back();
    return last.type.empty() ? last.field : last.type + "." + last.field;
  }
  void expect_inside(uint64_t position, uint64_t size) {
    EXPECT_LE(position + size, payload_.size()) << "at " << position << ", " << size << " bytes";
  }

  std::span<const uint8_t> payload_;
  std::vector<Open> open_;
};

TEST(VerificationObserverTest, ReportsEveryObjectOfTheFullImage) {
  const std::vector<uint8_t> payload = test_support::full_image();
  const AlignedImageBuffer buffer = AlignedImageBuffer::copy_from(payload);
  RecordingObserver observer(buffer.data());
  ASSERT_EQ(verify_image_root(buffer.data(), observer), std::nullopt);
  EXPECT_TRUE(observer.balanced());

  // Rules reached from several keys are reported each time: the rule of
  // "track" from three, that of "/ads/" from two. The lists, the cosmetic
  // table and the sources are each reached once.
  for (const auto& [type, count] : std::map<std::string, int>{{"ImageRoot", 1},
                                                              {"NetworkFilterList", 8},
                                                              {"NetworkFilter", 6},
                                                              {"CosmeticFilterTable", 1},
                                                              {"HostnameSpecificRules", 2},
                                                              {"SourceInfo", 2}}) {
    EXPECT_EQ(observer.tables[type], count) << type;
  }
  using Texts = std::vector<std::string>;
  Texts patterns = observer.strings["NetworkFilter.single_pattern"];
  std::sort(patterns.begin(), patterns.end());
  EXPECT_EQ(patterns, (Texts{"/ads/", "/ads/", "banner", "track", "track", "track"}));
  EXPECT_EQ(observer.strings["NetworkFilter.multi_patterns[]"].size(), 12u);
  EXPECT_EQ(observer.strings["SourceInfo.title"], (Texts{"Ads",
                                                         "Tr\xc3\xa4"
                                                         "cking"}));
  EXPECT_EQ(observer.strings["SourceInfo.invalid_lines[]"], (Texts{"##", "$$bad", "##", "$$bad"}));
  EXPECT_EQ(observer.strings["HostnameSpecificRules.unhide[]"].size(), 2u);
  EXPECT_EQ(observer.strings["CosmeticFilterTable.hostname_hide_values[]"].size(), 3u);
  EXPECT_EQ(observer.strings["CosmeticFilterTable.misc_generic_selectors[]"],
            (Texts{"div[data-ad]", "a[href^=\"https://ads.\"]"}));
  EXPECT_EQ(observer.strings["StringVector.data[]"].size(), 4u);  // the complex rules
  // Scalar fields as they are stored: the one-byte `debug`, and the masks of
  // all rules but "banner", whose mask is the default and is not stored.
  EXPECT_EQ(observer.field_positions["ImageRoot.debug"].size(), 1u);
  EXPECT_EQ(observer.field_positions["NetworkFilter.mask"].size(), 5u);

  // In the walk's order, where the readers find them.
  const flat::ImageRoot& root = root_of(payload);
  EXPECT_EQ(observer.string_positions["SourceInfo.title"],
            (std::vector<uint64_t>{position_of(payload, root.source_info()->Get(0)->title()),
                                   position_of(payload, root.source_info()->Get(1)->title())}));
  std::vector<uint64_t> pattern_positions;
  for (const flat::NetworkFilterList* list : *root.network_rules()) {
    for (const auto* rules : {list->filter_map_values(), list->opt_domains_map_values()}) {
      for (const flat::NetworkFilter* rule : *rules) {
        pattern_positions.push_back(position_of(payload, rule->single_pattern()));
      }
    }
  }
  EXPECT_EQ(observer.string_positions["NetworkFilter.single_pattern"], pattern_positions);
}

auto error_fields(const std::optional<VerificationError>& error) {
  return error ? std::optional(std::tuple(error->kind, error->name, error->begin, error->end,
                                          error->signed_offset))
               : std::nullopt;
}

// Every byte of the full image set to a few values, and every truncation:
// the observed walk (always the full walk) decides and reports as
// verification does, and never reports a range outside the payload.
TEST(VerificationObserverTest, DecidesAsVerificationOnEveryMutation) {
  const std::vector<uint8_t> good = test_support::full_image();
  const auto expect_same = [](const std::vector<uint8_t>& payload) {
    const AlignedImageBuffer buffer = AlignedImageBuffer::copy_from(payload);
    RecordingObserver observer(buffer.data());
    EXPECT_EQ(error_fields(verify_image_root(buffer.data(), observer)),
              error_fields(verify_image_root(buffer.data())));
  };
  for (size_t at = 0; at < good.size(); ++at) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t(good[at] ^ 0x01),
                          uint8_t(good[at] ^ 0x80), uint8_t(good[at] + 4)}) {
      SCOPED_TRACE(::testing::Message() << "byte " << at << " set to " << int{value});
      std::vector<uint8_t> payload = good;
      payload[at] = value;
      expect_same(payload);
    }
  }
  for (size_t size = 0; size < good.size(); ++size) {
    SCOPED_TRACE(::testing::Message() << "first " << size << " bytes");
    expect_same(std::vector<uint8_t>(good.begin(), good.begin() + size));
  }
}

}  // namespace
}  // namespace veltrosia
