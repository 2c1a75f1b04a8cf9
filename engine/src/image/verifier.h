// The machinery of the verification walk: its state, limits and checks
// (`Verifier`), the fields of one table (`TableVerifier`), and the layout of
// checked rule vtables (`RuleVtable`). Internal to the image layer: only the
// verification sources and their tests include it; everything else calls
// `verify_image_root` (verification.h).
//
// The walk is a template on its observer. `NoObserver`, the engine's, has
// empty inline calls that compile to nothing; `VerificationObserver`
// (verification_observer.h) is told about each object once it has passed
// its own checks.
#ifndef VELTROSIA_IMAGE_VERIFIER_H_
#define VELTROSIA_IMAGE_VERIFIER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <flatbuffers/base.h>

#include "base/unicode.h"
#include "image/network_tables.h"
#include "image/page_block.h"
#include "image/verification_error.h"
#include "image/verification_observer.h"

namespace veltrosia {

// The observer of verification: none.
struct NoObserver {
  void enter_table(std::string_view, uint64_t, uint64_t, uint64_t) {}
  void leave_table() {}
  void field(std::string_view, uint64_t, uint64_t, bool) {}
  void enter_vector(uint64_t, uint64_t, uint64_t, VectorElements) {}
  void leave_vector() {}
  void string(uint64_t, uint64_t) {}
};

namespace verifier_internal {

inline uint64_t load_word(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, 8);
  return word;
}

// True when every byte of `bytes` is ASCII: whole words, the last one
// overlapping the previous (image texts are short and nearly all ASCII).
inline bool is_ascii(const uint8_t* bytes, size_t size) {
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  if (size >= 8) {
    uint64_t seen = load_word(bytes + size - 8);
    size_t i = 0;
    for (; i + 16 < size; i += 16) seen |= load_word(bytes + i) | load_word(bytes + i + 8);
    if (i + 8 < size) seen |= load_word(bytes + i);
    return (seen & kHighBits) == 0;
  }
  uint32_t seen = 0;
  if (size >= 4) {
    uint32_t first, last;
    std::memcpy(&first, bytes, 4);
    std::memcpy(&last, bytes + size - 4, 4);
    seen = first | last;
  } else {
    for (size_t i = 0; i < size; ++i) seen |= bytes[i];
  }
  return (seen & 0x80808080u) == 0;
}

// Well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
inline bool is_valid_utf8_bytes(const uint8_t* bytes, size_t size) {
  if (is_ascii(bytes, size)) [[likely]] {
    return true;
  }
  return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

}  // namespace verifier_internal

template <typename Observer>
class TableVerifier;

// The kinds of object that an image may reach from several places and that
// the walk checks once: what their check covers is checked and counted the
// first time they are reached, and another reference to them costs that
// reference. Their check costs in proportion to their size (a string's
// bytes, a vector's elements), which references could otherwise multiply.
// Every other object costs a bounded amount per reference: a short string,
// a scalar vector (its range), a table (its known slots, the objects below
// it looked up or short). A rule table reached from several keys is walked
// again at each, as the table count counts it; but the quick walk does not
// walk again a vector of rules that several lists or list slots name (see
// `Verifier::add_rule_vector_revisit`).
enum class SharedKind : uint8_t {
  string,         // length, bytes, UTF-8 and NUL; from kSharedStringBytes on
  string_vector,  // a vector of strings, with its strings
  domain_ids,     // a rule's include or exclude DomainIds, which must ascend
  // a stored scriptlet value (a string that passed), whose call text the
  // argument splitter reads
  stored_scriptlet,
};
inline constexpr size_t kSharedKinds = 4;
// A shorter string is checked at each reference, which costs about what
// looking it up would: nearly all strings of an image are short, and are
// reached once.
inline constexpr uint64_t kSharedStringBytes = 64;

// The positions at which an object of each `SharedKind` passed its checks:
// a bitmap per kind with one bit per 4-byte position (every such object is
// 4-byte aligned), all in one zeroed block made on the first mark.
// Owned by one walk; not thread-safe.
class VerifiedObjects {
 public:
  explicit VerifiedObjects(uint64_t buffer_size) : words_((buffer_size / 4 + 63) / 64) {}

