// page_bounds: the page answers and redirects of hostile lists and
// resources, through `Engine` as the native methods call it: whether
// identical page queries give one answer (on one engine, on a second one
// built from the same texts, after a reload), how long a page query takes
// when its scriptlet calls cannot fit or share many dependencies, and how
// long a check takes, and ordinary calls on the same engine wait, when a
// redirect serves a resource of tens of megabytes.
//
// usage: page_bounds [--scale N] [--queries N] [--only NAME,...]
// The scale multiplies the calls, rules and dependencies of each shape (1
// gives the shapes as first reported; 10 ten times larger); --queries caps
// the page queries of a shape (at most 50, the default). --quick runs
// every shape once at a tiny size (the CI smoke run). Prints one line per
// figure; never asserts a time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "engine.h"

namespace veltrosia {
namespace {

using Clock = std::chrono::steady_clock;

// The most page queries a shape makes (--queries), for slow builds.
int max_queries = 50;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds of `run`.
double time_ms(const std::function<void()>& run) {
  const Clock::time_point start = Clock::now();
  run();
  return ms_since(start);
}

std::string resource(std::string_view name, std::string_view kind, std::string_view content,
                     std::string_view dependencies = "") {
  return "{\"name\":\"" + std::string(name) + "\",\"kind\":" + std::string(kind) +
         ",\"content\":\"" + base64_encode(content) + "\",\"dependencies\":[" +
         std::string(dependencies) + "]}";
}

Engine engine_of(const std::string& list, const std::string& resources) {
  Engine engine = Engine::from_lists({list});
  if (!engine.load_resources(resources)) {
    std::fprintf(stderr, "resources refused\n");
    std::exit(1);
  }
  return engine;
}

std::string answer(const Engine& engine, std::string_view url) {
  return engine.page_answer(url, false).json;
}

// Page queries of `url`: the median and slowest of `queries`, the answer's
// length, and the number of distinct answers on the engine, on a second
// engine from the same texts and on one loaded from the first's image.
void page_figures(const char* shape, const std::string& list, const std::string& resources,
                  std::string_view url, int queries) {
  queries = std::min(queries, max_queries);
  const Engine first = engine_of(list, resources);
  std::vector<double> times;
  std::set<std::string> answers;
  std::size_t length = 0;
  for (int i = 0; i < queries; ++i) {
    std::string json;
    times.push_back(time_ms([&] { json = answer(first, url); }));
    length = json.size();
    answers.insert(std::move(json));
  }
  std::sort(times.begin(), times.end());
  const std::size_t on_one = answers.size();
  const Engine second = engine_of(list, resources);
  std::optional<Engine> reloaded = Engine::load_image(first.write_image());
  reloaded->load_resources(resources);
  for (int i = 0; i < std::min(queries, 10); ++i) {
    answers.insert(answer(second, url));
    answers.insert(answer(*reloaded, url));
  }
  std::printf(
      "%-22s list %9zu B resources %9zu B  query median %9.2f ms max %9.2f ms  answer %8zu B  "
      "distinct answers: one engine %zu, with a second and a reloaded one %zu\n",
      shape, list.size(), resources.size(), times[times.size() / 2], times.back(), length, on_one,
      answers.size());
}

// 30 calls of about 150 KB each for one site: together past the page bound.
void calls_past_bound(int scale) {
  const std::string resources = "[" + resource("t.js", "\"template\"", "t('{{1}}');") + "]";
  std::string list = "example.com##.keep-me\n";
  const int calls = 30 * scale;
  const std::size_t bytes = 150000;
  for (int i = 0; i < calls; ++i) {
    list += "example.com##+js(t, " + std::to_string(i) + std::string(bytes, 'a') + ")\n";
  }
  page_figures("calls-past-bound", list, resources, "https://example.com/", 50);
}

// A 500 KB template of placeholders: each call fills to just under 4 MiB,
// then its last argument takes it past the bound.
void late_template(int scale) {
  std::string content;
  for (int i = 0; i < 100000; ++i) content += "{{1}}";
  const std::string resources = "[" + resource("wide.js", "\"template\"", content) + "]";
  std::string list = "example.com##.keep-me\n";
  for (int i = 0; i < 100 * scale; ++i) {
    list += "example.com##+js(wide, {{2}}" + std::string(35, 'x') + ", yyyyyyy, " +
            std::to_string(i) + ")\n";
  }
  page_figures("late-template", list, resources, "https://example.com/", 5);
}

// From the list alone: a 5-byte template "{{1}}" and rules of 9 KB whose
// arguments nest placeholders to just under 4 MiB before the last one
// takes the text past the bound.
void late_nested(int scale) {
  const std::string resources = "[" + resource("one.js", "\"template\"", "{{1}}") + "]";
  std::string nest2, nest3;
  for (int i = 0; i < 900; ++i) {
    nest2 += "{{2}}";
    nest3 += "{{3}}";
  }
  std::string list = "example.com##.keep-me\n";
  for (int i = 0; i < 40 * scale; ++i) {
    list += "example.com##+js(one, " + nest2 + ", " + nest3 + ", {{4}}, zzzzzzz, " +
            std::to_string(i) + ")\n";
  }
  page_figures("late-nested", list, resources, "https://example.com/", 5);
}

// One scriptlet that depends on 100,000 small resources, called 400 times.
void many_dependencies(int scale, int dependency_scale) {
  const int dependencies = 100000 * dependency_scale;
  std::string names;
  std::string json = "[";
  for (int i = 0; i < dependencies; ++i) {
    const std::string name = "d" + std::to_string(i) + ".fn";
    if (i > 0) names += ",";
    names += "\"" + name + "\"";
    json +=
        resource(name, R"({"mime":"fn/javascript"})", "function d" + std::to_string(i) + "(){}") +
        ",";
  }
  json += resource("s.js", "\"template\"", "s('{{1}}');", names) + "]";
  std::string list;
  for (int i = 0; i < 400 * scale; ++i) list += "example.com##+js(s, " + std::to_string(i) + ")\n";
  page_figures(dependency_scale > 1 ? "dependencies-x10" : "many-dependencies", list, json,
               "https://example.com/", 5);
}

// A rule `*$image,redirect=big.js` and a resource of `megabytes`: the
// checks and redirects of a matching request, and the longest wait of
// ordinary checks on another thread while they run.
void large_redirect(int megabytes) {
  std::string content(static_cast<std::size_t>(megabytes) << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + 7);
  const std::string resources = "[" + resource("big.js", R"({"mime":"image/png"})", content) + "]";
  content.clear();
  content.shrink_to_fit();
  const Engine engine = engine_of("*$image,redirect=big.js\n||ads.example.com^\n", resources);
  const std::string url = "https://cdn.example.org/a.png";
  const std::string page = "https://news.example.org/";

  for (const bool redirect : {false, true}) {
    std::vector<double> times;
    std::atomic<bool> done = false;
    std::vector<double> waits;
    waits.reserve(std::size_t{1} << 22);  // no reallocation while measuring
    std::atomic<bool> started = false;
    std::thread ordinary([&] {
      while (!done) {
        const Clock::time_point start = Clock::now();
        const CheckVerdict verdict = engine.check("https://ads.example.com/x.js", page, "script");
        if (waits.size() < waits.capacity()) waits.push_back(ms_since(start));
        started = true;
        if (verdict != CheckVerdict::block) std::abort();
      }
    });
    while (!started) std::this_thread::yield();
    std::size_t length = 0;
    for (int i = 0; i < 20; ++i) {
      times.push_back(time_ms([&] {
        if (redirect) {
          length = engine.redirect(url, page, "image").size();
        } else if (engine.check(url, page, "image") != CheckVerdict::block_with_redirect) {
          std::abort();
        }
      }));
    }
    done = true;
    ordinary.join();
    std::sort(times.begin(), times.end());
    std::sort(waits.begin(), waits.end());
    std::printf(
        "%-22s resource %4d MiB  %s median %8.2f ms max %8.2f ms%s  ordinary checks beside it: "
        "%zu, median %.3f ms, max %.2f ms\n",
        "large-redirect", megabytes, redirect ? "nativeRedirect" : "nativeCheck   ",
        times[times.size() / 2], times.back(),
        redirect ? (" (" + std::to_string(length) + " B)").c_str() : "", waits.size(),
        waits[waits.size() / 2], waits.back());
  }
}

bool wanted(const std::vector<std::string>& only, std::string_view name) {
  return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
}

int run(int argc, char** argv) {
  int scale = 1;
  bool quick = false;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--scale" && i + 1 < argc) {
      scale = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--queries" && i + 1 < argc) {
      max_queries = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--quick") {
      quick = true;
    } else if (arg == "--only" && i + 1 < argc) {
      std::string names = argv[++i];
      for (std::size_t start = 0; start <= names.size();) {
        const std::size_t comma = std::min(names.find(',', start), names.size());
        only.push_back(names.substr(start, comma - start));
        start = comma + 1;
      }
    } else {
      std::fprintf(stderr,
                   "usage: page_bounds [--scale N] [--queries N] [--only NAME,...] [--quick]\n");
      return 2;
    }
  }
  if (quick) {
    large_redirect(1);
    return 0;
  }
  if (wanted(only, "calls-past-bound")) calls_past_bound(scale);
  if (wanted(only, "late-template")) late_template(scale);
  if (wanted(only, "late-nested")) late_nested(scale);
  if (wanted(only, "many-dependencies")) many_dependencies(scale, 1);
  if (wanted(only, "dependencies-x10")) many_dependencies(1, 10);
  if (wanted(only, "large-redirect")) large_redirect(40);
  return 0;
}

}  // namespace
}  // namespace veltrosia

int main(int argc, char** argv) { return veltrosia::run(argc, argv); }
