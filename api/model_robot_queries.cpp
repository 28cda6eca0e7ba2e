// The model's queries that the robot answers: reachability, manipulability scores and the
// contact data of the robot's data stream.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "api/accessory.h"
#include "api/model_impl.h"
#include "api/robot.h"

namespace norvak::oxa {

namespace {

// Translational manipulability: 40 points at 0.15, 100 at 0.22.
constexpr double kTranslationHigh = 0.15;
constexpr double kTranslationSpan = 0.07;
// Rotational manipulability: 40 points at 0.3, 100 at 0.75.
constexpr double kRotationHigh = 0.3;
constexpr double kRotationSpan = 0.45;
// Every value below this scores under 20 points.
constexpr double kLow = 0.08;

using ContactMap = std::map<JointGroup, std::vector<Eigen::Vector3d>>;

ContactMap ToVectors(const std::map<JointGroup, std::vector<float>>& lists) {
  ContactMap result;
  for (const auto& [group, values] : lists) result.emplace(group, _StdVec1dTo2d(values));
  return result;
}

}  // namespace

double ManipulabilityScore(double x, double high, double span) {
  if (x >= high) return std::min(100.0, (x - high) / span * 60.0 + 40.0);
  if (x >= kLow) return (x - kLow) / (high - kLow) * 20.0 + 20.0;
  if (x >= 0.0) return x / kLow * 20.0;
  return 0.0;  // negative or NaN
}

std::vector<Eigen::Vector3d> _StdVec1dTo2d(const std::vector<float>& values) {
  if (values.size() % 3 != 0) {
    throw std::invalid_argument("_StdVec1dTo2d: Input size must be a multiple of 3.");
  }
  std::vector<Eigen::Vector3d> result;
  result.reserve(values.size() / 3);
  for (std::size_t i = 0; i < values.size(); i += 3) {
    result.emplace_back(values[i], values[i + 1], values[i + 2]);
  }
  return result;
}

std::pair<bool, std::vector<double>> Model::reachable(const std::array<double, 7>& pose,
                                                      const std::vector<double>& seed_positions,
                                                      bool free_orientation) const {
  if (seed_positions.size() != pimpl_->robot->info().DoF) {
    throw std::invalid_argument(
        "[norvak::oxa::Model::reachable] Size of input vector [seed_positions] does not match "
        "robot DoF");
  }
  // The request carries single-precision reals: NaN, an infinity or a value beyond a float's
  // range would reach the robot as NaN or an infinity, and its answer would not be a position.
  const std::string tag = accessory::Tag("Model", "reachable");
  accessory::RefuseNonFloat(tag, "pose", pose.data(), pose.size());
  accessory::RefuseNonFloat(tag, "seed_positions", seed_positions.data(), seed_positions.size());
  std::pair<bool, std::vector<double>> answer;
  if (pimpl_->client->operations_rpc
          .RequestReachability(pose, seed_positions, free_orientation, answer)
          .code != kZelOk) {
    throw std::runtime_error("[norvak::oxa::Model::reachable] No reply from the robot");
  }
  return answer;
}

std::pair<double, double> Model::configuration_score() const {
  std::array<double, 3> translational{};
  std::array<double, 3> rotational{};
  if (pimpl_->client->vyk_data_rpc.RequestManipulability(translational, rotational).code !=
      kZelOk) {
    throw std::runtime_error("[norvak::oxa::Model::configuration_score] No reply from the robot");
  }
  return {ManipulabilityScore(translational[2], kTranslationHigh, kTranslationSpan),
          ManipulabilityScore(rotational[2], kRotationHigh, kRotationSpan)};
}

ContactMap Model::multi_contact_positions() const {
  return ToVectors(pimpl_->client->vyk_data_stream.GetMultiContactPositions());
}

ContactMap Model::multi_contact_forces() const {
  return ToVectors(pimpl_->client->vyk_data_stream.GetMultiContactForces());
}

}  // namespace norvak::oxa