  bool contains(SharedKind kind, uint64_t position) const {
    const uint64_t index = position >> 2;
    if (bits_.words() == nullptr || (position & 3) != 0 || index >= words_ * 64) return false;
    return (kind_bits(kind)[index >> 6] >> (index & 63)) & 1;
  }
  // REQUIRES: `position` is 4-byte aligned and inside the buffer.
  void insert(SharedKind kind, uint64_t position) {
    if (bits_.words() == nullptr) [[unlikely]] {
      bits_ = PageBlock::zeroed(words_ * kSharedKinds * 8);
    }
    const uint64_t index = position >> 2;
    kind_bits(kind)[index >> 6] |= uint64_t{1} << (index & 63);
  }
  // REQUIRES: marked before.
  void erase(SharedKind kind, uint64_t position) {
    const uint64_t index = position >> 2;
    kind_bits(kind)[index >> 6] &= ~(uint64_t{1} << (index & 63));
  }

 private:
  uint64_t* kind_bits(SharedKind kind) const {
    return bits_.words() + static_cast<size_t>(kind) * words_;
  }

  uint64_t words_;  // per kind
  PageBlock bits_;
};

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
// error. Every check returns false once an error is recorded. Reports to
// `observer`, which it does not own and which must outlive it.
template <typename Observer>
class Verifier {
 public:
  Verifier(std::span<const uint8_t> buffer, const VerifierOptions& options, Observer& observer)
      : buffer_(buffer),
        options_(options),
        max_tables_(options.tables_follow_payload_size ? table_limit(buffer.size())
                                                       : options.max_tables),
        verified_(buffer.size()),
        observer_(observer) {}

  const std::optional<VerificationError>& error() const { return error_; }
  Observer& observer() { return observer_; }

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

  // A table of type `type` at `position`: its vtable, counts and depth. On
  // success the returned verifier walks its fields; `finish` it to leave the
  // table.
  std::optional<TableVerifier<Observer>> visit_table(uint64_t position, std::string_view type);
  void leave_table() {
    --depth_;
    observer_.leave_table();
  }

  std::span<const uint8_t> buffer() const { return buffer_; }
  bool quick_walk() const { return options_.quick_walk; }
  // Adds the totals of an object that the quick walk passed: `tables`
  // tables (0 or 1) one level below the current depth, their apparent size,
  // and the part of it that is first checks (`add_first_check_bytes`).
  // False, and nothing added, when a limit would be crossed; the caller then
  // walks the object in full. The apparent total only grows, so checking it
  // once per object decides as checking it at every step.
  bool add_quick_totals(uint64_t tables, uint64_t apparent_size, uint64_t first_check_bytes) {
    if (tables_ + tables > max_tables_ || depth_ + tables > options_.max_depth ||
        apparent_size_ + apparent_size > options_.max_apparent_size) {
      return false;
    }
    tables_ += tables;
    apparent_size_ += apparent_size;
    first_check_bytes_ += first_check_bytes;
    return true;
  }
  // Records that `bytes` of the apparent size just counted were the body of
  // a shared object checked for the first time (its length, bytes, elements
  // and what they reach): a later reference to it counts only itself, once
  // the object is marked.
  void add_first_check_bytes(uint64_t bytes) { first_check_bytes_ += bytes; }

  // The running totals, for `remember_rule_vector`.
  struct Totals {
    uint64_t tables;
    uint64_t apparent_size;
    uint64_t first_check_bytes;
  };
  Totals totals() const { return {tables_, apparent_size_, first_check_bytes_}; }

