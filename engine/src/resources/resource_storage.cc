#include "resources/resource_storage.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/base64.h"
#include "base/internal_error.h"
#include "base/json_text.h"
#include "base/rapidjson_reader.h"
#include "base/text.h"
#include "base/unicode.h"

namespace veltrosia {
// ---------------------------------------------------------------------------
// MIME kinds and content decoding

namespace {

// Indexed by MimeType code.
constexpr std::array<std::string_view, 12> kMimeNames = {
    "text/css",
    "image/gif",
    "text/html",
    "application/javascript",
    "application/json",
    "audio/mp3",
    "video/mp4",
    "image/png",
    "text/plain",
    "text/xml",
    "fn/javascript",
    "application/octet-stream",
};

}  // namespace

MimeType MimeType::from_name(std::string_view name) {
  for (std::size_t code = 0; code < application_octet_stream; ++code) {
    if (kMimeNames[code] == name) return MimeType{static_cast<Code>(code)};
  }
  return MimeType{application_octet_stream};
}

std::string_view MimeType::name() const {
  check(code < kMimeNames.size(), "MimeType::name: code out of range");
  return kMimeNames[code];
}

std::variant<std::string, TextDecodeError> decode_base64_text(std::string_view base64) {
  std::optional<std::string> bytes = base64_decode(base64);
  if (!bytes) return TextDecodeError::base64;
  if (!is_valid_utf8(*bytes)) return TextDecodeError::utf8;
  return std::move(*bytes);
}

std::optional<ResourceContent> Resource::decode_content() const {
  bool as_text = true;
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
  std::optional<std::string> bytes = base64_decode(content);
  if (!bytes) return std::nullopt;
  return ResourceContent{ResourceContent::Kind::bytes, std::move(*bytes)};
}

// ---------------------------------------------------------------------------
// The resources JSON reader

namespace {

// The six keys of a resource, in positional order.
enum class Field : std::uint8_t { name, aliases, kind, content, dependencies, permission, none };

constexpr std::array<std::string_view, 6> kFieldKeys = {
    "name", "aliases", "kind", "content", "dependencies", "permission"};

constexpr unsigned field_bit(Field field) { return 1u << static_cast<unsigned>(field); }

// Keys that a resource object must hold.
constexpr unsigned kRequiredFields =
    field_bit(Field::name) | field_bit(Field::kind) | field_bit(Field::content);

// A RapidJSON SAX handler that reads the resources JSON as a state machine.
// Every event that does not fit the expected shape returns false, which
// stops the reader with an error. Strings kept as engine text must be valid
// UTF-8 (the reader lets a lone "\udc00" escape through as invalid bytes).
class ResourcesHandler {
 public:
  // Reads a whole resources document.
  ResourcesHandler() : state_(State::top) {}
  // Reads one standalone "kind" value.
  struct KindOnly {};
  explicit ResourcesHandler(KindOnly) : state_(State::value), kind_only_(true) {
    field_ = Field::kind;
  }

  bool finished() const { return state_ == State::done; }
  std::vector<Resource>& resources() { return resources_; }
  ResourceKind kind() const { return current_.kind; }

  bool Null() {
    if (state_ == State::skip) return true;
    if (state_ == State::kind_object_value && kind_key_ == KindKey::template_key) {
      current_.kind = ResourceKind::of_template();
      state_ = State::kind_object_end;
      return true;
    }
    return skip_scalar();
  }
  bool Bool(bool) { return state_ == State::skip || skip_scalar(); }
  bool Int(int) { return state_ == State::skip || skip_scalar(); }
  bool Int64(std::int64_t) { return state_ == State::skip || skip_scalar(); }
  bool Uint64(std::uint64_t) { return state_ == State::skip || skip_scalar(); }
  bool Double(double) { return state_ == State::skip || skip_scalar(); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }

  bool Uint(unsigned value) {
    if (state_ == State::skip) return true;
    if (expects_value() && field_ == Field::permission) {
      if (value > 255) return false;
      current_.permission = PermissionBits{static_cast<std::uint8_t>(value)};
      return value_done();
    }
    return skip_scalar();
  }

