// Synchronising local URDF and kinematics YAML files with the robot's URDF, against the
// simulated controller: what is copied and what is left alone, every failure leaving the
// user's file exactly as it was, and files replaced whole.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <yaml-cpp/yaml.h>

#include "api/model.h"
#include "api/robot.h"
#include "sim/sim_robot.h"

namespace norvak::oxa {
namespace {

namespace fs = std::filesystem;
using norvak::sim::Channel;
using norvak::sim::FaultRule;
using ::testing::HasSubstr;

// Reads the file byte for byte in binary mode, so line ends and byte order marks are compared
// exactly.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Truncates and writes in binary mode, so the file holds exactly `text`, with no line-end
// translation.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Returns the message of a std::exception thrown by `call`, or "(no exception)" when it returns,
// so a single EXPECT_EQ checks both that the call failed and how.
std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// Runs `call` with writes limited to a few bytes: every larger write fails.
void WithTinyFileSizeLimit(const std::function<void()>& call) {
  // SIGXFSZ is ignored first. By default, a write past RLIMIT_FSIZE ends the process; with the
  // signal ignored, the write just fails and the code under test sees an error.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit tiny = old_limit;
  // Only the soft limit is lowered, to 16 bytes, so it can be raised back to the saved value
  // afterwards; every file written in these tests is longer than that.
  tiny.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &tiny);
  try {
    call();
  } catch (...) {
    // The previous limit and handler are restored on both paths, before rethrowing or after a
    // normal return, so later tests write normally.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &previous, nullptr);
    throw;
  }
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &previous, nullptr);
}

// A decimal comma, as some national locales have.
struct CommaDecimal : std::numpunct<char> {
  // Installed in a global locale to check that numbers are read and written with '.' whatever the
  // locale says.
  char do_decimal_point() const override { return ','; }
};

// The robot's URDF for the sync tests: j1 has both origin attributes, j3 only xyz, j4 both in
// reverse order, j5 an empty origin, j6 none, and the last joint no name.
const char* const kRobotUrdf = R"(<?xml version="1.0"?>
<robot name="robot">
  <link name="base"/>
  <joint name="j1" type="revolute"><origin xyz="0.1 0.2 0.3" rpy="0.01 0.02 0.03"/></joint>
  <joint name="j2" type="revolute"><origin xyz="1 2 3" rpy="4 5 6"/></joint>
  <joint name="j3" type="revolute"><origin xyz="7 8 9"/></joint>
  <joint name="j4" type="fixed"><origin rpy="-1 -2 -3" xyz="-4 -5 -6"/></joint>
  <joint name="j5" type="fixed"><origin/></joint>
  <joint name="j6" type="fixed"/>
  <joint type="fixed"><origin xyz="9 9 9" rpy="9 9 9"/></joint>
</robot>
)";

// The user's template: j1 has only xyz, j2 no origin, j3 values of its own, j4 appears twice, and
// "extra" is a joint the robot lacks. The comment, the box and the axis must survive the sync.
const char* const kTemplateUrdf = R"(<?xml version="1.0"?>
<!-- the user's description -->
<robot name="template">
  <link name="base"><visual><geometry><box size="1 2 3"/></geometry></visual></link>
  <joint name="j1" type="revolute"><origin xyz="0 0 0"/><axis xyz="0 0 1"/></joint>
  <joint name="j2" type="revolute"><axis xyz="0 1 0"/></joint>
  <joint name="j3" type="revolute"><origin xyz="5 5 5" rpy="5 5 5"/></joint>
  <joint name="j4" type="fixed"><origin xyz="0 0 0" rpy="0 0 0"/></joint>
  <joint name="j4" type="fixed"><origin xyz="0 0 0" rpy="0 0 0"/></joint>
  <joint name="extra" type="fixed"><origin xyz="3 3 3" rpy="3 3 3"/></joint>
</robot>
)";

