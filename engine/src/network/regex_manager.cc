#include "network/regex_manager.h"

#include <absl/container/flat_hash_set.h>
#include <re2/filtered_re2.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <time.h>

#include <algorithm>
#include <numeric>

#include "filters/abstract_network.h"
#include "base/internal_error.h"
#include "base/text.h"
#include "base/unicode.h"

namespace veltrosia {
namespace {

// Rule expressions may nest this deep and no deeper.
constexpr int kNestLimit = 250;

// The separator class written for '^' inside a pattern, and for a final '^'.
constexpr std::string_view kSeparator = "(?:[^\\w\\d\\._%-])";
constexpr std::string_view kTrailingSeparator = "(?:[^\\w\\d\\._%-]|$)";

bool is_metachar(char c) {
  switch (c) {
    case '|': case '.': case '$': case '+': case '?': case '{': case '}':
    case '(': case ')': case '[': case ']':
      return true;
    default:
      return false;
  }
}

// Writes one pattern character as the escaping and '*' passes do.
void append_escaped(std::string& out, char c) {
  if (is_metachar(c)) {
    out += '\\';
    out += c;
  } else if (c == '*') {
    out += ".*";
  } else {
    out += c;
  }
}

// The text of a wildcard pattern as an expression, in one pass that gives
// the same text as these replace-all passes in order: a backslash before each
// of | . $ + ? { } ( ) [ ]; each '*' to ".*"; each '^' followed by a
// character other than a line feed to the separator class followed by that
// character (which is not scanned again for '^'); a final '^' to the
// separator-or-end class.
std::string rewrite_wildcard_pattern(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c != '^') {
      append_escaped(out, c);
      continue;
    }
    if (i + 1 == n) {
      out += kTrailingSeparator;
    } else if (text[i + 1] == '\n') {
      out += '^';
    } else {
      out += kSeparator;
      const char next = text[++i];
      if (next == '^') {
        // Taken by the separator pass as its character; only a final '^'
        // is still rewritten, by the trailing pass.
        if (i + 1 == n) {
          out += kTrailingSeparator;
        } else {
          out += '^';
        }
      } else {
        append_escaped(out, next);
      }
    }
  }
  return out;
}

// RE2's \s lacks the vertical tab that ASCII \s has; [[:space:]] holds it.
// Rewrites \s and \S outside and inside bracketed classes.
std::string with_ascii_space_classes(std::string_view expr) {
  if (expr.find("\\s") == std::string_view::npos && expr.find("\\S") == std::string_view::npos) {
    return std::string(expr);
  }
  std::string out;
  out.reserve(expr.size() + 16);
  bool in_class = false;
  for (size_t i = 0; i < expr.size(); ++i) {
    const char c = expr[i];
    if (c == '\\' && i + 1 < expr.size()) {
      const char e = expr[++i];
      if (e == 's') {
        out += in_class ? "[:space:]" : "[[:space:]]";
      } else if (e == 'S') {
        out += in_class ? "[:^space:]" : "[^[:space:]]";
      } else {
        out += c;
        out += e;
      }
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      // A ']' right after '[' or '[^' is a literal member.
      if (i + 1 < expr.size() && expr[i + 1] == '^') out += expr[++i];
      if (i + 1 < expr.size() && expr[i + 1] == ']') out += expr[++i];
      continue;
    }
    if (in_class && c == '[' && i + 1 < expr.size() && expr[i + 1] == ':') {
      const size_t end = expr.find(":]", i + 2);
      if (end != std::string_view::npos) {
        out.append(expr.substr(i, end + 2 - i));
        i = end + 1;
        continue;
      }
    }
    if (in_class && c == ']') in_class = false;
    out += c;
  }
  return out;
}

