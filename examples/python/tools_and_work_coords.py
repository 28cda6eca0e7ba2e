#!/usr/bin/env python3
"""Lists the robot's tools and work coordinates, adds a tool and a work coordinate, uses and
changes them, and removes them again.

    python3 tools_and_work_coords.py Vorna4-123456 [--allow ADDRESS ...]
"""
import argparse

import norvakoxa as oxa
from example_support import wait_for_data


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("serial", help="robot serial number, e.g. Vorna4-123456")
    parser.add_argument("--allow", nargs="*", default=[],
                        help="addresses of the network interfaces to use (default: all)")
    args = parser.parse_args()

    robot = oxa.Robot(args.serial, args.allow, verbose=False)
    wait_for_data(robot)  # states and status come with the first data sample
    robot.SwitchMode(oxa.Mode.IDLE)  # tools and work coordinates change in IDLE only

    tool = oxa.Tool(robot)
    print("Tools:", tool.list(), "active:", tool.name())
    probe = oxa.ToolParams()
    probe.mass = 0.8                              # kg
    probe.CoM = [0.0, 0.0, 0.04]                  # m, in the flange frame
    probe.inertia = [1e-3, 1e-3, 5e-4, 0, 0, 0]   # kg m^2: Ixx, Iyy, Izz, Ixy, Ixz, Iyz
    probe.tcp_location = [0.0, 0.0, 0.12, 1.0, 0.0, 0.0, 0.0]  # x, y, z, qw, qx, qy, qz
    if tool.exist("ExampleProbe"):
        tool.Remove("ExampleProbe")
    tool.Add("ExampleProbe", probe)
    tool.Switch("ExampleProbe")
    print("Active tool:", tool.name(), "TCP:", tool.params().tcp_location)
    probe.mass = 1.1
    tool.Update("ExampleProbe", probe)
    print("Updated mass:", tool.params("ExampleProbe").mass)
    tool.Switch("Flange")
    tool.Remove("ExampleProbe")

    work_coord = oxa.WorkCoord(robot)
    print("Work coordinates:", work_coord.list())
    table = [0.5, 0.0, 0.02, 1.0, 0.0, 0.0, 0.0]
    if work_coord.exist("ExampleTable"):
        work_coord.Remove("ExampleTable")
    work_coord.Add("ExampleTable", table)
    print("ExampleTable pose:", [round(x, 4) for x in work_coord.pose("ExampleTable")])
    table[2] = 0.05
    work_coord.Update("ExampleTable", table)
    print("Updated pose:     ", [round(x, 4) for x in work_coord.pose("ExampleTable")])
    work_coord.Remove("ExampleTable")
    print("Left:", tool.list(), work_coord.list())


if __name__ == "__main__":
    main()
