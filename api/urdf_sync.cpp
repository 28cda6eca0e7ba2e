// SyncURDF: the joint origins of the robot's URDF copied into a local URDF template.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "api/accessory.h"
#include "api/param_text.h"
#include "api/model_file_write.h"
#include "api/model_impl.h"
#include "api/xml_attribute_splice.h"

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

// The elements of `doc` in document order, walked without recursion.
std::vector<const XMLElement*> Elements(const tinyxml2::XMLDocument& doc) {
  std::vector<const XMLElement*> elements;
  const tinyxml2::XMLNode* node = doc.FirstChild();
  while (node != nullptr) {
    if (const XMLElement* element = node->ToElement()) elements.push_back(element);
    if (node->FirstChild() != nullptr) {
      node = node->FirstChild();
      continue;
    }
    while (node != nullptr && node->NextSibling() == nullptr) node = node->Parent();
    if (node != nullptr) node = node->NextSibling();
  }
  return elements;
}

std::string Printed(const tinyxml2::XMLDocument& doc) {
  tinyxml2::XMLPrinter printer(nullptr, false);
  doc.Print(&printer);
  return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

}  // namespace

void Model::Impl::SyncURDF(const std::string& path) {
  const std::string tag = "[norvak::oxa::Model::SyncURDF] ";
  // Cut at a NUL, the path would name another file, which would be read and replaced.
  accessory::RefuseNul(tag, "template URDF path", path);
  tinyxml2::XMLDocument local(true, tinyxml2::PRESERVE_WHITESPACE);
  tinyxml2::XMLDocument remote(true, tinyxml2::PRESERVE_WHITESPACE);
  std::string text;
  if (!ReadFileContents(path, text) ||
      local.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    throw std::invalid_argument(tag + "Failed to load template URDF at [" + PrintableText(path) +
                                "]");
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
    throw std::runtime_error(tag + "Failed to find <robot> element in template URDF at [" +
                             PrintableText(path) + "]");
  }

  // The attributes set, by element: they are spliced into the file's own text afterwards, so
  // everything else in it stays as it was.
  std::map<const XMLElement*, std::vector<std::pair<const char*, std::string>>> changes;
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
    auto& change = changes[local_origin];
    change.emplace_back("rpy", rpy);
    change.emplace_back("xyz", xyz);
  }

  const std::string refused = tag + "Failed to update template URDF at [" + PrintableText(path) +
                              "] without changing other content";
  const std::vector<const XMLElement*> elements = Elements(local);
  XmlAttributeSplice splice;
  if (!splice.Scan(text) || splice.ElementCount() != elements.size()) {
    throw std::invalid_argument(refused);
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (splice.ElementName(i) != elements[i]->Name()) throw std::invalid_argument(refused);
    const auto change = changes.find(elements[i]);
    if (change == changes.end()) continue;
    for (const auto& [name, value] : change->second) splice.Set(i, name, value);
  }
  const std::optional<std::string> updated = splice.Result();
  // The new text must read as the template with exactly these attributes set.
  tinyxml2::XMLDocument check(true, tinyxml2::PRESERVE_WHITESPACE);
  if (!updated || check.Parse(updated->data(), updated->size()) != tinyxml2::XML_SUCCESS ||
      Printed(check) != Printed(local)) {
    throw std::invalid_argument(refused);
  }
  if (!ReplaceFileContents(path, *updated)) {
    throw std::runtime_error(tag + "Failed to save updated URDF to [" + PrintableText(path) + "]");
  }
}

}  // namespace norvak::oxa
