// SyncURDF: the joint origins of the robot's URDF copied into a local URDF template.
#include <stdexcept>
#include <string>

#include <tinyxml2.h>

#include "api/accessory.h"
#include "api/model_file_write.h"
#include "api/model_impl.h"

namespace norvak::oxa {

namespace {

using tinyxml2::XMLElement;

// The first "joint" child of `robot` named `name`; joints without a name are passed over.
XMLElement* FindJoint(XMLElement* robot, const char* name) {
  for (XMLElement* joint = robot->FirstChildElement("joint"); joint != nullptr;
       joint = joint->NextSiblingElement("joint")) {
    const char* candidate = joint->Attribute("name");
    if (candidate != nullptr && std::string(candidate) == name) return joint;
  }
  return nullptr;
}

}  // namespace

void Model::Impl::SyncURDF(const std::string& path) {
  const std::string tag = "[norvak::oxa::Model::SyncURDF] ";
  // Cut at a NUL, the path would name another file, which would be read and replaced.
  accessory::RefuseNul(tag, "template URDF path", path);
  tinyxml2::XMLDocument local(true, tinyxml2::PRESERVE_WHITESPACE);
  tinyxml2::XMLDocument remote(true, tinyxml2::PRESERVE_WHITESPACE);
  if (path.empty() || local.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
    throw std::invalid_argument(tag + "Failed to load template URDF at [" + path + "]");
  }
  std::string urdf;
  if (GetUrdfContent(urdf).code != kZelOk) {
    throw std::runtime_error(tag + "Failed to obtain URDF from server");
  }
  if (remote.Parse(urdf.c_str(), urdf.size()) != tinyxml2::XML_SUCCESS) {
    throw std::runtime_error(tag + "Failed to parse the URDF obtained from server");
  }
  XMLElement* remote_robot = remote.FirstChildElement("robot");
  if (remote_robot == nullptr) {
    throw std::runtime_error(tag + "Failed to find <robot> element in URDF");
  }
  XMLElement* local_robot = local.FirstChildElement("robot");
  if (local_robot == nullptr) {
    throw std::runtime_error(tag + "Failed to find <robot> element in template URDF at [" + path +
                             "]");
  }

  for (XMLElement* joint = remote_robot->FirstChildElement("joint"); joint != nullptr;
       joint = joint->NextSiblingElement("joint")) {
    const char* name = joint->Attribute("name");
    if (name == nullptr) continue;
    XMLElement* match = FindJoint(local_robot, name);
    if (match == nullptr) continue;
    const XMLElement* origin = joint->FirstChildElement("origin");
    XMLElement* local_origin = match->FirstChildElement("origin");
    if (origin == nullptr || local_origin == nullptr) continue;
    const char* rpy = origin->Attribute("rpy");
    const char* xyz = origin->Attribute("xyz");
    if (rpy == nullptr || xyz == nullptr) continue;
    // The texts are copied as the robot wrote them.
    local_origin->SetAttribute("rpy", rpy);
    local_origin->SetAttribute("xyz", xyz);
  }

  tinyxml2::XMLPrinter printer(nullptr, false);
  local.Print(&printer);
  const std::string text(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
  if (!ReplaceFileContents(path, text)) {
    throw std::runtime_error(tag + "Failed to save updated URDF to [" + path + "]");
  }
}

}  // namespace norvak::oxa
