// Compiled regular expressions of network rules, and their cache.
//
// A rule whose pattern holds '*' or '^', or is a regular expression written
// between two '/', is matched through a `RuleRegex` made from its pattern
// texts (each translated as regex_translation.h describes, with the required
// literals of required_literals.h in front). Each `Blocker` keeps one
// `RegexManager` that caches the compiled form of every such rule it has
// tested, keyed by the rule's byte position in the image, and drops compiled
// forms that were not used for three minutes.
//
// Memory is bounded twice. Each compiled expression or set runs under its own
// RE2 memory budget, which holds its program and the automata RE2 builds
// lazily while matching; when an automaton's share runs out, RE2 matches with
// its NFA instead (slower, same answers). A rule's compiled form is charged
// the budgets of its expressions and sets plus what lies outside them (parse
// trees, kept texts), and the cache drops the least recently used compiled
// forms once the charges of one `RegexManager` pass `kRegexCacheBudget`.
// A rule with many pattern texts (a fused rule) is compiled as several sets
// of bounded size, so its compile cost grows linearly with its texts.
//
// Thread-safety: a `RuleRegex` is immutable once made and may be tested from
// any thread; a `RegexManager` is not thread-safe and lives behind its
// Blocker's lock.
#ifndef VELTROSIA_NETWORK_REGEX_MANAGER_H_
#define VELTROSIA_NETWORK_REGEX_MANAGER_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/functional/function_ref.h>

#include "filters/abstract_network.h"
#include "network/required_literals.h"

namespace veltrosia {

class RuleRegexPart;

// The memory charged to the compiled forms one `RegexManager` keeps, in
// bytes. Each compiled expression is charged at least its RE2 budget (the
// first of `kRegexMemoryBudgets`, 128 KiB), so this holds about 500 compiled
// rules, well above what browsing with the large real lists keeps in use
// (about 170 over a 100,000-request corpus), while hostile lists cannot
// make one engine hold more than this in compiled expressions.
inline constexpr size_t kRegexCacheBudget = size_t{64} << 20;

// The RE2 memory budgets (`max_mem`), ascending, tried in turn for one
// expression or set: it is compiled under the first that fits it. A budget
// bounds the program and the lazily built automata together, so a small one
// keeps a typical rule's automata small; the last, 10 MiB, is
// `kMaxRegexMemory`, which decides which expressions are refused as too
// large.
inline constexpr std::array<int64_t, 3> kRegexMemoryBudgets = {int64_t{128} << 10, int64_t{1} << 20,
                                                               int64_t{10} << 20};

// A rule's pattern texts are compiled in sets of at most this many
// expressions, of at most `kMaxSetExpressionBytes` together (a longer
// expression forms a set of its own). Keeps the cost of compiling one set
// bounded, so a fused rule's cost is linear in its texts.
inline constexpr size_t kMaxSetMembers = 64;
inline constexpr size_t kMaxSetExpressionBytes = 4096;

// The limits one `RegexManager` compiles and caches under. Tests use smaller
// ones.
struct RegexLimits {
  size_t cache_budget = kRegexCacheBudget;
  std::array<int64_t, 3> memory_budgets = kRegexMemoryBudgets;
  size_t set_members = kMaxSetMembers;
  size_t set_expression_bytes = kMaxSetExpressionBytes;
};

// A rule's pattern texts turned into a matcher. Immutable once made; `test`
// is safe for concurrent use.
class RuleRegex {
 public:
  enum class Kind : uint8_t { single_regex = 0, regex_set = 1, match_all = 2, invalid_regex = 3 };

  // `texts` are the rule's pattern texts in stored order (none for an empty
  // pattern). The anchors and `complete_regex` come from the rule's mask.
  // `text_case` is what the texts later given to `test` may hold; it only
  // decides how the required literals are searched. Repeated texts are
  // compiled once. A text longer than `kMaxRegexPatternBytes` is refused, as
  // the list parser refuses it.
  static RuleRegex from_patterns(std::span<const std::string_view> texts, bool right_anchor,
                                 bool left_anchor, bool complete_regex,
                                 TextCase text_case = TextCase::any,
                                 const RegexLimits& limits = RegexLimits());

  // Whether the expression (any member of a set) matches anywhere in `text`.
  // The expression runs only on texts that hold its required literals.
  bool test(std::string_view text) const { return test(text, nullptr); }
  // The same, with the bigrams of `text` (or null) for the literal check.
  bool test(std::string_view text, const TextBigrams* bigrams) const;

  Kind kind() const { return kind_; }
  // The literals a text must hold to match (inactive for `match_all`,
  // `invalid_regex` and expressions without usable literals).
  const RequiredLiterals& required_literals() const { return literals_; }
  // The regular-expression engine's message for `invalid_regex`; never shown.
  const std::string& error() const { return error_; }
  // The memory charged to this compiled form, in bytes: an upper bound of
  // what it holds now and may grow to while matching.
  size_t memory_charge() const { return charge_; }
  // How many RE2 objects (expressions and sets) it was compiled into.
  size_t part_count() const;

