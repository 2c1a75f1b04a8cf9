/*
 * Tests resource storage: MIME names, decoding of Base64 resource content, the registry built from
 * resource lists, permission-checked fetches, dependency collection, redirect data URLs and
 * scriptlet assembly. Each table-driven test builds a registry with ResourceRegistry::build from
 * make_resource entries or positional Resource values, then queries it by name or alias and
 * compares with expected values. Resources are given positionally as name, aliases, kind, Base64
 * content, dependencies and permission. The helper names_of flattens a collected list in order,
 * and read_fixture loads real redirect files so that their data URLs can be checked byte for byte.
 */
#include "resources/resource_storage.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "resources/resources_json.h"
#include "test_support/resource_builder.h"

namespace veltrosia {
namespace {

using namespace test_support;  // make_resource and the resource kinds

// Keeps the list's order, so the dependency tests check the visiting order and not only
// membership.
std::vector<std::string> names_of(const CollectedResources& resources) {
  std::vector<std::string> names;
  for (const StoredResource* resource : resources.list()) names.push_back(resource->name);
  return names;
}

// Finds fixtures through __FILE__, relative to this source, so the result does not depend on the
// working directory.
std::string read_fixture(const char* name) {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
  std::string bytes;
  // Binary mode keeps the bytes unchanged; if the file cannot be opened, the result stays empty
  // and the check below reports the path.
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    // Reads 4096-byte chunks until fread returns 0, appending only the n bytes that each call
    // filled.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      bytes.append(buffer, n);
    std::fclose(file);
  }
  // A missing or empty fixture fails here with its path, instead of later as a puzzling mismatch
  // of URLs.
  EXPECT_FALSE(bytes.empty()) << path;
  return bytes;
}

// ---------------------------------------------------------------------------
// MIME kinds and content

TEST(MimeType, NamesRoundTrip) {
  // The index in this array is the expected MimeType code, text/css being 0 and
  // application/octet-stream 11, so the order must follow the enum.
  const char* kNames[] = {
      "text/css",         "image/gif", "text/html",     "application/javascript",
      "application/json", "audio/mp3", "video/mp4",     "image/png",
      "text/plain",       "text/xml",  "fn/javascript", "application/octet-stream"};
  for (int code = 0; code < 12; ++code) {
    SCOPED_TRACE(kNames[code]);
    EXPECT_EQ(MimeType::from_name(kNames[code]).code, code);
    EXPECT_EQ(MimeType{static_cast<MimeType::Code>(code)}.name(), kNames[code]);
  }
  // Names match exactly: a different case, a trailing space or an unlisted type all fall back to
  // application/octet-stream.
  for (const char* other : {"", "TEXT/CSS", "text/css ", "image/jpeg", "text/javascript"}) {
    EXPECT_EQ(MimeType::from_name(other).code, MimeType::application_octet_stream) << other;
  }
}

// The cases expect padded, exact Base64 with no line breaks; UTF-8 for text kinds, with raw bytes
// kept for binary kinds; and dependencies refused for css and gif but kept for template and
// JavaScript kinds.
TEST(DecodeContent, TextBytesAndRefusals) {
  using Kind = ResourceContent::Kind;
  // Base64 of bytes that are not valid UTF-8, so the Base64 step succeeds and only the UTF-8 check
  // can fail.
  const std::string kInvalidUtf8 = base64_encode("\x89PNG\xff");
  const struct {
    const char* label;
    Resource resource;
    // nullopt means decoding is refused, which also keeps the resource out of a registry, as the
    // next test shows for "c" and "d".
    std::optional<ResourceContent> content;
  } kCases[] = {
      {"template", {"t", {}, kTemplate, "QQ==", {}, {}}, ResourceContent{Kind::text, "A"}},
      {"empty", {"t", {}, mime(MimeType::text_plain), "", {}, {}}, ResourceContent{Kind::text, ""}},
      {"no padding", {"t", {}, kTemplate, "QQ", {}, {}}, std::nullopt},
      {"trailing bits", {"t", {}, kTemplate, "QR==", {}, {}}, std::nullopt},
      {"line break", {"t", {}, mime(MimeType::image_gif), "QUJD\nQUJD", {}, {}}, std::nullopt},
      {"text kind, not UTF-8",
       {"t", {}, mime(MimeType::text_html), kInvalidUtf8, {}, {}},
       std::nullopt},
      {"binary kind, not UTF-8",
       {"t", {}, mime(MimeType::image_png), kInvalidUtf8, {}, {}},
       ResourceContent{Kind::bytes, "\x89PNG\xff"}},
      {"binary kind, ASCII",
       {"t", {}, mime(MimeType::audio_mp3), "QQ==", {}, {}},
       ResourceContent{Kind::bytes, "A"}},
      {"css with dependency", {"t", {}, mime(MimeType::text_css), "QQ==", {"d"}, {}}, std::nullopt},
      {"gif with dependency",
       {"t", {}, mime(MimeType::image_gif), "QQ==", {"d"}, {}},
       std::nullopt},
      {"template with dependency",
       {"t", {}, kTemplate, "QQ==", {"d"}, {}},
       ResourceContent{Kind::text, "A"}},
      {"javascript with dependency",
       {"t", {}, kJavascript, "QQ==", {"d"}, {}},
       ResourceContent{Kind::text, "A"}},
      {"fn/javascript with dependency",
       {"t", {}, kFnJavascript, "QQ==", {"d"}, {}},
       ResourceContent{Kind::text, "A"}},
      {"javascript with dependency, not UTF-8",
       {"t", {}, kJavascript, kInvalidUtf8, {"d"}, {}},
       std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.resource.decode_content(), c.content);
  }
  // The lower-level decoder reports which step failed: "QQ" lacks padding and gives the base64
  // error, while decodable bytes that are not UTF-8 give the utf8 error.
  EXPECT_EQ(decode_base64_text("QQ"),
            (std::variant<std::string, TextDecodeError>(TextDecodeError::base64)));
  EXPECT_EQ(decode_base64_text(kInvalidUtf8),
            (std::variant<std::string, TextDecodeError>(TextDecodeError::utf8)));
}

// ---------------------------------------------------------------------------
// The registry

TEST(ResourceRegistry, FirstClaimOfANameOrAliasWins) {
  // Resources are taken in order, and a resource whose name or alias is already claimed is left
  // out whole: the second "a", "b" (alias "a") and the resource named "a1" are dropped. Refused
  // "c" and "d" claim nothing, so the later "c" and the alias "d1" of "e" succeed.
  auto registry = ResourceRegistry::build({
      make_resource("a", mime(MimeType::text_plain), "first a", {}, {"a1", "a", "a1"}),
      make_resource("a", mime(MimeType::text_plain), "second a"),
      make_resource("b", mime(MimeType::text_plain), "b", {}, {"b1", "a"}),  // alias = a name
      make_resource("a1", mime(MimeType::text_plain), "a1"),                 // name = an alias
      make_resource("c", mime(MimeType::text_css), "QQ", {"x"}),             // refused: dependency
      make_resource("c", mime(MimeType::text_plain), "c", {}, {"c1"}),
      {"d", {"d1"}, mime(MimeType::text_plain), "QR==", {}, {}},  // refused: Base64
      make_resource("e", mime(MimeType::text_plain), "e", {}, {"d1"}),
  });
  const struct {
    const char* key;
    std::optional<std::string> name;
    // name is the resource a key resolves to, or nullopt when the key finds nothing; "A" and the
    // empty key find nothing because keys are case-sensitive and exact.
    std::string content;
  } kCases[] = {
      {"a", "a", "first a"},    {"a1", "a", "first a"}, {"b", std::nullopt, ""},
      {"b1", std::nullopt, ""}, {"c", "c", "c"},        {"c1", "c", "c"},
      {"d", std::nullopt, ""},  {"d1", "e", "e"},       {"e", "e", "e"},
      {"A", std::nullopt, ""},  {"", std::nullopt, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    auto found = registry->lookup(c.key);
    // ASSERT stops the case here, so an unexpected nullopt never reaches the dereferences below.
    ASSERT_EQ(found.has_value(), c.name.has_value());
    if (!found) continue;
    EXPECT_EQ(found->name, *c.name);  // a lookup by alias names the resource
    EXPECT_EQ(found->content.data, c.content);
  }
}

TEST(ResourceRegistry, LookupCopiesTheStoredResource) {
  auto registry = ResourceRegistry::build(
      {make_resource("s.js", kJavascript, "x()", {"d1", "d2"}, {"s"}, PermissionBits{3})});
  // The stored form holds the decoded text content and keeps name, dependencies, kind and
  // permission; aliases are not part of it.
  const StoredResource expected{ResourceContent{ResourceContent::Kind::text, "x()"},
                                "s.js",
                                {"d1", "d2"},
                                kJavascript,
                                PermissionBits{3}};
  EXPECT_EQ(registry->lookup("s"), expected);
  // Changing the returned value must not reach the registry, which the next lookup confirms by
  // still matching the original.
  auto copy = registry->lookup("s.js");
  copy->content.data = "changed";
  EXPECT_EQ(registry->lookup("s.js"), expected);
  EXPECT_EQ(ResourceRegistry::new_empty()->lookup("s.js"), std::nullopt);
}

// A fetch must pass when every bit of the resource's permission is in the caller's mask:
// permission 5 passes with masks 5 and 7 but fails with 4 and 0, and permission 0 passes with any
// mask. An alias is checked like its name.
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
      {"open", 0, std::nullopt},
      {"open", 0xff, std::nullopt},
      {"five", 5, std::nullopt},
      {"five-alias", 7, std::nullopt},
      {"five", 0, ResourceFetchError::permission_denied},
      {"five", 4, ResourceFetchError::permission_denied},
      {"missing", 0xff, ResourceFetchError::not_found},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mask));
    auto result =
        registry->get_with_permission(c.name, PermissionBits{static_cast<std::uint8_t>(c.mask)});
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<ResourceFetchError>(result));
      EXPECT_EQ(std::get<ResourceFetchError>(result), *c.error);
    } else {
      // Success yields a const StoredResource pointer rather than a copy.
      ASSERT_TRUE(std::holds_alternative<const StoredResource*>(result));
    }
  }
  // Pins the numeric values of the two errors, 0 and 5, so reordering the enum fails here.
  EXPECT_EQ(static_cast<int>(ResourceFetchError::not_found), 0);
  EXPECT_EQ(static_cast<int>(ResourceFetchError::permission_denied), 5);
}

