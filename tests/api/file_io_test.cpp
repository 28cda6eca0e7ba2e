// File transfer end-to-end against the simulated controller: trajectory files, projects and
// collision meshes both ways, the upload limit, hostile names from the robot or the user, and
// local write failures that must leave no partial file.
#include "api/file_io.h"

#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/file_replace.h"
#include "api/robot.h"
#include "sim/sim_robot.h"
#include "tests/api/robot_fixture.h"

namespace {

// While set, fsync fails with `failing_fsync_errno` (EIO unless a test sets another) for every
// file in the folder `failing_fsync_folder` names (a disk that cannot flush), or, with
// `failing_fsync_of_folder` set, for that folder itself (a disk that cannot flush the folder's
// entries); other calls reach the C library's fsync. While `recording_fsync` is set, the path
// of every file or folder flushed is added to `flushed`.
std::atomic<bool> failing_fsync{false};
std::atomic<bool> failing_fsync_of_folder{false};
std::atomic<int> failing_fsync_errno{EIO};
std::string failing_fsync_folder;
std::atomic<bool> recording_fsync{false};
std::mutex flushed_mutex;
std::set<std::string> flushed;

std::string PathOf(int fd) {
  char entry[64];
  std::snprintf(entry, sizeof entry, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(entry, target, sizeof target - 1);
  return std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

// The test program's own fsync takes the place of the C library's for the library under test.
extern "C" int fsync(int fd) noexcept {
  if (recording_fsync.load()) {
    const std::lock_guard<std::mutex> lock(flushed_mutex);
    flushed.insert(PathOf(fd));
  }
  if (failing_fsync.load()) {
    const std::string path = PathOf(fd);
    if (failing_fsync_of_folder.load() ? path == failing_fsync_folder
                                       : path.rfind(failing_fsync_folder + "/", 0) == 0) {
      errno = failing_fsync_errno.load();
      return -1;
    }
  }
  using Fsync = int (*)(int);
  static const auto next = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  return next(fd);
}

namespace norvak::oxa {
namespace {

namespace fs = std::filesystem;
using norvak::sim::Channel;
using norvak::sim::FaultRule;
using test::MessageOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::UnorderedElementsAreArray;

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Every entry under the folder, recursively, as paths relative to it.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> entries;
  if (!fs::exists(root)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.insert(entry.path().lexically_relative(root).string());  // links stay links
  }
  return entries;
}

class FileIOTest : public test::ConnectedRobotTest {
 protected:
  void SetUp() override {
    StartSim();
    ConnectRobot();
    io = std::make_unique<FileIO>(*robot);
    char pattern[] = "/tmp/norvak_file_io_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override {
    io.reset();
    robot.reset();
    sim.reset();
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }

  std::size_t Sent(std::uint16_t procedure) const {
    return sim->request_count(Channel::kOperations, procedure);
  }

  // The local project folder root/Cell7 with its two files.
  fs::path MakeProject() const {
    const fs::path project = root / "Cell7";
    fs::create_directories(project);
    WriteFile(project / "Cell7.proj", Bytes("<project/>"));
    WriteFile(project / "Cell7.plan", Bytes("plan body"));
    return project;
  }

  std::unique_ptr<FileIO> io;
  fs::path root;
};

TEST_F(FileIOTest, TrajectoryFileTravelsBothWaysUnchanged) {
  const std::vector<std::vector<std::uint8_t>> contents = {
      Bytes("MoveJ 0 0 0\nMoveL 1 2 3\n"),
      {0x00, 0xff, 0x10, 0x00, 0x0a, 0x0d, 0x80},  // binary, with zero bytes
      {},                                          // empty: CRC 0
  };
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::string name = "traj_" + std::to_string(i) + ".txt";
    WriteFile(root / name, contents[i]);
    io->UploadTrajFile(root.string(), name);
    EXPECT_EQ(sim->file(name), contents[i]) << name;
    EXPECT_EQ(io->DownloadTrajFile(name), std::string(contents[i].begin(), contents[i].end()));
    io->DownloadTrajFile(name, (root / "down").string());
    EXPECT_EQ(ReadFile(root / "down" / name), contents[i]) << name;
  }
  const auto listed = io->traj_files_list();
  EXPECT_THAT(listed, ::testing::Contains("traj_1.txt"));
  EXPECT_EQ(sim->operation_requests(61).back().int_args, std::vector<int32_t>{0});  // empty file
}

TEST_F(FileIOTest, UploadLimitIsOneMillionBytes) {
  WriteFile(root / "exact.bin", std::vector<std::uint8_t>(1000000, 0x5a));
  io->UploadTrajFile(root.string(), "exact.bin");
  EXPECT_EQ(sim->file("exact.bin").size(), 1000000u);

  WriteFile(root / "over.bin", std::vector<std::uint8_t>(1000001, 0x5a));
  const std::size_t sent = Sent(61);
  try {
    io->UploadTrajFile(root.string(), "over.bin");
    FAIL() << "an upload over the limit was accepted";
  } catch (const std::length_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "[norvak::oxa::FileIO::UploadTrajFile] Size of the trajectory file [" +
                  (root / "over.bin").string() + "] has exceeded limit (1000001/1000000 bytes)");
  }
  EXPECT_EQ(Sent(61), sent);
}

TEST_F(FileIOTest, LocalFilesThatAreNotRegularFilesAreNotRead) {
  // A folder, a missing file and an endless device are refused before any byte is read.
  for (const auto& [dir, name] : std::vector<std::pair<std::string, std::string>>{
           {root.string(), ""}, {root.string(), "missing.txt"}, {"/dev", "zero"}}) {
    const std::string expected =
        "[norvak::oxa::FileIO::UploadTrajFile] Failed to load trajectory file [" +
        (fs::path(dir) / name).string() + "]";
    try {
      io->UploadTrajFile(dir, name);
      ADD_FAILURE() << name << " was uploaded";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
  EXPECT_EQ(Sent(61), 0u);
}

// A name holding a NUL would reach the robot cut short, over any file of the shorter name, and a
// local path holding one would read another file than the one named: each upload refuses it
// before anything is read or sent. Here every path cut at its NUL names a file that exists.
TEST_F(FileIOTest, UploadNamesHoldingNulAreRefused) {
  WriteFile(root / "a.txt", Bytes("local"));
  sim->PutFile("a.txt", Bytes("on the robot"));
  const std::string nul(1, '\0');
  const std::string file = (root / "a.txt").string();
  const std::string refused = "] contains a character that is not allowed (NUL)";  // shown as \0
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { io->UploadTrajFile(root.string(), "a.txt" + nul + "evil"); },
       "[norvak::oxa::FileIO::UploadTrajFile] The specified trajectory file [a.txt\\0evil" +
           refused},
      {[&] { io->UploadTrajFile(file + nul + "/sub", "b.txt"); },
       "[norvak::oxa::FileIO::UploadTrajFile] The specified trajectory file folder [" + file +
           "\\0/sub" + refused},
      {[&] { io->UploadProject(file + nul + "/Cell7"); },
       "[norvak::oxa::FileIO::UploadProject] The specified project folder [" + file + "\\0/Cell7" +
           refused},
      {[&] { io->UploadProject(file + nul + "x"); },  // P itself holds the NUL
       "[norvak::oxa::FileIO::UploadProject] The specified project folder [" + file + "\\0x" +
           refused},
  };
  for (const auto& [call, message] : cases) {
    try {
      call();
      ADD_FAILURE() << "uploaded: " << message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  EXPECT_EQ(Sent(61) + Sent(64), 0u);
  EXPECT_EQ(sim->file("a.txt"), Bytes("on the robot"));
}

// A save folder holding a NUL would be cut there by every system call ("out/a\0/../b" saved
// into out/a): each download refuses it before anything is requested or created.
TEST_F(FileIOTest, SaveFoldersHoldingNulAreRefused) {
  sim->PutFile("t.txt", Bytes("trajectory"));
  const std::string shown = (root / "out" / "a").string() + "\\0/../b";
  const std::string folder = (root / "out" / "a").string() + std::string(1, '\0') + "/../b";
  const std::string refused =
      "The specified save folder [" + shown + "] contains a character that is not allowed (NUL)";
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { io->DownloadTrajFile("t.txt", folder); }, "DownloadTrajFile"},
      {[&] { io->DownloadProject("DemoProject", folder); }, "DownloadProject"},
      {[&] { io->DownloadCollisionMesh(folder); }, "DownloadCollisionMesh"},
      // The folder cut at the NUL already exists: nothing is saved into it either.
      {[&] {
         fs::create_directories(root / "out" / "a");
         io->DownloadTrajFile("t.txt", folder);
       },
       "DownloadTrajFile"},
  };
  for (const auto& [call, op] : cases) {
    SCOPED_TRACE(op);
    try {
      call();
      ADD_FAILURE() << "saved into " << shown;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "[norvak::oxa::FileIO::" + op + "] " + refused);
    }
  }
  EXPECT_EQ(Sent(60) + Sent(62) + Sent(63) + Sent(65) + Sent(5) + Sent(66), 0u);
  EXPECT_EQ(Tree(root), (std::set<std::string>{"out", "out/a"}));
}

TEST_F(FileIOTest, ProjectsTravelBothWays) {
  const fs::path project = MakeProject();

  io->UploadProject(project.string());
  EXPECT_EQ(sim->file("Cell7.proj"), Bytes("<project/>"));
  EXPECT_EQ(sim->file("Cell7.plan"), Bytes("plan body"));
  EXPECT_THAT(io->projects_list(), ::testing::Contains("Cell7"));

  for (int run = 0; run < 2; ++run) {  // a second download overwrites the first
    io->DownloadProject("Cell7", (root / "out").string());
    EXPECT_EQ(Tree(root / "out"), (std::set<std::string>{"Cell7", "Cell7/Cell7.proj",
                                                         "Cell7/Cell7.plan", "Cell7/.project"}));
    EXPECT_EQ(ReadFile(root / "out" / "Cell7" / "Cell7.plan"), Bytes("plan body"));
    EXPECT_EQ(fs::file_size(root / "out" / "Cell7" / ".project"), 0u);
  }
}

// Links planted at the names a project download writes, each to a file outside the target
// folder: the download replaces the links and creates, truncates or writes nothing outside.
// The marker's link leads once to a file that exists and once to one that does not.
TEST_F(FileIOTest, ProjectDownloadNeverFollowsLinksOutOfItsFolder) {
  const fs::path project = MakeProject();
  io->UploadProject(project.string());

  const fs::path outside = root / "outside";
  const fs::path target = root / "save" / "Cell7";
  fs::create_directories(outside);
  WriteFile(outside / "kept", Bytes("outside data"));
  for (const std::string marker_target : {"kept", "missing"}) {
    fs::remove_all(root / "save");
    fs::create_directories(target);
    fs::create_symlink(outside / marker_target, target / ".project");
    fs::create_symlink(outside / "kept", target / "Cell7.proj");
    fs::create_symlink(outside / "kept", target / "Cell7.plan");

    io->DownloadProject("Cell7", (root / "save").string());
    EXPECT_EQ(Tree(outside), std::set<std::string>{"kept"}) << marker_target;
    EXPECT_EQ(ReadFile(outside / "kept"), Bytes("outside data")) << marker_target;
    for (const char* name : {".project", "Cell7.proj", "Cell7.plan"}) {
      EXPECT_FALSE(fs::is_symlink(target / name)) << name;
    }
    EXPECT_EQ(fs::file_size(target / ".project"), 0u);
    EXPECT_EQ(ReadFile(target / "Cell7.plan"), Bytes("plan body"));
  }
}

// The project's folder below the save folder is never entered through a symbolic link planted
// in its place, as a trajectory file's subfolder is not; the save folder itself may be a link.
TEST_F(FileIOTest, ProjectFolderIsNeverReachedThroughALink) {
  io->UploadProject(MakeProject().string());
  const fs::path outside = root / "outside";
  const fs::path save = root / "save";
  fs::create_directories(outside);
  fs::create_directories(save);
  const std::set<std::string> files = {"Cell7.proj", "Cell7.plan", ".project"};
  for (const auto& name : files) WriteFile(outside / name, Bytes("outside data"));
  fs::create_directory_symlink(outside, save / "Cell7");

  EXPECT_EQ(MessageOf([&] { io->DownloadProject("Cell7", save.string()); }),
            "[norvak::oxa::FileIO::DownloadProject] Failed to save file [" +
                (save / "Cell7" / "Cell7.proj").string() + "]");
  EXPECT_EQ(Tree(outside), files);
  for (const auto& name : files) EXPECT_EQ(ReadFile(outside / name), Bytes("outside data"));
  EXPECT_TRUE(fs::is_symlink(save / "Cell7"));

  fs::remove(save / "Cell7");
  fs::create_directory_symlink(save, root / "save_link");
  io->DownloadProject("Cell7", (root / "save_link").string());
  EXPECT_EQ(Tree(save), (std::set<std::string>{"Cell7", "Cell7/Cell7.proj", "Cell7/Cell7.plan",
                                               "Cell7/.project"}));
}

// Names up to the file-name limit of 255 bytes download like any other: the temporary file
// beside each one has a short name of its own.
TEST_F(FileIOTest, NamesNearTheFileNameLimitDownload) {
  const std::string traj = std::string(246, 't') + ".txt";
  const std::string project(245, 'p');    // its files' names are 250 bytes long
  const std::string link_name(251, 'l');  // its mesh is saved as 255 bytes
  ASSERT_EQ(traj.size(), 250u);
  WriteFile(root / traj, Bytes("trajectory"));
  io->UploadTrajFile(root.string(), traj);
  fs::create_directories(root / project);
  WriteFile(root / project / (project + ".proj"), Bytes("proj"));
  WriteFile(root / project / (project + ".plan"), Bytes("plan"));
  io->UploadProject((root / project).string());
  sim->SetUrdf("<robot><link name=\"" + link_name +
               "\"><collision><geometry><mesh filename=\"m.stl\"/></geometry></collision>"
               "</link></robot>");
  sim->PutMesh("m.stl", Bytes("mesh"));

  const fs::path out = root / "out";
  io->DownloadTrajFile(traj, out.string());
  io->DownloadProject(project, out.string());
  io->DownloadCollisionMesh(out.string());
  EXPECT_EQ(ReadFile(out / traj), Bytes("trajectory"));
  EXPECT_EQ(ReadFile(out / project / (project + ".plan")), Bytes("plan"));
  EXPECT_EQ(ReadFile(out / (link_name + ".stl")), Bytes("mesh"));
  EXPECT_EQ(Tree(out), (std::set<std::string>{traj, project, project + "/" + project + ".proj",
                                              project + "/" + project + ".plan",
                                              project + "/.project", link_name + ".stl"}));
}

// The first file is sent before the second is read: a missing second file fails the upload
// with the first already on the robot.
TEST_F(FileIOTest, ProjectUploadStopsAtTheFirstFileThatFails) {
  const fs::path project = root / "Half";
  fs::create_directories(project);
  WriteFile(project / "Half.proj", Bytes("first"));  // Half.plan is missing
  const std::string message = MessageOf([&] { io->UploadProject(project.string()); });
  EXPECT_EQ(message, "[norvak::oxa::FileIO::UploadProject] Failed to load project file [" +
                         (project / "Half.plan").string() + "]");
  EXPECT_EQ(sim->file("Half.proj"), Bytes("first"));
}

// The project is the path's last component, which is empty for a path that ends with a
// separator: the files read and sent are then the bare ".proj" and ".plan".
TEST_F(FileIOTest, ProjectPathEndingWithASeparatorNamesTheBareSuffixes) {
  const fs::path project = MakeProject();
  EXPECT_EQ(MessageOf([&] { io->UploadProject(project.string() + "/"); }),
            "[norvak::oxa::FileIO::UploadProject] Failed to load project file [" +
                (project / ".proj").string() + "]");
  EXPECT_EQ(Sent(64), 0u);

  WriteFile(project / ".proj", Bytes("bare proj"));
  WriteFile(project / ".plan", Bytes("bare plan"));
  io->UploadProject(project.string() + "/");
  EXPECT_EQ(sim->file(".proj"), Bytes("bare proj"));
  EXPECT_EQ(sim->file(".plan"), Bytes("bare plan"));
  EXPECT_FALSE(sim->has_file("Cell7.proj"));
}

TEST_F(FileIOTest, ProjectUploadNeedsIdle) {
  sim->SetCtrlMode(6);
  // An upload that still sees IDLE would go on.
  for (int i = 0; i < 300 && robot->mode() != Mode::NRT_JOINT_POSITION; ++i) usleep(10000);
  ASSERT_EQ(robot->mode(), Mode::NRT_JOINT_POSITION);
  EXPECT_THROW(
      {
        try {
          io->UploadProject((root / "Nothing").string());
        } catch (const std::logic_error& e) {
          EXPECT_STREQ(e.what(), "[norvak::oxa::FileIO::UploadProject] Robot is not in IDLE mode");
          throw;
        }
      },
      std::logic_error);
}

TEST_F(FileIOTest, MissingNamesAreReportedWithoutCreatingAnything) {
  EXPECT_EQ(MessageOf([&] { io->DownloadTrajFile("nope.txt", (root / "a").string()); }),
            "[norvak::oxa::FileIO::DownloadTrajFile] The specified trajectory file [nope.txt] does "
            "not exist");
  EXPECT_EQ(MessageOf([&] { io->DownloadProject("Nope", (root / "b").string()); }),
            "[norvak::oxa::FileIO::DownloadProject] The specified project [Nope] does not exist");
  EXPECT_TRUE(Tree(root).empty());
}

// Names the robot lists (or a user passes) that would lead out of the target folder, or name
// no file (an embedded NUL), are refused before anything is requested or created. A project
// name is one entry of the folder, so a folder part or "." is refused there too.
TEST_F(FileIOTest, HostileNamesNeverWriteOutsideTheTarget) {
  const std::vector<std::string> leaving = {
      "",          "/tmp/abs.txt", "../escape.txt", "..",
      "a/../../b", "sub/../x.txt", "sub/../..",     std::string("nul\0x", 5)};
  std::vector<std::string> projects = leaving;
  projects.insert(projects.end(), {"sub/file.txt", "."});
  sim->SetOperationReplyHook(60,
                             [&](const auto&, auto& reply) { reply.string_container = leaving; });
  sim->SetOperationReplyHook(63,
                             [&](const auto&, auto& reply) { reply.string_container = projects; });
  const fs::path target = root / "inside" / "target";
  for (const auto& name : leaving) {
    try {
      io->DownloadTrajFile(name, target.string());
      ADD_FAILURE() << name << " was saved";
    } catch (const std::invalid_argument& e) {
      std::string shown;  // a NUL is shown as \0
      for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
      const std::string expected =
          "[norvak::oxa::FileIO::DownloadTrajFile] The trajectory file name [" + shown +
          "] must name a file inside the save folder: not empty, not absolute, without \"..\"";
      EXPECT_STREQ(e.what(), expected.c_str());
    }
  }
  for (const auto& name : projects) {
    EXPECT_THROW(io->DownloadProject(name, target.string()), std::invalid_argument) << name;
  }
  EXPECT_TRUE(Tree(root).empty());
  EXPECT_EQ(Sent(62) + Sent(65), 0u);
}

// The shared rule for names saved below a folder holds on its own: the system calls end a name
// at its first NUL, so "..\0/x" would reach "..".
TEST(StaysBelowTest, NamesHoldingNulAreRefused) {
  for (const std::string& name :
       {std::string("..\0/x", 5), std::string("a\0b", 3), std::string("x/..\0", 5)}) {
    EXPECT_FALSE(StaysBelow(name)) << name.size();
  }
  EXPECT_TRUE(StaysBelow("a..b/x"));
}

// A project or link name becomes one entry of the save folder: dots inside it are no ".."
// component, so such names are saved like any other.
TEST_F(FileIOTest, DotsInsideProjectAndLinkNamesAreSaved) {
  const fs::path out = root / "out";
  for (const std::string project : {"a..b", "..hidden", "end.."}) {
    fs::create_directories(root / project);
    WriteFile(root / project / (project + ".proj"), Bytes("proj of " + project));
    WriteFile(root / project / (project + ".plan"), Bytes("plan of " + project));
    io->UploadProject((root / project).string());
    io->DownloadProject(project, out.string());
    EXPECT_EQ(ReadFile(out / project / (project + ".plan")), Bytes("plan of " + project));
    EXPECT_EQ(Tree(out / project),
              (std::set<std::string>{project + ".proj", project + ".plan", ".project"}));
  }
  const std::string mesh =
      R"(<collision><geometry><mesh filename="m.stl"/></geometry></collision>)";
  sim->SetUrdf("<robot><link name=\"base..v2\">" + mesh + "</link><link name=\"..tool\">" + mesh +
               "</link></robot>");
  sim->PutMesh("m.stl", Bytes("mesh"));
  io->DownloadCollisionMesh((root / "meshes").string());
  EXPECT_EQ(Tree(root / "meshes"), (std::set<std::string>{"base..v2.stl", "..tool.stl"}));
  EXPECT_EQ(ReadFile(root / "meshes" / "base..v2.stl"), Bytes("mesh"));
}

// A trajectory file is saved under its name below the save folder: dots inside a name are no
// ".." component, and a folder part names a subfolder that is already there.
TEST_F(FileIOTest, TrajectoryNamesThatStayInsideAreSaved) {
  const fs::path out = root / "out";
  fs::create_directories(out / "sub");
  const std::vector<std::pair<std::string, std::string>> cases = {
      // name on the robot, file saved below the folder
      {"a..b.txt", "a..b.txt"},    {"..hidden", "..hidden"}, {"end..", "end.."},
      {"sub/x.txt", "sub/x.txt"},  {"./dot.txt", "dot.txt"}, {"sub//y.txt", "sub/y.txt"},
      {"sub/./z.txt", "sub/z.txt"}};
  for (const auto& [name, saved] : cases) {
    sim->PutFile(name, Bytes("body of " + name));
    io->DownloadTrajFile(name, out.string());
    EXPECT_EQ(ReadFile(out / saved), Bytes("body of " + name)) << name;
  }
  EXPECT_EQ(Tree(out), (std::set<std::string>{"a..b.txt", "..hidden", "end..", "dot.txt", "sub",
                                              "sub/x.txt", "sub/y.txt", "sub/z.txt"}));
}

// A subfolder that a trajectory file's name leads into is neither created nor entered through
// a symbolic link planted in the save folder; such a name, like ".", cannot be saved there.
TEST_F(FileIOTest, TrajectoryNamesThatCannotBeSavedThereFail) {
  const fs::path out = root / "out";
  const fs::path outside = root / "outside";
  fs::create_directories(out);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, out / "linked");
  for (const std::string name : {"missing/x.txt", "linked/x.txt", "."}) {
    sim->PutFile(name, Bytes("body"));
    EXPECT_EQ(MessageOf([&] { io->DownloadTrajFile(name, out.string()); }),
              "[norvak::oxa::FileIO::DownloadTrajFile] Failed to save file [" +
                  (out / name).string() + "]");
  }
  EXPECT_EQ(Tree(out), std::set<std::string>{"linked"});
  EXPECT_TRUE(Tree(outside).empty());
}

