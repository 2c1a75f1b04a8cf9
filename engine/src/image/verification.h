// Verification of an engine image payload from outside the process.
//
// One pass over the FlatBuffers buffer along the schema, in slot order, that
// checks everything a reader relies on: every offset, vtable, scalar, vector
// and string lies inside the buffer and is aligned (positions counted from
// the start of the payload; the data of 64-bit vectors on multiples of 8),
// strings are valid UTF-8 and end with their NUL byte, required fields are
// present, and three totals stay within their limits: 64 nested tables,
// `table_limit` tables visited (a table reached twice counts twice) and an
// apparent size of 2^31 bytes (the bytes of every check, counted again each
// time they are reached). The first failure ends the walk.
//
// Beyond the FlatBuffers rules, the walk checks every invariant of the image
// writers that a reader relies on, so that an image that passes never makes
// a query fail: eight network lists; key and value vectors of equal length
// (both indexes of each list, the three hostname maps and the two class and
// id maps); text hash indexes of a power-of-two size; `DomainId` lists that
// ascend and stay below the length of `unique_domains_hashes`; a hostname in
// every rule whose mask (stored or default) has `hostname_anchor`; and
// stored scriptlet values that end in two lowercase hexadecimal digits after
// a call text that the argument splitter accepts. A table's invariants are
// checked when its fields have passed; the `DomainId` bound, at the end of
// the root (the walk meets the rules before `unique_domains_hashes`).
//
// Rule tables and string vectors, nearly all of an image, go first through
// a quick walk that checks the same things without recording errors: rule
// tables through a cache of their checked vtables, the apparent size summed
// per object and checked against the limit once. What it does not pass is
// walked again in full from the same totals, so the decision and the error
// reported are those of the full walk.
//
// Not checked, since no reader can fail on them: key order (searches over
// keys that do not ascend may miss entries), repeated keys of
// `hostname_index`, the vacant slots of text hash indexes (a lookup ends
// after n probes), the to-domain lists (never read), and the meaning of
// other texts and mask bits.
//
// Verification only reads the payload, allocates nothing, and is safe to run
// on any thread.
#ifndef VELTROSIA_IMAGE_VERIFICATION_H_
#define VELTROSIA_IMAGE_VERIFICATION_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include <flatbuffers/base.h>

namespace veltrosia {

// The verifier's error kinds, in the order of their codes.
enum class VerificationErrorKind : uint8_t {
  missing_required_field = 0,
  inconsistent_union = 1,  // never produced: the schema has no unions
  invalid_utf8 = 2,
  missing_nul = 3,
  unaligned = 4,
  range_out_of_bounds = 5,
  signed_offset_out_of_bounds = 6,
  too_many_tables = 7,
  apparent_size_too_large = 8,
  depth_limit_reached = 9,
  // An invariant of the image writers that a reader relies on does not hold
  // (see above); `name` says which.
  broken_invariant = 10,
};

struct VerificationError {
  VerificationErrorKind kind = VerificationErrorKind::missing_required_field;
  // missing_required_field: the field's name; unaligned: the type's name;
  // broken_invariant: the invariant (static strings).
  std::string_view name = {};
  // The byte range of a string or of an out-of-bounds range; the position in
  // `begin` for unaligned and signed-offset errors, and of the table or
  // vector that breaks an invariant.
  uint64_t begin = 0;
  uint64_t end = 0;
  // signed_offset_out_of_bounds: the offset read.
  int64_t signed_offset = 0;
};

// The payload bytes that every table visit needs in an image this library
// writes: the 4-byte offset it is reached through. The tables that hold
// tables (the root, the lists, the cosmetic table) are written once and
// reached from one offset each, so no offset is walked twice.
inline constexpr uint64_t kPayloadBytesPerTableVisit = 4;

// The table limit for a payload of `payload_size` bytes: 1,000,000, or one
// visit per `kPayloadBytesPerTableVisit` bytes when the payload holds more.
// Every image this library writes stays within it, and a walk within it is
// linear in the payload size.
inline uint64_t table_limit(uint64_t payload_size) {
  return std::max<uint64_t>(1'000'000, payload_size / kPayloadBytesPerTableVisit);
}

// The verification limits. The image format fixes them; tests may lower them
// to reach the limit checks with small buffers.
struct VerifierOptions {
  uint32_t max_depth = 64;
  // The table limit when `tables_follow_payload_size` is false; otherwise
  // `table_limit` of the payload size decides.
  uint64_t max_tables = 1'000'000;
  bool tables_follow_payload_size = true;
  uint64_t max_apparent_size = uint64_t{1} << 31;
  // Rule tables and string vectors are first checked by a lean walk
  // (cached rule vtables, no error recorded, the apparent size summed per
  // object); whatever it does not pass is walked again in full, which
  // decides and reports. The outcome never depends on it; tests turn it off
  // to compare the two walks.
  bool quick_walk = true;
};

// Verifies `payload` (the bytes after the image header) as an `ImageRoot`
// buffer. Returns nullopt when it passes, else the first error.
std::optional<VerificationError> verify_image_root(std::span<const uint8_t> payload,
                                                   const VerifierOptions& options = {});

class TableVerifier;

// What the walk learned about one `NetworkFilter` vtable that passed its
// checks: which fields it holds and the apparent size of checking it and of
// looking up every rule slot in it. Rule tables share a few dozen vtables,
// and a vtable's checks depend only on its position in the (immutable)
// buffer, so a rule table whose vtable is cached only checks its own start
// and its present fields.
struct RuleVtable {
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  static constexpr size_t kSlots = 13;  // slots 4, 6, ..., 28

