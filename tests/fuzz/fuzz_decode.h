#pragma once

// Shared body of the decoder fuzz targets: whatever the bytes, decoding must not crash, and
// whatever decodes must encode to bytes that decode and encode to the same bytes again.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "msgs/cdr/cdr_encoder.h"
#include "msgs/cdr/cdr_reader.h"
#include "msgs/cdr/type_support.h"

namespace norvak::msgs::fuzz {

template <class PST>
int decode_one(const std::uint8_t* data, std::size_t size) {
  using T = typename PST::type;
  using namespace norvak::msgs::cdr;
  static PST type_support;

  SerializedPayload payload(static_cast<std::uint32_t>(size));
  if (size > 0) std::memcpy(payload.data, data, size);
  payload.length = static_cast<std::uint32_t>(size);
  T record;
  if (!type_support.deserialize(&payload, &record)) return 0;

  for (Encoding encoding : {Encoding::kXcdr1, Encoding::kXcdr2}) {
    const std::vector<std::uint8_t> first = encode(record, encoding);
    if (first.empty()) continue;  // e.g. a received string member holding a NUL
    if (encoded_size(record, encoding) != first.size()) std::abort();
    T again;
    if (!decode(first.data(), first.size(), again)) std::abort();
    if (encode(again, encoding) != first) std::abort();
  }
  return 0;
}

}  // namespace norvak::msgs::fuzz

#define NORVAK_DECODE_FUZZER(PST)                                                     \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    return norvak::msgs::fuzz::decode_one<PST>(data, size);                           \
  }
