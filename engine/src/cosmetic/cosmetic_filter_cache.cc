/*
 * Answers cosmetic queries from the image's cosmetic table. For a page, query_hostname looks up
 * the hashes of the page's entity and of its hostname suffixes. A first pass gathers hide
 * selectors, scriptlet calls and procedural actions under every hash; only then does a second pass
 * remove what exception rules name, so an exception under any hash cancels a rule found under any
 * other. Generic selectors follow unless generichide is set, and the surviving scriptlet calls go
 * to the resource storage to assemble the page script. hidden_selectors separately maps class and
 * id names to selectors, skipping excepted ones.
 */
#include "cosmetic/cosmetic_filter_cache.h"

#include <utility>

#include <absl/container/flat_hash_map.h>

#include "base/internal_error.h"
#include "base/text.h"
#include "cosmetic/cosmetic_filter_utils.h"
#include "cosmetic/cosmetic_json.h"
#include "image/containers/hash_index.h"
#include "image/containers/hash_map.h"
#include "image/containers/sorted_map.h"
#include "image/cosmetic_tables.h"
#include "url/parser.h"
#include "url/request.h"

namespace veltrosia {
namespace {

using Strings = flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>;

std::string_view view_of(const flatbuffers::String* text) {
  // The check refuses a null entry before it is read.
  check(text != nullptr, "missing string in the cosmetic table");
  return {text->c_str(), text->size()};
}

// A required field of the cosmetic table; absent only in a foreign image
// that was not verified.
template <typename T>
const T& required(const T* field, std::string_view name) {
  if (field == nullptr) internal_error(std::string("missing required field ") + std::string(name));
  return *field;
}

// Calls `visit` with every text of an optional list of a
// `HostnameSpecificRules` table (absent counts as empty).
template <typename Visit>
void for_each_text(const Strings* texts, Visit visit) {
  if (texts == nullptr) return;
  for (flatbuffers::uoffset_t i = 0; i < texts->size(); ++i) visit(view_of(texts->Get(i)));
}

// Adds a copy of `text` to `set` unless it is there: only texts that go into
// the result are copied.
void add_text(absl::flat_hash_set<std::string>& set, std::string_view text) {
  // lazy_emplace builds the std::string only when the text is new, and the absl_key form lets the
  // lookup take the view without a copy.
  set.lazy_emplace(absl_key(text), [&](const auto& construct) { construct(text); });
}

// Adds a view of `text`, which lies in the image, to `set` unless it is
// there.
void add_text(absl::flat_hash_set<std::string_view>& set, std::string_view text) {
  set.insert(text);
}

// The scriptlet calls of a page, read in place from the image, in the order
// pass 1 first meets them: the page's hashes in order, then the stored order
// under each. The order is that of the image's bytes alone, so identical
// queries, and engines with the same image, hand the assembly the same
// calls in the same order, and the page script's bound keeps the same ones.
class ScriptletMap {
 public:
  // Adds `call`, or ORs its permission into the one already there.
  void add(const ScriptPermission& call) {
    // positions_ maps each call text to its index in entries_. A repeat ORs its bits in, so the
    // same call under rules with bits 0x1 and 0x2 ends with 0x3 at its first place.
    const auto [it, inserted] = positions_.try_emplace(call.call, entries_.size());
    if (inserted) {
      entries_.push_back({call.call, call.permission});
    } else {
      PermissionBits& permission = entries_[it->second].permission;
      permission = permission | call.permission;
    }
  }
  void erase(std::string_view text) {
    const auto found = positions_.find(text);
    if (found == positions_.end()) return;
    // The entry stays in the vector so the indices in positions_ stay valid, and calls() drops it
    // later. A later add of the same text appends a new entry.
    entries_[found->second].text = {};
    removed_.push_back(found->second);
    positions_.erase(found);
  }
  void clear() {
    // Used when an uninject rule's text is empty.
    positions_.clear();
    entries_.clear();
    removed_.clear();
  }
  // The calls that remain, in the order first met.
  std::vector<ScriptletCall> calls() && {
    // Compaction keeps the first-met order of the entries that remain; with nothing erased, the
    // vector is moved out as it is.
    if (!removed_.empty()) {
      std::vector<bool> gone(entries_.size(), false);
      for (const size_t i : removed_) gone[i] = true;
      size_t kept = 0;
      for (size_t i = 0; i < entries_.size(); ++i) {
        if (!gone[i]) entries_[kept++] = entries_[i];
      }
      entries_.resize(kept);
    }
    return std::move(entries_);
  }

 private:
  absl::flat_hash_map<std::string_view, size_t> positions_;  // call text -> index in entries_
  std::vector<ScriptletCall> entries_;
  std::vector<size_t> removed_;  // indices of erased entries
};

// The hostname-keyed tables of the cosmetic table.
struct HostnameTables {
  HashStringMultimapView hide;
  HashStringMultimapView inject_script;
  SortedMapView rules;

