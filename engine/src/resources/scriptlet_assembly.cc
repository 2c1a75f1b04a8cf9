#include "resources/scriptlet_assembly.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include <absl/container/flat_hash_map.h>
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

namespace {

// Placeholders {{1}}..{{9}} are five bytes. Two occurrences, of one
// placeholder or of two, never overlap ("{{" cannot start inside "{{d}}"),
// so one scan from the left finds exactly the occurrences that a replace-all
// of each placeholder finds.
constexpr std::size_t kPlaceholderSize = 5;
constexpr std::size_t kMaxArguments = 9;

bool is_placeholder_digit(char c) { return c >= '1' && c <= '9'; }

// The number of the placeholder at `pos`, or 0 when none starts there.
int placeholder_at(std::string_view text, std::size_t pos) {
  if (text.size() - pos < kPlaceholderSize || text[pos] != '{' || text[pos + 1] != '{' ||
      !is_placeholder_digit(text[pos + 2]) || text[pos + 3] != '}' || text[pos + 4] != '}') {
    return 0;
  }
  return text[pos + 2] - '0';
}

// Calls `visit(pos, number)` for each placeholder of `text`, from the left.
template <typename Visit>
void for_each_placeholder(std::string_view text, Visit&& visit) {
  for (std::size_t pos = text.find("{{"); pos != std::string_view::npos;) {
    if (const int number = placeholder_at(text, pos)) {
      visit(pos, number);
      pos = text.find("{{", pos + kPlaceholderSize);
    } else {
      pos = text.find("{{", pos + 1);
    }
  }
}

// Whether `text` ends with a proper prefix of a placeholder: "{", "{{d" or
// "{{d}" ("{{" ends with "{").
bool ends_with_placeholder_start(std::string_view text) {
  const std::size_t n = text.size();
  if (n >= 1 && text[n - 1] == '{') return true;
  if (n >= 3 && text[n - 3] == '{' && text[n - 2] == '{' && is_placeholder_digit(text[n - 1])) {
    return true;
  }
  return n >= 4 && text[n - 4] == '{' && text[n - 3] == '{' && is_placeholder_digit(text[n - 2]) &&
         text[n - 1] == '}';
}

std::size_t saturating_add(std::size_t a, std::size_t b) {
  std::size_t sum;
  return __builtin_add_overflow(a, b, &sum) ? SIZE_MAX : sum;
}
std::size_t saturating_multiply(std::size_t a, std::size_t b) {
  std::size_t product;
  return __builtin_mul_overflow(a, b, &product) ? SIZE_MAX : product;
}

// A template and its escaped arguments: text 0 is the template, text n
// argument n. Step n replaces placeholder n of the text so far by text n; a
// placeholder of text n is replaced later when its number is above n (and
// at most the number of arguments): it is a site of text n.
class TemplateFill {
 public:
  // `sites` are those of `template_text`; both must outlive the fill.
  TemplateFill(std::string_view template_text, const TemplateSites& sites,
               std::span<const std::string> arguments)
      : template_(template_text), sites_(sites) {
    const std::size_t count = std::min(arguments.size(), kMaxArguments);
    arguments_.reserve(count);
    for (std::size_t n = 1; n <= count; ++n) {
      std::string escaped;
      append_json_escaped(escaped, arguments[n - 1]);
      arguments_.push_back(std::move(escaped));
    }
  }

  std::size_t count() const { return arguments_.size(); }
  std::string_view text(std::size_t n) const { return n == 0 ? template_ : arguments_[n - 1]; }

  // Whether no step can make a placeholder out of bytes on both sides of a
  // replacement. A new occurrence would need the bytes just before some
  // replaced or inserted text to end with a proper prefix of a placeholder;
  // those bytes end an argument, or end the text before a site (possibly
  // after that text's own last site was replaced, which again ends an
  // argument or the text before a site). Bytes that are no placeholder's
  // are never replaced, so checking each argument's end and the text before
  // each site once covers every step. Then every occurrence at every step
  // lies inside one template or argument copy, and the sizes below are
  // exact.
  bool joins_no_placeholder() const {
    for (std::size_t number = 1; number <= count(); ++number) {
      if (sites_.after_placeholder_start[number]) return false;
    }
    for (std::size_t n = 1; n <= count(); ++n) {
      const std::string_view text = arguments_[n - 1];
      if (ends_with_placeholder_start(text)) return false;
      bool clean = true;
      for_each_placeholder(text, [&](std::size_t pos, int number) {
        if (is_site(n, number) && ends_with_placeholder_start(text.substr(0, pos))) clean = false;
      });
      if (!clean) return false;
    }
    return true;
  }

