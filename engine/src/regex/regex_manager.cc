/*
 * Tests rules against url text through a cache of compiled rules, bounded by a total charge.
 * `match_pattern` charges the current check for a rule's outline and each part before it asks the
 * cache. `hold_rule` and `hold_part` then build or touch them. Every held rule and part sits in
 * `held_`, least recently used first, and `charged_` sums their charges. `keep_within_budget`
 * evicts from the front after each addition. `on_lock` ends the check, fixes the use time until
 * the next lock, and sweeps idle rules at most once per `kSweepInterval`.
 */
#include "regex/regex_manager.h"

#include <time.h>

#include "base/internal_error.h"
#include "filters/abstract_network.h"

namespace veltrosia {

static_assert(kCheckCompileCeiling < kRegexCacheBudget,
              "what one check compiles fits in the cache together");

MonotonicTime steady_now() {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) internal_error("monotonic clock failed");
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

RegexManager::RegexManager(MonotonicClock clock, RegexLimits limits)
    : clock_(clock), limits_(limits), clock_time_(clock()), last_sweep_(clock()) {}

void RegexManager::on_lock() {
  check_.end();
  check_.reset_work();
  const MonotonicTime now = clock_();
  clock_time_ = now;
  // Example: a sweep at 0s, then a lock at 29s, returns here; a lock at 31s sweeps and drops rules
  // last used at or before 31s minus 180s.
  if (now - last_sweep_ < kSweepInterval) return;
  last_sweep_ = now;
  for (auto& [key, entry] : regexes_) {
    if (entry.regex.has_value() && now - entry.last_use_time >= kDiscardAfter) {
      // `drop_held` only looks entries up and never erases from `regexes_`, so this iteration
      // stays valid.
      drop_held({key, kOutline});
    }
  }
}

bool RegexManager::match_pattern(uint32_t mask,
                                 absl::FunctionRef<std::vector<std::string_view>()> pattern_texts,
                                 uint64_t key, std::string_view text) {
  // Entries are never removed, so `entry` stays in place while parts and
  // rules are dropped.
  RegexCacheEntry& entry = regexes_[key];
  // The time read at the last `on_lock`, not a fresh read.
  entry.last_use_time = clock_time_;
  // Making the rule (its outline) is charged on every test, whether or not
  // the cache holds it, from its texts alone.
  if (entry.outline_work == 0) entry.outline_work = RuleRegex::outline_work(pattern_texts());
  // Past the ceiling the answer is "no match", before anything is compiled.
  if (!check_.spend({entry.outline_work, 0}, text.size())) return false;
  hold_rule(key, entry, mask, pattern_texts);
  RuleRegex& regex = *entry.regex;
  switch (regex.kind()) {
    case RuleRegex::Kind::match_all:
      return true;
    case RuleRegex::Kind::invalid_regex:
      return false;
    case RuleRegex::Kind::single_regex:
    case RuleRegex::Kind::regex_set:
      break;
  }
  const RequiredLiterals& literals = regex.required_literals();
  // Bigrams are only computed when the literals are active.
  if (!literals.may_match(text, literals.active() ? check_.bigrams_for(text) : nullptr))
    return false;
  for (uint32_t i = 0; i < regex.part_count(); ++i) {
    // Charged before the cache is asked, so that the work never depends on
    // what it holds.
    if (!check_.spend(regex.part_work(i, text), text.size())) return false;
    hold_part(key, entry, i);
    // Parts are tried in order, and the first match ends the loop, so later parts are neither
    // charged nor compiled.
    if (regex.test_part(i, text)) return true;
  }
  return false;
}

void RegexManager::hold_rule(uint64_t key, RegexCacheEntry& entry, uint32_t mask,
                             absl::FunctionRef<std::vector<std::string_view>()> pattern_texts) {
  if (entry.regex.has_value()) {
    touch(entry.rule_use);
    return;
  }
  const std::vector<std::string_view> texts = pattern_texts();
  entry.regex = RuleRegex::outline(
      texts, (mask & network_mask::right_anchor) != 0, (mask & network_mask::left_anchor) != 0,
      (mask & network_mask::complete_regex) != 0,
      (mask & network_mask::match_case) != 0 ? TextCase::any : TextCase::lowercase, limits_);
  // One unheld `Use` per part; parts compile lazily in `hold_part`.
  entry.part_uses.assign(entry.regex->part_count(), Use());
  add_held({key, kOutline}, entry.rule_use, entry.regex->outline_charge());
  keep_within_budget({key, kOutline});
}

void RegexManager::hold_part(uint64_t key, RegexCacheEntry& entry, uint32_t part) {
  Use& use = entry.part_uses[part];
  if (use.held) {
    touch(use);
    return;
  }
  // The value `compile_part` returns is the part's charge.
  add_held({key, part}, use, entry.regex->compile_part(part));
  keep_within_budget({key, part});
}

void RegexManager::add_held(Held held, Use& use, size_t charge) {
  use.place = held_.insert(held_.end(), held);
  use.held = true;
  charged_ += charge;
}

void RegexManager::drop_held(Held held) {
  // The entry must exist: the found iterator is dereferenced unchecked.
  RegexCacheEntry& entry = regexes_.find(held.key)->second;
  Use& use = entry.use_of(held.part);
  held_.erase(use.place);
  use.held = false;
  RuleRegex& regex = *entry.regex;
  if (held.part != kOutline) {
    charged_ -= regex.drop_part(held.part);
    return;
  }
  // Parts go first, while the rule still exists for `drop_part`; the outline's own charge is
  // subtracted after.
  for (uint32_t i = 0; i < entry.part_uses.size(); ++i) {
    if (entry.part_uses[i].held) drop_held({held.key, i});
  }
  charged_ -= regex.outline_charge();
  entry.regex.reset();
  entry.part_uses.clear();
}

void RegexManager::keep_within_budget(Held keep) {
  auto it = held_.begin();
  // This can end still over budget when only kept items remain.
  while (charged_ > limits_.cache_budget && it != held_.end()) {
    const Held held = *it;
    // With `keep.part` as `kOutline`, only the rule itself is kept, and its parts may go.
    const bool kept = held.key == keep.key && (held.part == kOutline || held.part == keep.part);
    if (kept) {
      ++it;
      continue;
    }
    // Dropping a rule also drops its parts, which may be the next places:
    // start again from the front, past the kept ones.
    drop_held(held);
    it = held_.begin();
  }
}

bool RegexManager::is_compiled(uint64_t key) const {
  const auto it = regexes_.find(key);
  if (it == regexes_.end() || !it->second.regex.has_value()) return false;
  const RuleRegex& regex = *it->second.regex;
  return regex.compiled_part_count() == regex.part_count();
}

}  // namespace veltrosia
