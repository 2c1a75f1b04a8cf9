#include "lists.h"

#include <string>

#include <gtest/gtest.h>

namespace veltrosia {
namespace {

std::optional<std::string> text(const char* value) { return std::string(value); }

TEST(ListHeader, ReadsTheKnownKeys) {
  const ListHeader header = ListHeader::read_header(
      "[Adblock Plus 2.0]\n"
      "! Title: Example list\r\n"
      "! Homepage: https://example.com/list\n"
      "! Redirect: https://example.com/moved.txt\n"
      "! Expires: 4 days (update frequency)\n"
      "||ads.example^\n");
  EXPECT_EQ(header.title, text("Example list"));
  EXPECT_EQ(header.homepage, text("https://example.com/list"));
  EXPECT_EQ(header.redirect, text("https://example.com/moved.txt"));
  EXPECT_EQ(header.expires, ListExpiry::days(4));
}

TEST(ListHeader, TitleLines) {
  const struct {
    const char* list;
    std::optional<std::string> title;
  } kCases[] = {
      {"! Title: List", text("List")},
      {"!Title: List", text("List")},
      {"!  \t Title: List \u3000\r\n", text("List")},
      {"! Title: a: b", text("a: b")},        // the value runs from the first ": "
      {"! Title:  spaced", text(" spaced")},  // the value is not trimmed again
      {"! Title: first\n! Title: second", text("first")},
      {"! a plain comment\n! Title: List", text("List")},
      {"! Title:List", std::nullopt},
      {"! Title : List", std::nullopt},
      {"! title: List", std::nullopt},
      {"! TITLE: List", std::nullopt},
      {"! Title: ", std::nullopt},  // trimmed to "Title:", which has no ": "
      // What ends the header.
      {"||a.com^\n! Title: List", std::nullopt},
      {"\n! Title: List", std::nullopt},
      {"\r\n! Title: List", std::nullopt},
      {" ! Title: List", std::nullopt},
      {"\xEF\xBB\xBF! Title: List", std::nullopt},  // a byte-order mark
      {"# Title: List", std::nullopt},
      {"", std::nullopt},
      // A last line without a line feed keeps its carriage return, which the
      // trimming then drops.
      {"! Title: List\r", text("List")},
      // Only one carriage return goes with the line feed; the other is
      // White_Space and trimmed.
      {"! Title: List\r\r\n", text("List")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.list)));
    EXPECT_EQ(ListHeader::read_header(c.list).title, c.title);
  }
}

TEST(ListHeader, ReadsOnlyTheFirst1024Bytes) {
  const std::string filler_line = "! " + std::string(97, 'x') + "\n";  // 100 bytes
  std::string ten_lines;
  for (int i = 0; i < 10; ++i) ten_lines += filler_line;

  // A title line that starts after the window is not read.
  EXPECT_EQ(
      ListHeader::read_header(ten_lines + "! " + std::string(22, 'y') + "\n! Title: Late\n").title,
      std::nullopt);

  // A title line that crosses byte 1024 gives the part of its value inside
  // the window. "! Title: " takes bytes 1000..1008, the value starts at 1009.
  EXPECT_EQ(ListHeader::read_header(ten_lines + "! Title: abcdefghijklmnopqrstuvwxyz\n").title,
            text("abcdefghijklmno"));

  // The window is cut back to a character boundary: after 1023 bytes, a
  // character of two, three or four bytes is left out whole; one of two bytes
  // that ends at byte 1023 is kept.
  const std::string prefix = ten_lines + "! Title: " + std::string(14, 'a');  // 1023 bytes
  EXPECT_EQ(ListHeader::read_header(prefix + "\u00e9tail").title, text("aaaaaaaaaaaaaa"));
  EXPECT_EQ(ListHeader::read_header(prefix.substr(0, 1022) + "\u00e9tail").title,
            text("aaaaaaaaaaaaa\u00e9"));
  EXPECT_EQ(ListHeader::read_header(prefix + "\u20actail").title, text("aaaaaaaaaaaaaa"));
  EXPECT_EQ(ListHeader::read_header(prefix + "\xF0\x9F\x98\x80tail").title, text("aaaaaaaaaaaaaa"));
}

