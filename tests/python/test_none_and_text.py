"""None and text where the module takes a flag, a real or an integer: every such parameter and
record attribute refuses them with TypeError before anything is sent, whatever wraps them (a
NumPy array of no dimension or of one element, of any dtype, however deep the arrays of objects
nest, or a list holding them). The conversion would have made None false, text (also a
UserString) a flag by its truth, and text held in an array the number it spells. An empty array
and a value wrapped in more arrays than are looked through hold no value, and are refused too. A
list refuses text as a whole (bytes would be its byte values), and a lazy sequence too long to be
a list before any item is read. Bools, NumPy bools, numbers (by their truth for a flag) and
arrays of numbers are still taken."""
import collections
import os
import re
import signal
import types

import numpy
import pytest

import norvakoxa as n
from conftest import LOOPBACK, SAFETY_CODE, SimProcess, unique_serial, wait_until

ARMS = n.JointGroup.ARMS
GRIPPER = "Gripper-1"
Z6, Z7 = [0.0] * 6, [0.0] * 7


def objects_holding(*items):
    """A NumPy array of the objects `items`, made without NumPy reading into them: a list among
    them is one object."""
    array = numpy.empty(len(items), object)
    for i, item in enumerate(items):
        array[i] = item
    return array


def nested(value, depth, shape=()):
    """`value` wrapped in `depth` NumPy arrays of objects of one element, each of `shape`."""
    for _ in range(depth):
        array = numpy.empty(shape, object)
        array[(0,) * len(shape)] = value
        value = array
    return value


# None, and text that spells a number (and is true), in the forms that stand for one value. 32
# arrays of objects are looked through; a 33rd is left to no conversion.
NONE_FORMS = {
    "None": None, "0-d objects": numpy.array(None, object),
    "one-element objects": numpy.array([None], object),
    "1x1 objects": numpy.array([[None]], object),
    "one-element objects holding a list with None": objects_holding([None]),
    "None in 33 0-d objects": nested(None, 33),
}
TEXT_FORMS = {
    "str": "1", "numpy str": numpy.str_("1"), "bytes": b"1", "numpy bytes": numpy.bytes_(b"1"),
    "UserString": collections.UserString("1"),
    "0-d str": numpy.array("1"), "one-element str": numpy.array(["1"]),
    "1x1 bytes": numpy.array([[b"1"]]), "0-d objects holding str": numpy.array("1", object),
    "one-element objects holding str": numpy.array(["1"], object),
    "empty one-element str": numpy.array([""]), "false one-element str": numpy.array(["false"]),
    "false in 33 one-element objects": nested("false", 33, (1,)),
    "str in 33 0-d objects": nested("1", 33),
    "str in 65 0-d objects": nested("0.25", 65),  # a list item is looked through twice
    "UserString in a one-element str": numpy.array([collections.UserString("1")], object),
}
# Forms that hold no value: an empty array (false by its truth), a number beyond the arrays
# looked through.
EMPTY_FORMS = {
    "empty array": numpy.array([]), "objects holding an empty array": nested(numpy.array([]), 1),
    "number in 33 0-d objects": nested(1, 33),
}
BAD = {**NONE_FORMS, **TEXT_FORMS, **EMPTY_FORMS}


def bad_forms(kind, good):
    """id -> argument: the None and text forms as a parameter of `kind` takes them, with `good`
    (a value the parameter takes) beside them in a list."""
    if kind == "one":
        return dict(BAD)
    if kind == "index":  # a str or bytes selects the overload that takes a name
        return {k: v for k, v in BAD.items() if not isinstance(v, (str, bytes))}
    if kind == "key":  # a dict key cannot be an array
        return {k: v for k, v in BAD.items() if not isinstance(v, numpy.ndarray)}
    if kind == "pair":
        return {**{k: (good, v) for k, v in BAD.items()}, **whole_texts(2)}
    if kind == "union":  # text alone is the text alternative, an empty array the empty list;
        # beside a real they are refused
        return {**NONE_FORMS, "number in 33 0-d objects": nested(1, 33),
                **{f"{k} beside a real": [0.5, v]
                   for k, v in {**TEXT_FORMS, **EMPTY_FORMS}.items()}}
    size = kind  # a list of `size` items
    forms = {f"{k} as the last item": [good] * (size - 1) + [v] for k, v in BAD.items()}
    forms.update(whole_texts(size))
    forms.update({
        "str array": numpy.full(size, "1"),
        "bytes column": numpy.full((size, 1), b"1"),
        "objects ending in None": numpy.array([good] * (size - 1) + [None], object),
        "objects ending in str": numpy.array([good] * (size - 1) + ["1"], object),
    })
    return forms


