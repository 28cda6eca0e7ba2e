// Motion commands: one command per joint group, checked, narrowed to the wire's floats and
// published with the next sequence number. The streaming calls run in users' real-time loops:
// they reuse the scratch records of the implementation, so after the first call they
// allocate nothing, and they take only the short sample locks of the client core.
#include "middleware/log.h"

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/robot.h"
#include "api/robot_impl.h"

namespace norvak::oxa {

namespace {

using oxa_msgs::msg::CartesianCommands;
using oxa_msgs::msg::JointCommands;

// The smallest limit accepted, about 2.2e-16. The limit checks compare with `>=` against it, so
// zero, negatives, NaN and tiny positives such as 1e-300 are all refused.
constexpr double kMinLimit = std::numeric_limits<double>::epsilon();

// A real that the wire can carry: finite and within the range of a 32-bit float. NaN fails.
bool FitsFloat(double v) {
  // FLT_MAX is widened to double for the comparison. Example: 3.5e38 fails and 3.4e38 passes,
  // since FLT_MAX is about 3.4028e38. Either infinity is larger than FLT_MAX and fails.
  return std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max());
}

[[noreturn]] void ThrowInvalid(const char* op, const char* text) {
  // Builds the same "[norvak::oxa::Robot::<op>] " prefix as Impl::Tag, but throws
  // std::invalid_argument, which sets bad input apart from the state checks' logic and runtime
  // errors.
  throw std::invalid_argument(std::string("[norvak::oxa::Robot::") + op + "] " + text);
}

void CheckSize(const char* op, const std::vector<double>& v, std::size_t dof,
               const char* size_msg) {
  // The size must equal the robot's DoF exactly. Example: with DoF 7, a vector of 6 or 8 values
  // throws.
  if (v.size() != dof) ThrowInvalid(op, size_msg);
}

// Every value must fit the wire; `msg` names the parameter.
template <class Container>
void CheckFits(const char* op, const Container& values, const char* msg) {
  // Works on vectors, std::array and plain arrays alike. The first value that does not fit throws,
  // so later values are not looked at.
  for (double v : values) {
    if (!FitsFloat(v)) ThrowInvalid(op, msg);
  }
}

template <class Container>
void CopyFloats(const Container& in, std::vector<float>& out) {
  // resize keeps the vector's capacity, so once a vector has grown to this size, later calls of
  // the same size allocate nothing. Every value has already passed CheckFits, so the narrowing
  // only rounds.
  out.resize(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]);
}

// The overload for fixed-size arrays: the Cartesian fields are std::array on both sides, so there
// is nothing to resize.
template <std::size_t N>
void CopyFloats(const std::array<double, N>& in, std::array<float, N>& out) {
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<float>(in[i]);
}

// Joint records reuse their vectors' storage; unused vectors are emptied, not released.
void ResetRecord(JointCommands& rec) {
  // clear keeps each vector's storage for the next call. Fields that a writer leaves alone go out
  // empty.
  rec.tau_d.clear();
  rec.q_d.clear();
  rec.dq_d.clear();
  rec.ddq_d.clear();
  rec.max_vel.clear();
  rec.max_acc.clear();
  // Only the torque writer sets these flags. Without the reset, a position command would carry the
  // flags of an earlier torque call that used the same scratch record.
  rec.disable_gravity_comp = false;
  rec.disable_soft_limit = false;
}

// Every field of a Cartesian record is written.
void ResetRecord(CartesianCommands&) {}

