"""Complex numbers where the module takes real numbers or integers: every kind of parameter
refuses them with TypeError, also with a zero imaginary part (as Python's own complex is), before
anything is converted or sent; the real forms that these parameters take still convert."""
import decimal
import fractions
import types
import warnings

import numpy
import pytest

import norvakoxa as n
from conftest import SAFETY_CODE

ARMS = n.JointGroup.ARMS
CONVEYOR = "Conveyor-1"

# NumPy complex scalars of each type, and arrays of complex dtype of no dimensions and of one
# element (which a real parameter takes as that element), each also with a zero imaginary part.
# Python's complex, which was always refused, is the anchor.
COMPLEX = {
    "complex64": numpy.complex64(0.25 - 3j), "complex128": numpy.complex128(2 + 5j),
    "clongdouble": numpy.clongdouble(1.5 + 2j), "complex64-real": numpy.complex64(2),
    "complex128-real": numpy.complex128(2 + 0j), "clongdouble-real": numpy.clongdouble(0.5),
    "0-d": numpy.array(2 + 5j), "0-d-real": numpy.array(2, numpy.complex64),
    "one-element": numpy.array([0.5 + 1j]), "1x1-real": numpy.array([[2]], numpy.clongdouble),
    "objects-one-element": numpy.array([numpy.complex128(2 + 5j)], object),
    "python": complex(2, 0),
}


def list_forms(value, size):
    """A list parameter's forms of `value`: a one-dimensional array of its dtype, and a list of
    reals with `value` as its last item."""
    return [numpy.full(size, value), [0.5] * (size - 1) + [value]]


# kind -> (None for a single number or the length of a list, call with the argument). Records
# first, then the operations of a robot and its accessories (`c` holds them).
RECORD_KINDS = {
    "float attribute": (None, lambda c, x: setattr(n.PlanInfo(), "velocity_scale", x)),
    "float constructor argument":
        (None, lambda c, x: n.NrtCartesianCmd([0.0] * 7, max_angular_acc=x)),
    "int attribute": (None, lambda c, x: setattr(n.RobotEvent(), "id", x)),
    "int pair attribute": (None, lambda c, x: setattr(n.RobotStates(), "timestamp", (1, x))),
    "size attribute": (None, lambda c, x: setattr(n.RobotInfo(), "DoF", x)),
    "list attribute": (7, lambda c, x: setattr(n.RobotInfo(), "q_max", x)),
    "list constructor argument": (7, lambda c, x: n.RtJointTorqueCmd(x)),
    "fixed list attribute": (6, lambda c, x: setattr(n.RtCartesianCmd(), "wrench_d", x)),
    "JPos": (7, lambda c, x: n.JPos(x)),
    "Coord": (3, lambda c, x: n.Coord([0.0] * 3, x, ["WORLD", "WORLD"])),
    "parameter value": (None, lambda c, x: n.PrimitiveArgs("p", {"v": x})),
    "parameter list": (3, lambda c, x: n.PrimitiveArgs("p", {"v": x})),
}
ROBOT_KINDS = {
    "global variable": (None, lambda c, x: c.robot.SetGlobalVariables({"speed": x})),
    "global variable list": (3, lambda c, x: c.robot.SetGlobalVariables({"speed": x})),
    "device command": (None, lambda c, x: c.device.Command(CONVEYOR, {"speed": x})),
    "regulator factor": (None, lambda c, x: c.safety.SetJointOutputTorqueRegulator(x, 50)),
    "regulator threshold":
        (None, lambda c, x: c.safety.SetJointOutputTorqueRegulator(error_threshold=x)),
    "safety limits": (7, lambda c, x: c.safety.SetJointVelocityReducedLimits(x)),
    "joint impedance": (7, lambda c, x: c.robot.SetJointImpedance(ARMS, [1.0] * 7, Z_q=x)),
    "Cartesian impedance": (6, lambda c, x: c.robot.SetCartesianImpedance(ARMS, x)),
    "null-space objective":
        (None, lambda c, x: c.robot.SetNullSpaceObjectives(ARMS, angular_manipulability=x)),
    "timeliness limit": (None, lambda c, x: c.robot.SetTimelinessFailureLimit(x)),
    "fault time-out": (None, lambda c, x: c.robot.ClearFault(x)),
    "gripper": (None, lambda c, x: c.gripper.Move(0.04, x, 20.0)),
    "work coordinate": (7, lambda c, x: c.work_coord.Update("Table", x)),
    "gravity vector": (3, lambda c, x: n.Model(c.robot, x)),
    "model update": (7, lambda c, x: c.model.Update([0.0] * 7, x)),
    "reachable pose": (7, lambda c, x: c.model.reachable(x, [0.0] * 7, False)),
}


@pytest.fixture(scope="module")
def accessories(robot):
    return types.SimpleNamespace(
        robot=robot, device=n.Device(robot), safety=n.Safety(robot, SAFETY_CODE),
        gripper=n.Gripper(robot), work_coord=n.WorkCoord(robot), model=n.Model(robot))


