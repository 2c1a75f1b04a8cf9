// One step run on a thread of its own while the caller goes on with another:
// for steps that share nothing but read-only bytes (an image payload's
// checksum beside its verification).
//
// A `SideTask` starts its function on a new thread when made, or, when the
// caller says the work is too small to be worth a thread or no thread can
// be started, runs it on the caller's thread in `get`. Either way
// `get` returns what the function returned, or rethrows what it threw, once
// it has finished; a task never asked is waited for by its destructor, and
// what it threw is dropped. So a result never depends on which thread ran
// the function, nor when.
//
// Owned by the thread that made it: `get` at most once, from that thread.
#ifndef VELTROSIA_BASE_SIDE_TASK_H_
#define VELTROSIA_BASE_SIDE_TASK_H_

#include <future>
#include <system_error>
#include <type_traits>

namespace veltrosia {

template <typename Result>
class SideTask {
 public:
  // `function` is copied to the thread; it must share with the caller only
  // what neither writes while the task runs.
  template <typename Function>
  explicit SideTask(const Function& function, bool on_a_thread = true) {
    if (on_a_thread) {
      try {
        result_ = std::async(std::launch::async, function);
        return;
      } catch (const std::system_error&) {  // no thread: run it in `get`
      }
    }
    result_ = std::async(std::launch::deferred, function);
  }

  Result get() { return result_.get(); }

 private:
  std::future<Result> result_;  // a future of `std::async` waits when destroyed
};

template <typename Function>
SideTask(const Function&) -> SideTask<std::invoke_result_t<Function>>;
template <typename Function>
SideTask(const Function&, bool) -> SideTask<std::invoke_result_t<Function>>;

}  // namespace veltrosia

#endif  // VELTROSIA_BASE_SIDE_TASK_H_