class ModelSyncTest : public ::testing::Test {
 protected:
  // One simulator, Robot and Model for the suite. robot_urdf keeps the simulator's own URDF, so
  // SetUp can restore it after a test replaces it.
  static void SetUpTestSuite() {
    shared_sim = new norvak::sim::SimRobot();
    shared_robot = new Robot(shared_sim->serial(), {"127.0.0.1"}, false);
    shared_model = new Model(*shared_robot);
    robot_urdf = new std::string(shared_sim->urdf());
  }
  static void TearDownTestSuite() {
    delete shared_model;
    delete shared_robot;
    delete shared_sim;
    delete robot_urdf;
  }
  // Each test gets back the default URDF, no faults, and an empty folder of its own under /tmp.
  // mkdtemp fills in the XXXXXX in place, so `pattern` then holds the folder's name.
  void SetUp() override {
    sim = shared_sim;
    model = shared_model;
    sim->ClearFaults();
    sim->SetUrdf(*robot_urdf);
    char pattern[] = "/tmp/norvak_model_sync_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  // Removes the folder and whatever the test left in it.
  void TearDown() override { fs::remove_all(dir); }

  // The names of the files in the folder.
  std::vector<std::string> Files() const {
    // The names are sorted, so tests can compare the folder with an exact list and see that no
    // temporary or backup file was left beside the template.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Writes `before` as the file at `path`, runs `call`, and checks that the folder then holds
  // that file alone, with the text `after`.
  void ExpectFileAfter(const fs::path& path, const std::string& before,
                       const std::function<void()>& call, const std::string& after) const {
    // The failure tests pass the text written here as `after` too, so they check that nothing
    // changed.
    WriteText(path, before);
    call();
    EXPECT_EQ(ReadText(path), after);
    EXPECT_EQ(Files(), std::vector<std::string>{path.filename().string()});
  }

  static inline norvak::sim::SimRobot* shared_sim = nullptr;
  static inline Robot* shared_robot = nullptr;
  static inline Model* shared_model = nullptr;
  static inline std::string* robot_urdf = nullptr;
  norvak::sim::SimRobot* sim = nullptr;
  Model* model = nullptr;
  fs::path dir;
};

// ---- SyncURDF -------------------------------------------------------------------------------

const tinyxml2::XMLElement* JointOrigin(const tinyxml2::XMLDocument& doc, const char* name,
                                        int nth = 0) {
  // Returns the origin of the nth joint with this name (nth counts from 0), or nullptr if there is
  // no such joint or it has no origin. Because of the &&, nth is decremented only on a name match:
  // with nth = 1, the first "j4" takes it to 0 and is skipped, and the second matches.
  for (const auto* j = doc.FirstChildElement("robot")->FirstChildElement("joint"); j != nullptr;
       j = j->NextSiblingElement("joint")) {
    if (j->Attribute("name", name) != nullptr && nth-- == 0) return j->FirstChildElement("origin");
  }
  return nullptr;
}

// Gives name=value pairs in document order, so ElementsAre also checks where an attribute was
// added.
std::vector<std::string> Attributes(const tinyxml2::XMLElement* e) {
  std::vector<std::string> out;
  for (const auto* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
    out.push_back(std::string(a->Name()) + "=" + a->Value());
  }
  return out;
}

TEST_F(ModelSyncTest, UrdfTakesTheRobotsJointOriginsAndNothingElse) {
  sim->SetUrdf(kRobotUrdf);
  const fs::path path = dir / "robot.urdf";
  WriteText(path, kTemplateUrdf);
  model->SyncURDF(path.string());

  tinyxml2::XMLDocument doc;
  // A load failure here would mean the sync left a file that is not XML.
  ASSERT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
  // Only "xyz" before: "rpy" is appended after it, both with the robot's texts.
  EXPECT_THAT(Attributes(JointOrigin(doc, "j1")),
              ::testing::ElementsAre("xyz=0.1 0.2 0.3", "rpy=0.01 0.02 0.03"));
  // No origin in the template: none is made.
  EXPECT_EQ(JointOrigin(doc, "j2"), nullptr);
  // The robot's origin has no "rpy": the template joint stays as it was.
  EXPECT_THAT(Attributes(JointOrigin(doc, "j3")), ::testing::ElementsAre("xyz=5 5 5", "rpy=5 5 5"));
  // Replaced in place; only the first of two joints of one name.
  EXPECT_THAT(Attributes(JointOrigin(doc, "j4")),
              ::testing::ElementsAre("xyz=-4 -5 -6", "rpy=-1 -2 -3"));
  // The second joint named j4 keeps the template's zeros.
  EXPECT_THAT(Attributes(JointOrigin(doc, "j4", 1)),
              ::testing::ElementsAre("xyz=0 0 0", "rpy=0 0 0"));
  // A joint the robot lacks is not touched.
  EXPECT_THAT(Attributes(JointOrigin(doc, "extra")),
              ::testing::ElementsAre("xyz=3 3 3", "rpy=3 3 3"));
  // The rest of the user's file is still there.
  const std::string text = ReadText(path);
  EXPECT_THAT(text, HasSubstr("<!-- the user's description -->"));
  EXPECT_THAT(text, HasSubstr("<box size=\"1 2 3\"/>"));
  EXPECT_THAT(text, HasSubstr("<axis xyz=\"0 0 1\"/>"));
  // The folder still holds only the one file: nothing was left beside it.
  EXPECT_EQ(Files(), std::vector<std::string>{"robot.urdf"});
}

// Syncing the robot's own URDF into a copy of it must leave each checked joint's origin attributes
// as they were; they are compared after parsing, not byte for byte.
TEST_F(ModelSyncTest, UrdfWithTheRobotsOwnUrdfIsUnchangedInMeaning) {
  const fs::path path = dir / "copy.urdf";
  WriteText(path, *robot_urdf);
  model->SyncURDF(path.string());
  tinyxml2::XMLDocument before, after;
  ASSERT_EQ(before.Parse(robot_urdf->c_str()), tinyxml2::XML_SUCCESS);
  ASSERT_EQ(after.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
  // Joint names found in the simulator's default URDF.
  for (const char* joint : {"joint1", "joint4", "joint7", "joint_flange"}) {
    EXPECT_EQ(Attributes(JointOrigin(after, joint)), Attributes(JointOrigin(before, joint)));
  }
}

// Only the two origin attributes change, each in its own quotes (one missing is appended
// after the others); every other byte of the template stays as it was.
TEST_F(ModelSyncTest, UrdfChangesOnlyTheOriginAttributes) {
  sim->SetUrdf(kRobotUrdf);
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  // Each case gives a template and the exact bytes expected after the sync. In the first, j1's xyz
  // is rewritten inside its single quotes and rpy is added in the same quoting, while j4's two
  // attributes are replaced in their own order. In the second, j2's empty origin receives rpy and
  // then xyz, and the byte order mark and the CRLF line ends stay.
  const std::vector<Case> cases = {
      {"declaration, DOCTYPE, comments, quoting, entities and blanks in tags",
       "<?xml version='1.0' encoding=\"UTF-8\"?>\n"
       "<!DOCTYPE robot [\n  <!ENTITY unused \"x > y\">\n]>\n"
       "<!-- the user's robot -->\n"
       "<robot name='a &amp; b' >\n"
       "  <link name=\"&#65;&lt;\"></link>\n"
       "  <joint name = 'j1' type=\"revolute\">\n"
       "    <origin xyz = '9 9 9'  />   <!-- no rpy -->\n"
       "  </joint>\n"
       "  <joint name=\"j4\"><origin\trpy=\"0 0 0\"\n      xyz=\"0 0 0\"></origin></joint>\n"
       "  <text>a &gt; b &quot;q&quot; <![CDATA[ <raw> ]]></text>\n"
       "</robot>\n",
       "<?xml version='1.0' encoding=\"UTF-8\"?>\n"
       "<!DOCTYPE robot [\n  <!ENTITY unused \"x > y\">\n]>\n"
       "<!-- the user's robot -->\n"
       "<robot name='a &amp; b' >\n"
       "  <link name=\"&#65;&lt;\"></link>\n"
       "  <joint name = 'j1' type=\"revolute\">\n"
       "    <origin xyz = '0.1 0.2 0.3' rpy='0.01 0.02 0.03'  />   <!-- no rpy -->\n"
       "  </joint>\n"
       "  <joint name=\"j4\"><origin\trpy=\"-1 -2 -3\"\n      xyz=\"-4 -5 -6\"></origin></joint>\n"
       "  <text>a &gt; b &quot;q&quot; <![CDATA[ <raw> ]]></text>\n"
       "</robot>\n"},
      {"CRLF line ends, a byte order mark, no line break at the end",
       "\xEF\xBB\xBF<robot>\r\n  <joint name=\"j2\">\r\n    <origin/>\r\n  </joint>\r\n</robot>",
       "\xEF\xBB\xBF<robot>\r\n  <joint name=\"j2\">\r\n    <origin rpy=\"4 5 6\" xyz=\"1 2 3\"/>"
       "\r\n  </joint>\r\n</robot>"},
  };
  const fs::path path = dir / "robot.urdf";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // EXPECT_NO_THROW inside the call keeps an exception from skipping the file checks in
    // ExpectFileAfter.
    ExpectFileAfter(
        path, c.before, [&] { EXPECT_NO_THROW(model->SyncURDF(path.string())); }, c.after);
  }
}

TEST_F(ModelSyncTest, UrdfFailuresLeaveTheFileAsItWas) {
  const fs::path path = dir / "robot.urdf";
  const std::string tag = "[norvak::oxa::Model::SyncURDF] ";
  struct Case {
    const char* what;
    std::string file_text;  // the template's contents
    std::function<void()> set_robot;
    std::string target;  // the path given
    std::string message;
  };
  // Each case names the template text, how the robot is set up, the path passed and the exact
  // message; the loop then requires the template to be unchanged and alone in the folder. In "no
  // such file" the template is empty and the path points elsewhere; the NUL case shows the NUL as
  // \0 in the message.
  const std::vector<Case> cases = {
      {"no such file", "", [] {}, (dir / "missing.urdf").string(),
       tag + "Failed to load template URDF at [" + (dir / "missing.urdf").string() + "]"},
      {"empty path", kTemplateUrdf, [] {}, "", tag + "Failed to load template URDF at []"},
      {"a folder", kTemplateUrdf, [] {}, dir.string(),
       tag + "Failed to load template URDF at [" + dir.string() + "]"},
      {"template not XML", "<robot><joint", [] {}, path.string(),
       tag + "Failed to load template URDF at [" + path.string() + "]"},
      {"download refused", kTemplateUrdf,
       [&] { sim->InjectFault(Channel::kOperations, 5, {FaultRule::Kind::kRefuse}); },
       path.string(), tag + "Failed to obtain URDF from server"},
      {"robot URDF not XML", kTemplateUrdf, [&] { sim->SetUrdf("<robot><joint name="); },
       path.string(), tag + "Failed to parse the URDF obtained from server"},
      {"robot URDF without <robot>", kTemplateUrdf,
       [&] { sim->SetUrdf("<?xml version=\"1.0\"?><sdf><joint name=\"j1\"/></sdf>"); },
       path.string(), tag + "Failed to find <robot> element in URDF"},
      {"template without <robot>", "<?xml version=\"1.0\"?><sdf><joint name=\"j1\"/></sdf>",
       [&] { sim->SetUrdf(kRobotUrdf); }, path.string(),
       tag + "Failed to find <robot> element in template URDF at [" + path.string() + "]"},
      // Cut at the NUL, the path names the template itself, which would be updated.
      {"a NUL in the path", kTemplateUrdf, [] {}, path.string() + std::string(1, '\0') + ".bak",
       tag + "The specified template URDF path [" + path.string() +
           "\\0.bak] contains a character that is not allowed (NUL)"},
  };
  // The faults and the robot's URDF are reset before each case's own setup, so one case's fault
  // cannot reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim->ClearFaults();
    sim->SetUrdf(kRobotUrdf);
    c.set_robot();
    ExpectFileAfter(
        path, c.file_text,
        [&] { EXPECT_EQ(MessageOf([&] { model->SyncURDF(c.target); }), c.message); }, c.file_text);
  }
  // The exception types.
  sim->ClearFaults();
  // A template that cannot be loaded is a std::invalid_argument.
  EXPECT_THROW(model->SyncURDF((dir / "missing.urdf").string()), std::invalid_argument);
  // A NUL is refused before the robot's URDF is asked for.
  const std::size_t asked = sim->request_count(Channel::kOperations, 5);
  // The download count stays the same after the NUL path, so the path is checked before operation
  // 5 asks for the robot's URDF.
  EXPECT_THROW(model->SyncURDF(path.string() + std::string(1, '\0')), std::invalid_argument);
  EXPECT_EQ(sim->request_count(Channel::kOperations, 5), asked);
  sim->SetUrdf("<robot><joint name=");
  WriteText(path, kTemplateUrdf);
  // A robot URDF that is not XML is a std::runtime_error, unlike a bad template.
  EXPECT_THROW(model->SyncURDF(path.string()), std::runtime_error);
}

TEST_F(ModelSyncTest, UrdfThatCannotBeWrittenLeavesTheOldFileWhole) {
  sim->SetUrdf(kRobotUrdf);
  const fs::path path = dir / "robot.urdf";
  WriteText(path, kTemplateUrdf);
  std::string message;
  // Every write over 16 bytes fails, so the save fails. The file must still hold the whole
  // template, and no partial or temporary file may remain.
  WithTinyFileSizeLimit([&] { message = MessageOf([&] { model->SyncURDF(path.string()); }); });
  EXPECT_EQ(message, "[norvak::oxa::Model::SyncURDF] Failed to save updated URDF to [" +
                         path.string() + "]");
  EXPECT_EQ(ReadText(path), kTemplateUrdf);
  EXPECT_EQ(Files(), std::vector<std::string>{"robot.urdf"});
}

TEST_F(ModelSyncTest, UrdfReachedThroughALinkIsUpdatedWithItsPermissions) {
  sim->SetUrdf(kRobotUrdf);
  const fs::path target = dir / "real.urdf";
  const fs::path link = dir / "link.urdf";
  WriteText(target, kTemplateUrdf);
  // The target gets a mode of its own, which the file must still have after the sync.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  fs::create_symlink(target, link);
  // The sync is given the link. Afterwards the link is still a symbolic link, the file it points
  // to holds the robot's values and mode 0640, and no third file was made.
  model->SyncURDF(link.string());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_THAT(ReadText(target), HasSubstr("rpy=\"0.01 0.02 0.03\""));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Files(), (std::vector<std::string>{"link.urdf", "real.urdf"}));
}

