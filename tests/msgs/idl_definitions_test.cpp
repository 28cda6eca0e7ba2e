// The IDL files under msgs/ describe the same types as the C++ records: same member types in
// the same order, final structures registered under their module path, and bounds that give
// the maximum sizes of the type support.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msgs/builtin_interfaces/msg/Time.h"
#include "msgs/norvak_vyk_msgs/msg/AllBasicStreamData.h"
#include "msgs/norvak_vyk_msgs/msg/EventLog.h"
#include "msgs/norvak_vyk_msgs/msg/RPCReply.h"
#include "msgs/norvak_vyk_msgs/msg/RPCRequest.h"
#include "msgs/oxa_msgs/msg/MotionCommands.h"
#include "msgs/oxa_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/RPCRequest.h"
#include "msgs/oxa_msgs/msg/RealtimeStates.h"
#include "msgs/oxa_msgs/msg/ToolParams.h"
#include "msgs/std_msgs/msg/Bool.h"

namespace {

namespace cdr = norvak::msgs::cdr;

// Wire-type text of a C++ field: IDL names, nested structures spelled out, sequence bounds
// left out (the record type does not carry them).
template <class T>
std::string signature() {
  // Builds the type text recursively. For example, a record holding a bool and a three-float array
  // gives "{boolean;float[3];}", which IdlModel::signature_of must reproduce from the IDL.
  if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return "uint8";
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return "int16";
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return "uint16";
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return "int32";
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return "uint32";
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return "uint64";
  } else if constexpr (std::is_same_v<T, float>) {
    return "float";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (cdr::is_bounded_string<T>::value) {
    // A bounded string shows its capacity, as in "string<16>". A sequence shows no bound because
    // the vector type does not carry one.
    return "string<" + std::to_string(T::kCapacity) + ">";
  } else if constexpr (cdr::is_array<T>::value) {
    return signature<typename T::value_type>() + "[" + std::to_string(std::tuple_size<T>::value) +
           "]";
  } else if constexpr (cdr::is_vector<T>::value) {
    return "sequence<" + signature<typename T::value_type>() + ">";
  } else {
    static_assert(cdr::is_record<T>::value, "not a wire type");
    std::string text = "{";
    // The sample exists only so members can hand out references. Their declared types drive the
    // recursion; their values are never read.
    T sample{};
    T::members(sample, [&](auto&... m) {
      ((text += signature<std::remove_reference_t<decltype(m)>>() + ";"), ...);
    });
    return text + "}";
  }
}

// A small reader of the IDL subset used here: modules, typedefs of arrays, annotated
// structures, sequences, bounded strings and arrays.
class IdlModel {
 public:
  // members keeps each member's type text as written, with any array suffix, and scope is the
  // enclosing module path ending in "::", used to resolve those types later.
  struct Struct {
    std::vector<std::string> annotations;
    std::vector<std::pair<std::string, std::string>> members;  // type text, name
    std::string scope;
  };

  // Lines starting with #include are dropped, so included types must be loaded by earlier calls.
  // Typedefs and structures build up across calls, while tokens, position and scope start over
  // each time.
  void load(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::string line, text;
    while (std::getline(in, line)) {
      if (line.rfind("#include", 0) == 0) continue;
      text += line + "\n";
    }
    tokens_ = tokenize(text);
    at_ = 0;
    scope_.clear();
    while (at_ < tokens_.size()) definition();
  }

  // Keys are full module paths, such as "std_msgs::msg::Bool"; a missing name yields null.
  const Struct* find(const std::string& qualified) const {
    const auto it = structs_.find(qualified);
    return it == structs_.end() ? nullptr : &it->second;
  }

  // Resolves typedefs and nested structures into the text `signature` gives.
  std::string signature_of(const std::string& qualified) const {
    const Struct* s = find(qualified);
    if (s == nullptr) throw std::runtime_error("unknown struct " + qualified);
    std::string text = "{";
    // Each member type is resolved from the structure's own scope.
    for (const auto& [type, name] : s->members) text += resolve(type, s->scope) + ";";
    return text + "}";
  }

