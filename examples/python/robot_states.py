#!/usr/bin/env python3
"""Connects to a robot and prints its information, its status and the states of each joint
group.

    python3 robot_states.py Vorna4-123456 [--allow 192.168.2.100]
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
    info = robot.info()
    print(f"Robot {info.serial_num}: model {info.model_name}, software {info.software_ver}, "
          f"{info.DoF} joints")
    print(f"Status: {oxa.kOpStatusNames[robot.operational_status()]}, "
          f"mode {oxa.kModeNames[robot.mode()]}, connected {robot.connected()}")
    for group, states in robot.states().items():
        print(f"{oxa.kJointGroupNames[group]}:")
        print("  q [rad]      ", [round(x, 4) for x in states.q])
        print("  tau [Nm]     ", [round(x, 3) for x in states.tau])
        print("  tcp pose     ", [round(x, 4) for x in states.tcp_pose])
        print("  tcp wrench   ", [round(x, 3) for x in states.tcp_wrench])
    print("Digital inputs:", "".join("1" if x else "0" for x in robot.digital_inputs()))


if __name__ == "__main__":
    main()