// One record per group, in the order of the map: `check(cmd)` refuses a bad command (nothing
// is published then), `write(cmd, record)` fills the record; the groups go to `groups`.
template <class Record, class Cmd, class Check, class Write>
void FillRecords(const std::map<JointGroup, Cmd>& commands, std::vector<Record>& records,
                 std::vector<std::uint16_t>& groups, Check check, Write write) {
  // Growing adds records, and shrinking keeps the storage of the ones dropped. An empty map leaves
  // both vectors empty, and a command set with no groups is still published with a new sequence
  // number.
  records.resize(commands.size());
  groups.resize(commands.size());
  std::size_t k = 0;
  for (const auto& [group, cmd] : commands) {
    // A refused command throws before its own record is touched. Records of earlier groups may
    // already be rewritten, but nothing is published and the next call rewrites them again.
    check(cmd);
    ResetRecord(records[k]);
    write(cmd, records[k]);
    // The map is ordered by group, so the groups go out sorted by their enum values, each narrowed
    // to 16 bits.
    groups[k++] = static_cast<std::uint16_t>(group);
  }
}

}  // namespace

void Robot::Impl::PrepareMotion(const char* op, std::initializer_list<Mode> modes,
                                bool streaming) const {
  // The operational check comes first, so a robot that is not operational reports that rather than
  // a wrong mode.
  CheckOperational(op, OnFailure::kRuntimeError);
  CheckMode(op, modes);
  // The flag is read on every streaming call, so the warning repeats on each command for as long
  // as the limit stays reached, unless verbose is off.
  if (streaming && verbose && client->timeliness_limit_reached.load()) {
    middleware::log::warn(
        "[norvak::oxa::Robot::{}] Timeliness failure: the number of commands that failed to "
        "arrive the robot in real time has reached the specified limit. Performance "
        "degradation and unexpected behavior may occur, please use with caution!",
        op);
  }
}

void Robot::Impl::PublishJointCommands(const char* op) {
  auto& pub = client->motion_commands_pub;
  // The counter is incremented before the write. The first command therefore carries 1, and a
  // write that then fails still uses up its number.
  pub.SetJointCommands(joint_cmd_scratch, cmd_group_scratch, ++motion_cmd_seq);
  // Throws std::runtime_error when the status is not the success code, after the sequence number
  // has advanced.
  CheckDelivered(op, pub.Publish());
}

void Robot::Impl::PublishCartesianCommands(const char* op) {
  auto& pub = client->motion_commands_pub;
  pub.SetCartesianCommands(cart_cmd_scratch, cmd_group_scratch, ++motion_cmd_seq);
  CheckDelivered(op, pub.Publish());
}

void Robot::StreamJointTorque(const std::map<JointGroup, RtJointTorqueCmd>& commands) {
  static constexpr const char* kOp = "StreamJointTorque";
  Impl& impl = *pimpl_;
  // Torque streaming is accepted only in RT_JOINT_TORQUE mode.
  impl.PrepareMotion(kOp, {Mode::RT_JOINT_TORQUE}, true);
  // DoF is read once, and every vector of every group must have this many entries.
  const std::size_t dof = impl.info.DoF;
  FillRecords(
      commands, impl.joint_cmd_scratch, impl.cmd_group_scratch,
      [&](const auto& cmd) {
        CheckSize(kOp, cmd.tau_d, dof, "Size of input vector [tau_d] does not match robot DoF");
        CheckFits(kOp, cmd.tau_d, "Input parameter [tau_d] contains value outside the valid range");
      },
      [&](const auto& cmd, JointCommands& rec) {
        CopyFloats(cmd.tau_d, rec.tau_d);
        // The public fields enable and the wire fields disable, so each value is inverted.
        rec.disable_gravity_comp = !cmd.enable_gravity_comp;
        rec.disable_soft_limit = !cmd.enable_soft_limits;
      });
  impl.PublishJointCommands(kOp);
}

