// The robot's private implementation. Not installed: the robot's own sources, the accessories
// and the model include it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "api/robot.h"
#include "base/zel_status.h"
#include "client/zel_enums.h"
#include "client/oxa_client.h"

namespace norvak::oxa {

class Robot::Impl {
 public:
  enum class RobotModel : int {
    Unknown = 0,
    Vorna4 = 1,
    Vorna4s = 2,
    Vorna4R = 3,
    Vorna4sR = 4,
    Vorna4M = 5,
    Vorna10 = 6,
    Vorna10s = 7,
    Mirvane = 8,
    TaluseL = 9,
    TaluseH = 10,
    Duomira = 11,
    PEXACore = 12,
    PEXAPlus = 13,
    PEXAUltra = 14,
  };

  virtual ~Impl() = default;

  std::map<RobotModel, std::string> model_names;
  std::shared_ptr<norvak::oxa_impl::OXAClient> client;
  std::uint64_t motion_cmd_seq = 0;
  RobotModel robot_model = RobotModel::Unknown;
  RobotInfo info;
  bool verbose = true;
  bool lite = false;

  // Scratch wire records of the motion commands, kept between calls so that a steady stream
  // of commands reuses their storage instead of allocating.
  std::vector<oxa_msgs::msg::JointCommands> joint_cmd_scratch;
  std::vector<oxa_msgs::msg::CartesianCommands> cart_cmd_scratch;
  std::vector<std::uint16_t> cmd_group_scratch;
  // Motion commands: the checks made before the per-group checks, and the publication of the
  // scratch records with the next sequence number (a failed write throws).
  void PrepareMotion(const char* op, std::initializer_list<Mode> modes, bool streaming) const;
  void PublishJointCommands(const char* op);
  void PublishCartesianCommands(const char* op);

  // Checks shared by the acting operations. `op` is the operation's name; every message starts
  // with the tag "[norvak::oxa::Robot::<op>] ".
  enum class OnFailure { kRuntimeError, kLogicError };
  // Connection check: std::logic_error "Robot is not connected".
  void CheckConnected(const char* op) const;
  // Operational check: "Robot is not operational: <status text>", as the chosen exception.
  void CheckOperational(const char* op, OnFailure kind) const;
  // Mode check against the raw control-mode code: std::logic_error.
  void CheckMode(const char* op, std::initializer_list<Mode> allowed) const;
  // IDLE check: std::logic_error "Robot is not in IDLE mode".
  void CheckIdle(const char* op) const;
  // Delivery check: std::runtime_error "Failed to deliver the request" unless `st` is 100000.
  static void CheckDelivered(const char* op, ZelSt st);

  // "[norvak::oxa::Robot::<op>] "
  static std::string Tag(const char* op);

  // The status summary of the latest robot data sample; BOOTING until a sample has arrived.
  OperationalStatus ReadOperationalStatus() const;
  // The status summary of one set of robot-side values.
  static OperationalStatus StatusOf(zel::SafetyBoardState safety, zel::SystemState system,
                                    bool estop_engaged);
  // The raw control-mode code of the latest real-time states sample.
  zel::ExtCtrlMode RawMode() const;
  // Per group of the latest robot data sample: every motor-side joint velocity is within the
  // stand-still threshold. None when the sample was refused: whether its joints move is not
  // known, so nothing counts as standing still.
  std::optional<std::map<JointGroup, bool>> StoppedFlags() const;
};

// The name tables that the public kJointGroupNames and kOpStatusNames copy, never destroyed:
// the library's calls read these, since a call under way while the program exits may run after
// the static objects are gone.
const std::map<JointGroup, std::string>& JointGroupNameTable();
const std::map<OperationalStatus, std::string>& OpStatusNameTable();

}  // namespace norvak::oxa
