// The generated inputs of expression_bench: the hostile expression lists
// ("shapes") added to the general list, the urls they are checked with, and
// the requests aimed at the real lists' own names and path rules. Every
// input is a pure function of its arguments (fixed seeds, integer draws),
// so every run and machine measures the same texts.
#ifndef VELTROSIA_BENCH_TOOLS_EXPRESSION_INPUTS_H_
#define VELTROSIA_BENCH_TOOLS_EXPRESSION_INPUTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/request_corpus.h"

namespace veltrosia::bench {

// A hostile list and the request type its rules apply to.
struct Shape {
  const char* id;
  const char* title;
  std::string text;
  const char* type;  // of the url checks
};

// The shape ids, in the order `expression_bench shapes` runs them.
std::vector<std::string> shape_ids();

// The shape `id` (one of `shape_ids()`); `rules` overrides the generated
// shapes' rule count when not 0. Throws std::invalid_argument for an unknown
// id, and ListNotRead when the file of the "dfa-1000" shape cannot be read.
Shape make_shape(std::string_view id, size_t rules = 0);

// "https://victim.com/~/" and letters other than 'q' and digits up to
// `bytes` bytes (at least the prefix): a url that no shape's rule matches,
// but that holds the '~' their expressions end with. Distinct `variant`s
// give distinct urls.
std::string victim_url(size_t bytes, uint64_t variant);

// About `per_list` requests for each list text: half from the list's names
// (`make_request_corpus` over that list alone), half from its rules
// "||host/path..." made into urls that the rule names (wildcards filled,
// separators as '/'), with a type and source url from the rule's options.
std::vector<CorpusRequest> aimed_corpus(const std::vector<std::string>& list_texts,
                                        size_t per_list);

}  // namespace veltrosia::bench

#endif  // VELTROSIA_BENCH_TOOLS_EXPRESSION_INPUTS_H_