  bool String(const char* data, rapidjson::SizeType length, bool) {
    const std::string_view text(data, length);
    switch (state_) {
      case State::skip:
        return true;
      case State::string_list:
        if (!is_valid_utf8(text)) return false;
        (field_ == Field::aliases ? current_.aliases : current_.dependencies).emplace_back(text);
        return true;
      case State::kind_object_value:
        if (kind_key_ != KindKey::mime) return false;
        current_.kind = ResourceKind::of_mime(MimeType::from_name(text));
        state_ = State::kind_object_end;
        return true;
      default:
        break;
    }
    if (!expects_value()) return false;
    switch (field_) {
      case Field::name:
        if (!is_valid_utf8(text)) return false;
        current_.name = text;
        return value_done();
      case Field::content:
        if (!is_valid_utf8(text)) return false;
        current_.content = text;
        return value_done();
      case Field::kind:
        if (text != "template") return false;
        current_.kind = ResourceKind::of_template();
        return value_done();
      default:
        return skip_scalar();
    }
  }

  bool StartObject() {
    switch (state_) {
      case State::skip:
        ++skip_depth_;
        return true;
      case State::resources:
        begin_resource(/*positional=*/false);
        return true;
      default:
        break;
    }
    if (!expects_value()) return false;
    if (field_ == Field::kind) {
      state_ = State::kind_object_key;
      return true;
    }
    return start_skip();
  }

  bool Key(const char* data, rapidjson::SizeType length, bool) {
    const std::string_view key(data, length);
    switch (state_) {
      case State::skip:
        return true;
      case State::object_key: {
        field_ = field_of_key(key);
        if (field_ != Field::none) {
          if (seen_ & field_bit(field_)) return false;  // a key given twice
          seen_ |= field_bit(field_);
        }
        state_ = State::value;
        return true;
      }
      case State::kind_object_key:
        if (key == "template") {
          kind_key_ = KindKey::template_key;
        } else if (key == "mime") {
          kind_key_ = KindKey::mime;
        } else {
          return false;
        }
        state_ = State::kind_object_value;
        return true;
      default:
        return false;
    }
  }

  bool EndObject(rapidjson::SizeType) {
    switch (state_) {
      case State::skip:
        return end_skip();
      case State::object_key:
        if ((seen_ & kRequiredFields) != kRequiredFields) return false;
        resources_.push_back(std::move(current_));
        state_ = State::resources;
        return true;
      case State::kind_object_end:
        return value_done();
      default:
        return false;  // an empty "kind" object, or a misplaced end
    }
  }

  bool StartArray() {
    switch (state_) {
      case State::skip:
        ++skip_depth_;
        return true;
      case State::top:
        state_ = State::resources;
        return true;
      case State::resources:
        begin_resource(/*positional=*/true);
        return true;
      default:
        break;
    }
    if (!expects_value()) return false;
    if (field_ == Field::aliases || field_ == Field::dependencies) {
      state_ = State::string_list;
      return true;
    }
    return start_skip();
  }

  bool EndArray(rapidjson::SizeType) {
    switch (state_) {
      case State::skip:
        return end_skip();
      case State::resources:
        state_ = State::done;
        return true;
      case State::string_list:
        return value_done();
      case State::positional:
        // Name, aliases, kind and content must be given.
        if (position_ < 4) return false;
        resources_.push_back(std::move(current_));
        state_ = State::resources;
        return true;
      default:
        return false;
    }
  }

 private:
  enum class State : std::uint8_t {
    top,                // before the top-level array
    resources,          // in the top-level array, between resources
    object_key,         // in a resource object, before a key or its end
    value,              // after a key of a resource object
    positional,         // in a positional resource, before a value or its end
    string_list,        // in "aliases" or "dependencies"
    kind_object_key,    // in a "kind" object, before its one key
    kind_object_value,  // after the key of a "kind" object
    kind_object_end,    // after the one member of a "kind" object
    skip,               // inside the value of an unknown key
    done,               // after the top-level array, or a standalone kind
  };
  enum class KindKey : std::uint8_t { template_key, mime };

  static Field field_of_key(std::string_view key) {
    for (std::size_t i = 0; i < kFieldKeys.size(); ++i) {
      if (kFieldKeys[i] == key) return static_cast<Field>(i);
    }
    return Field::none;
  }

  // True when the next event is the value of `field_`. In the positional
  // form this picks the field by position; a seventh value is refused.
  bool expects_value() {
    if (state_ == State::value) return true;
    if (state_ != State::positional || position_ >= kFieldKeys.size()) return false;
    field_ = static_cast<Field>(position_);
    return true;
  }

