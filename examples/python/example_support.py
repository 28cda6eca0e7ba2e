"""A helper that the Python examples share."""
import sys
import time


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