def whole_texts(size):
    """Text of `size` letters given for a whole list: never the list of its items (byte
    values, one-letter texts)."""
    return {"bytes": bytes(range(1, size + 1)), "numpy bytes": numpy.bytes_(b"1" * size),
            "bytearray": bytearray(size), "str": "1" * size,
            "UserString": collections.UserString("1" * size)}


def good_form(kind, good):
    if kind in ("one", "index", "key"):
        return good
    if kind == "pair":
        return (good, good)
    if kind == "union":
        return [0.5, good]
    return [good] * kind


Case = collections.namedtuple("Case", "kind good call")


def flag(call):
    return Case("one", True, call)


def real(call):
    return Case("one", 0.5, call)


def integer(call):
    return Case("one", 1, call)


def reals(size, call):
    return Case(size, 0.5, call)


# The constructors of records and enumerations: "Class.method parameter" -> its cases (one per
# overload that has it). A parameter without a name is argN, as its signature shows it.
CONSTRUCTORS = {
    **{f"{e}.__init__ value": [integer(lambda c, x, e=e: getattr(n, e)(x))]
       for e in ("JointGroup", "OperationalStatus", "CoordType", "RobotEvent_Level", "Mode")},
    "JPos.__init__ q_m": [reals(7, lambda c, x: n.JPos(x))],
    "JPos.__init__ q_e": [reals(6, lambda c, x: n.JPos(Z7, x))],
    "Coord.__init__ position": [reals(3, lambda c, x: n.Coord(x, [0.0] * 3, ["W", "W"]))],
    "Coord.__init__ orientation": [reals(3, lambda c, x: n.Coord([0.0] * 3, x, ["W", "W"]))],
    "Coord.__init__ ref_q_m":
        [reals(7, lambda c, x: n.Coord([0.0] * 3, [0.0] * 3, ["W", "W"], ref_q_m=x))],
    "Coord.__init__ ref_q_e":
        [reals(6, lambda c, x: n.Coord([0.0] * 3, [0.0] * 3, ["W", "W"], ref_q_e=x))],
    "PrimitiveArgs.__init__ input_params":
        [Case("union", 0.5, lambda c, x: n.PrimitiveArgs("Home", {"v": x}))],
    "RtJointTorqueCmd.__init__ tau_d": [reals(7, lambda c, x: n.RtJointTorqueCmd(x))],
    "RtJointTorqueCmd.__init__ enable_gravity_comp": [flag(lambda c, x: n.RtJointTorqueCmd(Z7, x))],
    "RtJointTorqueCmd.__init__ enable_soft_limits":
        [flag(lambda c, x: n.RtJointTorqueCmd(Z7, enable_soft_limits=x))],
    **{f"RtJointPositionCmd.__init__ {name}":
       [reals(7, lambda c, x, i=i: n.RtJointPositionCmd(*[Z7] * i, x, *[Z7] * (2 - i)))]
       for i, name in enumerate(["q_d", "dq_d", "ddq_d"])},
    **{f"NrtJointPositionCmd.__init__ {name}":
       [reals(7, lambda c, x, i=i: n.NrtJointPositionCmd(*[Z7] * i, x, *[Z7] * (3 - i)))]
       for i, name in enumerate(["q_d", "dq_d", "dq_max", "ddq_max"])},
    **{f"{cmd}.__init__ {name}":
       [reals(size, lambda c, x, cmd=cmd, name=name: getattr(n, cmd)(
           **{"pose_d": Z7, **{name: x}}))]
       for cmd in ("RtCartesianCmd", "NrtCartesianCmd")
       for name, size in [("pose_d", 7), ("wrench_d", 6), ("twist_d", 6), ("acc_d", 6)]
       if cmd == "RtCartesianCmd" or name != "acc_d"},
    **{f"NrtCartesianCmd.__init__ {name}":
       [real(lambda c, x, name=name: n.NrtCartesianCmd(Z7, **{name: x}))]
       for name in ("max_linear_vel", "max_angular_vel", "max_linear_acc", "max_angular_acc")},
}