// ---- SyncKinematicsYAML ---------------------------------------------------------------------

// The origins of the simulator's URDF, read by hand.
struct Origin {
  // One joint's origin from the simulator's URDF: position, then roll, pitch and yaw.
  const char* joint;
  double x, y, z, roll, pitch, yaw;
};
// Expected values, compared with exact equality in the YAML tests.
const Origin kOrigins[] = {
    {"joint1", 0, 0, 0.155, 0, 0, 0},
    {"joint2", 0, 0, 0.210, 0, 0, 0},
    {"joint3", 0, 0, 0.250, 0, 0, 0},
    {"joint4", 0.020, 0, 0.210, 0, 0, 0},
    {"joint5", -0.020, 0, 0.190, 0, 0, 0},
    {"joint6", 0, 0, 0.195, 0, 0, 0},
    {"joint7", -0.055, 0, 0.070, 0, 0, -1.5707963},
};

// Builds a template of the seven simulated joints, with every value 9 and an extra "note" key,
// plus an elbow_camera entry that is not a robot joint. The tests then see both what is replaced
// and what is kept.
std::string SevenJointYaml() {
  std::string text = "robot: vorna4\nkinematics:\n";
  for (const Origin& o : kOrigins) {
    text += std::string("  ") + o.joint +
            ":\n    x: 9\n    y: 9\n    z: 9\n    roll: 9\n    pitch: 9\n    yaw: 9\n"
            "    note: keep\n";
  }
  text += "  elbow_camera:\n    x: 1.5\n    note: not a joint of the robot\n";
  return text;
}

