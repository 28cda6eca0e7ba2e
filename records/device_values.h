#pragma once

#include <string>
#include <variant>
#include <vector>

namespace norvak::oxa {

// Value of one device parameter; the order of the alternatives is part of the interface.
using DeviceParamValue =
    std::variant<int, double, std::string, std::vector<double>, std::vector<std::string>>;

// Value of one device command entry.
using DeviceCommandValue = std::variant<bool, int, double>;

}  // namespace norvak::oxa
