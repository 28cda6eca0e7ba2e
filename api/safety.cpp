/*
 * Implements Safety on top of an accessory::Frame, whose robot and client pointers and Tag,
 * CheckIdle, CheckFinite and CheckDelivered helpers it uses. The constructor checks the access
 * password, then converts the model's default table from degrees to radians once; the setters
 * validate against those radians before each makes a single GeneralCall. The reads make no call of
 * their own: current_limits widens the robot's info by fixed margins and fills one velocity list
 * according to the data stream's safety board state, and safety_inputs returns the stream's
 * inputs.
 */
#include "api/safety.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "api/accessory.h"
#include "api/robot_impl.h"
#include "api/safety_access.h"

namespace norvak::oxa {

namespace {

constexpr const char* kClass = "Safety";
// Procedure ids, one per setter; both velocity setters share SetVelocityLimits and differ only in
// the id.
constexpr std::uint16_t kPositionLimitsId = 100;
constexpr std::uint16_t kNormalVelocityId = 101;
constexpr std::uint16_t kReducedVelocityId = 102;
constexpr std::uint16_t kTorqueRegulatorId = 103;

// Margins by which current_limits widens the reported limits, and the lowest velocity limit.
constexpr double kPositionMargin = 0.0436332;
constexpr double kVelocityMargin = 0.174533;
// The lower bound every velocity limit must reach, in radians per second, for both the normal and
// the reduced setter.
constexpr double kLowestVelocity = 0.872665;
constexpr auto kReducedState = zel::SafetyBoardState::REDUCED;

// One model group's default table, degrees and degrees per second.
struct DefaultTable {
  // Parallel lists with one entry per joint. Within each table all four have the same length,
  // seven or three, which CheckedDoF relies on when it measures only q_min.
  std::vector<double> q_min, q_max, dq_max_normal, dq_max_reduced;
};

// The model's table, or nullptr for a model without default limits. The tables are never
// destroyed: a Safety may be built while the program exits.
const DefaultTable* TableOf(int robot_model) {
  // Each function-local static is initialized once, on the first call, and is then shared by every
  // Safety.
  static const auto* const kVorna4Table = new DefaultTable{
      {-162.5, -132.5, -172.5, -109.5, -172.5, -82.5, -172.5},
      {162.5, 132.5, 172.5, 156.5, 172.5, 262.5, 172.5},
      {130, 130, 150, 150, 290, 290, 290},
      {75, 75, 75, 75, 75, 75, 75},
  };
  static const auto* const kVorna10Table = new DefaultTable{
      {-162.5, -155.5, -162.5, -157.5, -172.5, -82.5, -172.5},
      {162.5, 155.5, 162.5, 157.5, 172.5, 262.5, 172.5},
      {110, 110, 130, 130, 230, 230, 230},
      {75, 75, 75, 75, 75, 75, 75},
  };
  static const auto* const kMirvaneTable = new DefaultTable{
      {-55, -55, -55},
      {68.5, 68.5, 68.5},
      {200.5, 200.5, 200.5},
      {160.4, 160.4, 160.4},
  };
  // Any model number outside 1 to 8 yields nullptr, which makes the constructor throw.
  if (robot_model >= 1 && robot_model <= 5) return kVorna4Table;
  if (robot_model == 6 || robot_model == 7) return kVorna10Table;
  if (robot_model == 8) return kMirvaneTable;
  return nullptr;
}

std::vector<double> ToRadians(const std::vector<double>& degrees) {
  std::vector<double> radians;
  radians.reserve(degrees.size());
  // For example, 162.5 degrees becomes about 2.836 rad, and 75 degrees per second becomes about
  // 1.309 rad/s.
  for (double d : degrees) radians.push_back(d / 180.0 * 3.141592653589793);
  return radians;
}

// Within [lo, hi], bounds included; NaN is never within.
bool Within(double value, double lo, double hi) {
  return value >= lo && value <= hi;
}

// Keeps the last `count` entries of a longer list.
void KeepLast(std::vector<double>& list, std::size_t count) {
  // With nine entries and a count of 7, the first two are erased. A list of count entries or fewer
  // is left as it is, including an empty list.
  if (list.size() > count) list.erase(list.begin(), list.end() - static_cast<long>(count));
}

}  // namespace

class Safety::Impl : public accessory::Frame {
 public:
  Impl(const accessory::RobotLink& link, const std::string& password) : Frame(kClass, link) {
    // The password is checked before the table lookup, so a wrong password is reported even on a
    // model that has no default limits.
    if (!safety_access::PasswordMatches(password)) {
      throw std::invalid_argument(accessory::Tag(kClass) + "The provided password is incorrect");
    }
    const DefaultTable* table = TableOf(link.robot_model);
    if (table == nullptr) {
      throw std::logic_error(accessory::Tag(kClass) + "Default safety limits of robot model [" +
                             link.model_name + "] is not finalized");
    }
    defaults.q_min = ToRadians(table->q_min);
    defaults.q_max = ToRadians(table->q_max);
    defaults.dq_max_normal = ToRadians(table->dq_max_normal);
    defaults.dq_max_reduced = ToRadians(table->dq_max_reduced);
  }

