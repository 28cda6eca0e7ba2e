// SyncKinematicsYAML: the joint origins of the robot's URDF copied into the "kinematics"
// entries of a local YAML file.
#include <array>
#include <cmath>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "middleware/log.h"
#include <tinyxml2.h>
#include <yaml-cpp/yaml.h>

#include "api/accessory.h"
#include "api/param_text.h"
#include "api/model_file_write.h"
#include "api/model_impl.h"
#include "api/yaml_value_splice.h"

namespace norvak::oxa {

namespace {

// Exactly three finite numbers separated by white space, read in the classic locale
// whatever the program's locale is.
bool ReadTriple(const char* text, std::array<double, 3>& out) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  std::array<double, 3> values{};
  for (double& v : values) {
    if (!(in >> v) || !std::isfinite(v)) return false;
  }
  in >> std::ws;
  if (!in.eof()) return false;
  out = values;
  return true;
}

// A YAML number as the YAML library writes a double, but always in the classic locale: a
// program whose global locale uses a decimal comma must not turn the values into text.
std::string Number(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(std::numeric_limits<double>::max_digits10);
  out << value;
  return out.str();
}

}  // namespace

std::size_t Model::Impl::SyncKinematicsYAML(const std::string& path) {
  const std::string tag = "[norvak::oxa::Model::SyncKinematicsYAML] ";
  // Cut at a NUL, the path would name another file, which would be read and replaced.
  accessory::RefuseNul(tag, "template YAML path", path);
  const std::string load_error =
      tag + "Failed to load template YAML at [" + PrintableText(path) + "]";
  std::string text;
  if (!ReadFileContents(path, text)) throw std::invalid_argument(load_error);
  // The values are spliced into the file's own text, so everything else in it stays as it was.
  std::unique_ptr<YamlValueSplice> splice;
  try {
    splice = std::make_unique<YamlValueSplice>(std::move(text));
  } catch (const YAML::Exception&) {
    throw std::invalid_argument(load_error);
  } catch (const YamlSpliceRefused& e) {
    throw std::invalid_argument(load_error + ": " + e.what());
  }
  bool found = false;
  try {
    found = splice->SelectSection("kinematics");
  } catch (const YamlSpliceRefused& e) {
    throw std::invalid_argument(tag + e.what());
  }
  if (!found) {
    throw std::invalid_argument(tag + "Missing <kinematics> root node in the template YAML");
  }
  // A change the file cannot take without touching what is not ours fails the whole call
  // before anything is written.
  const auto write = [&](const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& values) {
    try {
      return splice->Write(name, values);
    } catch (const YamlSpliceRefused& e) {
      throw std::invalid_argument(tag + e.what());
    }
  };

  std::string urdf;
  if (GetUrdfContent(urdf).code != kZelOk) {
    throw std::runtime_error(tag + "Failed to obtain URDF from server");
  }
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (doc.Parse(urdf.c_str(), urdf.size()) != tinyxml2::XML_SUCCESS) {
    throw std::runtime_error(tag + "Failed to parse the URDF obtained from server");
  }
  const tinyxml2::XMLElement* robot_element = doc.FirstChildElement("robot");
  if (robot_element == nullptr) {
    throw std::runtime_error(tag + "Failed to find <robot> element in URDF");
  }

  std::size_t count = 0;
  for (const tinyxml2::XMLElement* joint = robot_element->FirstChildElement("joint");
       joint != nullptr; joint = joint->NextSiblingElement("joint")) {
    const char* name = joint->Attribute("name");
    if (name == nullptr) continue;
    if (!write(name, {})) continue;
    const tinyxml2::XMLElement* origin = joint->FirstChildElement("origin");
    if (origin == nullptr) continue;
    // Both triples are read before either is written, so a joint the robot describes badly
    // changes nothing and fails the whole operation before the file is touched.
    std::array<double, 3> xyz{};
    std::array<double, 3> rpy{};
    const char* xyz_text = origin->Attribute("xyz");
    const char* rpy_text = origin->Attribute("rpy");
    if ((xyz_text != nullptr && !ReadTriple(xyz_text, xyz)) ||
        (rpy_text != nullptr && !ReadTriple(rpy_text, rpy))) {
      throw std::runtime_error(tag + "Failed to read the origin of joint [" + name +
                               "] in the URDF obtained from server");
    }
    std::vector<std::pair<std::string, std::string>> values;
    if (xyz_text != nullptr) {
      values = {{"x", Number(xyz[0])}, {"y", Number(xyz[1])}, {"z", Number(xyz[2])}};
    }
    if (rpy_text != nullptr) {
      values.insert(values.end(),
                    {{"roll", Number(rpy[0])}, {"pitch", Number(rpy[1])}, {"yaw", Number(rpy[2])}});
    }
    write(name, values);
    ++count;
    middleware::log::debug("[norvak::oxa::Model::SyncKinematicsYAML] Synced [{}]", name);
  }

  std::string updated;
  try {
    updated = splice->Result();
  } catch (const YamlSpliceRefused& e) {
    throw std::invalid_argument(tag + e.what() + " at [" + PrintableText(path) + "]");
  }
  if (!ReplaceFileContents(path, updated)) {
    throw std::runtime_error(tag + "Failed to save updated YAML to [" + PrintableText(path) + "]");
  }
  return count;
}

}  // namespace norvak::oxa
