// A side task gives what its function returned or threw, from whichever
// thread ran it, and is finished before it is gone.
#include "base/side_task.h"

#include <atomic>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace veltrosia {
namespace {

TEST(SideTask, GivesTheResultOrRethrows) {
  for (const bool on_a_thread : {true, false}) {
    SCOPED_TRACE(on_a_thread);
    SideTask value([] { return std::string("done"); }, on_a_thread);
    EXPECT_EQ(value.get(), "done");
    SideTask failing([]() -> int { throw std::runtime_error("no"); }, on_a_thread);
    EXPECT_THROW(failing.get(), std::runtime_error);
  }
}

TEST(SideTask, AnUnaskedTaskIsWaitedFor) {
  std::atomic<int> finished = 0;
  {
    SideTask task([&finished] {
      finished.fetch_add(1);
      return 0;
    });
    SideTask failing([&finished]() -> int {
      finished.fetch_add(1);
      throw std::runtime_error("dropped");
    });
  }
  EXPECT_EQ(finished.load(), 2);
}

}  // namespace
}  // namespace veltrosia