// A download that replaces a file keeps the file's permission bits. A new file gets the usual
// bits under the umask, and so does one that replaces a link: the link's target, with bits of
// its own, is not looked at.
TEST_F(FileIOTest, ReplacedFilesKeepTheirPermissionBits) {
  const mode_t umask_bits = ::umask(022);
  ::umask(umask_bits);
  const mode_t fresh = 0666 & ~umask_bits;
  const fs::path out = root / "out";
  fs::create_directories(out);
  WriteFile(root / "target", Bytes("outside"));
  ASSERT_EQ(::chmod((root / "target").c_str(), 0700), 0);
  enum class Before { kNothing, kFile, kLink };
  struct Case {
    std::string name;
    Before before;
    mode_t bits;  // of the file there before
    mode_t expected;
  };
  const std::vector<Case> cases = {
      {"private.txt", Before::kFile, 0600, 0600}, {"script.sh", Before::kFile, 0755, 0755},
      {"locked.txt", Before::kFile, 0440, 0440},  {"new.txt", Before::kNothing, 0, fresh},
      {"link.txt", Before::kLink, 0, fresh},
  };
  for (const auto& c : cases) {
    sim->PutFile(c.name, Bytes("new contents"));
    const fs::path path = out / c.name;
    if (c.before == Before::kFile) {
      WriteFile(path, Bytes("previous"));
      ASSERT_EQ(::chmod(path.c_str(), c.bits), 0);
    } else if (c.before == Before::kLink) {
      fs::create_symlink(root / "target", path);
    }
    io->DownloadTrajFile(c.name, out.string());
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.expected) << c.name;
    EXPECT_EQ(ReadFile(path), Bytes("new contents")) << c.name;
  }
  struct stat target {};
  ASSERT_EQ(::stat((root / "target").c_str(), &target), 0);
  EXPECT_EQ(target.st_mode & 07777, 0700u);
  EXPECT_EQ(ReadFile(root / "target"), Bytes("outside"));
}

