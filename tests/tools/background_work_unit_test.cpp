// Work beside the caller's: what it throws reaches the caller once, and it never outlives the
// objects it uses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "background_work.h"

namespace vexodb_test {
namespace {

using vexodb_cli::BackgroundWork;

TEST(BackgroundWorkTest, HandsOnWhatTheWorkThrewOnce) {
  BackgroundWork work;
  work.Start([]() { throw std::runtime_error("disk refused"); });
  try {
    work.Wait();
    FAIL() << "Wait did not rethrow";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("disk refused", e.what());
  }
  EXPECT_NO_THROW(work.Wait());
  // The same object runs the next work.
  int ran = 0;
  work.Start([&ran]() { ran = 1; });
  work.Wait();
  EXPECT_EQ(1, ran);
}

TEST(BackgroundWorkTest, TheDestructorWaitsForTheWork) {
  std::atomic<bool> done(false);
  {
    BackgroundWork work;
    work.Start([&done]() {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      done = true;
    });
  }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace vexodb_test
