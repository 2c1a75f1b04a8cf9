// The cosmetic table builder: collects the cosmetic rules of one engine build
// and writes the image's `CosmeticFilterTable`.
//
// Generic rules (no hostnames) are filed as plain class or id names, as
// selectors under their leading class or id, or as other selectors.
// Hostname-specific rules are stored under the `Hash` of each hostname or
// entity; their texts go into the image as soon as they arrive, and the
// builder keeps only their offsets.
//
// A builder belongs to the one thread that builds an engine. The in-memory
// collections with seeded hashing are sorted before they are written, so the
// same rules in the same order always give the same image bytes.
#ifndef VELTROSIA_COSMETIC_COSMETIC_FILTER_CACHE_BUILDER_H_
#define VELTROSIA_COSMETIC_COSMETIC_FILTER_CACHE_BUILDER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "base/hashes.h"
#include "filters/cosmetic.h"
#include "image/containers/hash_index.h"
#include "image/containers/hash_map.h"
#include "image/containers/sorted_map.h"
#include "image/cosmetic_tables.h"
#include "image/image_generated.h"
#include "resources/resource_storage.h"

namespace veltrosia {

// The form in which a hostname-specific rule is stored. The tag values are
// fixed.
enum class HostnameRuleTag : uint8_t {
  hide = 0,                         // text: the selector; in `hostname_hide`
  unhide = 1,                       // text: the selector
  inject_script = 2,                // text: the call; in `hostname_inject_script`
  uninject_script = 3,              // text: the call (permission not stored)
  procedural_action = 4,            // text: the procedural JSON
  procedural_action_exception = 5,  // text: the procedural JSON
};

struct HostnameRuleKind {
  HostnameRuleTag tag = HostnameRuleTag::hide;
  std::string text;
  // Meaningful for the two scriptlet kinds only.
  PermissionBits permission;

  // The kind that excepts this one (hide <-> unhide, inject_script <->
  // uninject_script, procedural_action <-> procedural_action_exception),
  // with text and permission moved over unchanged.
  HostnameRuleKind exception_twin() &&;
};

// The stored form of a scriptlet call: the text followed by two lowercase
// hexadecimal digits of `permission` (0x1F gives "1f").
std::string join_script_permission(std::string_view call, PermissionBits permission);

// The compact JSON text of a rule with selector operators or an action:
// {"selector":[{"type":...,"arg":...},...],"action":{"type":...,"arg":...}},
// with "action" only when there is one and its "arg" for every action but
// remove.
std::string procedural_filter_json(std::span<const SelectorOperator> selector,
                                   const std::optional<CosmeticAction>& action);

// Appends one member `"key":"value"` of a JSON object, preceded by a comma
// unless `first`.
void write_json_type_field(std::string& out, std::string_view value, bool first);
void write_json_arg_field(std::string& out, std::string_view value, bool first);

class CosmeticFilterCacheBuilder {
 public:
  CosmeticFilterCacheBuilder();

  // Stores one parsed rule; rules that cannot be stored are dropped without
  // a word. Hostname-specific texts are written into `image` at once.
  void add_rule(CosmeticFilter rule, flatbuffers::FlatBufferBuilder& image);

  // Files a rule without hostname lists among the generic selectors.
  void add_generic_rule(const CosmeticFilter& rule);

  // Writes the text of `kind` once (for `inject_script` joined with its
  // permission) and stores its offset under every hash, in order. No hashes:
  // nothing is written.
  void add_hostname_rule(std::span<const Hash> hashes, const HostnameRuleKind& kind,
                         flatbuffers::FlatBufferBuilder& image);

  // Writes the whole table and returns its offset; consumes the builder.
  flatbuffers::Offset<flat::CosmeticFilterTable> write(flatbuffers::FlatBufferBuilder& image) &&;

 private:
  // Exceptions and procedural rules of one hash: string offsets in insertion
  // order; at least one list is non-empty.
  struct HostnameRulesEntry {
    std::vector<StringOffset> unhide;
    std::vector<StringOffset> uninject_script;
    std::vector<StringOffset> procedural_action;
    std::vector<StringOffset> procedural_action_exception;
  };

  // `add_generic_rule` of a rule whose selector is `selector` (nullopt when
  // it is not a single css selector) and that has no action.
  void add_generic_selector(std::optional<std::string_view> selector);
  // `add_hostname_rule` with the hashes of `first` followed by those of
  // `second` (absent lists count as empty), without gathering them.
  void add_hostname_rule(const std::optional<std::vector<Hash>>& first,
                         const std::optional<std::vector<Hash>>& second, HostnameRuleTag tag,
                         std::string_view text, PermissionBits permission,
                         flatbuffers::FlatBufferBuilder& image);
  void store_hostname_rule(Hash hash, HostnameRuleTag tag, StringOffset text);

  HashIndexBuilder simple_class_rules_;
  HashIndexBuilder simple_id_rules_;
  absl::flat_hash_set<std::string> misc_generic_selectors_;
  HashIndexBuilder complex_class_rules_;
  HashIndexBuilder complex_id_rules_;
  HashStringMultimapBuilder hostname_hide_;
  HashStringMultimapBuilder hostname_inject_script_;
  absl::flat_hash_map<Hash, HostnameRulesEntry> hostname_rules_;
};

}  // namespace veltrosia

#endif  // VELTROSIA_COSMETIC_COSMETIC_FILTER_CACHE_BUILDER_H_