// Run by root, a download that replaces someone's file gives it back to its owner and group;
// a link in its place is replaced by a file of the process's own, its target left alone.
TEST_F(FileIOTest, ReplacedFilesKeepTheirOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  const fs::path out = root / "out";
  fs::create_directories(out);
  WriteFile(root / "target", Bytes("outside"));
  ASSERT_EQ(::chown((root / "target").c_str(), 4323, 8767), 0);
  sim->PutFile("theirs.txt", Bytes("new contents"));
  sim->PutFile("link.txt", Bytes("new contents"));
  WriteFile(out / "theirs.txt", Bytes("previous"));
  ASSERT_EQ(::chown((out / "theirs.txt").c_str(), 4321, 8765), 0);
  ASSERT_EQ(::chmod((out / "theirs.txt").c_str(), 0640), 0);
  fs::create_symlink(root / "target", out / "link.txt");
  io->DownloadTrajFile("theirs.txt", out.string());
  io->DownloadTrajFile("link.txt", out.string());
  struct stat st {};
  ASSERT_EQ(::lstat((out / "theirs.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(out / "theirs.txt"), Bytes("new contents"));
  ASSERT_EQ(::lstat((out / "link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(::stat((root / "target").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4323u);
  EXPECT_EQ(ReadFile(root / "target"), Bytes("outside"));
}

TEST_F(FileIOTest, CollisionMeshesLandInAFreshFolderNamedByLink) {
  const fs::path target = root / "fresh" / "meshes";
  io->DownloadCollisionMesh(target.string());
  const std::set<std::string> expected = {"base_link.stl", "link1.stl", "link2.stl",
                                          "link3.stl",     "link4.stl", "link5.stl",
                                          "link6.stl",     "link7.stl", "flange.stl"};
  EXPECT_EQ(Tree(target), expected);
  std::vector<std::string> requested;
  for (const auto& r : sim->operation_requests(66)) requested.push_back(r.string_args[0]);
  EXPECT_THAT(requested, UnorderedElementsAreArray(sim->mesh_names()));
  for (const auto& name : expected) EXPECT_GT(fs::file_size(target / name), 0u) << name;
}

TEST_F(FileIOTest, MeshNamesFollowTheUrdf) {
  sim->SetUrdf(R"(<robot name="r">
    <link name="base"><collision><geometry><mesh filename="package://pkg/meshes/base.STL"/></geometry></collision></link>
    <link name="link1"><collision><geometry><mesh filename="meshes/link1.stl"/></geometry></collision></link>
    <link name="bare"><collision><geometry><mesh filename="meshes/noext"/></geometry></collision></link>
    <link name="nomesh"><visual/></link>
    <link name="base"><collision><geometry><mesh filename="other/second.obj"/></geometry></collision></link>
  </robot>)");
  sim->PutMesh("pkg/meshes/base.STL", Bytes("base"));
  sim->PutMesh("meshes/link1.stl", Bytes("one"));
  sim->PutMesh("meshes/noext", Bytes("bare"));
  io->DownloadCollisionMesh(root.string());
  EXPECT_EQ(Tree(root), (std::set<std::string>{"base.STL", "link1.stl", "bare"}));
  EXPECT_EQ(ReadFile(root / "base.STL"), Bytes("base"));
  std::vector<std::string> requested;
  for (const auto& r : sim->operation_requests(66)) requested.push_back(r.string_args[0]);
  EXPECT_THAT(requested, UnorderedElementsAreArray(
                             {"pkg/meshes/base.STL", "meshes/link1.stl", "meshes/noext"}));
}

TEST_F(FileIOTest, UnusableUrdfsFailBeforeAnythingIsCreated) {
  const std::string mesh =
      R"(<collision><geometry><mesh filename="m.stl"/></geometry></collision>)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<robot", "Failed to parse the URDF obtained from server"},
      {"<model/>", "Failed to find <robot> field in URDF"},
      {"<robot><link name=\"a\">" + mesh + "</link><link>" + mesh + "</link></robot>",
       "Invalid link contained in URDF"},
      {"<robot><link name=\"../up\">" + mesh + "</link></robot>", "Link name [../up]"},
      {"<robot><link name=\"/abs\">" + mesh + "</link></robot>", "Link name [/abs]"},
      {"<robot><link name=\"a/b\">" + mesh + "</link></robot>", "Link name [a/b]"},
      {"<robot><link name=\"\">" + mesh + "</link></robot>", "Link name []"},
      {"<robot><link name=\"..\">" + mesh + "</link></robot>", "Link name [..]"},
      {"<robot><link name=\".\">" + mesh + "</link></robot>", "Link name [.]"},
      {"<robot><link name=\"a\"><collision><geometry><mesh filename=\"x.stl\"/></geometry>"
       "</collision></link><link name=\"a.stl\"><collision><geometry><mesh filename=\"noext\"/>"
       "</geometry></collision></link></robot>",
       "Links [a] and [a.stl] in URDF would both save their mesh as [a.stl]"},
  };
  sim->PutMesh("m.stl", Bytes("m"));
  sim->PutMesh("x.stl", Bytes("x"));
  sim->PutMesh("noext", Bytes("n"));
  const fs::path target = root / "never";
  for (const auto& [urdf, text] : cases) {
    sim->SetUrdf(urdf);
    try {
      io->DownloadCollisionMesh(target.string());
      ADD_FAILURE() << urdf;
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("[norvak::oxa::FileIO::DownloadCollisionMesh] " + text))
          << urdf;
    }
  }
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(Sent(66), 0u);
}

TEST_F(FileIOTest, CorruptDownloadsWriteNothing) {
  WriteFile(root / "t.txt", Bytes("payload"));
  io->UploadTrajFile(root.string(), "t.txt");
  for (const auto kind : {FaultRule::Kind::kWrongCrc, FaultRule::Kind::kWrongFileName}) {
    FaultRule fault;
    fault.kind = kind;
    sim->InjectFault(Channel::kOperations, 62, fault);
    EXPECT_EQ(MessageOf([&] { io->DownloadTrajFile("t.txt", (root / "out").string()); }),
              "[norvak::oxa::FileIO::DownloadTrajFile] Failed to download trajectory file [t.txt]");
    sim->ClearFaults();
  }
  EXPECT_FALSE(fs::exists(root / "out"));
}

TEST_F(FileIOTest, WriteFailuresLeaveNoPartialFile) {
  WriteFile(root / "big.bin", std::vector<std::uint8_t>(200000, 0x11));
  io->UploadTrajFile(root.string(), "big.bin");
  const fs::path out = root / "out";
  fs::create_directories(out);
  WriteFile(out / "big.bin", Bytes("previous"));

  // A full disk: the process may not write files past 64 KiB.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  const std::string message = MessageOf([&] { io->DownloadTrajFile("big.bin", out.string()); });
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(message, "[norvak::oxa::FileIO::DownloadTrajFile] Failed to save file [" +
                         (out / "big.bin").string() + "]");
  EXPECT_EQ(Tree(out), std::set<std::string>{"big.bin"});   // no temporary left behind
  EXPECT_EQ(ReadFile(out / "big.bin"), Bytes("previous"));  // the earlier file is whole

  // A folder no file can be created in (procfs refuses even the superuser).
  EXPECT_EQ(MessageOf([&] { io->DownloadTrajFile("big.bin", "/proc"); }),
            "[norvak::oxa::FileIO::DownloadTrajFile] Failed to save file [/proc/big.bin]");
}

// A disk that cannot flush the new file: the download fails and the previous file stays whole,
// since the new one replaces it only once its bytes are on the disk.
TEST_F(FileIOTest, FlushFailureIsReportedAndKeepsThePreviousFile) {
  WriteFile(root / "t.txt", Bytes("new contents"));
  io->UploadTrajFile(root.string(), "t.txt");
  const fs::path out = root / "out";
  fs::create_directories(out);
  WriteFile(out / "t.txt", Bytes("previous"));
  failing_fsync_folder = fs::canonical(out).string();
  failing_fsync = true;
  const std::string message = MessageOf([&] { io->DownloadTrajFile("t.txt", out.string()); });
  failing_fsync = false;
  EXPECT_EQ(message, "[norvak::oxa::FileIO::DownloadTrajFile] Failed to save file [" +
                         (out / "t.txt").string() + "]");
  EXPECT_EQ(Tree(out), std::set<std::string>{"t.txt"});
  EXPECT_EQ(ReadFile(out / "t.txt"), Bytes("previous"));
  io->DownloadTrajFile("t.txt", out.string());  // a disk that flushes again
  EXPECT_EQ(ReadFile(out / "t.txt"), Bytes("new contents"));
}

// The folder holding the new file is flushed after the rename, so that the file's new entry
// survives a power loss. When it cannot be flushed the download fails, although the file was
// already replaced and no temporary is left: the save is not known to last.
TEST_F(FileIOTest, FolderFlushFailureIsReported) {
  const fs::path out = root / "out";
  fs::create_directories(out / "sub");
  for (const std::string name : {"t.txt", "sub/t.txt"}) {
    sim->PutFile(name, Bytes("new contents"));
    WriteFile(out / name, Bytes("previous"));
    failing_fsync_folder = fs::canonical((out / name).parent_path()).string();
    failing_fsync_of_folder = true;
    failing_fsync = true;
    const std::string message = MessageOf([&] { io->DownloadTrajFile(name, out.string()); });
    failing_fsync = false;
    failing_fsync_of_folder = false;
    EXPECT_EQ(message, "[norvak::oxa::FileIO::DownloadTrajFile] Failed to save file [" +
                           (out / name).string() + "]");
    EXPECT_EQ(ReadFile(out / name), Bytes("new contents")) << name;
  }
  EXPECT_EQ(Tree(out), (std::set<std::string>{"t.txt", "sub", "sub/t.txt"}));
}

// Each folder a download creates is flushed into its parent, so that the folder, and the file
// saved in it, survive a power loss. A parent that cannot be flushed fails the call as a folder
// that cannot be created, before anything is saved, and the new folders go again: the same
// download retried on a disk that flushes creates them anew and flushes every parent. A file
// system that cannot flush folders at all (EINVAL) counts as flushed. Each operation creates
// out/new/deep (and the project's own folder below it), and the flush fails once at the
// existing folder out, once at out/new.
TEST_F(FileIOTest, FoldersCreatedForADownloadAreFlushedIntoTheirParents) {
  WriteFile(root / "t.txt", Bytes("trajectory"));
  io->UploadTrajFile(root.string(), "t.txt");
  const fs::path project = MakeProject();
  io->UploadProject(project.string());
  const fs::path out = root / "out";
  fs::create_directories(out);
  const fs::path deep = out / "new" / "deep";
  struct Operation {
    const char* name;
    std::function<void()> run;
    fs::path created;  // the folder the message names
    std::set<std::string> saved;
  };
  const std::vector<Operation> operations = {
      {"DownloadTrajFile", [&] { io->DownloadTrajFile("t.txt", deep.string()); }, deep, {"t.txt"}},
      {"DownloadProject",
       [&] { io->DownloadProject("Cell7", deep.string()); },
       deep / "Cell7",
       {"Cell7", "Cell7/Cell7.proj", "Cell7/Cell7.plan", "Cell7/.project"}},
      {"DownloadCollisionMesh",
       [&] { io->DownloadCollisionMesh(deep.string()); },
       deep,
       {"base_link.stl", "link1.stl", "link2.stl", "link3.stl", "link4.stl", "link5.stl",
        "link6.stl", "link7.stl", "flange.stl"}},
  };
  const std::string canonical_out = fs::canonical(out).string();
  for (const auto& op : operations) {
    for (const std::string& failing : {canonical_out, canonical_out + "/new"}) {
      SCOPED_TRACE(std::string(op.name) + " with " + failing + " failing");
      fs::remove_all(out / "new");
      failing_fsync_folder = failing;
      failing_fsync_of_folder = true;
      failing_fsync = true;
      try {
        op.run();
        ADD_FAILURE() << "no error";
      } catch (const fs::filesystem_error& e) {
        EXPECT_THAT(e.what(),
                    HasSubstr("[norvak::oxa::FileIO::" + std::string(op.name) +
                              "] Failed to create directory [" + op.created.string() + "]: "));
        EXPECT_EQ(e.code(), std::error_code(EIO, std::generic_category()));
      }
      failing_fsync = false;
      failing_fsync_of_folder = false;
      EXPECT_FALSE(fs::exists(out / "new"));  // nothing saved, no folder left unflushed

      {
        const std::lock_guard<std::mutex> lock(flushed_mutex);
        flushed.clear();
      }
      recording_fsync = true;
      op.run();
      recording_fsync = false;
      std::set<std::string> seen;
      {
        const std::lock_guard<std::mutex> lock(flushed_mutex);
        seen = flushed;
      }
      EXPECT_THAT(
          seen, IsSupersetOf({canonical_out, canonical_out + "/new", canonical_out + "/new/deep"}));
      EXPECT_EQ(Tree(deep), op.saved);

      fs::remove_all(out / "new");
      failing_fsync_of_folder = true;
      failing_fsync = true;
      failing_fsync_errno = EINVAL;
      op.run();
      failing_fsync_errno = EIO;
      failing_fsync = false;
      failing_fsync_of_folder = false;
      EXPECT_EQ(Tree(deep), op.saved);
    }
  }
}

TEST_F(FileIOTest, FolderThatCannotBeCreatedIsAFilesystemError) {
  WriteFile(root / "t.txt", Bytes("x"));
  io->UploadTrajFile(root.string(), "t.txt");
  WriteFile(root / "plain", Bytes("a file, not a folder"));
  try {
    io->DownloadTrajFile("t.txt", (root / "plain" / "sub").string());
    FAIL() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_THAT(e.what(),
                HasSubstr("[norvak::oxa::FileIO::DownloadTrajFile] Failed to create directory [" +
                          (root / "plain" / "sub").string() + "]: "));
  }
}

}  // namespace
}  // namespace norvak::oxa
