/*
 * Converts parameter values to and from the text the robot exchanges. On the writing side, the
 * per-type writers (IntToText, RealToText, StringToText, JPosToText, CoordToText) are driven by
 * PutValueText. That one walk serves both ParamValueToText and NamedListTextLength, so the
 * measured length and the built text cannot drift apart. On the reading side, TextToParamValue
 * splits on white space and has Classify label each token. The mix of token kinds then picks the
 * result type. NamedList adds "name = " framing, and ReadableNamedListToText runs each written
 * value through the reader before accepting it.
 */
#include "api/param_text.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace norvak::oxa {

namespace {

// Only the wording for CheckSafeText's message; the characters actually refused are those
// FindUnsafeTextChar matches.
constexpr const char* kUnsafeChars = "NUL, line break, ',', '=', '(' or ')'";

// A fixed set rather than std::isspace, so how tokens split never depends on the program's locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The "C" locale for strtod, so that reading never depends on the program's locale.
locale_t CLocale() {
  // Built once on first use (function-local static) and never freed, so every later call reuses
  // the same locale object.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

void CheckSafeText(const std::string& text, const char* what) {
  if (FindUnsafeTextChar(text) != std::string::npos) {
    throw std::invalid_argument(std::string("[norvak::oxa::ParamValue] ") + what + " [" +
                                PrintableText(text) + "] contains a character that is not " +
                                "allowed (" + kUnsafeChars + ")");
  }
}

// Each character may set blank, and an empty name starts it true. For example, "base link" is
// refused, because the reader would split it into two tokens and shift every later Coord element.
void CheckFrameName(const std::string& frame) {
  CheckSafeText(frame, "Coord frame name");
  bool blank = frame.empty();
  for (char c : frame) blank = blank || IsSpace(c);
  if (blank) {
    throw std::invalid_argument("[norvak::oxa::Coord] Struct member [ref_frame] holds [" +
                                PrintableText(frame) +
                                "]; a frame name must not be empty or contain white space");
  }
}

template <class Array>
void AppendReals(std::string& text, const Array& values) {
  // Every value is followed by a space; callers drop the last one with pop_back. A non-finite
  // value throws from RealToText before anything further is appended.
  for (double v : values) {
    text += RealToText(v);
    text += ' ';
  }
}

template <class Array>
bool AnyNonZero(const Array& values) {
  for (double v : values) {
    // Written as a negated equality so that NaN counts as non-zero, while both 0.0 and -0.0 count
    // as zero.
    if (!(v == 0.0)) return true;  // NaN counts as non-zero
  }
  return false;
}

std::string JPosToText(const JPos& jpos) {
  std::string text;
  AppendReals(text, jpos.q_m);
  AppendReals(text, jpos.q_e);
  text.pop_back();
  return text;
}

std::string CoordToText(const Coord& coord) {
  std::string text;
  AppendReals(text, coord.position);
  AppendReals(text, coord.orientation);
  for (const auto& frame : coord.ref_frame) {
    CheckFrameName(frame);
    text += frame;
    text += ' ';
  }
  // The reference joints are written only when needed: with all-zero refs a Coord takes 8
  // elements, with ref_q_m alone 15, and with both 21. ref_q_e is never written without ref_q_m,
  // so the element positions stay those ValuesToCoord expects.
  const bool arm = AnyNonZero(coord.ref_q_m);
  const bool external = AnyNonZero(coord.ref_q_e);
  if (!arm && external) {
    throw std::invalid_argument(
        "[norvak::oxa::Coord] Struct member [ref_q_m] cannot be empty if [ref_q_e] has values");
  }
  if (arm) AppendReals(text, coord.ref_q_m);
  if (arm && external) AppendReals(text, coord.ref_q_e);
  // Position always adds elements, so there is a trailing space to drop.
  text.pop_back();
  return text;
}

std::string StringToText(const std::string& s) {
  CheckSafeText(s, "String value");
  return s;
}

// One token of a value text, classified.
struct Token {
  // number holds the value for both numeric kinds, so a mix of ints and reals can be read as
  // doubles; text always keeps the raw token.
  enum Kind { kInt, kReal, kString } kind;
  double number = 0.0;  // kInt and kReal
  int integer = 0;      // kInt
  std::string text;
};

bool IsIntegerToken(const std::string& t) {
  // An optional leading '-' followed by digits only. A lone "-" passes here and is refused in
  // Classify; "+5" fails here and is read as a real instead.
  const std::size_t start = !t.empty() && t[0] == '-' ? 1 : 0;
  for (std::size_t i = start; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  return true;
}

// As a standard input stream in the classic locale reads a double: it must succeed and take the
// whole token.
bool IsRealToken(const std::string& t) {
  std::istringstream in(t);
  in.imbue(std::locale::classic());
  double value = 0.0;
  in >> value;
  if (in.fail()) return false;
  // The extraction must succeed and consume the whole token: "1.5x" fails because 'x' is left
  // unread.
  return in.eof() || in.peek() == std::char_traits<char>::eof();
}

Token Classify(std::string t) {
  Token token{Token::kString, 0.0, 0, {}};
  if (IsIntegerToken(t)) {
    const char* first = t.data() + (t[0] == '-' ? 1 : 0);
    // A lone "-" has no digits and throws with the same message std::stoi would give.
    if (first == t.data() + t.size()) throw std::invalid_argument("stoi");
    int value = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    // All other characters are digits, so out of range is the only failure; for example,
    // "2147483648" throws.
    if (r.ec == std::errc::result_out_of_range) throw std::out_of_range("stoi");
    token.kind = Token::kInt;
    token.integer = value;
    token.number = value;
  } else if (IsRealToken(t)) {
    // errno is cleared first because strtod_l sets it only on failure. The "C" locale makes '.'
    // the decimal point whatever the program's locale is.
    errno = 0;
    char* end = nullptr;
    const double value = strtod_l(t.c_str(), &end, CLocale());
    // A subnormal result also reports a range error, but it is the value the text names (the
    // writer writes such reals); only a text too small for any non-zero double is refused.
    if (errno == ERANGE && (value == 0.0 || std::isinf(value))) throw std::out_of_range("stod");
    token.kind = Token::kReal;
    token.number = value;
  }
  token.text = std::move(t);
  return token;
}

double NumberAt(const std::vector<Token>& tokens, std::size_t i) {
  // A string token where a number must stand is refused with std::out_of_range.
  if (tokens[i].kind == Token::kString) throw std::out_of_range("map::at");
  return tokens[i].number;
}

template <std::size_t N>
void FillReals(std::array<double, N>& out, const std::vector<Token>& tokens, std::size_t first) {
  for (std::size_t i = 0; i < N; ++i) out[i] = NumberAt(tokens, first + i);
}

// Assembles Coord values from runs of kElementsPerCoord tokens.
std::vector<Coord> ValuesToCoord(const std::vector<Token>& tokens) {
  if (tokens.size() % kElementsPerCoord != 0) {
    throw std::logic_error(
        "[norvak::oxa::Robot::ValuesToCoord] Number of elements is not a mutiple of "
        "kElementsPerCoord");
  }
  // Token layout of one run: 0–2 position, 3–5 orientation, 6–7 frames, 8–14 ref_q_m, 15–20
  // ref_q_e. For example, 42 tokens give two Coords, the second starting at base 21.
  std::vector<Coord> coords(tokens.size() / kElementsPerCoord);
  for (std::size_t g = 0; g < coords.size(); ++g) {
    const std::size_t base = g * kElementsPerCoord;
    Coord& c = coords[g];
    FillReals(c.position, tokens, base);
    FillReals(c.orientation, tokens, base + 3);
    for (std::size_t k = 0; k < 2; ++k) {
      const Token& t = tokens[base + 6 + k];
      if (t.kind != Token::kString) throw std::out_of_range("map::at");
      c.ref_frame[k] = t.text;
    }
    FillReals(c.ref_q_m, tokens, base + 8);
    FillReals(c.ref_q_e, tokens, base + 15);
  }
  return coords;
}

// The significant digits of the shortest text that reads back to `value`.
int ShortestDigits(double value) {
  char buf[64];
  // Scientific format without a precision gives the shortest round-trip digits. Counting digits
  // before 'e' skips '-' and '.': 0.1 gives "1e-01" (1 digit), and 123.456 gives "1.23456e+02" (6
  // digits).
  const auto r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
  return static_cast<int>(
      std::count_if(buf, std::find(buf, r.ptr, 'e'), [](char c) { return c >= '0' && c <= '9'; }));
}

}  // namespace

// Tab and space are not matched here, so a string may hold them.
std::size_t FindUnsafeTextChar(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '\0':
      case '\n':
      case '\r':
      case '\v':
      case '\f':
      case ',':
      case '=':
      case '(':
      case ')':
        return i;
      default:
        break;
    }
  }
  return std::string::npos;
}

