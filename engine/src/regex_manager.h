// Compiled regular expressions of network rules, and their cache.
//
// A rule whose pattern holds '*' or '^', or is a regular expression written
// between two '/', is matched through a `RuleRegex` made from its pattern
// texts. Each `Blocker` keeps one `RegexManager` that caches the compiled
// form of every such rule it has tested, keyed by the rule's byte position in
// the image, and drops compiled forms that were not used for three minutes.
//
// Rule expressions run on RE2 in Latin-1 mode: byte-oriented, ASCII classes,
// case-sensitive, no look-around, no backreferences. An expression RE2
// refuses (or that nests deeper than 250 levels, or exceeds the memory
// budget) becomes `invalid_regex` and never matches.
#ifndef VELTROSIA_REGEX_MANAGER_H_
#define VELTROSIA_REGEX_MANAGER_H_

#include <absl/container/flat_hash_map.h>
#include <absl/functional/function_ref.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace veltrosia {

class RuleRegexSet;

// A rule's pattern texts turned into a matcher. Immutable once made; `test`
// is safe for concurrent use.
class RuleRegex {
 public:
  enum class Kind : uint8_t { single_regex = 0, regex_set = 1, match_all = 2, invalid_regex = 3 };

  // `texts` are the rule's pattern texts in stored order (none for an empty
  // pattern). The anchors and `complete_regex` come from the rule's mask.
  static RuleRegex from_patterns(std::span<const std::string_view> texts, bool right_anchor,
                                 bool left_anchor, bool complete_regex);

  // The expression that one pattern text becomes (what `from_patterns`
  // compiles for it).
  static std::string expression_for(std::string_view text, bool right_anchor, bool left_anchor,
                                    bool complete_regex);

  // Whether the expression (any member of a set) matches anywhere in `text`.
  bool test(std::string_view text) const;

  Kind kind() const { return kind_; }
  // The regular-expression engine's message for `invalid_regex`; never shown.
  const std::string& error() const { return error_; }

  RuleRegex(RuleRegex&&) noexcept;
  RuleRegex& operator=(RuleRegex&&) noexcept;
  ~RuleRegex();

 private:
  RuleRegex(Kind kind, std::string error);

  Kind kind_;
  std::string error_;
  std::unique_ptr<re2::RE2> single_;
  std::unique_ptr<RuleRegexSet> set_;
};

// Monotonic time as a duration since an arbitrary fixed point.
using MonotonicTime = std::chrono::nanoseconds;
// A source of monotonic time; a plain function so that tests can replace it.
using MonotonicClock = MonotonicTime (*)();
// Reads the steady clock.
MonotonicTime steady_now();

// The cache of compiled rule expressions of one `Blocker`. Not thread-safe:
// it lives behind the Blocker's `PoisonMutex`, and every call happens under
// that lock.
class RegexManager {
 public:
  static constexpr MonotonicTime kSweepInterval = std::chrono::seconds(30);
  static constexpr MonotonicTime kDiscardAfter = std::chrono::seconds(180);

  explicit RegexManager(MonotonicClock clock = steady_now);

  // What taking the lock does: reads the clock once, and every 30 seconds
  // or more drops the compiled form of entries idle for 180 seconds or more.
  void on_lock();

  // Tests the rule with key `key` (its table position) against `text`,
  // compiling it from `pattern_texts()` when it has no compiled form.
  // `mask` is the rule's mask (its anchor and complete-regex bits are used).
  bool match_pattern(uint32_t mask, absl::FunctionRef<std::vector<std::string_view>()> pattern_texts,
                     uint64_t key, std::string_view text);

  // For tests: whether `key` has an entry, and whether it is compiled.
  bool has_entry(uint64_t key) const { return regexes_.contains(key); }
  bool is_compiled(uint64_t key) const;
  size_t entry_count() const { return regexes_.size(); }

 private:
  struct RegexCacheEntry {
    std::optional<RuleRegex> regex;
    MonotonicTime last_use_time;
  };

  MonotonicClock clock_;
  absl::flat_hash_map<uint64_t, RegexCacheEntry> regexes_;
  MonotonicTime clock_time_;
  MonotonicTime last_sweep_;
};

}  // namespace veltrosia

#endif  // VELTROSIA_REGEX_MANAGER_H_
