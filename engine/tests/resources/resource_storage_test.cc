#include "resources/resource_storage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/internal_error.h"

namespace veltrosia {
namespace {

// ---------------------------------------------------------------------------
// Helpers

// A resource whose content is `text` in Base64.
Resource make_resource(std::string name, ResourceKind kind, std::string_view text,
                       std::vector<std::string> dependencies = {},
                       std::vector<std::string> aliases = {}, PermissionBits permission = {}) {
  return Resource{std::move(name), std::move(aliases), kind, base64_encode(text),
                  std::move(dependencies), permission};
}

constexpr ResourceKind mime(MimeType::Code code) { return ResourceKind::of_mime(MimeType{code}); }
constexpr ResourceKind kTemplate = ResourceKind::of_template();
constexpr ResourceKind kJavascript = mime(MimeType::application_javascript);
constexpr ResourceKind kFnJavascript = mime(MimeType::fn_javascript);

std::vector<std::string> names_of(const CollectedResources& resources) {
  std::vector<std::string> names;
  for (const auto& resource : resources.list()) names.push_back(resource.name);
  return names;
}

std::string read_fixture(const char* name) {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
  std::string bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    std::fclose(file);
  }
  EXPECT_FALSE(bytes.empty()) << path;
  return bytes;
}

// A one-resource document around the members `members` of its object.
std::string one_resource(std::string_view members) {
  return "[{" + std::string(members) + "}]";
}

constexpr char kMinimal[] = R"("name":"a","kind":"template","content":"")";

// ---------------------------------------------------------------------------
// The resources JSON

TEST(ReadResourcesJson, ObjectAndPositionalForms) {
  const std::string text = R"( [
    {"content": "QQ==", "permission": 7, "kind": {"mime": "text/plain"},
     "name": "a.txt", "aliases": ["a", "b"], "dependencies": ["d"]},
    ["p.js", [], "template", "", ["x", "y"], 255],
    ["q.js", ["q"], {"template": null}, "QUI="],
    ["r.js", [], {"mime": "TEXT/CSS"}, "", []],
    {"n\u0061me": "s", "kind": "template", "content": ""}
  ] )";
  auto resources = read_resources_json(text);
  ASSERT_TRUE(resources.has_value());
  const std::vector<Resource> expected = {
      {"a.txt", {"a", "b"}, mime(MimeType::text_plain), "QQ==", {"d"}, PermissionBits{7}},
      {"p.js", {}, kTemplate, "", {"x", "y"}, PermissionBits{255}},
      {"q.js", {"q"}, kTemplate, "QUI=", {}, PermissionBits{0}},
      {"r.js", {}, mime(MimeType::application_octet_stream), "", {}, PermissionBits{0}},
      {"s", {}, kTemplate, "", {}, PermissionBits{0}},
  };
  EXPECT_EQ(*resources, expected);
  EXPECT_EQ(read_resources_json("[]"), std::vector<Resource>{});
  EXPECT_EQ(read_resources_json(" \t\r\n[]\n "), std::vector<Resource>{});
}

TEST(ReadResourcesJson, UnknownKeysAreSkippedAtAnyDepth) {
  std::string deep = "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[";
  deep = deep + deep + deep;  // deeper than any recursion limit a reader might use
  const std::string closing(deep.size(), ']');
  const std::string texts[] = {
      one_resource(std::string(kMinimal) + R"(,"extra":{"name":1,"kind":[{"x":null}],"a":[true,false,1.5,-0]})"),
      one_resource(R"("x":null,"y":-1,"z":1e9,"w":"s",)" + std::string(kMinimal)),
      one_resource(R"("Name":"other","nested":)" + deep + closing + "," + kMinimal),
      one_resource(std::string(kMinimal) + R"(,"extra":1,"extra":2)"),  // unknown keys may repeat
      one_resource(std::string(kMinimal) + R"(,"extra":"\udc00")"),  // skipped strings are not kept
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    auto resources = read_resources_json(text);
    ASSERT_TRUE(resources.has_value());
    ASSERT_EQ(resources->size(), 1u);
    EXPECT_EQ((*resources)[0], (Resource{"a", {}, kTemplate, "", {}, PermissionBits{0}}));
  }
}