std::string PrintableText(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Bytes from 0x80 up are copied unchanged; tab becomes "\x09".
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\0') {
      out += "\\0";
    } else if (u < 0x20 || u == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

void RefuseTextChars(std::string_view tag, std::string_view what, const std::string& text,
                     std::string_view refused, std::string_view described) {
  // The pointer-and-count overload is used so a NUL inside refused is matched too, since a
  // string_view need not end with NUL.
  if (text.find_first_of(refused.data(), 0, refused.size()) == std::string::npos) return;
  std::string message(tag);
  message.append(what);
  message += " [" + PrintableText(text) + "] contains a character that is not allowed (";
  message.append(described);
  message += ")";
  throw std::invalid_argument(message);
}

std::string IntToText(int value) {
  // Large enough for the decimal text of any 32-bit int, sign included, such as "-2147483648".
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof(buf), value);
  return std::string(buf, r.ptr);
}

std::string RealToText(double value) {
  if (!std::isfinite(value)) {
    throw std::invalid_argument(std::string("[norvak::oxa::ParamValue] Real value [") +
                                (std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf")) +
                                "] cannot be sent to the robot; reals must be finite");
  }
  char buf[64];
  // 6 significant digits as the robot expects, more only when needed to keep the value. No
  // form with fewer digits than the shortest one that reads back keeps it, so the search
  // starts there: one try, rarely two, whatever the value.
  for (int precision = std::max(6, ShortestDigits(value));; ++precision) {
    const auto r =
        std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::general, precision);
    double back = 0.0;
    std::from_chars(buf, r.ptr, back);
    if (back != value && precision < 17) continue;
    // A whole number beyond the 32-bit range in plain digits would read back as an integer
    // that does not fit: write it with an exponent instead.
    const bool digits_only =
        std::all_of(buf, r.ptr, [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
    // For example, 2147483648.0 gives "2147483648" at precision 10. That text is digits only and
    // exceeds INT_MAX, so "2.147483648e+09" is returned instead, which the reader classifies as a
    // real.
    if (digits_only && std::fabs(value) > std::numeric_limits<int>::max()) {
      const auto e = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
      return std::string(buf, e.ptr);
    }
    return std::string(buf, r.ptr);
  }
}

namespace {

// Hands the text of `value` to `put` piece by piece (each element's text and the separators
// between list elements), so that one walk serves both to build the text and to measure it.
template <class Put>
void PutValueText(const ParamValue& value, Put put) {
  // Separators go between elements only, so an empty list puts nothing and a one-element list puts
  // no separator.
  const auto put_list = [&put](const auto& items, std::string_view sep, auto write) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) put(sep);
      put(write(items[i]));
    }
  };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, int>) {
          put(IntToText(v));
        } else if constexpr (std::is_same_v<T, double>) {
          put(RealToText(v));
        } else if constexpr (std::is_same_v<T, std::string>) {
          put(StringToText(v));
        } else if constexpr (std::is_same_v<T, JPos>) {
          put(JPosToText(v));
        } else if constexpr (std::is_same_v<T, Coord>) {
          put(CoordToText(v));
        } else if constexpr (std::is_same_v<T, std::vector<int>>) {
          put_list(v, " ", IntToText);
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          put_list(v, " ", RealToText);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          put_list(v, " ", StringToText);
        } else if constexpr (std::is_same_v<T, std::vector<JPos>>) {
          // The ':' separator becomes a string token when read, which is why such lists do not
          // read back.
          put_list(v, " : ", JPosToText);
        } else {
          // Fails to compile if ParamValue gains an alternative not handled above.
          static_assert(std::is_same_v<T, std::vector<Coord>>);
          put_list(v, " : ", CoordToText);
        }
      },
      value);
}

}  // namespace