// Bytes taken by the escape at `expr[i]` (a backslash): \p{..}, \P{..} and
// \x{..} up to their '}', \pX and \PX, \x with two hexadecimal digits, else
// the backslash and one character.
size_t escape_length(std::string_view expr, size_t i) {
  const size_t n = expr.size();
  if (i + 1 >= n) return 1;
  const char c = expr[i + 1];
  if ((c == 'p' || c == 'P' || c == 'x') && i + 2 < n && expr[i + 2] == '{') {
    const size_t close = expr.find('}', i + 3);
    return close == std::string_view::npos ? n - i : close + 1 - i;
  }
  if (c == 'p' || c == 'P') return i + 2 < n ? 3 : 2;
  if (c == 'x') {
    size_t j = i + 2;
    while (j < n && j < i + 4 && is_hex_digit(expr[j])) ++j;
    return j - i;
  }
  return 1 + decode_utf8(expr, i + 1).length;
}

// Nesting depth of an expression, counted as the rule dialect's parser nests
// its syntax tree: groups, repetitions, concatenations of two or more items,
// alternations of two or more branches, bracketed classes, and the union of
// a class's members when it has two or more, each add one level; literals,
// escapes, '.', assertions and flag groups are leaves. Conservative where the
// expression is malformed (RE2 then refuses it anyway).
int nesting_depth(std::string_view expr) {
  struct Frame {
    int alt_height = 0;     // greatest height of the finished alternatives
    int alternatives = 1;   // alternatives seen so far
    int item_height = 0;    // greatest height among the current concatenation's items
    int items = 0;          // items in the current concatenation
    int last_item = -1;     // height of the last item (for a repetition), -1 if none
  };
  auto concat_height = [](const Frame& f) {
    return f.items > 1 ? f.item_height + 1 : f.item_height;
  };
  auto add_item = [](Frame& f, int height) {
    f.items++;
    f.last_item = height;
    if (height > f.item_height) f.item_height = height;
  };
  auto repeat_last = [](Frame& f) {
    if (f.last_item < 0) return;
    f.last_item += 1;
    if (f.last_item > f.item_height) f.item_height = f.last_item;
  };
  auto close_frame = [&](const Frame& f) {
    int alt = f.alt_height;
    const int current = concat_height(f);
    if (current > alt) alt = current;
    return f.alternatives > 1 ? alt + 1 : alt;
  };

  std::vector<Frame> stack(1);
  const size_t n = expr.size();
  // Whether the previous token was a repetition operator (a '?' after it
  // makes it lazy instead of repeating it again).
  bool after_repetition = false;
  for (size_t i = 0; i < n; ++i) {
    const char c = expr[i];
    Frame& f = stack.back();
    const bool lazy_mark = after_repetition && c == '?';
    after_repetition = false;
    switch (c) {
      case '\\': {
        i += escape_length(expr, i) - 1;
        add_item(f, 0);
        break;
      }
      case '(': {
        // A flag group "(?flags)" is a leaf; anything else opens a group.
        if (i + 1 < n && expr[i + 1] == '?') {
          size_t j = i + 2;
          while (j < n && expr[j] != ')' && expr[j] != ':' && expr[j] != '<' && expr[j] != '\'') ++j;
          if (j < n && expr[j] == ')') {
            i = j;
            add_item(f, 0);
            break;
          }
          // Skip the group's prefix: "?:", "?flags:", "?P<name>", "?<name>".
          if (j < n && expr[j] != ':') j = expr.find('>', j);
          i = j < n ? j : n - 1;
        }
        stack.emplace_back();
        if (static_cast<int>(stack.size()) > kNestLimit + 1) return kNestLimit + 1;
        break;
      }
      case ')': {
        if (stack.size() == 1) {
          add_item(f, 0);
          break;
        }
        const int height = close_frame(f) + 1;  // the group itself
        stack.pop_back();
        add_item(stack.back(), height);
        break;
      }
      case '|': {
        const int current = concat_height(f);
        if (current > f.alt_height) f.alt_height = current;
        f.alternatives++;
        f.items = 0;
        f.item_height = 0;
        f.last_item = -1;
        break;
      }
      case '*': case '+': case '?': {
        if (lazy_mark) break;  // makes the repetition before it lazy: no new level
        repeat_last(f);
        after_repetition = true;
        break;
      }
      case '{': {
        const size_t close = expr.find('}', i);
        if (close != std::string_view::npos && f.last_item >= 0) {
          repeat_last(f);
          i = close;
          after_repetition = true;
        } else {
          add_item(f, 0);
        }
        break;
      }
      case '[': {
        int height = 1;
        int nested = 1;
        int members = 0;  // members of the outermost class; a range is one
        bool range_open = false;
        size_t j = i + 1;
        if (j < n && expr[j] == '^') ++j;
        if (j < n && expr[j] == ']') {
          ++j;
          ++members;
        }
        while (j < n && nested > 0) {
          const char cj = expr[j];
          if (cj == ']') {
            --nested;
            ++j;
            continue;
          }
          size_t length;
          if (cj == '\\') {
            length = escape_length(expr, j);
          } else if (cj == '[' && j + 1 < n && expr[j + 1] == ':') {
            const size_t end = expr.find(":]", j + 2);
            length = end == std::string_view::npos ? 1 : end + 2 - j;
          } else if (cj == '[') {
            ++nested;
            if (nested > height) height = nested;
            if (nested == 2) ++members;
            ++j;
            continue;
          } else {
            length = decode_utf8(expr, j).length;
          }
          if (nested == 1) {
            if (cj == '-' && members > 0 && !range_open && j + 1 < n && expr[j + 1] != ']') {
              range_open = true;  // the next member ends the range
            } else if (range_open) {
              range_open = false;
            } else {
              ++members;
            }
          }
          j += length;
        }
        i = j - 1;
        add_item(f, members >= 2 ? height + 1 : height);
        break;
      }
      default:
        i += decode_utf8(expr, i).length - 1;
        add_item(f, 0);
    }
  }
  // Groups still open at the end (RE2 refuses them) count as closed there.
  while (stack.size() > 1) {
    const int height = close_frame(stack.back()) + 1;
    stack.pop_back();
    add_item(stack.back(), height);
  }
  return close_frame(stack.back());
}

