/*
 * Copies accepted settings requests into state.settings. Procedures 13 and 14 set robot-wide flags
 * from the first integer argument. The others write into the settings of the first joint group
 * named in the request, and Reals widens their float arguments to doubles.
 */
#include "sim/settings_store.h"

namespace norvak::sim {

namespace {

std::vector<double> Reals(const std::vector<float>& in, std::size_t from, std::size_t count) {
  std::vector<double> out;
  // Clipped to the input, so a short request yields a shorter list rather than a padded one.
  for (std::size_t i = from; i < from + count && i < in.size(); ++i) out.push_back(in[i]);
  return out;
}

}  // namespace

bool RecordSetting(SimState& state, const oxa_msgs::msg::RPCRequest& r) {
  const auto& f = r.float_args;
  const bool flag = !r.int_args.empty() && r.int_args[0] != 0;
  switch (r.procedure_id) {
    case 13:
      state.settings.external_axes_locked = flag;
      return true;
    case 14:
      state.settings.synced_with_positioner = flag;
      return true;
    default:
      break;
  }
  if (r.joint_groups.empty()) return true;
  // operator[] creates an empty settings entry for a group id seen for the first time.
  SimGroupSettings& g = state.settings.groups[r.joint_groups[0]];
  // Paired settings split the reals into halves; with an odd count such as 13, half is 6, the
  // lists take indices 0-5 and 6-11, and the last real is dropped.
  const std::size_t half = f.size() / 2;
  switch (r.procedure_id) {
    case 70:
      g.cartesian_stiffness = Reals(f, 0, half);
      g.cartesian_damping = Reals(f, half, half);
      break;
    case 71:
      g.joint_stiffness = Reals(f, 0, half);
      g.joint_damping = Reals(f, half, half);
      break;
    case 72:
      g.max_contact_wrench = Reals(f, 0, f.size());
      break;
    case 73:
      g.null_space_posture = Reals(f, 0, f.size());
      break;
    case 74:
      g.null_space_objectives = Reals(f, 0, f.size());
      break;
    case 75:
      g.joint_inertia_scale = Reals(f, 0, f.size());
      break;
    case 76:
      g.max_contact_torque = Reals(f, 0, f.size());
      break;
    case 80:
      g.force_control_axes = r.int_args;
      g.force_control_max_linear_vel = Reals(f, 0, f.size());
      break;
    case 81:
      g.force_control_root = r.string_args.empty() ? std::string() : r.string_args[0];
      g.force_control_frame = Reals(f, 0, f.size());
      break;
    case 82:
      g.passive_force_control = flag;
      break;
    default:
      break;
  }
  return true;
}

}  // namespace norvak::sim
