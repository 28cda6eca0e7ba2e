#include "api/accessory.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "api/param_text.h"

namespace norvak::oxa::accessory {

std::string Tag(std::string_view cls) {
  std::string tag = "[norvak::oxa::";
  tag.append(cls);
  tag += "] ";
  return tag;
}

std::string Tag(std::string_view cls, std::string_view op) {
  std::string tag = "[norvak::oxa::";
  tag.append(cls);
  tag += "::";
  tag.append(op);
  tag += "] ";
  return tag;
}

void RefuseNul(std::string_view tag, std::string_view thing, const std::string& text) {
  RefuseTextChars(tag, "The specified " + std::string(thing), text, std::string_view("\0", 1),
                  "NUL");
}

void RefuseNonFloat(std::string_view tag, std::string_view param, const double* values,
                    std::size_t count) {
  const double* bad = std::find_if_not(values, values + count, FitsFloat);
  if (bad == values + count) return;
  // A finite value too large for single precision is a number all the same: it is outside the
  // range the robot takes, as the motion commands say of such values.
  throw std::invalid_argument(std::string(tag) + "Input parameter [" + std::string(param) +
                              "] contains " +
                              (std::isfinite(*bad) ? "value outside the valid range"
                                                   : "value that is not a finite number"));
}

void Sleep(std::chrono::milliseconds duration) {
  // The standard sleep resumes with the remaining time when a signal interrupts it.
  std::this_thread::sleep_for(duration);
}

bool FitsFloat(double value) {
  // Values from 2^128 - 2^103 up round to an infinity in single precision. Compared in double
  // precision: converting an out-of-range double to float is undefined behaviour.
  constexpr double kFirstRoundingToInfinity = 0x1.ffffffp127;
  return std::fabs(value) < kFirstRoundingToInfinity;  // false for NaN and infinities
}

bool PositiveAsFloat(double value) {
  if (!(value > 0)) return false;  // NaN too
  // The conversion itself decides, so a flush-to-zero setting of the program counts as well.
  return !FitsFloat(value) || static_cast<float>(value) > 0.0f;
}

Frame::Frame(std::string_view cls, RobotLink link)
    : client(std::move(link.client)), robot(link.robot), cls_(cls) {}

Frame::~Frame() = default;

std::string Frame::Tag(std::string_view op) const {
  return accessory::Tag(cls_, op);
}

void Frame::CheckIdle(std::string_view op) const {
  if (robot == nullptr || robot->mode() != Mode::IDLE) {
    throw std::logic_error(Tag(op) + "Robot is not in IDLE mode");
  }
}

void Frame::CheckExists(std::string_view op, std::string_view thing, const std::string& name,
                        bool exists) const {
  if (!exists) {
    throw std::invalid_argument(Tag(op) + "The specified " + std::string(thing) + " [" +
                                PrintableText(name) + "] does not exist");
  }
}

void Frame::CheckNew(std::string_view op, std::string_view thing, const std::string& name,
                     bool exists) const {
  if (exists) {
    throw std::invalid_argument(Tag(op) + "The specified " + std::string(thing) + " [" +
                                PrintableText(name) + "] already exists");
  }
}

void Frame::CheckNameText(std::string_view op, std::string_view thing,
                          const std::string& name) const {
  RefuseNul(Tag(op), thing, name);
}

void Frame::CheckDelivered(std::string_view op, ZelSt status) const {
  if (status.code != kZelOk) throw std::runtime_error(Tag(op) + "Failed to deliver the request");
}

void Frame::CheckReplied(std::string_view op, ZelSt status) const {
  if (status.code != kZelOk) throw std::runtime_error(Tag(op) + "No reply from the robot");
}

void Frame::CheckFinite(std::string_view op, std::string_view param, const double* values,
                        std::size_t count) const {
  RefuseNonFloat(Tag(op), param, values, count);
}

std::vector<std::string> Frame::FetchList(std::uint16_t list_id) const {
  std::vector<std::string> names;
  CheckReplied("list", client->operations_rpc.RequestStringList(list_id, names));
  return names;
}

bool Frame::Exist(std::uint16_t list_id, const std::string& name) const {
  std::vector<std::string> names;
  try {
    names = FetchList(list_id);
  } catch (const std::exception&) {
    throw std::runtime_error(Tag("exist") + "No reply from the robot");
  }
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace norvak::oxa::accessory
