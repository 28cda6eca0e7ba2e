#include "api/safety_access.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "base/cancellation_held_off.h"

namespace norvak::oxa::safety_access {

bool DigestMatches(std::string_view password,
                   const std::array<unsigned char, kDigestSize>& digest) {
  // The first digest of the process initialises OpenSSL, which reads its configuration file:
  // a cancellation acting there would leave the file open and the initialisation half done.
  const base::CancellationHeldOff held_off;
  std::array<unsigned char, EVP_MAX_MD_SIZE> computed{};
  unsigned int size = 0;
  if (EVP_Digest(password.data(), password.size(), computed.data(), &size, EVP_sha256(), nullptr) !=
          1 ||
      size != kDigestSize) {
    throw std::runtime_error("[norvak::oxa::Safety] Failed to check the password");
  }
  // Constant time: the comparison takes as long whichever byte differs.
  const bool match = CRYPTO_memcmp(computed.data(), digest.data(), kDigestSize) == 0;
  OPENSSL_cleanse(computed.data(), computed.size());
  return match;
}

bool PasswordMatches(std::string_view password) {
  return DigestMatches(password, kAccessDigest);
}

}  // namespace norvak::oxa::safety_access
