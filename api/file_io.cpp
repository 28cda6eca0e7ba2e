#include "api/file_io.h"

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "middleware/log.h"
#include <tinyxml2.h>

#include "api/accessory.h"
#include "api/file_bytes.h"
#include "api/file_replace.h"
#include "api/param_text.h"
#include "api/robot.h"
#include "api/robot_impl.h"

namespace norvak::oxa {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kUploadLimitBytes = 1000000;
constexpr const char* kProjectSuffixes[] = {".proj", ".plan"};
constexpr const char* kProjectMarker = ".project";
constexpr const char* kPackagePrefix = "package://";
// A save folder holding a NUL would be cut there by every system call, so that the files would
// be saved into another folder than the one given.
constexpr const char* kSaveFolder = "save folder";

constexpr std::uint16_t kListTrajFiles = 60;
constexpr std::uint16_t kListProjects = 63;
constexpr std::uint16_t kSendTrajFile = 61;
constexpr std::uint16_t kSendProjectFile = 64;
constexpr std::uint16_t kRequestUrdf = 5;
constexpr std::uint16_t kRequestTrajFile = 62;
constexpr std::uint16_t kRequestProjectFile = 65;
constexpr std::uint16_t kRequestMesh = 66;

std::string Tag(const char* op) {
  return accessory::Tag("FileIO", op);
}

// A name that becomes one entry of a local folder: not empty, no separator (so neither
// absolute nor holding folders), no NUL, and neither "." nor "..". Anything else could place a
// download outside the folder it was given; dots inside a name ("a..b") are harmless.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name != "." && name != "..";
}

void RequirePlainName(const char* op, const std::string& what, const std::string& name) {
  if (!IsPlainName(name)) {
    throw std::invalid_argument(Tag(op) + "The " + what + " name [" + PrintableText(name) +
                                "] must be a plain file name: not empty, without folders, "
                                "not \".\" or \"..\"");
  }
}

// A trajectory file name saved below the save folder must name a file inside it: not empty,
// not absolute, no ".." component, no NUL. Folders in it name existing subfolders.
void RequireNameInside(const char* op, const std::string& name) {
  if (!StaysBelow(name)) {
    throw std::invalid_argument(Tag(op) + "The trajectory file name [" + PrintableText(name) +
                                "] must name a file inside the save folder: not empty, not "
                                "absolute, without \"..\"");
  }
}

void CreateDirectory(const char* op, const fs::path& dir) {
  try {
    CreateFolders(dir);
  } catch (const fs::filesystem_error& e) {
    throw fs::filesystem_error(
        Tag(op) + "Failed to create directory [" + PrintableText(dir.string()) + "]: " + e.what(),
        e.path1(), e.path2(), e.code());
  }
}

// Saves the bytes as folder / name, or throws "Failed to save file [folder / name]".
void SaveOrThrow(const char* op, const fs::path& folder, const fs::path& name,
                 const std::vector<std::uint8_t>& bytes) {
  if (SaveFileBytes(folder, name, bytes).code != kZelOk) {
    throw std::runtime_error(Tag(op) + "Failed to save file [" +
                             PrintableText((folder / name).string()) + "]");
  }
}

// A link's mesh is saved under the link name with the mesh's extension.
std::string SavedMeshName(const std::string& link, const std::string& remote) {
  return link + fs::path(remote).extension().string();
}

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& entry : names) {
    if (entry == name) return true;
  }
  return false;
}

}  // namespace

class FileIO::Impl : public accessory::Frame {
 public:
  explicit Impl(accessory::RobotLink link) : Frame("FileIO", std::move(link)) {}

  std::vector<std::string> List(const char* op, std::uint16_t list_id) const {
    std::vector<std::string> names;
    if (client->operations_rpc.RequestStringList(list_id, names).code != kZelOk) {
      throw std::runtime_error(Tag(op) + "No reply from the robot");
    }
    return names;
  }

  std::vector<std::uint8_t> Download(const char* op, std::uint16_t procedure,
                                     const std::string& remote, const std::string& kind) const {
    std::vector<std::uint8_t> bytes;
    if (client->operations_rpc.RequestFile(procedure, remote, bytes).code != kZelOk) {
      throw std::runtime_error(Tag(op) + "Failed to download " + kind + " file [" +
                               PrintableText(remote) + "]");
    }
    return bytes;
  }