TEST_F(ModelSyncTest, YamlTakesEveryJointOfTheRobot) {
  const fs::path path = dir / "kinematics.yaml";
  WriteText(path, SevenJointYaml());
  // The count is the number of entries that took values: all seven joints.
  EXPECT_EQ(model->SyncKinematicsYAML(path.string()), 7u);

  const YAML::Node root = YAML::LoadFile(path.string());
  EXPECT_EQ(root["robot"].as<std::string>(), "vorna4");
  const YAML::Node kinematics = root["kinematics"];
  for (const Origin& o : kOrigins) {
    SCOPED_TRACE(o.joint);
    const YAML::Node j = kinematics[o.joint];
    // Exact double equality holds because the values are written with enough digits to read back
    // as the same double, as kZ2 shows for joint2.
    EXPECT_EQ(j["x"].as<double>(), o.x);
    EXPECT_EQ(j["y"].as<double>(), o.y);
    EXPECT_EQ(j["z"].as<double>(), o.z);
    EXPECT_EQ(j["roll"].as<double>(), o.roll);
    EXPECT_EQ(j["pitch"].as<double>(), o.pitch);
    EXPECT_EQ(j["yaw"].as<double>(), o.yaw);
    EXPECT_EQ(j["note"].as<std::string>(), "keep");
  }
  // An entry the robot has no joint for stays; a robot joint without an entry is not added.
  EXPECT_EQ(kinematics["elbow_camera"]["x"].as<double>(), 1.5);
  // joint_flange is in the robot's URDF but has no entry, so none is made; the eight entries are
  // the seven joints plus the camera.
  EXPECT_FALSE(kinematics["joint_flange"].IsDefined());
  EXPECT_EQ(kinematics.size(), 8u);
  EXPECT_EQ(Files(), std::vector<std::string>{"kinematics.yaml"});
}

TEST_F(ModelSyncTest, YamlCountsEveryMatchedJointWithAnOrigin) {
  sim->SetUrdf(kRobotUrdf);
  const fs::path path = dir / "k.yaml";
  WriteText(path,
            "kinematics:\n  j1: {x: 0}\n  j3: {yaw: 7}\n  j5: {x: 5}\n  j6: {x: 6}\n"
            "  missing: {x: 1}\n");
  // j1 and j3 and j5 (an origin without values); j6 has no origin.
  EXPECT_EQ(model->SyncKinematicsYAML(path.string()), 3u);
  const YAML::Node k = YAML::LoadFile(path.string())["kinematics"];
  // j1's roll comes from the robot's rpy "0.01 0.02 0.03".
  EXPECT_EQ(k["j1"]["roll"].as<double>(), 0.01);
  // j3's z comes from the robot's xyz "7 8 9".
  EXPECT_EQ(k["j3"]["z"].as<double>(), 9.0);
  EXPECT_EQ(k["j3"]["yaw"].as<double>(), 7.0);  // no "rpy" on the robot: kept
  EXPECT_FALSE(k["j3"]["roll"].IsDefined());
  // j5's empty origin adds nothing, so its entry keeps only x.
  EXPECT_EQ(k["j5"].size(), 1u);
  EXPECT_EQ(k["j6"]["x"].as<double>(), 6.0);
  EXPECT_EQ(k["missing"]["x"].as<double>(), 1.0);
}

// A joint the robot names twice: the entry takes both origins, the later one where they
// overlap, as one write after the other would leave it.
TEST_F(ModelSyncTest, YamlJointNamedTwiceByTheRobotTakesBothOrigins) {
  sim->SetUrdf(
      "<robot><joint name=\"j1\"><origin xyz=\"1 2 3\" rpy=\"4 5 6\"/></joint>"
      "<joint name=\"j1\"><origin xyz=\"7 8 9\"/></joint></robot>");
  const fs::path path = dir / "k.yaml";
  // The flow entry holds x and yaw, followed by a comment on the same line.
  WriteText(path, "kinematics:\n  j1: {x: 0, yaw: 0}  # both\n");
  // The two origins on j1 count twice. Trace: x goes 0 → 1 → 7 and yaw 0 → 6, since only the first
  // origin has rpy. The missing keys y, z, roll and pitch follow the existing ones, and the
  // trailing comment stays.
  EXPECT_EQ(model->SyncKinematicsYAML(path.string()), 2u);
  EXPECT_EQ(ReadText(path),
            "kinematics:\n  j1: {x: 7, yaw: 6, y: 8, z: 9, roll: 4, pitch: 5}  # both\n");
}

// Origins the robot wrote badly: nothing is taken from them, the operation fails and the
// file stays as it was.
TEST_F(ModelSyncTest, YamlRefusesOriginsThatAreNotThreeNumbers) {
  const fs::path path = dir / "k.yaml";
  // The template names only j1 and j2, the robot's two joints.
  const std::string yaml = "kinematics:\n  j1: {x: 0, y: 0, z: 0}\n  j2: {x: 2}\n";
  // Each bad xyz text sits on j1, after a valid j2 in the URDF: too few or too many numbers, a
  // comma, letters, an empty text, trailing text, NaN, and a value that overflows a double.
  for (const std::string bad : {"0.1 0.2", "0.1 0.2 0.3 0.4", "0,1 0.2 0.3", "a b c", "",
                                "0.1 0.2 0.3x", "nan 0 0", "1e999 0 0"}) {
    SCOPED_TRACE("xyz=\"" + bad + "\"");
    sim->SetUrdf(
        "<robot><joint name=\"j2\"><origin xyz=\"1 2 3\"/></joint>"
        "<joint name=\"j1\"><origin rpy=\"0 0 0\" xyz=\"" +
        bad + "\"/></joint></robot>");
    WriteText(path, yaml);
    try {
      model->SyncKinematicsYAML(path.string());
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(),
                   "[norvak::oxa::Model::SyncKinematicsYAML] Failed to read the origin of joint "
                   "[j1] in the URDF obtained from server");
    }
    // Even j2's valid origin was not written: the whole URDF is read before the file is touched.
    EXPECT_EQ(ReadText(path), yaml);
  }
  // Blanks of any kind around and between the numbers are fine.
  sim->SetUrdf("<robot><joint name=\"j1\"><origin xyz=\"  1\t2\n 3 \"/></joint></robot>");
  // Only j1 matches, so the count is 1.
  EXPECT_EQ(model->SyncKinematicsYAML(path.string()), 1u);
  EXPECT_EQ(YAML::LoadFile(path.string())["kinematics"]["j1"]["z"].as<double>(), 3.0);
}

// A program whose global locale uses a decimal comma reads and writes the same numbers.
TEST_F(ModelSyncTest, YamlNumbersDoNotFollowTheProgramsLocale) {
  const fs::path path = dir / "kinematics.yaml";
  WriteText(path, SevenJointYaml());
  // std::locale::global returns the locale it replaces, which is kept so it can be put back.
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  std::size_t count = 0;
  // EXPECT_NO_THROW catches any exception, so the global locale is always restored on the next
  // line.
  EXPECT_NO_THROW(count = model->SyncKinematicsYAML(path.string()));
  std::locale::global(previous);
  EXPECT_EQ(count, 7u);
  const std::string text = ReadText(path);
  EXPECT_THAT(text, HasSubstr("0.155"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("0,155")));
  // -1.5707963 reads back exactly, so the number was written with '.' and in full.
  EXPECT_EQ(YAML::LoadFile(path.string())["kinematics"]["joint7"]["yaw"].as<double>(), -1.5707963);
}