  uint64_t position = kEmpty;
  // 2 (the size entry) + the vtable's size + 2 per rule slot inside it.
  uint64_t apparent_size = 0;
  uint8_t field_count = 0;
  // The present fields in slot order: slot index (0 for slot 4) and offset
  // from the table start.
  uint8_t field_index[kSlots] = {};
  uint16_t field_offset[kSlots] = {};
  // The offset of `mask` (0: absent, the default applies) and whether
  // `hostname` is present, for the rule invariants.
  uint16_t mask_offset = 0;
  bool has_hostname = false;
};

// The walk's state: the buffer, the limits, the running totals and the first
// error. Every check returns false once an error is recorded.
class Verifier {
 public:
  Verifier(std::span<const uint8_t> buffer, const VerifierOptions& options)
      : buffer_(buffer),
        options_(options),
        max_tables_(options.tables_follow_payload_size ? table_limit(buffer.size())
                                                       : options.max_tables) {}

  const std::optional<VerificationError>& error() const { return error_; }

  // Records `error` and returns false. The failure paths are cold and out
  // of line; the checks below are inline for the walk's fast path.
  [[gnu::cold]] bool fail(const VerificationError& error);
  // Records that the invariant `what` fails at `position`.
  [[gnu::cold]] bool fail_invariant(std::string_view what, uint64_t position);

  bool is_aligned(uint64_t position, uint64_t alignment, std::string_view type_name) {
    if ((position & (alignment - 1)) == 0) [[likely]] {  // alignments are powers of two
      return true;
    }
    return fail_unaligned(position, type_name);
  }
  // Adds `size` bytes to the apparent size.
  bool count_apparent(uint64_t size) {
    apparent_size_ += size;
    if (apparent_size_ <= options_.max_apparent_size) [[likely]] {
      return true;
    }
    return fail_apparent_size();
  }
  // [position, position + size) inside the buffer; adds `size` to the
  // apparent size. Positions stay below 2^34, so the sum cannot overflow.
  bool range_in_buffer(uint64_t position, uint64_t size) {
    const uint64_t end = position + size;
    if (end > buffer_.size()) [[unlikely]] {
      return fail_range(position, end);
    }
    return count_apparent(size);
  }
  bool in_buffer(uint64_t position, uint64_t size, std::string_view type_name) {
    return is_aligned(position, size, type_name) && range_in_buffer(position, size);
  }
  std::optional<uint32_t> read_uoffset(uint64_t position) {
    if (!in_buffer(position, 4, "uoffset")) return std::nullopt;
    return load<uint32_t>(position);
  }
  std::optional<uint16_t> read_u16(uint64_t position) {
    if (!in_buffer(position, 2, "u16")) return std::nullopt;
    return load<uint16_t>(position);
  }
  // The little-endian scalar at `position`, read without checks (the buffer
  // need not be aligned in memory). REQUIRES: inside the buffer.
  template <typename T>
  T load(uint64_t position) const {
    T value;
    std::memcpy(&value, buffer_.data() + position, sizeof(T));
    return flatbuffers::EndianScalar(value);
  }

  // A table at `position`: its vtable, counts and depth. On success the
  // returned verifier walks its fields; `finish` it to leave the table.
  std::optional<TableVerifier> visit_table(uint64_t position);
  void leave_table() { --depth_; }

  std::span<const uint8_t> buffer() const { return buffer_; }
  bool quick_walk() const { return options_.quick_walk; }
  // Adds the totals of an object that the quick walk passed: `tables`
  // tables (0 or 1) one level below the current depth, and their apparent
  // size. False, and nothing added, when a limit would be crossed; the
  // caller then walks the object in full. The apparent total only grows, so
  // checking it once per object decides as checking it at every step.
  bool add_quick_totals(uint64_t tables, uint64_t apparent_size) {
    if (tables_ + tables > max_tables_ || depth_ + tables > options_.max_depth ||
        apparent_size_ + apparent_size > options_.max_apparent_size) {
      return false;
    }
    tables_ += tables;
    apparent_size_ += apparent_size;
    return true;
  }
  // The checked layout of the rule vtable at `vtable`, from the cache or
  // made now; nullptr when the vtable fails the checks of `visit_table`.
  const RuleVtable* rule_vtable(uint64_t vtable) {
    RuleVtable& entry = rule_vtables_[(vtable >> 1) % kRuleVtableCacheSize];
    if (entry.position == vtable) [[likely]] {
      return &entry;
    }
    return cache_rule_vtable(entry, vtable);
  }

