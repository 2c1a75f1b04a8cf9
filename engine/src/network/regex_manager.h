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
// Memory is bounded twice. Each compiled expression or set (a part) runs
// under its own RE2 memory budget, which holds its program and the automata
// RE2 builds lazily while matching; when an automaton's share runs out, RE2
// matches with its NFA instead (slower, same answers). A single expression
// gets the budget that holds the automaton of its program size
// (`automaton_budget`). Each part is charged its budget plus what lies
// outside it (parse trees, kept texts), each rule its kept texts and
// literals, and the cache drops the least recently used parts once the
// charges of one `RegexManager` pass `kRegexCacheBudget`: every part and
// rule is counted, those in use included. A rule with many pattern texts (a
// fused rule) is compiled as several sets of bounded size and program, each
// a part of its own, so its cost grows linearly with its texts and the cache
// need not hold all of it at once.
//
// Expressions are admitted by their program size when lists are read (see
// regex_admission.h); an image from elsewhere was not, so a rule holding an
// expression above `kMaxRegexProgramSize` never matches and is never run.
//
// Thread-safety: a `RuleRegex` may be tested from any thread while none of
// its parts is compiled or dropped (a manager does that under its lock); a
// `RegexManager` is not thread-safe and lives behind its Blocker's lock.
#ifndef VELTROSIA_NETWORK_REGEX_MANAGER_H_
#define VELTROSIA_NETWORK_REGEX_MANAGER_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/functional/function_ref.h>

#include "filters/abstract_network.h"
#include "network/regex_admission.h"
#include "network/required_literals.h"

namespace veltrosia {

class RuleRegexPart;

// The memory charged to the compiled forms one `RegexManager` keeps, in
// bytes. Each compiled part is charged at least its RE2 budget (the first of
// `kRegexMemoryBudgets`, 128 KiB), so this holds about 500 compiled rules,
// well above what browsing with the large real lists keeps in use (about 170
// over a 100,000-request corpus), while hostile lists cannot make one engine
// hold more than this in compiled expressions.
inline constexpr size_t kRegexCacheBudget = size_t{64} << 20;

// A rule's pattern texts are compiled in sets of at most this many
// expressions, of at most `kMaxSetExpressionBytes` and `kMaxSetProgramSize`
// instructions together (a longer or larger expression forms a set of its
// own). Keeps the cost of compiling one set, and of each step of its
// automaton, bounded, so a fused rule's cost is linear in its texts.
inline constexpr size_t kMaxSetMembers = 64;
inline constexpr size_t kMaxSetExpressionBytes = 4096;
inline constexpr size_t kMaxSetProgramSize = kMaxRegexProgramSize;

// The limits one `RegexManager` compiles and caches under. Tests use smaller
// ones.
struct RegexLimits {
  size_t cache_budget = kRegexCacheBudget;
  std::array<int64_t, 3> memory_budgets = kRegexMemoryBudgets;
  size_t set_members = kMaxSetMembers;
  size_t set_expression_bytes = kMaxSetExpressionBytes;
  size_t set_program_size = kMaxSetProgramSize;
  int program_size = kMaxRegexProgramSize;
};

// A rule's pattern texts turned into a matcher. Immutable once made, apart
// from the compiling and dropping of its parts (by its `RegexManager`);
// `test` and `test_part` are safe for concurrent use between such changes.
class RuleRegex {
 public:
  enum class Kind : uint8_t { single_regex = 0, regex_set = 1, match_all = 2, invalid_regex = 3 };

  // `texts` are the rule's pattern texts in stored order (none for an empty
  // pattern). The anchors and `complete_regex` come from the rule's mask.
  // `text_case` is what the texts later given to `test` may hold; it only
  // decides how the required literals are searched. Repeated texts are
  // compiled once. A text longer than `kMaxRegexPatternBytes` is refused, as
  // the list parser refuses it, and so is an expression whose program passes
  // `limits.program_size`. Every part is compiled.
  static RuleRegex from_patterns(std::span<const std::string_view> texts, bool right_anchor,
                                 bool left_anchor, bool complete_regex,
                                 TextCase text_case = TextCase::any,
                                 const RegexLimits& limits = RegexLimits());
  // The same with no part compiled: the kind, the parts' expressions and the
  // required literals (each expression is compiled alone once to check it).
  static RuleRegex outline(std::span<const std::string_view> texts, bool right_anchor,
                           bool left_anchor, bool complete_regex, TextCase text_case,
                           const RegexLimits& limits);

  // Whether the expression (any member of a set) matches anywhere in `text`.
  // The expression runs only on texts that hold its required literals.
  // REQUIRES: every part compiled (`from_patterns`).
  bool test(std::string_view text) const { return test(text, nullptr); }
  // The same, with the bigrams of `text` (or null) for the literal check.
  bool test(std::string_view text, const TextBigrams* bigrams) const;

  Kind kind() const { return kind_; }
  // The literals a text must hold to match (inactive for `match_all`,
  // `invalid_regex` and expressions without usable literals).
  const RequiredLiterals& required_literals() const { return literals_; }
  // The regular-expression engine's message for `invalid_regex`; never shown.
  const std::string& error() const { return error_; }
  // The memory charged to this rule and its compiled parts, in bytes: an
  // upper bound of what it holds now and may grow to while matching.
  size_t memory_charge() const;
  // The parts (expressions and sets) it is compiled into, and how many of
  // them are compiled now.
  size_t part_count() const { return groups_.size(); }
  size_t compiled_part_count() const;

