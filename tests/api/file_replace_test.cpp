// Local file replacement on a thread that is cancelled (pthread_cancel) while it writes: the
// replacement is never cut half-way, so no temporary file is left beside the target and the
// target holds its old contents or the new ones, whole.
#include "api/file_replace.h"

#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace norvak::oxa {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A folder in memory where there is one, so that the many large writes stay cheap.
fs::path ScratchFolder() {
  const fs::path shm = "/dev/shm";
  const fs::path base = access(shm.c_str(), W_OK) == 0 ? shm : fs::path(::testing::TempDir());
  const fs::path folder = base / ("norvak_replace_cancel_" + std::to_string(getpid()));
  fs::create_directories(folder);
  return folder;
}

struct Replacement {
  fs::path target;
  const std::string* contents = nullptr;
};

void* Replace(void* arg) {
  const auto* replacement = static_cast<const Replacement*>(arg);
  ReplaceFile(replacement->target, replacement->contents->data(), replacement->contents->size());
  return nullptr;
}

TEST(FileReplaceTest, ThreadCancelledWhileReplacingLeavesNoPartOfTheReplacement) {
  const fs::path folder = ScratchFolder();
  const fs::path target = folder / "target";
  const std::string old_contents = "old";
  const std::string new_contents(8 << 20, 'n');
  const Replacement replacement{target, &new_contents};
  // The cancellation lands at a different moment of the replacement in each cycle.
  for (int cycle = 0; cycle < 40; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    WriteText(target, old_contents);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, &Replace, const_cast<Replacement*>(&replacement)),
              0);
    usleep(static_cast<useconds_t>(cycle * 100));
    pthread_cancel(thread);
    pthread_join(thread, nullptr);
    EXPECT_EQ(Entries(folder), std::set<std::string>{"target"}) << "a temporary file was left";
    const std::string now = ReadText(target);
    EXPECT_TRUE(now == old_contents || now == new_contents)
        << "the target holds " << now.size() << " bytes";
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// Folders made for a download are made whole: a cancelled call leaves each one created and
// flushed, or not there, never one that a later call would take as done.
TEST(FileReplaceTest, ThreadCancelledWhileCreatingFoldersLeavesThemUsable) {
  const fs::path folder = ScratchFolder();
  for (int cycle = 0; cycle < 20; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const fs::path deep = folder / ("c" + std::to_string(cycle)) / "a" / "b" / "c" / "d";
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void* arg) -> void* {
                    CreateFolders(*static_cast<const fs::path*>(arg));
                    return nullptr;
                  },
                  const_cast<fs::path*>(&deep)),
              0);
    usleep(static_cast<useconds_t>(cycle * 20));
    pthread_cancel(thread);
    void* result = nullptr;
    pthread_join(thread, &result);
    EXPECT_NE(result, PTHREAD_CANCELED) << "cut inside CreateFolders";
    EXPECT_TRUE(fs::is_directory(deep));
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace norvak::oxa
