// The robot's URDF arrives over the network: any text must either parse into a model that the
// queries can run on, or be refused with UrdfError. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include <Eigen/Core>

#include "dynamics/forward_kinematics.h"
#include "dynamics/mass_matrix.h"
#include "dynamics/multibody_state.h"
#include "dynamics/urdf_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const norvak::dynamics::MultiBody mb = norvak::dynamics::ParseUrdf(text);
    norvak::dynamics::MultiBodyState state(mb);
    norvak::dynamics::ForwardKinematics(mb, state);
    Eigen::MatrixXd m;
    norvak::dynamics::MassMatrix(mb, state, m);
  } catch (const norvak::dynamics::UrdfError&) {
  }
  return 0;
}
