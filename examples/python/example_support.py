"""Helpers that the Python examples share."""
import sys
import time

import norvakoxa as oxa


def wait_for_data(robot, timeout=10.0):
    """Waits until the robot's data stream has delivered its first sample; exits with a message
    when none arrives within `timeout` seconds.

    A constructed Robot has seen the connection, not necessarily a data sample: until one
    arrives, states() is empty and operational_status() is BOOTING, so a program waits for it
    before it reads states or acts on the robot's status."""
    deadline = time.monotonic() + timeout
    while not robot.groups():
        if time.monotonic() > deadline:
            sys.exit(f"No data from robot {robot.info().serial_num} within {timeout:g} s: "
                     "is its data stream running?")
        time.sleep(0.01)


def enable_and_wait(robot, timeout=10.0):
    """Enables the drives of a robot that is not operational and waits until it is; exits with
    a message when it is still not operational after `timeout` seconds (Enable does not change
    every status: a robot in automatic mode, for instance, stays as it is)."""
    if robot.operational():
        return
    robot.Enable()
    deadline = time.monotonic() + timeout
    while not robot.operational():
        if time.monotonic() > deadline:
            sys.exit(f"Robot {robot.info().serial_num} did not become operational within "
                     f"{timeout:g} s of Enable (status: "
                     f"{oxa.kOpStatusNames[robot.operational_status()]})")
        time.sleep(0.01)
