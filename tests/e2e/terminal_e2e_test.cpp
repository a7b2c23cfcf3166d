// How the interface shares the real terminal with the programs it runs.
#include "e2e/tovi_fixture.h"

namespace tovi::e2e {
namespace {

// A program that takes the alternate screen is told the real terminal's size at once,
// without the user having to resize the window.
TEST_F(ToviTest, FullScreenProgramGetsTheWholeTerminal) {
  start({}, 100, 30);
  ASSERT_TRUE(waitIdle());
  run("bash -c 'trap \"echo size \\$(stty size)\" WINCH; printf \"\\033[?1049h\"; "
      "echo rea\"\"dy; while :; do sleep 0.1; done'");
  ASSERT_TRUE(waitFor("ready"));
  EXPECT_TRUE(waitFor("size 30 100"));
  h->key("ctrl+c");
  EXPECT_TRUE(waitIdle());
}

}  // namespace
}  // namespace tovi::e2e
