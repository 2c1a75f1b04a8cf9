/*
 * Keeps one process-wide chosen fault and a count of guarded regions that reached
 * raise_step_fault, which counts first and then throws whatever fault set_step_fault last chose.
 */
#include "step_faults.h"

#include <new>

#include "base/internal_error.h"

namespace veltrosia::bridge_test {
namespace {

StepFault chosen = StepFault::none;
int reached = 0;

}  // namespace

void set_step_fault(StepFault fault) { chosen = fault; }

void raise_step_fault() {
  // Counted before the switch, so a region that throws is counted too.
  ++reached;
  switch (chosen) {
    case StepFault::none:
      return;
    case StepFault::internal_error:
      internal_error("a fault the test chose");
    case StepFault::bad_alloc:
      throw std::bad_alloc();
  }
}

int step_fault_reached() { return reached; }

}  // namespace veltrosia::bridge_test