  void begin_resource(bool positional) {
    current_ = Resource{};
    seen_ = 0;
    position_ = 0;
    positional_form_ = positional;
    state_ = positional ? State::positional : State::object_key;
  }

  // The value of the current field is complete.
  bool value_done() {
    if (kind_only_) {
      state_ = State::done;
    } else if (positional_form_) {
      ++position_;
      state_ = State::positional;
    } else {
      state_ = State::object_key;
    }
    return true;
  }

  // A scalar where a value is expected: accepted only as the value of an
  // unknown key.
  bool skip_scalar() {
    if (state_ != State::value || field_ != Field::none) return false;
    state_ = State::object_key;
    return true;
  }

  // An object or array where a value is expected: skipped whole when it is
  // the value of an unknown key.
  bool start_skip() {
    if (state_ != State::value || field_ != Field::none) return false;
    state_ = State::skip;
    skip_depth_ = 1;
    return true;
  }

  bool end_skip() {
    if (--skip_depth_ == 0) state_ = State::object_key;
    return true;
  }

  State state_;
  bool kind_only_ = false;
  bool positional_form_ = false;  // the current resource is an array
  Field field_ = Field::none;
  KindKey kind_key_ = KindKey::template_key;
  unsigned seen_ = 0;
  std::size_t position_ = 0;
  std::size_t skip_depth_ = 0;
  Resource current_;
  std::vector<Resource> resources_;
};

template <typename Handler>
bool parse_json(std::string_view text, Handler& handler) {
  // The reader takes a 0x00 byte for the end of input, and string lengths
  // are 32-bit.
  if (text.find('\0') != std::string_view::npos) return false;
  if (text.size() > UINT32_MAX) return false;
  // A plain byte stream: no byte order mark is skipped.
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
  return !reader.Parse<kFlags>(stream, handler).IsError() && handler.finished();
}

}  // namespace

std::optional<std::vector<Resource>> read_resources_json(std::string_view text) {
  ResourcesHandler handler;
  if (!parse_json(text, handler)) return std::nullopt;
  return std::move(handler.resources());
}

std::optional<ResourceKind> read_resource_kind(std::string_view json_value) {
  ResourcesHandler handler{ResourcesHandler::KindOnly{}};
  if (!parse_json(json_value, handler)) return std::nullopt;
  return handler.kind();
}

// ---------------------------------------------------------------------------
// The registry and the storage operations

std::unique_ptr<ResourceRegistry> ResourceRegistry::build(const std::vector<Resource>& resources) {
  std::unique_ptr<ResourceRegistry> registry(new ResourceRegistry());
  for (const Resource& resource : resources) {
    std::optional<ResourceContent> content = resource.decode_content();
    if (!content) continue;  // a refused resource claims nothing
    if (registry->claims(resource.name) ||
        std::any_of(resource.aliases.begin(), resource.aliases.end(),
                    [&](const std::string& alias) { return registry->claims(alias); })) {
      continue;  // the first resource to claim a text keeps it
    }
    for (const std::string& alias : resource.aliases) registry->aliases_.try_emplace(alias, resource.name);
    registry->resources_.try_emplace(
        resource.name, StoredResource{std::move(*content), resource.name, resource.dependencies,
                                      resource.kind, resource.permission});
  }
  return registry;
}

std::unique_ptr<ResourceRegistry> ResourceRegistry::new_empty() {
  return std::unique_ptr<ResourceRegistry>(new ResourceRegistry());
}

std::optional<StoredResource> ResourceRegistry::lookup(std::string_view name) const {
  if (auto found = resources_.find(absl_key(name)); found != resources_.end()) return found->second;
  if (auto alias = aliases_.find(absl_key(name)); alias != aliases_.end()) {
    auto found = resources_.find(alias->second);
    check(found != resources_.end(), "ResourceRegistry: alias of no stored resource");
    return found->second;
  }
  return std::nullopt;
}

bool load_resources(std::unique_ptr<ResourceStorage>& storage, std::string_view json_text) {
  if (json_text.empty()) return false;
  std::optional<std::vector<Resource>> resources = read_resources_json(json_text);
  if (!resources) return false;
  storage = ResourceRegistry::build(*resources);
  return true;
}

std::variant<StoredResource, ResourceFetchError> ResourceStorage::get_with_permission(
    std::string_view name, PermissionBits mask) const {
  std::optional<StoredResource> resource = lookup(name);
  if (!resource) return ResourceFetchError::not_found;
  if (!resource->permission.is_allowed_by(mask)) return ResourceFetchError::permission_denied;
  return std::move(*resource);
}

std::optional<ResourceFetchError> ResourceStorage::collect_dependencies(
    std::string_view name, CollectedResources& collected, PermissionBits mask) const {
  // An explicit stack instead of recursion: a long dependency chain in the
  // resources JSON must not exhaust the thread's stack. Popping in this
  // order visits each resource before its dependencies, in listed order.
  std::vector<std::string> pending{std::string(name)};
  while (!pending.empty()) {
    const std::string next = std::move(pending.back());
    pending.pop_back();
    if (collected.contains(next)) continue;
    std::optional<StoredResource> resource = lookup(next);
    if (!resource) return ResourceFetchError::not_found;
    // Reached through an alias after it was collected: not added again.
    // Every resource added has a name not yet in the list, so the walk ends.
    if (resource->name != next && collected.contains(resource->name)) continue;
    if (!resource->permission.is_allowed_by(mask)) return ResourceFetchError::permission_denied;
    pending.insert(pending.end(), resource->dependencies.rbegin(), resource->dependencies.rend());
    collected.add(std::move(*resource));
  }
  return std::nullopt;
}

std::optional<std::string> ResourceStorage::redirect_data_url(std::string_view name) const {
  std::optional<StoredResource> resource = lookup(name);
  if (!resource || resource->permission.bits != 0) return std::nullopt;
  if (resource->kind.is_template() || resource->kind.is_mime(MimeType::fn_javascript)) return std::nullopt;
  const std::string_view mime = resource->kind.mime_type().name();
  const std::string_view bytes = resource->content.data;
  std::string url;
  url.reserve(5 + mime.size() + 8 + base64_encoded_size(bytes.size()));
  url.append("data:").append(mime).append(";base64,");
  append_base64(url, bytes);
  return url;
}

// ---------------------------------------------------------------------------
// Scriptlet assembly

namespace {

// Skips White_Space characters from `pos`; returns the new position.
std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    Utf8Char c = decode_utf8(text, pos);
    if (!is_white_space(c.code_point)) break;
    pos += c.length;
  }
  return pos;
}

