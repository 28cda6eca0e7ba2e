// Local file replacement on a thread that is cancelled (pthread_cancel) while it writes: the
// replacement is never cut half-way, so no temporary file is left beside the target and the
// target holds its old contents or the new ones, whole. And the set-ID bits of a replaced file,
// kept only for the owner and group the new file ends with, through the model's file
// synchronisation and the downloads, which share the replacement.
#include "api/file_replace.h"

#include <dlfcn.h>
#include <grp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "api/file_io.h"
#include "api/model.h"
#include "api/robot.h"
#include "sim/sim_robot.h"

namespace {

// The owner and group of the files replaced in the set-ID test.
constexpr uid_t kFilesOwner = 1234;
constexpr gid_t kFilesGroup = 4242;

// While set, every fchmod that would make a file set-user-ID for another user than
// kFilesOwner, or set-group-ID for another group than kFilesGroup, is counted.
std::atomic<bool> watching_set_id{false};
std::atomic<int> set_id_for_another{0};

}  // namespace

// The test program's own fchmod takes the place of the C library's for the library under test.
extern "C" int fchmod(int fd, mode_t mode) noexcept {
  if (watching_set_id.load() && (mode & (S_ISUID | S_ISGID)) != 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || ((mode & S_ISUID) != 0 && st.st_uid != kFilesOwner) ||
        ((mode & S_ISGID) != 0 && st.st_gid != kFilesGroup)) {
      set_id_for_another.fetch_add(1);
    }
  }
  using Fchmod = int (*)(int, mode_t);
  static const auto next = reinterpret_cast<Fchmod>(dlsym(RTLD_NEXT, "fchmod"));
  return next(fd, mode);
}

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

// ---- Set-ID bits of a replaced file --------------------------------------------------------

// Who replaces the files: root (owner and group kept), an unprivileged user that has the
// files' group among its own (group only), or one that has not (neither).
enum class Writer { kRoot, kGroupMember, kStranger };
constexpr uid_t kUnprivileged = 65534;

// One column of the table: who replaces the files, and what they end with.
struct Column {
  std::string name;
  Writer writer;
  uid_t uid;  // the files' owner and group afterwards
  gid_t gid;
  mode_t set_id_kept;
};

struct RemovedAtEnd {
  fs::path folder;
  ~RemovedAtEnd() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

// Templates for the simulated robot's own URDF, whose first joint lies at (0, 0, 0.155).
const char* const kTemplateUrdf = R"(<?xml version="1.0"?>
<robot name="template">
  <joint name="joint1" type="revolute"><origin xyz="9 9 9" rpy="9 9 9"/></joint>
</robot>
)";
const char* const kTemplateYaml = "kinematics:\n  joint1:\n    x: 9\n";

std::string Octal(mode_t bits) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(bits));
  return text;
}

// The files each replacement writes, for the permission bits `bits`.
std::string UrdfName(mode_t bits) {
  return Octal(bits) + ".urdf";
}
std::string YamlName(mode_t bits) {
  return Octal(bits) + ".yaml";
}
std::string DownloadName(mode_t bits) {
  return Octal(bits) + ".txt";
}

// In the child: becomes the column's writer, then replaces each file in `folder` through the
// model's synchronisation and a download, against a simulated controller of its own. The process
// has no DDS participant before the fork (none is made in the parent), so the child may make
// its own. Ends with _exit: 0 when every call succeeded and no file was ever set-ID for
// another user or group.
[[noreturn]] void ReplaceAs(const Column& column, const fs::path& folder,
                            const std::vector<mode_t>& bits) {
  if (column.writer != Writer::kRoot) {
    const std::vector<gid_t> groups = column.writer == Writer::kGroupMember
                                          ? std::vector<gid_t>{kFilesGroup}
                                          : std::vector<gid_t>{};
    if (setgroups(groups.size(), groups.data()) != 0 ||
        setresgid(kUnprivileged, kUnprivileged, kUnprivileged) != 0 ||
        setresuid(kUnprivileged, kUnprivileged, kUnprivileged) != 0) {
      std::perror("dropping privileges");
      _exit(2);
    }
    prctl(PR_SET_DUMPABLE, 1);  // /proc/self stays readable, for the sanitizers
  }
  watching_set_id = true;
  try {
    norvak::sim::SimRobot sim;
    for (const mode_t b : bits) sim.PutFile(DownloadName(b), {'n', 'e', 'w'});
    Robot robot(sim.serial(), {"127.0.0.1"}, false);
    Model model(robot);
    FileIO io(robot);
    for (const mode_t b : bits) {
      model.SyncURDF((folder / UrdfName(b)).string());
      model.SyncKinematicsYAML((folder / YamlName(b)).string());
      io.DownloadTrajFile(DownloadName(b), folder.string());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "replacing as %s: %s\n", column.name.c_str(), e.what());
    _exit(3);
  }
  if (set_id_for_another.load() != 0) {
    std::fprintf(stderr, "replacing as %s: a file was set-ID for another owner or group\n",
                 column.name.c_str());
    _exit(4);
  }
  _exit(0);
}