// Collection is depth-first in dependency order, adding each resource before its dependencies and
// skipping any whose name is already listed. For "a": a, then b, then b's d, skip a, then c, whose
// b is present, giving a, b, d, c.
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
      {"p", 0, {"p", "x"}, std::nullopt},  // a cycle through aliases ends
      {"x-alias", 0, {"x", "p"}, std::nullopt},
      {"gap", 0, {"gap"}, ResourceFetchError::not_found},
      {"missing", 0, {}, ResourceFetchError::not_found},
      {"uses-locked", 0, {"uses-locked", "d"}, ResourceFetchError::permission_denied},
      {"uses-locked", 2, {"uses-locked", "d", "locked"}, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh list for each case, since collection appends to whatever the list already holds.
    CollectedResources collected;
    EXPECT_EQ(registry->collect_dependencies(c.name, collected,
                                             PermissionBits{static_cast<std::uint8_t>(c.mask)}),
              c.error);
    EXPECT_EQ(names_of(collected), c.collected);
  }
  // A resource already in the list, by name, is not added again.
  CollectedResources collected;
  // Collecting "c" first gives c, b, d, a; collecting "a" afterwards finds all four present, adds
  // nothing and still succeeds.
  EXPECT_EQ(registry->collect_dependencies("c", collected, {}), std::nullopt);
  EXPECT_EQ(registry->collect_dependencies("a", collected, {}), std::nullopt);
  EXPECT_EQ(names_of(collected), (std::vector<std::string>{"c", "b", "d", "a"}));
}