  // Uploads the local file under the remote name. The file is checked before it is read: it
  // must be a regular file of at most the wire's limit, so a device or a huge file is never
  // loaded into memory.
  void Upload(const char* op, const fs::path& local, const std::string& remote,
              const std::string& kind, std::uint16_t procedure) const {
    const std::string load_failed =
        Tag(op) + "Failed to load " + kind + " file [" + PrintableText(local.string()) + "]";
    std::error_code ec;
    const fs::file_status status = fs::status(local, ec);
    if (ec || !fs::is_regular_file(status)) {
      middleware::log::debug("Failed to open file [{}]", local.string());
      throw std::invalid_argument(load_failed);
    }
    const std::uintmax_t size = fs::file_size(local, ec);
    if (ec) {
      middleware::log::debug("Failed to read file [{}] into raw bytes", local.string());
      throw std::invalid_argument(load_failed);
    }
    const auto too_large = [&](std::uintmax_t bytes) {
      return std::length_error(Tag(op) + "Size of the " + kind + " file [" +
                               PrintableText(local.string()) + "] has exceeded limit (" +
                               std::to_string(bytes) + "/" + std::to_string(kUploadLimitBytes) +
                               " bytes)");
    };
    if (size > kUploadLimitBytes) throw too_large(size);
    std::vector<std::uint8_t> bytes;
    std::uint32_t crc = 0;
    if (LoadFileWithCrc(local, bytes, crc).code != kZelOk) throw std::invalid_argument(load_failed);
    if (bytes.size() > kUploadLimitBytes) throw too_large(bytes.size());  // grew meanwhile
    if (client->operations_rpc.SendFile(procedure, remote, crc, bytes).code != kZelOk) {
      throw std::runtime_error(Tag(op) + "Failed to upload " + kind + " file [" +
                               PrintableText(local.string()) + "]");
    }
  }
};

FileIO::FileIO(const Robot& robot)
    : pimpl_(std::make_unique<Impl>(accessory::Attach("FileIO", robot.pimpl_, robot))) {}

FileIO::~FileIO() = default;

std::vector<std::string> FileIO::traj_files_list() const {
  return pimpl_->List("traj_files_list", kListTrajFiles);
}

std::vector<std::string> FileIO::projects_list() const {
  return pimpl_->List("projects_list", kListProjects);
}

void FileIO::UploadTrajFile(const std::string& file_dir, const std::string& file_name) {
  // The robot would store the file under the name cut at a NUL, and the local path would name
  // another file than the one given.
  pimpl_->CheckNameText("UploadTrajFile", "trajectory file", file_name);
  pimpl_->CheckNameText("UploadTrajFile", "trajectory file folder", file_dir);
  pimpl_->Upload("UploadTrajFile", fs::path(file_dir) / file_name, file_name, "trajectory",
                 kSendTrajFile);
}

std::string FileIO::DownloadTrajFile(const std::string& file_name) {
  constexpr const char* kOp = "DownloadTrajFile";
  if (!Listed(pimpl_->List("traj_files_list", kListTrajFiles), file_name)) {
    throw std::invalid_argument(Tag(kOp) + "The specified trajectory file [" +
                                PrintableText(file_name) + "] does not exist");
  }
  const auto bytes = pimpl_->Download(kOp, kRequestTrajFile, file_name, "trajectory");
  return std::string(bytes.begin(), bytes.end());
}

void FileIO::DownloadTrajFile(const std::string& file_name, const std::string& save_dir) {
  constexpr const char* kOp = "DownloadTrajFile";
  RequireNameInside(kOp, file_name);
  pimpl_->CheckNameText(kOp, kSaveFolder, save_dir);
  if (!Listed(pimpl_->List("traj_files_list", kListTrajFiles), file_name)) {
    throw std::invalid_argument(Tag(kOp) + "The specified trajectory file [" +
                                PrintableText(file_name) + "] does not exist");
  }
  const auto bytes = pimpl_->Download(kOp, kRequestTrajFile, file_name, "trajectory");
  CreateDirectory(kOp, save_dir);
  SaveOrThrow(kOp, save_dir, file_name, bytes);
}

void FileIO::UploadProject(const std::string& project_dir) {
  constexpr const char* kOp = "UploadProject";
  // P and the local paths come from the folder's path: a NUL in it would cut them short.
  pimpl_->CheckNameText(kOp, "project folder", project_dir);
  pimpl_->CheckIdle(kOp);
  // P is the path's last component: empty when the path ends with a separator, so such a
  // path names the files ".proj" and ".plan" inside the folder.
  const std::string project = fs::path(project_dir).filename().string();
  for (const char* suffix : kProjectSuffixes) {
    const std::string remote = project + suffix;
    pimpl_->Upload(kOp, fs::path(project_dir) / remote, remote, "project", kSendProjectFile);
  }
}

