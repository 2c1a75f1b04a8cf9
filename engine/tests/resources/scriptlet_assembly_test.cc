#include "resources/scriptlet_assembly.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/internal_error.h"
#include "test_support/resource_builder.h"

namespace veltrosia {
namespace {

using namespace test_support;  // make_resource and the resource kinds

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
      {"function\u00a0f\u3000(", "f"},  // Unicode White_Space
      {"function\u0085f\u2028(", "f"},
      {"function \u00e9t\u00e9(", "\u00e9t\u00e9"},
      {"function f\u200b(", "f\u200b"},  // U+200B is not White_Space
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
      {"{{1}}", {"<{{2}}>", "b"}, "<b>"},      // later steps see inserted text
      {"{{2}}", {"a", "<{{1}}>"}, "<{{1}}>"},  // earlier steps do not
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
  EXPECT_EQ(fill_template_arguments(all, eleven, kMaxPageScriptSize),
            "a1a2a3a4a5a6a7a8a9{{10}}{{11}}");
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
      {"geometric growth one byte over", "{{1}}",
       nested_placeholders(1, 100, std::string(100, 'x')), 100 * 100 - 1, std::nullopt},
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

// The filling as the steps define it: placeholder N replaced by argument N,
// N = 1 to 9 in turn, over the text of the step before; nullopt when a
// step's text is longer than `max_size`.
std::optional<std::string> fill_by_steps(std::string text,
                                         const std::vector<std::string>& arguments,
                                         std::size_t max_size) {
  if (text.size() > max_size) return std::nullopt;
  for (std::size_t n = 1; n <= std::min<std::size_t>(arguments.size(), 9); ++n) {
    const std::string placeholder = "{{" + std::to_string(n) + "}}";
    std::string out;
    std::size_t copied = 0;
    for (std::size_t pos = text.find(placeholder); pos != std::string::npos;
         pos = text.find(placeholder, copied)) {
      out.append(text, copied, pos - copied).append(arguments[n - 1]);
      copied = pos + placeholder.size();
    }
    text = out.append(text, copied);
    if (text.size() > max_size) return std::nullopt;
  }
  return text;
}

// Whether a filling fits is known before its text is made, and a filling
// that fits is written at once: over many small texts of braces and digits,
// where replacements may join the bytes around them into new placeholders,
// the answer is the step-by-step one, text and refusal alike.
TEST(FillTemplateArguments, SameAsReplacingStepByStep) {
  constexpr std::string_view kBytes = "{{}}123x";
  std::mt19937 random(7);
  const auto text = [&](std::size_t max_length) {
    std::string out(random() % (max_length + 1), ' ');
    for (char& c : out) c = kBytes[random() % kBytes.size()];
    // Whole placeholders are frequent, so the steps do replace things.
    for (std::size_t i = random() % 4; i > 0; --i) {
      const std::string placeholder = "{{" + std::to_string(1 + random() % 3) + "}}";
      out.insert(random() % (out.size() + 1), placeholder);
    }
    return out;
  };
  for (int i = 0; i < 100000; ++i) {
    const std::string template_text = text(8);
    std::vector<std::string> arguments;
    for (std::size_t n = random() % 4; n > 0; --n) arguments.push_back(text(6));
    const std::size_t max_size = random() % 80;
    const std::optional<std::string> filled =
        fill_template_arguments(template_text, arguments, max_size);
    const std::optional<std::string> expected = fill_by_steps(template_text, arguments, max_size);
    if (filled != expected) {
      ADD_FAILURE() << "template " << template_text << " arguments "
                    << testing::PrintToString(arguments) << " bound " << max_size << ": "
                    << filled.value_or("(none)") << " instead of " << expected.value_or("(none)");
      return;
    }
  }
}

TEST(ScriptletFunctionCall, QuotesEveryArgument) {
  EXPECT_EQ(scriptlet_function_call("f", std::vector<std::string>{}), "f()");
  EXPECT_EQ(scriptlet_function_call("setConstant", std::vector<std::string>{"a", "b"}),
            R"(setConstant("a", "b"))");
  EXPECT_EQ(scriptlet_function_call("f", std::vector<std::string>{"\"\\", ""}), R"(f("\"\\", ""))");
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
      {"set-constant, a, 1", wrapped("sc('a', 1);")},  // ".js" added, not an alias lookup
      {"UPPER.JS", wrapped("upper();")},
      {".js", wrapped("dot();")},
      {"js", ""},  // looks up "js.js"
      {"", ""},
      {"  ", ""},
      {"missing", ""},
      {"text", ""},       // neither javascript nor a template
      {"direct-fn", ""},  // fn/javascript named directly
      {"locked, x", ""},  // permission 1, mask 0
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
  // Nothing of the failing call stays, not even the dependency found before
  // the missing one.
  EXPECT_EQ(assemble({{"with-gap", {}}}), "");
  EXPECT_EQ(assemble({{"quote, 1", {}}, {"with-gap", {}}, {"quote, 2", {}}}),
            wrapped("q('1');") + wrapped("q('2');"));
  // A dependency that an earlier call collected does not make up for the
  // missing one.
  EXPECT_EQ(assemble({{"fn", {}}, {"with-gap", {}}}),
            "function helper() {}\nfunction setConstant(a, b) {}\n" + wrapped("setConstant()"));
}

// The lines of `script`, sorted: a script's resources come in the order the
// calls first need them, and the calls in their own order.
std::vector<std::string> sorted_lines(std::string_view script) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < script.size();) {
    const std::size_t end = std::min(script.find('\n', start), script.size());
    lines.emplace_back(script.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Which calls give something, and what they collect, does not depend on the
// order of the calls: a call whose dependencies, however deep, cannot all be
// fetched with its mask gives nothing in every order, even when other calls
// collected part of them. Every order of each case gives the same lines.
TEST(AssembleScriptletsOrder, EveryOrderGivesTheSameScript) {
  const auto storage = ResourceRegistry::build({
      make_resource("f1.js", kTemplate, "f1();", {"h.fn"}),
      make_resource("f2.js", kTemplate, "f2();", {"h.fn"}),
      make_resource("h.fn", kFnJavascript, "function h() {}", {"missing.fn"}),
      make_resource("g.js", kTemplate, "g({{1}});", {"shared.fn"}),
      make_resource("shared.fn", kFnJavascript, "function shared() {}", {"h-alias"}),
      make_resource("h2.fn", kFnJavascript, "function h2() {}", {}, {"h-alias"}),
      make_resource("partial.js", kTemplate, "partial();", {"shared.fn", "h.fn"}),
      make_resource("loop.js", kTemplate, "loop();", {"loop-a.fn"}),
      make_resource("loop-a.fn", kFnJavascript, "function a() {}", {"loop-b.fn"}),
      make_resource("loop-b.fn", kFnJavascript, "function b() {}", {"loop-a.fn", "gap.fn"}),
      make_resource("ring.js", kTemplate, "ring();", {"ring-a.fn"}),
      make_resource("ring-a.fn", kFnJavascript, "function ra() {}", {"ring-b.fn"}),
      make_resource("ring-b.fn", kFnJavascript, "function rb() {}", {"ring-a.fn", "h2.fn"}),
      make_resource("open.js", kTemplate, "open();", {"keyed.fn"}),
      make_resource("keyed.fn", kFnJavascript, "function keyed() {}", {}, {}, PermissionBits{1}),
      // A loop that two calls enter at different resources, with a missing
      // name behind one of them: the loop is one group, so neither end may
      // be decided fetchable before the missing name is met.
      make_resource("s1.js", kTemplate, "s1();", {"a.fn"}),
      make_resource("s2.js", kTemplate, "s2();", {"b.fn"}),
      make_resource("a.fn", kFnJavascript, "function a() {}", {"b.fn", "x.fn"}),
      make_resource("b.fn", kFnJavascript, "function b() {}", {"a.fn"}),
  });
  using Lines = std::vector<std::string>;
  const PermissionBits key{1};
  const struct {
    const char* name;
    std::vector<ScriptletCall> calls;
    Lines lines;
  } kCases[] = {
      {"both calls miss a dependency of their dependency", {{"f1", {}}, {"f2", {}}}, {}},
      {"beside a call that gives something",
       {{"f1", {}}, {"g, 1", {}}, {"f2", {}}},
       sorted_lines("function shared() {}\nfunction h2() {}\n" + wrapped("g(1);"))},
      {"a call that shares a complete dependency and misses another",
       {{"partial", {}}, {"g, 1", {}}},
       sorted_lines("function shared() {}\nfunction h2() {}\n" + wrapped("g(1);"))},
      {"a cycle that misses a dependency, and one that does not",
       {{"loop", {}}, {"ring", {}}, {"g, 2", {}}},
       sorted_lines("function ra() {}\nfunction rb() {}\nfunction h2() {}\n"
                    "function shared() {}\n" +
                    wrapped("ring();") + wrapped("g(2);"))},
      {"a loop entered at either end that misses a dependency", {{"s1", {}}, {"s2", {}}}, {}},
      {"a dependency only one call's mask allows",
       {{"open, 1", {}}, {"open, 2", key}},
       sorted_lines("function keyed() {}\n" + wrapped("open();"))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> order(c.calls.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    do {
      std::vector<ScriptletCall> calls;
      for (const std::size_t i : order) calls.push_back(c.calls[i]);
      EXPECT_EQ(sorted_lines(storage->assemble_scriptlets(calls)), c.lines);
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

// A dependency shared by many calls stands once in the script, however many
// calls need it and through however many names.
TEST(AssembleScriptletsOrder, SharedDependencyStandsOnce) {
  const std::string body = "function shared() { /* " + std::string(1000, 's') + " */ }";
  const auto storage = ResourceRegistry::build({
      make_resource("shared.fn", kFnJavascript, body, {}, {"shared-alias"}),
      make_resource("a.js", kTemplate, "a({{1}});", {"shared.fn"}),
      make_resource("b.js", kTemplate, "b({{1}});", {"shared-alias", "middle.fn"}),
      make_resource("middle.fn", kFnJavascript, "function middle() {}", {"shared.fn"}),
  });
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) texts.push_back((i % 2 == 0 ? "a, " : "b, ") + std::to_string(i));
  std::vector<ScriptletCall> calls;
  for (const std::string& text : texts) calls.push_back({text, {}});
  const std::string script = storage->assemble_scriptlets(calls);
  const std::size_t first = script.find(body);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(script.find(body, first + 1), std::string::npos);
  EXPECT_EQ(script.find("function middle() {}", script.find("function middle() {}") + 1),
            std::string::npos);
  EXPECT_NE(script.find(wrapped("a(0);")), std::string::npos);
  EXPECT_NE(script.find(wrapped("b(199);")), std::string::npos);
}

TEST_F(AssembleScriptlets, NoCallsGiveTheEmptyScript) { EXPECT_EQ(assemble({}), ""); }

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
      make_resource("big2.fn", kFnJavascript, big_fn + "2"),
      make_resource("two-big.js", kTemplate, "t();", {"big.fn", "big2.fn"}),
      make_resource("via-big.js", kTemplate, "v();", {"big.fn"}),
      make_resource("gap-big.js", kTemplate, "g();", {"big.fn", "missing.fn"}),
      make_resource("fn-huge.js", kJavascript, huge_fn),
      make_resource("echo-big.js", kTemplate, "{{1}}", {"big.fn"}),
  });
  // "bomb, " and the arguments of nested_placeholders.
  const auto bomb_call = [](int nested, int copies, std::string last) {
    std::string call = "bomb";
    for (const std::string& argument : nested_placeholders(nested, copies, std::move(last))) {
      call += ", " + argument;
    }
    return call;
  };
  const std::string bomb_within = bomb_call(2, 500, "xxxx");              // 10^6 bytes
  const std::string bomb_over = bomb_call(2, 500, std::string(17, 'x'));  // 4.25 * 10^6 bytes
  const std::string small = wrapped("s(1);");

  const struct {
    const char* name;
    std::vector<std::string> calls;
    std::string script;
  } kCases[] = {
      {"exactly the bound", {"exact"}, wrapped(exact)},
      {"one byte past it", {"over", "small, 1"}, small},
      {"nested placeholders within",
       {bomb_within, "small, 1"},
       wrapped(std::string(1000000, 'x')) + small},
      {"nested placeholders past it", {bomb_over, "small, 1"}, small},
      {"running total",
       {"big, 1", "big, 2", "big, 3", "big, 4", "small, 1"},
       wrapped(big) + wrapped(big) + wrapped(big) + small},
      {"dependency within", {"dep-big", "small, 1"}, big_fn + "\n" + wrapped("d();") + small},
      {"dependency past it is not collected",
       {"big, 1", "big, 2", "dep-big", "small, 1"},
       wrapped(big) + wrapped(big) + small},
      {"nor by later calls",
       {"big, 1", "big, 2", "dep-big", "small, 1", "via-big", "dep-big"},
       wrapped(big) + wrapped(big) + small},
      {"dependencies past it together leave each free for later calls",
       {"two-big", "dep-big", "small, 1"},
       big_fn + "\n" + wrapped("d();") + small},
      {"failing call collects nothing", {"gap-big", "small, 1"}, small},
      {"failing call drops its dependency past it",
       {"big, 1", "big, 2", "gap-big", "small, 1"},
       wrapped(big) + wrapped(big) + small},
      {"function resource past it is not collected", {"fn-huge, a", "small, 1"}, small},
      // Its dependency fits, its text does not: a shorter call of the same
      // scriptlet still collects the dependency.
      {"a call too long beside its dependency leaves it to a shorter one",
       {"echo-big, " + std::string(3 << 19, 'a'), "echo-big, x", "small, 1"},
       big_fn + "\n" + wrapped("x") + small},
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

// A long dependency chain is walked without recursion, whether it ends in a
// missing name or not, by many calls at once.
TEST(AssembleScriptletsOrder, LongDependencyChains) {
  constexpr int kLength = 100000;
  std::vector<Resource> resources;
  for (const char* chain : {"ok", "gap"}) {
    for (int i = 0; i < kLength; ++i) {
      std::vector<std::string> next;
      if (i + 1 < kLength || std::string_view(chain) == "gap") {
        next.push_back(chain + std::to_string(i + 1));
      }
      resources.push_back(make_resource(chain + std::to_string(i), kFnJavascript, "", next));
    }
    resources.push_back(
        make_resource(std::string(chain) + ".js", kTemplate, chain, {chain + std::string("0")}));
  }
  const auto storage = ResourceRegistry::build(resources);
  std::vector<ScriptletCall> calls;
  for (int i = 0; i < 100; ++i) calls.push_back({i % 2 == 0 ? "gap" : "ok", {}});
  const std::string script = storage->assemble_scriptlets(calls);
  std::string calls_text;
  for (int i = 0; i < 50; ++i) calls_text += wrapped("ok");
  EXPECT_EQ(script, std::string(kLength, '\n') + calls_text);
}

TEST_F(AssembleScriptlets, UnsplittableCallIsAnInternalError) {
  EXPECT_THROW(assemble({{"quote, \"open", {}}}), InternalError);
}

}  // namespace
}  // namespace veltrosia