TEST(ReadResourcesJson, PermissionIsAnIntegerFrom0To255) {
  const struct {
    const char* value;
    std::optional<int> permission;
  } kCases[] = {
      {"0", 0}, {"1", 1}, {"255", 255},
      {"256", std::nullopt}, {"-1", std::nullopt}, {"-0", std::nullopt},
      {"1.0", std::nullopt}, {"0.5", std::nullopt}, {"1e2", std::nullopt}, {"1E0", std::nullopt},
      {"4294967296", std::nullopt}, {"18446744073709551616", std::nullopt},
      {"\"1\"", std::nullopt}, {"null", std::nullopt}, {"true", std::nullopt},
      {"[1]", std::nullopt}, {"01", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    auto resources =
        read_resources_json(one_resource(std::string(kMinimal) + ",\"permission\":" + c.value));
    if (!c.permission) {
      EXPECT_EQ(resources, std::nullopt);
      continue;
    }
    ASSERT_TRUE(resources.has_value());
    EXPECT_EQ((*resources)[0].permission.bits, *c.permission);
  }
}

TEST(ReadResourcesJson, RefusesTheWholeText) {
  const std::string kOk = one_resource(kMinimal);
  const std::string kCases[] = {
      // Not one array of resources.
      "", "   ", "\n", "{}", one_resource(kMinimal).substr(1, kOk.size() - 2), "null", "\"x\"",
      kOk + " x", kOk + "[]", kOk + ",", "[" + kOk + "", "[1]", "[\"a\"]", "[null]", "[[]]",
      std::string(kOk).append(1, '\0'), std::string("[\0]", 3), "\xEF\xBB\xBF" + kOk,
      // Syntax the reader does not take.
      "[{" + std::string(kMinimal) + ",}]", "[" + kOk.substr(1, kOk.size() - 2) + ",]",
      "[/* c */]", "[{'name':'a'}]", one_resource(R"("name":"a","kind":"template","content":"x)"),
      one_resource(R"("name":"a\x","kind":"template","content":"")"),
      one_resource("\"name\":\"a\nb\",\"kind\":\"template\",\"content\":\"\""),  // raw control
      one_resource(std::string(kMinimal) + R"(,"permission":+1)"),
      one_resource(std::string(kMinimal) + R"(,"permission":NaN)"),
      // Strings that are not UTF-8, and lone surrogates.
      one_resource("\"name\":\"\xff\",\"kind\":\"template\",\"content\":\"\""),
      one_resource("\"name\":\"\xed\xa0\x80\",\"kind\":\"template\",\"content\":\"\""),
      one_resource(R"("name":"\udc00","kind":"template","content":"")"),
      one_resource(R"("name":"\ud800","kind":"template","content":"")"),
      one_resource(std::string(kMinimal) + R"(,"aliases":["\udfff"])"),
      // Missing and repeated keys.
      one_resource(R"("kind":"template","content":"")"),
      one_resource(R"("name":"a","content":"")"),
      one_resource(R"("name":"a","kind":"template")"),
      one_resource(std::string(kMinimal) + R"(,"name":"b")"),
      one_resource(std::string(kMinimal) + R"(,"kind":"template")"),
      one_resource(std::string(kMinimal) + R"(,"content":"")"),
      one_resource(std::string(kMinimal) + R"(,"aliases":[],"aliases":[])"),
      one_resource(std::string(kMinimal) + R"(,"dependencies":[],"dependencies":[])"),
      one_resource(std::string(kMinimal) + R"(,"permission":0,"permission":0)"),
      one_resource(std::string(kMinimal) + R"(,"n\u0061me":"b")"),  // escapes decoded first
      // Wrong types.
      one_resource(R"("name":1,"kind":"template","content":"")"),
      one_resource(R"("name":null,"kind":"template","content":"")"),
      one_resource(R"("name":["a"],"kind":"template","content":"")"),
      one_resource(R"("name":"a","kind":"template","content":null)"),
      one_resource(R"("name":"a","kind":"template","content":{})"),
      one_resource(std::string(kMinimal) + R"(,"aliases":null)"),
      one_resource(std::string(kMinimal) + R"(,"aliases":"a")"),
      one_resource(std::string(kMinimal) + R"(,"aliases":["a",1])"),
      one_resource(std::string(kMinimal) + R"(,"aliases":[["a"]])"),
      one_resource(std::string(kMinimal) + R"(,"dependencies":null)"),
      one_resource(std::string(kMinimal) + R"(,"dependencies":[null])"),
      one_resource(std::string(kMinimal) + R"(,"dependencies":{})"),
      // Positional form: the first four values are required, at most six.
      R"([["a",[],"template"]])", R"([["a"]])", R"([[]])",
      R"([["a",[],"template","",[],0,null]])", R"([["a",[],"template","",[],0,0]])",
      R"([["a",null,"template",""]])", R"([[1,[],"template",""]])",
      R"([["a",[],"template","",null]])", R"([["a",[],"template","",[],-1]])",
      R"([["a",[],"mime",""]])",
  };
  for (const auto& text : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_resources_json(text), std::nullopt);
  }
  ASSERT_TRUE(read_resources_json(kOk).has_value());
}

