#include "regex/run_charge.h"

#include <algorithm>
#include <string>

#include <re2/re2.h>

#include "regex/regex_admission.h"
#include "regex/regex_translation.h"

namespace veltrosia {
namespace {

// The bytes of the commonest atoms, read without RE2: '.' (every byte but a
// line feed, in the rule dialect's Latin-1 mode without flags), "\\d", and a
// bracketed class of ASCII letters, digits and ranges of them, maybe
// negated. False for any other atom.
bool simple_byte_class(std::string_view atom, ByteSet& bytes) {
  auto alphanumeric = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (atom == ".") {
    bytes.add(0, 255);
    bytes.remove('\n');
    return true;
  }
  if (atom == "\\d") {
    bytes.add('0', '9');
    return true;
  }
  if (atom.size() < 3 || atom.front() != '[' || atom.back() != ']') return false;
  std::string_view body = atom.substr(1, atom.size() - 2);
  const bool negated = body.front() == '^';
  if (negated) body.remove_prefix(1);
  if (body.empty()) return false;
  ByteSet members;
  for (size_t i = 0; i < body.size();) {
    if (!alphanumeric(body[i])) return false;
    const size_t last = i + 2 < body.size() && body[i + 1] == '-' ? i + 2 : i;
    if (!alphanumeric(body[last]) || body[last] < body[i]) return false;
    members.add(static_cast<unsigned char>(body[i]), static_cast<unsigned char>(body[last]));
    i = last + 1;
  }
  bytes = negated ? members.complement() : members;
  return true;
}

// The bytes the one-character expression `atom` matches, or false when RE2
// refuses it or it matches no single byte (then it is not one character).
bool byte_class(std::string_view atom, ByteSet& bytes) {
  if (simple_byte_class(atom, bytes)) return true;
  const RE2 re(atom, rule_options());
  if (!re.ok()) return false;
  for (unsigned value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    if (RE2::FullMatch(std::string_view(&c, 1), re)) bytes.add(value, value);
  }
  return !bytes.empty();
}

// Adds the bytes the character or class `atom` may take to `bytes`; false
// when they are not known.
bool add_atom_bytes(std::string_view atom, ByteSet& bytes) {
  if (atom.empty()) return false;
  if (atom[0] != '\\' && atom[0] != '[' && atom[0] != '.') {
    for (const char c : atom)
      bytes.add(static_cast<unsigned char>(c), static_cast<unsigned char>(c));
    return true;
  }
  ByteSet own;
  if (!byte_class(atom, own)) return false;
  bytes.add(own);
  return true;
}

}  // namespace

std::vector<RunCharge::ReachStep> RunCharge::reach_steps(std::string_view expression,
                                                         const ExpressionLayout& layout) {
  constexpr size_t kMostAtoms = 64;
  std::vector<ReachStep> steps;
  size_t atoms = 0;
  for (const ExpressionLayout::ReachItem& item : layout.reach) {
    if (!item.loops) {
      if (steps.empty() || steps.back().loops) steps.emplace_back();
      steps.back().longest += item.longest;
      continue;
    }
    ReachStep step;
    step.loops = true;
    for (const auto& [begin, end] : item.atoms) {
      if (++atoms > kMostAtoms ||
          !add_atom_bytes(expression.substr(begin, end - begin), step.bytes))
        return {};
    }
    steps.push_back(step);
  }
  return steps;
}

uint64_t RunCharge::reach(std::string_view text) const {
  uint64_t position = 0;
  for (const ReachStep& step : reach_) {
    if (position >= text.size()) break;
    if (!step.loops) {
      position += step.longest;
      continue;
    }
    while (position < text.size() && step.bytes.holds(static_cast<unsigned char>(text[position])))
      ++position;
  }
  return position;
}

uint64_t RunCharge::threads(const Run& run, std::string_view text) {
  uint64_t length = 0;  // of the run of class bytes ending at the current byte
  uint64_t threads = 0;
  if (run.entry.empty()) {
    for (const char c : text) {
      length = run.bytes.holds(static_cast<unsigned char>(c)) ? length + 1 : 0;
      threads += std::min(length, run.bound);
    }
    return threads;
  }
  // The bytes where a thread may enter (right after an occurrence of the
  // entry text), from `head` on those that still stand.
  thread_local std::vector<size_t> entries;
  entries.clear();
  size_t head = 0;
  const size_t entry_size = run.entry.size();
  size_t next = text.find(run.entry);
  for (size_t i = 0; i < text.size(); ++i) {
    while (next != std::string_view::npos && next + entry_size <= i) {
      if (next + entry_size == i) entries.push_back(i);
      next = text.find(run.entry, next + 1);
    }
    if (!run.bytes.holds(static_cast<unsigned char>(text[i]))) {
      length = 0;
      head = entries.size();  // every thread in the repetition ends here
      continue;
    }
    ++length;
    while (head < entries.size() && entries[head] + run.bound <= i) ++head;
    threads += std::min({static_cast<uint64_t>(entries.size() - head), length, run.bound});
  }
  return threads;
}

RunCharge RunCharge::of(std::string_view expression, int program, bool exact,
                        std::span<const int64_t> budgets) {
  RunCharge charge = whole(program);
  const ExpressionLayout layout = expression_layout(expression);
  if (layout.flags) return charge;
  // Each shape bounds the work on its own; `work` takes the least.
  charge.anchored_prefix_ = layout.anchored_prefix;
  if (layout.anchored_finite) {
    charge.anchored_bytes_ = std::max<uint64_t>(layout.longest_match, 1);
    return charge;
  }
  if (layout.anchored) charge.reach_ = reach_steps(expression, layout);
  if (!exact) return charge;
  uint64_t measured = 0;
  for (const ExpressionLayout::CountedRun& counted : layout.runs) {
    if (counted.bound < kCountedRunFrom) continue;
    // The repetition's instructions: what the program loses without it.
    std::string without(expression.substr(0, counted.begin));
    without += "(?:)";
    without += expression.substr(counted.end);
    const CompiledExpression rest = compile_expression(without, budgets);
    if (rest.re == nullptr) continue;
    const int rest_program = rest.re->ProgramSize();
    if (rest_program >= program) continue;
    Run run;
    run.bound = counted.bound;
    run.entry = counted.entry;
    const uint64_t share = static_cast<uint64_t>(program - rest_program);
    run.per_position = static_cast<uint32_t>((share + run.bound - 1) / run.bound);
    if (!byte_class(expression.substr(counted.begin, counted.atom_end - counted.begin), run.bytes))
      continue;
    measured += share;
    charge.runs_.push_back(run);
  }
  charge.fixed_ = static_cast<uint32_t>(program - std::min<uint64_t>(measured, program));
  return charge;
}

uint64_t RunCharge::work(std::string_view text) const {
  const uint64_t n = text.size();
  // The bytes on which threads may stand: all of them, unless the
  // expression is anchored.
  uint64_t bytes = n;
  if (!anchored_prefix_.empty()) {
    // Threads stand only while the text follows the prefix.
    const auto [mismatch, unused] =
        std::mismatch(text.begin(), text.end(), anchored_prefix_.begin(), anchored_prefix_.end());
    const uint64_t followed = static_cast<uint64_t>(mismatch - text.begin());
    if (followed < anchored_prefix_.size()) bytes = std::min(bytes, followed + 1);
  }
  if (anchored_bytes_ != 0) bytes = std::min(bytes, anchored_bytes_);
  // A thread stands on a byte only within the reach, and dies on the next.
  if (!reach_.empty() && bytes > 0) bytes = std::min(bytes, reach(text) + 1);
  const uint64_t anchored = uint64_t{program_} * bytes;
  if (runs_.empty() || anchored < uint64_t{fixed_} * n) return anchored;
  uint64_t work = uint64_t{fixed_} * n;
  for (const Run& run : runs_) work += threads(run, text) * run.per_position;
  return std::min(work, anchored);
}

}  // namespace veltrosia
