// Messages that quote a caller's text (names of files, projects, devices, grippers, links,
// tools, work coordinates, a serial number) show it whole, control characters written as
// escapes: a NUL would otherwise end the message at that point, hiding the rest of the text and
// of the message. Each row checks the whole message, read as the C string callers see.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/device.h"
#include "api/file_io.h"
#include "api/gripper.h"
#include "api/model.h"
#include "api/robot.h"
#include "api/tool.h"
#include "api/work_coord.h"
#include "sim/sim_robot.h"
#include "tests/api/robot_fixture.h"

namespace norvak::oxa {
namespace {

namespace fs = std::filesystem;

class QuotedTextTest : public test::ConnectedRobotTest {
 protected:
  void SetUp() override {
    StartSim();
    ConnectRobot();
    folder = fs::temp_directory_path() / ("quoted_text_" + std::to_string(::getpid()));
  }
  void TearDown() override { fs::remove_all(folder); }

  fs::path folder;
};

TEST_F(QuotedTextTest, CallersTextIsShownWholeWithItsNul) {
  const std::string nul(1, '\0');
  const std::string name = "a" + nul + "b";  // shown as a\0b
  FileIO io(*robot);
  Device device(*robot);
  Gripper gripper(*robot);
  Model model(*robot);
  Tool tool(*robot);
  WorkCoord work_coord(*robot);
  const std::string dir = folder.string();
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"trajectory file to save", [&] { io.DownloadTrajFile(name, dir); },
       "[norvak::oxa::FileIO::DownloadTrajFile] The trajectory file name [a\\0b] must name a file "
       "inside the save folder: not empty, not absolute, without \"..\""},
      {"trajectory file to read", [&] { io.DownloadTrajFile(name); },
       "[norvak::oxa::FileIO::DownloadTrajFile] The specified trajectory file [a\\0b] does not "
       "exist"},
      {"project", [&] { io.DownloadProject(name, dir); },
       "[norvak::oxa::FileIO::DownloadProject] The project name [a\\0b] must be a plain file "
       "name: not empty, without folders, not \".\" or \"..\""},
      {"device", [&] { device.Enable(name); },
       "[norvak::oxa::Device::Enable] The specified device [a\\0b] does not exist"},
      {"device parameters", [&] { device.params(name); },
       "[norvak::oxa::Device::params] The specified device [a\\0b] does not exist"},
      {"gripper", [&] { gripper.Enable(name); },
       "[norvak::oxa::Gripper::Enable] The specified gripper [a\\0b] does not exist"},
      {"link", [&] { model.T(name); },
       "[norvak::oxa::Model::T] The specified link [a\\0b] does not exist"},
      {"tool", [&] { tool.Switch(name); },
       "[norvak::oxa::Tool::Switch] The specified tool [a\\0b] contains a character that is not "
       "allowed (NUL)"},
      {"work coordinate", [&] { work_coord.pose(name); },
       "[norvak::oxa::WorkCoord::pose] The specified work coordinate [a\\0b] contains a "
       "character that is not allowed (NUL)"},
      {"serial number", [&] { Robot("Vorna4-" + name + "-", test::kLoopback); },
       "[norvak::oxa::Robot] Format of the provided robot serial number [Vorna4-a\\0b-] is "
       "invalid"},
      // Cut at its NUL, the serial would name another robot.
      {"serial number cut short", [&] { Robot("Vorna4-" + name, test::kLoopback); },
       "[norvak::oxa::Robot] Format of the provided robot serial number [Vorna4-a\\0b] is "
       "invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(test::MessageOf(c.call), c.message);
  }
  EXPECT_FALSE(fs::exists(folder));
}

// Line breaks and other control characters in a name are written as escapes too, so that a
// message stays on one line.
TEST_F(QuotedTextTest, ControlCharactersAreShownAsEscapes) {
  FileIO io(*robot);
  EXPECT_EQ(test::MessageOf([&] { io.DownloadTrajFile("x\ny\x1f"); }),
            "[norvak::oxa::FileIO::DownloadTrajFile] The specified trajectory file [x\\ny\\x1f] "
            "does not exist");
  // A global variable's name is checked against the robot's list after the characters that
  // would split the list are refused, so a unit separator still reaches the message.
  EXPECT_EQ(test::MessageOf([&] {
              robot->SetGlobalVariables({{"x\x1fy", 1}});
            }),
            "[norvak::oxa::Robot::SetGlobalVariables] The specified global variable [x\\x1fy] "
            "does not exist");
}

}  // namespace
}  // namespace norvak::oxa