  // A vector of rules (a network list's `filter_map_values` or
  // `opt_domains_map_values`) that the quick walk passed, and what walking
  // it again would add to the totals: every rule table again, and the
  // apparent size less the first checks of the walk (the shared objects
  // below its rules are all marked once it passed, and marks only grow, so
  // every later walk of it counts the same). Nothing else changes on a
  // later walk: such vectors are reached only from lists, and lists only
  // from `network_rules`, so at the same depth; and the greatest DomainId is
  // recorded already.
  //
  // Invariant: taking these totals in place of the walk decides, and
  // reports, exactly as the walk would, on every image. A later walk passes
  // the same checks on the same bytes and marks; it can fail only on a
  // limit, and the tables and the apparent size only grow, so it fails iff
  // the totals after it cross a limit. When they would, the caller walks
  // the vector as the first time, which finds the same error at the same
  // step.
  //
  // Records the vector at `position` whose walk began at `before` and
  // passed. Two per list are remembered, which covers every image that
  // reaches its lists: one whose `network_rules` does not hold eight is
  // refused before any list is walked.
  void remember_rule_vector(uint64_t position, const Totals& before) {
    if (walked_rule_vector_count_ == kRememberedRuleVectors) return;
    walked_rule_vectors_[walked_rule_vector_count_++] = {
        .position = position,
        .tables = tables_ - before.tables,
        .apparent_size = (apparent_size_ - before.apparent_size) -
                         (first_check_bytes_ - before.first_check_bytes)};
  }
  // Adds the totals of walking the rule vector at `position` again, when it
  // is remembered and they cross no limit; otherwise false, nothing added,
  // and the caller walks the vector.
  bool add_rule_vector_revisit(uint64_t position) {
    for (size_t i = 0; i < walked_rule_vector_count_; ++i) {
      const WalkedRuleVector& walked = walked_rule_vectors_[i];
      if (walked.position != position) continue;
      if (tables_ + walked.tables > max_tables_ ||
          apparent_size_ + walked.apparent_size > options_.max_apparent_size) {
        return false;
      }
      tables_ += walked.tables;
      apparent_size_ += walked.apparent_size;
      return true;
    }
    return false;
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

  // Whether the string at `position`, if it lies inside the buffer, is
  // long enough to be remembered once checked (`kSharedStringBytes`).
  bool is_shared_string(uint64_t position) const {
    return (position & 3) == 0 && position + 4 <= buffer_.size() &&
           load<uint32_t>(position) >= kSharedStringBytes;
  }
  // Whether an object of `kind` at `position` has passed its checks.
  bool verified(SharedKind kind, uint64_t position) const {
    return verified_.contains(kind, position);
  }
  // Records that the object of `kind` at `position` (4-byte aligned, inside
  // the buffer) passed its checks.
  void mark_verified(SharedKind kind, uint64_t position) { verified_.insert(kind, position); }
  // As `mark_verified`, for the quick walk of one table or string vector:
  // kept by `keep_tentative`, taken back by `drop_tentative` when the quick
  // walk does not pass it, so that the full walk that follows starts from
  // the same objects and totals as if the quick walk had not run.
  void mark_tentative(SharedKind kind, uint64_t position) {
    verified_.insert(kind, position);
    tentative_.emplace_back(kind, position);
  }
  void keep_tentative() { tentative_.clear(); }
  void drop_tentative() {
    for (const auto& [kind, position] : tentative_) verified_.erase(kind, position);
    tentative_.clear();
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
    observer_.enter_vector(position, range->count, 4, VectorElements::tables);
    for (uint64_t i = 0; i < range->count; ++i) {
      if (prefetch && i + kPrefetchDistance < range->count) {
        prefetch_referenced(range->start + 4 * (i + kPrefetchDistance), kRulePrefetchBytes);
      }
      const std::optional<uint64_t> table = follow_uoffset(range->start + 4 * i);
      if (!table || !verify_table(*this, *table)) return false;
    }
    observer_.leave_vector();
    return true;
  }

 private:
  [[gnu::cold]] bool fail_unaligned(uint64_t position, std::string_view type_name);
  [[gnu::cold]] bool fail_range(uint64_t position, uint64_t end);
  [[gnu::cold]] bool fail_apparent_size();
  // Checks the rule vtable at `vtable` and, when it passes, stores its
  // layout in `entry`. Defined with the schema walk (verification.cc), as
  // is `verify_string_vector`, which takes the quick walk.
  const RuleVtable* cache_rule_vtable(RuleVtable& entry, uint64_t vtable);

  std::span<const uint8_t> buffer_;
  VerifierOptions options_;
  uint64_t max_tables_;
  uint32_t depth_ = 0;
  uint64_t tables_ = 0;
  uint64_t apparent_size_ = 0;
  uint64_t domain_id_end_ = 0;
  // The part of `apparent_size_` that first checks of shared objects
  // counted (`add_first_check_bytes`).
  uint64_t first_check_bytes_ = 0;
  std::optional<VerificationError> error_;
  VerifiedObjects verified_;
  // The marks of the quick walk in progress.
  std::vector<std::pair<SharedKind, uint64_t>> tentative_;
  Observer& observer_;
  // Direct-mapped on the vtable position; holds only vtables that passed.
  static constexpr size_t kRuleVtableCacheSize = 64;
  RuleVtable rule_vtables_[kRuleVtableCacheSize];
  // The rule vectors that the quick walk passed (`remember_rule_vector`).
  struct WalkedRuleVector {
    uint64_t position;
    uint64_t tables;
    uint64_t apparent_size;
  };
  static constexpr size_t kRememberedRuleVectors = 2 * kNetworkListCount;
  WalkedRuleVector walked_rule_vectors_[kRememberedRuleVectors] = {};
  size_t walked_rule_vector_count_ = 0;
};

// The fields of one table being verified. Each `visit_*` looks the slot up in
// the vtable and, when the field is present, checks it by its type; an
// absent required field fails with its name.
template <typename Observer>
class TableVerifier {
 public:
  TableVerifier(Verifier<Observer>& verifier, uint64_t position, uint64_t vtable,
                uint64_t vtable_size)
      : verifier_(&verifier), position_(position), vtable_(vtable), vtable_size_(vtable_size) {}

