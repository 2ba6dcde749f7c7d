// Work that runs in a thread of its own beside the caller's, or at once in the caller's when
// no thread can be had. Wait hands on what the work threw; the destructor waits too, so that
// the work never outlives the frame whose objects it uses (declare it after them).
#ifndef VEXODB_TOOL_BACKGROUND_WORK_H
#define VEXODB_TOOL_BACKGROUND_WORK_H

#include <exception>
#include <functional>
#include <thread>

namespace vexodb_cli {

class BackgroundWork {
 public:
  BackgroundWork() = default;
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Starts work; one at a time (Start waits for the work before, whose failure Wait gives).
  void Start(std::function<void()> work);
  // Returns once the work has ended; rethrows what it threw, once.
  void Wait();

 private:
  void Join();

  std::thread thread_;
  std::exception_ptr failure_;
};

}  // namespace vexodb_cli

#endif