TEST_F(ModelSyncTest, YamlFailuresLeaveTheFileAsItWas) {
  const fs::path path = dir / "k.yaml";
  const std::string tag = "[norvak::oxa::Model::SyncKinematicsYAML] ";
  const std::string good = SevenJointYaml();
  // The start shared by the two line-end messages, each completed by its own kind.
  const std::string line_ends = "line ends the YAML reader does not take (";
  struct Case {
    const char* what;
    std::string file_text;
    std::function<void()> set_robot;
    std::string target;
    std::string message;
  };
  // The cases cover a template that fails to load, one with no usable kinematics node, a failing
  // download or robot URDF, entries that are not mappings, line ends the YAML reader would
  // misread, and a NUL in the path. Each must fail with its exact message and leave the template
  // as written.
  const std::vector<Case> cases = {
      {"no such file", good, [] {}, (dir / "missing.yaml").string(),
       tag + "Failed to load template YAML at [" + (dir / "missing.yaml").string() + "]"},
      {"empty path", good, [] {}, "", tag + "Failed to load template YAML at []"},
      {"not YAML", "kinematics: [1, 2\n", [] {}, path.string(),
       tag + "Failed to load template YAML at [" + path.string() + "]"},
      {"a folder", good, [] {}, dir.string(),
       tag + "Failed to load template YAML at [" + dir.string() + "]"},
      // The YAML library reads empty documents here without end: it must not hang.
      {"a text the YAML library cannot read past", ",\nkinematics: {}\n", [] {}, path.string(),
       tag + "Failed to load template YAML at [" + path.string() + "]"},
      {"UTF-16 text", std::string("\xFF\xFEk\0:\0 \0{\0}\0\n\0", 14), [] {}, path.string(),
       tag + "Failed to load template YAML at [" + path.string() + "]: text that is not UTF-8"},
      {"a scalar at the root", "just text\n", [] {}, path.string(),
       tag + "Missing <kinematics> root node in the template YAML"},
      {"no kinematics", "robot: vorna4\njoints: {}\n", [] {}, path.string(),
       tag + "Missing <kinematics> root node in the template YAML"},
      {"a list at the root", "- kinematics\n", [] {}, path.string(),
       tag + "Missing <kinematics> root node in the template YAML"},
      // Only the first document is the template.
      {"kinematics only in a later document", "robot: vorna4\n---\nkinematics:\n  joint1: {x: 1}\n",
       [] {}, path.string(), tag + "Missing <kinematics> root node in the template YAML"},
      {"download refused", good,
       [&] { sim->InjectFault(Channel::kOperations, 5, {FaultRule::Kind::kRefuse}); },
       path.string(), tag + "Failed to obtain URDF from server"},
      {"robot URDF not XML", good, [&] { sim->SetUrdf("<robot><joint"); }, path.string(),
       tag + "Failed to parse the URDF obtained from server"},
      {"robot URDF without <robot>", good, [&] { sim->SetUrdf("<model/>"); }, path.string(),
       tag + "Failed to find <robot> element in URDF"},
      // Entries the sync cannot change on their own, refused before anything is written.
      {"a joint entry that is a number", "kinematics:\n  joint1: 5\n", [] {}, path.string(),
       tag + "Entry [joint1] under <kinematics> in the template YAML is not a mapping"},
      {"kinematics that is a list", "kinematics: [joint1]\n", [] {}, path.string(),
       tag + "The <kinematics> node in the template YAML is not a mapping"},
      // The YAML library takes these as text, other readers as line ends.
      {"line ends of a carriage return alone", "kinematics:\r  joint1:\r    x: 1\r", [] {},
       path.string(),
       tag + "Failed to load template YAML at [" + path.string() + "]: " + line_ends +
           "a carriage return without a line feed)"},
      {"a carriage return alone in a CRLF file",
       "# note\rkinematics: {}\r\nkinematics:\r\n  joint1: {x: 1}\r\n", [] {}, path.string(),
       tag + "Failed to load template YAML at [" + path.string() + "]: " + line_ends +
           "a carriage return without a line feed)"},
      {"a line separator in a comment",
       "# note\xE2\x80\xA8kinematics: {}\nkinematics:\n  joint1: {x: 1}\n", [] {}, path.string(),
       tag + "Failed to load template YAML at [" + path.string() + "]: " + line_ends +
           "a line or paragraph separator)"},
      // Cut at the NUL, the path names the template itself, which would be updated.
      {"a NUL in the path", good, [] {}, path.string() + std::string(1, '\0') + ".bak",
       tag + "The specified template YAML path [" + path.string() +
           "\\0.bak] contains a character that is not allowed (NUL)"},
  };
  // The faults and the URDF are reset for each case before its own setup.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim->ClearFaults();
    sim->SetUrdf(*robot_urdf);
    c.set_robot();
    ExpectFileAfter(
        path, c.file_text,
        [&] { EXPECT_EQ(MessageOf([&] { model->SyncKinematicsYAML(c.target); }), c.message); },
        c.file_text);
  }
  sim->ClearFaults();
  sim->SetUrdf(*robot_urdf);
  // An empty path, which cannot be loaded, is a std::invalid_argument.
  EXPECT_THROW(model->SyncKinematicsYAML(""), std::invalid_argument);
  // A NUL is refused before the robot's URDF is asked for.
  WriteText(path, good);
  const std::size_t asked = sim->request_count(Channel::kOperations, 5);
  EXPECT_THROW(model->SyncKinematicsYAML(path.string() + std::string(1, '\0')),
               std::invalid_argument);
  // As with the URDF, the NUL is refused before operation 5 is requested.
  EXPECT_EQ(sim->request_count(Channel::kOperations, 5), asked);
  // A plain scalar where a mapping must be: a clear refusal, file unchanged.
  for (const std::string scalar : {"just text\n", "kinematics:\n  joint1: 5\n"}) {
    WriteText(path, scalar);
    // A root that is a scalar and a joint entry that is a number are both std::invalid_argument,
    // and neither changes the file.
    EXPECT_THROW(model->SyncKinematicsYAML(path.string()), std::invalid_argument);
    EXPECT_EQ(ReadText(path), scalar);
  }
}

// The simulator's joint2 has z 0.21, written to the last digit.
const std::string kZ2 = "0.20999999999999999";