// The rule dialect's settings, with `max_mem` as the RE2 memory budget.
RE2::Options rule_options(int64_t max_mem = kRegexMemoryBudgets.back()) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  options.set_case_sensitive(true);
  options.set_max_mem(max_mem);
  return options;
}

// Why an expression cannot be used, or the empty text.
std::string refusal(std::string_view expr) {
  if (nesting_depth(expr) > kNestLimit) return "expression nests too deeply";
  return {};
}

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
    const auto common = std::stable_partition(required.begin(), required.end(),
                                              [](std::string_view a) { return !is_common_literal(a); });
    if (common != required.begin() || !any.empty()) required.erase(common, required.end());
    if (required.size() > kMaxRequiredPerMember) required.resize(kMaxRequiredPerMember);
    const auto first = static_cast<uint32_t>(indices_.size());
    for (std::string_view r : required) indices_.push_back(atom(r));
    for (std::string_view a : any) indices_.push_back(atom(a));
    members_.push_back({first, static_cast<uint32_t>(required.size()),
                        static_cast<uint32_t>(any.size())});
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
bool add_expression_literals(std::span<const std::string> expressions,
                             LiteralsBuilder& builder) {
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

// The required literals of a compiled rule: from the pattern texts of a
// wildcard rule, from RE2's prefilter of the expressions of a regular
// expression rule, one group of expressions at a time (the prefilter's cost
// grows faster than its expressions; `groups` are bounded). Inactive when
// some member has none.
RequiredLiterals literals_of(std::span<const std::string_view> texts,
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

namespace {
// Memory charged for what a compiled part holds outside its RE2 budget:
// parse trees and kept texts, measured at about 10 bytes per expression byte
// (plus the objects themselves); charged with room to spare.
constexpr size_t kPartOverhead = 2048;
constexpr size_t kPartBytesPerExpressionByte = 16;
}  // namespace

// One compiled expression, or a set of expressions of which any may match,
// under one RE2 memory budget. Immutable once made; `test` is safe for
// concurrent use.
class RuleRegexPart {
 public:
  RuleRegexPart(std::unique_ptr<RE2> single, int64_t max_mem, size_t expression_bytes)
      : single_(std::move(single)), charge_(charge_of(max_mem, expression_bytes)) {}
  RuleRegexPart(std::unique_ptr<RE2::Set> set, std::vector<std::string> members, int64_t max_mem,
                size_t expression_bytes)
      : set_(std::move(set)),
        members_(std::move(members)),
        charge_(charge_of(max_mem, expression_bytes)) {}

  bool test(std::string_view text) const {
    // No submatches: RE2 answers from its automaton alone, or from its NFA
    // when the automaton runs out of memory.
    if (single_) return single_->Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0);
    RE2::Set::ErrorInfo info;
    if (set_->Match(text, nullptr, &info)) return true;
    if (info.kind == RE2::Set::kNoError) return false;
    // The set's automaton could not run (out of memory; RE2 checks at
    // compile time that it has room, so this is not expected): a set has no
    // other way to match, so the members are asked one by one, each under
    // the largest budget and falling back to RE2's NFA as it needs.
    for (const std::string& member : members_) {
      const RE2 re(member, rule_options());
      if (re.ok() && re.Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0)) return true;
    }
    return false;
  }

  size_t charge() const { return charge_; }

 private:
  static size_t charge_of(int64_t max_mem, size_t expression_bytes) {
    return static_cast<size_t>(max_mem) + kPartOverhead +
           kPartBytesPerExpressionByte * expression_bytes;
  }

  std::unique_ptr<RE2> single_;       // one expression, or
  std::unique_ptr<RE2::Set> set_;     // a compiled set of `members_`
  std::vector<std::string> members_;  // kept for the out-of-memory fallback
  size_t charge_;
};

