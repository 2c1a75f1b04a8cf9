// Redirect and scriptlet resources as an engine keeps them: the resource
// records and the decoding of their content, the `ResourceStorage` interface
// (permission checks, the dependency walk, redirect data URLs) and
// `ResourceRegistry`, the resources of one engine by name and by alias.
// The resources JSON is read by resources/resources_json.h; a page's script
// is assembled by `ResourceStorage::assemble_scriptlets`, which is defined
// with its steps in resources/scriptlet_assembly.{h,cc}.
//
// Thread-safety: free functions are pure; a built `ResourceStorage` is never
// changed, so any number of threads may look resources up and assemble
// scripts at once without a lock. `find` hands out the stored resource
// itself, valid as long as the storage; `lookup` an independent copy.
#ifndef VELTROSIA_RESOURCES_RESOURCE_STORAGE_H_
#define VELTROSIA_RESOURCES_RESOURCE_STORAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "base/scriptlet_arguments.h"
#include "base/text.h"

namespace veltrosia {

// One of the twelve MIME kinds of a resource, with its exact name.
struct MimeType {
  enum Code : std::uint8_t {
    text_css = 0,
    image_gif = 1,
    text_html = 2,
    application_javascript = 3,
    application_json = 4,
    audio_mp3 = 5,
    video_mp4 = 6,
    image_png = 7,
    text_plain = 8,
    text_xml = 9,
    fn_javascript = 10,
    application_octet_stream = 11,
  };
  Code code = application_octet_stream;

  // The kind named exactly (case-sensitive) by `name`; any other name gives
  // application_octet_stream.
  static MimeType from_name(std::string_view name);
  // The kind's name, for example "image/gif".
  std::string_view name() const;
  // True for the kinds whose content is UTF-8 text (codes 0, 2, 3, 4, 8, 9, 10).
  bool is_text() const { return code < 16 && ((0x71du >> code) & 1) != 0; }
};

// A resource's kind as one byte: a MimeType code, or template_kind for a
// scriptlet template with numbered placeholders.
struct ResourceKind {
  static constexpr std::uint8_t template_kind = 255;
  // Invariant: a MimeType code (0..11) or template_kind.
  std::uint8_t code = template_kind;

  static constexpr ResourceKind of_template() { return ResourceKind{template_kind}; }
  static constexpr ResourceKind of_mime(MimeType mime) { return ResourceKind{mime.code}; }
  constexpr bool is_template() const { return code == template_kind; }
  constexpr bool is_mime(MimeType::Code mime) const { return code == mime; }
  // The MIME kind; meaningful only when !is_template().
  constexpr MimeType mime_type() const { return MimeType{static_cast<MimeType::Code>(code)}; }
  friend constexpr bool operator==(ResourceKind, ResourceKind) = default;
};

// The decoded content of a stored resource: UTF-8 text or raw bytes.
struct ResourceContent {
  enum class Kind : std::uint8_t { text = 0, bytes = 1 };
  Kind kind = Kind::text;
  // Invariant: valid UTF-8 when kind is text.
  std::string data;

  friend bool operator==(const ResourceContent&, const ResourceContent&) = default;
};

// Why `decode_base64_text` failed.
enum class TextDecodeError : std::uint8_t { base64 = 0, utf8 = 1 };

// Decodes canonical Base64 and requires the bytes to be valid UTF-8.
std::variant<std::string, TextDecodeError> decode_base64_text(std::string_view base64);

// One entry of the resources JSON.
struct Resource {
  std::string name;
  std::vector<std::string> aliases;
  ResourceKind kind;
  std::string content;  // Base64
  std::vector<std::string> dependencies;
  PermissionBits permission;

  // The decoded content: text for templates, for resources with dependencies
  // (which must then be application/javascript or fn/javascript) and for the
  // text kinds; bytes for the binary kinds. nullopt refuses the resource.
  std::optional<ResourceContent> decode_content() const;

  friend bool operator==(const Resource&, const Resource&) = default;
};

// What a storage keeps per resource and hands out as an owned copy.
struct StoredResource {
  ResourceContent content;
  std::string name;
  std::vector<std::string> dependencies;
  ResourceKind kind;
  PermissionBits permission;

  friend bool operator==(const StoredResource&, const StoredResource&) = default;
};

// The resources collected for one script, in the order collected, each at
// most once. Holds the storage's resources by reference: collecting copies
// no content, and the storage must outlive the list. A resource is known by
// its address, so one reached once by its name and once by an alias stands
// once.
class CollectedResources {
 public:
  bool contains(const StoredResource& resource) const { return members_.contains(&resource); }
  // Appends `resource` unless it is there already.
  void add(const StoredResource& resource) {
    if (!members_.insert(&resource).second) return;
    text_size_ += script_size_of(resource);
    list_.push_back(&resource);
  }
  // Removes the resources added after the first `count`.
  void truncate(std::size_t count);