  // The manipulator's joint count, after checking that the default table covers it, so that
  // no range check reads past the table.
  std::size_t CheckedDoF(const char* op, std::size_t dof) const {
    // With the three-joint table and a DoF of 7, this throws instead of letting later loops read
    // q_min[3] and beyond.
    if (dof > defaults.q_min.size()) {
      throw std::logic_error(Tag(op) + "Robot DoF [" + std::to_string(dof) +
                             "] exceeds the joints of the default safety limits [" +
                             std::to_string(defaults.q_min.size()) + "]");
    }
    return dof;
  }

  void SetVelocityLimits(const char* op, std::uint16_t id,
                         const std::vector<double>& max_velocities) const {
    // The mode check runs first, so outside IDLE a mode error is reported before any size error.
    CheckIdle(op);
    const std::size_t dof = robot->info().DoF_m;
    if (max_velocities.size() != dof) {
      throw std::invalid_argument(Tag(op) +
                                  "Size of input vector [max_velocities] does not match robot DoF");
    }
    CheckedDoF(op, dof);
    for (std::size_t i = 0; i < dof; ++i) {
      // The upper bound is the normal default velocity for the joint, whether the call sets the
      // normal or the reduced limits.
      if (!Within(max_velocities[i], kLowestVelocity, defaults.dq_max_normal[i])) {
        throw std::invalid_argument(
            Tag(op) + "Input parameter [max_velocities] contains value outside the valid range");
      }
    }
    oxa_impl::GeneralCallArgs args;
    // float_args receives the doubles converted to float; every value has already passed the
    // finite bounds.
    args.float_args.assign(max_velocities.begin(), max_velocities.end());
    CheckDelivered(op, client->operations_rpc.GeneralCall(id, args));
  }

