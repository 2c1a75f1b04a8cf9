// A seam for the bridge's tests: the test build of the native methods
// (lib.cc compiled with VELTROSIA_BRIDGE_STEP_FAULTS) calls
// `raise_step_fault` first inside every guarded region, so a test can make a
// method's engine steps throw and see the neutral value the method answers.
// The shipped libfilterengine.so is built without it and holds no trace of it.
// Not thread-safe: one fault for the whole process, chosen by one test at a time.
#ifndef VELTROSIA_BRIDGE_TESTS_STEP_FAULTS_H_
#define VELTROSIA_BRIDGE_TESTS_STEP_FAULTS_H_

#include <cstdint>

namespace veltrosia::bridge_test {

// What the engine steps of the next guarded regions throw.
enum class StepFault : std::uint8_t {
  none,
  internal_error,  // an InternalError, as a broken invariant or a poisoned lock gives
  bad_alloc,       // std::bad_alloc, as a failed allocation gives
};

// Chooses the fault of every guarded region from now on (none: they run).
void set_step_fault(StepFault fault);

// Throws the chosen fault, if any; counts the regions that reached it.
void raise_step_fault();
int step_fault_reached();

}  // namespace veltrosia::bridge_test

#endif  // VELTROSIA_BRIDGE_TESTS_STEP_FAULTS_H_
