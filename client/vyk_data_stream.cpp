/*
 * Holds the newest robot data-stream sample and turns it into per-joint-group records. Init
 * creates a subscriber that writes each sample into sample_buffer and then calls SubCallback,
 * which copies it into latest_sample under sample_mutex; the queries lock the same mutex and read
 * latest_sample. Checks run at read time: ValidatedJointGroups, JointListsFit and the size
 * comparisons decide whether a query returns data or an empty result, so a malformed sample still
 * updates the status fields. ReadRobotStates widens the float lists to doubles and then derives
 * world-frame wrenches from the TCP orientation.
 */
#include "client/vyk_data_stream.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "middleware/log.h"

#include "base/loop_timer.h"

namespace norvak {
namespace oxa_impl {

namespace {

// Never destroyed: a constructor under way when the program exits still reads it.
constexpr const char* kDataStreamTopicPrefix = "norvak_vyk/basic_stream_data/";

using norvak::oxa::JointGroup;
using StreamData = norvak_vyk_msgs::msg::AllBasicStreamData;

bool IsValidJointGroup(uint16_t value) {
  // Only 2, 3 and 4 pass; 0, 1 and anything from 5 up are refused.
  return value >= 2 && value <= 4;
}

// The joint groups of a sample; empty, with an error line, at the first invalid value or
// the first value listed a second time (its data could not be told from the first one's).
std::vector<JointGroup> ValidatedJointGroups(const StreamData& sample) {
  std::vector<JointGroup> groups;
  groups.reserve(sample.joint_groups.size());
  for (uint16_t value : sample.joint_groups) {
    if (!IsValidJointGroup(value)) {
      middleware::log::error(
          "[norvak::oxa::Robot] The received data contains invalid joint group index [{}]", value);
      return {};
    }
    const auto group = static_cast<JointGroup>(value);
    // With three accepted values and repeats refused, groups never holds more than three entries,
    // so the linear search stays short.
    if (std::find(groups.begin(), groups.end(), group) != groups.end()) {
      middleware::log::error(
          "[norvak::oxa::Robot] The received data contains duplicate joint group index [{}]",
          value);
      return {};
    }
    groups.push_back(group);
  }
  return groups;
}

// Whether every per-joint list of every joint-data entry holds `joint_count` values (0: not
// checked); logs the first list that does not.
bool JointListsFit(const StreamData& sample, size_t joint_count) {
  // 0 is the start value of joint_count, so lengths go unchecked until SetJointCount sets a count.
  if (joint_count == 0) return true;
  using Joints = norvak_vyk_msgs::msg::BasicJointData;
  // Member pointers let one loop check ten lists and name the failing one in the log;
  // link_contact_force and link_contact_pos are not listed, so their lengths are never checked
  // here.
  static constexpr std::pair<const char*, std::vector<float> Joints::*> kLists[] = {
      {"link_position", &Joints::link_position},
      {"motor_position", &Joints::motor_position},
      {"link_velocity", &Joints::link_velocity},
      {"motor_velocity", &Joints::motor_velocity},
      {"torque", &Joints::torque},
      {"torque_des", &Joints::torque_des},
      {"torque_dot", &Joints::torque_dot},
      {"torque_ext", &Joints::torque_ext},
      {"torque_interact", &Joints::torque_interact},
      {"temperature", &Joints::temperature},
  };
  for (size_t i = 0; i < sample.joint_data.size(); ++i) {
    for (const auto& [name, list] : kLists) {
      // Applies the member pointer to this entry to reach the list being checked.
      const size_t size = (sample.joint_data[i].*list).size();
      if (size != joint_count) {
        middleware::log::error(
            "[norvak::oxa::Robot] The received data has mismatched sizes: joint_data[{}].{} size "
            "is {}, expected number of joints is {}",
            i, name, size, joint_count);
        return false;
      }
    }
  }
  return true;
}

void LogStatesSizeMismatch(size_t joint_data, size_t cartesian_data, size_t groups) {
  middleware::log::error(
      "[norvak::oxa::Robot] The received data has mismatched sizes: joint_data size is {}, "
      "cartesian_data size is {}, expected number of joint groups is {}",
      joint_data, cartesian_data, groups);
}

// Copies floats into a list of doubles of the same length (exact widening).
template <typename Src>
void Widen(const Src& src, std::vector<double>& dst) {
  // The destination takes the source's length, so no length check is needed.
  dst.assign(src.begin(), src.end());
}

// Copies floats into a fixed array of doubles, element by element.
template <typename Src, size_t N>
void Widen(const Src& src, std::array<double, N>& dst) {
  // At most N values are copied: a shorter source leaves the tail of dst as it was and a longer
  // one is cut. With N 7 and six floats, dst[6] keeps its earlier value.
  for (size_t i = 0; i < N && i < src.size(); ++i) dst[i] = static_cast<double>(src[i]);
}

// Shared by the two contact queries, which differ only in the member pointer. They pass
// latest_sample unlocked, so the lock taken here covers both the validation and the copy; only
// joint_data is compared with the groups, and cartesian_data is not looked at.
template <typename Member>
std::map<JointGroup, std::vector<float>> ContactLists(std::mutex& mutex, const StreamData& sample,
                                                      Member member) {
  std::lock_guard<std::mutex> lock(mutex);
  const std::vector<JointGroup> groups = ValidatedJointGroups(sample);
  // An invalid or repeated group empties groups, so any sample with joint data then fails here;
  // with no joint data the result is empty either way.
  if (groups.size() != sample.joint_data.size()) {
    middleware::log::error(
        "[norvak::oxa::Robot] The received data has mismatched sizes: joint_data size is {}, "
        "expected number of joint groups is {}",
        sample.joint_data.size(), groups.size());
    return {};
  }
  std::map<JointGroup, std::vector<float>> result;
  // groups holds no repeats, so operator[] never overwrites an earlier group's list.
  for (size_t i = 0; i < groups.size(); ++i) result[groups[i]] = sample.joint_data[i].*member;
  return result;
}

}  // namespace

VYKDataStream::~VYKDataStream() {
  // Let a copy in progress finish, then delete the reader so that no callback runs into the
  // samples and the mutex while they are destroyed.
  { std::lock_guard<std::mutex> lock(sample_mutex); }
  subscriber.reset();
}

ZelSt VYKDataStream::Init(const norvak::middleware::RealtimeUdpNode& node,
                          const std::string& suffix) {
  const std::string topic = kDataStreamTopicPrefix + suffix;
  middleware::log::debug("[norvak::oxa::Robot] Creating subscriber on topic: {}", topic);
  auto sub = std::make_shared<
      norvak::middleware::FastDDSSubscriber<norvak_vyk_msgs::msg::AllBasicStreamDataPubSubType>>(
      node.participant(), topic, [this]() { SubCallback(); }, &sample_buffer, 1);
  sub->InitializeRealtimeSocketProfile();
  base::LoopTimer::msleep(100);
  subscriber = std::move(sub);
  return ZelOk();
}

void VYKDataStream::SubCallback() {
  // Only the copy runs on the listener thread: a malformed sample is reported by the
  // queries that read it, and its status fields (emergency stop, inputs) stay current.
  {
    std::lock_guard<std::mutex> lock(sample_mutex);
    // The whole sample is copied under the lock, so a query sees either the previous sample or the
    // new one, never a mix.
    latest_sample = sample_buffer;
    sample_received = true;
  }
  // The count is atomic and bumped after the lock is released, so a waiter can read it without
  // taking sample_mutex.
  received_count.fetch_add(1);
}

// All four fields come from the same sample under one lock, which separate calls to the
// single-field getters do not guarantee.
VYKDataStream::StatusSnapshot VYKDataStream::GetStatusSnapshot() {
  std::lock_guard<std::mutex> lock(sample_mutex);
  StatusSnapshot snapshot;
  snapshot.received = sample_received;
  // The wire value is cast as it is; a code without a name still yields a value of the enum.
  snapshot.system_state = static_cast<zel::SystemState>(latest_sample.system_status.system_state);
  snapshot.safety_state =
      static_cast<zel::SafetyBoardState>(latest_sample.system_status.safety_state);
  snapshot.safety_inputs = latest_sample.system_status.safety_inputs;
  return snapshot;
}

void VYKDataStream::SetJointCount(std::size_t count) {
  std::lock_guard<std::mutex> lock(sample_mutex);
  joint_count = count;
}

bool VYKDataStream::SampleReceived() {
  std::lock_guard<std::mutex> lock(sample_mutex);
  return sample_received;
}

zel::SystemState VYKDataStream::GetSystemState() {
  std::lock_guard<std::mutex> lock(sample_mutex);
  return static_cast<zel::SystemState>(latest_sample.system_status.system_state);
}

zel::SafetyBoardState VYKDataStream::SafetyBoardState() {
  std::lock_guard<std::mutex> lock(sample_mutex);
  return static_cast<zel::SafetyBoardState>(latest_sample.system_status.safety_state);
}

std::array<bool, 8> VYKDataStream::SafetyInputs() {
  std::lock_guard<std::mutex> lock(sample_mutex);
  return latest_sample.system_status.safety_inputs;
}

std::array<bool, 24> VYKDataStream::GetDigitalInput() {
  std::lock_guard<std::mutex> lock(sample_mutex);
  return latest_sample.system_status.digital_inputs;
}

std::vector<JointGroup> VYKDataStream::GetJointGroups() {
  std::lock_guard<std::mutex> lock(sample_mutex);
  return ValidatedJointGroups(latest_sample);
}

std::map<JointGroup, norvak::oxa::RobotStates> VYKDataStream::GetRobotStates() {
  return ReadRobotStates().states;
}

VYKDataStream::RobotStatesReading VYKDataStream::ReadRobotStates() {
  std::lock_guard<std::mutex> lock(sample_mutex);
  RobotStatesReading reading;
  // Every early return below reports refusal; refused is cleared only once all checks have passed.
  reading.refused = true;
  const std::vector<JointGroup> groups = ValidatedJointGroups(latest_sample);
  const size_t joint_entries = latest_sample.joint_data.size();
  const size_t cart_entries = latest_sample.cartesian_data.size();
  // Groups [2, 3] with two joint entries but one cartesian entry fail here. The default sample has
  // zero of each and passes, giving an empty, unrefused result.
  if (groups.size() != joint_entries || groups.size() != cart_entries) {
    LogStatesSizeMismatch(joint_entries, cart_entries, groups.size());
    return reading;
  }
  // An invalid or repeated group empties the list, which then cannot stand for the sample.
  if (groups.size() != latest_sample.joint_groups.size()) return reading;
  if (!JointListsFit(latest_sample, joint_count)) return reading;
  reading.refused = false;
  std::map<JointGroup, norvak::oxa::RobotStates>& result = reading.states;
  for (size_t i = 0; i < groups.size(); ++i) {
    norvak::oxa::RobotStates& states = result[groups[i]];
    // The reset leaves the fixed arrays at their defaults wherever a shorter source list does not
    // reach.
    states = norvak::oxa::RobotStates{};
    const auto& joint = latest_sample.joint_data[i];
    const auto& cart = latest_sample.cartesian_data[i];
    // server_time.nanosec is narrowed to int for the record's timestamp.
    states.timestamp = {latest_sample.server_time.sec,
                        static_cast<int>(latest_sample.server_time.nanosec)};
    Widen(joint.link_position, states.q);
    Widen(joint.motor_position, states.theta);
    Widen(joint.link_velocity, states.dq);
    Widen(joint.motor_velocity, states.dtheta);
    Widen(joint.torque, states.tau);
    Widen(joint.torque_des, states.tau_des);
    Widen(joint.torque_dot, states.tau_dot);
    Widen(joint.torque_ext, states.tau_ext);
    Widen(joint.torque_interact, states.tau_interact);
    Widen(joint.temperature, states.temperature);
    Widen(cart.flange_pose, states.flange_pose);
    Widen(cart.tcp_pose, states.tcp_pose);
    Widen(cart.tcp_twist, states.tcp_twist);
    Widen(cart.tcp_wrench_local, states.tcp_wrench_local);
    Widen(cart.raw_tcp_wrench_local, states.raw_tcp_wrench_local);
    Widen(cart.raw_ft_sensor, states.raw_ft_sensor);
    // Must come after the Widen calls, since it reads tcp_pose and both local wrenches of this
    // record.
    SetExtWrenchInWorld(states);
  }
  return reading;
}

std::map<JointGroup, std::vector<float>> VYKDataStream::GetMultiContactForces() {
  return ContactLists(sample_mutex, latest_sample,
                      &norvak_vyk_msgs::msg::BasicJointData::link_contact_force);
}

std::map<JointGroup, std::vector<float>> VYKDataStream::GetMultiContactPositions() {
  return ContactLists(sample_mutex, latest_sample,
                      &norvak_vyk_msgs::msg::BasicJointData::link_contact_pos);
}

void VYKDataStream::SetExtWrenchInWorld(norvak::oxa::RobotStates& states) {
  // tcp_pose[3] to tcp_pose[6] are read as a quaternion in w, x, y, z order.
  double w = states.tcp_pose[3];
  double x = states.tcp_pose[4];
  double y = states.tcp_pose[5];
  double z = states.tcp_pose[6];
  const double n = w * w + x * x + y * y + z * z;
  // Normalizing makes R a rotation even for a scaled quaternion: (2, 0, 0, 0) has n 4 and norm 2
  // and becomes (1, 0, 0, 0), the identity.
  if (n > 0.0) {
    const double norm = std::sqrt(n);
    w /= norm;
    x /= norm;
    y /= norm;
    z /= norm;
  }
  // An all-zero quaternion leaves R as the identity.
  const double r[3][3] = {
      {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
      {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
      {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
  };
  // R is applied to the first three and the last three of the six values separately; with the
  // identity R, world is a copy of local.
  auto rotate = [&r](const auto& local, auto& world) {
    for (size_t half = 0; half < 2; ++half) {
      const size_t o = 3 * half;
      for (size_t row = 0; row < 3; ++row) {
        world[o + row] = r[row][0] * local[o] + r[row][1] * local[o + 1] + r[row][2] * local[o + 2];
      }
    }
  };
  // Both wrenches are rotated by the same R, taken from the one pose.
  rotate(states.tcp_wrench_local, states.tcp_wrench);
  rotate(states.raw_tcp_wrench_local, states.raw_tcp_wrench);
}

}  // namespace oxa_impl
}  // namespace norvak
