// Checks a text against a shape in which every '#' stands for one decimal digit and every
// other character for itself.
#pragma once

#include <cctype>
#include <string>

inline bool HasShape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (shape[i] == '#') {
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    } else if (shape[i] != text[i]) {
      return false;
    }
  }
  return true;
}