namespace {

size_t total_bytes(std::span<const std::string> expressions) {
  size_t bytes = 0;
  for (const std::string& e : expressions) bytes += e.size();
  return bytes;
}

// Compiles expressions into parts, each under the first memory budget that
// fits it.
class PartCompiler {
 public:
  PartCompiler(const RegexLimits& limits, std::vector<RuleRegexPart>& parts)
      : limits_(limits), parts_(parts) {}

  // Compiles `expressions` (not empty) as one part, or, when they do not
  // fit one set under the largest budget, as parts made of their halves.
  // Returns the engine's message when a member is refused on its own (its
  // syntax, or too large alone), else the empty text.
  std::string add(std::span<const std::string> expressions) {
    if (expressions.size() == 1) return add_single(expressions[0]);
    for (const int64_t max_mem : limits_.memory_budgets) {
      auto set = std::make_unique<RE2::Set>(rule_options(max_mem), RE2::UNANCHORED);
      for (const std::string& e : expressions) {
        std::string error;
        if (set->Add(e, &error) < 0) return error.empty() ? "invalid expression" : error;
      }
      // RE2 also refuses a set whose automaton would not have room to run.
      // A set that did not compile is never matched.
      if (!set->Compile()) continue;
      parts_.emplace_back(std::move(set),
                          std::vector<std::string>(expressions.begin(), expressions.end()),
                          max_mem, total_bytes(expressions));
      return {};
    }
    const size_t half = expressions.size() / 2;
    std::string error = add(expressions.first(half));
    if (error.empty()) error = add(expressions.subspan(half));
    return error;
  }

