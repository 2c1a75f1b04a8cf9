// Layout of the Public Suffix List table that engine/tools/
// public_suffix_table_gen.cc generates at build time, and the hash both the
// generator and the lookup use. Header-only, so the host generator can share
// it without linking the engine.
//
// The table holds one node per suffix text S that a rule names (the rule
// without its "!" or "*." prefix) and per parent suffix of such a text, with
// the kinds of rule that name S. A node stores only S's first label and the
// node of the rest of S (its parent suffix), so a text shared by many rules
// ("jp", "hokkaido.jp") is stored once, and equal labels share their bytes in
// kLabels. A lookup walks a name's labels from the last one and meets each
// node after its parent: a node is S when its parent is the node just matched
// and its label is S's first label, byte for byte.
//
// Nodes are found through an open-addressing hash set over the whole suffix
// text: a slot holds a node's index plus one in its low 16 bits and the
// node's `slot_tag` in its high 16 bits (0 marks a vacant slot); a node is
// placed at the slot given by `suffix_slot` and probed linearly. The tag lets
// a probe pass other nodes' slots without reading the nodes. The data is
// constant and may be read from any thread.
#ifndef VELTROSIA_URL_PUBLIC_SUFFIX_TABLE_H_
#define VELTROSIA_URL_PUBLIC_SUFFIX_TABLE_H_

#include <cstddef>
#include <cstdint>

namespace veltrosia::public_suffix_table {

// Rule kinds of one suffix text S. A node with none of them is a suffix of
// some rule's text: a name whose suffix has no node has no longer suffix
// that a rule names, so a lookup stops there.
enum RuleFlags : uint8_t {
  kPlainRule = 0x01,      // "S": S is a public suffix
  kWildcardRule = 0x02,   // "*.S": every child of S is a public suffix
  kExceptionRule = 0x04,  // "!S": S is not a public suffix
};

// A node's label word: its RuleFlags, the byte length of its label and where
// the label starts in kLabels.
inline constexpr unsigned kFlagBits = 3;
inline constexpr unsigned kLengthBits = 6;  // a DNS label has at most 63 bytes
inline constexpr uint32_t kMaxLabelLength = (1u << kLengthBits) - 1;
inline constexpr uint32_t kMaxLabelOffset = (1u << (32 - kFlagBits - kLengthBits)) - 1;
inline constexpr uint32_t pack_label(uint32_t offset, uint32_t length, uint32_t flags) {
  return offset << (kFlagBits + kLengthBits) | length << kFlagBits | flags;
}
inline constexpr uint32_t label_flags(uint32_t word) { return word & ((1u << kFlagBits) - 1); }
inline constexpr uint32_t label_length(uint32_t word) {
  return (word >> kFlagBits) & kMaxLabelLength;
}
inline constexpr uint32_t label_offset(uint32_t word) { return word >> (kFlagBits + kLengthBits); }

// A node: its label word, and its parent's index plus one.
inline constexpr uint64_t make_node(uint32_t label_word, uint32_t parent) {
  return uint64_t{parent} << 32 | label_word;
}
inline constexpr uint32_t node_label(uint64_t node) { return static_cast<uint32_t>(node); }
inline constexpr uint32_t node_parent(uint64_t node) { return static_cast<uint32_t>(node >> 32); }

// A rotate-and-xor hash over the bytes of a suffix taken from its last byte
// to its first, so a lookup hashes every parent suffix of a name in one
// right-to-left pass at two cycles a byte; `suffix_mix` then spreads the bits
// once per lookup. Collisions only lengthen probes: nodes are compared by
// their parent and label.
inline constexpr uint64_t kHashSeed = 0x243f6a8885a308d3ull;
inline constexpr uint64_t suffix_hash_step(uint64_t hash, unsigned char byte) {
  return ((hash << 5) | (hash >> 59)) ^ byte;
}
inline constexpr uint64_t suffix_mix(uint64_t hash) {
  hash *= 0x9e3779b97f4a7c15ull;
  return hash ^ (hash >> 29);
}
// The home slot of a mixed hash, from its high bits.
inline constexpr size_t suffix_slot(uint64_t mixed, unsigned slot_bits) {
  return static_cast<size_t>(mixed >> (64 - slot_bits));
}
// The tag of a mixed hash, from its low bits, and a slot's parts.
inline constexpr uint32_t slot_tag(uint64_t mixed) { return static_cast<uint32_t>(mixed & 0xffff); }
inline constexpr uint32_t make_slot(uint32_t tag, uint32_t node) { return tag << 16 | node; }
inline constexpr uint32_t slot_node(uint32_t slot) { return slot & 0xffff; }
inline constexpr uint32_t slot_tag_of(uint32_t slot) { return slot >> 16; }

// Generated (public_suffix_table.cc in the build tree).
extern const char kLabels[];
extern const size_t kNodeCount;
// Per node, one word (make_node): its label word and its parent's index plus
// one, 0 for a suffix of one label; one read finds both.
extern const uint64_t kNodes[];
extern const uint32_t kSlots[];
extern const unsigned kSlotBits;
// Most labels of any rule, the "*" label of a wildcard rule counted: no
// suffix with more labels can be public.
extern const unsigned kMaxRuleLabels;
// Where the table came from, for diagnostics: the list file's name.
extern const char kSourceFile[];

}  // namespace veltrosia::public_suffix_table

#endif  // VELTROSIA_URL_PUBLIC_SUFFIX_TABLE_H_
