"""Module attributes, constants, enumerations and name dictionaries."""
import operator
import pickle

import pytest

import norvakoxa as n

ENUMS = {
    "JointGroup": [("UNKNOWN", 0), ("ARMS", 2), ("ARM_1", 3), ("ARM_2", 4), ("FIRST", 2),
                   ("LAST", 4)],
    "OperationalStatus": [("UNKNOWN", 0), ("READY", 1), ("BOOTING", 2),
                          ("ESTOP_NOT_RELEASED", 3), ("NOT_ENABLED", 4), ("RELEASING_BRAKE", 5),
                          ("MINOR_FAULT", 6), ("CRITICAL_FAULT", 7), ("IN_REDUCED_STATE", 8),
                          ("IN_RECOVERY_STATE", 9), ("IN_MANUAL_MODE", 10), ("IN_AUTO_MODE", 11)],
    "CoordType": [("WORLD", 0), ("TCP", 1)],
    "RobotEvent_Level": [("UNKNOWN", 0), ("INFO", 1), ("WARNING", 2), ("ERROR", 3),
                         ("CRITICAL", 4)],
    "Mode": [("UNKNOWN", 0), ("IDLE", 1), ("NRT_JOINT_IMPEDANCE", 4), ("NRT_JOINT_POSITION", 6),
             ("NRT_PLAN_EXECUTION", 7), ("NRT_PRIMITIVE_EXECUTION", 8),
             ("NRT_CARTESIAN_MOTION_FORCE", 10), ("NRT_SUPER_PRIMITIVE", 11)],
}
STRICT = ["JointGroup", "OperationalStatus", "CoordType", "Mode"]

DICTIONARIES = {
    "kJointGroupNames": ("JointGroup", {0: "UNKNOWN", 2: "ARMS", 3: "ARM_1", 4: "ARM_2"}),
    "kOpStatusNames": ("OperationalStatus", {
        0: "Unknown status", 1: "Ready", 2: "System booting", 3: "E-Stop not released",
        4: "Not enabled", 5: "Releasing brakes", 6: "Minor fault occurred",
        7: "Critical fault occurred", 8: "In reduced state", 9: "In recovery state",
        10: "In Manual mode", 11: "In regular Auto mode"}),
    "kModeNames": ("Mode", {
        0: "UNKNOWN", 1: "IDLE", 2: "RT_JOINT_TORQUE", 3: "RT_JOINT_IMPEDANCE",
        4: "NRT_JOINT_IMPEDANCE", 5: "RT_JOINT_POSITION", 6: "NRT_JOINT_POSITION",
        7: "NRT_PLAN_EXECUTION", 8: "NRT_PRIMITIVE_EXECUTION", 9: "RT_CARTESIAN_MOTION_FORCE",
        10: "NRT_CARTESIAN_MOTION_FORCE", 11: "NRT_SUPER_PRIMITIVE"}),
}


def test_doc_constants_and_attribute_order():
    title, blank, threads = n.__doc__.split("\n")
    assert (title, blank) == ("Norvak Oxaware (OXA)", "")
    assert "holds the interpreter lock" in threads and "Ctrl-C waits" in threads
    assert (n.kCartDoF, n.kSerialJointDoF, n.kPoseSize, n.kIOPorts, n.kMaxExtAxes) == \
        (6, 7, 7, 24, 6)
    assert all(type(getattr(n, c)) is int for c in ("kCartDoF", "kIOPorts"))
    names = list(vars(n))
    order = ["kCartDoF", "kSerialJointDoF", "kPoseSize", "kIOPorts", "kMaxExtAxes",
             "JointGroup", "kJointGroupNames", "OperationalStatus", "kOpStatusNames",
             "CoordType", "RobotEvent_Level", "RobotEvent", "RobotInfo", "RobotStates",
             "PlanInfo", "JPos", "Coord", "PrimitiveArgs", "PrimitiveStates",
             "RtJointTorqueCmd", "RtJointPositionCmd", "NrtJointPositionCmd", "RtCartesianCmd",
             "NrtCartesianCmd", "Mode", "kModeNames", "Robot"]
    assert [a for a in names if a in order] == order


