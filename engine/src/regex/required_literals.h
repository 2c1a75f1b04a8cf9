// The required-literals prefilter of compiled rule expressions.
//
// Most urls hold none of the literal texts a rule's expression requires, so
// each compiled form keeps those literals (`RequiredLiterals`: the pieces of
// a wildcard pattern, the atoms RE2's prefilter finds in a regular
// expression) and runs the expression only on texts that hold them; the
// answers are those of the expression alone. A text's pairs of adjacent
// bytes (`TextBigrams`), made once per url text, rule most literals out
// without a search.
//
// `RequiredLiterals` is immutable once made and safe for concurrent reads;
// a `TextBigrams` belongs to whoever made it.
#ifndef VELTROSIA_REGEX_REQUIRED_LITERALS_H_
#define VELTROSIA_REGEX_REQUIRED_LITERALS_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrosia {

// What the texts given to `RuleRegex::test` may hold: any bytes, or no
// ASCII upper-case letter (a rule's lower-cased url text).
enum class TextCase : uint8_t { any, lowercase };

// The pairs of adjacent bytes of one text as a hashed 512-bit set: a pair
// whose bit is clear is not in the text. A byte per bit, so that making the
// set stores once per pair.
class TextBigrams {
 public:
  static constexpr size_t kBits = 512;

  // The set's bit for the pair (a, b).
  static uint16_t bit_of(unsigned char a, unsigned char b) {
    return static_cast<uint16_t>(((uint32_t{a} << 8 | b) * 0x9E3779B1u) >> 23);
  }

  void assign(std::string_view text);
  bool has(uint16_t bit) const { return flags_[bit] != 0; }

 private:
  std::array<uint8_t, kBits> flags_{};
};

// Literal texts that a text must contain for a rule's expression to match
// it: a necessary condition, never a sufficient one, so a text that fails it
// need not be searched with the expression. For each member expression, a
// list of literals that must all occur and, for a member without such
// literals, one clause of literals of which at least one must occur; a text
// passes when one member's conditions hold. Without conditions (`active`
// false) every text passes. Immutable once made.
class RequiredLiterals {
 public:
  // One member expression's conditions: atom indices in `indices`, from
  // `first` on: `required` that must all occur, then `any` of which one
  // must occur (none: no such clause).
  struct Member {
    uint32_t first;
    uint32_t required;
    uint32_t any;
  };

  RequiredLiterals() = default;
  // `members` index into `atoms`. With `fold_case`, the atoms are lower-case
  // and a text's ASCII letters are compared without regard to case.
  RequiredLiterals(std::vector<std::string> atoms, std::vector<uint32_t> indices,
                   std::vector<Member> members, bool fold_case);

  bool active() const { return !members_.empty(); }
  // Whether the text may match: true when inactive or when one member's
  // conditions hold. `bigrams`, when given, must be those of `text`: a
  // literal with a pair they lack is ruled out without a search. Allocates
  // nothing.
  bool may_match(std::string_view text, const TextBigrams* bigrams = nullptr) const;
  // The same condition on a text's bigrams alone, weakened: for each member,
  // the bits of the pairs of its required literals, written as the bit count
  // followed by the bits. A text whose bigrams hold all bits of no member
  // fails `may_match`. Empty when inactive, when the literals fold case, or
  // when a member has no such bit (no bigram test then rules a text out).
  std::vector<uint16_t> member_pair_bits() const;

 private:
  // Bits of pairs spread over an atom (`count` of them; none for an atom
  // shorter than two bytes).
  struct AtomPairs {
    std::array<uint16_t, 6> bits;
    uint8_t count;
  };
  bool occurs(uint32_t atom, std::string_view text, const TextBigrams* bigrams) const;

  std::vector<std::string> atoms_;
  std::vector<AtomPairs> pairs_;
  std::vector<uint32_t> indices_;
  std::vector<Member> members_;
  bool fold_case_ = false;
};

// The required literals of a rule's compiled form: from the pattern texts
// of a wildcard rule, from RE2's prefilter of the expressions of a regular
// expression rule (`complete_regex`), one group of expressions at a time
// (the prefilter's cost grows faster than its expressions, so `groups` are
// the bounded sets the expressions are compiled in). `texts` are the rule's
// distinct pattern texts and `groups` their expressions, in the same order.
// With `TextCase::any`, an expression's atoms are compared without regard to
// case. Inactive when some member has none.
RequiredLiterals required_literals_of(std::span<const std::string_view> texts,
                                      std::span<const std::span<const std::string>> groups,
                                      bool complete_regex, TextCase text_case);

}  // namespace veltrosia

#endif  // VELTROSIA_REGEX_REQUIRED_LITERALS_H_
