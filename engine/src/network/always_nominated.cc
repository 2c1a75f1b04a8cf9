#include "network/always_nominated.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "network/literal_runs.h"
#include "regex/regex_translation.h"
#include "regex/rule_regex.h"

namespace veltrosia {
namespace {

namespace m = network_mask;

// Whether the matcher tests the rule's pattern through its compiled
// expression (else it compares the pattern texts themselves).
bool tested_as_expression(NetworkFilterMask mask) {
  if (mask & m::hostname_anchor) return (mask & m::wildcard_regex) != 0;
  return (mask & (m::wildcard_regex | m::complete_regex)) != 0;
}

// The literals the rule's url text holds whenever the rule matches. An
// expression's are those its compiled form keeps (the same arguments as the
// regex cache compiles it with). Plain texts are each compared with the url
// text or a part of it (equal, prefix, suffix or contained), so one of them
// occurs in it; a void pattern gives none.
RequiredLiterals literals_of(const flat::NetworkFilter& table, NetworkFilterMask mask) {
  const StoredPattern pattern = StoredPattern::of(table);
  if (pattern.is_void()) return {};
  const std::vector<std::string_view> texts = pattern.texts();
  if (tested_as_expression(mask)) {
    const RuleRegex regex = RuleRegex::outline(
        texts, (mask & m::right_anchor) != 0, (mask & m::left_anchor) != 0,
        (mask & m::complete_regex) != 0,
        (mask & m::match_case) != 0 ? TextCase::any : TextCase::lowercase, RegexLimits());
    return regex.required_literals();
  }
  std::vector<std::string> atoms(texts.begin(), texts.end());
  std::vector<uint32_t> indices;
  std::vector<RequiredLiterals::Member> members;
  for (uint32_t i = 0; i < atoms.size(); ++i) {
    indices.push_back(i);
    members.push_back({i, 1, 0});
  }
  return RequiredLiterals(std::move(atoms), std::move(indices), std::move(members),
                          /*fold_case=*/false);
}

// The literal runs of the rule's one expression text (literal_runs.h), each
// ended by '\0'; empty unless the rule is a regular expression of one text
// that gives runs. The url text is lower-cased unless the rule matches
// case, and the expression runs on it case-sensitively, so the runs are
// lower-cased as the text is: a run with an upper-case letter is then
// refused by no lower-cased text, and its rule matches none.
std::string runs_of(const flat::NetworkFilter& table, NetworkFilterMask mask) {
  if ((mask & m::complete_regex) == 0 || !tested_as_expression(mask)) return {};
  const StoredPattern pattern = StoredPattern::of(table);
  if (pattern.is_void()) return {};
  const std::vector<std::string_view> texts = pattern.texts();
  if (texts.size() != 1 || texts[0].empty()) return {};
  const bool lower = (mask & m::match_case) == 0;
  std::string joined;
  for (const std::string& run : literal_runs(expression_for(texts[0], false, false, true))) {
    for (char c : run)
      joined += lower && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    joined += '\0';
  }
  return joined;
}

// The type codes that the mask tests tell apart (from 21 on, all test as
// `other`), and the methods they tell apart (every other as `other`).
constexpr size_t kTypeCodes = 22;
constexpr std::array<RequestMethod, 3> kMethods = {RequestMethod::get, RequestMethod::head,
                                                   RequestMethod::post};

// A request of kind `kind` (see AlwaysNominatedRules::kind_of), as far as
// the mask tests read it.
Request request_of_kind(size_t kind) {
  Request request;
  const size_t method = kind % 4;
  const size_t scheme = kind / 4 % 3;
  request.third_party = kind / 12 % 2 == 1;
  request.request_type = static_cast<RequestType>(kind / 24);
  request.http = scheme == 0;
  request.https = scheme == 1;
  request.method = method < kMethods.size() ? kMethods[method] : RequestMethod::other;
  return request;
}

}  // namespace

std::optional<AlwaysNominatedRules> AlwaysNominatedRules::of(const FilterMapView& map) {
  AlwaysNominatedRules always;
  const std::span<const uint32_t> keys = map.keys();
  const std::optional<size_t> first = find_first_key(keys, uint32_t{0});
  if (!first) return always;
  for (size_t at = *first; at < keys.size() && keys[at] == 0; ++at) {
    if (at >= map.value_count()) return std::nullopt;
    const flat::NetworkFilter* table = map.value_at(at);
    always.rules_.push_back({table, table->mask()});
  }
  always.literals_ = std::make_unique<std::atomic<const Literals*>[]>(always.rules_.size());
  if (always.rules_.size() <= 64) {
    always.passing_.assign(kKinds, 0);
    for (size_t kind = 0; kind < kKinds; ++kind) {
      const RequestMaskTest mask_test = RequestMaskTest::of(request_of_kind(kind));
      for (size_t i = 0; i < always.rules_.size(); ++i) {
        if (mask_test.passes(always.rules_[i].mask)) always.passing_[kind] |= uint64_t{1} << i;
      }
    }
  }
  return always;
}

AlwaysNominatedRules::~AlwaysNominatedRules() {
  if (literals_ == nullptr) return;  // moved from
  for (size_t i = 0; i < rules_.size(); ++i) delete literals_[i].load(std::memory_order_relaxed);
}

const AlwaysNominatedRules::Literals& AlwaysNominatedRules::make_literals(size_t index) const {
  const Rule& rule = rules_[index];
  auto made = std::make_unique<Literals>();
  made->runs = runs_of(*rule.table, rule.mask);
  if (made->runs.empty()) {
    made->literals = literals_of(*rule.table, rule.mask);
    made->pair_bits = made->literals.member_pair_bits();
  }
  const Literals* expected = nullptr;
  if (literals_[index].compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
    return *made.release();
  }
  return *expected;  // another thread made them first
}

const AlwaysNominatedRules::Literals& AlwaysNominatedRules::complete_literals(
    size_t index, const Literals& provisional) const {
  const Rule& rule = rules_[index];
  auto made = std::make_unique<Literals>();
  made->literals = literals_of(*rule.table, rule.mask);
  made->pair_bits = made->literals.member_pair_bits();
  made->replaced.reset(&provisional);
  const Literals* expected = &provisional;
  if (literals_[index].compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
    return *made.release();
  }
  (void)made->replaced.release();  // still owned by the slot, or by its replacement
  return *expected;                // another thread completed them first
}

bool AlwaysNominatedRules::holds_runs(std::string_view runs, std::string_view text,
                                      const TextBigrams* bigrams) {
  while (!runs.empty()) {
    const size_t end = runs.find('\0');
    const std::string_view run = runs.substr(0, end);
    runs.remove_prefix(end + 1);
    if (bigrams != nullptr) {
      for (size_t i = 0; i + 1 < run.size(); ++i) {
        if (!bigrams->has(TextBigrams::bit_of(static_cast<unsigned char>(run[i]),
                                              static_cast<unsigned char>(run[i + 1])))) {
          return false;
        }
      }
    }
    if (text.find(run) == std::string_view::npos) return false;
  }
  return true;
}

size_t AlwaysNominatedRules::kind_of(const Request& request) {
  const size_t type = std::min<size_t>(static_cast<uint8_t>(request.request_type), kTypeCodes - 1);
  const size_t scheme = request.http ? 0 : request.https ? 1 : 2;
  size_t method = 3;
  for (size_t m = 0; m < kMethods.size(); ++m) {
    if (request.method == kMethods[m]) method = m;
  }
  return ((type * 2 + (request.third_party ? 1 : 0)) * 3 + scheme) * 4 + method;
}

}  // namespace veltrosia
