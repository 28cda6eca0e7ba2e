"""Flags (bool parameters, and bool device-command values): None is refused with TypeError
before anything is sent to the robot, where the conversion would have made it false; Python
and NumPy bools and numbers (by their truth) are still taken."""
import types

import numpy
import pytest

import norvakoxa as n
from conftest import LOOPBACK, wait_until

ARMS = n.JointGroup.ARMS
GRIPPER = "Gripper-1"
POSE = [0.4, 0.0, 0.4, 0.0, 1.0, 0.0, 0.0]
SEED = [0.0] * 7

# name -> call with the flag `x`, on `c` (the robot and its accessories). The robot is in
# NRT_JOINT_POSITION and the gripper is disabled, so a flag that converts is refused by the
# robot interface's own checks or by the robot, and changes nothing (no plan, primitive or
# payload calibration runs, no finger moves).
FLAG_CALLS = {
    # A robot model that is not supported: refused before any connection is made.
    "Robot verbose": lambda c, x: n.Robot("Nomodel-1", LOOPBACK, verbose=x),
    "Robot lite": lambda c, x: n.Robot("Nomodel-1", LOOPBACK, False, x),
    "Brake": lambda c, x: c.robot.Brake(x),
    "ExecutePlan index continue_exec": lambda c, x: c.robot.ExecutePlan(0, x),
    "ExecutePlan index block_until_started":
        lambda c, x: c.robot.ExecutePlan(0, block_until_started=x),
    "ExecutePlan name continue_exec": lambda c, x: c.robot.ExecutePlan("PLAN-Palletize", x),
    "ExecutePlan name block_until_started":
        lambda c, x: c.robot.ExecutePlan("PLAN-Palletize", False, x),
    "PausePlan": lambda c, x: c.robot.PausePlan(x),
    "SetBreakpointMode": lambda c, x: c.robot.SetBreakpointMode(x),
    "ExecutePrimitive":
        lambda c, x: c.robot.ExecutePrimitive({ARMS: n.PrimitiveArgs("Home", {})}, x),
    "SetForceControlAxis": lambda c, x: c.robot.SetForceControlAxis(ARMS, [False] * 5 + [x]),
    "SetPassiveForceControl": lambda c, x: c.robot.SetPassiveForceControl(ARMS, x),
    "LockExternalAxes": lambda c, x: c.robot.LockExternalAxes(x),
    "SyncWithPositioner": lambda c, x: c.robot.SyncWithPositioner(x),
    "SetDigitalOutputs": lambda c, x: c.robot.SetDigitalOutputs({0: True, 3: x}),
    "Tool.CalibratePayloadParams": lambda c, x: c.tool.CalibratePayloadParams(x),
    "Model.reachable": lambda c, x: c.model.reachable(POSE, SEED, x),
    "Device.Command targetWidth": lambda c, x: c.device.Command(GRIPPER, {"targetWidth": x}),
    "Device.Command isInit": lambda c, x: c.device.Command(GRIPPER, {"isInit": x}),
}

# Values that a flag takes: Python and NumPy bools, and numbers by their truth.
TAKEN = [True, False, numpy.True_, numpy.False_, 1, 0]


@pytest.fixture(scope="module")
def flag_robot(robot, sim):
    sim.command("reset")
    robot.SwitchMode(n.Mode.NRT_JOINT_POSITION)
    assert wait_until(lambda: robot.mode() == n.Mode.NRT_JOINT_POSITION)
    device = n.Device(robot)
    assert not device.enabled(GRIPPER)
    yield types.SimpleNamespace(robot=robot, device=device, tool=n.Tool(robot),
                                model=n.Model(robot))
    sim.command("reset")


@pytest.mark.parametrize("name", list(FLAG_CALLS))
def test_none_as_a_flag_is_refused_before_anything_is_sent(flag_robot, sim, name):
    call = FLAG_CALLS[name]
    before = sim.requests()
    with pytest.raises(TypeError, match=r"incompatible (function|constructor) arguments"):
        call(flag_robot, None)
    assert sim.requests() == before
    for value in TAKEN:
        try:
            call(flag_robot, value)
        except (RuntimeError, ValueError):
            pass  # refused after the conversion, by the robot interface or by the robot
