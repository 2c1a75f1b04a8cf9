// Layout of the Public Suffix List table that engine/tools/
// public_suffix_table_gen.cc generates at build time, and the hash both the
// generator and the lookup use. Header-only, so the host generator can share
// it without linking the engine.
//
// The table is an open-addressing hash set of suffix texts (a rule without its
// "!" or "*." prefix), each with the kinds of rule that name it. Slots hold an
// entry index plus one (0 marks a vacant slot); a key is placed at the slot
// given by `suffix_slot` and probed linearly. The data is constant and may be
// read from any thread.
#ifndef VELTROSIA_URL_PUBLIC_SUFFIX_TABLE_H_
#define VELTROSIA_URL_PUBLIC_SUFFIX_TABLE_H_

#include <cstddef>
#include <cstdint>

namespace veltrosia::public_suffix_table {

// Rule kinds of one suffix text S. An entry with none of them is a suffix of
// some rule's text: a name whose suffix has no entry has no longer suffix
// that a rule names, so a lookup stops there.
enum RuleFlags : uint8_t {
  kPlainRule = 0x01,      // "S": S is a public suffix
  kWildcardRule = 0x02,   // "*.S": every child of S is a public suffix
  kExceptionRule = 0x04,  // "!S": S is not a public suffix
};

struct Entry {
  uint32_t hash;    // low 32 bits of suffix_mix of the text's suffix_hash
  uint32_t offset;  // of the text in kText
  uint16_t length;  // of the text in bytes
  uint8_t flags;    // RuleFlags
};

// A rotate-and-xor hash over the bytes of a suffix taken from its last byte
// to its first, so a lookup hashes every parent suffix of a name in one
// right-to-left pass at two cycles a byte; `suffix_mix` then spreads the bits
// once per lookup. Collisions only lengthen probes: entries are compared by
// their text.
inline constexpr uint64_t kHashSeed = 0x243f6a8885a308d3ull;
inline constexpr uint64_t suffix_hash_step(uint64_t hash, unsigned char byte) {
  return ((hash << 5) | (hash >> 59)) ^ byte;
}
inline constexpr uint64_t suffix_mix(uint64_t hash) {
  hash *= 0x9e3779b97f4a7c15ull;
  return hash ^ (hash >> 29);
}
// The home slot of a mixed hash.
inline constexpr size_t suffix_slot(uint64_t mixed, unsigned slot_bits) {
  return static_cast<size_t>(mixed >> (64 - slot_bits));
}

// Generated (public_suffix_table.cc in the build tree).
extern const char kText[];
extern const Entry kEntries[];
extern const size_t kEntryCount;
extern const uint16_t kSlots[];
extern const unsigned kSlotBits;
// Most labels of any rule, the "*" label of a wildcard rule counted: no
// suffix with more labels can be public.
extern const unsigned kMaxRuleLabels;
// Where the table came from, for diagnostics: the list file's name.
extern const char kSourceFile[];

}  // namespace veltrosia::public_suffix_table

#endif  // VELTROSIA_URL_PUBLIC_SUFFIX_TABLE_H_