  // The object behind the 4-byte offset at `position`.
  std::optional<uint64_t> follow_uoffset(uint64_t position) {
    const std::optional<uint32_t> offset = read_uoffset(position);
    if (!offset) return std::nullopt;
    return position + *offset;
  }
  // A vector at `position` with elements of `element_size` bytes aligned to
  // `alignment`; returns the position of its first element and its count.
  struct VectorRange {
    uint64_t start;
    uint64_t count;
  };
  std::optional<VectorRange> vector_range(uint64_t position, uint64_t element_size,
                                          uint64_t alignment, std::string_view type_name) {
    const std::optional<uint32_t> count = read_uoffset(position);
    if (!count) return std::nullopt;
    const uint64_t start = position + 4;
    if (!is_aligned(start, alignment, type_name) ||
        !range_in_buffer(start, uint64_t{*count} * element_size)) {
      return std::nullopt;
    }
    return VectorRange{start, *count};
  }
  // Whether the `count` DomainIds from `start` (inside the buffer) ascend
  // strictly; records the greatest for the check against
  // `unique_domains_hashes` at the end of the walk. Records no error.
  bool domain_ids_ascend(uint64_t start, uint64_t count) {
    uint64_t end = 0;  // one more than the previous id
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t id = load<uint32_t>(start + 4 * i);
      if (id < end) return false;
      end = id + 1;
    }
    if (end > domain_id_end_) domain_id_end_ = end;
    return true;
  }
  // One more than the greatest DomainId of the rules walked so far.
  uint64_t domain_id_end() const { return domain_id_end_; }

  bool verify_string(uint64_t position);
  bool verify_string_vector(uint64_t position);
  // Every string in order by `verify_string`: the walk that decides and
  // reports when the quick walk does not pass the vector.
  bool verify_string_vector_in_full(uint64_t position);
  // How far ahead a walk over a vector of offsets asks for the objects they
  // refer to (see `prefetch_referenced`).
  static constexpr uint64_t kPrefetchDistance = 16;
  // The bytes that a rule table and the strings written just after it take:
  // three cache lines from its start.
  static constexpr uint64_t kRulePrefetchBytes = 192;

  // Asks the cache lines of the first `bytes` bytes (at most 192) of the
  // object that the offset at `element` refers to into the cache, none when
  // they pass the buffer's end: for the rule tables and the strings that an
  // index reaches in key order, far apart in the buffer, each of which would
  // otherwise wait for memory. REQUIRES: `element` is inside the buffer. A
  // hint only: checks nothing, counts nothing. Always inlined: GCC takes a
  // call of a function that only prefetches for one without effect, and
  // drops it.
  [[gnu::always_inline]] void prefetch_referenced(uint64_t element, uint64_t bytes) const {
    const uint64_t target = element + load<uint32_t>(element);
    if (target + bytes > buffer_.size()) return;
    const uint8_t* at = buffer_.data() + target;
    __builtin_prefetch(at);
    if (bytes > 64) __builtin_prefetch(at + 64);
    if (bytes > 128) __builtin_prefetch(at + 128);
  }

  // A vector of offsets to tables, each verified by `verify_table(*this, pos)`.
  // With `prefetch`, the rule table `kPrefetchDistance` elements ahead is
  // asked into the cache while the current one is checked.
  template <typename VerifyTable>
  bool verify_table_vector(uint64_t position, VerifyTable verify_table, bool prefetch = false) {
    const std::optional<VectorRange> range = vector_range(position, 4, 4, "table offset");
    if (!range) return false;
    for (uint64_t i = 0; i < range->count; ++i) {
      if (prefetch && i + kPrefetchDistance < range->count) {
        prefetch_referenced(range->start + 4 * (i + kPrefetchDistance), kRulePrefetchBytes);
      }
      const std::optional<uint64_t> table = follow_uoffset(range->start + 4 * i);
      if (!table || !verify_table(*this, *table)) return false;
    }
    return true;
  }

 private:
  [[gnu::cold]] bool fail_unaligned(uint64_t position, std::string_view type_name);
  [[gnu::cold]] bool fail_range(uint64_t position, uint64_t end);
  [[gnu::cold]] bool fail_apparent_size();
  // Checks the rule vtable at `vtable` and, when it passes, stores its
  // layout in `entry`.
  const RuleVtable* cache_rule_vtable(RuleVtable& entry, uint64_t vtable);