// A replaced file keeps set-user-ID only where it keeps its owner and set-group-ID only where
// it keeps its group, as after any change of owner; downloads, whose contents come from the
// robot, keep neither. The bits are never set while the file has another owner or group.
TEST(FileReplaceSetIdTest, SetIdBitsStayOnlyWithTheOwnerAndGroupKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away and to become others";
  const std::vector<mode_t> bits = {04755, 02755, 06755};
  const std::vector<Column> columns = {
      {"owner and group kept", Writer::kRoot, kFilesOwner, kFilesGroup, S_ISUID | S_ISGID},
      {"group only", Writer::kGroupMember, kUnprivileged, kFilesGroup, S_ISGID},
      {"neither", Writer::kStranger, kUnprivileged, kUnprivileged, 0},
  };
  for (const auto& column : columns) {
    SCOPED_TRACE(column.name);
    char pattern[] = "/tmp/norvak_set_id_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const RemovedAtEnd removed{folder};
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    for (const mode_t b : bits) {
      WriteText(folder / UrdfName(b), kTemplateUrdf);
      WriteText(folder / YamlName(b), kTemplateYaml);
      WriteText(folder / DownloadName(b), "old");
      for (const auto& name : {UrdfName(b), YamlName(b), DownloadName(b)}) {
        const fs::path path = folder / name;
        if (chown(path.c_str(), kFilesOwner, kFilesGroup) != 0) {
          GTEST_SKIP() << "cannot give files away here (a user namespace?)";
        }
        ASSERT_EQ(chmod(path.c_str(), b), 0);
      }
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) ReplaceAs(column, folder, bits);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    for (const mode_t b : bits) {
      struct Row {
        std::string name;
        mode_t expected;
        std::string changed;  // a part of the new contents
      };
      const mode_t synced = b & ~((S_ISUID | S_ISGID) & ~column.set_id_kept);
      for (const Row& row :
           {Row{UrdfName(b), synced, "xyz=\"0 0 0.155\""}, Row{YamlName(b), synced, "z: 0.155"},
            Row{DownloadName(b), 0755, "new"}}) {
        SCOPED_TRACE(row.name);
        struct stat st {};
        ASSERT_EQ(lstat((folder / row.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, column.uid);
        EXPECT_EQ(st.st_gid, column.gid);
        EXPECT_EQ(Octal(st.st_mode & 07777), Octal(row.expected));
        EXPECT_NE(ReadText(folder / row.name).find(row.changed), std::string::npos);
      }
    }
    EXPECT_EQ(Entries(folder).size(), 3 * bits.size()) << "a temporary file was left";
  }
}

// Set-ID bits given for the new file are only ever kept from the file it replaces: a new file,
// or one replacing a file without them, is not made set-ID (the file may have changed since the
// caller looked at it).
TEST(FileReplaceSetIdTest, GivenSetIdBitsAreKeptOnlyFromTheReplacedFile) {
  const fs::path folder = ScratchFolder();
  const RemovedAtEnd removed{folder};
  struct Case {
    std::string name;
    mode_t before;  // 0: no file there
    mode_t expected;
  };
  for (const Case& c : std::vector<Case>{{"new", 0, 0755},
                                         {"plain", 0755, 0755},
                                         {"set-user-ID", 04755, 04755},
                                         {"set-group-ID", 02755, 02755},
                                         {"both", 06755, 06755}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder / c.name;
    if (c.before != 0) {
      WriteText(path, "old");
      ASSERT_EQ(chmod(path.c_str(), c.before), 0);
    }
    ASSERT_TRUE(ReplaceFile(path, "new", 3, 06755));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(Octal(st.st_mode & 07777), Octal(c.expected));
  }
}

}  // namespace
}  // namespace norvak::oxa
