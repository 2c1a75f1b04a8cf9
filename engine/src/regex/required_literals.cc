#include "regex/required_literals.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include <absl/container/flat_hash_map.h>
#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include "base/internal_error.h"
#include "base/text.h"
#include "base/unicode.h"
#include "regex/regex_translation.h"

namespace veltrosia {
namespace {

// Atoms of RE2's prefilter shorter than this are not used.
constexpr int kMinAtomLength = 3;
// Required literals checked per member expression (the longest ones).
constexpr size_t kMaxRequiredPerMember = 4;
// Prefilter evaluations spent on finding clauses for the members of one
// rule that have no required atom.
constexpr int kClauseProbeBudget = 4096;
// An atom with at least this many pairs is tested on a text's bigrams alone;
// shorter ones are searched.
constexpr uint8_t kMinPairsWithoutSearch = 2;

// Whether `atom` (lower-case) occurs in `text`, ASCII letters compared
// without regard to case.
bool contains_folded(std::string_view text, std::string_view atom) {
  if (atom.size() > text.size()) return false;
  const size_t last = text.size() - atom.size();
  for (size_t i = 0; i <= last; ++i) {
    size_t j = 0;
    while (j < atom.size() && ascii_lower(text[i + j]) == atom[j]) ++j;
    if (j == atom.size()) return true;
  }
  return false;
}

// The longest common prefix or suffix of all `texts` (not empty).
std::string_view common_affix(std::span<const std::string_view> texts) {
  std::string_view prefix = texts[0];
  std::string_view suffix = texts[0];
  for (std::string_view t : texts.subspan(1)) {
    size_t p = 0;
    while (p < prefix.size() && p < t.size() && prefix[p] == t[p]) ++p;
    prefix = prefix.substr(0, p);
    size_t q = 0;
    while (q < suffix.size() && q < t.size() &&
           suffix[suffix.size() - 1 - q] == t[t.size() - 1 - q]) {
      ++q;
    }
    suffix = suffix.substr(suffix.size() - q);
  }
  return prefix.size() >= suffix.size() ? prefix : suffix;
}

// Whether a literal occurs in nearly every url (a part of "https://www."),
// so that searching it rarely rules a url out.
bool is_common_literal(std::string_view literal) {
  return std::string_view("https://www.").find(literal) != std::string_view::npos;
}

// Collects the distinct atoms of one rule and its members' conditions.
class LiteralsBuilder {
 public:
  // `required`: literals that must all occur; `any`: a clause of literals of
  // which one must occur, or empty. Both empty would make the member match
  // every text: callers give up on literals instead.
  //
  // Dropping a required literal, or putting in place of a clause a literal
  // that each of its literals contains, only weakens the condition; both are
  // done where the searches saved outweigh what is lost: a clause whose
  // literals share a prefix or suffix of at least `kMinAtomLength` bytes
  // becomes that one required literal; required literals that nearly every
  // url holds are dropped when another condition remains; at most
  // `kMaxRequiredPerMember` of the longest are kept.
  void add_member(std::vector<std::string_view> required, std::vector<std::string_view> any) {
    check(!required.empty() || !any.empty(), "member without literal conditions");
    if (!any.empty()) {
      const std::string_view affix = common_affix(any);
      if (affix.size() >= static_cast<size_t>(kMinAtomLength)) {
        required.push_back(affix);
        any.clear();
      }
    }
    std::sort(required.begin(), required.end());
    required.erase(std::unique(required.begin(), required.end()), required.end());
    std::stable_sort(required.begin(), required.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    const auto common = std::stable_partition(
        required.begin(), required.end(), [](std::string_view a) { return !is_common_literal(a); });
    if (common != required.begin() || !any.empty()) required.erase(common, required.end());
    if (required.size() > kMaxRequiredPerMember) required.resize(kMaxRequiredPerMember);
    const auto first = static_cast<uint32_t>(indices_.size());
    for (std::string_view r : required) indices_.push_back(atom(r));
    for (std::string_view a : any) indices_.push_back(atom(a));
    members_.push_back(
        {first, static_cast<uint32_t>(required.size()), static_cast<uint32_t>(any.size())});
  }

  RequiredLiterals finish(bool fold_case) {
    return RequiredLiterals(std::move(atoms_), std::move(indices_), std::move(members_), fold_case);
  }

 private:
  uint32_t atom(std::string_view text) {
    const auto it = atom_index_.find(absl_key(text));
    if (it != atom_index_.end()) return it->second;
    const auto index = static_cast<uint32_t>(atoms_.size());
    atoms_.emplace_back(text);
    atom_index_.emplace(atoms_.back(), index);
    return index;
  }

  std::vector<std::string> atoms_;
  absl::flat_hash_map<std::string, uint32_t> atom_index_;  // atom to its index
  std::vector<uint32_t> indices_;
  std::vector<RequiredLiterals::Member> members_;
};

// The literal pieces of a wildcard pattern text: its runs of bytes between
// '*' and '^'. The expression made from the text is a concatenation in which
// every such byte stands for itself (metacharacters escaped), so each piece
// occurs, as written, in every text the expression matches. A backslash is
// not escaped and changes what follows it: such a text gives no pieces
// (nullopt), nor does a text made only of '*' and '^'.
std::optional<std::vector<std::string_view>> wildcard_pieces(std::string_view text) {
  if (text.find('\\') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("*^", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.empty()) return std::nullopt;
  return pieces;
}

bool add_wildcard_literals(std::span<const std::string_view> texts, LiteralsBuilder& builder) {
  for (std::string_view text : texts) {
    const std::optional<std::vector<std::string_view>> pieces = wildcard_pieces(text);
    if (!pieces) return false;
    builder.add_member(std::move(*pieces), {});
  }
  return true;
}

// Which member expressions of `filter` pass its prefilter when exactly the
// atoms `present` occur.
std::vector<bool> passing(const re2::FilteredRE2& filter, const std::vector<int>& present,
                          size_t members) {
  std::vector<int> ids;
  filter.AllPotentials(present, &ids);
  std::vector<bool> result(members, false);
  for (int id : ids) {
    if (id >= 0 && static_cast<size_t>(id) < members) result[static_cast<size_t>(id)] = true;
  }
  return result;
}

// The members' conditions from RE2's prefilter, which reduces each
// expression to an and/or tree over lower-cased literal atoms that every
// text it matches satisfies. The tree is monotone (more atoms present never
// fail it), so an atom whose absence alone fails a member is required by it,
// and a set of atoms whose joint absence fails a member is a clause of which
// one must occur. False when a member has no such condition.
bool add_expression_literals(std::span<const std::string> expressions, LiteralsBuilder& builder) {
  re2::FilteredRE2 filter(kMinAtomLength);
  for (const std::string& e : expressions) {
    int id = -1;
    if (filter.Add(e, rule_options(), &id) != RE2::NoError) return false;
  }
  std::vector<std::string> atoms;
  filter.Compile(&atoms);
  const size_t n = expressions.size();
  if (static_cast<size_t>(filter.NumRegexps()) != n) return false;
  const int k = static_cast<int>(atoms.size());
  std::vector<int> all(static_cast<size_t>(k));
  std::iota(all.begin(), all.end(), 0);
  const std::vector<bool> with_none = passing(filter, {}, n);
  const std::vector<bool> with_all = passing(filter, all, n);
  for (size_t j = 0; j < n; ++j) {
    if (with_none[j] || !with_all[j]) return false;
  }
  std::vector<std::vector<int>> required(n);
  std::vector<int> present;
  for (int i = 0; i < k; ++i) {
    present.clear();
    for (int a = 0; a < k; ++a) {
      if (a != i) present.push_back(a);
    }
    const std::vector<bool> p = passing(filter, present, n);
    for (size_t j = 0; j < n; ++j) {
      if (!p[j]) required[j].push_back(i);
    }
  }
  int budget = kClauseProbeBudget;
  for (size_t j = 0; j < n; ++j) {
    std::vector<std::string_view> required_atoms;
    std::vector<bool> in_clause(static_cast<size_t>(k), true);
    for (int i : required[j]) {
      required_atoms.push_back(atoms[static_cast<size_t>(i)]);
      in_clause[static_cast<size_t>(i)] = false;
    }
    // The other atoms, when member j fails with none of them present (the
    // required ones being present), form a clause; it then loses every atom
    // it can keep that property without. (With no required atom it always
    // starts valid: with no atom present, j fails.)
    auto fails_without_clause = [&] {
      present.clear();
      for (int a = 0; a < k; ++a) {
        if (!in_clause[static_cast<size_t>(a)]) present.push_back(a);
      }
      return !passing(filter, present, n)[j];
    };
    bool clause_valid = required_atoms.empty();
    if (!clause_valid && budget > 0) {
      --budget;
      clause_valid = fails_without_clause();
    }
    std::vector<std::string_view> clause;
    if (clause_valid) {
      for (int i = 0; i < k && budget > 0; ++i) {
        if (!in_clause[static_cast<size_t>(i)]) continue;
        --budget;
        in_clause[static_cast<size_t>(i)] = false;
        if (!fails_without_clause()) in_clause[static_cast<size_t>(i)] = true;
      }
      for (int i = 0; i < k; ++i) {
        if (in_clause[static_cast<size_t>(i)]) clause.push_back(atoms[static_cast<size_t>(i)]);
      }
    }
    builder.add_member(std::move(required_atoms), std::move(clause));
  }
  return true;
}

}  // namespace

void TextBigrams::assign(std::string_view text) {
  flags_.fill(0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 1;
  // Four pairs a step (the loop's own work is a third of a pair's).
  for (; i + 4 <= n; i += 4) {
    const unsigned char a = bytes[i - 1], b = bytes[i], c = bytes[i + 1], d = bytes[i + 2],
                        e = bytes[i + 3];
    flags_[bit_of(a, b)] = 1;
    flags_[bit_of(b, c)] = 1;
    flags_[bit_of(c, d)] = 1;
    flags_[bit_of(d, e)] = 1;
  }
  for (; i < n; ++i) flags_[bit_of(bytes[i - 1], bytes[i])] = 1;
}

RequiredLiterals::RequiredLiterals(std::vector<std::string> atoms, std::vector<uint32_t> indices,
                                   std::vector<Member> members, bool fold_case)
    : atoms_(std::move(atoms)),
      indices_(std::move(indices)),
      members_(std::move(members)),
      fold_case_(fold_case) {
  for (const Member& m : members_) {
    check(m.first <= indices_.size() && m.required + m.any <= indices_.size() - m.first,
          "literal condition out of range");
    for (uint32_t i = m.first; i < m.first + m.required + m.any; ++i) {
      check(indices_[i] < atoms_.size(), "literal index out of range");
    }
  }
  // Pairs spread over each atom (each of its pairs is in every text that
  // holds it), as many as `AtomPairs` has room for.
  pairs_.reserve(atoms_.size());
  for (const std::string& atom : atoms_) {
    AtomPairs p{};
    const auto* bytes = reinterpret_cast<const unsigned char*>(atom.data());
    const size_t n = atom.size() < 2 ? 0 : atom.size() - 1;
    const size_t take = std::min<size_t>(n, p.bits.size());
    for (size_t k = 0; k < take; ++k) {
      const size_t at = take == 1 ? 0 : k * (n - 1) / (take - 1);
      p.bits[k] = TextBigrams::bit_of(bytes[at], bytes[at + 1]);
    }
    p.count = static_cast<uint8_t>(take);
    pairs_.push_back(p);
  }
}

[[gnu::always_inline]] inline bool RequiredLiterals::occurs(uint32_t atom, std::string_view text,
                                                            const TextBigrams* bigrams) const {
  const AtomPairs& p = pairs_[atom];
  if (bigrams != nullptr && p.count >= kMinPairsWithoutSearch) {
    // The pairs alone: a text that holds them all but not the atom is left
    // to the expression.
    for (uint8_t k = 0; k < p.count; ++k) {
      if (!bigrams->has(p.bits[k])) return false;
    }
    return true;
  }
  const std::string_view literal = atoms_[atom];
  return fold_case_ ? contains_folded(text, literal) : text.find(literal) != std::string_view::npos;
}

bool RequiredLiterals::may_match(std::string_view text, const TextBigrams* bigrams) const {
  if (members_.empty()) return true;
  // Atoms are compared exactly on the bigrams; folded ones are searched.
  if (fold_case_) bigrams = nullptr;
  for (const Member& member : members_) {
    const uint32_t* index = indices_.data() + member.first;
    const uint32_t* const required_end = index + member.required;
    while (index != required_end && occurs(*index, text, bigrams)) ++index;
    if (index != required_end) continue;
    if (member.any == 0) return true;
    const uint32_t* const any_end = index + member.any;
    while (index != any_end && !occurs(*index, text, bigrams)) ++index;
    if (index != any_end) return true;
  }
  return false;
}

std::vector<uint16_t> RequiredLiterals::member_pair_bits() const {
  if (members_.empty() || fold_case_) return {};
  std::vector<uint16_t> out;
  for (const Member& member : members_) {
    const size_t count_at = out.size();
    out.push_back(0);
    for (uint32_t i = member.first; i < member.first + member.required; ++i) {
      const AtomPairs& p = pairs_[indices_[i]];
      out.insert(out.end(), p.bits.begin(), p.bits.begin() + p.count);
    }
    if (out.size() == count_at + 1) return {};
    out[count_at] = static_cast<uint16_t>(out.size() - count_at - 1);
  }
  return out;
}

RequiredLiterals required_literals_of(std::span<const std::string_view> texts,
                                      std::span<const std::span<const std::string>> groups,
                                      bool complete_regex, TextCase text_case) {
  LiteralsBuilder builder;
  if (complete_regex) {
    for (std::span<const std::string> group : groups) {
      if (!add_expression_literals(group, builder)) return {};
    }
    return builder.finish(text_case == TextCase::any);
  }
  if (!add_wildcard_literals(texts, builder)) return {};
  return builder.finish(false);
}

}  // namespace veltrosia
