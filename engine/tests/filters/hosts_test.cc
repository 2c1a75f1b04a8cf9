/*
 * Tests reading hosts-file entries. `parse_hosts_line` extracts the single hostname of a line, or
 * nothing when the line is a comment, names localhost or has more than one name, and it yields
 * nothing when only cosmetic rules are selected. `NetworkFilter::from_hosts_entry` turns a name
 * into a filter equivalent to the rule "||name^", or refuses it. `has_hosts_name_reject_char` is
 * the character test behind some of those refusals.
 */
#include "filters/hosts.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/hashes.h"
#include "filters/network.h"

namespace veltrosia {
namespace {

using Error = NetworkFilterParseError;

TEST(HostsLine, Hostname) {
  const struct Case {
    const char* line;
    // The localhost check in this step is case-sensitive: "LOCALHOST" passes here and is only
    // refused later by from_hosts_entry.
    const char* hostname;  // nullptr: unsupported_line
  } kCases[] = {
      {"0.0.0.0 ads.example.com", "ads.example.com"},
      {"ads.example.com", "ads.example.com"},
      {"0.0.0.0\t \u3000ads.example.com", "ads.example.com"},
      {"0.0.0.0 a.com # blocked", "a.com"},
      {"0.0.0.0 a.com#blocked", "a.com"},
      {"# a comment", nullptr},
      {"! a comment", nullptr},
      {"#", nullptr},
      {"127.0.0.1 localhost", nullptr},
      {"localhost", nullptr},
      {"127.0.0.1 LOCALHOST", "LOCALHOST"},
      {"0.0.0.0 a.com b.com", nullptr},
      {"0.0.0.0", "0.0.0.0"},
      {"a.com\u00a0b.com", "b.com"},             // a no-break space separates fields
      {"a.com\u200bb.com", "a.com\u200bb.com"},  // a zero width space does not
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    const std::optional<std::string_view> got = parse_hosts_line(c.line, RuleSelection::all);
    if (c.hostname == nullptr) {
      EXPECT_FALSE(got.has_value());
    } else {
      EXPECT_EQ(got, std::optional<std::string_view>(c.hostname));
    }
    // Hosts lines are network rules, so selecting network rules only changes nothing, and
    // selecting cosmetic rules only always yields nothing.
    EXPECT_EQ(parse_hosts_line(c.line, RuleSelection::network_only), got);
    EXPECT_FALSE(parse_hosts_line(c.line, RuleSelection::cosmetic_only).has_value());
  }
}

TEST(HostsEntry, Rule) {
  const struct Case {
    const char* name;
    const char* hostname;
  } kCases[] = {
      {"ads.example.com", "ads.example.com"},     {"A.COM", "a.com"},     {"a_b.com", "a_b.com"},
      {"m\xc3\xbcnchen.de", "xn--mnchen-3ya.de"}, {"0.0.0.0", "0.0.0.0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The filter must be the same with and without debug, except for the kept line.
    for (const bool debug : {false, true}) {
      NetworkFilterResult result = NetworkFilter::from_hosts_entry(c.name, debug);
      ASSERT_TRUE(std::holds_alternative<NetworkFilter>(result));
      const NetworkFilter& filter = std::get<NetworkFilter>(result);
      const std::string line = std::string("||") + c.name + "^";
      // The hostname is lower-cased and IDNA-encoded. For example, "münchen.de" becomes
      // "xn--mnchen-3ya.de".
      EXPECT_EQ(filter.hostname->view(), c.hostname);
      // The id hashes the rule text built from the name as written, not the hosts line and not the
      // lower-cased hostname.
      EXPECT_EQ(filter.id, hash_text(line));
      EXPECT_EQ(filter.mask, network_mask::default_mask);
      EXPECT_EQ(filter.option_flags, 0);
      EXPECT_EQ(filter.pattern.kind(), FilterPattern::Kind::empty);
      EXPECT_FALSE(filter.opt_domains || filter.opt_not_domains || filter.opt_to_domains ||
                   filter.opt_not_to_domains || filter.modifier_option || filter.tag);
      ASSERT_EQ(filter.raw_line.has_value(), debug);
      if (debug) {
        EXPECT_EQ(filter.raw_line->view(), line);
      }
      // The record equals the parse of the rule it stands for, but for its id.
      const NetworkFilter parsed =
          std::get<NetworkFilter>(NetworkFilter::from_rule_text(line, false));
      EXPECT_EQ(parsed.mask, filter.mask);
      // The id is left out of this comparison, so only the mask and the badfilter key must match.
      EXPECT_EQ(NetworkFilter::badfilter_key(parsed), NetworkFilter::badfilter_key(filter));
    }
  }
}

TEST(HostsEntry, Refused) {
  const struct Case {
    const char* name;
    Error error;
  } kCases[] = {
      {"com", Error::invalid_hosts_entry},
      {".com", Error::invalid_hosts_entry},
      {"a.com.", Error::invalid_hosts_entry},
      {"LOCALHOST", Error::invalid_hosts_entry},
      {"a*b.com", Error::invalid_hosts_entry},
      {"a:b.com", Error::invalid_hosts_entry},
      {"a/b.com", Error::invalid_hosts_entry},
      {"a`b.com", Error::invalid_hosts_entry},
      {"a\u2003b.com", Error::invalid_hosts_entry},  // em space
      {"a\u0085b.com", Error::invalid_hosts_entry},  // next line
      {"xn--a.com", Error::hostname_idna_failure},
      {"a\xe2\x80\x8d.com", Error::hostname_idna_failure},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    NetworkFilterResult result = NetworkFilter::from_hosts_entry(c.name, false);
    ASSERT_TRUE(std::holds_alternative<Error>(result));
    EXPECT_EQ(std::get<Error>(result), c.error);
  }
}

TEST(HostsEntry, RejectCharactersAreExactlyTheFixedSet) {
  const std::string reject = "/^*!?$&(){}[]+=~`|@,'\"><:;";
  for (int c = 0; c < 0x80; ++c) {
    const char ch = static_cast<char>(c);
    // Besides the fixed set, the ASCII controls tab through carriage return and the space are
    // rejected. Every other code below 0x80 must pass, so any change to the set shows up here.
    const bool expected =
        reject.find(ch) != std::string::npos || (c >= 0x09 && c <= 0x0d) || c == ' ';
    SCOPED_TRACE(c);
    EXPECT_EQ(has_hosts_name_reject_char(std::string(1, ch)), expected);
  }
  // '-', '_', '.' and non-ASCII bytes are never rejected by this check.
  EXPECT_FALSE(has_hosts_name_reject_char("a-b_c.\xc3\xa9"));
}

}  // namespace
}  // namespace veltrosia