  // The size of the filled text, with every step's size at most `max_size`;
  // nullopt when a step passes it. Exact when `joins_no_placeholder`: the
  // occurrences of placeholder m after step n are those of the template and
  // of every argument copy inserted so far, counted without making a text.
  // While each step stays within `max_size`, every count stays below
  // max_size / 5 (occurrences are disjoint), so nothing overflows; the
  // saturation only guards a `max_size` near the size type's limit.
  std::optional<std::size_t> filled_size(std::size_t max_size) const {
    std::array<std::size_t, kMaxArguments + 1> pending{};  // occurrences per number
    for (std::size_t number = 1; number <= count(); ++number)
      pending[number] = sites_.count[number];
    std::size_t size = template_.size();
    for (std::size_t n = 1; n <= count(); ++n) {
      const std::size_t copies = pending[n];
      if (copies == 0) continue;
      const std::size_t length = text(n).size();
      if (length >= kPlaceholderSize) {
        size = saturating_add(size, saturating_multiply(copies, length - kPlaceholderSize));
      } else {
        size -= copies * (kPlaceholderSize - length);
      }
      if (size > max_size || size == SIZE_MAX) return std::nullopt;
      count_sites(n, copies, pending);
    }
    return size;
  }

  // Appends the filled text of text `n` (its sites replaced by the filled
  // arguments, the rest copied) to `out`. Valid when `joins_no_placeholder`;
  // at most nine levels deep.
  void append_filled(std::size_t n, std::string& out) const {
    const std::string_view text = this->text(n);
    std::size_t copied = 0;
    for_each_placeholder(text, [&](std::size_t pos, int number) {
      if (!is_site(n, number)) return;
      out.append(text.substr(copied, pos - copied));
      append_filled(static_cast<std::size_t>(number), out);
      copied = pos + kPlaceholderSize;
    });
    out.append(text.substr(copied));
  }

 private:
  bool is_site(std::size_t n, int number) const {
    return static_cast<std::size_t>(number) > n && static_cast<std::size_t>(number) <= count();
  }

  // Adds `copies` times the sites of argument `n` to `pending`.
  void count_sites(std::size_t n, std::size_t copies,
                   std::array<std::size_t, kMaxArguments + 1>& pending) const {
    for_each_placeholder(text(n), [&](std::size_t, int number) {
      if (is_site(n, number)) pending[number] = saturating_add(pending[number], copies);
    });
  }

  std::string_view template_;
  const TemplateSites& sites_;
  std::vector<std::string> arguments_;  // JSON-escaped, at most nine
};

// The step by step replacement, for templates whose steps may join
// placeholders: each step's size is computed before its text is made.
std::optional<std::string> fill_step_by_step(const TemplateFill& fill, std::size_t max_size) {
  std::string text(fill.text(0));
  std::string placeholder = "{{0}}";
  for (std::size_t n = 1; n <= fill.count(); ++n) {
    placeholder[2] = static_cast<char>('0' + n);
    if (!replace_all(text, placeholder, fill.text(n), max_size)) return std::nullopt;
  }
  return text;
}

}  // namespace

TemplateSites TemplateSites::of(std::string_view template_text) {
  TemplateSites sites;
  for_each_placeholder(template_text, [&](std::size_t pos, int number) {
    ++sites.count[number];
    if (ends_with_placeholder_start(template_text.substr(0, pos))) {
      sites.after_placeholder_start[number] = true;
    }
  });
  return sites;
}

std::optional<std::string> fill_template_arguments(std::string_view template_text,
                                                   std::span<const std::string> arguments,
                                                   std::size_t max_size) {
  return fill_template_arguments(template_text, TemplateSites::of(template_text), arguments,
                                 max_size);
}