TEST(ListHeader, CutsMalformedBytesWithinBounds) {
  // A text of nothing but continuation bytes has an empty window; in one with
  // a run of them the window ends just before the last byte that is not one.
  EXPECT_EQ(ListHeader::read_header(std::string(2000, '\x80')), ListHeader{});
  EXPECT_EQ(ListHeader::read_header("! Title: \xFF\xFE" + std::string(2000, '\x80')).title,
            text("\xFF"));
}

TEST(ListHeader, ExpiresUntilAValidOne) {
  const struct {
    const char* list;
    std::optional<ListExpiry> expires;
  } kCases[] = {
      {"! Expires: 4 days", ListExpiry::days(4)},
      {"! Expires: 15 days\n! Expires: 12 hours", ListExpiry::hours(12)},
      {"! Expires: 1 day\n! Expires: 12 hours", ListExpiry::days(1)},
      {"! Expires: 4days\n! Expires: +4 days\n! Expires: 2 hour", ListExpiry::hours(2)},
      {"! Expires: soon", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(ListHeader::read_header(c.list).expires, c.expires);
  }
}

TEST(ListExpiry, Parse) {
  const struct {
    const char* value;
    std::optional<ListExpiry> expiry;
  } kCases[] = {
      {"4 days", ListExpiry::days(4)},
      {"4 days (update frequency)", ListExpiry::days(4)},
      {"1 day", ListExpiry::days(1)},
      {"14 days", ListExpiry::days(14)},
      {"007 days", ListExpiry::days(7)},
      {"000000000000000000000000007 days", ListExpiry::days(7)},
      {"12 hours", ListExpiry::hours(12)},
      {"1 hour", ListExpiry::hours(1)},
      {"336 hours", ListExpiry::hours(336)},
      {"15 days", std::nullopt},
      {"0 days", std::nullopt},
      {"337 hours", std::nullopt},
      {"0 hours", std::nullopt},
      {"256 days", std::nullopt},
      {"65536 hours", std::nullopt},
      {"99999999999999999999 hours", std::nullopt},
      {"+4 days", std::nullopt},
      {"-4 days", std::nullopt},
      {"+ days", std::nullopt},
      {"- days", std::nullopt},
      {" days", std::nullopt},
      {"4days", std::nullopt},
      {"4  days", std::nullopt},
      {"4 Days", std::nullopt},
      {"4 weeks", std::nullopt},
      {"4\tdays", std::nullopt},
      {"4.5 days", std::nullopt},
      {"\xd9\xa4 days", std::nullopt},  // ARABIC-INDIC DIGIT FOUR
      {"4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ListExpiry::parse(c.value), c.expiry);
  }
}

TEST(EngineSources, AddListKeepsOrderTextHeaderAndSettings) {
  EngineSources sources;
  const ListParseSettings hosts{ListFormat::hosts, RuleSelection::network_only,
                                PermissionBits{0x05}};
  const ListHeader first = sources.add_list("! Title: One\n||a.com^\n", ListParseSettings{});
  sources.add_list("0.0.0.0 ads.example\n", hosts);

  EXPECT_EQ(first.title, text("One"));
  ASSERT_EQ(sources.lists.size(), 2u);
  EXPECT_EQ(sources.lists[0].text, "! Title: One\n||a.com^\n");
  EXPECT_EQ(sources.lists[0].metadata, first);
  EXPECT_EQ(sources.lists[0].options, ListParseSettings{});
  EXPECT_EQ(sources.lists[1].metadata, ListHeader{});
  EXPECT_EQ(sources.lists[1].options, hosts);
  EXPECT_FALSE(sources.debug);
}

}  // namespace
}  // namespace veltrosia
