// The model's private implementation. Not installed: the model's own sources include it.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "api/model.h"
#include "base/zel_status.h"
#include "client/oxa_client.h"
#include "dynamics/multibody.h"
#include "dynamics/multibody_state.h"
#include "records/robot_data.h"
#include "records/tool_params.h"

namespace norvak::oxa {

class Model::Impl {
 public:
  Impl(std::shared_ptr<norvak::oxa_impl::OXAClient> client, const Robot* robot,
       const Eigen::Vector3d& gravity);
  virtual ~Impl() = default;

  // Downloads the tool and the URDF, builds and checks a new model and only then replaces
  // the current one.
  void Reload();
  // Downloads the robot's URDF (file procedure 5, "<serial>.urdf") into `content`; on
  // failure `content` is left as it was.
  ZelSt GetUrdfContent(std::string& content) const;

  void SyncURDF(const std::string& path);
  std::size_t SyncKinematicsYAML(const std::string& path);

  // Body index of a link, or std::invalid_argument with the operation's tag. Inline: it is
  // on the path of every link query.
  int LinkIndex(const std::string& link, const char* op) const {
    const int index = mb.body_index(link);
    if (index < 0) ThrowNoSuchLink(link, op);
    return index;
  }
  [[noreturn]] static void ThrowNoSuchLink(const std::string& link, const char* op);

  // The current model. `state` is always made for `mb`: both are replaced together.
  norvak::dynamics::MultiBody mb;
  std::optional<norvak::dynamics::MultiBodyState> state;
  // The acceleration of free fall, as given to the constructor.
  Eigen::Vector3d gravity;
  std::shared_ptr<norvak::oxa_impl::OXAClient> client;
  const Robot* robot;
};

// Parses `urdf`, checks its degrees of freedom and generalized coordinates against `dof`
// and, unless `tool_name` is "Flange", attaches the tool body "tool" under "flange" through the
// fixed joint "tool_joint". Throws the parser's exceptions, std::logic_error for a
// degree-of-freedom mismatch and std::runtime_error for an unusable tool.
norvak::dynamics::MultiBody BuildModel(const std::string& urdf, std::size_t dof,
                                       const std::string& tool_name, const ToolParams& tool);

// The tool's centre point as a rigid transform from its pose vector (x, y, z, qw, qx, qy,
// qz): the quaternion is normalised first; an all-zero one gives the flange's orientation.
// Throws std::runtime_error for a value that is not finite or any other quaternion of
// nearly zero length.
Eigen::Isometry3d ToolFrame(const std::array<double, 7>& tcp_location);

// Score of one manipulability value x: 0 at 0, 20 at 0.08, 40 at `high`, 100 at
// `high + span` and above; piecewise linear; 0 for a negative value or NaN.
double ManipulabilityScore(double x, double high, double span);

// Three floats per vector, widened to double. Throws std::invalid_argument when the count
// is not a multiple of 3.
std::vector<Eigen::Vector3d> _StdVec1dTo2d(const std::vector<float>& values);

}  // namespace norvak::oxa
