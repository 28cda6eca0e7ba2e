/*
 * Supplies the one general status category, which names the four general codes, and builds
 * statuses that pair a given code with that category.
 */
#include "base/zel_status.h"

namespace {

class ZelGeneralStateCategoryImpl : public ZelStateCategory {
 public:
  const char* name() const noexcept override { return "General"; }
  const char* message(int code) const noexcept override {
    switch (code) {
      case kZelOk:
        return "OK";
      case kZelWarning:
        return "Warning";
      case kZelFault:
        return "Fault";
      case kZelCriticalFault:
        return "Critical fault";
      default:
        // Any other code, including the 0 that a default-built ZelSt holds, gets this text.
        return "(unrecognized)";
    }
  }
};

}  // namespace

const ZelStateCategory& ZelGeneralStateCategory() noexcept {
  // Never destroyed: the library's threads make statuses while the program exits.
  static const auto* const category = new ZelGeneralStateCategoryImpl;
  return *category;
}

ZelSt _MakeZelState(ZelGeneralState code) noexcept {
  ZelSt st;
  st.code = code;
  st.category = &ZelGeneralStateCategory();
  return st;
}