# The operations of a robot and its accessories (`c` holds them). The robot is in
# NRT_JOINT_POSITION and the gripper is disabled, so that a value that converts is refused by
# the robot interface's own checks or by the robot, and starts no plan, primitive, calibration
# or finger move.
OPERATIONS = {
    # A robot model that is not supported: refused before any connection is made.
    "Robot.__init__ verbose": [flag(lambda c, x: n.Robot("Nomodel-1", LOOPBACK, x))],
    "Robot.__init__ lite": [flag(lambda c, x: n.Robot("Nomodel-1", LOOPBACK, False, x))],
    "Robot.Brake engage": [flag(lambda c, x: c.robot.Brake(x))],
    "Robot.ClearFault timeout_sec": [Case("one", 0, lambda c, x: c.robot.ClearFault(x))],
    "Robot.SetVelocityScale arg0": [integer(lambda c, x: c.robot.SetVelocityScale(x))],
    "Robot.ExecutePlan index": [Case("index", 0, lambda c, x: c.robot.ExecutePlan(x))],
    "Robot.ExecutePlan continue_exec": [
        flag(lambda c, x: c.robot.ExecutePlan(0, x)),
        flag(lambda c, x: c.robot.ExecutePlan("PLAN-Palletize", x))],
    "Robot.ExecutePlan block_until_started": [
        flag(lambda c, x: c.robot.ExecutePlan(0, block_until_started=x)),
        flag(lambda c, x: c.robot.ExecutePlan("PLAN-Palletize", False, x))],
    "Robot.PausePlan arg0": [flag(lambda c, x: c.robot.PausePlan(x))],
    "Robot.SetGlobalVariables arg0":
        [Case("union", 0.5, lambda c, x: c.robot.SetGlobalVariables({"speed": x}))],
    "Robot.LockExternalAxes arg0": [flag(lambda c, x: c.robot.LockExternalAxes(x))],
    "Robot.SyncWithPositioner arg0": [flag(lambda c, x: c.robot.SyncWithPositioner(x))],
    "Robot.SetTimelinessFailureLimit percentage":
        [real(lambda c, x: c.robot.SetTimelinessFailureLimit(x))],
    "Robot.SetBreakpointMode arg0": [flag(lambda c, x: c.robot.SetBreakpointMode(x))],
    "Robot.ExecutePrimitive block_until_started":
        [flag(lambda c, x: c.robot.ExecutePrimitive({ARMS: n.PrimitiveArgs("Home", {})}, x))],
    "Robot.SetJointImpedance K_q": [reals(7, lambda c, x: c.robot.SetJointImpedance(ARMS, x))],
    "Robot.SetJointImpedance Z_q":
        [reals(7, lambda c, x: c.robot.SetJointImpedance(ARMS, [1.0] * 7, x))],
    "Robot.SetMaxContactTorque arg1": [reals(7, lambda c, x: c.robot.SetMaxContactTorque(ARMS, x))],
    "Robot.SetJointInertiaScale arg1":
        [reals(7, lambda c, x: c.robot.SetJointInertiaScale(ARMS, x))],
    "Robot.SetCartesianImpedance K_x":
        [reals(6, lambda c, x: c.robot.SetCartesianImpedance(ARMS, x))],
    "Robot.SetCartesianImpedance Z_x":
        [reals(6, lambda c, x: c.robot.SetCartesianImpedance(ARMS, [1.0] * 6, x))],
    "Robot.SetMaxContactWrench arg1": [reals(6, lambda c, x: c.robot.SetMaxContactWrench(ARMS, x))],
    "Robot.SetNullSpacePosture arg1": [reals(7, lambda c, x: c.robot.SetNullSpacePosture(ARMS, x))],
    **{f"Robot.SetNullSpaceObjectives {name}":
       [real(lambda c, x, name=name: c.robot.SetNullSpaceObjectives(ARMS, **{name: x}))]
       for name in ("linear_manipulability", "angular_manipulability", "ref_positions_tracking")},
    "Robot.SetForceControlAxis enabled_axes":
        [Case(6, False, lambda c, x: c.robot.SetForceControlAxis(ARMS, x))],
    "Robot.SetForceControlAxis max_linear_vel":
        [reals(3, lambda c, x: c.robot.SetForceControlAxis(ARMS, [False] * 6, x))],
    "Robot.SetForceControlFrame T_in_root":
        [reals(7, lambda c, x: c.robot.SetForceControlFrame(ARMS, n.CoordType.WORLD, x))],
    "Robot.SetPassiveForceControl arg1":
        [flag(lambda c, x: c.robot.SetPassiveForceControl(ARMS, x))],
    "Robot.SetDigitalOutputs arg0": [
        flag(lambda c, x: c.robot.SetDigitalOutputs({0: True, 3: x})),
        Case("key", 3, lambda c, x: c.robot.SetDigitalOutputs({x: True}))],
    "Device.Command arg1": [flag(lambda c, x: c.device.Command(GRIPPER, {"isInit": x})),
                            real(lambda c, x: c.device.Command(GRIPPER, {"targetWidth": x}))],
    "Gripper.Grasp arg0": [real(lambda c, x: c.gripper.Grasp(x))],
    "Gripper.Move arg0": [real(lambda c, x: c.gripper.Move(x, 0.1, 20.0))],
    "Gripper.Move arg1": [real(lambda c, x: c.gripper.Move(0.04, x, 20.0))],
    "Gripper.Move arg2": [real(lambda c, x: c.gripper.Move(0.04, 0.1, x))],
    "Maintenance.CalibrateJointTorqueSensors cali_posture":
        [reals(7, lambda c, x: c.maintenance.CalibrateJointTorqueSensors(ARMS, x))],
    "Model.__init__ gravity_vector": [reals(3, lambda c, x: n.Model(c.robot, x))],
    "Model.Update arg0": [reals(7, lambda c, x: c.model.Update(x, Z7))],
    "Model.Update arg1": [reals(7, lambda c, x: c.model.Update(Z7, x))],
    "Model.reachable arg0": [reals(7, lambda c, x: c.model.reachable(x, Z7, False))],
    "Model.reachable arg1": [reals(7, lambda c, x: c.model.reachable(Z7, x, False))],
    "Model.reachable arg2": [flag(lambda c, x: c.model.reachable(Z7, Z7, x))],
    "Safety.SetJointPositionLimits arg0":
        [reals(7, lambda c, x: c.safety.SetJointPositionLimits(x, [1.0] * 7))],
    "Safety.SetJointPositionLimits arg1":
        [reals(7, lambda c, x: c.safety.SetJointPositionLimits([-1.0] * 7, x))],
    "Safety.SetJointVelocityNormalLimits arg0":
        [reals(7, lambda c, x: c.safety.SetJointVelocityNormalLimits(x))],
    "Safety.SetJointVelocityReducedLimits arg0":
        [reals(7, lambda c, x: c.safety.SetJointVelocityReducedLimits(x))],
    "Safety.SetJointOutputTorqueRegulator limiting_factor":
        [real(lambda c, x: c.safety.SetJointOutputTorqueRegulator(x, 50))],
    "Safety.SetJointOutputTorqueRegulator error_threshold":
        [Case("one", 50, lambda c, x: c.safety.SetJointOutputTorqueRegulator(1.3, x))],
    "Tool.CalibratePayloadParams arg0": [flag(lambda c, x: c.tool.CalibratePayloadParams(x))],
    "WorkCoord.Add arg1": [reals(7, lambda c, x: c.work_coord.Add("Bench", x))],
    "WorkCoord.Update arg1": [reals(7, lambda c, x: c.work_coord.Update("Table", x))],
}

