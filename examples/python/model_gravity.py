#!/usr/bin/env python3
"""Builds the robot's model and computes, for the current joint state, the gravity
compensation torques, the mass matrix and the flange's Jacobian and pose with NumPy.

    python3 model_gravity.py Vorna4-123456 [--allow ADDRESS ...]
"""
import argparse

import numpy as np

import norvakoxa as oxa
from example_support import wait_for_data


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("serial", help="robot serial number, e.g. Vorna4-123456")
    parser.add_argument("--allow", nargs="*", default=[],
                        help="addresses of the network interfaces to use (default: all)")
    args = parser.parse_args()
    np.set_printoptions(precision=4, suppress=True)

    robot = oxa.Robot(args.serial, args.allow, verbose=False)
    wait_for_data(robot)  # states and status come with the first data sample
    model = oxa.Model(robot, gravity_vector=np.array([0.0, 0.0, -9.81]))
    states = robot.states()[oxa.JointGroup.ARMS]
    model.Update(states.q, states.dq)

    gravity = model.g()  # torques the joints need to hold the arm against gravity
    print("Joint positions [rad]:      ", np.array(states.q))
    print("Gravity torques [Nm]:       ", gravity)
    print("Measured joint torques [Nm]:", np.array(states.tau))
    print("Mass matrix diagonal:       ", np.diag(model.M()))
    link = model.link_names()[-1]
    pose = model.T(link)
    print(f"Pose of {link} (4x4):\n{pose}")
    jacobian = model.J(link)
    print(f"Jacobian of {link} {jacobian.shape}, flange twist for the current velocities:",
          jacobian @ np.array(states.dq))


if __name__ == "__main__":
    main()
