// Text forms of the robot's records, for user programs and logs: JSON-like, not escaped. Each
// writes the record, keeps the stream's own format settings and returns the stream.
#pragma once

#include <ostream>

#include "records/robot_data.h"

namespace norvak::oxa {

std::ostream& operator<<(std::ostream& os, const RobotInfo& info);
std::ostream& operator<<(std::ostream& os, const RobotStates& states);
std::ostream& operator<<(std::ostream& os, const PlanInfo& plan);
// Throws std::out_of_range for a level other than the five named ones.
std::ostream& operator<<(std::ostream& os, const RobotEvent& event);

}  // namespace norvak::oxa
