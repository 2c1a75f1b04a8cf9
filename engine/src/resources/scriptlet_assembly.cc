#include "resources/scriptlet_assembly.h"

#include <algorithm>
#include <utility>

#include <absl/container/flat_hash_set.h>

#include "base/internal_error.h"
#include "base/json_text.h"
#include "base/text.h"
#include "base/unicode.h"
#include "resources/dependency_check.h"

namespace veltrosia {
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

namespace {

constexpr std::string_view kCallOpening = "try {\n";
constexpr std::string_view kCallClosing = "\n} catch ( e ) { }\n";

// A page's script while it is assembled: the collected resources, held by
// reference, then the wrapped calls, together at most kMaxPageScriptSize
// bytes once an entry is done. What one entry added is taken back whole when
// it passes the bound.
class PageScript {
 public:
  explicit PageScript(const ResourceStorage& storage) : storage_(storage) {}

  // The size of the script so far.
  std::size_t size() const { return collected_.text_size() + calls_.size(); }
  bool within_bound() const { return size() <= kMaxPageScriptSize; }

  // The position to take the script back to.
  std::size_t mark() const { return collected_.size(); }
  // Drops the resources collected since `mark`; calls are added last, so
  // none was added since.
  void take_back(std::size_t mark) { collected_.truncate(mark); }

  // Collects the dependencies of `resource`, each of which can be fetched
  // with `mask`; false, taking back what it collected, when they pass the
  // bound.
  bool collect_dependencies_of(const StoredResource& resource, PermissionBits mask) {
    const std::size_t mark = collected_.size();
    const std::size_t before = size();
    for (const std::string& name : resource.dependencies) {
      const StoredResource* dependency = storage_.find(name);
      check(dependency != nullptr, "assemble_scriptlets: a checked dependency is missing");
      if (past_bound_.contains(dependency)) {
        take_back(mark);
        return false;
      }
      const std::size_t at_start = size();
      check(!storage_.collect_dependencies(name, collected_, mask),
            "assemble_scriptlets: a checked dependency cannot be fetched");
      // A name's need is the text of all it leads to that the kept script
      // lacks; what it just added is part of it. The kept script never
      // shrinks, and what it takes of the need it adds to itself, so the
      // kept script and the need together never shrink either: once they
      // pass the bound, every later call that needs the name is left out
      // without collecting it again.
      if (before + (size() - at_start) > kMaxPageScriptSize) past_bound_.insert(dependency);
      if (!within_bound()) {
        take_back(mark);
        return false;
      }
    }
    return true;
  }
  // Adds the function-style `resource`, unless it is there already; false,
  // changing nothing, when it does not fit.
  bool add_function(const StoredResource& resource) {
    const std::size_t mark = collected_.size();
    collected_.add(resource);
    if (within_bound()) return true;
    take_back(mark);
    return false;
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
    for (const StoredResource* resource : collected_.list()) {
      if (resource->content.kind != ResourceContent::Kind::text) continue;
      script.append(resource->content.data).push_back('\n');
    }
    script.append(calls_);
    return script;
  }

 private:
  const ResourceStorage& storage_;
  CollectedResources collected_;
  std::string calls_;
  // Dependencies that can no longer fit, with all they depend on, beside
  // the script kept so far.
  absl::flat_hash_set<const StoredResource*> past_bound_;
};

// The scriptlet resource a call whose first argument is `first` names, if
// it can be fetched with `mask` and is a template or application/javascript.
const StoredResource* called_resource(const ResourceStorage& storage, std::string_view first,
                                      PermissionBits mask) {
  auto fetched = storage.get_with_permission(scriptlet_resource_name(first), mask);
  const StoredResource* const* resource = std::get_if<const StoredResource*>(&fetched);
  if (resource == nullptr) return nullptr;
  const ResourceKind kind = (*resource)->kind;
  if (!kind.is_template() && !kind.is_mime(MimeType::application_javascript)) return nullptr;
  // These two kinds always hold text.
  if ((*resource)->content.kind != ResourceContent::Kind::text) return nullptr;
  return *resource;
}

}  // namespace

std::string ResourceStorage::assemble_scriptlets(std::span<const ScriptletCall> calls) const {
  PageScript script(*this);
  DependencyCheck dependencies(*this);
  for (const ScriptletCall& entry : calls) {
    std::optional<std::vector<std::string>> arguments = split_scriptlet_arguments(entry.text);
    check(arguments.has_value(), "assemble_scriptlets: a stored call text does not split");
    if (arguments->empty() || is_object_literal_call(*arguments)) continue;

    const StoredResource* resource = called_resource(*this, arguments->front(), entry.permission);
    if (resource == nullptr) continue;
    // A call gives nothing, and collects nothing, unless everything it
    // depends on can be had.
    if (!dependencies.all_fetchable(resource->dependencies, entry.permission)) continue;
    const std::size_t mark = script.mark();
    if (!script.collect_dependencies_of(*resource, entry.permission)) continue;

    const std::span<const std::string> call_arguments(arguments->begin() + 1, arguments->end());
    std::optional<std::string> call;
    if (std::optional<std::string_view> function =
            scriptlet_function_name(resource->content.data)) {
      // Its size is linear in the rule's: made whole, then measured.
      if (script.add_function(*resource)) call = scriptlet_function_call(*function, call_arguments);
    } else {
      call =
          fill_template_arguments(resource->content.data, call_arguments, script.room_for_call());
    }
    if (!call || !script.add_call(*call)) script.take_back(mark);
  }
  return std::move(script).finish();
}

}  // namespace veltrosia