void FileIO::DownloadProject(const std::string& project_name, const std::string& save_dir) {
  constexpr const char* kOp = "DownloadProject";
  RequirePlainName(kOp, "project", project_name);
  pimpl_->CheckNameText(kOp, kSaveFolder, save_dir);
  if (!Listed(pimpl_->List("projects_list", kListProjects), project_name)) {
    throw std::invalid_argument(Tag(kOp) + "The specified project [" + PrintableText(project_name) +
                                "] does not exist");
  }
  CreateDirectory(kOp, fs::path(save_dir) / project_name);
  // Every file is saved as the name P / file below the save folder, so the project's folder is
  // never entered through a symbolic link planted there, as a trajectory file's subfolder is not.
  const fs::path dir = project_name;
  for (const char* suffix : kProjectSuffixes) {
    const std::string remote = project_name + suffix;
    SaveOrThrow(kOp, save_dir, dir / remote,
                pimpl_->Download(kOp, kRequestProjectFile, remote, "project"));
  }
  // Written as the downloads are: a link planted at the marker's name is replaced, so no
  // file outside the folder is ever truncated.
  if (SaveFileBytes(save_dir, dir / kProjectMarker, {}).code != kZelOk) {
    throw std::runtime_error(Tag(kOp) + "Failed to create marker file [" +
                             PrintableText((fs::path(save_dir) / dir / kProjectMarker).string()) +
                             "]");
  }
}

void FileIO::DownloadCollisionMesh(const std::string& save_dir) {
  constexpr const char* kOp = "DownloadCollisionMesh";
  pimpl_->CheckNameText(kOp, kSaveFolder, save_dir);
  const std::string urdf_name = pimpl_->robot->info().serial_num + ".urdf";
  std::vector<std::uint8_t> urdf;
  if (pimpl_->client->operations_rpc.RequestFile(kRequestUrdf, urdf_name, urdf).code != kZelOk) {
    throw std::runtime_error(Tag(kOp) + "Failed to obtain URDF");
  }
  // The text ends at its first zero byte, as a C string does.
  const std::string text(urdf.begin(), urdf.end());
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (doc.Parse(text.c_str()) != tinyxml2::XML_SUCCESS) {
    throw std::runtime_error(Tag(kOp) + "Failed to parse the URDF obtained from server");
  }
  const tinyxml2::XMLElement* robot = doc.FirstChildElement("robot");
  if (robot == nullptr) {
    throw std::runtime_error(Tag(kOp) + "Failed to find <robot> field in URDF");
  }
  // Every link is checked before anything is created or downloaded.
  std::map<std::string, std::string> meshes;  // link name -> remote mesh name
  std::map<std::string, std::string> savers;  // saved file name -> link name
  for (const tinyxml2::XMLElement* link = robot->FirstChildElement("link"); link != nullptr;
       link = link->NextSiblingElement("link")) {
    const char* name = link->Attribute("name");
    if (name == nullptr) throw std::runtime_error(Tag(kOp) + "Invalid link contained in URDF");
    if (!IsPlainName(name)) {
      throw std::runtime_error(Tag(kOp) + "Link name [" + PrintableText(name) +
                               "] in URDF cannot name a file: it must be a plain name without "
                               "folders, not \".\" or \"..\"");
    }
    const tinyxml2::XMLElement* collision = link->FirstChildElement("collision");
    const tinyxml2::XMLElement* geometry =
        collision != nullptr ? collision->FirstChildElement("geometry") : nullptr;
    const tinyxml2::XMLElement* mesh =
        geometry != nullptr ? geometry->FirstChildElement("mesh") : nullptr;
    const char* filename = mesh != nullptr ? mesh->Attribute("filename") : nullptr;
    if (filename == nullptr) continue;
    std::string remote(filename);
    const std::string prefix(kPackagePrefix);
    if (remote.compare(0, prefix.size(), prefix) == 0) remote.erase(0, prefix.size());
    if (!meshes.emplace(name, remote).second) continue;  // a repeated link name: the first stays
    const std::string saved = SavedMeshName(name, remote);
    const auto [other, fresh] = savers.emplace(saved, name);
    if (!fresh) {
      throw std::runtime_error(Tag(kOp) + "Links [" + PrintableText(other->second) + "] and [" +
                               PrintableText(name) + "] in URDF would both save their mesh as [" +
                               saved + "]");
    }
  }
  CreateDirectory(kOp, save_dir);
  for (const auto& [link, remote] : meshes) {
    const auto bytes = pimpl_->Download(kOp, kRequestMesh, remote, "mesh");
    const std::string name = SavedMeshName(link, remote);
    SaveOrThrow(kOp, save_dir, name, bytes);
    middleware::log::debug("[norvak::oxa::FileIO::DownloadCollisionMesh] Saved file [{}]",
                           (fs::path(save_dir) / name).string());
  }
}

}  // namespace norvak::oxa