// Only the values of the robot's joints change, each in place (a missing key is added in its
// entry's own style); every other byte of the file stays as it was.
TEST_F(ModelSyncTest, YamlChangesOnlyTheValuesItWrites) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const std::string bom = "\xEF\xBB\xBF";
  // Each case gives a whole file and its exact bytes after the sync. Values are replaced where
  // they stand, in plain style with their comments kept. Missing keys are added in their entry's
  // flow or block style. Anything outside the robot's joints, later documents included, is
  // untouched. Joint2's z appears as kZ2, 0.21 written with 17 significant digits.
  const std::vector<Case> cases = {
      {"comments and quoted scalars",
       "# robot calibration, edit with care\n"
       "version: \"1.10\"\nserial: \"0012\"\nenabled: \"yes\"\nlabel: 'null'\n"
       "kinematics:\n"
       "  # the base joint\n"
       "  joint1:\n"
       "    x: 1.5    # metres\n"
       "    y: '2'\n"
       "    z: \"3\"\n"
       "    roll: !!str 4\n"
       "    pitch: 'it''s'\n"
       "    yaw: \"a \\\" b\"  # quoted\n"
       "    note: \"0.5\"\n",
       "# robot calibration, edit with care\n"
       "version: \"1.10\"\nserial: \"0012\"\nenabled: \"yes\"\nlabel: 'null'\n"
       "kinematics:\n"
       "  # the base joint\n"
       "  joint1:\n"
       "    x: 0    # metres\n"
       "    y: 0\n"
       "    z: 0.155\n"
       "    roll: 0\n"
       "    pitch: 0\n"
       "    yaw: 0  # quoted\n"
       "    note: \"0.5\"\n"},
      {"flow entries, one key missing, a comment after each",
       "kinematics: {joint1: {x: 1, y: 2, z: 3, roll: 4, pitch: 5},  # one\n"
       "  joint2: {'x': 1, \"y\": 2, z: 3, roll: 4, pitch: 5, yaw: 6, note: [a, b]}}  # two\n",
       "kinematics: {joint1: {x: 0, y: 0, z: 0.155, roll: 0, pitch: 0, yaw: 0},  # one\n"
       "  joint2: {'x': 0, \"y\": 0, z: " +
           kZ2 + ", roll: 0, pitch: 0, yaw: 0, note: [a, b]}}  # two\n"},
      {"empty flow entries and empty values",
       "kinematics:\n  joint1: {}\n  joint2: !!map { x: , y: ~, z }\n",
       "kinematics:\n  joint1: {x: 0, y: 0, z: 0.155, roll: 0, pitch: 0, yaw: 0}\n"
       "  joint2: !!map { x: 0 , y: 0, z: " +
           kZ2 + ", roll: 0, pitch: 0, yaw: 0 }\n"},
      {"block entries with missing keys, a nested mapping and comments between",
       "kinematics:\n"
       "  joint1:\n"
       "    z: 9\n"
       "    limits:\n"
       "      lower: -1\n"
       "      upper: 1  # rad\n"
       "\n"
       "  # the second joint\n"
       "  joint2:\n"
       "      x:\n"
       "      y: null\n"
       "      z: >\n"
       "        5\n"
       "      roll: 1\n"
       "        2\n"
       "      pitch: \"a\n"
       "        b\"\n"
       "      yaw: [1,\n"
       "        2]\n"
       "  joint3:\n"
       "    x: 1\n",
       "kinematics:\n"
       "  joint1:\n"
       "    z: 0.155\n"
       "    limits:\n"
       "      lower: -1\n"
       "      upper: 1  # rad\n"
       "    x: 0\n    y: 0\n    roll: 0\n    pitch: 0\n    yaw: 0\n"
       "\n"
       "  # the second joint\n"
       "  joint2:\n"
       "      x: 0\n"
       "      y: 0\n"
       "      z: " +
           kZ2 +
           "\n"
           "      roll: 0\n"
           "      pitch: 0\n"
           "      yaw: 0\n"
           "  joint3:\n"
           "    x: 0\n    y: 0\n    z: 0.25\n    roll: 0\n    pitch: 0\n    yaw: 0\n"},
      {"empty entries", "kinematics:\n  joint1:\n  joint2: ~  # to fill\n",
       "kinematics:\n  joint1: {x: 0, y: 0, z: 0.155, roll: 0, pitch: 0, yaw: 0}\n"
       "  joint2: {x: 0, y: 0, z: " +
           kZ2 + ", roll: 0, pitch: 0, yaw: 0}  # to fill\n"},
      {"an empty entry in a flow mapping", "kinematics: {joint1, other: 1}\n",
       "kinematics: {joint1: {x: 0, y: 0, z: 0.155, roll: 0, pitch: 0, yaw: 0}, other: 1}\n"},
      {"two documents, the second kept",
       "kinematics:\n  joint1: {x: 1}\n---\n# later\nkinematics:\n  joint1: {x: 1}\n...\n",
       "kinematics:\n  joint1: {x: 0, y: 0, z: 0.155, roll: 0, pitch: 0, yaw: 0}\n---\n# later\n"
       "kinematics:\n  joint1: {x: 1}\n...\n"},
      {"anchors and aliases elsewhere and as values",
       "zero: &zero 0\nkinematics:\n  joint1: {x: *zero, note: &n keep}\nalso: *n\n",
       "zero: &zero 0\nkinematics:\n  joint1: {x: 0, note: &n keep, y: 0, z: 0.155, roll: 0, "
       "pitch: 0, yaw: 0}\nalso: *n\n"},
      {"CRLF line ends and a byte order mark",
       bom + "# c\r\nkinematics:\r\n  joint1:\r\n    x: 1 # m\r\n  joint2: {z: 1}\r\n",
       bom +
           "# c\r\nkinematics:\r\n  joint1:\r\n    x: 0 # m\r\n    y: 0\r\n    z: 0.155\r\n"
           "    roll: 0\r\n    pitch: 0\r\n    yaw: 0\r\n  joint2: {z: " +
           kZ2 + ", x: 0, y: 0, roll: 0, pitch: 0, yaw: 0}\r\n"},
      // A literal or folded scalar is replaced from its indicator to its last content line:
      // the comment on its header line stays.
      {"a comment after the header of literal, folded and indented block scalars",
       "kinematics:\n"
       "  joint1:\n"
       "    x: |  # measured 2024-05-01\n"
       "      1.5\n"
       "    y: |-  # y\n"
       "      2\n"
       "    z: >+  # z\n"
       "      3\n"
       "\n"
       "    roll: |2  # indented\n"
       "        4\n"
       "    pitch: !!str >2-\t# tagged\n"
       "      5\n"
       "    yaw: |  # no content\n"
       "  joint2:\n"
       "    x: |-\n"
       "      1.5\n",
       "kinematics:\n"
       "  joint1:\n"
       "    x: 0  # measured 2024-05-01\n"
       "    y: 0  # y\n"
       "    z: 0.155  # z\n"
       "\n"
       "    roll: 0  # indented\n"
       "    pitch: 0\t# tagged\n"
       "    yaw: 0  # no content\n"
       "  joint2:\n"
       "    x: 0\n"
       "    y: 0\n    z: " +
           kZ2 + "\n    roll: 0\n    pitch: 0\n    yaw: 0\n"},
      // The content ends at the first line indented less than the content itself: a comment
      // there, even one indented past the key, stays.
      {"comment lines after block scalars, indented less than their content",
       "kinematics:\n"
       "  joint1:\n"
       "    x: |\n"
       "        1.5\n"
       "     # before the next key\n"
       "    y: >-\n"
       "        2\n"
       "\n"
       "      # after a blank line\n"
       "    # at the key's column\n"
       "    z: |2\n"
       "        3\n"
       "     # after an indentation indicator\n"
       "    roll: 0\n"
       "    pitch: 0\n"
       "    yaw: |\n"
       "        6\n"
       "       # as the last key\n"
       "  # at the joint's column\n"
       "  joint2:\n"
       "    z: |+\n"
       "        4\n"
       "     # before the next joint\n"
       "  joint3:\n"
       "    z: |\n"
       "      5\n"
       "     # at the end of the file\n",
       "kinematics:\n"
       "  joint1:\n"
       "    x: 0\n"
       "     # before the next key\n"
       "    y: 0\n"
       "\n"
       "      # after a blank line\n"
       "    # at the key's column\n"
       "    z: 0.155\n"
       "     # after an indentation indicator\n"
       "    roll: 0\n"
       "    pitch: 0\n"
       "    yaw: 0\n"
       "       # as the last key\n"
       "  # at the joint's column\n"
       "  joint2:\n"
       "    z: " +
           kZ2 +
           "\n"
           "    x: 0\n    y: 0\n    roll: 0\n    pitch: 0\n    yaw: 0\n"
           "     # before the next joint\n"
           "  joint3:\n"
           "    z: 0.25\n"
           "    x: 0\n    y: 0\n    roll: 0\n    pitch: 0\n    yaw: 0\n"
           "     # at the end of the file\n"},
      // Replaced, a kept block scalar's blank lines are no longer its own: the keys go before.
      {"a kept block scalar as the last value, replaced",
       "kinematics:\n  joint1:\n    yaw: |+\n      hello\n\n  camera: {x: 1}\n",
       "kinematics:\n  joint1:\n    yaw: 0\n"
       "    x: 0\n    y: 0\n    z: 0.155\n    roll: 0\n    pitch: 0\n\n  camera: {x: 1}\n"},
      {"block scalars with comments and CRLF line ends",
       "kinematics:\r\n  joint1:\r\n    x: |-  # header\r\n        1.5\r\n     # after\r\n"
       "    y: >\r\n      2\r\n",
       "kinematics:\r\n  joint1:\r\n    x: 0  # header\r\n     # after\r\n"
       "    y: 0\r\n    z: 0.155\r\n    roll: 0\r\n    pitch: 0\r\n    yaw: 0\r\n"},
      {"no line break at the end, text that is not ASCII",
       "# Gelenk \xC3\xA4 \xC2\xB5m\nkinematics:\n  joint1:\n    x: \xC3\xA4",
       "# Gelenk \xC3\xA4 \xC2\xB5m\nkinematics:\n  joint1:\n    x: 0\n    y: 0\n    z: 0.155\n"
       "    roll: 0\n    pitch: 0\n    yaw: 0"},
  };
  const fs::path path = dir / "k.yaml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t count = 0;
    ExpectFileAfter(
        path, c.before, [&] { EXPECT_NO_THROW(count = model->SyncKinematicsYAML(path.string())); },
        c.after);
    // Every case holds at least one robot joint, so at least one entry took values.
    EXPECT_GE(count, 1u);
  }
}

