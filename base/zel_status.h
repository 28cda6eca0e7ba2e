// Status values returned by internal operations: an integer code and the category that
// gives the code its meaning.
#pragma once

#include <cstdint>

// Interprets the codes of one family of statuses.
class ZelStateCategory {
 public:
  virtual ~ZelStateCategory() = default;
  virtual const char* name() const noexcept = 0;
  virtual const char* message(int code) const noexcept = 0;
};

// The general codes; only kZelOk and kZelFault are ever produced.
enum ZelGeneralState : int32_t {
  kZelOk = 100000,
  kZelWarning = 200000,
  kZelFault = 300000,
  kZelCriticalFault = 400000,
};

// The single general category; every call returns the same object.
const ZelStateCategory& ZelGeneralStateCategory() noexcept;

struct ZelSt {
  int32_t code = 0;
  const ZelStateCategory* category = &ZelGeneralStateCategory();
};

// The one way to build a status: the given code with the general category.
ZelSt _MakeZelState(ZelGeneralState code) noexcept;

// Short forms of the two statuses the system produces.
inline ZelSt ZelOk() noexcept {
  return _MakeZelState(kZelOk);
}
inline ZelSt ZelFault() noexcept {
  return _MakeZelState(kZelFault);
}