TEST(ResourceStorage, CollectDependenciesOfALongChainDoesNotRecurse) {
  std::vector<Resource> resources;
  // Each r<i> depends on r<i+1>, and r100000 does not exist, so the walk lists all 100000 and then
  // reports not_found. A walk that recursed once per link would need one stack frame per resource
  // at this length.
  const int kLength = 100000;
  for (int i = 0; i < kLength; ++i) {
    resources.push_back(
        make_resource("r" + std::to_string(i), kJavascript, "", {"r" + std::to_string(i + 1)}));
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
  // A data URL is expected only for resources with no permission bits whose kind is a MIME type
  // other than fn/javascript. Its MIME part comes from the kind, not the file name, as upper.css
  // shows, and empty content gives an empty payload.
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
  // Each fixture has its kind and aliases as JSON fragments, plus the MIME type its data URL must
  // carry.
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
  // Writes a resources document by hand in the object form, with each fixture's bytes
  // Base64-encoded as content.
  std::string json = "[\n";
  for (const auto& f : kFiles) {
    json += std::string("  {\"name\": \"") + f.file + "\", \"aliases\": " + f.aliases +
            ", \"kind\": " + f.kind + ", \"content\": \"" + base64_encode(read_fixture(f.file)) +
            "\"},\n";
  }
  // A template resource used for the scriptlet check below; being a template, it must get no data
  // URL.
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
    // Removes the prefix and decodes the rest, which must equal the fixture's bytes exactly.
    EXPECT_EQ(base64_decode(std::string_view(*url).substr(prefix.size())), read_fixture(f.file));
  }
  // An alias gives the same URL as the name, and the exact strings pin the encoding for two small
  // fixtures.
  EXPECT_EQ(storage->redirect_data_url("1x1.gif"),
            "data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==");
  EXPECT_EQ(storage->redirect_data_url("noopjs"),
            "data:application/javascript;base64,KGZ1bmN0aW9uKCkge30pKCk=");
  // The video decodes as bytes and the script as text, according to their MIME kinds.
  EXPECT_EQ(storage->lookup("noopmp4-1s")->content.kind, ResourceContent::Kind::bytes);
  EXPECT_EQ(storage->lookup("noop.js")->content.kind, ResourceContent::Kind::text);
  EXPECT_EQ(storage->redirect_data_url("set-constant"), std::nullopt);

  // The call names the scriptlet by alias and passes comma-separated arguments; the expected
  // script has foo and 1 placed without their leading spaces, all wrapped in a try/catch block.
  const ScriptletCall calls[] = {{"set-constant, foo, 1", {}}};
  EXPECT_EQ(storage->assemble_scriptlets(calls),
            "try {\n(function() { window['foo'] = 1; })();\n} catch ( e ) { }\n");
}

}  // namespace
}  // namespace veltrosia
