#pragma once

#include <array>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "records/enums.h"

namespace norvak::oxa {

// Joint positions inside primitive parameters, primitive states and global variables, in
// degrees.
struct JPos {
  JPos() = default;
  explicit JPos(const std::array<double, kSerialJointDoF>& arm,
                const std::array<double, kMaxExtAxes>& external = {})
      : q_m(arm), q_e(external) {}

  // The 13 values (arm joints, then external axes) with 3 decimals, separated by blanks.
  std::string str() const;

  std::array<double, kSerialJointDoF> q_m{};
  std::array<double, kMaxExtAxes> q_e{};
};

// A Cartesian target: position and orientation in a named reference frame, with optional
// reference joint positions.
struct Coord {
  Coord() = default;
  Coord(const std::array<double, 3>& pos, const std::array<double, 3>& ori,
        const std::array<std::string, 2>& frame,
        const std::array<double, kSerialJointDoF>& ref_arm = {},
        const std::array<double, kMaxExtAxes>& ref_external = {})
      : position(pos),
        orientation(ori),
        ref_frame(frame),
        ref_q_m(ref_arm),
        ref_q_e(ref_external) {}

  // Position, orientation, the two frame names, the reference arm joints and external axes,
  // separated by blanks; numbers with 3 decimals.
  std::string str() const;

  std::array<double, 3> position{};
  std::array<double, 3> orientation{};
  std::array<std::string, 2> ref_frame;
  std::array<double, kSerialJointDoF> ref_q_m{};
  std::array<double, kMaxExtAxes> ref_q_e{};
};

// Value of a primitive parameter, a primitive state or a global variable. The order of the
// alternatives is part of the interface.
using ParamValue =
    std::variant<int, double, std::string, JPos, Coord, std::vector<int>, std::vector<double>,
                 std::vector<std::string>, std::vector<JPos>, std::vector<Coord>>;

struct PrimitiveArgs {
  std::string pt_name;
  std::map<std::string, ParamValue> input_params;
};

struct PrimitiveStates {
  std::string pt_name;
  std::map<std::string, ParamValue> names_and_values;
};

}  // namespace norvak::oxa