  // Each table must be present; otherwise required() reports the missing field's name.
  explicit HostnameTables(const flat::CosmeticFilterTable& table)
      : hide(required(table.hostname_hide_index(), "hostname_hide_index"),
             required(table.hostname_hide_values(), "hostname_hide_values")),
        inject_script(
            required(table.hostname_inject_script_index(), "hostname_inject_script_index"),
            required(table.hostname_inject_script_values(), "hostname_inject_script_values")),
        rules(required(table.hostname_index(), "hostname_index"),
              required(table.hostname_values(), "hostname_values")) {}
};

// Pass 1 for one hash: hide selectors, scriptlet calls, procedural rules.
void collect_rules(const HostnameTables& tables, Hash hash, CosmeticPageResult& result,
                   ScriptletMap& scriptlets) {
  // Hide selectors and scriptlet calls come from multimaps that may hold several texts per hash,
  // and procedural actions come from the per-hash rules record.
  if (auto cursor = tables.hide.find(hash)) {
    while (const flatbuffers::String* text = cursor->next()) add_text(result.hide, view_of(text));
  }
  if (auto cursor = tables.inject_script.find(hash)) {
    while (const flatbuffers::String* text = cursor->next()) {
      scriptlets.add(split_script_permission(view_of(text)));
    }
  }
  if (const flat::HostnameSpecificRules* rules = tables.rules.get(hash)) {
    for_each_text(rules->procedural_action(),
                  [&](std::string_view text) { add_text(result.procedural_actions, text); });
  }
}

// Pass 2 for one hash: exceptions of every kind.
void apply_exceptions(const HostnameTables& tables, Hash hash, CosmeticPageResult& result,
                      ScriptletMap& scriptlets) {
  const flat::HostnameSpecificRules* rules = tables.rules.get(hash);
  if (rules == nullptr) return;
  // An unhidden selector leaves the page's hide set and is recorded, so the generic selectors
  // added later skip it too.
  for_each_text(rules->unhide(), [&](std::string_view text) {
    result.hide.erase(text);
    add_text(result.exceptions, text);
  });
  for_each_text(rules->procedural_action_exception(),
                [&](std::string_view text) { result.procedural_actions.erase(absl_key(text)); });
  for_each_text(rules->uninject_script(), [&](std::string_view text) {
    // An empty uninject text removes every call collected so far; a non-empty one removes the call
    // with that text.
    if (text.empty()) {
      scriptlets.clear();
    } else {
      scriptlets.erase(text);
    }
  });
}

void append_plain_and_longer(std::string& plain, std::string_view name, const HashIndexView& simple,
                             const HashMapView& complex,
                             const absl::flat_hash_set<std::string>& exceptions,
                             std::vector<std::string>& found) {
  if (simple.contains(name)) {
    // plain holds the prefix "." or "#" at byte 0. Resizing to 1 drops the previous name before
    // this one is added, so "ad" gives ".ad".
    plain.resize(1);
    plain.append(name);
    if (!exceptions.contains(absl_key(plain))) found.push_back(plain);
  }
  // Longer selectors stored under the name are each checked against the exceptions on their own.
  if (const flat::StringVector* longer = complex.get(name)) {
    const Strings& data = required(longer->data(), "data");
    for (flatbuffers::uoffset_t i = 0; i < data.size(); ++i) {
      const std::string_view selector = view_of(data.Get(i));
      if (!exceptions.contains(absl_key(selector))) found.emplace_back(selector);
    }
  }
}

}  // namespace

std::vector<Hash> page_entity_hashes(std::string_view hostname, size_t domain_start) {
  // No hashes are returned when domain_start is past the end or no dot follows it.
  if (domain_start > hostname.size()) return {};
  const size_t dot = hostname.find('.', domain_start);
  if (dot == std::string_view::npos) return {};
  std::vector<Hash> hashes = hostname_suffix_hashes(hostname, dot, dot);
  hashes.push_back(hash_text(hostname.substr(dot + 1)));
  return hashes;
}

std::vector<Hash> page_hostname_hashes(std::string_view hostname, size_t domain_start) {
  return hostname_suffix_hashes(hostname, hostname.size(), domain_start);
}

CosmeticPageResult query_hostname(const flat::CosmeticFilterTable& table, std::string_view hostname,
                                  size_t domain_start, bool generichide,
                                  const ResourceStorage& resources,
                                  std::shared_ptr<const GenericSelectors> generic) {
  CosmeticPageResult result;
  result.generichide = generichide;
  const std::vector<Hash> entity_hashes = page_entity_hashes(hostname, domain_start);
  const std::vector<Hash> hostname_hashes = page_hostname_hashes(hostname, domain_start);
  const HostnameTables tables(table);
  ScriptletMap scriptlets;
  // Entity hashes come before hostname hashes, in stored order under each; this fixes the order of
  // the scriptlet calls.
  for (const Hash hash : entity_hashes) collect_rules(tables, hash, result, scriptlets);
  for (const Hash hash : hostname_hashes) collect_rules(tables, hash, result, scriptlets);
  // Exceptions are applied only after every hash has been collected, so one under the entity
  // cancels a rule found under the hostname, and the other way round.
  for (const Hash hash : entity_hashes) apply_exceptions(tables, hash, result, scriptlets);
  for (const Hash hash : hostname_hashes) apply_exceptions(tables, hash, result, scriptlets);

  // With generichide, no generic selector is added. Otherwise the shared prebuilt set is taken
  // when given; without it, the generic selectors are copied into hide one by one, skipping
  // excepted ones.
  if (!generichide && generic != nullptr) {
    result.generic_hide = std::move(generic);
  } else if (!generichide) {
    const Strings& misc = required(table.misc_generic_selectors(), "misc_generic_selectors");
    result.hide.reserve(result.hide.size() + misc.size());
    // Most pages have no exceptions: then no selector needs the lookup.
    const bool has_exceptions = !result.exceptions.empty();
    for (flatbuffers::uoffset_t i = 0; i < misc.size(); ++i) {
      const std::string_view selector = view_of(misc.Get(i));
      if (!has_exceptions || !result.exceptions.contains(absl_key(selector))) {
        add_text(result.hide, selector);
      }
    }
  }

  // calls() is called on the moved map, consuming it.
  result.script = resources.assemble_scriptlets(std::move(scriptlets).calls());
  return result;
}

std::vector<std::string_view> CosmeticPageResult::hide_selectors() const {
  std::vector<std::string_view> selectors;
  // Reserves room for the page's own selectors and the shared generic ones together.
  selectors.reserve(hide.size() + (generic_hide == nullptr ? 0 : generic_hide->spans.size()));
  for_each_hide([&](std::string_view selector) { selectors.push_back(selector); });
  return selectors;
}

std::vector<std::string> hidden_selectors(const flat::CosmeticFilterTable& table,
                                          std::span<const std::string_view> classes,
                                          std::span<const std::string_view> ids,
                                          const absl::flat_hash_set<std::string>& exceptions) {
  // Plain selectors are looked up by name in hash indexes, and longer ones in hash maps from a
  // name to its selector list.
  const HashIndexView simple_classes(required(table.simple_class_rules(), "simple_class_rules"));
  const HashIndexView simple_ids(required(table.simple_id_rules(), "simple_id_rules"));
  const HashMapView complex_classes = HashMapView::create(
      required(table.complex_class_rules_index(), "complex_class_rules_index"),
      required(table.complex_class_rules_values(), "complex_class_rules_values"));
  const HashMapView complex_ids =
      HashMapView::create(required(table.complex_id_rules_index(), "complex_id_rules_index"),
                          required(table.complex_id_rules_values(), "complex_id_rules_values"));
  std::vector<std::string> found;
  // The plain selector of each name is composed in this one buffer.
  std::string plain = ".";
  for (const std::string_view name : classes) {
    append_plain_and_longer(plain, name, simple_classes, complex_classes, exceptions, found);
  }
  // The same buffer now composes id selectors.
  plain = "#";
  for (const std::string_view name : ids) {
    append_plain_and_longer(plain, name, simple_ids, complex_ids, exceptions, found);
  }
  return found;
}

const flat::CosmeticFilterTable& cosmetic_table_of(const flat::ImageRoot& root) {
  return required(root.cosmetic_filters(), "cosmetic_filters");
}

GenericSelectors::GenericSelectors(std::span<const std::string_view> selectors) {
  spans.reserve(selectors.size());
  // try_emplace drops duplicate selectors before the JSON form is written from the set.
  for (const std::string_view selector : selectors) spans.try_emplace(selector);
  write_generic_json(*this);
}

CosmeticFilterCache::CosmeticFilterCache(std::shared_ptr<const EngineImage> image)
    : image_(std::move(image)) {
  // The generic selectors are read once here and shared by every query_page call, which then skips
  // copying them.
  const Strings& misc = required(table().misc_generic_selectors(), "misc_generic_selectors");
  std::vector<std::string_view> generic;
  generic.reserve(misc.size());
  for (flatbuffers::uoffset_t i = 0; i < misc.size(); ++i) generic.push_back(view_of(misc.Get(i)));
  generic_ = std::make_shared<const GenericSelectors>(generic);
}

const flat::CosmeticFilterTable& CosmeticFilterCache::table() const {
  return cosmetic_table_of(image_->root());
}

CosmeticPageResult CosmeticFilterCache::query_page(std::string_view hostname, bool generichide,
                                                   const ResourceStorage& resources) const {
  // The start of the page's registrable domain decides which hashes form its entity and its
  // hostname suffixes.
  return query_hostname(table(), hostname, registrable_domain_range(hostname).start, generichide,
                        resources, generic_);
}

std::vector<std::string> CosmeticFilterCache::hidden_selectors(
    std::span<const std::string_view> classes, std::span<const std::string_view> ids,
    const absl::flat_hash_set<std::string>& exceptions) const {
  return veltrosia::hidden_selectors(table(), classes, ids, exceptions);
}

}  // namespace veltrosia