  // The default limits of the robot's model, radians; fixed at construction.
  SafetyLimits defaults;
};

Safety::Safety(const Robot& robot, const std::string& password)
    : pimpl_(std::make_unique<Impl>(accessory::Attach(kClass, robot.pimpl_, robot), password)) {}

Safety::~Safety() = default;

SafetyLimits Safety::default_limits() const {
  // Returns a copy, so the caller cannot alter the stored defaults.
  return pimpl_->defaults;
}

SafetyLimits Safety::current_limits() const {
  const RobotInfo info = pimpl_->robot->info();
  SafetyLimits limits;
  // Example: a reported q_min of -2.8 becomes -2.8436332, and a q_max of 2.8 becomes 2.8436332.
  for (double v : info.q_min) limits.q_min.push_back(v - kPositionMargin);
  for (double v : info.q_max) limits.q_max.push_back(kPositionMargin + v);
  const bool reduced = pimpl_->client->vyk_data_stream.SafetyBoardState() == kReducedState;
  // Only one velocity list is filled; the other stays empty.
  auto& velocities = reduced ? limits.dq_max_reduced : limits.dq_max_normal;
  for (double v : info.dq_max) velocities.push_back(kVelocityMargin + v);
  // Each list keeps its last DoF_m entries, so a list reported for more joints than DoF_m loses
  // its leading entries, and the empty velocity list is untouched.
  for (auto* list : {&limits.q_min, &limits.q_max, &limits.dq_max_normal, &limits.dq_max_reduced}) {
    KeepLast(*list, info.DoF_m);
  }
  return limits;
}

std::array<bool, 8> Safety::safety_inputs() const {
  return pimpl_->client->vyk_data_stream.SafetyInputs();
}

void Safety::SetJointPositionLimits(const std::vector<double>& min_positions,
                                    const std::vector<double>& max_positions) {
  const char* op = "SetJointPositionLimits";
  auto& impl = *pimpl_;
  impl.CheckIdle(op);
  const std::size_t dof = impl.robot->info().DoF_m;
  if (min_positions.size() != dof) {
    throw std::invalid_argument(impl.Tag(op) +
                                "Size of input vector [min_positions] does not match robot DoF");
  }
  // min_positions already equals DoF at this point, so this compares max_positions with DoF as
  // well.
  if (max_positions.size() != min_positions.size()) {
    throw std::invalid_argument(impl.Tag(op) +
                                "Size of input vector [max_positions] does not match robot DoF");
  }
  // Called only for its throw; the returned count is already in dof.
  impl.CheckedDoF(op, dof);
  const auto& d = impl.defaults;
  for (std::size_t i = 0; i < dof; ++i) {
    if (!Within(min_positions[i], d.q_min[i], d.q_max[i])) {
      throw std::invalid_argument(
          impl.Tag(op) + "Input parameter [min_positions] contains value outside the valid range");
    }
  }
  for (std::size_t i = 0; i < dof; ++i) {
    // Each maximum is tested only against the default interval, independently of its own minimum.
    if (!Within(max_positions[i], d.q_min[i], d.q_max[i])) {
      throw std::invalid_argument(
          impl.Tag(op) + "Input parameter [max_positions] contains value outside the valid range");
    }
  }
  oxa_impl::GeneralCallArgs args;
  args.float_args.assign(min_positions.begin(), min_positions.end());
  // float_args carries DoF minimums followed by DoF maximums, 2 x DoF floats in total.
  args.float_args.insert(args.float_args.end(), max_positions.begin(), max_positions.end());
  impl.CheckDelivered(op, impl.client->operations_rpc.GeneralCall(kPositionLimitsId, args));
}

void Safety::SetJointVelocityNormalLimits(const std::vector<double>& max_velocities) {
  pimpl_->SetVelocityLimits("SetJointVelocityNormalLimits", kNormalVelocityId, max_velocities);
}

void Safety::SetJointVelocityReducedLimits(const std::vector<double>& max_velocities) {
  pimpl_->SetVelocityLimits("SetJointVelocityReducedLimits", kReducedVelocityId, max_velocities);
}

void Safety::SetJointOutputTorqueRegulator(double limiting_factor, unsigned int error_threshold) {
  const char* op = "SetJointOutputTorqueRegulator";
  auto& impl = *pimpl_;
  impl.CheckIdle(op);
  if (!accessory::PositiveAsFloat(limiting_factor)) {
    // NaN is not positive either, nor a value that reaches the robot as 0.
    throw std::invalid_argument(impl.Tag(op) + "Input parameter [limiting_factor] is not positive");
  }
  // Checks the single value at the address given, with a count of 1.
  impl.CheckFinite(op, "limiting_factor", &limiting_factor, 1);
  if (error_threshold == 0) {
    throw std::invalid_argument(impl.Tag(op) + "Input parameter [error_threshold] is not positive");
  }
  // The integer list is signed: the threshold travels as the same 32 bits, so a value above
  // 2147483647 arrives as a negative integer.
  const auto threshold_bits = static_cast<std::uint32_t>(error_threshold);
  std::int32_t threshold_sent = 0;
  // Copies the bits instead of casting the value. For example, 4294967295 is sent as -1, and 100
  // is sent as 100.
  std::memcpy(&threshold_sent, &threshold_bits, sizeof threshold_sent);
  oxa_impl::GeneralCallArgs args;
  args.int_args = {threshold_sent};
  // Narrowed only after the positivity and finiteness checks have passed.
  args.float_args = {static_cast<float>(limiting_factor)};
  impl.CheckDelivered(op, impl.client->operations_rpc.GeneralCall(kTorqueRegulatorId, args));
}

}  // namespace norvak::oxa