  std::span<const StoredResource* const> list() const { return list_; }
  std::size_t size() const { return list_.size(); }
  // The bytes the list gives a script: each text content and its line feed.
  std::size_t text_size() const { return text_size_; }

  static std::size_t script_size_of(const StoredResource& resource) {
    return resource.content.kind == ResourceContent::Kind::text ? resource.content.data.size() + 1
                                                                : 0;
  }

 private:
  std::vector<const StoredResource*> list_;
  absl::flat_hash_set<const StoredResource*> members_;
  std::size_t text_size_ = 0;  // the sum of script_size_of over list_
};

// Why a resource cannot be fetched for a rule.
enum class ResourceFetchError : std::uint8_t { not_found = 0, permission_denied = 5 };

// One scriptlet call of a page: the text inside "+js(" and ")", and the
// permission mask of the list it came from.
struct ScriptletCall {
  std::string_view text;
  PermissionBits permission;
};

// The engine's access to its resources. Destroyed through its virtual
// destructor; `find` is the one operation implementations provide, the
// rest is built on it. Implementations are immutable after construction.
class ResourceStorage {
 public:
  virtual ~ResourceStorage() = default;

  // The resource named `name`, looked up by name, then by alias; null when
  // there is none. It stays valid, and the same, as long as the storage.
  virtual const StoredResource* find(std::string_view name) const = 0;

  // A copy of what `find` gives.
  std::optional<StoredResource> lookup(std::string_view name) const;

  // The resource if its permission has no bit outside `mask`.
  std::variant<const StoredResource*, ResourceFetchError> get_with_permission(
      std::string_view name, PermissionBits mask) const;

  // Appends `name` and then, depth first, its dependencies to `collected`,
  // each resource before its own dependencies, skipping resources already
  // in the list. Returns the first fetch error; what was appended before it
  // stays. Ends on every input, cycles included.
  std::optional<ResourceFetchError> collect_dependencies(std::string_view name,
                                                         CollectedResources& collected,
                                                         PermissionBits mask) const;
  // The same walk from `resource`, one of this storage's, already found.
  std::optional<ResourceFetchError> collect_dependencies(const StoredResource& resource,
                                                         CollectedResources& collected,
                                                         PermissionBits mask) const;

  // "data:<mime>;base64,<content>" for a resource with permission 0 that is
  // neither fn/javascript nor a template; nullopt otherwise.
  std::optional<std::string> redirect_data_url(std::string_view name) const;

  // The resource a redirect to `name` serves: the one `redirect_data_url`
  // would encode, or null when it gives none. A check learns from it whether
  // it redirects without making the data URL, which is as long as a third
  // more than the resource.
  const StoredResource* redirect_resource(std::string_view name) const;

  // The data URL of `resource`, which `redirect_resource` gave.
  static std::string redirect_data_url_of(const StoredResource& resource);

  // The page script for `calls`: the texts of the resources the calls
  // depend on, each once with a line feed, then every call wrapped in
  // try/catch. Empty when no call gives anything. A call some resource of
  // whose dependencies (however deep) cannot be fetched with its mask gives
  // nothing, whatever the other calls: which calls give something does not
  // depend on their order. A call that would take the script past
  // kMaxPageScriptSize (resources/scriptlet_assembly.h) gives nothing either,
  // neither its text nor what it would collect; which calls those are does
  // depend on the order of `calls`. A call text that does not split is an
  // internal error. Defined in scriptlet_assembly.cc.
  std::string assemble_scriptlets(std::span<const ScriptletCall> calls) const;
};

// The resources of one engine by name and by alias. Invariants: no text is
// a name of one resource and an alias of another; every alias maps to a
// stored name.
class ResourceRegistry final : public ResourceStorage {
 public:
  // Stores `resources` in order; resources whose content does not decode,
  // or that claim a name or alias already taken, are dropped.
  static std::unique_ptr<ResourceRegistry> build(const std::vector<Resource>& resources);
  static std::unique_ptr<ResourceRegistry> new_empty();

  const StoredResource* find(std::string_view name) const override;

 private:
  ResourceRegistry() = default;

  bool claims(std::string_view text) const {
    return resources_.contains(absl_key(text)) || aliases_.contains(absl_key(text));
  }

  // Never changed after `build`, so the addresses `find` gives stay valid.
  absl::flat_hash_map<std::string, StoredResource> resources_;
  absl::flat_hash_map<std::string, std::string> aliases_;  // alias -> name
};

}  // namespace veltrosia

#endif  // VELTROSIA_RESOURCES_RESOURCE_STORAGE_H_