# A record attribute is assigned on a new record; its kind follows the type that its setter
# documents: documented type -> (kind, a value it takes).
ATTRIBUTE_KINDS = [
    (r"bool", ("one", True)), (r"float", ("one", 0.5)), (r"int", ("one", 1)),
    (r"List\[float\]", (7, 0.5)), (r"List\[float\[(\d+)\]\]", (None, 0.5)),
    (r"Tuple\[int, int\]", ("pair", 1)), (r"Dict\[str, Union\[.*\]\]", ("union", 0.5)),
]
# Flags that a flag attribute still takes -> the flag read back: bools, NumPy bools, numbers by
# their truth and arrays of numbers.
TAKEN_FLAGS = [(True, True), (False, False), (numpy.True_, True), (numpy.False_, False),
               (2, True), (0.0, False), (numpy.array(True), True), (numpy.array([0]), False),
               (numpy.array([[1.5]]), True)]


def split_top_level(text):
    """`text` split at the commas outside brackets, parentheses and braces."""
    parts, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        depth += ch in "([{"
        depth -= ch in ")]}"
        if ch == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    return parts + [text[start:].strip()]


def documented_parameters(function):
    """(name, type) of every parameter but self, of every overload in the doc string that the
    binding library writes."""
    parameters = []
    for line in (function.__doc__ or "").splitlines():
        match = re.match(r"(?:\d+\. )?\w*\((.*)\) -> ", line)
        if match:
            for parameter in split_top_level(match.group(1))[1:]:
                name, _, annotation = parameter.partition(": ")
                parameters.append((name, annotation.split(" = ")[0]))
    return parameters


