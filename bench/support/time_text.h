// Durations as short texts for the benchmark tools' tables.
#ifndef VELTROSIA_BENCH_SUPPORT_TIME_TEXT_H_
#define VELTROSIA_BENCH_SUPPORT_TIME_TEXT_H_

#include <string>

namespace veltrosia::bench {

// "12.3 us", "4.56 ms" or "7.89 s".
std::string format_seconds(double seconds);

}  // namespace veltrosia::bench

#endif  // VELTROSIA_BENCH_SUPPORT_TIME_TEXT_H_
