#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/log.h"
#include "text_shape.h"

namespace {

namespace log = norvak::base::log;

// Redirects std::cout into a string for the lifetime of the object.
class CoutCapture {
 public:
  CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(old_); }
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* old_;
};

const std::string kStampShape = "[####-##-## ##:##:##.###] ";
constexpr size_t kStampSize = 26;

// The text after a well-formed time stamp, or a marker when the stamp is malformed.
std::string AfterStamp(const std::string& line) {
  if (line.size() < kStampSize || !HasShape(line.substr(0, kStampSize), kStampShape))
    return "<malformed stamp>";
  return line.substr(kStampSize);
}

const std::string kWarning = "[\x1b[1;33mwarning\x1b[0m] ";
const std::string kError = "[\x1b[1;31merror\x1b[0m] ";

TEST(ConsoleLog, LevelsFrameTheirWordWithColourAndReset) {
  const struct {
    const char* label;
    void (*write)();
    std::string body;
  } cases[] = {
      {"warning", [] { log::warn("late by {} of {}", 3u, 12u); }, kWarning + "late by 3 of 12\n"},
      {"error", [] { log::error("code {}", -7); }, kError + "code -7\n"},
      {"error without args", [] { log::error("failed{}"); }, kError + "failed\n"},
  };
  for (const auto& c : cases) {
    CoutCapture capture;
    c.write();
    EXPECT_EQ(AfterStamp(capture.text()), c.body) << c.label << ": " << capture.text();
  }
}

// The stamp is local time with milliseconds always in three digits; samples are taken until
// one falls in the first 100 ms of a second, where unpadded digits would show.
TEST(ConsoleLog, TimeStampIsLocalTimeWithThreeDigitMilliseconds) {
  using std::chrono::system_clock;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool saw_small = false;
  while (!saw_small && std::chrono::steady_clock::now() < give_up) {
    const auto before = system_clock::now();
    const std::string stamp = log::helper::_CurrentTimeStamp();
    const auto after = system_clock::now();
    ASSERT_TRUE(HasShape(stamp, kStampShape)) << stamp;

    const auto ms_of = [](system_clock::time_point t) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    };
    const time_t sec = system_clock::to_time_t(before);
    if (ms_of(before) / 1000 != ms_of(after) / 1000 || ms_of(before) % 1000 >= 100) {
      std::this_thread::sleep_for(std::chrono::milliseconds(7));
      continue;
    }
    saw_small = true;
    tm local{};
    localtime_r(&sec, &local);
    char date[32];
    strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local);
    EXPECT_EQ(stamp.substr(1, 19), date);
    const int ms = std::stoi(stamp.substr(21, 3));
    EXPECT_GE(ms, ms_of(before) % 1000);
    EXPECT_LE(ms, ms_of(after) % 1000);
  }
  EXPECT_TRUE(saw_small) << "no stamp taken in the first 100 ms of a second";
}

TEST(ConsoleLog, LinesFromSeveralThreadsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string filler(120, '.');
  std::string text;
  {
    CoutCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &filler] {
        for (int i = 0; i < kLines; ++i) {
          if (i % 2) {
            log::warn("thread {} line {} {}", t, i, filler);
          } else {
            log::error("thread {} line {} {}", t, i, filler);
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    text = capture.text();
  }
  std::istringstream in(text);
  std::set<std::pair<int, int>> seen;
  std::string line;
  while (std::getline(in, line)) {
    const std::string body = AfterStamp(line);
    const size_t at = body.find("thread ");
    int t = -1;
    int i = -1;
    ASSERT_TRUE(at != std::string::npos &&
                std::sscanf(body.c_str() + at, "thread %d line %d", &t, &i) == 2)
        << "broken line: " << line;
    const std::string want = (i % 2 ? kWarning : kError) + "thread " + std::to_string(t) +
                             " line " + std::to_string(i) + " " + filler;
    ASSERT_EQ(body, want) << "broken line: " << line;
    seen.emplace(t, i);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace

// A thread cancelled while its line is blocked in the write must not break the console for
// the rest of the process. Runs in a child whose standard output is a small, full pipe.
TEST(ConsoleLog, CancelledWriterLeavesTheConsoleWorking) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reports a false stack overflow when a cancelled thread exits";
#endif
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    dup2(fds[1], STDOUT_FILENO);
    // Fill the pipe so the next write blocks until the parent reads.
    fcntl(STDOUT_FILENO, F_SETFL, O_NONBLOCK);
    const std::string filler(4096, '.');
    while (write(STDOUT_FILENO, filler.data(), filler.size()) > 0) {
    }
    fcntl(STDOUT_FILENO, F_SETFL, 0);
    pthread_t writer;
    pthread_create(
        &writer, nullptr,
        [](void*) -> void* {
          norvak::base::log::warn("line of the cancelled thread");
          for (;;) pause();
        },
        nullptr);
    usleep(200 * 1000);  // the writer is blocked in the write by now
    pthread_cancel(writer);
    pthread_join(writer, nullptr);
    norvak::base::log::error("line after the cancellation");
    _exit(0);
  }
  close(fds[1]);
  usleep(400 * 1000);  // let the child cancel its writer before the pipe drains
  std::string out;
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(out.find("line after the cancellation"), std::string::npos);
}
