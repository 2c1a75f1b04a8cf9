/*
 * Decodes resource content by kind, builds the name and alias registry, and implements the storage
 * operations on top of the one virtual `find`. `ResourceRegistry::build` decodes each resource
 * first and stores it only if its name and aliases are all unclaimed, so `find` can return stable
 * addresses into maps that never change afterwards. `collect_dependencies` walks dependencies into
 * a `CollectedResources`, which the caller may later cut back with `truncate`. The redirect
 * functions pick permission-free, non-template, non-fn/javascript resources and encode them as
 * Base64 data URLs.
 */
#include "resources/resource_storage.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/base64.h"
#include "base/internal_error.h"
#include "base/text.h"
#include "base/unicode.h"

namespace veltrosia {
// ---------------------------------------------------------------------------
// MIME kinds and content decoding

namespace {

// Indexed by MimeType code.
constexpr std::array<std::string_view, 12> kMimeNames = {
    "text/css",         "image/gif", "text/html",     "application/javascript",
    "application/json", "audio/mp3", "video/mp4",     "image/png",
    "text/plain",       "text/xml",  "fn/javascript", "application/octet-stream",
};

}  // namespace

MimeType MimeType::from_name(std::string_view name) {
  // The loop stops before application_octet_stream, so that name is reached only through the
  // fallback, with the same result. For example, "image/gif" gives code 1, while "Image/GIF"
  // matches nothing and gives 11.
  for (std::size_t code = 0; code < application_octet_stream; ++code) {
    if (kMimeNames[code] == name) return MimeType{static_cast<Code>(code)};
  }
  return MimeType{application_octet_stream};
}

std::string_view MimeType::name() const {
  // `code` is a one-byte enum that can hold values past 11, so the index is checked before it
  // reaches the array.
  check(code < kMimeNames.size(), "MimeType::name: code out of range");
  return kMimeNames[code];
}

std::variant<std::string, TextDecodeError> decode_base64_text(std::string_view base64) {
  std::optional<std::string> bytes = base64_decode(base64);
  // Base64 failure is reported before UTF-8 failure, so text that is neither reports base64.
  if (!bytes) return TextDecodeError::base64;
  if (!is_valid_utf8(*bytes)) return TextDecodeError::utf8;
  return std::move(*bytes);
}

std::optional<ResourceContent> Resource::decode_content() const {
  bool as_text = true;
  // Choosing the decoding: a template is always text; a resource with dependencies must be a
  // JavaScript kind and is then text; any other resource follows `is_text`. For example, image/png
  // with no dependencies decodes as bytes, but image/png with dependencies is refused.
  if (kind.is_template()) {
    // A template's dependencies are not checked against its kind.
  } else if (!dependencies.empty()) {
    if (!kind.is_mime(MimeType::application_javascript) && !kind.is_mime(MimeType::fn_javascript)) {
      return std::nullopt;
    }
  } else {
    as_text = kind.mime_type().is_text();
  }
  if (as_text) {
    auto text = decode_base64_text(content);
    if (std::holds_alternative<TextDecodeError>(text)) return std::nullopt;
    return ResourceContent{ResourceContent::Kind::text, std::move(std::get<std::string>(text))};
  }
  // The binary path only checks the Base64, never UTF-8.
  std::optional<std::string> bytes = base64_decode(content);
  if (!bytes) return std::nullopt;
  return ResourceContent{ResourceContent::Kind::bytes, std::move(*bytes)};
}

// ---------------------------------------------------------------------------
// The registry and the storage operations

std::unique_ptr<ResourceRegistry> ResourceRegistry::build(const std::vector<Resource>& resources) {
  std::unique_ptr<ResourceRegistry> registry(new ResourceRegistry());
  for (const Resource& resource : resources) {
    std::optional<ResourceContent> content = resource.decode_content();
    if (!content) continue;  // a refused resource claims nothing
    // `claims` sees only earlier resources, so a repeated alias within this one resource is not
    // refused; the second `try_emplace` simply keeps the first entry.
    if (registry->claims(resource.name) ||
        std::any_of(resource.aliases.begin(), resource.aliases.end(),
                    [&](const std::string& alias) { return registry->claims(alias); })) {
      continue;  // the first resource to claim a text keeps it
    }
    for (const std::string& alias : resource.aliases)
      registry->aliases_.try_emplace(alias, resource.name);
    registry->resources_.try_emplace(
        resource.name, StoredResource{std::move(*content), resource.name, resource.dependencies,
                                      resource.kind, resource.permission});
  }
  return registry;
}

std::unique_ptr<ResourceRegistry> ResourceRegistry::new_empty() {
  return std::unique_ptr<ResourceRegistry>(new ResourceRegistry());
}

const StoredResource* ResourceRegistry::find(std::string_view name) const {
  if (auto found = resources_.find(absl_key(name)); found != resources_.end())
    return &found->second;
  // An alias is tried only after a miss on names, so a text that names a resource always resolves
  // to that resource.
  if (auto alias = aliases_.find(absl_key(name)); alias != aliases_.end()) {
    auto found = resources_.find(alias->second);
    check(found != resources_.end(), "ResourceRegistry: alias of no stored resource");
    return &found->second;
  }
  return nullptr;
}

std::optional<StoredResource> ResourceStorage::lookup(std::string_view name) const {
  const StoredResource* resource = find(name);
  if (resource == nullptr) return std::nullopt;
  return *resource;
}

std::variant<const StoredResource*, ResourceFetchError> ResourceStorage::get_with_permission(
    std::string_view name, PermissionBits mask) const {
  const StoredResource* resource = find(name);
  if (resource == nullptr) return ResourceFetchError::not_found;
  if (!resource->permission.is_allowed_by(mask)) return ResourceFetchError::permission_denied;
  return resource;
}

std::optional<ResourceFetchError> ResourceStorage::collect_dependencies(
    std::string_view name, CollectedResources& collected, PermissionBits mask) const {
  const StoredResource* resource = find(name);
  if (resource == nullptr) return ResourceFetchError::not_found;
  return collect_dependencies(*resource, collected, mask);
}

std::optional<ResourceFetchError> ResourceStorage::collect_dependencies(
    const StoredResource& first, CollectedResources& collected, PermissionBits mask) const {
  // An explicit stack instead of recursion: a long dependency chain in the
  // resources JSON must not exhaust the thread's stack. Popping in this
  // order visits each resource before its dependencies, in listed order.
  // Every resource added was not in the list, so the walk ends.
  std::vector<std::string_view> pending;
  const StoredResource* resource = &first;
  while (true) {
    if (!collected.contains(*resource)) {  // also when reached through an alias
      // Permission is tested only when a resource is first added, so one already in `collected` is
      // skipped here without being checked.
      if (!resource->permission.is_allowed_by(mask)) return ResourceFetchError::permission_denied;
      // Dependencies are pushed in reverse so that the first listed one is popped first. For
      // example, [a, b] pushes b, then a; a and everything under it are collected before b.
      pending.insert(pending.end(), resource->dependencies.rbegin(), resource->dependencies.rend());
      collected.add(*resource);
    }
    if (pending.empty()) return std::nullopt;
    const std::string_view next = pending.back();
    pending.pop_back();
    resource = find(next);
    // On this error, everything added so far stays in `collected`; the caller can remove it with
    // `truncate`.
    if (resource == nullptr) return ResourceFetchError::not_found;
  }
}

const StoredResource* ResourceStorage::redirect_resource(std::string_view name) const {
  const StoredResource* resource = find(name);
  // Any permission bit at all excludes a resource from redirects, whatever mask the caller holds.
  if (resource == nullptr || resource->permission.bits != 0) return nullptr;
  if (resource->kind.is_template() || resource->kind.is_mime(MimeType::fn_javascript))
    return nullptr;
  return resource;
}

std::string ResourceStorage::redirect_data_url_of(const StoredResource& resource) {
  const std::string_view mime = resource.kind.mime_type().name();
  const std::string_view bytes = resource.content.data;
  std::string url;
  // "data:" takes 5 bytes and ";base64," 8. For example, image/gif with 3 content bytes reserves 5
  // + 9 + 8 + 4 = 26.
  url.reserve(5 + mime.size() + 8 + base64_encoded_size(bytes.size()));
  url.append("data:").append(mime).append(";base64,");
  append_base64(url, bytes);
  return url;
}

std::optional<std::string> ResourceStorage::redirect_data_url(std::string_view name) const {
  const StoredResource* resource = redirect_resource(name);
  if (resource == nullptr) return std::nullopt;
  return redirect_data_url_of(*resource);
}

void CollectedResources::truncate(std::size_t count) {
  // Resources are removed from the back, each subtracting its `script_size_of`, so `text_size_`
  // stays the sum over what remains. A `count` at or above the size removes nothing.
  while (list_.size() > count) {
    text_size_ -= script_size_of(*list_.back());
    members_.erase(list_.back());
    list_.pop_back();
  }
}

}  // namespace veltrosia
