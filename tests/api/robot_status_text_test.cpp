// Text forms of the robot's records, compared with exact strings (no robot needed).
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "api/robot.h"

namespace norvak::oxa {
namespace {

// Writes a value through its operator<< into a fresh, default-formatted stream, so each
// expectation sees the record's text under the stream's initial flags and precision.
template <class T>
std::string Print(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// In a default record the strings print empty and quoted, and the per-joint lists print as empty
// brackets. K_x_nom still shows six zeros, so it holds six values even when unset.
TEST(RobotInfoTextTest, DefaultRecord) {
  EXPECT_EQ(Print(RobotInfo{}),
            "{\n"
            "\"serial_num\": \"\", \n"
            "\"software_ver\": \"\", \n"
            "\"model_name\": \"\", \n"
            "\"DoF_e\": 0, \n"
            "\"DoF_m\": 0, \n"
            "\"DoF\": 0, \n"
            "\"K_x_nom\": [0.0, 0.0, 0.0, 0.0, 0.0, 0.0], \n"
            "\"K_q_nom\": [], \n"
            "\"q_min\": [], \n"
            "\"q_max\": [], \n"
            "\"dq_max\": [], \n"
            "\"tau_max\": [], \n"
            "\"has_FT_sensor\": 0\n"
            "}");
}

TEST(RobotInfoTextTest, FilledRecordWithExternalAxis) {
  RobotInfo info;
  info.serial_num = "Vorna4-123456";
  info.software_ver = "v2.0";
  info.model_name = "Vorna4";
  info.DoF_e = 1;
  info.DoF_m = 2;
  info.DoF = 3;
  info.K_x_nom = {10000, 10000, 10000, 1500, 1500, 1500};
  info.K_q_nom = {std::numeric_limits<double>::infinity(), 6000, 4200.26};
  info.q_min = {-1.5, -2.96706, -0.0004};
  info.q_max = {1.5, 2.96706, 3.14159};
  info.dq_max = {0.8, 2.0944, 2.4436};
  info.tau_max = {400, 123.04, 64.06};
  info.has_FT_sensor = true;
  EXPECT_EQ(Print(info),
            "{\n"
            "\"serial_num\": \"Vorna4-123456\", \n"
            "\"software_ver\": \"v2.0\", \n"
            "\"model_name\": \"Vorna4\", \n"
            "\"DoF_e\": 1, \n"
            "\"DoF_m\": 2, \n"
            "\"DoF\": 3, \n"
            "\"K_x_nom\": [10000.0, 10000.0, 10000.0, 1500.0, 1500.0, 1500.0], \n"
            "\"K_q_nom\": [inf, 6000.0, 4200.3], \n"
            "\"q_min\": [-1.500, -2.967, -0.000], \n"
            "\"q_max\": [1.500, 2.967, 3.142], \n"
            "\"dq_max\": [0.800, 2.094, 2.444], \n"
            "\"tau_max\": [400.0, 123.0, 64.1], \n"
            "\"has_FT_sensor\": 1\n"
            "}");
}

TEST(RobotStatesTextTest, ThreeDecimalsEverywhere) {
  RobotStates s;
  s.timestamp = {1714571110, 250000000};
  s.q = {1.0};
  s.theta = {0.12345, -2.5};
  s.tau_des = {1e-4};
  s.flange_pose = {0.5, 0, 0.45, 0, 1, 0, 0};
  s.raw_ft_sensor = {1, 2, 3, 4, 5, 6.0006};
  EXPECT_EQ(Print(s),
            "{\n"
            "\"timestamp\": [1714571110, 250000000], \n"
            "\"q\": [1.000], \n"
            "\"theta\": [0.123, -2.500], \n"
            "\"dq\": [], \n"
            "\"dtheta\": [], \n"
            "\"tau\": [], \n"
            "\"tau_des\": [0.000], \n"
            "\"tau_dot\": [], \n"
            "\"tau_ext\": [], \n"
            "\"tau_interact\": [], \n"
            "\"temperature\": [], \n"
            "\"flange_pose\": [0.500, 0.000, 0.450, 0.000, 1.000, 0.000, 0.000], \n"
            "\"tcp_pose\": [0.000, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000], \n"
            "\"tcp_twist\": [0.000, 0.000, 0.000, 0.000, 0.000, 0.000], \n"
            "\"tcp_wrench\": [0.000, 0.000, 0.000, 0.000, 0.000, 0.000], \n"
            "\"tcp_wrench_local\": [0.000, 0.000, 0.000, 0.000, 0.000, 0.000], \n"
            "\"raw_tcp_wrench\": [0.000, 0.000, 0.000, 0.000, 0.000, 0.000], \n"
            "\"raw_tcp_wrench_local\": [0.000, 0.000, 0.000, 0.000, 0.000, 0.000], \n"
            "\"raw_ft_sensor\": [1.000, 2.000, 3.000, 4.000, 5.000, 6.001]\n"
            "}");
}

// The velocity scale takes the stream's own number format, while strings are written raw: the
// quotes inside node "1" come out unescaped.
TEST(PlanInfoTextTest, UsesTheStreamsOwnNumberFormat) {
  PlanInfo plan{"MoveJ", "node \"1\"", "root/a", "0.5", "3", "PLAN-PickAndPlace", 0.25, true};
  const std::string tail =
      "\"waiting_for_step\": 1\n"
      "}";
  const std::string head =
      "{\n"
      "\"pt_name\": \"MoveJ\", \n"
      "\"node_name\": \"node \"1\"\", \n"
      "\"node_path\": \"root/a\", \n"
      "\"node_path_time_period\": \"0.5\", \n"
      "\"node_path_number\": \"3\", \n"
      "\"assigned_plan_name\": \"PLAN-PickAndPlace\", \n"
      "\"velocity_scale\": ";
  // Under default formatting, 0.25 prints as 0.25 and the waiting flag as 1.
  EXPECT_EQ(Print(plan), head + "0.25, \n" + tail);
  std::ostringstream os;
  // With fixed notation and precision 4 the same scale reads 0.2500, and boolalpha turns the flag
  // into true. The record therefore writes these two fields without a format of its own.
  os << std::fixed << std::setprecision(4) << std::boolalpha << plan;
  EXPECT_EQ(os.str(), head + "0.2500, \n\"waiting_for_step\": true\n}");
}

// Sets TZ to UTC for each test and puts the earlier value back afterwards. The local-time text of
// event timestamps is then predictable, and later tests see the environment unchanged.
class RobotEventTextTest : public ::testing::Test {
 protected:
  // A fixed time zone, so the local time is known.
  void SetUp() override {
    // The value is copied into old_tz_ because the pointer from getenv need not survive the setenv
    // that follows. had_tz_ keeps an unset TZ apart from one set to an empty string, so TearDown
    // can unset it.
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
    setenv("TZ", "UTC", 1);
    // tzset makes the C library reread TZ; without it, local-time conversion could keep the zone
    // it had already loaded.
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

// The timestamp prints as whole seconds of local time, so under UTC the 0.9 s fraction is dropped
// rather than rounded into the next second. The level prints as a bare word, not a quoted string.
TEST_F(RobotEventTextTest, WholeSecondsInLocalTimeAndTheLevelWord) {
  RobotEvent event;
  event.level = RobotEvent::CRITICAL;
  event.id = -7;
  event.description = "Joint 3 over temperature";
  event.consequences = "Stop";
  event.probable_causes = "Load";
  event.recommended_actions = "Wait";
  // 2024-05-01 13:45:10 UTC plus 0.9 s: printed without rounding up.
  event.timestamp = decltype(event.timestamp)(std::chrono::nanoseconds(1714571110900000000LL));
  EXPECT_EQ(Print(event),
            "{\n"
            "\"timestamp\": [2024-05-01 13:45:10], \n"
            "\"level\": Critical, \n"
            "\"id\": -7, \n"
            "\"description\": \"Joint 3 over temperature\", \n"
            "\"consequences\": \"Stop\", \n"
            "\"probable_causes\": \"Load\", \n"
            "\"recommended_actions\": \"Wait\"\n"
            "}");
  // The remaining named levels, each checked only for its own level line within the output.
  const std::pair<RobotEvent::Level, std::string> words[] = {{RobotEvent::UNKNOWN, "Unknown"},
                                                             {RobotEvent::INFO, "Info"},
                                                             {RobotEvent::WARNING, "Warning"},
                                                             {RobotEvent::ERROR, "Error"}};
  for (const auto& [level, word] : words) {
    event.level = level;
    EXPECT_NE(Print(event).find("\"level\": " + word + ", \n"), std::string::npos) << word;
  }
}

// A level value with no name throws std::out_of_range. The text already written, up to and
// including the level key, stays in the stream, and the default timestamp prints as the epoch.
TEST_F(RobotEventTextTest, UnnamedLevelFailsAfterItsKey) {
  RobotEvent event;
  event.level = static_cast<RobotEvent::Level>(5);
  std::ostringstream os;
  EXPECT_THROW(os << event, std::out_of_range);
  EXPECT_EQ(os.str(), "{\n\"timestamp\": [1970-01-01 00:00:00], \n\"level\": ");
}

// Printing changes the flags and precision only for its own duration. After three records the
// stream still has its scientific, hex and showpos flags and precision 9.
TEST(TextFormsTest, StreamFormatIsRestored) {
  std::ostringstream os;
  os << std::scientific << std::setprecision(9) << std::hex << std::showpos;
  const auto flags = os.flags();
  os << RobotInfo{} << RobotStates{} << PlanInfo{};
  EXPECT_EQ(os.flags(), flags);
  EXPECT_EQ(os.precision(), 9);
  // A default stream that has printed a record must still print 0.5 as 0.5, so no fixed notation
  // or three-decimal precision is left behind.
  std::ostringstream plain;
  plain << RobotInfo{};
  plain.str("");
  plain << 0.5;
  EXPECT_EQ(plain.str(), "0.5");
}

// JPos text is thirteen values with three decimals, separated by single blanks: 40.0006 rounds up
// to 40.001 while 30.0004 rounds down to 30.000. The default JPos has all thirteen at zero.
TEST(JPosTextTest, ThirteenValuesSeparatedByBlanks) {
  EXPECT_EQ(JPos().str(),
            "0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000");
  const JPos pos({10, -20.5, 30.0004, 40.0006, 0, 0, 90}, {1, 2, 3, 4, 5, -6.25});
  EXPECT_EQ(pos.str(),
            "10.000 -20.500 30.000 40.001 0.000 0.000 90.000 1.000 2.000 3.000 4.000 5.000 "
            "-6.250");
}

// Coord text gives three position values, three orientation values and the two frame names
// verbatim, then thirteen further values that are zero when not passed.
TEST(CoordTextTest, FrameNamesAsTheyAre) {
  const Coord coord({0.1, 0.2, 0.3}, {180, 0, 90}, {"WORK", "Table"});
  EXPECT_EQ(coord.str(),
            "0.100 0.200 0.300 180.000 0.000 90.000 WORK Table 0.000 0.000 0.000 0.000 0.000 "
            "0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000");
  // Empty frame names leave a run of three blanks.
  const Coord bare({1, 2, 3}, {4, 5, 6}, {"", ""}, {1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2});
  EXPECT_EQ(bare.str(),
            "1.000 2.000 3.000 4.000 5.000 6.000   1.000 1.000 1.000 1.000 1.000 1.000 1.000 "
            "2.000 2.000 2.000 2.000 2.000 2.000");
}

// The str() forms are the same whatever the program's global locale is.
struct CommaDecimal : std::numpunct<char> {
  // The facet gives a comma as decimal point and a dot grouping thousands in threes, so a
  // locale-aware fixed format of 1234.5 would read 1.234,500.
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// The global locale is swapped only while the texts are made, and it is restored before any check
// runs. The std::locale takes ownership of the new facet. The text still shows 1234.500, with no
// grouping and no comma.
TEST(TargetTextTest, GlobalLocaleChangesNothing) {
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  const JPos pos({1234.5, 0, 0, 0, 0, 0, 0});
  const Coord coord({1234.5, 0, 0}, {0, 0, 0}, {"A", "B"});
  const std::string jpos_text = pos.str();
  const std::string coord_text = coord.str();
  std::locale::global(previous);
  EXPECT_EQ(jpos_text,
            "1234.500 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000");
  // The first nine characters are enough, since they hold the one value the facet would have
  // changed.
  EXPECT_EQ(coord_text.substr(0, 9), "1234.500 ");
}

}  // namespace
}  // namespace norvak::oxa