 private:
  std::string add_single(const std::string& expression) {
    std::string error;
    for (const int64_t max_mem : limits_.memory_budgets) {
      auto re = std::make_unique<RE2>(expression, rule_options(max_mem));
      if (re->ok()) {
        parts_.emplace_back(std::move(re), max_mem, expression.size());
        return {};
      }
      error = re->error();
      if (re->error_code() != RE2::ErrorPatternTooLarge) break;
    }
    return error.empty() ? "invalid expression" : error;
  }

  const RegexLimits& limits_;
  std::vector<RuleRegexPart>& parts_;
};

// The expressions cut, in order, into groups of at most `limits.set_members`
// with at most `limits.set_expression_bytes` together (a longer expression
// is a group of its own).
std::vector<std::span<const std::string>> set_groups(std::span<const std::string> expressions,
                                                     const RegexLimits& limits) {
  std::vector<std::span<const std::string>> groups;
  size_t first = 0;
  size_t bytes = 0;
  for (size_t i = 0; i < expressions.size(); ++i) {
    const size_t size = expressions[i].size();
    const bool full = i - first == limits.set_members || bytes + size > limits.set_expression_bytes;
    if (i > first && full) {
      groups.push_back(expressions.subspan(first, i - first));
      first = i;
      bytes = 0;
    }
    bytes += size;
  }
  if (first < expressions.size()) groups.push_back(expressions.subspan(first));
  return groups;
}

}  // namespace

RuleRegex::RuleRegex(Kind kind, std::string error)
    : kind_(kind), error_(std::move(error)), charge_(sizeof(RuleRegex) + error_.size()) {}
RuleRegex::RuleRegex(RuleRegex&&) noexcept = default;
RuleRegex& RuleRegex::operator=(RuleRegex&&) noexcept = default;
RuleRegex::~RuleRegex() = default;

std::string RuleRegex::expression_for(std::string_view text, bool right_anchor, bool left_anchor,
                                      bool complete_regex) {
  if (complete_regex) {
    std::string expr(text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view());
    replace_all(expr, "\\/", "/");
    replace_all(expr, "\\:", ":");
    return expr;
  }
  std::string expr;
  if (left_anchor) expr += '^';
  expr += rewrite_wildcard_pattern(text);
  if (right_anchor) expr += '$';
  return expr;
}

RuleRegex RuleRegex::from_patterns(std::span<const std::string_view> texts, bool right_anchor,
                                   bool left_anchor, bool complete_regex, TextCase text_case,
                                   const RegexLimits& limits) {
  // A rule matches when any of its texts does, so a repeated text adds
  // nothing and is compiled once.
  std::vector<std::string_view> distinct;
  absl::flat_hash_set<std::string_view> seen;
  for (std::string_view text : texts) {
    if (text.empty()) return RuleRegex(Kind::match_all, {});
    if (seen.insert(text).second) distinct.push_back(text);
  }
  if (distinct.empty()) return RuleRegex(Kind::match_all, {});
  std::vector<std::string> expressions;
  expressions.reserve(distinct.size());
  for (std::string_view text : distinct) {
    // Lists refuse such rules when they are read; this keeps images from
    // elsewhere to the same bound.
    if (text.size() > kMaxRegexPatternBytes) {
      return RuleRegex(Kind::invalid_regex, "pattern too long");
    }
    std::string e = expression_for(text, right_anchor, left_anchor, complete_regex);
    // The nesting limit applies to the expression as the rule gives it,
    // before the \s rewrite that only RE2 needs.
    std::string why = refusal(e);
    if (!why.empty()) return RuleRegex(Kind::invalid_regex, std::move(why));
    expressions.push_back(with_ascii_space_classes(e));
  }
  const std::vector<std::span<const std::string>> groups = set_groups(expressions, limits);
  RuleRegex result(texts.size() == 1 ? Kind::single_regex : Kind::regex_set, {});
  PartCompiler compiler(limits, result.parts_);
  for (std::span<const std::string> group : groups) {
    std::string error = compiler.add(group);
    if (!error.empty()) return RuleRegex(Kind::invalid_regex, std::move(error));
  }
  result.literals_ = literals_of(distinct, groups, complete_regex, text_case);
  for (const RuleRegexPart& part : result.parts_) result.charge_ += part.charge();
  return result;
}

