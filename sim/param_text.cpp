/*
 * Reads and writes the texts carried in long-string arguments. It splits comma-separated "name =
 * value" lists, splits a "Name(list)" command at its first parenthesis, reads blank-separated
 * reals and formats reals with %g.
 */
#include "sim/param_text.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace norvak::sim {

std::vector<std::pair<std::string, std::string>> SplitNamedList(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    // Only the exact separator ", " splits entries, so "a = 1, b = 0.5 0.5" gives ("a", "1") and
    // ("b", "0.5 0.5"), while "a = 1,b = 2" stays one entry with value "1,b = 2".
    std::size_t end = text.find(", ", start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    const std::size_t eq = entry.find(" = ");
    // An entry that starts with " = " has an empty name and is skipped like one without the
    // separator.
    if (eq != std::string::npos && eq > 0) {
      entries.emplace_back(entry.substr(0, eq), entry.substr(eq + 3));
    }
    // Skipping the two separator characters can step past the end, which ends the loop; a trailing
    // ", " adds nothing.
    start = end + 2;
  }
  return entries;
}

bool SplitPrimitiveCommand(const std::string& text, std::string* name, std::string* params) {
  const std::size_t open = text.find('(');
  // The npos test comes first, so an empty text returns false before back() is reached.
  if (open == std::string::npos || open == 0 || text.back() != ')') {
    return false;
  }
  *name = text.substr(0, open);
  *params = text.substr(open + 1, text.size() - open - 2);
  return true;
}

std::vector<double> ParseNumbers(const std::string& text) {
  std::vector<double> values;
  std::istringstream in(text);
  std::string token;
  while (in >> token) {
    char* end = nullptr;
    const double value = std::strtod(token.c_str(), &end);
    // A token with trailing characters, such as "1.5x", ends the list; numbers read before it are
    // kept.
    if (end == token.c_str() || *end != '\0') break;
    values.push_back(value);
  }
  return values;
}

std::string FormatReal(double value) {
  char buffer[32];
  // With six significant digits, 0.5 is written "0.5" and 1234567 is written "1.23457e+06".
  std::snprintf(buffer, sizeof(buffer), "%g", value);
  return buffer;
}

}  // namespace norvak::sim
