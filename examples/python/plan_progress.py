#!/usr/bin/env python3
"""Runs a plan of the robot and prints its progress until it ends.

    python3 plan_progress.py Vorna4-123456 [--plan PLAN-PickAndPlace] [--allow ADDRESS ...]
"""
import argparse
import time

import norvakoxa as oxa
from example_support import enable_and_wait, wait_for_data


def switch_mode(robot, mode, timeout=3.0):
    """Switches the control mode and waits until the robot reports it."""
    robot.SwitchMode(mode)
    deadline = time.monotonic() + timeout
    while robot.mode() != mode:
        if time.monotonic() > deadline:
            raise RuntimeError(f"robot did not switch to {mode.name}")
        time.sleep(0.01)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("serial", help="robot serial number, e.g. Vorna4-123456")
    parser.add_argument("--plan", help="plan to run (default: the first of the robot's list)")
    parser.add_argument("--allow", nargs="*", default=[],
                        help="addresses of the network interfaces to use (default: all)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds to watch at most")
    args = parser.parse_args()

    robot = oxa.Robot(args.serial, args.allow, verbose=False)
    wait_for_data(robot)  # states and status come with the first data sample
    if robot.fault():
        robot.ClearFault()
    enable_and_wait(robot)  # plans run on an operational robot only
    plans = robot.plan_list()
    print("Plans on the robot:", plans)
    plan = args.plan or plans[0]

    switch_mode(robot, oxa.Mode.NRT_PLAN_EXECUTION)
    robot.SetVelocityScale(50)
    robot.ExecutePlan(plan, block_until_started=False)
    deadline = time.monotonic() + 2.0
    while not robot.busy() and time.monotonic() < deadline:  # until the robot reports it
        time.sleep(0.01)
    deadline = time.monotonic() + args.timeout
    while robot.busy() and time.monotonic() < deadline:
        info = robot.plan_info()
        print(f"plan {info.assigned_plan_name}: node {info.node_name} ({info.node_path}), "
              f"{info.node_path_time_period} s, velocity scale {info.velocity_scale:.0f}%")
        time.sleep(0.1)
    if robot.busy():
        robot.StopPlan()
        print("Stopped: the plan took too long")
    else:
        print("Plan finished")
    switch_mode(robot, oxa.Mode.IDLE)


if __name__ == "__main__":
    main()