TEST(ReadResourceKind, AcceptsTemplateAndMimeForms) {
  const struct {
    const char* json;
    std::optional<ResourceKind> kind;
  } kCases[] = {
      {R"("template")", kTemplate},
      {R"({"template":null})", kTemplate},
      {R"( { "mime" : "text/css" } )", mime(MimeType::text_css)},
      {R"({"mime":"image/gif"})", mime(MimeType::image_gif)},
      {R"({"mime":"fn/javascript"})", kFnJavascript},
      {R"({"mime":"TEXT/CSS"})", mime(MimeType::application_octet_stream)},
      {R"({"mime":""})", mime(MimeType::application_octet_stream)},
      {R"({"mime":"te\u0078t/css"})", mime(MimeType::text_css)},
      {R"("mime")", std::nullopt},
      {R"("Template")", std::nullopt},
      {R"("text/css")", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"template":""})", std::nullopt},
      {R"({"template":{}})", std::nullopt},
      {R"({"template":false})", std::nullopt},
      {R"({"mime":null})", std::nullopt},
      {R"({"mime":1})", std::nullopt},
      {R"({"mime":["text/css"]})", std::nullopt},
      {R"({"other":"text/css"})", std::nullopt},
      {R"({"mime":"text/css","x":1})", std::nullopt},
      {R"({"template":null,"mime":"text/css"})", std::nullopt},
      {R"({"mime":"text/css","mime":"text/css"})", std::nullopt},
      {R"(null)", std::nullopt},
      {R"(3)", std::nullopt},
      {R"(["template"])", std::nullopt},
      {R"("template" 1)", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read_resource_kind(c.json), c.kind);
    // The same value inside a resources document is read the same way.
    auto resources = read_resources_json(
        one_resource(std::string(R"("name":"a","content":"","kind":)") + c.json));
    EXPECT_EQ(resources.has_value(), c.kind.has_value());
    if (resources && c.kind) {
      EXPECT_EQ((*resources)[0].kind, *c.kind);
    }
  }
}

// ---------------------------------------------------------------------------
// MIME kinds and content

TEST(MimeType, NamesRoundTrip) {
  const char* kNames[] = {"text/css", "image/gif", "text/html", "application/javascript",
                          "application/json", "audio/mp3", "video/mp4", "image/png",
                          "text/plain", "text/xml", "fn/javascript", "application/octet-stream"};
  for (int code = 0; code < 12; ++code) {
    SCOPED_TRACE(kNames[code]);
    EXPECT_EQ(MimeType::from_name(kNames[code]).code, code);
    EXPECT_EQ(MimeType{static_cast<MimeType::Code>(code)}.name(), kNames[code]);
  }
  for (const char* other : {"", "TEXT/CSS", "text/css ", "image/jpeg", "text/javascript"}) {
    EXPECT_EQ(MimeType::from_name(other).code, MimeType::application_octet_stream) << other;
  }
}

TEST(DecodeContent, TextBytesAndRefusals) {
  using Kind = ResourceContent::Kind;
  const std::string kInvalidUtf8 = base64_encode("\x89PNG\xff");
  const struct {
    const char* label;
    Resource resource;
    std::optional<ResourceContent> content;
  } kCases[] = {
      {"template", {"t", {}, kTemplate, "QQ==", {}, {}}, ResourceContent{Kind::text, "A"}},
      {"empty", {"t", {}, mime(MimeType::text_plain), "", {}, {}}, ResourceContent{Kind::text, ""}},
      {"no padding", {"t", {}, kTemplate, "QQ", {}, {}}, std::nullopt},
      {"trailing bits", {"t", {}, kTemplate, "QR==", {}, {}}, std::nullopt},
      {"line break", {"t", {}, mime(MimeType::image_gif), "QUJD\nQUJD", {}, {}}, std::nullopt},
      {"text kind, not UTF-8", {"t", {}, mime(MimeType::text_html), kInvalidUtf8, {}, {}}, std::nullopt},
      {"binary kind, not UTF-8", {"t", {}, mime(MimeType::image_png), kInvalidUtf8, {}, {}},
       ResourceContent{Kind::bytes, "\x89PNG\xff"}},
      {"binary kind, ASCII", {"t", {}, mime(MimeType::audio_mp3), "QQ==", {}, {}},
       ResourceContent{Kind::bytes, "A"}},
      {"css with dependency", {"t", {}, mime(MimeType::text_css), "QQ==", {"d"}, {}}, std::nullopt},
      {"gif with dependency", {"t", {}, mime(MimeType::image_gif), "QQ==", {"d"}, {}}, std::nullopt},
      {"template with dependency", {"t", {}, kTemplate, "QQ==", {"d"}, {}},
       ResourceContent{Kind::text, "A"}},
      {"javascript with dependency", {"t", {}, kJavascript, "QQ==", {"d"}, {}},
       ResourceContent{Kind::text, "A"}},
      {"fn/javascript with dependency", {"t", {}, kFnJavascript, "QQ==", {"d"}, {}},
       ResourceContent{Kind::text, "A"}},
      {"javascript with dependency, not UTF-8", {"t", {}, kJavascript, kInvalidUtf8, {"d"}, {}},
       std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.resource.decode_content(), c.content);
  }
  EXPECT_EQ(decode_base64_text("QQ"), (std::variant<std::string, TextDecodeError>(TextDecodeError::base64)));
  EXPECT_EQ(decode_base64_text(kInvalidUtf8), (std::variant<std::string, TextDecodeError>(TextDecodeError::utf8)));
}

// ---------------------------------------------------------------------------
// The registry