size_t RuleRegex::part_count() const { return parts_.size(); }

bool RuleRegex::test(std::string_view text, const TextBigrams* bigrams) const {
  switch (kind_) {
    case Kind::match_all:
      return true;
    case Kind::invalid_regex:
      return false;
    case Kind::single_regex:
    case Kind::regex_set:
      if (!literals_.may_match(text, bigrams)) return false;
      for (const RuleRegexPart& part : parts_) {
        if (part.test(text)) return true;
      }
      return false;
  }
  return false;
}

MonotonicTime steady_now() {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) internal_error("monotonic clock failed");
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

RegexManager::RegexManager(MonotonicClock clock, RegexLimits limits)
    : clock_(clock), limits_(limits), clock_time_(clock()), last_sweep_(clock()) {}

void RegexManager::on_lock() {
  end_check();
  const MonotonicTime now = clock_();
  clock_time_ = now;
  if (now - last_sweep_ < kSweepInterval) return;
  last_sweep_ = now;
  for (auto& [key, entry] : regexes_) {
    if (entry.regex.has_value() && now - entry.last_use_time >= kDiscardAfter) drop_compiled(entry);
  }
}

bool RegexManager::match_pattern(uint32_t mask,
                                 absl::FunctionRef<std::vector<std::string_view>()> pattern_texts,
                                 uint64_t key, std::string_view text) {
  RegexCacheEntry& entry = regexes_[key];
  entry.last_use_time = clock_time_;
  entry.last_use = ++uses_;
  if (!entry.regex.has_value()) {
    const std::vector<std::string_view> texts = pattern_texts();
    entry.regex = RuleRegex::from_patterns(
        texts, (mask & network_mask::right_anchor) != 0, (mask & network_mask::left_anchor) != 0,
        (mask & network_mask::complete_regex) != 0,
        (mask & network_mask::match_case) != 0 ? TextCase::any : TextCase::lowercase, limits_);
    entry.slot = compiled_.size();
    compiled_.push_back(key);
    charged_ += entry.regex->memory_charge();
    // Drops only compiled forms, never entries, so `entry` stays in place.
    keep_within_budget(key);
  }
  const RuleRegex& regex = *entry.regex;
  return regex.test(text, regex.required_literals().active() ? bigrams_for(text) : nullptr);
}

void RegexManager::drop_compiled(RegexCacheEntry& entry) {
  charged_ -= entry.regex->memory_charge();
  entry.regex.reset();
  const uint64_t moved = compiled_.back();
  compiled_[entry.slot] = moved;
  regexes_.find(moved)->second.slot = entry.slot;
  compiled_.pop_back();
}

void RegexManager::keep_within_budget(uint64_t keep) {
  while (charged_ > limits_.cache_budget) {
    RegexCacheEntry* oldest = nullptr;
    for (const uint64_t key : compiled_) {
      if (key == keep) continue;
      RegexCacheEntry& entry = regexes_.find(key)->second;
      if (oldest == nullptr || entry.last_use < oldest->last_use) oldest = &entry;
    }
    if (oldest == nullptr) return;
    drop_compiled(*oldest);
  }
}

void RegexManager::begin_check(std::string_view url, std::string_view url_lowercase) {
  check_texts_[0].text = url_lowercase;
  check_texts_[0].made = false;
  check_texts_[1].text = url;
  check_texts_[1].made = false;
  in_check_ = true;
}

void RegexManager::end_check() {
  in_check_ = false;
  for (CheckText& check_text : check_texts_) check_text.text = {};
}

bool RegexManager::is_compiled(uint64_t key) const {
  const auto it = regexes_.find(key);
  return it != regexes_.end() && it->second.regex.has_value();
}

}  // namespace veltrosia
