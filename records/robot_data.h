#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "records/enums.h"

namespace norvak::oxa {

// The robot's information, fetched once at connection.
struct RobotInfo {
  std::string serial_num;
  std::string software_ver;
  std::string model_name;
  std::size_t DoF_e = 0;
  std::size_t DoF_m = 0;
  std::size_t DoF = 0;  // DoF_m + DoF_e
  std::array<double, kCartDoF> K_x_nom{};
  std::vector<double> K_q_nom;
  std::vector<double> q_min;
  std::vector<double> q_max;
  std::vector<double> dq_max;
  std::vector<double> tau_max;
  bool has_FT_sensor = false;
};

// The states of one joint group from the latest robot data-stream sample.
struct RobotStates {
  std::pair<std::int32_t, std::int32_t> timestamp{0, 0};  // seconds, nanoseconds
  std::vector<double> q;
  std::vector<double> theta;
  std::vector<double> dq;
  std::vector<double> dtheta;
  std::vector<double> tau;
  std::vector<double> tau_des;
  std::vector<double> tau_dot;
  std::vector<double> tau_ext;
  std::vector<double> tau_interact;
  std::vector<double> temperature;
  std::array<double, kPoseSize> flange_pose{};
  std::array<double, kPoseSize> tcp_pose{};
  std::array<double, kCartDoF> tcp_twist{};
  std::array<double, kCartDoF> tcp_wrench{};
  std::array<double, kCartDoF> tcp_wrench_local{};
  std::array<double, kCartDoF> raw_tcp_wrench{};
  std::array<double, kCartDoF> raw_tcp_wrench_local{};
  std::array<double, kCartDoF> raw_ft_sensor{};
};

// The plan that is running, as the robot reports it.
struct PlanInfo {
  std::string pt_name;
  std::string node_name;
  std::string node_path;
  std::string node_path_time_period;
  std::string node_path_number;
  std::string assigned_plan_name;
  double velocity_scale = 0.0;
  bool waiting_for_step = false;
};

// One entry of the robot's event log.
struct RobotEvent {
  // Plain enumeration so that levels convert to int; a level above CRITICAL received from the
  // robot is carried unchanged.
  enum Level : int {
    UNKNOWN = 0,
    INFO = 1,
    WARNING = 2,
    ERROR = 3,
    CRITICAL = 4,
  };

  Level level = UNKNOWN;
  int id = 0;
  std::string description;
  std::string consequences;
  std::string probable_causes;
  std::string recommended_actions;
  // The client's wall-clock time when the entry arrived.
  std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds> timestamp{};
};

}  // namespace norvak::oxa
