#include "ui/shell_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace tovi::ui {
namespace {

using namespace std::chrono_literals;

// Runs fn off the test thread and says whether it finished in time. A call that hangs
// keeps its thread (and the port it uses) alive, so the test fails instead of hanging.
template <class Fn>
bool finishesWithin(std::chrono::seconds bound, Fn fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto ready = done->get_future();
  std::thread([done, fn = std::move(fn)]() mutable {
    fn();
    done->set_value();
  }).detach();
  return ready.wait_for(bound) == std::future_status::ready;
}

// Nobody reads the shell's output here, so bash soon stops reading its input while it
// waits to echo: writes must still return at once, in order, up to the queue's bound.
TEST(PtyShellPortTest, WritesNeverWaitForABusyShellAndRefuseBeyondTheBound) {
  auto started = PtyShellPort::start();
  ASSERT_TRUE(started.ok()) << started.error().message();
  ShellPort* port = started->release();

  const std::string paste(2 * 1024 * 1024, 'x');
  Error first, overflow;
  bool returned = finishesWithin(30s, [&] {
    first = port->write(paste);
    for (int i = 0; i < 4 && !overflow; ++i) overflow = port->write(paste);
  });
  ASSERT_TRUE(returned) << "a write waited for the shell to read";
  EXPECT_FALSE(first) << first.message();
  ASSERT_TRUE(overflow) << "the queue took more than its bound";
  EXPECT_NE(overflow.message().find("the shell is not reading its input"), std::string::npos)
      << overflow.message();

  ASSERT_TRUE(finishesWithin(30s, [&] { (void)port->stop(); })) << "stop waited for the writer";
  delete port;
}

}  // namespace
}  // namespace tovi::ui
