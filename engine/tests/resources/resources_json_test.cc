/*
 * Tests the JSON reader for resource lists and resource kinds, and the loader that replaces a
 * storage's contents. read_resources_json must accept one top-level array of objects or positional
 * arrays and skip unknown object keys at any depth. It must return nullopt for the whole text on
 * any syntax error, wrong type, missing or repeated known key, invalid UTF-8 or lone surrogate.
 * read_resource_kind is checked alone and again inside a document, so both paths must agree, and
 * load_resources may change the storage only when the text reads.
 */
#include "resources/resources_json.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/resource_builder.h"

namespace veltrosia {
namespace {

using namespace test_support;  // the resource kinds

// A one-resource document around the members `members` of its object.
std::string one_resource(std::string_view members) { return "[{" + std::string(members) + "}]"; }

// The three required keys with their smallest values; most cases append members to it, while
// missing-key and positional cases write their own.
constexpr char kMinimal[] = R"("name":"a","kind":"template","content":"")";

// Covers keys in any order, the positional form with four, five and six values, a kind given as a
// template object or a mime object, and an escaped key that decodes to "name".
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
  // Absent parts default to no aliases, no dependencies and permission 0; a mime name in another
  // case becomes application/octet-stream.
  const std::vector<Resource> expected = {
      {"a.txt", {"a", "b"}, mime(MimeType::text_plain), "QQ==", {"d"}, PermissionBits{7}},
      {"p.js", {}, kTemplate, "", {"x", "y"}, PermissionBits{255}},
      {"q.js", {"q"}, kTemplate, "QUI=", {}, PermissionBits{0}},
      {"r.js", {}, mime(MimeType::application_octet_stream), "", {}, PermissionBits{0}},
      {"s", {}, kTemplate, "", {}, PermissionBits{0}},
  };
  EXPECT_EQ(*resources, expected);
  // An empty array, alone or surrounded by JSON whitespace, reads as an empty list.
  EXPECT_EQ(read_resources_json("[]"), std::vector<Resource>{});
  EXPECT_EQ(read_resources_json(" \t\r\n[]\n "), std::vector<Resource>{});
}

TEST(ReadResourcesJson, UnknownKeysAreSkippedAtAnyDepth) {
  std::string deep = "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[";
  deep = deep + deep + deep;  // deeper than any recursion limit a reader might use
  // One closing bracket per opening one, so the deep value is well-formed JSON and only its depth
  // is under test.
  const std::string closing(deep.size(), ']');
  // A differently cased "Name" counts as unknown, so the minimal "name" that follows it is no
  // repeat.
  const std::string texts[] = {
      one_resource(std::string(kMinimal) +
                   R"(,"extra":{"name":1,"kind":[{"x":null}],"a":[true,false,1.5,-0]})"),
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
    // Each text must read as exactly the minimal resource, with nothing from the skipped values
    // leaking in.
    EXPECT_EQ((*resources)[0], (Resource{"a", {}, kTemplate, "", {}, PermissionBits{0}}));
  }
}

// Only plain decimal digits from 0 to 255 are accepted, with no sign, fraction, exponent or
// leading zero; any other value refuses the whole document instead of taking a default.
TEST(ReadResourcesJson, PermissionIsAnIntegerFrom0To255) {
  const struct {
    const char* value;
    std::optional<int> permission;
  } kCases[] = {
      {"0", 0},
      {"1", 1},
      {"255", 255},
      {"256", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"1.0", std::nullopt},
      {"0.5", std::nullopt},
      {"1e2", std::nullopt},
      {"1E0", std::nullopt},
      {"4294967296", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"\"1\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[1]", std::nullopt},
      {"01", std::nullopt},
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
  // The substr case strips the outer brackets to leave a bare object, and the cases with a NUL or
  // a leading UTF-8 byte order mark put bytes outside the array. Seven positional values and
  // "mime" as a bare kind string are also refused.
  const std::string kCases[] = {
      // Not one array of resources.
      "",
      "   ",
      "\n",
      "{}",
      one_resource(kMinimal).substr(1, kOk.size() - 2),
      "null",
      "\"x\"",
      kOk + " x",
      kOk + "[]",
      kOk + ",",
      "[" + kOk + "",
      "[1]",
      "[\"a\"]",
      "[null]",
      "[[]]",
      std::string(kOk).append(1, '\0'),
      std::string("[\0]", 3),
      "\xEF\xBB\xBF" + kOk,
      // Syntax the reader does not take.
      "[{" + std::string(kMinimal) + ",}]",
      "[" + kOk.substr(1, kOk.size() - 2) + ",]",
      "[/* c */]",
      "[{'name':'a'}]",
      one_resource(R"("name":"a","kind":"template","content":"x)"),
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
      R"([["a",[],"template"]])",
      R"([["a"]])",
      R"([[]])",
      R"([["a",[],"template","",[],0,null]])",
      R"([["a",[],"template","",[],0,0]])",
      R"([["a",null,"template",""]])",
      R"([[1,[],"template",""]])",
      R"([["a",[],"template","",null]])",
      R"([["a",[],"template","",[],-1]])",
      R"([["a",[],"mime",""]])",
  };
  for (const auto& text : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_resources_json(text), std::nullopt);
  }
  // The unchanged document must still read, so each refusal above comes from the change that case
  // makes.
  ASSERT_TRUE(read_resources_json(kOk).has_value());
}

// A kind is the string "template", an object whose only key is template with value null, or an
// object whose only key is mime with a string value. Unknown mime names become
// application/octet-stream; any other shape, extra key or repeated key is refused.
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
    // A refused kind must refuse the whole document, so reading succeeds exactly when a kind is
    // expected.
    EXPECT_EQ(resources.has_value(), c.kind.has_value());
    if (resources && c.kind) {
      EXPECT_EQ((*resources)[0].kind, *c.kind);
    }
  }
}

// A failed load leaves the previous contents in place; only a text that reads replaces them, and
// "[]" reads, so loading it empties the storage.
TEST(LoadResources, ReplacesOnlyWithATextThatReads) {
  std::unique_ptr<ResourceStorage> storage = ResourceRegistry::new_empty();
  const std::string kOne = R"([{"name":"a","kind":{"mime":"text/plain"},"content":"YWJj"}])";
  EXPECT_TRUE(load_resources(storage, kOne));
  ASSERT_TRUE(storage->lookup("a").has_value());
  // The last text is valid JSON that lacks required keys, so the resource reader, not only the
  // JSON syntax, must refuse it.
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

}  // namespace
}  // namespace veltrosia
