// Reading of the texts that the client sends in long-string arguments: named lists
// ("a = 1, b = 0.5 0.5") and primitive commands ("MoveJ(target = 0 0 ...)").
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace norvak::sim {

// Splits a named list into (name, value text) pairs in order; an entry without " = " is
// skipped. An empty text gives no entries.
std::vector<std::pair<std::string, std::string>> SplitNamedList(const std::string& text);

// Splits "Name(named list)" into the name and the list; false when the parentheses are
// missing or the name is empty.
bool SplitPrimitiveCommand(const std::string& text, std::string* name, std::string* params);

// The numbers of a blank-separated value text, in order; stops at the first token that is
// not a number.
std::vector<double> ParseNumbers(const std::string& text);

// A real written as the robot writes values: general notation, 6 significant digits.
std::string FormatReal(double value);

}  // namespace norvak::sim
