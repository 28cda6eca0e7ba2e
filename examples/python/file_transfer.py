#!/usr/bin/env python3
"""Uploads a trajectory file to the robot, downloads it back (as text and into a folder),
downloads a project and the robot's collision meshes.

    python3 file_transfer.py Vorna4-123456 [--dir OUTPUT_DIR] [--allow ADDRESS ...]
"""
import argparse
import pathlib
import tempfile

import norvakoxa as oxa


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("serial", help="robot serial number, e.g. Vorna4-123456")
    parser.add_argument("--dir", help="folder for the downloads (default: a temporary one)")
    parser.add_argument("--allow", nargs="*", default=[],
                        help="addresses of the network interfaces to use (default: all)")
    args = parser.parse_args()
    out = pathlib.Path(args.dir or tempfile.mkdtemp(prefix="norvakoxa-files-"))
    out.mkdir(parents=True, exist_ok=True)

    robot = oxa.Robot(args.serial, args.allow, verbose=False)
    files = oxa.FileIO(robot)

    trajectory = out / "example_traj.txt"
    trajectory.write_text("# t q1 q2 q3 q4 q5 q6 q7\n0.0 0 -40 0 90 0 40 0\n"
                          "1.0 10 -35 0 85 0 45 0\n")
    files.UploadTrajFile(str(out), trajectory.name)  # at most 1,000,000 bytes
    print("Trajectory files:", files.traj_files_list())
    print("Contents as text:")
    print(files.DownloadTrajFile(trajectory.name), end="")
    files.DownloadTrajFile(trajectory.name, str(out / "downloads"))
    print("Saved:", sorted(p.name for p in (out / "downloads").iterdir()))

    projects = files.projects_list()
    print("Projects:", projects)
    if projects:
        files.DownloadProject(projects[0], str(out / "projects"))
        print("Project files:", sorted(p.name for p in (out / "projects" / projects[0]).iterdir()))
    files.DownloadCollisionMesh(str(out / "meshes"))
    print("Collision meshes:", len(list((out / "meshes").rglob("*.*"))), "files in", out / "meshes")


if __name__ == "__main__":
    main()