def robot_side(c):
    """What a refused call could have changed on the robot."""
    return (c.robot.global_variables()["speed"], c.device.params(CONVEYOR)["speed"],
            c.work_coord.pose("Table"))


def assert_refused(call, c, value):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(TypeError, match="incompatible"):
            call(c, value)
    assert not caught, [str(w.message) for w in caught]  # NumPy's ComplexWarning among them


def forms(size, value):
    return [value] if size is None else list_forms(value, size)


@pytest.mark.parametrize("value", COMPLEX.values(), ids=list(COMPLEX))
@pytest.mark.parametrize("kind", list(RECORD_KINDS))
def test_records_refuse_complex_numbers(kind, value):
    size, call = RECORD_KINDS[kind]
    for given in forms(size, value):
        assert_refused(call, None, given)


@pytest.mark.parametrize("value", COMPLEX.values(), ids=list(COMPLEX))
@pytest.mark.parametrize("kind", list(ROBOT_KINDS))
def test_operations_refuse_complex_numbers_and_send_nothing(accessories, kind, value):
    size, call = ROBOT_KINDS[kind]
    before = robot_side(accessories)
    for given in forms(size, value):
        assert_refused(call, accessories, given)
    assert robot_side(accessories) == before


@pytest.mark.parametrize("dtype", [numpy.complex64, numpy.complex128, numpy.clongdouble])
def test_gravity_vector_refuses_a_complex_buffer(accessories, dtype):
    # NumPy reads a buffer (or an object with __array__) whose items Python cannot index.
    gravity = memoryview(numpy.array([0, 0, -9.81], dtype))
    assert_refused(lambda c, x: n.Model(c.robot, x), accessories, gravity)


# Real values that a real parameter takes -> the float it holds.
REALS = {
    "float": (1.5, 1.5), "int": (2, 2.0), "bool": (True, 1.0),
    "float16": (numpy.float16(1.5), 1.5), "float32": (numpy.float32(0.25), 0.25),
    "float64": (numpy.float64(2.5), 2.5), "longdouble": (numpy.longdouble(0.75), 0.75),
    "int64": (numpy.int64(3), 3.0), "uint8": (numpy.uint8(7), 7.0),
    "0-d": (numpy.array(1.5, numpy.float32), 1.5), "one-element": (numpy.array([0.5]), 0.5),
    "1x1-int": (numpy.array([[2]], numpy.int32), 2.0), "fraction": (fractions.Fraction(1, 4), 0.25),
    "decimal": (decimal.Decimal("0.5"), 0.5),
}
# Integer values that an integer parameter takes -> the int it holds.
INTEGERS = {
    "int": (2, 2), "bool": (True, 1), "int64": (numpy.int64(-3), -3), "uint8": (numpy.uint8(7), 7),
    "0-d": (numpy.array(4), 4), "1x1": (numpy.array([[2]], numpy.int32), 2),
}


@pytest.mark.parametrize("value, expected", REALS.values(), ids=list(REALS))
def test_real_forms_still_convert(value, expected):
    plan = n.PlanInfo()
    plan.velocity_scale = value
    assert plan.velocity_scale == expected and type(plan.velocity_scale) is float
    assert n.NrtCartesianCmd([0.0] * 7, max_linear_vel=value).max_linear_vel == expected
    info = n.RobotInfo()
    info.q_max = numpy.full(2, value)
    assert info.q_max == [expected] * 2
    info.q_max = [0.5, value]
    assert info.q_max == [0.5, expected]


@pytest.mark.parametrize("value, expected", INTEGERS.values(), ids=list(INTEGERS))
def test_integer_forms_still_convert(value, expected):
    event = n.RobotEvent()
    event.id = value
    assert event.id == expected and type(event.id) is int
    states = n.RobotStates()
    states.timestamp = (value, 0)
    assert states.timestamp == (expected, 0)
    if expected >= 0:
        info = n.RobotInfo()
        info.DoF = value
        assert info.DoF == expected


@pytest.mark.parametrize("gravity", [
    numpy.array([0, 0, -9.81], numpy.float32), numpy.array([[0], [0], [-9.81]], numpy.float16),
    numpy.array([0, 0, -9.81], numpy.longdouble), [numpy.int64(0), 0.0, numpy.float32(-9.81)],
    (0, 0, fractions.Fraction(-981, 100)),
], ids=["float32", "float16-column", "longdouble", "numpy-scalars", "fraction"])
def test_gravity_vector_of_real_forms_still_converts(accessories, gravity):
    q = [0.0, -0.7, 0.0, 1.5, 0.0, 0.7, 0.0]
    default, given = n.Model(accessories.robot), n.Model(accessories.robot, gravity)
    for model in (default, given):
        model.Update(q, [0.0] * 7)
    assert numpy.allclose(given.g(), default.g(), rtol=1e-3)