bool is_function_name_char(char32_t c) {
  return !is_white_space(c) && c != '(' && c != ')' && c != '{' && c != '}';
}

// The scriptlet resource a call names: the first argument, with ".js" added
// unless it already ends with it.
std::string scriptlet_resource_name(std::string_view first) {
  std::string name(first);
  if (!(first.size() >= 3 && first.ends_with(".js"))) name.append(".js");
  return name;
}

// A call "name, {...}" whose one argument is an object literal gives nothing.
bool is_object_literal_call(const std::vector<std::string>& arguments) {
  if (arguments.size() != 2) return false;
  const std::string& second = arguments[1];
  return !second.empty() && second.front() == '{' && second.back() == '}';
}

}  // namespace

std::optional<std::string_view> scriptlet_function_name(std::string_view content) {
  // Matches ^function\s+([^(){}\s]+)\s*\( with Unicode White_Space as \s. The
  // name's characters exclude white space and "(", so the greedy scan is the
  // only way the pattern can match.
  constexpr std::string_view kKeyword = "function";
  if (!content.starts_with(kKeyword)) return std::nullopt;
  std::size_t pos = kKeyword.size();
  const std::size_t name_start = skip_white_space(content, pos);
  if (name_start == pos) return std::nullopt;
  pos = name_start;
  while (pos < content.size()) {
    Utf8Char c = decode_utf8(content, pos);
    if (!is_function_name_char(c.code_point)) break;
    pos += c.length;
  }
  if (pos == name_start) return std::nullopt;
  const std::size_t name_end = pos;
  pos = skip_white_space(content, pos);
  if (pos >= content.size() || content[pos] != '(') return std::nullopt;
  return content.substr(name_start, name_end - name_start);
}

std::string scriptlet_function_call(std::string_view function_name,
                                    std::span<const std::string> arguments) {
  std::string call(function_name);
  call.push_back('(');
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) call.append(", ");
    append_json_quoted(call, arguments[i]);
  }
  call.push_back(')');
  return call;
}

