/*
 * Runs each case size in a forked child and prints one table row per size. In run_in_child the
 * child sets its alarm and address-space limits, runs the step and writes the raw Sample bytes to
 * a pipe. The parent reads the pipe, reaps the child with its rusage and turns a missing sample
 * into a failure text. run_size reruns short single-call steps and merges the runs. run_case walks
 * the sizes in order, computes ratios against the previous size, and skips every later size once
 * one fails or runs past the slow threshold.
 */
#include "growth_runner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "growth_measure.h"

namespace veltrosia::growth {
namespace {

// The child's side: limits, the case at one size, the sample to `out`.
[[noreturn]] void run_child(const Case& c, uint64_t size, const Engine* general,
                            const Options& options, int out) {
  // With SIGALRM's default action the child ends on that signal, which the parent reports as a
  // timeout.
  if (options.timeout_seconds > 0) alarm(options.timeout_seconds);
  if (options.memory_cap_mb > 0) {
    // Shifting by 20 turns megabytes into bytes, e.g. 512 gives 536,870,912; RLIMIT_AS caps the
    // child's whole address space, so only the child's allocations fail past it.
    const rlim_t cap = static_cast<rlim_t>(options.memory_cap_mb) << 20;
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
  }
  int status = 0;
  try {
    const Sample sample = c.run(size, general);
    // The Sample goes over the pipe as raw bytes, which works because parent and child are one
    // program with one struct layout; a short write becomes exit 1.
    if (write(out, &sample, sizeof sample) != static_cast<ssize_t>(sizeof sample)) status = 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s %llu: %s\n", c.id, static_cast<unsigned long long>(size),
                 error.what());
    // A std::bad_alloc raised under the memory cap can also end here, as exit 3.
    status = 3;
  }
  // _exit skips atexit handlers and stdio flushing, so buffers copied from the parent are not
  // written a second time.
  _exit(status);
}

// The outcome of one child, as the parent sees it.
struct Outcome {
  std::optional<Sample> sample;
  long max_rss_kb = 0;  // ru_maxrss of the child (since its last peak reset)
  double wall_seconds = 0;
  std::string failure;  // why there is no sample
  int runs = 1;         // children whose samples were merged
};

Outcome run_in_child(const Case& c, uint64_t size, const Engine* general, const Options& options) {
  Outcome outcome;
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    outcome.failure = "pipe failed";
    return outcome;
  }
  // Flushing before fork keeps pending output from being copied into the child and printed twice.
  std::fflush(stdout);
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    run_child(c, size, general, options, pipe_ends[1]);
  }
  close(pipe_ends[1]);
  Sample sample;
  // The parent closed its write end just above, so a child that dies without writing makes read
  // return 0 instead of blocking forever.
  const ssize_t got = child > 0 ? read(pipe_ends[0], &sample, sizeof sample) : -1;
  close(pipe_ends[0]);
  // The fork failure is checked only after both pipe ends are closed, so no descriptor is left
  // open.
  if (child < 0) {
    outcome.failure = "fork failed";
    return outcome;
  }
  int status = 0;
  rusage usage{};
  // wait4 is retried on EINTR and fills usage with the child's resource figures.
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  outcome.wall_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  outcome.max_rss_kb = usage.ru_maxrss;
  // A sample counts only with a full read and exit 0; exit 1 after a short write falls to the last
  // branch.
  if (got == static_cast<ssize_t>(sizeof sample) && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    outcome.sample = sample;
  } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    outcome.failure = "stopped after " + std::to_string(options.timeout_seconds) + " s";
  } else if (WIFSIGNALED(status)) {
    outcome.failure = std::string("killed by signal ") + strsignal(WTERMSIG(status));
  } else {
    outcome.failure = "failed (exit " + std::to_string(WEXITSTATUS(status)) +
                      (WEXITSTATUS(status) == 3 ? ", see stderr)" : ")");
  }
  return outcome;
}

// The figures of one size. A step made once per child (a build, a first
// check) that took under a second runs in three children (one with --quick):
// the time is their median, the memory figures their largest.
Outcome run_size(const Case& c, uint64_t size, const Engine* general, const Options& options) {
  // Repeated steps already take a median over calls, so only single-call steps under a second are
  // rerun: a 0.3 s build runs in three children, a 2 s one in one.
  Outcome first = run_in_child(c, size, general, options);
  if (!first.sample || first.sample->calls > 1 || first.sample->seconds >= 1 || options.quick)
    return first;
  std::vector<Outcome> outcomes = {first};
  for (int i = 0; i < 2; ++i) {
    outcomes.push_back(run_in_child(c, size, general, options));
    // A failing rerun is returned as it is, and the earlier samples are dropped.
    if (!outcomes.back().sample) return outcomes.back();
  }
  std::vector<double> times;
  Outcome merged = first;
  merged.runs = static_cast<int>(outcomes.size());
  for (const Outcome& o : outcomes) {
    times.push_back(o.sample->seconds);
    merged.max_rss_kb = std::max(merged.max_rss_kb, o.max_rss_kb);
    merged.sample->setup_peak_kb = std::max(merged.sample->setup_peak_kb, o.sample->setup_peak_kb);
    // Peak and base are taken as a pair from the child with the largest difference, so the added
    // figure comes from one run.
    if (o.sample->peak_kb - o.sample->base_kb > merged.sample->peak_kb - merged.sample->base_kb) {
      merged.sample->peak_kb = o.sample->peak_kb;
      merged.sample->base_kb = o.sample->base_kb;
    }
  }
  merged.sample->seconds = median(times);
  return merged;
}

