// Engines for the tests of the facade: built from list texts in the
// standard syntax, asked the native check, and the small helpers the tests
// of its answers share (and `sorted`, from sorted.h).
#ifndef VELTROSIA_TESTS_TEST_SUPPORT_ENGINES_H_
#define VELTROSIA_TESTS_TEST_SUPPORT_ENGINES_H_

#include <string>
#include <string_view>
#include <vector>

#include "engine.h"
#include "lists.h"
#include "test_support/sorted.h"

namespace veltrosia::test_support {

// One list per text in the standard syntax with all three settings 0.
EngineSources sources_of(std::vector<std::string> texts, bool debug = false);

// The engine of `sources_of(texts, debug)`.
Engine build(std::vector<std::string> texts, bool debug = false);

// The native check's answer: 0 allow, 1 block, 2 block with redirect, and
// -1 when the url does not parse.
int verdict(const Engine& engine, std::string_view url, std::string_view source,
            std::string_view type);

// Enough rules of every kind that seeded in-memory tables would show in the
// order of the image bytes if they leaked into it.
std::vector<std::string> varied_lists();

// The bytes of a file of engine/tests/fixtures.
std::string read_fixture(const char* name);

}  // namespace veltrosia::test_support

#endif  // VELTROSIA_TESTS_TEST_SUPPORT_ENGINES_H_
