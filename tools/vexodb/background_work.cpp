/*
 * Keeps one thread and the exception its work ended with: Start joins the thread before it, the
 * work stores its own failure, and Wait joins before reading that failure, so the two threads
 * don't touch it at once.
 */
#include "background_work.h"

#include <system_error>
#include <utility>

namespace vexodb_cli {

BackgroundWork::~BackgroundWork() { Join(); }

void BackgroundWork::Join() {
  if (thread_.joinable()) thread_.join();
}

void BackgroundWork::Start(std::function<void()> work) {
  Join();
  auto run = [this, work = std::move(work)]() {
    try {
      work();
    } catch (...) {
      failure_ = std::current_exception();
    }
  };
  try {
    // The thread gets a copy of run, so run is still whole for the call below.
    thread_ = std::thread(run);
  } catch (const std::system_error&) {
    run();  // no thread to spare: here and now
  }
}

void BackgroundWork::Wait() {
  Join();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace vexodb_cli