std::string ParamValueToText(const ParamValue& value) {
  std::string text;
  PutValueText(value, [&text](std::string_view piece) { text += piece; });
  return text;
}

ParamValue TextToParamValue(const std::string& text) {
  std::vector<Token> tokens;
  bool ints = false, reals = false, strings = false;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i == text.size()) break;
    const std::size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    tokens.push_back(Classify(text.substr(start, i - start)));
    ints = ints || tokens.back().kind == Token::kInt;
    reals = reals || tokens.back().kind == Token::kReal;
    strings = strings || tokens.back().kind == Token::kString;
  }
  const std::size_t n = tokens.size();
  // Empty or all-blank text reads as an empty list of strings.
  if (n == 0) return std::vector<std::string>{};
  // Any string token mixed with numbers means Coord runs.
  if (strings && (ints || reals)) {
    std::vector<Coord> coords = ValuesToCoord(tokens);
    if (coords.size() == 1) return std::move(coords.front());
    return coords;
  }
  if (strings) {
    if (n == 1) return std::move(tokens.front().text);
    std::vector<std::string> out;
    for (auto& t : tokens) out.push_back(std::move(t.text));
    return out;
  }
  // Only integer tokens: an int, or a list of ints.
  if (!reals) {
    if (n == 1) return tokens.front().integer;
    std::vector<int> out;
    for (const auto& t : tokens) out.push_back(t.integer);
    return out;
  }
  // At least one real: integers are widened through number, so "1 2.5" gives {1.0, 2.5}.
  if (n == 1) return tokens.front().number;
  std::vector<double> out;
  for (const auto& t : tokens) out.push_back(t.number);
  return out;
}

