#include "resources/resources_json.h"

#include <array>
#include <cstdint>
#include <utility>

#include "base/rapidjson_reader.h"
#include "base/unicode.h"

namespace veltrosia {
namespace {

// The six keys of a resource, in positional order.
enum class Field : std::uint8_t { name, aliases, kind, content, dependencies, permission, none };

constexpr std::array<std::string_view, 6> kFieldKeys = {"name",    "aliases",      "kind",
                                                        "content", "dependencies", "permission"};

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
  constexpr unsigned kFlags =
      rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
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

bool load_resources(std::unique_ptr<ResourceStorage>& storage, std::string_view json_text) {
  if (json_text.empty()) return false;
  std::optional<std::vector<Resource>> resources = read_resources_json(json_text);
  if (!resources) return false;
  storage = ResourceRegistry::build(*resources);
  return true;
}

}  // namespace veltrosia