  Verifier<Observer>& verifier() { return *verifier_; }
  uint64_t position() const { return position_; }

  // After the fields have been visited, for the invariant checks (neither
  // counted in the apparent size nor recorded as errors): the position of
  // the field at `slot`, and of the object a reference field points to;
  // nullopt when the field is absent.
  std::optional<uint64_t> field_position(uint16_t slot) const {
    if (slot >= vtable_size_) return std::nullopt;
    const uint16_t offset = verifier_->template load<uint16_t>(vtable_ + slot);
    if (offset == 0) return std::nullopt;
    return position_ + offset;
  }
  std::optional<uint64_t> referenced(uint16_t slot) const {
    const std::optional<uint64_t> field = field_position(slot);
    if (!field) return std::nullopt;
    return *field + verifier_->template load<uint32_t>(*field);
  }
  // The element count of the vector that the present field at `slot` points to.
  uint64_t vector_count(uint16_t slot) const {
    return verifier_->template load<uint32_t>(*referenced(slot));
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
    if (!target) return false;
    verifier_->observer().field(name, field, 4, /*reference=*/true);
    return verify(*verifier_, *target);
  }

  // Leaves the table (one level of depth less).
  void finish() { verifier_->leave_table(); }

 private:
  // Finds the slot's field position; fails for an absent required field.
  // Inline: it runs for every field of every table of an image.
  bool locate(std::string_view name, uint16_t slot, bool required, bool& present, uint64_t& field);
  // A scalar field of `size` bytes.
  bool visit_scalar(std::string_view name, uint16_t slot, uint64_t size,
                    std::string_view type_name);

