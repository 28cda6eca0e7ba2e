// Moves files between the local disk and the robot: trajectory files, projects (P.proj and
// P.plan) and the collision meshes that the robot's URDF names. Downloads create the folders
// they save into (with any missing above them), and flush each file and each new folder to
// the disk, so that a file reported as saved survives a power loss; a download that fails
// there removes the new folders again, so that a retry creates and flushes them. No local path
// may hold a NUL (std::invalid_argument before anything is requested, read or created).
//
// A FileIO keeps a pointer to the Robot it was built from: the Robot must outlive it in C++
// (the Python module keeps the Robot alive for it).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace norvak::oxa {

class Robot;

class FileIO {
 public:
  // Throws std::runtime_error when the robot's connection cannot be reached.
  explicit FileIO(const Robot& robot);
  FileIO(const FileIO&) = delete;
  FileIO& operator=(const FileIO&) = delete;
  virtual ~FileIO();

  // Names of the robot's trajectory files and projects, in the robot's order.
  std::vector<std::string> traj_files_list() const;
  std::vector<std::string> projects_list() const;

  // Uploads the local file file_dir / file_name under the remote name file_name. Neither may
  // hold a NUL.
  void UploadTrajFile(const std::string& file_dir, const std::string& file_name);
  // The trajectory file's bytes, unchanged.
  std::string DownloadTrajFile(const std::string& file_name);
  // Saves the trajectory file as save_dir / file_name. The name must stay inside save_dir
  // (not empty, not absolute, no ".." component); folders in it must exist below save_dir and
  // are never reached through a symbolic link.
  void DownloadTrajFile(const std::string& file_name, const std::string& save_dir);

  // Uploads P.proj and P.plan from the folder, P being the path's last component (empty when
  // the path ends with a separator). The path may not hold a NUL. Robot in IDLE.
  void UploadProject(const std::string& project_dir);
  // Saves P.proj, P.plan and an empty ".project" marker into save_dir / P, never reached
  // through a symbolic link (save_dir itself may be one). P becomes one folder entry: not
  // empty, without separators, NUL, "." or ".." (dots inside it are fine).
  void DownloadProject(const std::string& project_name, const std::string& save_dir);

  // Saves each link's collision mesh as save_dir / (link name + the mesh's extension). Link
  // names follow the rule of project names, and no two links may save under one file name;
  // the URDF is checked before anything is saved.
  void DownloadCollisionMesh(const std::string& save_dir);

 private:
  class Impl;
  std::unique_ptr<Impl> pimpl_;
};

}  // namespace norvak::oxa
