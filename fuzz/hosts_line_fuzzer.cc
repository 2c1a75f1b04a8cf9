// One hosts-file line through the hosts line reader and, when it names a
// hostname, through the hosts entry rule maker.
//
// Checks: the hostname is a slice of the line without rejected characters
// and never "localhost"; a cosmetic-only list takes no line; the entry rule
// is deterministic and, when made, is a "||" rule whose hostname is UTF-8.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "filters/hosts.h"
#include "filters/network.h"
#include "fuzz_support.h"

namespace veltrosia::fuzz {
namespace {

int test_hosts_line(std::string_view line) {
  expect(!parse_hosts_line(line, RuleSelection::cosmetic_only),
         "a cosmetic-only list takes no hosts line");
  const std::optional<std::string_view> hostname = parse_hosts_line(line, RuleSelection::all);
  expect(hostname == parse_hosts_line(line, RuleSelection::network_only),
         "network-only reads hosts lines as all does");
  if (!hostname) return 0;
  expect(hostname->data() >= line.data() &&
             hostname->data() + hostname->size() <= line.data() + line.size(),
         "the hostname is a slice of the line");
  expect(!hostname->empty() && *hostname != "localhost", "a usable hostname");
  expect(is_valid_utf8(*hostname), "the hostname is UTF-8");

  NetworkFilterResult rule = NetworkFilter::from_hosts_entry(*hostname, true);
  NetworkFilterResult again = NetworkFilter::from_hosts_entry(*hostname, false);
  expect(rule.index() == again.index(), "entry rules are deterministic");
  if (const auto* filter = std::get_if<NetworkFilter>(&rule)) {
    const auto* other = std::get_if<NetworkFilter>(&again);
    expect(filter->hostname.has_value() && other->hostname.has_value(), "a hostname rule");
    expect(filter->hostname->view() == other->hostname->view(), "the same hostname");
    expect(filter->mask == other->mask, "the same mask");
    expect(NetworkFilter::badfilter_key(*filter) == NetworkFilter::badfilter_key(*other),
           "the same badfilter key");
    expect(is_valid_utf8(filter->hostname->view()), "the rule hostname is UTF-8");
  }
  return 0;
}

}  // namespace
}  // namespace veltrosia::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return veltrosia::fuzz::on_rule_line(data, size, veltrosia::fuzz::test_hosts_line);
}