void Robot::StreamJointPosition(const std::map<JointGroup, RtJointPositionCmd>& commands) {
  static constexpr const char* kOp = "StreamJointPosition";
  Impl& impl = *pimpl_;
  impl.PrepareMotion(kOp, {Mode::RT_JOINT_IMPEDANCE, Mode::RT_JOINT_POSITION}, true);
  const std::size_t dof = impl.info.DoF;
  FillRecords(
      commands, impl.joint_cmd_scratch, impl.cmd_group_scratch,
      [&](const auto& cmd) {
        CheckSize(kOp, cmd.q_d, dof, "Size of input vector [q_d] does not match robot DoF");
        CheckSize(kOp, cmd.dq_d, dof, "Size of input vector [dq_d] does not match robot DoF");
        CheckSize(kOp, cmd.ddq_d, dof, "Size of input vector [ddq_d] does not match robot DoF");
        CheckFits(kOp, cmd.q_d, "Input parameter [q_d] contains value outside the valid range");
        CheckFits(kOp, cmd.dq_d, "Input parameter [dq_d] contains value outside the valid range");
        CheckFits(kOp, cmd.ddq_d, "Input parameter [ddq_d] contains value outside the valid range");
      },
      [&](const auto& cmd, JointCommands& rec) {
        // A position command still sends a torque vector of DoF zeros. max_vel and max_acc stay
        // empty from ResetRecord.
        rec.tau_d.assign(dof, 0.0f);
        CopyFloats(cmd.q_d, rec.q_d);
        CopyFloats(cmd.dq_d, rec.dq_d);
        CopyFloats(cmd.ddq_d, rec.ddq_d);
      });
  impl.PublishJointCommands(kOp);
}

void Robot::SendJointPosition(const std::map<JointGroup, NrtJointPositionCmd>& commands) {
  static constexpr const char* kOp = "SendJointPosition";
  Impl& impl = *pimpl_;
  // Non-real-time sends pass false, so they never log the timeliness warning.
  impl.PrepareMotion(kOp, {Mode::NRT_JOINT_IMPEDANCE, Mode::NRT_JOINT_POSITION}, false);
  const std::size_t dof = impl.info.DoF;
  FillRecords(
      commands, impl.joint_cmd_scratch, impl.cmd_group_scratch,
      [&](const auto& cmd) {
        CheckSize(kOp, cmd.q_d, dof, "Size of input vector [q_d] does not match robot DoF");
        CheckSize(kOp, cmd.dq_d, dof, "Size of input vector [dq_d] does not match robot DoF");
        CheckSize(kOp, cmd.dq_max, dof, "Size of input vector [dq_max] does not match robot DoF");
        CheckSize(kOp, cmd.ddq_max, dof, "Size of input vector [ddq_max] does not match robot DoF");
        // The index is safe only because all four sizes were checked to equal DoF just before.
        for (std::size_t i = 0; i < dof; ++i) {
          // Written so that NaN fails.
          if (!(cmd.dq_max[i] >= kMinLimit) || !(cmd.ddq_max[i] >= kMinLimit)) {
            ThrowInvalid(kOp, "Input parameters [dq_max] and [ddq_max] must be greater than 0");
          }
        }
        // A +inf limit passes the greater-than-zero check above and is refused here.
        CheckFits(kOp, cmd.q_d, "Input parameter [q_d] contains value outside the valid range");
        CheckFits(kOp, cmd.dq_d, "Input parameter [dq_d] contains value outside the valid range");
        CheckFits(kOp, cmd.dq_max,
                  "Input parameter [dq_max] contains value outside the valid range");
        CheckFits(kOp, cmd.ddq_max,
                  "Input parameter [ddq_max] contains value outside the valid range");
      },
      [&](const auto& cmd, JointCommands& rec) {
        CopyFloats(cmd.q_d, rec.q_d);
        CopyFloats(cmd.dq_d, rec.dq_d);
        // The public dq_max and ddq_max map onto the wire's max_vel and max_acc fields.
        CopyFloats(cmd.dq_max, rec.max_vel);
        CopyFloats(cmd.ddq_max, rec.max_acc);
      });
  impl.PublishJointCommands(kOp);
}

