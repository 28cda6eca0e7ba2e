// The check of the safety settings' access code. Only the code's SHA-256 digest is held (set
// from the build setting NORVAK_SAFETY_ACCESS_CODE); passwords are compared by digest in
// constant time and never logged or stored.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace norvak::oxa::safety_access {

inline constexpr std::size_t kDigestSize = 32;

// The digest of the configured access code (generated source).
extern const std::array<unsigned char, kDigestSize> kAccessDigest;

// True when the SHA-256 digest of `password` equals `digest`. Throws std::runtime_error when
// the digest cannot be computed.
bool DigestMatches(std::string_view password, const std::array<unsigned char, kDigestSize>& digest);

// True when `password` is the configured access code.
bool PasswordMatches(std::string_view password);

}  // namespace norvak::oxa::safety_access
