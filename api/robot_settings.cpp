// Robot settings: each checks the control mode and its arguments, then makes one remote call.
// Range checks are written so that NaN fails them, and every real sent must reach the robot as
// itself in the wire's 32-bit float: a finite value beyond a float's range is refused, while an
// infinity goes where the bound it is checked against is that infinity.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "api/robot.h"
#include "api/robot_impl.h"

namespace norvak::oxa {

namespace {

using norvak::oxa_impl::GeneralCallArgs;

// Procedure ids passed as the first argument of GeneralCall; each of the thirteen setters below
// sends exactly one of them.
constexpr std::uint16_t kProcDigitalOutputs = 8;
constexpr std::uint16_t kProcLockExternalAxes = 13;
constexpr std::uint16_t kProcSyncWithPositioner = 14;
constexpr std::uint16_t kProcCartesianImpedance = 70;
constexpr std::uint16_t kProcJointImpedance = 71;
constexpr std::uint16_t kProcMaxContactWrench = 72;
constexpr std::uint16_t kProcNullSpacePosture = 73;
constexpr std::uint16_t kProcNullSpaceObjectives = 74;
constexpr std::uint16_t kProcJointInertiaScale = 75;
constexpr std::uint16_t kProcMaxContactTorque = 76;
constexpr std::uint16_t kProcForceControlAxis = 80;
constexpr std::uint16_t kProcForceControlFrame = 81;
constexpr std::uint16_t kProcPassiveForceControl = 82;

// The largest finite float, widened to double; FitsFloat compares against it, and it is the
// fallback bound for a joint that has no limit set by the robot.
constexpr double kFloatMax = static_cast<double>(std::numeric_limits<float>::max());

// Closed range; NaN is outside every range, and no value is inside a range with a NaN bound.
bool InRange(double v, double lo, double hi) {
  // Both tests are plain ordered comparisons, so a NaN on either side makes one of them false;
  // InRange(NaN, 0, 1) and InRange(0.5, NaN, 1) are both false.
  return v >= lo && v <= hi;
}

// Finite and within a 32-bit float's range.
bool FitsFloat(double v) {
  // fabs of an infinity exceeds kFloatMax, and a NaN fails the comparison, so this one test is
  // also the finiteness check: 3e38 passes, while 1e39 and -inf fail.
  return std::fabs(v) <= kFloatMax;
}

// Within [lo, limit] for a limit that the robot sets (nominal stiffness, torque limit) and
// carried by the wire as itself. An infinite limit (the nominal stiffness of an external axis)
// admits infinity, which travels as a single-precision infinity; a finite value beyond a
// float's range would arrive as an infinity instead and is refused. A NaN limit admits nothing.
bool WithinLimit(double v, double lo, double limit) {
  // Every caller passes lo = 0.0, so -inf is rejected by InRange before isinf is reached; only
  // +inf can take the isinf branch, and only when the limit is +inf.
  return InRange(v, lo, limit) && (FitsFloat(v) || std::isinf(v));
}

// Marked [[noreturn]], so it can end a switch default or an if branch without any return or break
// after it.
[[noreturn]] void ThrowInvalid(const char* op, const std::string& text) {
  throw std::invalid_argument(std::string("[norvak::oxa::Robot::") + op + "] " + text);
}

// Runs before the per-element loops, which index both vectors up to dof, so a shorter vector is
// refused before any element is read.
void CheckSize(const char* op, std::size_t size, std::size_t dof, const char* name) {
  if (size != dof) {
    ThrowInvalid(op, std::string("Size of input vector [") + name + "] does not match robot DoF");
  }
}

std::string OutsideRange(const char* name) {
  return std::string("Input parameter [") + name + "] contains value outside the valid range";
}

// Every value in [lo, hi] (the bounds being finite floats).
template <class Container>
void CheckEach(const char* op, const Container& values, double lo, double hi, const char* name) {
  // Stops at the first failing value. The callers' bounds are finite, so every value that passes
  // also fits a float without any separate FitsFloat test.
  for (double v : values) {
    if (!InRange(v, lo, hi)) ThrowInvalid(op, OutsideRange(name));
  }
}

template <class Container>
void AppendFloats(const Container& values, std::vector<float>& out) {
  // Narrowing to float happens only here, after validation. Values are appended in container
  // order, so each call's float_args is a concatenation of fixed-size segments.
  for (double v : values) out.push_back(static_cast<float>(v));
}

// Every per-group setter addresses exactly one joint group; the other argument lists start empty.
GeneralCallArgs GroupArgs(JointGroup group) {
  GeneralCallArgs args;
  args.joint_groups = {group};
  return args;
}

// Modes accepted by the joint-space setters; CheckMode refuses any other mode before an argument
// is examined.
constexpr std::initializer_list<Mode> kJointImpedanceModes = {Mode::RT_JOINT_IMPEDANCE,
                                                              Mode::NRT_JOINT_IMPEDANCE};
// Modes accepted by the Cartesian and null-space setters.
constexpr std::initializer_list<Mode> kCartesianModes = {
    Mode::RT_CARTESIAN_MOTION_FORCE, Mode::NRT_CARTESIAN_MOTION_FORCE, Mode::NRT_SUPER_PRIMITIVE};

}  // namespace

void Robot::SetJointImpedance(JointGroup group, const std::vector<double>& K_q,
                              const std::vector<double>& Z_q) {
  static constexpr const char* kOp = "SetJointImpedance";
  const Impl& impl = *pimpl_;
  const std::size_t dof = impl.info.DoF;
  // An empty Z_q means a damping ratio of 0.7 for every joint. For example, with DoF 7 and an
  // empty Z_q, seven values of 0.7 are checked and sent. A non-empty Z_q must still have exactly
  // DoF entries.
  const std::vector<double> damping = Z_q.empty() ? std::vector<double>(dof, 0.7) : Z_q;
  impl.CheckMode(kOp, kJointImpedanceModes);
  CheckSize(kOp, K_q.size(), dof, "K_q");
  CheckSize(kOp, damping.size(), dof, "Z_q");
  // Nominal stiffness per joint as reported by the robot; it may be shorter than DoF, which the
  // bound below handles.
  const std::vector<double>& nominal = impl.info.K_q_nom;
  for (std::size_t i = 0; i < dof; ++i) {
    // A joint without a nominal stiffness is bounded only by what the wire can carry; never
    // read past the end of K_q_nom.
    const double bound = i < nominal.size() ? nominal[i] : kFloatMax;
    // Stiffness must lie in [0, nominal]. With a nominal of 3000, the values 0 and 3000 pass,
    // while -1, 3000.5 and NaN throw.
    if (!WithinLimit(K_q[i], 0.0, bound)) ThrowInvalid(kOp, OutsideRange("K_q"));
    // The damping ratio range is the same as the one used for Z_x in SetCartesianImpedance.
    if (!InRange(damping[i], 0.3, 0.8)) ThrowInvalid(kOp, OutsideRange("Z_q"));
  }
  GeneralCallArgs args = GroupArgs(group);
  // float_args ends up as DoF stiffness values followed by DoF damping ratios, 2 x DoF floats in
  // total.
  AppendFloats(K_q, args.float_args);
  AppendFloats(damping, args.float_args);
  Impl::CheckDelivered(kOp, impl.client->operations_rpc.GeneralCall(kProcJointImpedance, args));
}

void Robot::SetMaxContactTorque(JointGroup group, const std::vector<double>& max_torques) {
  static constexpr const char* kOp = "SetMaxContactTorque";
  const Impl& impl = *pimpl_;
  const std::size_t dof = impl.info.DoF;
  impl.CheckMode(kOp, kJointImpedanceModes);
  CheckSize(kOp, max_torques.size(), dof, "max_torques");
  for (std::size_t i = 0; i < dof; ++i) {
    // The same pattern as the stiffness bound: the robot's torque limit where one exists,
    // otherwise whatever a float can carry.
    const double bound = i < impl.info.tau_max.size() ? impl.info.tau_max[i] : kFloatMax;
    if (!WithinLimit(max_torques[i], 0.0, bound)) ThrowInvalid(kOp, OutsideRange("max_torques"));
  }
  GeneralCallArgs args = GroupArgs(group);
  AppendFloats(max_torques, args.float_args);
  Impl::CheckDelivered(kOp, impl.client->operations_rpc.GeneralCall(kProcMaxContactTorque, args));
}

void Robot::SetJointInertiaScale(JointGroup group, const std::vector<double>& inertia_scales) {
  static constexpr const char* kOp = "SetJointInertiaScale";
  const Impl& impl = *pimpl_;
  impl.CheckMode(kOp, kJointImpedanceModes);
  CheckSize(kOp, inertia_scales.size(), impl.info.DoF, "inertia_scales");
  // Each scale must lie in [0.75, 1.0]; 0.7 and 1.01 throw.
  CheckEach(kOp, inertia_scales, 0.75, 1.0, "inertia_scales");
  GeneralCallArgs args = GroupArgs(group);
  AppendFloats(inertia_scales, args.float_args);
  Impl::CheckDelivered(kOp, impl.client->operations_rpc.GeneralCall(kProcJointInertiaScale, args));
}

void Robot::SetCartesianImpedance(JointGroup group, const std::array<double, kCartDoF>& K_x,
                                  const std::array<double, kCartDoF>& Z_x) {
  static constexpr const char* kOp = "SetCartesianImpedance";
  const Impl& impl = *pimpl_;
  impl.CheckMode(kOp, kCartesianModes);
  for (std::size_t i = 0; i < kCartDoF; ++i) {
    // Each Cartesian axis is bounded by the nominal Cartesian stiffness at the same index; an
    // infinite nominal lets +inf through, as WithinLimit explains.
    if (!WithinLimit(K_x[i], 0.0, impl.info.K_x_nom[i])) ThrowInvalid(kOp, OutsideRange("K_x"));
    if (!InRange(Z_x[i], 0.3, 0.8)) ThrowInvalid(kOp, OutsideRange("Z_x"));
  }
  GeneralCallArgs args = GroupArgs(group);
  AppendFloats(K_x, args.float_args);
  // kCartDoF stiffness values followed by kCartDoF damping ratios.
  AppendFloats(Z_x, args.float_args);
  Impl::CheckDelivered(kOp, impl.client->operations_rpc.GeneralCall(kProcCartesianImpedance, args));
}

void Robot::SetMaxContactWrench(JointGroup group, const std::array<double, kCartDoF>& max_wrench) {
  static constexpr const char* kOp = "SetMaxContactWrench";
  const Impl& impl = *pimpl_;
  impl.CheckMode(kOp, kCartesianModes);
  for (double v : max_wrench) {
    // Negatives get their own message. NaN is not below 0.0 and +inf is not negative, so both pass
    // this test and are refused by FitsFloat as out of range; there is no upper bound beyond what
    // a float can carry.
    if (v < 0.0) ThrowInvalid(kOp, "Input parameter [max_wrench] contains negative value");
    if (!FitsFloat(v)) ThrowInvalid(kOp, OutsideRange("max_wrench"));
  }
  GeneralCallArgs args = GroupArgs(group);
  AppendFloats(max_wrench, args.float_args);
  Impl::CheckDelivered(kOp, impl.client->operations_rpc.GeneralCall(kProcMaxContactWrench, args));
}

void Robot::SetNullSpacePosture(JointGroup group, const std::vector<double>& ref_positions) {
  static constexpr const char* kOp = "SetNullSpacePosture";
  const Impl& impl = *pimpl_;
  const std::size_t dof = impl.info.DoF;
  impl.CheckMode(kOp, kCartesianModes);
  CheckSize(kOp, ref_positions.size(), dof, "ref_positions");
  for (std::size_t i = 0; i < dof; ++i) {
    // A joint must have an entry in both q_min and q_max. The || short-circuits, so q_min[i] and
    // q_max[i] are read only when known is true.
    const bool known = i < impl.info.q_min.size() && i < impl.info.q_max.size();
    if (!known || !InRange(ref_positions[i], impl.info.q_min[i], impl.info.q_max[i]) ||
        !FitsFloat(ref_positions[i])) {
      ThrowInvalid(kOp, OutsideRange("ref_positions"));
    }
  }
  GeneralCallArgs args = GroupArgs(group);
  AppendFloats(ref_positions, args.float_args);
  Impl::CheckDelivered(kOp, impl.client->operations_rpc.GeneralCall(kProcNullSpacePosture, args));
}

void Robot::SetNullSpaceObjectives(JointGroup group, double linear_manipulability,
                                   double angular_manipulability, double ref_positions_tracking) {
  static constexpr const char* kOp = "SetNullSpaceObjectives";
  const Impl& impl = *pimpl_;
  impl.CheckMode(kOp, kCartesianModes);
  if (!InRange(linear_manipulability, 0.0, 1.0)) {
    ThrowInvalid(kOp, "Input parameter [linear_manipulability] is outside the valid range");
  }
  if (!InRange(angular_manipulability, 0.0, 1.0)) {
    ThrowInvalid(kOp, "Input parameter [angular_manipulability] is outside the valid range");
  }
  // Unlike the two manipulability weights, tracking cannot be 0: 0.05 throws, while 0.1 passes.
  if (!InRange(ref_positions_tracking, 0.1, 1.0)) {
    ThrowInvalid(kOp, "Input parameter [ref_positions_tracking] is outside the valid range");
  }
  GeneralCallArgs args = GroupArgs(group);
  // Sent as exactly three floats, in parameter order.
  AppendFloats(
      std::array<double, 3>{linear_manipulability, angular_manipulability, ref_positions_tracking},
      args.float_args);
  Impl::CheckDelivered(kOp,
                       impl.client->operations_rpc.GeneralCall(kProcNullSpaceObjectives, args));
}

void Robot::SetForceControlAxis(JointGroup group, const std::array<bool, kCartDoF>& enabled_axes,
                                const std::array<double, 3>& max_linear_vel) {
  static constexpr const char* kOp = "SetForceControlAxis";
  const Impl& impl = *pimpl_;
  impl.CheckMode(kOp, kCartesianModes);
  // Each of the three velocities must lie in [0.005, 2.0].
  CheckEach(kOp, max_linear_vel, 0.005, 2.0, "max_linear_vel");
  GeneralCallArgs args = GroupArgs(group);
  // The axis flags travel as kCartDoF integers of 1 or 0 in int_args, separate from the float
  // velocities.
  for (bool axis : enabled_axes) args.int_args.push_back(axis ? 1 : 0);
  AppendFloats(max_linear_vel, args.float_args);
  Impl::CheckDelivered(kOp, impl.client->operations_rpc.GeneralCall(kProcForceControlAxis, args));
}

void Robot::SetForceControlFrame(JointGroup group, CoordType root_coord,
                                 const std::array<double, kPoseSize>& T_in_root) {
  static constexpr const char* kOp = "SetForceControlFrame";
  const Impl& impl = *pimpl_;
  impl.CheckMode(kOp, kCartesianModes);
  GeneralCallArgs args = GroupArgs(group);
  // Only WORLD and TCP map to a frame name. Any other CoordType throws before T_in_root is
  // examined, so the frame name is always the single string argument.
  switch (root_coord) {
    case CoordType::WORLD:
      args.string_args = {"WORLD"};
      break;
    case CoordType::TCP:
      args.string_args = {"TCP"};
      break;
    default:
      ThrowInvalid(kOp, "Input parameter [root_coord] is invalid");
  }
  // The pose values are checked only for fitting a float; their content is not validated.
  for (double v : T_in_root) {
    if (!FitsFloat(v)) ThrowInvalid(kOp, OutsideRange("T_in_root"));
  }
  AppendFloats(T_in_root, args.float_args);
  Impl::CheckDelivered(kOp, impl.client->operations_rpc.GeneralCall(kProcForceControlFrame, args));
}

void Robot::SetPassiveForceControl(JointGroup group, bool is_enabled) {
  static constexpr const char* kOp = "SetPassiveForceControl";
  const Impl& impl = *pimpl_;
  // Requires IDLE through CheckIdle rather than one of the control modes listed above.
  impl.CheckIdle(kOp);
  GeneralCallArgs args = GroupArgs(group);
  args.int_args = {is_enabled ? 1 : 0};
  Impl::CheckDelivered(kOp,
                       impl.client->operations_rpc.GeneralCall(kProcPassiveForceControl, args));
}

void Robot::LockExternalAxes(bool toggle) {
  static constexpr const char* kOp = "LockExternalAxes";
  const Impl& impl = *pimpl_;
  impl.CheckIdle(kOp);
  // Applies to no particular group: joint_groups stays empty.
  GeneralCallArgs args;
  args.int_args = {toggle ? 1 : 0};
  Impl::CheckDelivered(kOp, impl.client->operations_rpc.GeneralCall(kProcLockExternalAxes, args));
}

void Robot::SyncWithPositioner(bool sync) {
  static constexpr const char* kOp = "SyncWithPositioner";
  // No mode or idle check is made; the flag is sent directly.
  GeneralCallArgs args;
  args.int_args = {sync ? 1 : 0};
  Impl::CheckDelivered(kOp,
                       pimpl_->client->operations_rpc.GeneralCall(kProcSyncWithPositioner, args));
}

void Robot::SetDigitalOutputs(const std::map<unsigned int, bool>& port_levels) {
  static constexpr const char* kOp = "SetDigitalOutputs";
  GeneralCallArgs args;
  // Every port starts at -1, and only the ports named in the map are overwritten with 1 or 0. For
  // example, {2: true} sends -1 at every index except index 2, which carries 1.
  args.int_args.assign(kIOPorts, -1);
  for (const auto& [port, level] : port_levels) {
    // Checked before the write, so the index never exceeds int_args. A bad port throws before
    // anything is sent, even if earlier ports were already filled.
    if (port >= kIOPorts) {
      ThrowInvalid(kOp, "Input map contains port index outside the valid range");
    }
    args.int_args[port] = level ? 1 : 0;
  }
  Impl::CheckDelivered(kOp, pimpl_->client->operations_rpc.GeneralCall(kProcDigitalOutputs, args));
}

}  // namespace norvak::oxa
