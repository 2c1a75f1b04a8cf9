// The JSON texts of the cosmetic answers: the page result object, the
// generic selectors' part of its "hide" array (written once per engine) and
// the class and id query's selector array. All are compact (no white space)
// and escape strings the one way of base/json_text.h.
//
// Pure functions over their arguments; thread-safe.
#ifndef VELTROSIA_COSMETIC_COSMETIC_JSON_H_
#define VELTROSIA_COSMETIC_COSMETIC_JSON_H_

#include <span>
#include <string>

#include "cosmetic/cosmetic_filter_cache.h"

namespace veltrosia {

// The page result as one compact JSON object with the members "exceptions",
// "generichide", "hide" and "script", in that (sorted) order. The order of
// the selectors inside the arrays is not fixed.
std::string to_json(const CosmeticPageResult& result);

// The selectors of `set` as JSON strings joined by commas, in the set's
// iteration order, without brackets ("" when empty): the part of the "hide"
// array that `to_json` copies whole for a result sharing them.
std::string json_string_list(const SelectorSet& set);

// One compact JSON array of the texts as JSON strings, in order ("[]" when
// empty).
std::string json_string_array(std::span<const std::string> texts);

}  // namespace veltrosia

#endif  // VELTROSIA_COSMETIC_COSMETIC_JSON_H_