std::string format_bytes(uint64_t bytes) {
  char text[32];
  // The units are decimal and switch at 10,000: 9,999 prints as "9999 B" and 123,456 as "123.5
  // KB".
  if (bytes < 10'000) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 10'000'000) {
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  }
  return text;
}

std::string format_ratio(double ratio) {
  char text[32];
  // Below 100 the ratio keeps one decimal ("4.0"); from 100 on it is printed whole ("250").
  std::snprintf(text, sizeof text, ratio < 100 ? "%.1f" : "%.0f", ratio);
  return text;
}

void print_row(const char* title, uint64_t size, const std::string& input, const std::string& time,
               const std::string& time_ratio, const std::string& size_ratio,
               const std::string& added, const std::string& peak, const std::string& note) {
  std::printf("| %s | %llu | %s | %s | %s | %s | %s | %s | %s |\n", title,
              static_cast<unsigned long long>(size), input.c_str(), time.c_str(),
              time_ratio.c_str(), size_ratio.c_str(), added.c_str(), peak.c_str(), note.c_str());
}

std::string describe_output(Case::Output kind, uint64_t output) {
  switch (kind) {
    case Case::Output::verdict:
      return "verdict " + std::to_string(output);
    case Case::Output::blocked:
      return std::to_string(output) + " blocked";
    case Case::Output::answer_bytes:
      return "answer " + format_bytes(output);
    case Case::Output::image_bytes:
      return "image " + format_bytes(output);
    case Case::Output::wait_us:
      return "longest ordinary check " + std::to_string(output) + " us";
  }
  return {};
}

std::string megabytes(long kb) {
  char text[32];
  // Converts kilobytes to mebibytes, e.g. 2048 kB prints as "2.0".
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(kb) / 1024);
  return text;
}

}  // namespace

bool run_case(const Case& c, const std::vector<uint64_t>& sizes, const Engine* general,
              const Options& options) {
  uint64_t previous_size = 0;  // 0 before the first size
  double previous_time = 0;
  std::string skip_reason;  // set after a failure or a slow size
  bool failed = false;
  for (uint64_t size : sizes) {
    if (!skip_reason.empty()) {
      print_row(c.title, size, "", "skipped (" + skip_reason + ")", "", "", "", "", "");
      continue;
    }
    const Outcome outcome = run_size(c, size, general, options);
    if (!outcome.sample) {
      // A failed size still shows the child's ru_maxrss in the peak column.
      print_row(c.title, size, "", outcome.failure, "", "", "", megabytes(outcome.max_rss_kb), "");
      skip_reason = "previous size failed";
      failed = true;
      continue;
    }
    const Sample& s = *outcome.sample;
    std::string time_ratio = "", size_ratio = "";
    // The first size has no ratios. For example, sizes 1,000 then 4,000 timed at 0.01 s and 0.16 s
    // give a size ratio of 4.0 and a time ratio of 16.0.
    if (previous_size != 0) {
      time_ratio = format_ratio(s.seconds / previous_time);
      size_ratio = format_ratio(static_cast<double>(size) / static_cast<double>(previous_size));
    }
    // Without the reset, VmHWM still holds the preparation's peak.
    const long added = s.peak_reset ? std::max(0L, s.peak_kb - s.base_kb) : 0;
    // The peak column takes the largest of the setup peak, the post-call peak and the kernel's
    // ru_maxrss.
    const long peak = std::max({s.setup_peak_kb, s.peak_kb, outcome.max_rss_kb});
    std::string note = outcome.runs > 1
                           ? "median of " + std::to_string(outcome.runs) + " runs"
                           : std::to_string(s.calls) + (s.calls == 1 ? " call" : " calls");
    note += ", " + describe_output(c.output, s.output);
    print_row(c.title, size, format_bytes(s.input_bytes), format_seconds(s.seconds), time_ratio,
              size_ratio, s.peak_reset ? megabytes(added) : "?", megabytes(peak), note);
    previous_size = size;
    previous_time = s.seconds;
    // A slow size keeps the larger sizes from running; the slow size itself is still printed and
    // does not set failed.
    if (s.seconds > options.skip_after_seconds) {
      skip_reason = "previous size took " + format_seconds(s.seconds);
    }
  }
  // Only a size without a sample makes the case fail; skipped sizes do not.
  return !failed;
}

}  // namespace veltrosia::growth
