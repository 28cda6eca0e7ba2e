// The child-process helper the multi-process tests read their peers through.
#include "soak/child_process.h"

#include <gtest/gtest.h>

#include <chrono>

namespace norvak::soak {
namespace {

using std::chrono::milliseconds;

// A line that is still being written when a read times out comes whole from the next read:
// tests that poll a peer in short reads parse each line it prints.
TEST(ChildProcessTest, ALineCutByATimeOutComesWholeFromTheNextRead) {
  ChildProcess child({"/bin/sh", "-c", "printf 'answered '; sleep 0.5; printf '12\\nlast'"});
  EXPECT_EQ(child.ReadLine(milliseconds(200)), "");
  EXPECT_EQ(child.ReadLine(milliseconds(5000)), "answered 12");
  EXPECT_EQ(child.ReadLine(milliseconds(5000)), "last") << "the last line, without its newline";
}

}  // namespace
}  // namespace norvak::soak