  // The maximum serialized size: the larger body, rounded up to 4, plus the header.
  std::size_t max_serialized_size(const std::string& qualified) const {
    // The body is laid out with both XCDR1 and XCDR2 alignment and the larger size is kept, then
    // rounded up to 4 and the 4-byte header added. A body of 13 bytes gives 16 + 4 = 20.
    const std::size_t body =
        std::max(lay_out(qualified, "", 0, false), lay_out(qualified, "", 0, true));
    return (body + 3) / 4 * 4 + 4;
  }

 private:
  // Letters, digits, '_' and ':' form one token, so "a::b::C" stays whole; any other non-space
  // character is its own token. For example, "sequence<float, 7>" becomes sequence, <, float, ",",
  // 7, >.
  static std::vector<std::string> tokenize(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
      const char c = text[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':') {
        std::size_t j = i;
        while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) ||
                                   text[j] == '_' || text[j] == ':'))
          ++j;
        out.push_back(text.substr(i, j - i));
        i = j;
      } else {
        out.emplace_back(1, c);
        ++i;
      }
    }
    return out;
  }

  // Advances past the token it returns and throws at the end of input, so truncated IDL becomes an
  // error.
  const std::string& next() {
    if (at_ >= tokens_.size()) throw std::runtime_error("unexpected end of IDL");
    return tokens_[at_++];
  }
  void expect(const std::string& token) {
    const std::string got = next();
    if (got != token) throw std::runtime_error("expected '" + token + "', got '" + got + "'");
  }

  std::string scope_name() const {
    std::string s;
    for (const auto& m : scope_) s += m + "::";
    return s;
  }

  // Each '@' plus the following word is an annotation, so "@final" records "final". A module
  // pushes its name, reads definitions up to its closing "};" and pops the name again. Typedefs
  // and structures are stored under the current scope plus their name.
  void definition() {
    std::vector<std::string> annotations;
    while (tokens_[at_] == "@") {
      ++at_;
      annotations.push_back(next());
    }
    const std::string keyword = next();
    if (keyword == "module") {
      scope_.push_back(next());
      expect("{");
      while (tokens_.at(at_) != "}") definition();
      expect("}");
      expect(";");
      scope_.pop_back();
    } else if (keyword == "}") {
      throw std::runtime_error("unbalanced braces");
    } else if (keyword == "typedef") {
      std::string type = type_text();
      const std::string name = next();
      type += array_suffix();
      expect(";");
      // "typedef float T3[3];" inside module m stores "float[3]" under "m::T3".
      typedefs_[scope_name() + name] = type;
    } else if (keyword == "struct") {
      Struct s;
      s.annotations = annotations;
      s.scope = scope_name();
      const std::string name = next();
      expect("{");
      while (tokens_.at(at_) != "}") {
        std::string type = type_text();
        const std::string member = next();
        type += array_suffix();
        expect(";");
        s.members.emplace_back(type, member);
      }
      expect("}");
      expect(";");
      // A later definition with the same qualified name replaces the earlier one, so a file loaded
      // both as a dependency and as the file under test still gives one entry.
      structs_[s.scope + name] = s;
    } else {
      throw std::runtime_error("unsupported IDL construct '" + keyword + "'");
    }
  }

  // "sequence<T>", "sequence<T,N>", "string" or "string<N>", or a name.
  std::string type_text() {
    const std::string head = next();
    if (head == "sequence") {
      expect("<");
      std::string text = "sequence<" + type_text();
      if (tokens_.at(at_) == ",") {
        ++at_;
        text += "," + next();
      }
      expect(">");
      return text + ">";
    }
    if (head == "string" && tokens_.at(at_) == "<") {
      ++at_;
      const std::string bound = next();
      expect(">");
      return "string<" + bound + ">";
    }
    return head;
  }

  // Several dimensions are appended in source order, so "x[2][3]" gives "[2][3]".
  std::string array_suffix() {
    std::string suffix;
    while (at_ < tokens_.size() && tokens_[at_] == "[") {
      ++at_;
      suffix += "[" + next() + "]";
      expect("]");
    }
    return suffix;
  }

  // Looks a name up as written, then relative to the enclosing scopes.
  template <class Map>
  static auto lookup(const Map& map, const std::string& name, std::string scope) {
    for (;;) {
      const auto it = map.find(scope + name);
      if (it != map.end() || scope.empty()) return it;
      scope.erase(scope.size() - 2);
      const auto cut = scope.rfind("::");
      scope = cut == std::string::npos ? "" : scope.substr(0, cut + 2);
    }
  }

  // Element type and bound (0: unbounded) of a sequence type text.
  static std::pair<std::string, std::size_t> split_sequence(const std::string& type) {
    // Strips "sequence<" (9 characters) and the closing '>', then scans from the end for a comma
    // at nesting depth 0. "sequence<sequence<float,3>,5>" thus splits into "sequence<float,3>" and
    // 5, skipping the inner comma.
    const std::string inner = type.substr(9, type.size() - 10);
    int depth = 0;
    for (std::size_t i = inner.size(); i-- > 0;) {
      if (inner[i] == '>') ++depth;
      if (inner[i] == '<') --depth;
      if (inner[i] == ',' && depth == 0) {
        return {inner.substr(0, i), std::stoul(inner.substr(i + 1))};
      }
    }
    return {inner, 0};
  }

  // Sequences lose their bound, as signature leaves it out. Typedef names are replaced by their
  // definition with the use's array suffix kept, structure names expand to their braced signature,
  // and primitive names pass through unchanged.
  std::string resolve(const std::string& type, const std::string& scope) const {
    if (type.rfind("sequence<", 0) == 0) {
      return "sequence<" + resolve(split_sequence(type).first, scope) + ">";
    }
    const auto bracket = type.find('[');
    const std::string base = type.substr(0, bracket);
    const std::string suffix = bracket == std::string::npos ? "" : type.substr(bracket);
    if (const auto t = lookup(typedefs_, base, scope); t != typedefs_.end()) {
      return resolve(t->second, scope) + suffix;
    }
    if (const auto s = lookup(structs_, base, scope); s != structs_.end()) {
      return signature_of(s->first) + suffix;
    }
    return type;
  }

  // Lays out the largest value of `type` from `offset`: unbounded strings at 255 characters,
  // string<N> at N, unbounded sequences empty, bounded ones full, arrays full.
  std::size_t lay_out(const std::string& type, const std::string& scope, std::size_t offset,
                      bool xcdr2) const {
    // In XCDR2 alignment is capped at 4, so a uint64 at offset 4 goes to 4 through 12, while XCDR1
    // pads it to 8 through 16.
    const auto align = [&](std::size_t a) {
      if (xcdr2 && a > 4) a = 4;
      offset = (offset + a - 1) / a * a;
    };
    if (type.rfind("sequence<", 0) == 0) {
      const auto [element, bound] = split_sequence(type);
      const std::string resolved = resolve(element, scope);
      // In XCDR2 a sequence of strings or structures (resolved text starting with '{') also gets a
      // 4-byte length header before the element count.
      if (xcdr2 && (resolved.rfind("string", 0) == 0 || resolved.front() == '{')) {
        align(4);
        offset += 4;  // DHEADER
      }
      align(4);
      offset += 4;
      // An unbounded sequence has bound 0 here, so it lays out no elements.
      for (std::size_t i = 0; i < bound; ++i) offset = lay_out(element, scope, offset, xcdr2);
      return offset;
    }
    if (type == "string" || type.rfind("string<", 0) == 0) {
      align(4);
      // A 4-byte length, the characters and a NUL: 260 bytes for an unbounded string, and 21 for
      // "string<16>". stoul reads "16>" and stops at the '>'.
      return offset + 4 + (type == "string" ? 255 : std::stoul(type.substr(7))) + 1;
    }
    const auto bracket = type.find('[');
    if (bracket != std::string::npos) {
      const auto close = type.find(']', bracket);
      const std::size_t n = std::stoul(type.substr(bracket + 1, close - bracket - 1));
      // Peels off the first dimension: "float[2][3]" gives n = 2 and element "float[3]".
      const std::string element = type.substr(0, bracket) + type.substr(close + 1);
      for (std::size_t i = 0; i < n; ++i) offset = lay_out(element, scope, offset, xcdr2);
      return offset;
    }
    static const std::map<std::string, std::size_t> primitives = {
        {"boolean", 1}, {"uint8", 1},  {"int16", 2}, {"uint16", 2},
        {"int32", 4},   {"uint32", 4}, {"float", 4}, {"uint64", 8}};
    if (const auto p = primitives.find(type); p != primitives.end()) {
      align(p->second);
      return offset + p->second;
    }
    if (const auto t = lookup(typedefs_, type, scope); t != typedefs_.end()) {
      // The typedef's own scope is used for its definition, taken from its key up to the last
      // "::".
      return lay_out(t->second, t->first.substr(0, t->first.rfind("::") + 2), offset, xcdr2);
    }
    const auto s = lookup(structs_, type, scope);
    if (s == structs_.end()) throw std::runtime_error("unknown type " + type);
    // Members follow one another from the running offset; the structure adds no padding of its
    // own.
    for (const auto& [member_type, name] : s->second.members) {
      offset = lay_out(member_type, s->second.scope, offset, xcdr2);
    }
    return offset;
  }

  std::vector<std::string> tokens_;
  std::size_t at_ = 0;
  std::vector<std::string> scope_;
  std::map<std::string, std::string> typedefs_;
  std::map<std::string, Struct> structs_;
};

