/*
 * Turns parsed cosmetic rules into the collections of a `CosmeticFilterCacheBuilder` and then into
 * the image's cosmetic table. `add_rule` sends each rule either to the generic store or to the
 * hostname-specific store. The generic store files selectors as plain class or id names, as longer
 * selectors under that name, or as other selectors. The hostname-specific store writes each text
 * into the image at once and keeps its offset under every hash, either in the hide and scriptlet
 * multimaps or in a per-hash entry of exceptions and procedural rules. `write` is called once,
 * after every rule has been added; it emits all parts and then the table that refers to them.
 */
#include "cosmetic/cosmetic_filter_cache_builder.h"

#include <algorithm>
#include <utility>

#include "base/internal_error.h"
#include "base/json_text.h"
#include "cosmetic/cosmetic_filter_utils.h"
#include "image/containers/hash_map.h"
#include "image/cosmetic_tables.h"

namespace veltrosia {
namespace {

// Indexed by a 4-bit nibble in `join_script_permission`.
constexpr char kHexDigits[] = "0123456789abcdef";

void write_json_field(std::string& out, std::string_view key, std::string_view value, bool first) {
  if (!first) out.push_back(',');
  append_json_quoted(out, key);
  out.push_back(':');
  append_json_quoted(out, value);
}

// Only absent lists count: a rule with a present but empty list takes the hostname path, where
// empty lists store nothing.
bool has_no_hostnames(const CosmeticFilter& rule) {
  return !rule.hostname_hashes && !rule.entity_hashes && !rule.negated_hostname_hashes &&
         !rule.negated_entity_hashes;
}

// The kind that excepts `tag` (hide <-> unhide, inject_script <->
// uninject_script, procedural_action <-> procedural_action_exception).
HostnameRuleTag exception_twin_tag(HostnameRuleTag tag) {
  // Applying the twin twice gives back the tag, so a negated exception ends up as the positive
  // kind again.
  switch (tag) {
    case HostnameRuleTag::hide:
      return HostnameRuleTag::unhide;
    case HostnameRuleTag::unhide:
      return HostnameRuleTag::hide;
    case HostnameRuleTag::inject_script:
      return HostnameRuleTag::uninject_script;
    case HostnameRuleTag::uninject_script:
      return HostnameRuleTag::inject_script;
    case HostnameRuleTag::procedural_action:
      return HostnameRuleTag::procedural_action_exception;
    case HostnameRuleTag::procedural_action_exception:
      return HostnameRuleTag::procedural_action;
  }
  // Reached only by a value outside the six enumerators, which maps to hide.
  return HostnameRuleTag::hide;
}

// The one string that the hashes of one `add_hostname_rule` share: for
// `inject_script` the call joined with its permission, else the text itself.
StringOffset write_hostname_text(HostnameRuleTag tag, std::string_view text,
                                 PermissionBits permission, flatbuffers::FlatBufferBuilder& image) {
  // Only `inject_script` carries the permission suffix, so one call with two permissions becomes
  // two stored strings. `uninject_script` stores the bare call.
  const StringOffset stored = tag == HostnameRuleTag::inject_script
                                  ? image.CreateString(join_script_permission(text, permission))
                                  : image.CreateString(text.data(), text.size());
  check_builder_size(image);
  return stored;
}

}  // namespace

// The text is moved, not copied, so the kind this is called on loses its text.
HostnameRuleKind HostnameRuleKind::exception_twin() && {
  return HostnameRuleKind{exception_twin_tag(tag), std::move(text), permission};
}

// Example: call "abc" with permission bits 0x1F gives "abc" + '1' + 'f' = "abc1f". The reserve is
// exactly the final size.
std::string join_script_permission(std::string_view call, PermissionBits permission) {
  std::string stored;
  stored.reserve(call.size() + 2);
  stored.append(call);
  stored.push_back(kHexDigits[permission.bits >> 4]);
  stored.push_back(kHexDigits[permission.bits & 0xF]);
  return stored;
}

void write_json_type_field(std::string& out, std::string_view value, bool first) {
  write_json_field(out, "type", value, first);
}

void write_json_arg_field(std::string& out, std::string_view value, bool first) {
  write_json_field(out, "arg", value, first);
}

// Every operator gets both members, even with an empty arg. An empty operator list gives
// {"selector":[]}.
std::string procedural_filter_json(std::span<const SelectorOperator> selector,
                                   const std::optional<CosmeticAction>& action) {
  std::string json = "{\"selector\":[";
  for (size_t i = 0; i < selector.size(); ++i) {
    if (i > 0) json.push_back(',');
    json.push_back('{');
    write_json_type_field(json, selector_operator_name(selector[i].kind), true);
    write_json_arg_field(json, selector[i].text, false);
    json.push_back('}');
  }
  json.push_back(']');
  if (action) {
    json.append(",\"action\":{");
    write_json_type_field(json, cosmetic_action_name(action->kind), true);
    if (action->kind != CosmeticActionKind::remove)
      write_json_arg_field(json, action->argument, false);
    json.push_back('}');
  }
  json.push_back('}');
  return json;
}

// The simple indexes hold names only. The complex ones map a name to the list of full selectors
// filed under it.
CosmeticFilterCacheBuilder::CosmeticFilterCacheBuilder()
    : simple_class_rules_(HashIndexBuilder::new_set()),
      simple_id_rules_(HashIndexBuilder::new_set()),
      complex_class_rules_(HashIndexBuilder::new_map()),
      complex_id_rules_(HashIndexBuilder::new_map()) {}

void CosmeticFilterCacheBuilder::add_rule(CosmeticFilter rule,
                                          flatbuffers::FlatBufferBuilder& image) {
  // Generic rules never reach the hostname store.
  if (has_no_hostnames(rule)) {
    add_generic_rule(rule);
    return;
  }
  const std::optional<std::string_view> selector = rule.as_css_selector();
  // A rule with only negated names (and no action, no scriptlet) hides
  // everywhere else: it is also a generic rule, of the same selector.
  if (!rule.hostname_hashes && !rule.entity_hashes && !rule.action && !rule.is_script_inject()) {
    // A nullopt selector is ignored there. Example: "~a.com##.x" is filed as the generic ".x" and,
    // below, as unhide under a.com's hash.
    add_generic_selector(selector);
  }

  // The kind and its text; the text is a view of the rule's selector, or of
  // `procedural` for a rule with an action or selector operators.
  const bool plain = selector.has_value() && !rule.action.has_value();
  HostnameRuleTag tag;
  std::string_view text;
  std::string procedural;
  PermissionBits permission{};
  // A scriptlet must be a plain selector; any other scriptlet rule is dropped here, after nothing
  // has been stored for it.
  if (rule.is_script_inject()) {
    if (!plain) return;
    tag = HostnameRuleTag::inject_script;
    text = *selector;
    permission = rule.permission;
  } else if (plain) {
    tag = HostnameRuleTag::hide;
    text = *selector;
  } else {
    // A plain selector with an action is exactly the one css_selector
    // operator the rule already holds.
    tag = HostnameRuleTag::procedural_action;
    // `procedural` owns the text that `text` views; it lives until both `add_hostname_rule` calls
    // below have copied it into the image.
    procedural = procedural_filter_json(rule.selector, rule.action);
    text = procedural;
  }
  // An exception rule is stored as the twin of its kind: "a.com#@#.x" is stored as unhide.
  const HostnameRuleTag own = rule.is_exception() ? exception_twin_tag(tag) : tag;
  // Negated names are stored under the opposite kind of the positive names. A negated hide becomes
  // unhide for that host, and a negated exception becomes hide.
  add_hostname_rule(rule.hostname_hashes, rule.entity_hashes, own, text, permission, image);
  add_hostname_rule(rule.negated_hostname_hashes, rule.negated_entity_hashes,
                    exception_twin_tag(own), text, permission, image);
}

void CosmeticFilterCacheBuilder::add_generic_rule(const CosmeticFilter& rule) {
  const std::optional<std::string_view> selector = rule.as_css_selector();
  // A rule with an action is never filed as generic, whatever its selector.
  if (rule.action) return;
  add_generic_selector(selector);
}

void CosmeticFilterCacheBuilder::add_generic_selector(std::optional<std::string_view> selector) {
  if (!selector) return;
  // An empty selector or one not starting with '#' or '.' goes to the misc set. The set keeps each
  // text once.
  if (selector->empty()) {
    misc_generic_selectors_.emplace(*selector);
    return;
  }
  const char first = (*selector)[0];
  if (first != '#' && first != '.') {
    misc_generic_selectors_.emplace(*selector);
    return;
  }
  std::optional<std::string> key = leading_class_or_id(*selector);
  // A selector whose leading name `leading_class_or_id` does not return is dropped.
  if (!key) return;
  const bool is_id = first == '#';
  check(!key->empty() && (*key)[0] == first, is_id ? "assertion failed: key.starts_with('#')"
                                                   : "assertion failed: key.starts_with('.')");
  HashIndexBuilder& simple = is_id ? simple_id_rules_ : simple_class_rules_;
  HashIndexBuilder& complex = is_id ? complex_id_rules_ : complex_class_rules_;
  // This must be decided before the erase below changes `key`. Example: ".ad" puts "ad" in the
  // simple set, while ".ad > span" files ".ad > span" under "ad" in the complex map.
  const bool is_simple = *key == *selector;
  key->erase(0, 1);  // the name: the key without its '#' or '.'
  if (is_simple) {
    simple.insert(std::move(*key));
  } else {
    // The list is created empty on first use; selectors keep their order of arrival and duplicates
    // stay.
    complex.get_or_insert(std::move(*key), {}).emplace_back(*selector);
  }
}

void CosmeticFilterCacheBuilder::add_hostname_rule(std::span<const Hash> hashes,
                                                   const HostnameRuleKind& kind,
                                                   flatbuffers::FlatBufferBuilder& image) {
  // Returning before the write means no string goes into the image for a rule with no hash.
  if (hashes.empty()) return;
  const StringOffset text = write_hostname_text(kind.tag, kind.text, kind.permission, image);
  for (const Hash hash : hashes) store_hostname_rule(hash, kind.tag, text);
}

void CosmeticFilterCacheBuilder::add_hostname_rule(const std::optional<std::vector<Hash>>& first,
                                                   const std::optional<std::vector<Hash>>& second,
                                                   HostnameRuleTag tag, std::string_view text,
                                                   PermissionBits permission,
                                                   flatbuffers::FlatBufferBuilder& image) {
  // Present but empty lists count as absent; with none left, nothing is written.
  const bool any = (first && !first->empty()) || (second && !second->empty());
  if (!any) return;
  // One string offset is shared by every hash of both lists.
  const StringOffset stored = write_hostname_text(tag, text, permission, image);
  if (first) {
    for (const Hash hash : *first) store_hostname_rule(hash, tag, stored);
  }
  if (second) {
    for (const Hash hash : *second) store_hostname_rule(hash, tag, stored);
  }
}

void CosmeticFilterCacheBuilder::store_hostname_rule(Hash hash, HostnameRuleTag tag,
                                                     StringOffset text) {
  // Hide and scriptlet rules go to the two multimaps. The other four kinds create the hash's entry
  // on first use, so every entry holds at least one offset.
  switch (tag) {
    case HostnameRuleTag::hide:
      hostname_hide_.push({hash, text});
      break;
    case HostnameRuleTag::inject_script:
      hostname_inject_script_.push({hash, text});
      break;
    case HostnameRuleTag::unhide:
      hostname_rules_[hash].unhide.push_back(text);
      break;
    case HostnameRuleTag::uninject_script:
      hostname_rules_[hash].uninject_script.push_back(text);
      break;
    case HostnameRuleTag::procedural_action:
      hostname_rules_[hash].procedural_action.push_back(text);
      break;
    case HostnameRuleTag::procedural_action_exception:
      hostname_rules_[hash].procedural_action_exception.push_back(text);
      break;
  }
}

// The `&&` qualifier means the builder is moved from and cannot write twice. Each part must be
// created before `write_cosmetic_filter_table` refers to it.
flatbuffers::Offset<flat::CosmeticFilterTable> CosmeticFilterCacheBuilder::write(
    flatbuffers::FlatBufferBuilder& image) && {
  // The referred objects in their fixed creation order, then the table.
  CosmeticTableParts parts;
  parts.complex_class_rules = write_hash_map(image, std::move(complex_class_rules_));
  parts.complex_id_rules = write_hash_map(image, std::move(complex_id_rules_));
  parts.hostname_hide = std::move(hostname_hide_).write(image);
  parts.hostname_inject_script = std::move(hostname_inject_script_).write(image);

  // Hashes are unique keys of the map, so the order is total.
  std::vector<std::pair<Hash, HostnameRulesEntry>> entries(
      std::make_move_iterator(hostname_rules_.begin()),
      std::make_move_iterator(hostname_rules_.end()));
  // Clears the moved-from entries left in the map.
  hostname_rules_.clear();
  // The map's iteration order depends on its seeded hashing; sorting by hash fixes the order, and
  // unique keys rule out ties.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Hash> hostname_hashes;
  std::vector<flatbuffers::Offset<flat::HostnameSpecificRules>> hostname_tables;
  hostname_hashes.reserve(entries.size());
  hostname_tables.reserve(entries.size());
  // Hashes and tables are pushed in step, so `hostname_index[i]` pairs with `hostname_values[i]`.
  for (const auto& [hash, entry] : entries) {
    hostname_hashes.push_back(hash);
    hostname_tables.push_back(write_hostname_rules_table(
        image, {entry.unhide, entry.uninject_script, entry.procedural_action,
                entry.procedural_action_exception}));
  }
  parts.hostname_index = write_u64_vector(image, hostname_hashes);
  parts.hostname_values = image.CreateVector(hostname_tables);

  const std::vector<std::string> class_keys = std::move(simple_class_rules_).take_keys();
  parts.simple_class_rules = write_owned_strings(image, class_keys);
  const std::vector<std::string> id_keys = std::move(simple_id_rules_).take_keys();
  parts.simple_id_rules = write_owned_strings(image, id_keys);

  // Views into the set, which outlives this function's use of them. They are sorted so the seeded
  // set's order does not reach the image.
  std::vector<std::string_view> misc(misc_generic_selectors_.begin(),
                                     misc_generic_selectors_.end());
  std::sort(misc.begin(), misc.end());
  parts.misc_generic_selectors = write_strings(image, misc);
  check_builder_size(image);
  return write_cosmetic_filter_table(image, parts);
}

}  // namespace veltrosia