TEST(ResourceRegistry, FirstClaimOfANameOrAliasWins) {
  auto registry = ResourceRegistry::build({
      make_resource("a", mime(MimeType::text_plain), "first a", {}, {"a1", "a", "a1"}),
      make_resource("a", mime(MimeType::text_plain), "second a"),
      make_resource("b", mime(MimeType::text_plain), "b", {}, {"b1", "a"}),      // alias = a name
      make_resource("a1", mime(MimeType::text_plain), "a1"),                     // name = an alias
      make_resource("c", mime(MimeType::text_css), "QQ", {"x"}),                 // refused: dependency
      make_resource("c", mime(MimeType::text_plain), "c", {}, {"c1"}),
      {"d", {"d1"}, mime(MimeType::text_plain), "QR==", {}, {}},                 // refused: Base64
      make_resource("e", mime(MimeType::text_plain), "e", {}, {"d1"}),
  });
  const struct {
    const char* key;
    std::optional<std::string> name;
    std::string content;
  } kCases[] = {
      {"a", "a", "first a"}, {"a1", "a", "first a"}, {"b", std::nullopt, ""},
      {"b1", std::nullopt, ""}, {"c", "c", "c"}, {"c1", "c", "c"}, {"d", std::nullopt, ""},
      {"d1", "e", "e"}, {"e", "e", "e"}, {"A", std::nullopt, ""}, {"", std::nullopt, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    auto found = registry->lookup(c.key);
    ASSERT_EQ(found.has_value(), c.name.has_value());
    if (!found) continue;
    EXPECT_EQ(found->name, *c.name);  // a lookup by alias names the resource
    EXPECT_EQ(found->content.data, c.content);
  }
}

TEST(ResourceRegistry, LookupCopiesTheStoredResource) {
  auto registry = ResourceRegistry::build(
      {make_resource("s.js", kJavascript, "x()", {"d1", "d2"}, {"s"}, PermissionBits{3})});
  const StoredResource expected{ResourceContent{ResourceContent::Kind::text, "x()"}, "s.js",
                                {"d1", "d2"}, kJavascript, PermissionBits{3}};
  EXPECT_EQ(registry->lookup("s"), expected);
  auto copy = registry->lookup("s.js");
  copy->content.data = "changed";
  EXPECT_EQ(registry->lookup("s.js"), expected);
  EXPECT_EQ(ResourceRegistry::new_empty()->lookup("s.js"), std::nullopt);
}

TEST(LoadResources, ReplacesOnlyWithATextThatReads) {
  std::unique_ptr<ResourceStorage> storage = ResourceRegistry::new_empty();
  const std::string kOne = R"([{"name":"a","kind":{"mime":"text/plain"},"content":"YWJj"}])";
  EXPECT_TRUE(load_resources(storage, kOne));
  ASSERT_TRUE(storage->lookup("a").has_value());
  for (const char* unread : {"", " ", "{}", "[] x", R"([{"name":"b"}])"}) {
    SCOPED_TRACE(unread);
    EXPECT_FALSE(load_resources(storage, unread));
    EXPECT_TRUE(storage->lookup("a").has_value());
  }
  // The top array is refused whole, even when each resource is valid.
  EXPECT_FALSE(load_resources(storage, kOne + "\n,"));
  EXPECT_TRUE(storage->lookup("a").has_value());
  EXPECT_TRUE(load_resources(storage, "[]"));
  EXPECT_EQ(storage->lookup("a"), std::nullopt);
}

TEST(ResourceStorage, GetWithPermission) {
  auto registry = ResourceRegistry::build({
      make_resource("open", kJavascript, "o"),
      make_resource("five", kJavascript, "f", {}, {"five-alias"}, PermissionBits{5}),
  });
  const struct {
    const char* name;
    int mask;
    std::optional<ResourceFetchError> error;
  } kCases[] = {
      {"open", 0, std::nullopt}, {"open", 0xff, std::nullopt},
      {"five", 5, std::nullopt}, {"five-alias", 7, std::nullopt},
      {"five", 0, ResourceFetchError::permission_denied},
      {"five", 4, ResourceFetchError::permission_denied},
      {"missing", 0xff, ResourceFetchError::not_found},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mask));
    auto result = registry->get_with_permission(c.name, PermissionBits{static_cast<std::uint8_t>(c.mask)});
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<ResourceFetchError>(result));
      EXPECT_EQ(std::get<ResourceFetchError>(result), *c.error);
    } else {
      ASSERT_TRUE(std::holds_alternative<StoredResource>(result));
    }
  }
  EXPECT_EQ(static_cast<int>(ResourceFetchError::not_found), 0);
  EXPECT_EQ(static_cast<int>(ResourceFetchError::permission_denied), 5);
}