struct IdlCase {
  std::string file;  // relative to msgs/
  std::string type;  // qualified IDL name
  // Held as functions so each type support object is only built when its test runs.
  std::function<std::string()> record_signature;
  std::function<std::string()> registered_name;
  std::function<std::uint32_t()> max_size;
};

// Lets googletest print a case by its IDL name instead of raw bytes.
void PrintTo(const IdlCase& c, std::ostream* os) {
  *os << c.type;
}

template <class PST>
IdlCase idl_case(const std::string& file, const std::string& type) {
  return IdlCase{file, type, [] { return signature<typename PST::type>(); },
                 [] {
                   const PST support;  // getName() points into it
                   return std::string(support.getName());
                 },
                 [] { return PST().m_typeSize; }};
}

// NORVAK_SOURCE_DIR must be defined at compile time as the source root.
const std::string kMsgsDir = std::string(NORVAK_SOURCE_DIR) + "/msgs/";

class IdlDefinitions : public ::testing::TestWithParam<IdlCase> {};

TEST_P(IdlDefinitions, DescribeTheRecord) {
  const IdlCase& c = GetParam();
  IdlModel idl;
  // Included files first, as an IDL compiler would see them.
  for (const char* dependency :
       {"builtin_interfaces/msg/Time.idl", "oxa_msgs/msg/ToolParams.idl",
        "norvak_vyk_msgs/msg/SystemStatus.idl", "norvak_vyk_msgs/msg/BasicJointData.idl",
        "norvak_vyk_msgs/msg/BasicCartesianData.idl"}) {
    // Dependencies are loaded first so that names used in c.file resolve.
    ASSERT_NO_THROW(idl.load(kMsgsDir + dependency)) << dependency;
  }
  ASSERT_NO_THROW(idl.load(kMsgsDir + c.file)) << c.file;
  const IdlModel::Struct* s = idl.find(c.type);
  ASSERT_NE(s, nullptr) << c.type << " not in " << c.file;
  // The annotation list must be exactly "final", no more and no less.
  EXPECT_EQ(s->annotations, std::vector<std::string>{"final"});
  EXPECT_EQ(idl.signature_of(c.type), c.record_signature());
  // The bounds of the IDL and the size constant of the type support agree.
  EXPECT_EQ(idl.max_serialized_size(c.type), c.max_size());

  const auto cut = c.type.rfind("::");
  // For example, "std_msgs::msg::Bool" must be registered as "std_msgs::msg::dds_::Bool_".
  EXPECT_EQ(c.registered_name(), c.type.substr(0, cut) + "::dds_::" + c.type.substr(cut + 2) + "_");
}