namespace {

// "name = text, ..." with each value text from `write(name, value)`.
template <class Write>
std::string NamedList(const std::map<std::string, ParamValue>& values, Write write) {
  std::string text;
  for (const auto& [name, value] : values) {
    CheckSafeText(name, "Name");
    text += name;
    text += " = ";
    text += write(name, value);
    text += ", ";
  }
  // Drops the trailing ", " after the last entry.
  if (!text.empty()) text.erase(text.size() - 2);
  return text;
}

}  // namespace

std::size_t NamedListTextLength(const std::map<std::string, ParamValue>& values) {
  std::size_t length = 0;
  for (const auto& [name, value] : values) {
    CheckSafeText(name, "Name");
    // Each entry adds 5 bytes of framing, and the final 2 are subtracted to match NamedList's
    // erase. For {"a": 1}: 1 + 5 + 1 − 2 = 5, which is the length of "a = 1".
    length += name.size() + 3 + 2;  // " = " and ", "
    PutValueText(value, [&length](std::string_view piece) { length += piece.size(); });
  }
  return values.empty() ? 0 : length - 2;
}

std::string NamedListToText(const std::map<std::string, ParamValue>& values) {
  return NamedList(
      values, [](const std::string&, const ParamValue& value) { return ParamValueToText(value); });
}

std::string ReadableNamedListToText(const std::map<std::string, ParamValue>& values) {
  return NamedList(values, [](const std::string& name, const ParamValue& value) {
    std::string text = ParamValueToText(value);
    try {
      // The value read back is discarded; only whether reading throws matters.
      TextToParamValue(text);
    } catch (const std::exception& e) {
      throw std::invalid_argument("[norvak::oxa::ParamValue] Value of [" + PrintableText(name) +
                                  "] would be written as [" + PrintableText(text) +
                                  "], which cannot be read back (" + e.what() + ")");
    }
    return text;
  });
}

std::pair<std::string, std::string> SplitNamedEntry(const std::string& entry) {
  const std::size_t eq = entry.find('=');
  if (eq == std::string::npos) return {entry, entry};
  std::string value = entry.substr(eq + 1);
  if (eq == 0) return {entry, std::move(value)};
  // The character before '=' is dropped, which is taken to be the space of " = ". For example,
  // "speed = 0.5" gives "speed" and " 0.5"; the reader skips the leading blank. With '=' first, as
  // in "=x", the result is "=x" and "x".
  return {entry.substr(0, eq - 1), std::move(value)};
}

}  // namespace norvak::oxa