std::optional<std::string> fill_template_arguments(std::string_view template_text,
                                                   std::span<const std::string> arguments,
                                                   std::size_t max_size) {
  if (template_text.size() > max_size) return std::nullopt;
  std::string text(template_text);
  const std::size_t count = std::min<std::size_t>(arguments.size(), 9);
  std::string placeholder = "{{0}}";
  std::string escaped;
  for (std::size_t n = 1; n <= count; ++n) {
    placeholder[2] = static_cast<char>('0' + n);
    escaped.clear();
    append_json_escaped(escaped, arguments[n - 1]);
    if (!replace_all(text, placeholder, escaped, max_size)) return std::nullopt;
  }
  return text;
}

void CollectedResources::truncate(std::size_t count) {
  while (list_.size() > count) {
    text_size_ -= script_size_of(list_.back());
    names_.erase(list_.back().name);
    list_.pop_back();
  }
}

namespace {

constexpr std::string_view kCallOpening = "try {\n";
constexpr std::string_view kCallClosing = "\n} catch ( e ) { }\n";

// A page's script while it is assembled: the collected resources, then the
// wrapped calls, together at most kMaxPageScriptSize bytes once an entry is
// done. What one entry added is taken back whole when it passes the bound.
class PageScript {
 public:
  CollectedResources& collected() { return collected_; }

  // The size of the script so far.
  std::size_t size() const { return collected_.text_size() + calls_.size(); }

  // The position to take the script back to.
  std::size_t mark() const { return collected_.size(); }
  // Drops the resources collected since `mark`; calls are added last, so
  // none was added since.
  void take_back(std::size_t mark) { collected_.truncate(mark); }
  // Takes the script back to `mark` if it is past the bound.
  void keep_within_bound(std::size_t mark) {
    if (size() > kMaxPageScriptSize) take_back(mark);
  }

  // The longest call text that still fits with its wrapping.
  std::size_t room_for_call() const {
    const std::size_t used = size() + kCallOpening.size() + kCallClosing.size();
    return used < kMaxPageScriptSize ? kMaxPageScriptSize - used : 0;
  }
  // Appends `call` wrapped in try/catch; false, changing nothing, when it
  // does not fit.
  bool add_call(std::string_view call) {
    if (size() + kCallOpening.size() + call.size() + kCallClosing.size() > kMaxPageScriptSize) {
      return false;
    }
    calls_.append(kCallOpening).append(call).append(kCallClosing);
    return true;
  }

  // The collected texts, each with a line feed, then the calls.
  std::string finish() && {
    std::string script;
    script.reserve(size());
    for (const StoredResource& resource : collected_.list()) {
      if (resource.content.kind != ResourceContent::Kind::text) continue;
      script.append(resource.content.data).push_back('\n');
    }
    script.append(calls_);
    return script;
  }

 private:
  CollectedResources collected_;
  std::string calls_;
};

}  // namespace

std::string ResourceStorage::assemble_scriptlets(std::span<const ScriptletCall> calls) const {
  PageScript script;
  for (const ScriptletCall& entry : calls) {
    std::optional<std::vector<std::string>> arguments = split_scriptlet_arguments(entry.text);
    check(arguments.has_value(), "assemble_scriptlets: a stored call text does not split");
    if (arguments->empty() || is_object_literal_call(*arguments)) continue;

    auto fetched = get_with_permission(scriptlet_resource_name(arguments->front()), entry.permission);
    auto* resource = std::get_if<StoredResource>(&fetched);
    if (resource == nullptr) continue;
    if (!resource->kind.is_template() && !resource->kind.is_mime(MimeType::application_javascript)) {
      continue;
    }
    const std::size_t mark = script.mark();
    bool dependencies_ok = true;
    for (const std::string& dependency : resource->dependencies) {
      if (collect_dependencies(dependency, script.collected(), entry.permission)) {
        dependencies_ok = false;
        break;
      }
    }
    if (!dependencies_ok || resource->content.kind != ResourceContent::Kind::text) {
      // No call, but what was collected stays if it fits.
      script.keep_within_bound(mark);
      continue;
    }

    const std::span<const std::string> call_arguments(arguments->begin() + 1, arguments->end());
    std::optional<std::string> call;
    if (std::optional<std::string_view> function = scriptlet_function_name(resource->content.data)) {
      // Its size is linear in the rule's: made whole, then measured.
      call = scriptlet_function_call(*function, call_arguments);
      script.collected().add(std::move(*resource));
    } else {
      call = fill_template_arguments(resource->content.data, call_arguments, script.room_for_call());
    }
    if (!call || !script.add_call(*call)) script.take_back(mark);
  }
  return std::move(script).finish();
}

}  // namespace veltrosia
