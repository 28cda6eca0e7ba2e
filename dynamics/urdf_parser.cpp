/*
 * Turns URDF text into a MultiBodyGraph. tinyxml2 parses the document, each <link> becomes a Body
 * through ParseLink, and each <joint> is checked and attached through ParseJoint. A trial
 * MakeMultiBody then brings structural errors to light. The helpers read attributes and poses, and
 * turn every bad value into a UrdfError whose message names the element and attribute at fault.
 * Any std::invalid_argument from the graph is rethrown as UrdfError, so callers see one exception
 * type for every problem in the text.
 */
#include "dynamics/urdf_parser.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include <tinyxml2.h>

namespace norvak::dynamics {
namespace {

using tinyxml2::XMLElement;

// Every parse error passes through here, so each message carries the same prefix.
[[noreturn]] void Fail(const std::string& what) {
  throw UrdfError("URDF: " + what);
}

// Locale-independent; tolerates surrounding blanks, refuses junk and non-finite values.
double ParseNumber(std::string_view text, const std::string& where) {
  // The untrimmed text is kept for the error message; only the trimmed view is parsed.
  std::string_view s = text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  // from_chars rejects a leading '+', so one is dropped here: "+1.5" parses as 1.5, while "++1"
  // still fails.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Refused cases: blank text, no digits, trailing junk such as "1.5m" (end stops at 'm'), an
  // out-of-range value, or a result that is inf or nan, which from_chars accepts as words.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
    Fail(where + ": '" + std::string(text) + "' is not a number");
  }
  return value;
}

double NumberAttribute(const XMLElement* e, const char* name, const std::string& where) {
  const char* text = e->Attribute(name);
  if (text == nullptr) Fail(where + " has no " + name);
  return ParseNumber(text, where + " " + name);
}

Eigen::Vector3d VectorAttribute(const XMLElement* e, const char* name,
                                const Eigen::Vector3d& fallback, const std::string& where) {
  const char* text = e->Attribute(name);
  // A missing attribute falls back silently; an empty or all-blank one is an error because count
  // stays 0.
  if (text == nullptr) return fallback;
  Eigen::Vector3d v;
  int count = 0;
  const char* p = text;
  while (true) {
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0') break;
    const char* start = p;
    while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    // A fourth token fails before it is parsed, so "1 2 3 4" is refused and v is never written
    // past index 2.
    if (count == 3) Fail(where + " " + name + ": '" + text + "' is not three numbers");
    v[count++] = ParseNumber(std::string_view(start, p - start), where + " " + name);
  }
  if (count != 3) Fail(where + " " + name + ": '" + text + "' is not three numbers");
  return v;
}

// Fixed-axis roll, pitch, yaw equals Rz(yaw) * Ry(pitch) * Rx(roll); the rightmost factor acts
// first on a vector.
Eigen::Matrix3d RollPitchYaw(const Eigen::Vector3d& rpy) {
  return (Eigen::AngleAxisd(rpy.z(), Eigen::Vector3d::UnitZ()) *
          Eigen::AngleAxisd(rpy.y(), Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(rpy.x(), Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

Eigen::Isometry3d Origin(const XMLElement* parent, const std::string& where) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  const XMLElement* origin = parent->FirstChildElement("origin");
  // No <origin> gives the identity pose; an <origin> lacking xyz or rpy sets that part to zero.
  if (origin == nullptr) return pose;
  const std::string here = where + " origin";
  pose.translation() = VectorAttribute(origin, "xyz", Eigen::Vector3d::Zero(), here);
  pose.linear() = RollPitchYaw(VectorAttribute(origin, "rpy", Eigen::Vector3d::Zero(), here));
  return pose;
}

std::string Name(const XMLElement* e, const char* kind) {
  const char* name = e->Attribute("name");
  // An empty name counts as missing.
  if (name == nullptr || *name == '\0') Fail(std::string("a ") + kind + " has no name");
  return name;
}

Body ParseLink(const XMLElement* link) {
  Body body;
  body.name = Name(link, "link");
  const XMLElement* inertial = link->FirstChildElement("inertial");
  // Without <inertial> the Body is returned with only its name set.
  if (inertial == nullptr) return body;
  const std::string where = "link '" + body.name + "' inertial";
  const Eigen::Isometry3d frame = Origin(inertial, where);
  const XMLElement* mass = inertial->FirstChildElement("mass");
  if (mass == nullptr) Fail(where + " has no mass");
  body.mass = NumberAttribute(mass, "value", where + " mass");
  const XMLElement* inertia = inertial->FirstChildElement("inertia");
  if (inertia == nullptr) Fail(where + " has no inertia");
  const std::string iw = where + " inertia";
  const double ixx = NumberAttribute(inertia, "ixx", iw);
  const double ixy = NumberAttribute(inertia, "ixy", iw);
  const double ixz = NumberAttribute(inertia, "ixz", iw);
  const double iyy = NumberAttribute(inertia, "iyy", iw);
  const double iyz = NumberAttribute(inertia, "iyz", iw);
  const double izz = NumberAttribute(inertia, "izz", iw);
  Eigen::Matrix3d in_frame;
  // The six URDF entries fill a symmetric matrix, so each off-diagonal value appears twice.
  in_frame << ixx, ixy, ixz, ixy, iyy, iyz, ixz, iyz, izz;
  body.com = frame.translation();
  // R * I * R^T re-expresses the inertia given in the inertial frame's axes in link-frame axes,
  // still about the centre of mass. Example: a 90 degree yaw turns diag(a, b, c) into diag(b, a,
  // c).
  body.inertia = frame.linear() * in_frame * frame.linear().transpose();
  return body;
}

std::string LinkReference(const XMLElement* joint, const char* tag, const std::string& where) {
  const XMLElement* e = joint->FirstChildElement(tag);
  const char* link = e == nullptr ? nullptr : e->Attribute("link");
  // A missing tag and an empty link attribute give the same error.
  if (link == nullptr || *link == '\0') Fail(where + " has no " + tag + " link");
  return link;
}

void ParseJoint(const XMLElement* element, MultiBodyGraph& graph) {
  Joint joint;
  joint.name = Name(element, "joint");
  const std::string where = "joint '" + joint.name + "'";
  const char* type = element->Attribute("type");
  if (type == nullptr) Fail(where + " has no type");
  const std::string t = type;
  if (t == "revolute" || t == "continuous") {
    joint.type = JointType::kRevolute;
  } else if (t == "prismatic") {
    joint.type = JointType::kPrismatic;
  } else if (t == "fixed") {
    joint.type = JointType::kFixed;
  } else if (t == "floating" || t == "planar") {
    Fail(where + " has type '" + t + "', which is not supported");
  } else {
    Fail(where + " has unknown type '" + t + "'");
  }
  const std::string parent = LinkReference(element, "parent", where);
  const std::string child = LinkReference(element, "child", where);
  joint.origin = Origin(element, where);
  // Without <axis> the joint keeps its default axis; an <axis> with no xyz falls back to (1, 0,
  // 0).
  if (const XMLElement* axis = element->FirstChildElement("axis")) {
    joint.axis = VectorAttribute(axis, "xyz", Eigen::Vector3d::UnitX(), where + " axis");
  }
  // Only movable joints are checked and normalised; a fixed joint's axis is left as given.
  // Example: xyz "0 0 2" becomes (0, 0, 1).
  if (joint.type != JointType::kFixed) {
    const double norm = joint.axis.norm();
    if (!(norm > 1e-12)) Fail(where + " has a zero axis");
    joint.axis /= norm;
  }
  // The graph reports its own refusals as std::invalid_argument; the message is kept and rethrown
  // as UrdfError.
  try {
    graph.AddJoint(std::move(joint), parent, child);
  } catch (const std::invalid_argument& e) {
    Fail(e.what());
  }
}

}  // namespace

MultiBodyGraph ParseUrdfGraph(const std::string& text) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    Fail(std::string("malformed XML: ") + doc.ErrorStr());
  }
  const XMLElement* robot = doc.RootElement();
  // The root element must be named robot; an empty document or any other root is refused.
  if (robot == nullptr || std::strcmp(robot->Name(), "robot") != 0) Fail("no <robot> element");
  MultiBodyGraph graph;
  // All links are added before any joint, so a joint may name a link that appears later in the
  // text.
  for (const XMLElement* e = robot->FirstChildElement("link"); e != nullptr;
       e = e->NextSiblingElement("link")) {
    try {
      graph.AddBody(ParseLink(e));
    } catch (const std::invalid_argument& error) {
      Fail(error.what());
    }
  }
  for (const XMLElement* e = robot->FirstChildElement("joint"); e != nullptr;
       e = e->NextSiblingElement("joint")) {
    ParseJoint(e, graph);
  }
  // Numbering once here reports a cycle or a missing root as an error of the text.
  try {
    // The built multibody is discarded here; ParseUrdf numbers the graph again to get its
    // MultiBody.
    graph.MakeMultiBody();
  } catch (const std::invalid_argument& e) {
    Fail(e.what());
  }
  return graph;
}

MultiBody ParseUrdf(const std::string& text) {
  return ParseUrdfGraph(text).MakeMultiBody();
}

}  // namespace norvak::dynamics
