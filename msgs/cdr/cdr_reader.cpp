#include "msgs/cdr/cdr_reader.h"

namespace norvak::msgs::cdr {

bool CdrReader::header() {
  if (size_ < kHeaderSize || data_[0] != 0x00) return fail();
  switch (data_[1]) {
    case 0x00:
    case 0x01:
      encoding_ = Encoding::kXcdr1;
      break;
    case 0x06:
    case 0x07:
      encoding_ = Encoding::kXcdr2;
      break;
    default:  // parameter lists and delimited XCDR2 do not occur in this protocol
      return fail();
  }
  const ByteOrder order = (data_[1] & 0x01) ? ByteOrder::kLittle : ByteOrder::kBig;
  swap_ = order != kHostByteOrder;
  pos_ = kHeaderSize;
  origin_ = pos_;
  return true;
}

bool CdrReader::get_string(std::string& value) {
  std::uint32_t length = 0;
  if (!get_primitive(length)) return false;
  if (length > remaining()) return fail();
  std::size_t chars = length;
  // The length counts the terminating NUL; a sender that left it out loses nothing.
  if (chars > 0 && data_[pos_ + chars - 1] == '\0') --chars;
  value.assign(reinterpret_cast<const char*>(data_ + pos_), chars);
  pos_ += length;
  return true;
}

}  // namespace norvak::msgs::cdr
