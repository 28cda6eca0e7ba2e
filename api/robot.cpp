#include "api/robot.h"

#include "api/robot_impl.h"