  // Compiles part `i` when it is not compiled, and returns the charge this
  // added (0 when it was compiled).
  size_t compile_part(size_t i);
  // Drops part `i` (compiled) and returns its charge.
  size_t drop_part(size_t i);
  bool part_compiled(size_t i) const { return parts_[i] != nullptr; }
  // Whether compiled part `i` matches anywhere in `text`.
  bool test_part(size_t i, std::string_view text) const;
  // The charge of the rule without its parts.
  size_t outline_charge() const { return outline_charge_; }

  RuleRegex(RuleRegex&&) noexcept;
  RuleRegex& operator=(RuleRegex&&) noexcept;
  ~RuleRegex();

 private:
  RuleRegex(Kind kind, std::string error);

  // The expressions of one part: `count` of `expressions_` from `first`, and
  // the largest program among them.
  struct Group {
    uint32_t first;
    uint32_t count;
    int largest_program;
  };

  Kind kind_;
  std::string error_;
  // `single_regex` and `regex_set`: the distinct expressions, cut into
  // `groups_`, one part each; `parts_[i]` is part i compiled, or null.
  std::vector<std::string> expressions_;
  std::vector<Group> groups_;
  std::vector<std::unique_ptr<RuleRegexPart>> parts_;
  std::array<int64_t, 3> budgets_ = kRegexMemoryBudgets;
  RequiredLiterals literals_;
  size_t outline_charge_ = 0;
};

// Monotonic time as a duration since an arbitrary fixed point.
using MonotonicTime = std::chrono::nanoseconds;
// A source of monotonic time; a plain function so that tests can replace it.
using MonotonicClock = MonotonicTime (*)();
// Reads the steady clock.
MonotonicTime steady_now();

// The cache of compiled rule expressions of one `Blocker`. Not thread-safe:
// it lives behind the Blocker's `PoisonMutex`, and every call happens under
// that lock. Keeps the total charge of its rules and their compiled parts
// within `limits.cache_budget` at all times, the rule in use included: past
// it, the least recently used parts are dropped (a rule is dropped with its
// last part), even those of the rule in use other than the part being
// tested. A dropped part is compiled again when next needed, so answers do
// not change. Under the default limits every part fits the budget; a part
// that alone passes a smaller test budget is dropped after its use.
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
  // compiling what it needs from `pattern_texts()`. `mask` is the rule's
  // mask (its anchor, complete-regex and match-case bits are used). `text`
  // is the rule's url text or a part of it: ASCII lower-cased unless the
  // mask has `match_case`.
  bool match_pattern(uint32_t mask,
                     absl::FunctionRef<std::vector<std::string_view>()> pattern_texts, uint64_t key,
                     std::string_view text);

  // For tests: whether `key` has an entry, and whether it holds its rule
  // with every part compiled.
  bool has_entry(uint64_t key) const { return regexes_.contains(key); }
  bool is_compiled(uint64_t key) const;
  size_t entry_count() const { return regexes_.size(); }
  // The total charge of the rules and parts held now.
  size_t memory_charged() const { return charged_; }

 private:
  // What the cache holds and drops, least recently used first: a rule's
  // part `part`, or the rule itself (`kOutline`: its texts and literals,
  // dropped with all its parts).
  static constexpr uint32_t kOutline = UINT32_MAX;
  struct Held {
    uint64_t key;
    uint32_t part;
  };
  struct Use {
    bool held = false;
    std::list<Held>::iterator place;  // while held: its place in `held_`
  };
  struct RegexCacheEntry {
    std::optional<RuleRegex> regex;
    MonotonicTime last_use_time;
    Use rule_use;
    std::vector<Use> part_uses;  // one per part of `regex`

    Use& use_of(uint32_t part) { return part == kOutline ? rule_use : part_uses[part]; }
  };

  // Makes the rule of `entry` when it is not held, and marks it used.
  void hold_rule(uint64_t key, RegexCacheEntry& entry, uint32_t mask,
                 absl::FunctionRef<std::vector<std::string_view>()> pattern_texts);
  // Compiles part `part` of `entry`'s rule when it is not compiled, and
  // marks it used.
  void hold_part(uint64_t key, RegexCacheEntry& entry, uint32_t part);
  // Adds `held`, charged `charge`, as the most recently used.
  void add_held(Held held, Use& use, size_t charge);
  // Marks the held rule or part of `use` as the most recently used.
  void touch(const Use& use) { held_.splice(held_.end(), held_, use.place); }
  // Drops a part, or a rule with all its parts.
  void drop_held(Held held);
  // Drops least recently used parts and rules, other than the rule of
  // `keep.key` and its part `keep.part`, while the charges pass the budget.
  void keep_within_budget(Held keep);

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
  // The rules and parts held, from the least to the most recently used.
  std::list<Held> held_;
  // The total charge of the rules and parts held.
  size_t charged_ = 0;
  MonotonicTime clock_time_;
  MonotonicTime last_sweep_;
  std::array<CheckText, 2> check_texts_;
  bool in_check_ = false;
};

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_REGEX_MANAGER_H_
