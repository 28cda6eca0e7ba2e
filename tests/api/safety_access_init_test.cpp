// The first password check of a process initialises OpenSSL, which reads its configuration
// file. A thread cancelled meanwhile (as a scheduler's Stop cancels a run making the first
// Safety) finishes that step and leaves no descriptor of the file open. Its own binary: the
// check must be the process's first use of OpenSSL.
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "api/safety_access.h"
#include "tests/api/cancelled_thread.h"
#include "tests/client/log_capture.h"

namespace norvak::oxa {
namespace {

// The descriptors of this process open on `path`.
int DescriptorsOn(const std::filesystem::path& path) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(entry.path(), link_ec) == path) ++count;
  }
  return count;
}

struct Check {
  std::atomic<bool> done{false};
  std::atomic<bool> failed{false};
};

// In a function of its own that returns normally: the cancellation then acts in a frame
// without scoped objects (the address sanitizer would read their stale redzones at the
// thread's exit).
__attribute__((noinline)) void CheckPasswordOnce(Check& check) {
  try {
    safety_access::DigestMatches("password", {});
    check.done = true;
  } catch (const std::exception&) {
    check.failed = true;
  }
}

void* CheckPassword(void* arg) {
  CheckPasswordOnce(*static_cast<Check*>(arg));
  pthread_testcancel();
  return nullptr;
}

TEST(SafetyAccessInitTest, ACancellationDuringOpenSSLsFirstReadOfItsConfigurationWaitsForItsEnd) {
  // The configuration is a named pipe: its read blocks until this test writes and closes it.
  char folder[] = "/tmp/norvak_openssl_conf_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::filesystem::path conf = std::filesystem::path(folder) / "openssl.cnf";
  ASSERT_EQ(mkfifo(conf.c_str(), 0600), 0);
  ASSERT_EQ(setenv("OPENSSL_CONF", conf.c_str(), 1), 0);
  // Read and write, so that neither this open nor OpenSSL's waits for the other end.
  const int writer = open(conf.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);

  Check check;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, &CheckPassword, &check), 0);
  // OpenSSL has the file open (beside this test's descriptor): its read blocks from here on.
  if (!norvak::test::WaitUntil([&] { return DescriptorsOn(conf) >= 2; },
                               std::chrono::seconds(60))) {
    std::fprintf(stderr, "FAILED: OpenSSL never opened its configuration file\n");
    std::_Exit(1);
  }
  pthread_cancel(thread);
  const std::string text = "# empty\n";
  ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(writer);

  // A hang guard only: the read ends as soon as the pipe is closed.
  void* const result = test::JoinCancelledThread(thread);
  EXPECT_EQ(result, PTHREAD_CANCELED);
  EXPECT_TRUE(check.done) << (check.failed ? "the check failed" : "the check was cut");
  EXPECT_EQ(DescriptorsOn(conf), 0);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace norvak::oxa
