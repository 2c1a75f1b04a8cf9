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
// the selectors inside the arrays is not fixed. The generic selectors of
// `generic_hide` come from its `json`, with the spans of those in
// `exceptions` cut out: the cost beyond copying that text is that of the
// page's own texts.
std::string to_json(const CosmeticPageResult& result);

// Writes `generic.json` and each selector's span in it, for the selectors
// that are the keys of `generic.spans`, in their iteration order: JSON
// strings joined by commas, without brackets ("" when there are none).
void write_generic_json(GenericSelectors& generic);

// One compact JSON array of the texts as JSON strings, in order ("[]" when
// empty).
std::string json_string_array(std::span<const std::string> texts);

}  // namespace veltrosia

#endif  // VELTROSIA_COSMETIC_COSMETIC_JSON_H_