// A literal or folded scalar that keeps its line breaks ("+") holds the blank lines after its
// last line: keys added to its entry go after them, so its text stays whole. One that clips or
// strips them has the keys before its blank lines, as ever.
TEST_F(ModelSyncTest, YamlKeysAddedAfterABlockScalarLeaveItsTextWhole) {
  // Each case ends joint1 with `last`, which is a block scalar and its trailing lines, followed by
  // `follows`; the expected file puts the added keys right after `last` and before `follows`.
  struct Case {
    const char* what;
    std::string last;     // the last lines of joint1, which the keys go after
    std::string follows;  // what follows them
  };
  // The camera entry sits at the joints' indentation, so it ends the scalar's content.
  const std::string camera = "  camera: {x: 1}\n";
  const std::vector<Case> cases = {
      {">+, one blank line", "    note: >+\n      hello\n\n", camera},
      {"|+, one blank line", "    note: |+\n      hello\n\n", camera},
      {">+2, two blank lines", "    note: >+2\n        hello\n\n\n", camera},
      {"|+, two blank lines, one of blanks", "    note: |+\n      hello\n  \n\n", camera},
      {"|+, three blank lines", "    note: |+\n      hello\n\n\n\n", camera},
      {"|+ without content", "    note: |+\n\n\n", camera},
      {"|+ as the last value of a nested mapping", "    limits:\n      note: |+\n        a\n\n",
       camera},
      {">+ at the end of the file", "    note: >+\n      hello\n\n", ""},
      {">+ at the end of the file, blanks without a line break after",
       "    note: >+\n      hello\n\n", "  "},
      {">+, a comment line after the blank line", "    note: >+\n      hello\n\n",
       "    # comment\n\n" + camera},
      {">+ with CRLF", "    note: >+\r\n      hello\r\n\r\n", "  camera: {x: 1}\r\n"},
      {"|+ with CRLF at the end of the file, three blank lines",
       "    note: |+\r\n      hello\r\n\r\n\r\n\r\n", ""},
      // A line of blanks past the content's indentation is content, in every chomping.
      {"|, a line of blanks past its indentation", "    note: |\n      hello\n         \n",
       "\n" + camera},
      {"|, one blank line", "    note: |\n      hello\n", "\n" + camera},
      {">-, two blank lines", "    note: >-\n      hello\n", "\n\n" + camera},
  };
  const fs::path path = dir / "k.yaml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A case whose lines use CRLF gets CRLF throughout, so the expected file has a single line-end
    // style.
    const std::string eol = c.last.find('\r') != std::string::npos ? "\r\n" : "\n";
    const std::string before = "kinematics:" + eol + "  joint1:" + eol + "    x: 1" + eol;
    // x is the only key present and goes from 1 to 0; y, z, roll, pitch and yaw, with joint1's
    // values, are added in that order.
    const std::string after = "kinematics:" + eol + "  joint1:" + eol + "    x: 0" + eol;
    const std::string keys = "    y: 0" + eol + "    z: 0.155" + eol + "    roll: 0" + eol +
                             "    pitch: 0" + eol + "    yaw: 0" + eol;
    ExpectFileAfter(
        path, before + c.last + c.follows,
        [&] {
          // Comparing with "(no exception)" puts the message of an unexpected refusal into the
          // failure output.
          EXPECT_EQ(MessageOf([&] { model->SyncKinematicsYAML(path.string()); }), "(no exception)");
        },
        after + c.last + keys + c.follows);
  }
}