NUMERIC = re.compile(r"\b(bool|float|int)\b|numpy\.float64")


def numeric_parameters():
    """{"Class.method parameter" or "Class.attribute": its documented type} of every parameter
    and record attribute of the module that takes a flag, a real or an integer (also in a list,
    a dict or a union)."""
    found = {}
    for cls_name, cls in vars(n).items():
        if not isinstance(cls, type):
            continue
        for name, member in vars(cls).items():
            if isinstance(member, property) and member.fset:
                found.update({f"{cls_name}.{name}": a for _, a in
                              documented_parameters(member.fset) if NUMERIC.search(a)})
            elif callable(member) and (name == "__init__" or not name.startswith("_")):
                found.update({f"{cls_name}.{name} {p}": a for p, a in
                              documented_parameters(member) if NUMERIC.search(a)})
    return found


def attribute_case(key, annotation):
    cls_name, name = key.split(".")
    cls = getattr(n, cls_name)
    for pattern, (kind, good) in ATTRIBUTE_KINDS:
        match = re.fullmatch(pattern, annotation)
        if match:
            break
    else:
        raise AssertionError(f"{key}: no kind for {annotation}")
    if kind is None:
        kind = int(match.group(1))
    if kind == "union":
        return Case(kind, good, lambda c, x: setattr(cls(), name, {"v": x}))
    return Case(kind, good, lambda c, x: setattr(cls(), name, x))


ATTRIBUTES = {key: [attribute_case(key, annotation)]
              for key, annotation in sorted(numeric_parameters().items()) if " " not in key}
RECORDS = {**CONSTRUCTORS, **ATTRIBUTES}


def test_the_tables_cover_every_flag_real_and_integer_parameter():
    assert set(RECORDS) | set(OPERATIONS) == set(numeric_parameters())
    assert "RtJointTorqueCmd.enable_soft_limits" in ATTRIBUTES and len(ATTRIBUTES) > 50


def forms_taken(case, c):
    """The ids of the None and text forms that `case`'s call took: it did not raise the
    TypeError of a value that does not convert."""
    taken = []
    for value_id, value in bad_forms(case.kind, case.good).items():
        try:
            case.call(c, value)
        except TypeError as error:
            if "incompatible" in str(error):
                continue
        except (RuntimeError, ValueError, IndexError):
            pass  # refused after the conversion, by the robot interface or by the robot
        taken.append(value_id)
    return taken


def call_with_a_good_form(case, c):
    """`case`'s call with a value that converts, so that the refusals above are the values'."""
    try:
        case.call(c, good_form(case.kind, case.good))
    except (RuntimeError, ValueError, IndexError):
        pass  # refused after the conversion, by the robot interface or by the robot


@pytest.mark.parametrize("key", sorted(RECORDS))
def test_records_refuse_none_and_text(key):
    for case in RECORDS[key]:
        assert forms_taken(case, None) == []
        case.call(None, good_form(case.kind, case.good))
    if key in ATTRIBUTES and numeric_parameters()[key] == "bool":
        cls_name, name = key.split(".")
        record = getattr(n, cls_name)()
        for value, expected in TAKEN_FLAGS:
            setattr(record, name, value)
            assert getattr(record, name) is expected


@pytest.fixture(scope="module")
def accessories():
    """A simulated robot of this module's own (a value that converts may change it) in
    NRT_JOINT_POSITION, its accessories, and its process, which counts the requests it got."""
    process = SimProcess(unique_serial())
    robot = n.Robot(process.serial, LOOPBACK, verbose=False)
    robot.SwitchMode(n.Mode.NRT_JOINT_POSITION)
    assert wait_until(lambda: robot.mode() == n.Mode.NRT_JOINT_POSITION)
    device = n.Device(robot)
    assert not device.enabled(GRIPPER)
    yield types.SimpleNamespace(
        sim=process, robot=robot, device=device, gripper=n.Gripper(robot), tool=n.Tool(robot),
        model=n.Model(robot), safety=n.Safety(robot, SAFETY_CODE), work_coord=n.WorkCoord(robot),
        maintenance=n.Maintenance(robot))
    process.stop()