std::optional<std::string> fill_template_arguments(std::string_view template_text,
                                                   const TemplateSites& sites,
                                                   std::span<const std::string> arguments,
                                                   std::size_t max_size) {
  if (template_text.size() > max_size) return std::nullopt;
  const TemplateFill fill(template_text, sites, arguments);
  if (!fill.joins_no_placeholder()) return fill_step_by_step(fill, max_size);
  // Known before any text is made: a call that cannot fit costs the scan of
  // its own template and arguments, and one that fits is written once, at
  // its final size, without the texts of the steps between.
  const std::optional<std::size_t> size = fill.filled_size(max_size);
  if (!size) return std::nullopt;
  std::string text;
  text.reserve(*size);
  fill.append_filled(0, text);
  check(text.size() == *size, "fill_template_arguments: the filled size was not exact");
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
    if (kept_dependencies_.contains(&resource)) return true;
    if (past_bound_.contains(&resource)) return false;
    const std::size_t mark = collected_.size();
    const std::size_t before = size();
    for (const std::string& name : resource.dependencies) {
      const StoredResource* dependency = storage_.find(name);
      check(dependency != nullptr, "assemble_scriptlets: a checked dependency is missing");
      if (past_bound_.contains(dependency)) {
        past_bound_.insert(&resource);
        take_back(mark);
        return false;
      }
      const std::size_t at_start = size();
      check(!storage_.collect_dependencies(*dependency, collected_, mask),
            "assemble_scriptlets: a checked dependency cannot be fetched");
      // A name's need is the text of all it leads to that the kept script
      // lacks; what it just added is part of it. The kept script never
      // shrinks, and what it takes of the need it adds to itself, so the
      // kept script and the need together never shrink either: once they
      // pass the bound, every later call that needs the name is left out
      // without collecting it again.
      if (before + (size() - at_start) > kMaxPageScriptSize) past_bound_.insert(dependency);
      if (!within_bound()) {
        // The same holds for the called resource: what it leads to, beside
        // the kept script, passes the bound now and at every later call.
        past_bound_.insert(&resource);
        take_back(mark);
        return false;
      }
    }
    return true;
  }
  // Records that everything `resource` depends on is in the kept script, once
  // a call of it is kept: later calls of it collect nothing and walk nothing.
  void keep_dependencies_of(const StoredResource& resource) {
    kept_dependencies_.insert(&resource);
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

  // Whether a call text of `call_size` bytes fits beside the script so far.
  bool fits_call(std::size_t call_size) const { return call_size <= room_for_call(); }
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
  // Resources that can no longer fit, with all they depend on, beside the
  // script kept so far: dependencies, and called resources whose
  // dependencies did not fit.
  absl::flat_hash_set<const StoredResource*> past_bound_;
  // Called resources all of whose dependencies are in the kept script.
  absl::flat_hash_set<const StoredResource*> kept_dependencies_;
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
  // The placeholders of each template called, found once per page query.
  absl::flat_hash_map<const StoredResource*, TemplateSites> template_sites;
  for (const ScriptletCall& entry : calls) {
    std::optional<std::vector<std::string>> arguments = split_scriptlet_arguments(entry.text);
    check(arguments.has_value(), "assemble_scriptlets: a stored call text does not split");
    if (arguments->empty() || is_object_literal_call(*arguments)) continue;

    const StoredResource* resource = called_resource(*this, arguments->front(), entry.permission);
    if (resource == nullptr) continue;
    // A call gives nothing, and collects nothing, unless everything it
    // depends on can be had.
    if (!dependencies.dependencies_fetchable(*resource, entry.permission)) continue;

    const std::span<const std::string> call_arguments(arguments->begin() + 1, arguments->end());
    const std::string_view content = resource->content.data;
    const std::optional<std::string_view> function = scriptlet_function_name(content);
    // The call's text for the room the script has now. Collecting only takes
    // room, so a call that cannot fit now cannot fit after its dependencies
    // either: it is left out before they are walked.
    const TemplateSites* sites = nullptr;
    if (!function) {
      auto [it, inserted] = template_sites.try_emplace(resource);
      if (inserted) it->second = TemplateSites::of(content);
      sites = &it->second;
    }
    std::optional<std::string> call =
        function ? scriptlet_function_call(*function, call_arguments)
                 : fill_template_arguments(content, *sites, call_arguments, script.room_for_call());
    if (!call || !script.fits_call(call->size())) continue;

    const std::size_t mark = script.mark();
    const std::size_t before = script.size();
    if (!script.collect_dependencies_of(*resource, entry.permission)) continue;
    if (function) {
      if (!script.add_function(*resource)) {
        script.take_back(mark);
        continue;
      }
    } else if (script.size() != before) {
      // Filled again for the room that is left, whose bound every step of
      // the filling keeps.
      call = fill_template_arguments(content, *sites, call_arguments, script.room_for_call());
    }
    if (!call || !script.add_call(*call)) {
      script.take_back(mark);
      continue;
    }
    script.keep_dependencies_of(*resource);
  }
  return std::move(script).finish();
}

}  // namespace veltrosia
