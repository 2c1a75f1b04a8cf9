// The rules stored under key 0 of a list's token index, which every request
// nominates, kept beside the image with what rules most requests out cheaply.
//
// Every request that no earlier rule matches tests all of a list's key-0
// rules (those without a usable token: mostly regular expressions and
// wildcard patterns). For each of them this keeps its mask and the literal
// texts its url text must hold for it to match (`RequiredLiterals`: those of
// its compiled expression, or its plain pattern texts), so a request that
// fails the mask or lacks the literals skips the rule without reading its
// table or its expression. A skipped rule is one the full test refuses, so
// the searches find exactly the same rules, in the same order.
//
// Immutable to its readers once built (the literals of each rule are made
// on first need, published safely); any number of threads may read it. Valid while the
// image it was made of lives.
#ifndef VELTROSIA_NETWORK_ALWAYS_NOMINATED_H_
#define VELTROSIA_NETWORK_ALWAYS_NOMINATED_H_

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/containers/sorted_map.h"
#include "network/network_matchers.h"
#include "regex/regex_check.h"
#include "regex/required_literals.h"
#include "url/request.h"

namespace veltrosia {

class AlwaysNominatedRules {
 public:
  AlwaysNominatedRules(AlwaysNominatedRules&&) = default;
  AlwaysNominatedRules& operator=(AlwaysNominatedRules&&) = default;
  ~AlwaysNominatedRules();
  // The rules under key 0 of `map` (none when the map has no key 0), in
  // stored order; nullopt when the run reaches beyond the values vector
  // (its search then fails where it reaches that position, as before).
  static std::optional<AlwaysNominatedRules> of(const FilterMapView& map);

  // Hands `visit` each rule under key 0, in stored order, that may match
  // `request`, until it returns true; returns whether it did. Rules left out
  // fail the mask tests or lack a required literal. `regex_check` gives
  // the bigrams of the request's url texts during a check.
  template <typename Visit>
  bool visit(const Request& request, RegexCheck& regex_check, Visit& visit) const {
    if (passing_.empty()) {
      const RequestMaskTest mask_test = RequestMaskTest::of(request);
      for (size_t i = 0; i < rules_.size(); ++i) {
        const Rule& rule = rules_[i];
        if (mask_test.passes(rule.mask) && literals_may_match(rule, i, request, regex_check) &&
            visit(*rule.table)) {
          return true;
        }
      }
      return false;
    }
    for (uint64_t bits = passing_[kind_of(request)]; bits != 0; bits &= bits - 1) {
      const size_t i = static_cast<size_t>(std::countr_zero(bits));
      const Rule& rule = rules_[i];
      if (literals_may_match(rule, i, request, regex_check) && visit(*rule.table)) return true;
    }
    return false;
  }

  size_t size() const { return rules_.size(); }

  // What the mask tests read of a request, as one number below kKinds: its
  // type code (21 for every code from 21 on, which all test as `other`),
  // party, scheme (http, https, other) and method (get, head, post, other).
  static constexpr size_t kKinds = 22 * 2 * 3 * 4;
  static size_t kind_of(const Request& request);

 private:
  AlwaysNominatedRules() = default;

  // What a rule's url text must hold (see above).
  struct Literals {
    // Inactive when the text need hold nothing.
    RequiredLiterals literals;
    // literals.member_pair_bits(): tested first, on the text's bigrams.
    std::vector<uint16_t> pair_bits;
    // When not empty, these literals are provisional: the runs that the
    // rule's one expression text gives (literal_runs.h, compared as the url
    // text is made), each ended by '\0', and nothing else is set. A text
    // that holds them is tested again with the literals of the compiled
    // form, made then. (One string, usually within the object: the runs of
    // thousands of rules cost one allocation each.)
    std::string runs;
    // The provisional literals these replaced, kept alive for threads that
    // may still read them; owned.
    std::unique_ptr<const Literals> replaced;
  };

  struct Rule {
    const flat::NetworkFilter* table;
    NetworkFilterMask mask;
  };

  // The literals of rule `index`, made when a request that passes its mask
  // tests first reaches it: extracting them outlines the rule's expression,
  // which most rules of a long key-0 run never need. A rule of one
  // expression text that gives literal runs gets those first (provisional),
  // and the outlined literals only when a text holds the runs. Published as the
  // summaries' chunks are (rule_summary.h): made whole, then one
  // compare-exchange; a thread that loses frees its copy.
  const Literals& literals(size_t index) const {
    const Literals* made = literals_[index].load(std::memory_order_acquire);
    return made != nullptr ? *made : make_literals(index);
  }
  const Literals& make_literals(size_t index) const;
  // Replaces the provisional `made` of rule `index` by the outlined ones.
  const Literals& complete_literals(size_t index, const Literals& made) const;

  // Inlined into the visit loops, as the literals were when kept in place.
  [[gnu::always_inline]] bool literals_may_match(const Rule& rule, size_t index,
                                                 const Request& request,
                                                 RegexCheck& regex_check) const {
    const Literals& made = literals(index);
    if (!made.runs.empty()) [[unlikely]] {
      const std::string_view text = rule_url_text(rule.mask, request);
      if (!holds_runs(made.runs, text, regex_check.bigrams_for(text))) return false;
      return text_may_hold(complete_literals(index, made), rule, request, regex_check);
    }
    return text_may_hold(made, rule, request, regex_check);
  }

  // Whether `text` holds every run of `runs` (the form of Literals::runs):
  // the pairs of each on `bigrams` when given, then the run itself (a long
  // text's bigrams hold most pairs by chance).
  static bool holds_runs(std::string_view runs, std::string_view text, const TextBigrams* bigrams);

  static bool text_may_hold(const Literals& made, const Rule& rule, const Request& request,
                            RegexCheck& regex_check) {
    if (!made.literals.active()) return true;
    const std::string_view text = rule_url_text(rule.mask, request);
    const TextBigrams* bigrams = regex_check.bigrams_for(text);
    if (bigrams != nullptr && !made.pair_bits.empty())
      return holds_member(made.pair_bits, *bigrams);
    return made.literals.may_match(text, bigrams);
  }

  // Whether `bigrams` hold every bit of one member of `pair_bits` (the form
  // of RequiredLiterals::member_pair_bits).
  static bool holds_member(const std::vector<uint16_t>& pair_bits, const TextBigrams& bigrams) {
    const uint16_t* at = pair_bits.data();
    const uint16_t* const end = at + pair_bits.size();
    while (at != end) {
      const uint16_t* const member_end = at + 1 + *at;
      ++at;
      while (at != member_end && bigrams.has(*at)) ++at;
      if (at == member_end) return true;
      at = member_end;
    }
    return false;
  }

  std::vector<Rule> rules_;
  // Per rule, its literals once made (null before); owned.
  std::unique_ptr<std::atomic<const Literals*>[]> literals_;
  // With at most 64 rules, per request kind: bit i set when rule i passes
  // the mask tests for requests of that kind. Else empty (each rule's mask
  // is tested).
  std::vector<uint64_t> passing_;
};

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_ALWAYS_NOMINATED_H_
