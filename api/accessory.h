// The frame shared by the accessories (Tool, WorkCoord, Safety, Device, Gripper, FileIO,
// Maintenance) and the model: how they attach to a Robot, and the checks their operations
// share, each with its tagged message. Not installed: only the library's sources include it.
//
// An accessory attaches in its own constructor, because only the classes that Robot names as
// friends may read its private implementation pointer:
//
//   Tool::Tool(const Robot& robot)
//       : pimpl_(std::make_unique<Impl>(accessory::Attach("Tool", robot.pimpl_, robot))) {}
//
// where Tool::Impl derives from accessory::Frame (or keeps the RobotLink's members itself).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "api/robot.h"
#include "base/zel_status.h"
#include "client/oxa_client.h"

namespace norvak::oxa {

// Copies the pose-like array `input` into `output`, which already has its length, each value
// rounded to single precision. Throws std::invalid_argument when `output` is longer.
template <std::size_t N>
void _StdArr2Vec(const std::array<double, N>& input, std::vector<float>& output) {
  if (output.size() > N) {
    throw std::invalid_argument("[_StdArr2Vec] output size cannot exceed input size");
  }
  for (std::size_t i = 0; i < output.size(); ++i) output[i] = static_cast<float>(input[i]);
}

namespace accessory {

// "[norvak::oxa::<cls>] " (a constructor's tag) and "[norvak::oxa::<cls>::<op>] ".
std::string Tag(std::string_view cls);
std::string Tag(std::string_view cls, std::string_view op);

// What an accessory takes from its Robot when it is built.
struct RobotLink {
  // A share of the Robot's client core: it keeps the client alive as long as the accessory.
  std::shared_ptr<norvak::oxa_impl::OXAClient> client;
  // The Robot itself, not owned; it must outlive the accessory. nullptr when not kept.
  Robot* robot = nullptr;
  // The Robot's model id (the robot-model table's numbering) and its name in the Robot's
  // model-name map ("Unknown" when the map has no entry).
  int robot_model = 0;
  std::string model_name;
};

// Whether the accessory keeps a pointer to the Robot (Device and Gripper do not).
enum class KeepRobot : bool { kNo = false, kYes = true };

// The frame's construction checks, with the constructor's tag of class `cls`:
// std::runtime_error "pimpl of Robot instance is empty" when `robot_impl` (the Robot's
// private implementation pointer, which the caller as a friend can read) is empty, and
// "Failed to access Robot instance" when it holds no client core.
template <class RobotImplPtr>
RobotLink Attach(std::string_view cls, const RobotImplPtr& robot_impl, const Robot& robot,
                 KeepRobot keep = KeepRobot::kYes) {
  if (!robot_impl) throw std::runtime_error(Tag(cls) + "pimpl of Robot instance is empty");
  RobotLink link;
  link.client = robot_impl->client;
  // The accessory calls changing operations (SwitchMode, ExecutePlan, Stop) on the Robot it
  // was built from, so it keeps non-const access.
  if (keep == KeepRobot::kYes) link.robot = const_cast<Robot*>(&robot);
  if (!link.client) throw std::runtime_error(Tag(cls) + "Failed to access Robot instance");
  link.robot_model = static_cast<int>(robot_impl->robot_model);
  const auto it = robot_impl->model_names.find(robot_impl->robot_model);
  link.model_name = it != robot_impl->model_names.end() ? it->second : std::string("Unknown");
  return link;
}

// std::invalid_argument "<tag>The specified <thing> [<text>] contains a character that is not
// allowed (NUL)", the NUL shown as \0. A name or local path ends at its first zero byte on the
// wire and in every system call, so that the robot or the file system would act on another
// name or file than the one given.
void RefuseNul(std::string_view tag, std::string_view thing, const std::string& text);

// std::invalid_argument "<tag>Input parameter [<param>] contains value that is not a finite
// number" for the first NaN or infinity of `values`, "... contains value outside the valid
// range" for a finite value too large for single precision (it would reach the robot as an
// infinity). For the callers without a Frame; Frame::CheckFinite says the same.
void RefuseNonFloat(std::string_view tag, std::string_view param, const double* values,
                    std::size_t count);

// Sleeps the calling thread for `duration`, resuming after an interruption by a signal.
void Sleep(std::chrono::milliseconds duration);

// The pause after each successful change of the robot's tables.
inline constexpr std::chrono::milliseconds kChangeWait{100};

// Base of an accessory's private implementation: the client and the Robot, and the checks
// that the operations share. Every message starts with "[norvak::oxa::<cls>::<op>] ".
class Frame {
 public:
  Frame(std::string_view cls, RobotLink link);
  virtual ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  std::shared_ptr<norvak::oxa_impl::OXAClient> client;
  Robot* robot = nullptr;

  const std::string& class_name() const { return cls_; }
  std::string Tag(std::string_view op) const;

  // std::logic_error "Robot is not in IDLE mode" unless Robot::mode() is IDLE. Needs the
  // Robot pointer; makes no remote call.
  void CheckIdle(std::string_view op) const;
  // std::invalid_argument "The specified <thing> [<name>] does not exist" when !exists. Here
  // and in every message that quotes a caller's text, the text is shown as PrintableText
  // shows it, so that a NUL does not end the message early.
  void CheckExists(std::string_view op, std::string_view thing, const std::string& name,
                   bool exists) const;
  // std::invalid_argument "The specified <thing> [<name>] already exists" when exists.
  void CheckNew(std::string_view op, std::string_view thing, const std::string& name,
                bool exists) const;
  // RefuseNul with the operation's tag: for names and for local paths.
  void CheckNameText(std::string_view op, std::string_view thing, const std::string& name) const;
  // std::runtime_error "Failed to deliver the request" unless the code is exactly 100000.
  void CheckDelivered(std::string_view op, ZelSt status) const;
  // std::runtime_error "No reply from the robot" unless the code is exactly 100000.
  void CheckReplied(std::string_view op, ZelSt status) const;
  // RefuseNonFloat with the operation's tag: std::invalid_argument for the first value that
  // cannot travel as a single-precision real.
  void CheckFinite(std::string_view op, std::string_view param, const double* values,
                   std::size_t count) const;
  template <std::size_t N>
  void CheckFinite(std::string_view op, std::string_view param,
                   const std::array<double, N>& values) const {
    CheckFinite(op, param, values.data(), N);
  }
  void CheckFinite(std::string_view op, std::string_view param,
                   const std::vector<double>& values) const {
    CheckFinite(op, param, values.data(), values.size());
  }

  // The robot's list `list_id`, fetched anew (RequestStringList); reply check with the
  // operation tag "list".
  std::vector<std::string> FetchList(std::uint16_t list_id) const;
  // Whether `name` is an entry of the robot's list `list_id` (exact comparison). A failed
  // fetch is reported as std::runtime_error "No reply from the robot" with the tag "exist".
  bool Exist(std::uint16_t list_id, const std::string& name) const;

 private:
  std::string cls_;
};

// True when the single-precision value of `value` is finite.
bool FitsFloat(double value);

// True when `value` is positive and stays positive as the single-precision value the wire
// carries: from 2^-150 down a positive real rounds to 0 (under a flush-to-zero setting every
// subnormal does), which the robot would store where the call asks for a positive value.
// False for NaN; true for values too large for single precision, which FitsFloat refuses.
bool PositiveAsFloat(double value);

}  // namespace accessory
}  // namespace norvak::oxa
