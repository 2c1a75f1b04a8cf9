// The class and id query that the cosmetic benchmarks ask (in process and
// through the JVM): element classes and ids that pages commonly hold, with
// no exceptions.
#ifndef VELTROSIA_BENCH_SUPPORT_COSMETIC_INPUTS_H_
#define VELTROSIA_BENCH_SUPPORT_COSMETIC_INPUTS_H_

#include <string_view>

namespace veltrosia::bench {

inline constexpr std::string_view kQueryClasses[] = {
    "ad",     "ads",       "banner",    "content", "header", "footer", "sidebar", "nav",
    "advert", "sponsored", "container", "row",     "col",    "main",   "article", "widget"};
inline constexpr std::string_view kQueryIds[] = {"ad",      "top",       "main",   "header",
                                                 "sidebar", "ad-banner", "footer", "content"};

}  // namespace veltrosia::bench

#endif  // VELTROSIA_BENCH_SUPPORT_COSMETIC_INPUTS_H_
