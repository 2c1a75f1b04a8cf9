// The literal runs of a rule's regular expression, read from its text.
//
// A key-less list of many expression rules tests each rule's literals on a
// request's first search; finding them with RE2's prefilter means parsing
// every expression. Most expressions are plain at their top level: runs of
// bytes that stand for themselves, between classes, groups, escapes and
// quantified atoms. Those runs occur, as written, in every text the
// expression matches, and reading them takes one pass over the text.
//
// The reading is conservative: a byte joins a run only when it surely
// stands for itself in RE2's syntax (rule_options: Latin-1, case-sensitive)
// and is not made optional or repeated by what follows; groups and classes
// are skipped whole; an expression with a top-level alternation, inline
// flags or a quoted span gives no runs. An expression RE2 refuses may still
// give runs: it matches nothing, so any condition holds for it.
//
// Pure functions; safe to call from any thread.
#ifndef VELTROSIA_NETWORK_LITERAL_RUNS_H_
#define VELTROSIA_NETWORK_LITERAL_RUNS_H_

#include <string>
#include <string_view>
#include <vector>

namespace veltrosia {

// The runs of at least two bytes that every text matched by `expression`
// (as RE2 is given it, see regex/regex_translation.h) contains, in the
// order they appear; empty when it has none that this reading can tell.
std::vector<std::string> literal_runs(std::string_view expression);

}  // namespace veltrosia

#endif  // VELTROSIA_NETWORK_LITERAL_RUNS_H_
