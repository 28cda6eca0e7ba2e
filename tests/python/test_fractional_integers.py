"""Numbers that are not whole where the module takes an integer: every integer parameter refuses
them with TypeError, as it refuses a float, before anything is converted or sent; whole numbers
of the same kinds still convert."""
import decimal
import fractions
import types

import numpy
import pytest

import norvakoxa as n
from conftest import SAFETY_CODE, wait_until

# Reals of every kind that int() would cut toward zero, NumPy arrays holding one element among
# them. Python's float, which was always refused, is the anchor.
FRACTIONAL = {
    "float16": numpy.float16(1.7), "float32": numpy.float32(1.7),
    "longdouble": numpy.longdouble(1.7), "fraction": fractions.Fraction(17, 10),
    "decimal": decimal.Decimal("1.7"), "below-one": fractions.Fraction(9, 10),
    "negative-above-minus-one": numpy.float32(-0.5), "0-d": numpy.array(2.5),
    "1x1": numpy.array([[2.5]]), "1x1-float32": numpy.array([[49.9]], numpy.float32),
    "objects-one-element": numpy.array([fractions.Fraction(5, 2)], object),
    "nan": numpy.float32("nan"), "python": 1.7,
}
# Whole numbers of the same kinds -> the int they stand for.
WHOLE = {
    "float16": (numpy.float16(2), 2), "float32": (numpy.float32(2.0), 2),
    "longdouble": (numpy.longdouble(2), 2), "fraction": (fractions.Fraction(4, 2), 2),
    "decimal": (decimal.Decimal("2.00"), 2), "0-d": (numpy.array(2.0), 2),
    "1x1": (numpy.array([[2.0]], numpy.float32), 2),
}

ENUMERATIONS = [n.JointGroup, n.OperationalStatus, n.CoordType, n.RobotEvent_Level, n.Mode]


def set_timestamp(x):
    n.RobotStates().timestamp = (1, x)


# kind -> call with the argument. Records and enumerations first, then the operations of a robot
# and its accessories (`c` holds them).
RECORD_KINDS = {
    "int attribute": lambda x: setattr(n.RobotEvent(), "id", x),
    "int pair attribute": set_timestamp,
    "size attribute": lambda x: setattr(n.RobotInfo(), "DoF", x),
    **{f"{e.__name__} value": e for e in ENUMERATIONS},
}
ROBOT_KINDS = {
    "plan index": lambda c, x: c.robot.ExecutePlan(x),
    "velocity scale": lambda c, x: c.robot.SetVelocityScale(x),
    "fault time-out": lambda c, x: c.robot.ClearFault(x),
    "output port": lambda c, x: c.robot.SetDigitalOutputs({x: True}),
    "regulator threshold":
        lambda c, x: c.safety.SetJointOutputTorqueRegulator(1.3, error_threshold=x),
}


@pytest.fixture
def plan_robot(idle_robot):
    """The shared robot in plan execution with nothing running and the full velocity scale,
    which it gets back afterwards, so that a plan index or a velocity scale that got through
    would show on the robot."""
    idle_robot.SwitchMode(n.Mode.NRT_PLAN_EXECUTION)
    assert wait_until(lambda: idle_robot.mode() == n.Mode.NRT_PLAN_EXECUTION)
    idle_robot.SetVelocityScale(100)
    yield types.SimpleNamespace(robot=idle_robot, safety=n.Safety(idle_robot, SAFETY_CODE))
    idle_robot.SetVelocityScale(100)


def robot_side(c):
    """What a refused call could have changed on the robot that the robot reports."""
    info = c.robot.plan_info()
    return c.robot.mode(), c.robot.busy(), info.assigned_plan_name, info.velocity_scale


@pytest.mark.parametrize("value", FRACTIONAL.values(), ids=list(FRACTIONAL))
@pytest.mark.parametrize("kind", list(RECORD_KINDS))
def test_records_and_enumerations_refuse_fractional_numbers(kind, value):
    with pytest.raises(TypeError, match="incompatible"):
        RECORD_KINDS[kind](value)


def hashable(value):
    return not isinstance(value, numpy.ndarray)


# A dict key cannot be an array.
OPERATION_CASES = [pytest.param(kind, value, id=f"{kind}-{name}") for kind in ROBOT_KINDS
                   for name, value in FRACTIONAL.items()
                   if kind != "output port" or hashable(value)]


@pytest.mark.parametrize("kind, value", OPERATION_CASES)
def test_operations_refuse_fractional_numbers_and_send_nothing(plan_robot, kind, value):
    before = robot_side(plan_robot)
    with pytest.raises(TypeError, match="incompatible"):
        ROBOT_KINDS[kind](plan_robot, value)
    assert robot_side(plan_robot) == before


@pytest.mark.parametrize("value, expected", WHOLE.values(), ids=list(WHOLE))
def test_whole_numbers_of_those_kinds_still_convert(plan_robot, value, expected):
    event = n.RobotEvent()
    event.id = value
    assert event.id == expected and type(event.id) is int
    info = n.RobotInfo()
    info.DoF = value
    assert info.DoF == expected
    assert n.Mode(value) == n.Mode(expected)
    plan_robot.robot.SetVelocityScale(value)
    assert plan_robot.robot.plan_info().velocity_scale == expected
    if hashable(value):
        plan_robot.robot.SetDigitalOutputs({value: True})


def test_large_long_doubles_are_judged_exactly():
    # NumPy compares an int of 2**63 with a long double as unequal; a double has no room for the
    # half beside 2**62.
    info = n.RobotInfo()
    info.DoF = numpy.longdouble(2**63)
    assert info.DoF == 2**63
    with pytest.raises(TypeError, match="incompatible"):
        info.DoF = numpy.longdouble(2**62) + numpy.longdouble(0.5)
    assert info.DoF == 2**63
