// The error of the YAML splice: a change it refuses to make. In a header of its own so that the
// parts of the splice (the parser's tree, the splice itself) and their callers share it. Not
// installed.
#pragma once

#include <stdexcept>

namespace norvak::oxa {

// A change that cannot be made without touching what the caller does not own; the message
// names the entry.
class YamlSpliceRefused : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace norvak::oxa