TEST(ResourceStorage, CollectDependencies) {
  auto registry = ResourceRegistry::build({
      make_resource("a", kJavascript, "a", {"b", "c"}),
      make_resource("b", kJavascript, "b", {"d", "a"}),
      make_resource("c", kJavascript, "c", {"b"}),
      make_resource("d", kFnJavascript, "d"),
      make_resource("self", kJavascript, "s", {"self"}),
      make_resource("p", kJavascript, "p", {"x-alias"}, {"p-alias"}),
      make_resource("x", kJavascript, "x", {"p-alias", "x-alias", "x"}, {"x-alias"}),
      make_resource("gap", kJavascript, "g", {"missing", "d"}),
      make_resource("locked", kJavascript, "l", {}, {}, PermissionBits{2}),
      make_resource("uses-locked", kJavascript, "u", {"d", "locked"}),
  });
  const struct {
    const char* name;
    int mask;
    std::vector<std::string> collected;
    std::optional<ResourceFetchError> error;
  } kCases[] = {
      {"a", 0, {"a", "b", "d", "c"}, std::nullopt},  // each resource before its dependencies
      {"b", 0, {"b", "d", "a", "c"}, std::nullopt},
      {"self", 0, {"self"}, std::nullopt},
      {"p", 0, {"p", "x"}, std::nullopt},             // a cycle through aliases ends
      {"x-alias", 0, {"x", "p"}, std::nullopt},
      {"gap", 0, {"gap"}, ResourceFetchError::not_found},
      {"missing", 0, {}, ResourceFetchError::not_found},
      {"uses-locked", 0, {"uses-locked", "d"}, ResourceFetchError::permission_denied},
      {"uses-locked", 2, {"uses-locked", "d", "locked"}, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CollectedResources collected;
    EXPECT_EQ(registry->collect_dependencies(c.name, collected,
                                             PermissionBits{static_cast<std::uint8_t>(c.mask)}),
              c.error);
    EXPECT_EQ(names_of(collected), c.collected);
  }
  // A resource already in the list, by name, is not added again.
  CollectedResources collected;
  EXPECT_EQ(registry->collect_dependencies("c", collected, {}), std::nullopt);
  EXPECT_EQ(registry->collect_dependencies("a", collected, {}), std::nullopt);
  EXPECT_EQ(names_of(collected), (std::vector<std::string>{"c", "b", "d", "a"}));
}

TEST(ResourceStorage, CollectDependenciesOfALongChainDoesNotRecurse) {
  std::vector<Resource> resources;
  const int kLength = 100000;
  for (int i = 0; i < kLength; ++i) {
    resources.push_back(make_resource("r" + std::to_string(i), kJavascript, "",
                                      {"r" + std::to_string(i + 1)}));
  }
  auto registry = ResourceRegistry::build(resources);
  CollectedResources collected;
  EXPECT_EQ(registry->collect_dependencies("r0", collected, {}), ResourceFetchError::not_found);
  EXPECT_EQ(collected.list().size(), static_cast<std::size_t>(kLength));
}

TEST(ResourceStorage, RedirectDataUrl) {
  auto registry = ResourceRegistry::build({
      make_resource("abc.txt", mime(MimeType::text_plain), "abc", {}, {"abc"}),
      make_resource("locked.txt", mime(MimeType::text_plain), "abc", {}, {}, PermissionBits{1}),
      make_resource("fn.js", kFnJavascript, "function f() {}"),
      make_resource("tpl.js", kTemplate, "x({{1}})"),
      make_resource("upper.css", mime(MimeType::application_octet_stream), "A"),
      make_resource("empty.js", kJavascript, ""),
  });
  const struct {
    const char* name;
    std::optional<std::string> url;
  } kCases[] = {
      {"abc.txt", "data:text/plain;base64,YWJj"},
      {"abc", "data:text/plain;base64,YWJj"},
      {"locked.txt", std::nullopt},
      {"fn.js", std::nullopt},
      {"tpl.js", std::nullopt},
      {"upper.css", "data:application/octet-stream;base64,QQ=="},
      {"empty.js", "data:application/javascript;base64,"},
      {"missing", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(registry->redirect_data_url(c.name), c.url);
  }
}

// Real redirect files: their data URLs decode back to the same bytes.
TEST(ResourceStorage, RealRedirectFilesRoundTrip) {
  const struct {
    const char* file;
    const char* kind;
    const char* aliases;
    const char* mime;
  } kFiles[] = {
      {"1x1-transparent.gif", R"({"mime":"image/gif"})", R"(["1x1.gif","1x1-transparent-gif"])",
       "image/gif"},
      {"noopjs.js", R"({"mime":"application/javascript"})", R"(["noop.js","noopjs"])",
       "application/javascript"},
      {"noopmp4.mp4", R"({"mime":"video/mp4"})", R"(["noopmp4-1s","noop-1s.mp4"])", "video/mp4"},
  };
  std::string json = "[\n";
  for (const auto& f : kFiles) {
    json += std::string("  {\"name\": \"") + f.file + "\", \"aliases\": " + f.aliases +
            ", \"kind\": " + f.kind + ", \"content\": \"" + base64_encode(read_fixture(f.file)) +
            "\"},\n";
  }
  json += R"(  {"name": "set-constant.js", "aliases": ["set-constant"], "kind": "template",)"
          R"( "content": "KGZ1bmN0aW9uKCkgeyB3aW5kb3dbJ3t7MX19J10gPSB7ezJ9fTsgfSkoKTs="})"
          "\n]\n";
  std::unique_ptr<ResourceStorage> storage = ResourceRegistry::new_empty();
  ASSERT_TRUE(load_resources(storage, json));

  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.file);
    auto url = storage->redirect_data_url(f.file);
    ASSERT_TRUE(url.has_value());
    const std::string prefix = std::string("data:") + f.mime + ";base64,";
    ASSERT_TRUE(url->starts_with(prefix));
    EXPECT_EQ(base64_decode(std::string_view(*url).substr(prefix.size())), read_fixture(f.file));
  }
  EXPECT_EQ(storage->redirect_data_url("1x1.gif"),
            "data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==");
  EXPECT_EQ(storage->redirect_data_url("noopjs"),
            "data:application/javascript;base64,KGZ1bmN0aW9uKCkge30pKCk=");
  EXPECT_EQ(storage->lookup("noopmp4-1s")->content.kind, ResourceContent::Kind::bytes);
  EXPECT_EQ(storage->lookup("noop.js")->content.kind, ResourceContent::Kind::text);
  EXPECT_EQ(storage->redirect_data_url("set-constant"), std::nullopt);

  const ScriptletCall calls[] = {{"set-constant, foo, 1", {}}};
  EXPECT_EQ(storage->assemble_scriptlets(calls),
            "try {\n(function() { window['foo'] = 1; })();\n} catch ( e ) { }\n");
}