@pytest.mark.parametrize("type_name", list(ENUMS))
def test_enum_members_values_and_export(type_name):
    enum = getattr(n, type_name)
    members = ENUMS[type_name]
    assert [(k, int(v)) for k, v in enum.__members__.items()] == members
    for name, value in members:
        member = getattr(enum, name)
        assert member.value == value and operator.index(member) == value and hash(member) == value
        assert type(member) is enum
        exported = getattr(n, name)
        # UNKNOWN is exported by four enumerations; Mode comes last and keeps it.
        assert exported is (n.Mode.UNKNOWN if name == "UNKNOWN" else member)
        assert pickle.loads(pickle.dumps(member)) == member


@pytest.mark.parametrize("member, name, rep, text", [
    (n.JointGroup.ARMS, "ARMS", "<JointGroup.ARMS: 2>", "JointGroup.ARMS"),
    (n.JointGroup.FIRST, "ARMS", "<JointGroup.ARMS: 2>", "JointGroup.ARMS"),
    (n.JointGroup.LAST, "ARM_2", "<JointGroup.ARM_2: 4>", "JointGroup.ARM_2"),
    (n.Mode(2), "???", "<Mode.???: 2>", "Mode.???"),
    (n.Mode(12), "???", "<Mode.???: 12>", "Mode.???"),
    (n.RobotEvent_Level.ERROR, "ERROR", "<RobotEvent_Level.ERROR: 3>", "RobotEvent_Level.ERROR"),
])
def test_enum_names_and_printing(member, name, rep, text):
    assert (member.name, repr(member), str(member)) == (name, rep, text)


@pytest.mark.parametrize("type_name", STRICT)
def test_strict_enums_never_equal_integers_or_other_enums(type_name):
    enum = getattr(n, type_name)
    first = list(enum.__members__.values())[0]
    assert first != first.value
    assert first != n.RobotEvent_Level(first.value)
    assert first == enum(first.value)
    with pytest.raises(TypeError):
        first < first  # noqa: B015
    with pytest.raises(TypeError):
        first + 1  # noqa: B015


def test_level_compares_with_integers_but_has_no_order():
    assert n.RobotEvent_Level.ERROR == 3 and n.RobotEvent_Level.INFO == 1
    assert (n.RobotEvent_Level.INFO == None) is False  # noqa: E711
    assert n.JointGroup.ARMS == n.JointGroup.FIRST and n.JointGroup.ARMS != 2
    with pytest.raises(TypeError):
        n.RobotEvent_Level.INFO < n.RobotEvent_Level.ERROR  # noqa: B015
    assert n.RobotEvent.Level is n.RobotEvent_Level


@pytest.mark.parametrize("dict_name", list(DICTIONARIES))
def test_name_dictionaries(dict_name):
    type_name, expected = DICTIONARIES[dict_name]
    enum = getattr(n, type_name)
    table = getattr(n, dict_name)
    assert type(table) is dict
    assert [(int(k), v) for k, v in table.items()] == list(expected.items())
    assert all(type(k) is enum for k in table)
    # Lookups need an enumeration object; a plain integer finds nothing.
    some_value = list(expected)[-1]
    assert table[enum(some_value)] == expected[some_value]
    with pytest.raises(KeyError):
        table[some_value]  # noqa: B018


def test_dictionary_lookups_through_aliases_and_unnamed_modes():
    assert n.kJointGroupNames[n.JointGroup.FIRST] == "ARMS"
    assert n.kJointGroupNames[n.JointGroup.LAST] == "ARM_2"
    assert n.kModeNames[n.Mode(2)] == "RT_JOINT_TORQUE"
    assert [repr(k) for k in list(n.kModeNames)[:3]] == \
        ["<Mode.UNKNOWN: 0>", "<Mode.IDLE: 1>", "<Mode.???: 2>"]


def test_real_time_streaming_and_scheduler_are_not_exposed():
    for name in ("StreamJointTorque", "StreamJointPosition", "StreamCartesianMotionForce"):
        assert not hasattr(n.Robot, name)
    assert not hasattr(n, "Scheduler")
    assert "RT_JOINT_TORQUE" not in n.Mode.__members__