  std::span<const uint8_t> buffer_;
  VerifierOptions options_;
  uint64_t max_tables_;
  uint32_t depth_ = 0;
  uint64_t tables_ = 0;
  uint64_t apparent_size_ = 0;
  uint64_t domain_id_end_ = 0;
  std::optional<VerificationError> error_;
  // Direct-mapped on the vtable position; holds only vtables that passed.
  static constexpr size_t kRuleVtableCacheSize = 64;
  RuleVtable rule_vtables_[kRuleVtableCacheSize];
};

// The fields of one table being verified. Each `visit_*` looks the slot up in
// the vtable and, when the field is present, checks it by its type; an
// absent required field fails with its name.
class TableVerifier {
 public:
  TableVerifier(Verifier& verifier, uint64_t position, uint64_t vtable, uint64_t vtable_size)
      : verifier_(&verifier), position_(position), vtable_(vtable), vtable_size_(vtable_size) {}

  Verifier& verifier() { return *verifier_; }
  uint64_t position() const { return position_; }

  // After the fields have been visited, for the invariant checks (neither
  // counted in the apparent size nor recorded as errors): the position of
  // the field at `slot`, and of the object a reference field points to;
  // nullopt when the field is absent.
  std::optional<uint64_t> field_position(uint16_t slot) const {
    if (slot >= vtable_size_) return std::nullopt;
    const uint16_t offset = verifier_->load<uint16_t>(vtable_ + slot);
    if (offset == 0) return std::nullopt;
    return position_ + offset;
  }
  std::optional<uint64_t> referenced(uint16_t slot) const {
    const std::optional<uint64_t> field = field_position(slot);
    if (!field) return std::nullopt;
    return *field + verifier_->load<uint32_t>(*field);
  }
  // The element count of the vector that the present field at `slot` points to.
  uint64_t vector_count(uint16_t slot) const {
    return verifier_->load<uint32_t>(*referenced(slot));
  }

  bool visit_u32(std::string_view name, uint16_t slot);  // also i32
  bool visit_bool(std::string_view name, uint16_t slot);
  bool visit_string(std::string_view name, uint16_t slot, bool required);
  bool visit_scalar_vector(std::string_view name, uint16_t slot, bool required,
                           uint64_t element_size);
  bool visit_string_vector(std::string_view name, uint16_t slot, bool required);

  // A reference field whose target is checked by `verify(verifier, target)`.
  template <typename VerifyTarget>
  bool visit_reference(std::string_view name, uint16_t slot, bool required, VerifyTarget verify) {
    bool present = false;
    uint64_t field = 0;
    if (!locate(name, slot, required, present, field)) return false;
    if (!present) return true;
    const std::optional<uint64_t> target = verifier_->follow_uoffset(field);
    return target && verify(*verifier_, *target);
  }

  // Leaves the table (one level of depth less).
  void finish() { verifier_->leave_table(); }

 private:
  // Finds the slot's field position; fails for an absent required field.
  // Inline: it runs for every field of every table of an image.
  bool locate(std::string_view name, uint16_t slot, bool required, bool& present, uint64_t& field);

  Verifier* verifier_;
  uint64_t position_;
  uint64_t vtable_;
  uint64_t vtable_size_;
};

inline bool TableVerifier::locate(std::string_view name, uint16_t slot, bool required,
                                  bool& present, uint64_t& field) {
  present = false;
  if (slot < vtable_size_) {
    // The entry lies inside the vtable, whose range and 2-byte alignment (so
    // an even size) `visit_table` checked; only its apparent size is counted.
    if (!verifier_->count_apparent(2)) return false;
    const uint16_t offset = verifier_->load<uint16_t>(vtable_ + slot);
    if (offset != 0) {
      present = true;
      field = position_ + offset;
      return true;
    }
  }
  if (required) {
    return verifier_->fail({.kind = VerificationErrorKind::missing_required_field, .name = name});
  }
  return true;
}

// Field verifiers of the image's table vectors, each for the field `name` at
// `slot` of the parent table.
bool verify_network_filter_vector_field(TableVerifier& parent, std::string_view name,
                                        uint16_t slot);
bool verify_string_vector_vector_field(TableVerifier& parent, std::string_view name, uint16_t slot);
bool verify_hostname_specific_rules_vector_field(TableVerifier& parent, std::string_view name,
                                                 uint16_t slot);
bool verify_source_info_vector_field(TableVerifier& parent, std::string_view name, uint16_t slot);
bool verify_debug_field(TableVerifier& parent, std::string_view name, uint16_t slot);

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_VERIFICATION_H_