@pytest.mark.parametrize("key", sorted(OPERATIONS))
def test_operations_refuse_none_and_text_and_send_nothing(accessories, key):
    for case in OPERATIONS[key]:
        before = accessories.sim.requests()
        assert forms_taken(case, accessories) == []
        assert accessories.sim.requests() == before
        call_with_a_good_form(case, accessories)


class SharedNest:
    """A sequence of two items that are one and the same nest, `depth` levels deep: 2**depth
    paths to its leaves in little memory. Counts the items read from it."""
    reads = 0

    def __init__(self, depth):
        self.item = SharedNest(depth - 1) if depth > 1 else 0.0

    def __len__(self):
        return 2

    def __getitem__(self, index):
        if not 0 <= index < 2:
            raise IndexError(index)
        SharedNest.reads += 1
        return self.item


@pytest.mark.parametrize("wrap", [lambda nest: objects_holding(nest, 0.0, -9.81),
                                  lambda nest: [nest, 0.0, -9.81],
                                  lambda nest: nest], ids=["objects", "list", "itself"])
def test_gravity_vector_nested_deeper_than_a_vector_is_refused_by_its_shape(accessories, wrap):
    SharedNest.reads = 0
    with pytest.raises(TypeError, match="incompatible"):
        n.Model(accessories.robot, wrap(SharedNest(12)))
    # A look within a vector's two levels reads an item or two; a walk to the leaves, 2**12.
    assert SharedNest.reads <= 2


class LongSequence:
    """A lazy sequence of 2**62 zeros, more than any memory holds as a list. Counts the items
    read from it; past 100 reads it ends (IndexError), so that a walk through it stops."""
    reads = 0

    def __len__(self):
        return 2**62

    def __getitem__(self, index):
        LongSequence.reads += 1
        if LongSequence.reads > 100:
            raise IndexError(index)
        return 0


# Every kind of list taken: "Class.method parameter" -> call. Each case's good form is in the
# tables above.
LIST_SITES = {
    "PrimitiveArgs.__init__ input_params": lambda c, x: n.PrimitiveArgs("Home", {"v": x}),
    "Robot.SetGlobalVariables arg0": lambda c, x: c.robot.SetGlobalVariables({"speed": x}),
    "RtJointTorqueCmd.__init__ tau_d": lambda c, x: n.RtJointTorqueCmd(x),
    "Robot.SetJointImpedance K_q": lambda c, x: c.robot.SetJointImpedance(ARMS, x),
    "JPos.__init__ q_m": lambda c, x: n.JPos(x),
    "RobotStates.timestamp": lambda c, x: setattr(n.RobotStates(), "timestamp", x),
    "Robot.SetForceControlAxis enabled_axes":
        lambda c, x: c.robot.SetForceControlAxis(ARMS, x),
    "Model.__init__ gravity_vector": lambda c, x: n.Model(c.robot, x),
    "Model.__init__ gravity_vector item": lambda c, x: n.Model(c.robot, [x, 0.0, -9.81]),
}


@pytest.mark.parametrize("key", sorted(LIST_SITES))
def test_a_sequence_too_long_for_a_list_is_refused_by_its_length(accessories, key):
    before = accessories.sim.requests()
    LongSequence.reads = 0
    with pytest.raises(TypeError, match="incompatible"):
        LIST_SITES[key](accessories, LongSequence())
    assert LongSequence.reads == 0
    assert accessories.sim.requests() == before


class InterruptedSequence:
    """A sequence of a million zeros whose reading is interrupted once (Ctrl-C), at the first
    read of its 1000th item."""

    def __init__(self):
        self.interrupted = False

    def __len__(self):
        return 10**6

    def __getitem__(self, index):
        if index == 999 and not self.interrupted:
            self.interrupted = True
            raise KeyboardInterrupt
        return 0


def a_long_range():
    """A range that a list can hold, too long to walk through in the blink of an eye."""
    memory = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    return range(min(10**9, memory // 8))


@pytest.mark.parametrize("value", [a_long_range, InterruptedSequence], ids=["range", "read"])
@pytest.mark.parametrize("key", ["PrimitiveArgs.__init__ input_params",
                                 "RtJointTorqueCmd.__init__ tau_d"])
def test_ctrl_c_stops_a_long_walk_through_a_list(key, value):
    """Ctrl-C (here a timer's signal, handled as Ctrl-C is) while the items of a long list are
    read raises KeyboardInterrupt, as does an interrupt raised while one item is read."""
    def interrupt(signum, frame):
        raise KeyboardInterrupt
    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        with pytest.raises(KeyboardInterrupt):
            LIST_SITES[key](None, value())
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