// What cannot be changed on its own, is given twice or may hold a comment is refused, naming
// the key where there is one, before anything is written.
TEST_F(ModelSyncTest, YamlRefusesEntriesItCannotChangeAlone) {
  struct Case {
    const char* what;
    std::string before;
    std::string message;
  };
  const std::string under = "] under <kinematics> in the template YAML ";
  const fs::path path = dir / "k.yaml";
  // The message holds the template's path, so it is built once here from the same folder as the
  // cases.
  const std::string may_be_comment =
      "The template YAML cannot be updated in place: a value to replace holds a '#' after a "
      "blank, which may be a comment at [" +
      path.string() + "]";
  // Each case must be refused with its message after the tag, before anything is written, so the
  // file stays as written.
  const std::vector<Case> cases = {
      {"an alias shared by two joints",
       "defaults: &d {x: 0, y: 0, z: 0}\nkinematics:\n  joint1: *d\n  joint2: *d\n",
       "Entry [joint1" + under + "is shared through an alias or an anchor"},
      {"an anchored joint that an alias reads", "kinematics:\n  joint2: &j {x: 0}\ncopy: *j\n",
       "Entry [joint2" + under + "is shared through an alias or an anchor"},
      {"an anchored kinematics node that an alias reads",
       "kinematics: &k\n  joint1: {x: 0}\ncopy: *k\n",
       "Entry [joint1" + under + "is shared through an alias or an anchor"},
      {"a value that an alias reads", "kinematics:\n  joint1: {x: &v 1, note: *v}\n",
       "The value of [x] of entry [joint1" + under + "is shared through an anchor"},
      {"a merge key in the joint",
       "base: &b {y: 0}\nkinematics:\n  joint1:\n    <<: *b\n    x: 0\n",
       "Entry [joint1" + under + "holds a merge key"},
      {"a joint that comes from a merge key",
       "base: &b {joint2: {x: 0}}\nkinematics:\n  <<: *b\n  joint1: {x: 0}\n",
       "Entry [joint2" + under + "comes from a merge key"},
      {"a list", "kinematics:\n  joint1: [1, 2, 3]\n",
       "Entry [joint1" + under + "is not a mapping"},
      {"a block list as a value", "kinematics:\n  joint1:\n    x:\n      - 1\n",
       "The value of [x] of entry [joint1" + under + "cannot be replaced in place"},
      // A key given twice is not YAML; readers take the first or the last.
      {"two kinematics keys", "kinematics:\n  joint1: {x: 1}\nkinematics:\n  joint1: {x: 2}\n",
       "More than one <kinematics> root node in the template YAML"},
      {"a joint named twice", "kinematics:\n  joint1: {x: 1}\n  'joint1': {x: 2}\n",
       "Entry [joint1" + under + "appears more than once"},
      {"a value key given twice", "kinematics:\n  joint1:\n    x: 1\n    \"x\": 2\n",
       "The key [x] of entry [joint1" + under + "appears more than once"},
      // Text that may be a comment inside a value written over.
      {"a comment inside a flow list", "kinematics:\n  joint1:\n    x: [1,  # first\n      2]\n",
       may_be_comment},
      {"block scalar content that looks like a comment",
       "kinematics:\n  joint1:\n    x: |\n      # not a comment\n", may_be_comment},
      // Keys after it would end its last line with a line break its value does not have.
      {"a block scalar ending the file without a line break",
       "kinematics:\n  joint1:\n    note: >+\n      hello",
       "The template YAML cannot be updated in place without changing other content at [" +
           path.string() + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectFileAfter(
        path, c.before,
        [&] {
          try {
            model->SyncKinematicsYAML(path.string());
            // On acceptance the changed file is printed; an exception of another type escapes the
            // try and fails the test.
            ADD_FAILURE() << "accepted: " << ReadText(path);
          } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "[norvak::oxa::Model::SyncKinematicsYAML] " + c.message);
          }
        },
        c.before);
  }
}

// Run by root, the sync gives the replaced files back to their owners.
TEST_F(ModelSyncTest, FilesKeepTheirOwnerAndGroup) {
  // Giving a file to another owner needs root; without it the test is skipped, not failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  sim->SetUrdf(kRobotUrdf);
  const fs::path urdf = dir / "robot.urdf";
  const fs::path yaml = dir / "k.yaml";
  WriteText(urdf, kTemplateUrdf);
  WriteText(yaml, "kinematics:\n  j2:\n    x: 0\n");
  // Owners and groups other than root's, so a file made afresh by a process running as root would
  // show root as its owner.
  ASSERT_EQ(chown(urdf.c_str(), 4321, 8765), 0);
  ASSERT_EQ(chown(yaml.c_str(), 4322, 8766), 0);
  ASSERT_EQ(chmod(yaml.c_str(), 0664), 0);
  model->SyncURDF(urdf.string());
  // Only j2 in the template matches a robot joint, so the count is 1.
  EXPECT_EQ(model->SyncKinematicsYAML(yaml.string()), 1u);
  struct stat st {};
  ASSERT_EQ(stat(urdf.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  ASSERT_EQ(stat(yaml.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4322u);
  EXPECT_EQ(st.st_gid, 8766u);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  // z comes from the robot's j2 xyz "1 2 3".
  EXPECT_THAT(ReadText(yaml), HasSubstr("z: 3"));
}

TEST_F(ModelSyncTest, YamlThatCannotBeWrittenLeavesTheOldFileWhole) {
  const fs::path path = dir / "k.yaml";
  const std::string good = SevenJointYaml();
  WriteText(path, good);
  std::string message;
  // The same 16-byte limit as in the URDF case makes the save fail.
  WithTinyFileSizeLimit(
      [&] { message = MessageOf([&] { model->SyncKinematicsYAML(path.string()); }); });
  EXPECT_EQ(message, "[norvak::oxa::Model::SyncKinematicsYAML] Failed to save updated YAML to [" +
                         path.string() + "]");
  // The template is unchanged, and no stray file remains beside it.
  EXPECT_EQ(ReadText(path), good);
  EXPECT_EQ(Files(), std::vector<std::string>{"k.yaml"});
}

// ---- Both ----------------------------------------------------------------------------------

// Names up to the file-name limit of 255 bytes are updated like any other: the temporary file
// beside each one has a short name of its own.
TEST_F(ModelSyncTest, FilesNamedNearTheFileNameLimitAreUpdated) {
  sim->SetUrdf(kRobotUrdf);
  // 250 characters plus ".urdf" make a 255-byte name, the limit itself; a temporary name made by
  // adding to it would be too long.
  const fs::path urdf = dir / (std::string(250, 'u') + ".urdf");
  const fs::path yaml = dir / (std::string(250, 'k') + ".yaml");
  WriteText(urdf, kTemplateUrdf);
  WriteText(yaml, "kinematics:\n  j2:\n    x: 0\n");
  model->SyncURDF(urdf.string());
  EXPECT_EQ(model->SyncKinematicsYAML(yaml.string()), 1u);
  EXPECT_THAT(ReadText(urdf), HasSubstr("rpy=\"0.01 0.02 0.03\""));
  EXPECT_EQ(YAML::LoadFile(yaml.string())["kinematics"]["j2"]["z"].as<double>(), 3.0);
  // Sorting puts the "k" name before the "u" name.
  EXPECT_EQ(Files(),
            (std::vector<std::string>{yaml.filename().string(), urdf.filename().string()}));
}

}  // namespace
}  // namespace norvak::oxa