  RuleRegex(RuleRegex&&) noexcept;
  RuleRegex& operator=(RuleRegex&&) noexcept;
  ~RuleRegex();

 private:
  RuleRegex(Kind kind, std::string error);

  Kind kind_;
  std::string error_;
  // `single_regex` and `regex_set`: the compiled expressions and sets, any of
  // which may match.
  std::vector<RuleRegexPart> parts_;
  RequiredLiterals literals_;
  size_t charge_ = 0;
};

// Monotonic time as a duration since an arbitrary fixed point.
using MonotonicTime = std::chrono::nanoseconds;
// A source of monotonic time; a plain function so that tests can replace it.
using MonotonicClock = MonotonicTime (*)();
// Reads the steady clock.
MonotonicTime steady_now();

// The cache of compiled rule expressions of one `Blocker`. Not thread-safe:
// it lives behind the Blocker's `PoisonMutex`, and every call happens under
// that lock. Keeps the total charge of its compiled forms within
// `limits.cache_budget`, dropping the least recently used ones beyond it
// (the rule in use is kept even when it alone passes the budget); a dropped
// form is compiled again when next needed, so answers do not change.
class RegexManager {
 public:
  static constexpr MonotonicTime kSweepInterval = std::chrono::seconds(30);
  static constexpr MonotonicTime kDiscardAfter = std::chrono::seconds(180);

  explicit RegexManager(MonotonicClock clock = steady_now, RegexLimits limits = RegexLimits());

  // What taking the lock does: reads the clock once, and every 30 seconds
  // or more drops the compiled form of entries idle for 180 seconds or more.
  void on_lock();

  // One request check, between `begin_check` and `end_check`: `url` and
  // `url_lowercase` are the request's two url texts, which must stay alive
  // and unchanged until `end_check`. A text tested within the check that lies
  // inside one of them uses that text's bigrams, made once on first need
  // (those of a whole text rule out nothing its parts may hold). Taking the
  // lock (`on_lock`) also ends any check.
  void begin_check(std::string_view url, std::string_view url_lowercase);
  void end_check();

  // The bigrams of a text within the current check's texts, else null (the
  // literals are then searched in the text itself).
  const TextBigrams* bigrams_for(std::string_view text) {
    if (!in_check_) return nullptr;
    for (CheckText& check_text : check_texts_) {
      if (check_text.holds(text)) return &check_text.made_bigrams();
    }
    return nullptr;
  }

  // Tests the rule with key `key` (its table position) against `text`,
  // compiling it from `pattern_texts()` when it has no compiled form.
  // `mask` is the rule's mask (its anchor and complete-regex bits are used).
  // `text` is the rule's url text or a part of it: ASCII lower-cased unless
  // the mask has `match_case`.
  bool match_pattern(uint32_t mask,
                     absl::FunctionRef<std::vector<std::string_view>()> pattern_texts, uint64_t key,
                     std::string_view text);

  // For tests: whether `key` has an entry, and whether it is compiled.
  bool has_entry(uint64_t key) const { return regexes_.contains(key); }
  bool is_compiled(uint64_t key) const;
  size_t entry_count() const { return regexes_.size(); }
  // The total charge of the compiled forms held now.
  size_t memory_charged() const { return charged_; }

 private:
  struct RegexCacheEntry {
    std::optional<RuleRegex> regex;
    MonotonicTime last_use_time;
    // The number of the last use (`uses_` then): orders the compiled forms
    // from least to most recently used.
    uint64_t last_use = 0;
    // While `regex` is held: the key's index in `compiled_`.
    size_t slot = 0;
  };

  // Drops the compiled form of `entry` (held), with its charge and place.
  void drop_compiled(RegexCacheEntry& entry);
  // Drops least recently used compiled forms, other than `keep`'s, while the
  // charges pass the budget.
  void keep_within_budget(uint64_t keep);

  // One url text of the current check and its bigrams.
  struct CheckText {
    std::string_view text;
    TextBigrams bigrams;
    bool made = false;  // whether `bigrams` are those of `text`

    // Whether `part` lies inside `text`.
    bool holds(std::string_view part) const {
      const auto begin = reinterpret_cast<uintptr_t>(part.data());
      const auto first = reinterpret_cast<uintptr_t>(text.data());
      return begin >= first && begin + part.size() <= first + text.size();
    }
    const TextBigrams& made_bigrams() {
      if (!made) {
        bigrams.assign(text);
        made = true;
      }
      return bigrams;
    }
  };

  MonotonicClock clock_;
  RegexLimits limits_;
  absl::flat_hash_map<uint64_t, RegexCacheEntry> regexes_;
  // Keys of the entries holding a compiled form, in no order (few: each is
  // charged at least the smallest RE2 budget).
  std::vector<uint64_t> compiled_;
  // Uses counted so far.
  uint64_t uses_ = 0;
  // The total `memory_charge` of the compiled forms held.
  size_t charged_ = 0;
  MonotonicTime clock_time_;
  MonotonicTime last_sweep_;
  std::array<CheckText, 2> check_texts_;
  bool in_check_ = false;
};

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_REGEX_MANAGER_H_
