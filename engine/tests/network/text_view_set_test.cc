#include "network/text_view_set.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veltrosia {
namespace {

// Membership on both sides of the move into the hash set: each count of
// distinct members up to well past kInline, each inserted twice (the second
// time after all the others), then every member and some non-members asked.
TEST(TextViewSetTest, MembershipBeforeAndAfterItOutgrowsItsInlineMembers) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < 3 * TextViewSet::kInline; ++i) texts.push_back("t" + std::to_string(i));
  const std::vector<std::string> others = {"", "t", "T0", "t00", "x"};
  for (size_t count = 0; count <= texts.size(); ++count) {
    SCOPED_TRACE(count);
    TextViewSet set;
    EXPECT_TRUE(set.empty());
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < count; ++i) set.insert(texts[i]);
    }
    EXPECT_EQ(set.empty(), count == 0);
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(set.contains(texts[i]), i < count) << i;
    for (const std::string& other : others) EXPECT_FALSE(set.contains(other)) << other;
  }
}

TEST(TextViewSetTest, ComparesWholeTextsByteForByte) {
  const std::string with_nul("a\0b", 3);
  TextViewSet set;
  set.insert("x.js");
  set.insert(with_nul);
  EXPECT_TRUE(set.contains("x.js"));
  EXPECT_FALSE(set.contains("x.js:0"));
  EXPECT_FALSE(set.contains("X.js"));
  EXPECT_FALSE(set.contains("x.j"));
  EXPECT_TRUE(set.contains(with_nul));
  EXPECT_FALSE(set.contains("a"));
}

}  // namespace
}  // namespace veltrosia