// ---------------------------------------------------------------------------
// Scriptlet assembly

std::string wrapped(std::string_view call) {
  return "try {\n" + std::string(call) + "\n} catch ( e ) { }\n";
}

TEST(ScriptletFunctionName, MatchesTheFixedPatternExactly) {
  const struct {
    const char* content;
    std::optional<std::string_view> name;
  } kCases[] = {
      {"function setConstant(a, b) {}", "setConstant"},
      {"function  f  (", "f"},
      {"function\tf\n(", "f"},
      {"function\u00a0f\u3000(", "f"},           // Unicode White_Space
      {"function\u0085f\u2028(", "f"},
      {"function \u00e9t\u00e9(", "\u00e9t\u00e9"},
      {"function f\u200b(", "f\u200b"},          // U+200B is not White_Space
      {"function a.b$c(", "a.b$c"},
      {"functionf(", std::nullopt},
      {"function (", std::nullopt},
      {"function f", std::nullopt},
      {"function f {", std::nullopt},
      {"function f{(", std::nullopt},
      {"function f)(", std::nullopt},
      {"function f x(", std::nullopt},
      {" function f(", std::nullopt},
      {"// c\nfunction f(", std::nullopt},
      {"\nfunction f(", std::nullopt},
      {"Function f(", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(scriptlet_function_name(c.content), c.name);
  }
}

TEST(FillTemplateArguments, LiteralOrderedReplacement) {
  using Args = std::vector<std::string>;
  const struct {
    const char* template_text;
    Args arguments;
    const char* filled;
  } kCases[] = {
      {"x('{{1}}')", {"a\"b\nc"}, "x('a\\\"b\\nc')"},
      {"x('{{1}}')", {"$1 $$ $&"}, "x('$1 $$ $&')"},
      {"{{1}}{{1}} {{2}}", {"a"}, "aa {{2}}"},
      {"{{1}}", {"<{{2}}>", "b"}, "<b>"},                  // later steps see inserted text
      {"{{2}}", {"a", "<{{1}}>"}, "<{{1}}>"},               // earlier steps do not
      {"{{1}} {1} {{ 1}} {{1}", {"a"}, "a {1} {{ 1}} {{1}"},
      {"{{0}}{{10}}", {"a"}, "{{0}}{{10}}"},
      {"unchanged {{1}}", {}, "unchanged {{1}}"},
      {"\u00e9{{1}}", {"\u2028\t"}, "\u00e9\u2028\\t"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.template_text);
    EXPECT_EQ(fill_template_arguments(c.template_text, c.arguments, kMaxPageScriptSize), c.filled);
  }
  Args eleven;
  std::string all;
  for (int n = 1; n <= 11; ++n) {
    eleven.push_back("a" + std::to_string(n));
    all += "{{" + std::to_string(n) + "}}";
  }
  EXPECT_EQ(fill_template_arguments(all, eleven, kMaxPageScriptSize), "a1a2a3a4a5a6a7a8a9{{10}}{{11}}");
}

// The arguments of a template "{{1}}" whose argument N holds the placeholder
// of argument N + 1 `copies` times, for N = 1 to `nested`, followed by
// `last`: the filled text is copies^nested copies of `last`.
std::vector<std::string> nested_placeholders(int nested, int copies, std::string last) {
  std::vector<std::string> arguments;
  for (int n = 2; n <= nested + 1; ++n) {
    std::string argument;
    for (int i = 0; i < copies; ++i) argument += "{{" + std::to_string(n) + "}}";
    arguments.push_back(argument);
  }
  arguments.push_back(std::move(last));
  return arguments;
}

TEST(FillTemplateArguments, NoTextPassesItsBound) {
  using Args = std::vector<std::string>;
  const struct {
    const char* name;
    std::string template_text;
    Args arguments;
    std::size_t max_size;
    std::optional<std::string> filled;
  } kCases[] = {
      {"exact fit", "<{{1}}>", {"abcdefgh"}, 10, "<abcdefgh>"},
      {"one byte over", "<{{1}}>", {"abcdefgh"}, 9, std::nullopt},
      {"escaping counts", "{{1}}", {"\n\""}, 3, std::nullopt},  // four bytes escaped
      {"template alone over", "abcd", {}, 3, std::nullopt},
      {"shrinking template within", "{{1}}{{1}}", {""}, 10, ""},
      // A step past the bound ends the filling, even when later steps would
      // shrink the text again.
      {"intermediate over", "{{1}}", {"{{2}}{{2}}{{2}}", ""}, 10, std::nullopt},
      {"intermediate within", "{{1}}", {"{{2}}{{2}}{{2}}", ""}, 15, ""},
      // 100^3 copies of 15 bytes: what one line of the hostile list asks for.
      {"geometric growth", "{{1}}", nested_placeholders(3, 100, std::string(15, 'x')),
       kMaxPageScriptSize, std::nullopt},
      {"geometric growth within", "{{1}}", nested_placeholders(1, 100, std::string(100, 'x')),
       100 * 100, std::string(100 * 100, 'x')},
      {"geometric growth one byte over", "{{1}}", nested_placeholders(1, 100, std::string(100, 'x')),
       100 * 100 - 1, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> filled =
        fill_template_arguments(c.template_text, c.arguments, c.max_size);
    EXPECT_EQ(filled.has_value(), c.filled.has_value());
    EXPECT_TRUE(filled == c.filled);  // without printing megabytes
  }
  // Nine steps of a hundredfold growth end at the first step past the
  // bound, before its text is made.
  EXPECT_EQ(fill_template_arguments("{{1}}", nested_placeholders(8, 100, "x"), kMaxPageScriptSize),
            std::nullopt);
}

TEST(ScriptletFunctionCall, QuotesEveryArgument) {
  EXPECT_EQ(scriptlet_function_call("f", std::vector<std::string>{}), "f()");
  EXPECT_EQ(scriptlet_function_call("setConstant", std::vector<std::string>{"a", "b"}),
            R"(setConstant("a", "b"))");
  EXPECT_EQ(scriptlet_function_call("f", std::vector<std::string>{"\"\\", ""}),
            R"(f("\"\\", ""))");
}

class AssembleScriptlets : public testing::Test {
 protected:
  void SetUp() override {
    storage_ = ResourceRegistry::build({
        make_resource("set-constant.js", kTemplate, "sc('{{1}}', {{2}});", {}, {"set-constant"}),
        make_resource("log.js", kTemplate, "log('{{1}}', '{{2}}');"),
        make_resource("quote.js", kTemplate, "q('{{1}}');"),
        make_resource("fn.js", kJavascript, "function setConstant(a, b) {}", {"helper.fn"}),
        make_resource("commented.js", kJavascript, "// c\nfunction g() { {{1}} }"),
        make_resource("helper.fn", kFnJavascript, "function helper() {}"),
        make_resource("direct-fn.js", kFnJavascript, "function h() {}"),
        make_resource("with-gap.js", kTemplate, "gap();", {"helper.fn", "missing.fn"}),
        make_resource("text.js", mime(MimeType::text_plain), "plain"),
        make_resource("locked.js", kTemplate, "locked({{1}});", {}, {}, PermissionBits{1}),
        make_resource("UPPER.JS.js", kTemplate, "upper();"),
        make_resource(".js", kTemplate, "dot();"),
    });
  }

  std::string assemble(std::vector<ScriptletCall> calls) const {
    return storage_->assemble_scriptlets(calls);
  }

  std::unique_ptr<ResourceRegistry> storage_;
};

TEST_F(AssembleScriptlets, ScriptletNames) {
  const struct {
    const char* call;
    std::string script;
  } kCases[] = {
      {"set-constant.js, a, 1", wrapped("sc('a', 1);")},
      {"set-constant, a, 1", wrapped("sc('a', 1);")},   // ".js" added, not an alias lookup
      {"UPPER.JS", wrapped("upper();")},
      {".js", wrapped("dot();")},
      {"js", ""},                                        // looks up "js.js"
      {"", ""},
      {"  ", ""},
      {"missing", ""},
      {"text", ""},                                      // neither javascript nor a template
      {"direct-fn", ""},                                 // fn/javascript named directly
      {"locked, x", ""},                                 // permission 1, mask 0
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(assemble({{c.call, {}}}), c.script);
  }
  EXPECT_EQ(assemble({{"locked, x", PermissionBits{1}}}), wrapped("locked(x);"));
}

TEST_F(AssembleScriptlets, ObjectLiteralArgument) {
  EXPECT_EQ(assemble({{"log, {a:1}", {}}}), "");
  EXPECT_EQ(assemble({{"log, {a:1}, b", {}}}), wrapped("log('{a:1}', 'b');"));
  EXPECT_EQ(assemble({{"log, {", {}}}), wrapped("log('{', '{{2}}');"));
  EXPECT_EQ(assemble({{"log, x{}", {}}}), wrapped("log('x{}', '{{2}}');"));
}

TEST_F(AssembleScriptlets, ArgumentsAreEscapedLiterally) {
  EXPECT_EQ(assemble({{"quote, 'a\"b\nc$1$$'", {}}}), wrapped("q('a\\\"b\\nc$1$$');"));
}

TEST_F(AssembleScriptlets, FunctionStyleResourceStandsOnceBeforeTheCalls) {
  EXPECT_EQ(assemble({{"fn, a, b", {}}, {"fn", {}}, {"set-constant, x, 2", {}}}),
            "function helper() {}\n"
            "function setConstant(a, b) {}\n" +
                wrapped(R"(setConstant("a", "b"))") + wrapped("setConstant()") +
                wrapped("sc('x', 2);"));
  // A content that does not begin with the function word is filled as a template.
  EXPECT_EQ(assemble({{"commented, go()", {}}}), wrapped("// c\nfunction g() { go() }"));
}

TEST_F(AssembleScriptlets, FailingDependencyDropsOnlyItsCall) {
  // The dependency collected before the failure stays in the script.
  EXPECT_EQ(assemble({{"with-gap", {}}}), "function helper() {}\n");
  EXPECT_EQ(assemble({{"quote, 1", {}}, {"with-gap", {}}, {"quote, 2", {}}}),
            "function helper() {}\n" + wrapped("q('1');") + wrapped("q('2');"));
}

TEST_F(AssembleScriptlets, NoCallsGiveTheEmptyScript) {
  EXPECT_EQ(assemble({}), "");
}

// Scripts near the page's bound: within it, a script is exactly what it was
// without a bound; a call that would pass it gives nothing (neither its text
// nor what it would collect) and the other calls are kept.
TEST(AssembleScriptletsBound, CallsPastTheBoundAloneAreLeftOut) {
  constexpr std::size_t kWrapping = 25;  // "try {\n" and "\n} catch ( e ) { }\n"
  const std::string big(std::size_t{1} << 20, 'b');
  const std::string big_fn(3 << 20, 'f');
  const std::string exact(kMaxPageScriptSize - kWrapping, 'e');
  const std::string huge_fn = "function huge() {}" + std::string(kMaxPageScriptSize, ' ');
  const auto storage = ResourceRegistry::build({
      make_resource("big.js", kTemplate, big),
      make_resource("small.js", kTemplate, "s({{1}});"),
      make_resource("exact.js", kTemplate, exact),
      make_resource("over.js", kTemplate, exact + "e"),
      make_resource("bomb.js", kTemplate, "{{1}}"),
      make_resource("big.fn", kFnJavascript, big_fn),
      make_resource("dep-big.js", kTemplate, "d();", {"big.fn"}),
      make_resource("gap-big.js", kTemplate, "g();", {"big.fn", "missing.fn"}),
      make_resource("fn-huge.js", kJavascript, huge_fn),
  });
  // "bomb, " and the arguments of nested_placeholders.
  const auto bomb_call = [](int nested, int copies, std::string last) {
    std::string call = "bomb";
    for (const std::string& argument : nested_placeholders(nested, copies, std::move(last))) {
      call += ", " + argument;
    }
    return call;
  };
  const std::string bomb_within = bomb_call(2, 500, "xxxx");  // 10^6 bytes
  const std::string bomb_over = bomb_call(2, 500, std::string(17, 'x'));  // 4.25 * 10^6 bytes
  const std::string small = wrapped("s(1);");

  const struct {
    const char* name;
    std::vector<std::string> calls;
    std::string script;
  } kCases[] = {
      {"exactly the bound", {"exact"}, wrapped(exact)},
      {"one byte past it", {"over", "small, 1"}, small},
      {"nested placeholders within", {bomb_within, "small, 1"},
       wrapped(std::string(1000000, 'x')) + small},
      {"nested placeholders past it", {bomb_over, "small, 1"}, small},
      {"running total", {"big, 1", "big, 2", "big, 3", "big, 4", "small, 1"},
       wrapped(big) + wrapped(big) + wrapped(big) + small},
      {"dependency within", {"dep-big", "small, 1"}, big_fn + "\n" + wrapped("d();") + small},
      {"dependency past it is not collected", {"big, 1", "big, 2", "dep-big", "small, 1"},
       wrapped(big) + wrapped(big) + small},
      {"failing call keeps its dependency within", {"gap-big", "small, 1"}, big_fn + "\n" + small},
      {"failing call drops its dependency past it", {"big, 1", "big, 2", "gap-big", "small, 1"},
       wrapped(big) + wrapped(big) + small},
      {"function resource past it is not collected", {"fn-huge, a", "small, 1"}, small},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptletCall> calls;
    for (const std::string& call : c.calls) calls.push_back({call, {}});
    const std::string script = storage->assemble_scriptlets(calls);
    EXPECT_LE(script.size(), kMaxPageScriptSize);
    EXPECT_EQ(script.size(), c.script.size());
    EXPECT_TRUE(script == c.script);  // without printing megabytes
  }
}

TEST_F(AssembleScriptlets, UnsplittableCallIsAnInternalError) {
  EXPECT_THROW(assemble({{"quote, \"open", {}}}), InternalError);
}

}  // namespace
}  // namespace veltrosia