void Robot::StreamCartesianMotionForce(const std::map<JointGroup, RtCartesianCmd>& commands) {
  static constexpr const char* kOp = "StreamCartesianMotionForce";
  Impl& impl = *pimpl_;
  impl.PrepareMotion(kOp, {Mode::RT_CARTESIAN_MOTION_FORCE}, true);
  FillRecords(
      commands, impl.cart_cmd_scratch, impl.cmd_group_scratch,
      [&](const auto& cmd) {
        // The Cartesian fields are fixed-size arrays, so they need no size check, only the range
        // check.
        CheckFits(kOp, cmd.pose_d,
                  "Input parameter [pose_d] contains value outside the valid range");
        CheckFits(kOp, cmd.wrench_d,
                  "Input parameter [wrench_d] contains value outside the valid range");
        CheckFits(kOp, cmd.twist_d,
                  "Input parameter [twist_d] contains value outside the valid range");
        CheckFits(kOp, cmd.acc_d, "Input parameter [acc_d] contains value outside the valid range");
      },
      [&](const auto& cmd, CartesianCommands& rec) {
        CopyFloats(cmd.pose_d, rec.pose_d);
        CopyFloats(cmd.wrench_d, rec.wrench_d);
        CopyFloats(cmd.twist_d, rec.twist_d);
        CopyFloats(cmd.acc_d, rec.acc_d);
        // Streaming Cartesian commands carry no motion limits, so all four are written as zero.
        rec.max_linear_vel = 0.0f;
        rec.max_angular_vel = 0.0f;
        rec.max_linear_acc = 0.0f;
        rec.max_angular_acc = 0.0f;
      });
  impl.PublishCartesianCommands(kOp);
}

void Robot::SendCartesianMotionForce(const std::map<JointGroup, NrtCartesianCmd>& commands) {
  static constexpr const char* kOp = "SendCartesianMotionForce";
  Impl& impl = *pimpl_;
  impl.PrepareMotion(kOp, {Mode::NRT_CARTESIAN_MOTION_FORCE, Mode::NRT_SUPER_PRIMITIVE}, false);
  FillRecords(
      commands, impl.cart_cmd_scratch, impl.cmd_group_scratch,
      [&](const auto& cmd) {
        // The four limits are gathered into one array so that a single loop and a single CheckFits
        // cover them.
        const double limits[] = {cmd.max_linear_vel, cmd.max_angular_vel, cmd.max_linear_acc,
                                 cmd.max_angular_acc};
        for (double limit : limits) {
          if (!(limit >= kMinLimit)) {
            ThrowInvalid(kOp,
                         "Input parameters [max_linear_vel, max_angular_vel, max_linear_acc, "
                         "max_angular_acc] must be greater than 0");
          }
        }
        // The limits were already checked against kMinLimit, so this catches only values too large
        // for a float, such as +inf.
        CheckFits(kOp, limits,
                  "Input parameters [max_linear_vel, max_angular_vel, max_linear_acc, "
                  "max_angular_acc] contain value outside the valid range");
        CheckFits(kOp, cmd.pose_d,
                  "Input parameter [pose_d] contains value outside the valid range");
        CheckFits(kOp, cmd.wrench_d,
                  "Input parameter [wrench_d] contains value outside the valid range");
        CheckFits(kOp, cmd.twist_d,
                  "Input parameter [twist_d] contains value outside the valid range");
      },
      [&](const auto& cmd, CartesianCommands& rec) {
        CopyFloats(cmd.pose_d, rec.pose_d);
        CopyFloats(cmd.wrench_d, rec.wrench_d);
        CopyFloats(cmd.twist_d, rec.twist_d);
        // Non-real-time Cartesian commands have no acceleration field, so the wire's acc_d is
        // zeroed on every send.
        rec.acc_d.fill(0.0f);
        rec.max_linear_vel = static_cast<float>(cmd.max_linear_vel);
        rec.max_angular_vel = static_cast<float>(cmd.max_angular_vel);
        rec.max_linear_acc = static_cast<float>(cmd.max_linear_acc);
        rec.max_angular_acc = static_cast<float>(cmd.max_angular_acc);
      });
  impl.PublishCartesianCommands(kOp);
}

}  // namespace norvak::oxa
