// The cache of compiled rule expressions of one `Blocker`: what it keeps,
// what each kept form is charged, when it drops them, and the clock it reads.
//
// The cache keeps the compiled form (a `RuleRegex`, rule_regex.h) of every
// rule it has tested, keyed by the rule's byte position in the image, and
// drops compiled forms that were not used for three minutes. It charges each
// rule and each compiled part what `RuleRegex` reports, and drops the least
// recently used parts once the charges pass `RegexLimits::cache_budget`
// (`kRegexCacheBudget`): every part and rule is counted, those in use
// included.
//
// Ownership and thread-safety: a `RegexManager` owns its compiled forms and
// its `RegexCheck` (regex_check.h), through which the matcher reaches it
// during a check. It is not thread-safe: it lives behind its Blocker's
// poisoning mutex, and every call happens under that lock.
#ifndef VELTROSIA_REGEX_REGEX_MANAGER_H_
#define VELTROSIA_REGEX_REGEX_MANAGER_H_

#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/functional/function_ref.h>

#include "regex/regex_check.h"
#include "regex/rule_regex.h"

namespace veltrosia {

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
  // Never moves: its check points back to it.
  RegexManager(const RegexManager&) = delete;
  RegexManager& operator=(const RegexManager&) = delete;

  // What taking the lock does: ends any check, starts counting its work
  // anew (regex_check.h), reads the clock once, and
  // every 30 seconds or more drops the compiled form of entries idle for 180
  // seconds or more.
  void on_lock();

  // The check in progress, or the context of searches outside any check:
  // what the matcher is handed.
  RegexCheck& check() { return check_; }

  // Tests the rule with key `key` (its table position) against `text`,
  // compiling what it needs from `pattern_texts()`, within the work ceiling
  // of the current check (past it, "no match"). `mask` is the rule's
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
    uint64_t outline_work = 0;  // `RuleRegex::outline_work` of its texts, once known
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

  MonotonicClock clock_;
  RegexLimits limits_;
  absl::flat_hash_map<uint64_t, RegexCacheEntry> regexes_;
  // The rules and parts held, from the least to the most recently used.
  std::list<Held> held_;
  // The total charge of the rules and parts held.
  size_t charged_ = 0;
  MonotonicTime clock_time_;
  MonotonicTime last_sweep_;
  // Its url texts' bigrams are asked for by `match_pattern`.
  RegexCheck check_{*this};
};

}  // namespace veltrosia

#endif  // VELTROSIA_REGEX_REGEX_MANAGER_H_