namespace oxa = oxa_msgs::msg;
namespace vyk = norvak_vyk_msgs::msg;

// One case per structure, including nested ones that share an IDL file with their parent.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, IdlDefinitions,
    ::testing::Values(
        idl_case<oxa::SystemStatusPubSubType>("oxa_msgs/msg/RealtimeStates.idl",
                                              "oxa_msgs::msg::SystemStatus"),
        idl_case<oxa::GripperStatesPubSubType>("oxa_msgs/msg/RealtimeStates.idl",
                                               "oxa_msgs::msg::GripperStates"),
        idl_case<oxa::RealtimeStatesPubSubType>("oxa_msgs/msg/RealtimeStates.idl",
                                                "oxa_msgs::msg::RealtimeStates"),
        idl_case<oxa::ToolParamsPubSubType>("oxa_msgs/msg/ToolParams.idl",
                                            "oxa_msgs::msg::ToolParams"),
        idl_case<oxa::RPCRequestPubSubType>("oxa_msgs/msg/RPCRequest.idl",
                                            "oxa_msgs::msg::RPCRequest"),
        idl_case<oxa::RPCReplyPubSubType>("oxa_msgs/msg/RPCReply.idl", "oxa_msgs::msg::RPCReply"),
        idl_case<oxa::JointCommandsPubSubType>("oxa_msgs/msg/MotionCommands.idl",
                                               "oxa_msgs::msg::JointCommands"),
        idl_case<oxa::CartesianCommandsPubSubType>("oxa_msgs/msg/MotionCommands.idl",
                                                   "oxa_msgs::msg::CartesianCommands"),
        idl_case<oxa::MotionCommandsPubSubType>("oxa_msgs/msg/MotionCommands.idl",
                                                "oxa_msgs::msg::MotionCommands"),
        idl_case<vyk::RPCRequestPubSubType>("norvak_vyk_msgs/msg/RPCRequest.idl",
                                            "norvak_vyk_msgs::msg::RPCRequest"),
        idl_case<vyk::RPCReplyPubSubType>("norvak_vyk_msgs/msg/RPCReply.idl",
                                          "norvak_vyk_msgs::msg::RPCReply"),
        idl_case<vyk::EventLogPubSubType>("norvak_vyk_msgs/msg/EventLog.idl",
                                          "norvak_vyk_msgs::msg::EventLog"),
        idl_case<vyk::SystemStatusPubSubType>("norvak_vyk_msgs/msg/SystemStatus.idl",
                                              "norvak_vyk_msgs::msg::SystemStatus"),
        idl_case<vyk::BasicJointDataPubSubType>("norvak_vyk_msgs/msg/BasicJointData.idl",
                                                "norvak_vyk_msgs::msg::BasicJointData"),
        idl_case<vyk::BasicCartesianDataPubSubType>("norvak_vyk_msgs/msg/BasicCartesianData.idl",
                                                    "norvak_vyk_msgs::msg::BasicCartesianData"),
        idl_case<vyk::AllBasicStreamDataPubSubType>("norvak_vyk_msgs/msg/AllBasicStreamData.idl",
                                                    "norvak_vyk_msgs::msg::AllBasicStreamData"),
        idl_case<std_msgs::msg::BoolPubSubType>("std_msgs/msg/Bool.idl", "std_msgs::msg::Bool"),
        idl_case<builtin_interfaces::msg::TimePubSubType>("builtin_interfaces/msg/Time.idl",
                                                          "builtin_interfaces::msg::Time")));

}  // namespace
