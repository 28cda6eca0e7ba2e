/*
 * Holds text of at most N characters in a std::string, cutting longer input to its first N on
 * construction and assignment. It compares by content with other bounded strings, std::string and
 * C strings.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace norvak::msgs::cdr {

// A string that never holds more than N characters: longer input is cut to its first N.
template <std::size_t N>
class BoundedString {
 public:
  static constexpr std::size_t kCapacity = N;

  BoundedString() = default;
  // A null pointer yields an empty string rather than a strlen call on null.
  BoundedString(const char* text) { assign(text, text ? std::strlen(text) : 0); }
  BoundedString(const std::string& text) { assign(text.data(), text.size()); }

  BoundedString& operator=(const char* text) {
    assign(text, text ? std::strlen(text) : 0);
    return *this;
  }
  BoundedString& operator=(const std::string& text) {
    assign(text.data(), text.size());
    return *this;
  }

  // Every setter ends here, so the cap holds for all stored values: with N of 4, "hello" is stored
  // as "hell".
  void assign(const char* data, std::size_t size) { value_.assign(data, std::min(size, N)); }

  const std::string& to_string() const { return value_; }
  operator std::string() const { return value_; }
  const char* c_str() const { return value_.c_str(); }
  const char* data() const { return value_.data(); }
  std::size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }

  friend bool operator==(const BoundedString& a, const BoundedString& b) {
    return a.value_ == b.value_;
  }
  friend bool operator!=(const BoundedString& a, const BoundedString& b) { return !(a == b); }
  friend bool operator==(const BoundedString& a, const std::string& b) { return a.value_ == b; }
  friend bool operator==(const BoundedString& a, const char* b) { return a.value_ == b; }

 private:
  std::string value_;
};

}  // namespace norvak::msgs::cdr
