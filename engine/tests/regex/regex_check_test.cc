#include "regex/regex_check.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "regex/regex_manager.h"

namespace veltrosia {
namespace {

bool has_pair(const TextBigrams& bigrams, std::string_view pair) {
  return bigrams.has(TextBigrams::bit_of(pair[0], pair[1]));
}

// A text gets the bigrams of the check text it lies in (whole, a part, or
// empty at its end), and none when it lies in neither, before the check
// begins, after it ends, or once the manager's lock is taken again.
TEST(RegexCheckTest, BigramsOnlyForTextsInsideTheCheckTexts) {
  const std::string url = "http://x.com/ADS/q";
  const std::string lower = "http://x.com/ads/q";
  const std::string other = "http://x.com/ads/q";  // same bytes, other storage
  RegexManager manager;
  RegexCheck& check = manager.check();
  EXPECT_EQ(check.bigrams_for(lower), nullptr);

  check.begin(url, lower);
  const struct {
    std::string_view text;
    const char* pair;  // a pair of the whole check text holding `text`
    bool found;
  } kCases[] = {
      {lower, "ad", true},
      {std::string_view(lower).substr(12), "ad", true},
      {std::string_view(lower).substr(lower.size()), "ad", true},
      {url, "AD", true},
      {std::string_view(url).substr(13, 3), "AD", true},
      {other, nullptr, false},
      {std::string_view(lower.data(), lower.size() + 1), nullptr, false},  // runs past its end
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.text << " found " << c.found);
    const TextBigrams* bigrams = check.bigrams_for(c.text);
    ASSERT_EQ(bigrams != nullptr, c.found);
    if (bigrams != nullptr) {
      EXPECT_TRUE(has_pair(*bigrams, c.pair));
    }
  }
  EXPECT_FALSE(has_pair(*check.bigrams_for(lower), "AD"));
  EXPECT_FALSE(has_pair(*check.bigrams_for(url), "ad"));

  check.end();
  EXPECT_EQ(check.bigrams_for(lower), nullptr);
  check.begin(url, lower);
  manager.on_lock();
  EXPECT_EQ(check.bigrams_for(lower), nullptr);
}

// A check that begins anew makes the bigrams of its new texts, also when
// they lie in the storage of the texts before.
TEST(RegexCheckTest, ANewCheckMakesTheBigramsOfItsTexts) {
  std::string lower = "http://x.com/ads/q";
  RegexManager manager;
  RegexCheck& check = manager.check();
  check.begin(lower, lower);
  ASSERT_TRUE(has_pair(*check.bigrams_for(lower), "ad"));
  check.end();
  lower.replace(13, 3, "zzz");
  check.begin(lower, lower);
  EXPECT_FALSE(has_pair(*check.bigrams_for(lower), "ad"));
  EXPECT_TRUE(has_pair(*check.bigrams_for(lower), "zz"));
}

}  // namespace
}  // namespace veltrosia