  Verifier<Observer>* verifier_;
  uint64_t position_;
  uint64_t vtable_;
  uint64_t vtable_size_;
};

template <typename Observer>
inline bool TableVerifier<Observer>::locate(std::string_view name, uint16_t slot, bool required,
                                            bool& present, uint64_t& field) {
  present = false;
  if (slot < vtable_size_) {
    // The entry lies inside the vtable, whose range and 2-byte alignment (so
    // an even size) `visit_table` checked; only its apparent size is counted.
    if (!verifier_->count_apparent(2)) return false;
    const uint16_t offset = verifier_->template load<uint16_t>(vtable_ + slot);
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

// ---- The out-of-line members of the generic walk ----

template <typename Observer>
bool Verifier<Observer>::fail(const VerificationError& error) {
  error_ = error;
  return false;
}

template <typename Observer>
bool Verifier<Observer>::fail_unaligned(uint64_t position, std::string_view type_name) {
  return fail({.kind = VerificationErrorKind::unaligned,
               .name = type_name,
               .begin = position,
               .end = position});
}

template <typename Observer>
bool Verifier<Observer>::fail_range(uint64_t position, uint64_t end) {
  return fail({.kind = VerificationErrorKind::range_out_of_bounds, .begin = position, .end = end});
}

template <typename Observer>
bool Verifier<Observer>::fail_apparent_size() {
  return fail({.kind = VerificationErrorKind::apparent_size_too_large});
}

template <typename Observer>
bool Verifier<Observer>::fail_invariant(std::string_view what, uint64_t position) {
  return fail({.kind = VerificationErrorKind::broken_invariant,
               .name = what,
               .begin = position,
               .end = position});
}

template <typename Observer>
std::optional<TableVerifier<Observer>> Verifier<Observer>::visit_table(uint64_t position,
                                                                       std::string_view type) {
  // The table starts with a signed offset that is subtracted to reach its
  // vtable.
  if (!in_buffer(position, 4, "soffset")) return std::nullopt;
  const int64_t soffset = load<int32_t>(position);
  const bool below_start = soffset > 0 && static_cast<uint64_t>(soffset) > position;
  const uint64_t vtable = position - static_cast<uint64_t>(soffset);
  if (below_start || vtable >= buffer_.size()) {
    fail({.kind = VerificationErrorKind::signed_offset_out_of_bounds,
          .begin = position,
          .end = position,
          .signed_offset = soffset});
    return std::nullopt;
  }
  const std::optional<uint16_t> vtable_size = read_u16(vtable);
  if (!vtable_size || !is_aligned(vtable + *vtable_size, 2, "u16") ||
      !range_in_buffer(vtable, *vtable_size)) {
    return std::nullopt;
  }
  if (++tables_ > max_tables_) {
    fail({.kind = VerificationErrorKind::too_many_tables});
    return std::nullopt;
  }
  if (++depth_ > options_.max_depth) {
    fail({.kind = VerificationErrorKind::depth_limit_reached});
    return std::nullopt;
  }
  observer_.enter_table(type, position, vtable, *vtable_size);
  return TableVerifier<Observer>(*this, position, vtable, *vtable_size);
}

template <typename Observer>
bool Verifier<Observer>::verify_string(uint64_t position) {
  const bool shared = is_shared_string(position);
  if (shared && verified(SharedKind::string, position)) return true;
  // `vector_range` of one-byte elements, whose start is always aligned.
  if (!in_buffer(position, 4, "uoffset")) return false;
  const uint64_t start = position + 4;
  const uint64_t end = start + load<uint32_t>(position);
  if (!range_in_buffer(start, end - start)) return false;
  if (!verifier_internal::is_valid_utf8_bytes(buffer_.data() + start, end - start)) [[unlikely]] {
    return fail({.kind = VerificationErrorKind::invalid_utf8, .begin = start, .end = end});
  }
  if (end >= buffer_.size() || buffer_[end] != 0) [[unlikely]] {
    return fail({.kind = VerificationErrorKind::missing_nul, .begin = start, .end = end});
  }
  observer_.string(position, end - start);
  if (shared) {
    mark_verified(SharedKind::string, position);
    add_first_check_bytes(4 + (end - start));
  }
  return true;
}

template <typename Observer>
bool Verifier<Observer>::verify_string_vector_in_full(uint64_t position) {
  const std::optional<VectorRange> range = vector_range(position, 4, 4, "string offset");
  if (!range) return false;
  observer_.enter_vector(position, range->count, 4, VectorElements::strings);
  for (uint64_t i = 0; i < range->count; ++i) {
    const std::optional<uint64_t> string = follow_uoffset(range->start + 4 * i);
    if (!string || !verify_string(*string)) return false;
  }
  observer_.leave_vector();
  mark_verified(SharedKind::string_vector, position);
  return true;
}

template <typename Observer>
bool TableVerifier<Observer>::visit_scalar(std::string_view name, uint16_t slot, uint64_t size,
                                           std::string_view type_name) {
  bool present = false;
  uint64_t field = 0;
  if (!locate(name, slot, false, present, field)) return false;
  if (!present) return true;
  if (!verifier_->in_buffer(field, size, type_name)) return false;
  verifier_->observer().field(name, field, size, /*reference=*/false);
  return true;
}

template <typename Observer>
bool TableVerifier<Observer>::visit_u32(std::string_view name, uint16_t slot) {
  return visit_scalar(name, slot, 4, "u32");
}

template <typename Observer>
bool TableVerifier<Observer>::visit_bool(std::string_view name, uint16_t slot) {
  return visit_scalar(name, slot, 1, "bool");
}

template <typename Observer>
bool TableVerifier<Observer>::visit_string(std::string_view name, uint16_t slot, bool required) {
  return visit_reference(name, slot, required,
                         [](auto& v, uint64_t target) { return v.verify_string(target); });
}

template <typename Observer>
bool TableVerifier<Observer>::visit_scalar_vector(std::string_view name, uint16_t slot,
                                                  bool required, uint64_t element_size) {
  return visit_reference(name, slot, required, [element_size](auto& v, uint64_t target) {
    const auto range =
        v.vector_range(target, element_size, element_size, element_size == 8 ? "u64" : "u32");
    if (!range) return false;
    v.observer().enter_vector(target, range->count, element_size, VectorElements::scalars);
    v.observer().leave_vector();
    return true;
  });
}

}  // namespace veltrosia

#endif  // VELTROSIA_IMAGE_VERIFIER_H_
