"""Devices, grippers, file transfer, work coordinates, tools and safety against the simulated
robot controller (a separate process, the real wire)."""
import decimal
import fractions
import gc
import os
import types
import weakref

import numpy
import pytest

import norvakoxa as n
from conftest import LOOPBACK, SAFETY_CODE, numpy_matrix, wait_until

CONVEYOR = "Conveyor-1"
GRIPPER = "Gripper-1"


@pytest.fixture
def conveyor(robot):
    device = n.Device(robot)
    device.Enable(CONVEYOR)
    yield device
    device.Command(CONVEYOR, {"zoneCount": 4, "speed": 0.2})
    device.Disable(CONVEYOR)


# ---- Keeping the Robot alive ----------------------------------------------------------------

ACCESSORIES = {
    "Device": (lambda r: n.Device(r), lambda a: a.list()),
    "FileIO": (lambda r: n.FileIO(r), lambda a: a.traj_files_list()),
    "Gripper": (lambda r: n.Gripper(r), lambda a: a.params()),
    "Safety": (lambda r: n.Safety(r, SAFETY_CODE), lambda a: a.current_limits()),
    "Tool": (lambda r: n.Tool(r), lambda a: a.name()),
    "WorkCoord": (lambda r: n.WorkCoord(r), lambda a: a.list()),
    # Refused by the mode or the size check, both of which ask the Robot.
    "Maintenance": (lambda r: n.Maintenance(r),
                    lambda a: pytest.raises((ValueError, RuntimeError),
                                            a.CalibrateJointTorqueSensors, n.JointGroup.ARMS,
                                            [0.0] * 6)),
    "Model": (lambda r: n.Model(r), lambda a: a.link_names()),
}


@pytest.mark.parametrize("name", sorted(ACCESSORIES))
def test_accessory_keeps_its_robot_alive(sim, name):
    # Dropping the Robot first leaves the accessory usable; the Robot goes with the accessory.
    make, use = ACCESSORIES[name]
    robot = n.Robot(sim.serial, LOOPBACK, verbose=False, lite=True)  # lite: quick to make
    alive = weakref.ref(robot)
    accessory = make(robot)
    del robot
    gc.collect()
    assert alive() is not None
    use(accessory)
    del accessory
    gc.collect()
    assert alive() is None


# ---- Devices ---------------------------------------------------------------------------------


def test_device_listing_and_status(robot):
    device = n.Device(robot)
    assert device.list() == [GRIPPER, CONVEYOR] and repr(device) == "<norvakoxa.Device>"
    assert device.exist(CONVEYOR) and not device.exist("Nothing")
    assert type(device.enabled(CONVEYOR)) is bool and type(device.connected(CONVEYOR)) is bool
    with pytest.raises(ValueError, match=r"\[norvak::oxa::Device::Enable\] .*\[Nothing\]"):
        device.Enable("Nothing")


def test_device_parameters_convert_to_their_python_kinds(robot):
    params = n.Device(robot).params(CONVEYOR)
    assert list(params) == sorted(params)  # ascending byte order of the names
    assert params["zoneCount"] == 4 and type(params["zoneCount"]) is int
    assert params["speed"] == pytest.approx(0.2) and type(params["speed"]) is float
    assert params["limits"] == [0.0, 1.5, 3.0]
    assert params["firmware"] == "1.4.2" and params["labels"] == ["in", "out"]
    assert "curve" not in params and "note" not in params  # refused and empty: left out


# value -> (parameter it goes to, whether the robot takes it, the parameter's value after)
# The robot takes a real only for a real parameter and an integer or flag only for an integer
# one, so each row shows the kind the value was sent as.
COMMANDS = [
    (True, "zoneCount", True, 1), (False, "zoneCount", True, 0),
    (7, "zoneCount", True, 7), (numpy.int64(9), "zoneCount", True, 9),
    (-(2 ** 31), "zoneCount", True, -(2 ** 31)), (1.0, "zoneCount", False, 4),
    (0.75, "speed", True, 0.75), (numpy.float64(0.5), "speed", True, 0.5),
    (1, "speed", False, 0.2), (True, "speed", False, 0.2),
    # Reals of a type that is not an integer type go as reals, never as flags or integers.
    (numpy.float32(1.25), "speed", True, 1.25), (numpy.float32(2.0), "speed", True, 2.0),
    (numpy.float32(2.0), "zoneCount", False, 4), (fractions.Fraction(7, 2), "speed", True, 3.5),
    (decimal.Decimal("0.25"), "speed", True, 0.25),
    # A NumPy array of one element, whatever its shape, is that element.
    (numpy.array(0.25, numpy.float32), "speed", True, 0.25),
    (numpy.array(0.25, numpy.float32), "zoneCount", False, 4),
    (numpy.array(-0.5, numpy.float16), "speed", True, -0.5),
    (numpy.array([1.25], numpy.float32), "speed", True, 1.25),
    (numpy.array([[1.5]], numpy.float16), "speed", True, 1.5),
    (numpy_matrix([[1.25]]), "speed", True, 1.25), (numpy.array([7]), "zoneCount", True, 7),
]


def value_id(value):
    if isinstance(value, numpy.ndarray):
        return f"{type(value).__name__}-{value.dtype}{list(value.shape)}-{value.tolist()}"
    return f"{type(value).__name__}-{value}"


@pytest.mark.parametrize("value, param, taken, after", COMMANDS,
                         ids=[f"{value_id(c[0])}-{c[1]}" for c in COMMANDS])
def test_device_command_values_keep_their_kind(conveyor, value, param, taken, after):
    if taken:
        conveyor.Command(CONVEYOR, {param: value})
    else:
        with pytest.raises(RuntimeError, match="Failed to deliver"):
            conveyor.Command(CONVEYOR, {param: value})
    assert conveyor.params(CONVEYOR)[param] == pytest.approx(after)


@pytest.mark.parametrize("commands", [
    {"zoneCount": 2 ** 31}, {"zoneCount": -(2 ** 31) - 1}, {"zoneCount": 2 ** 40},
    {"zoneCount": numpy.int64(2 ** 40)}, {"zoneCount": "3"}, {"zoneCount": [1]},
    types.MappingProxyType({"zoneCount": 1}), [("zoneCount", 1)],
    {"zoneCount": numpy.array([])}, {"zoneCount": numpy.zeros((1, 0))}, {"zoneCount": None},
], ids=["2**31", "-2**31-1", "2**40", "numpy-2**40", "str", "list", "mappingproxy", "pairs",
        "empty-array", "empty-row", "None"])
def test_device_command_refuses_what_does_not_fit(conveyor, commands):
    # An integer too large for the robot's 32-bit integer is refused, not sent as true; an
    # empty array and None are refused, not sent as false.
    with pytest.raises(TypeError, match="incompatible function arguments"):
        conveyor.Command(CONVEYOR, commands)
    assert conveyor.params(CONVEYOR)["zoneCount"] == 4


# ---- Grippers --------------------------------------------------------------------------------


def test_gripper_moves_and_reports_fresh_states(robot):
    gripper = n.Gripper(robot)
    with pytest.raises(RuntimeError, match=r"\[norvak::oxa::Gripper::Init\] No gripper enabled"):
        gripper.Init()
    gripper.Enable(GRIPPER)
    try:
        params = gripper.params()
        assert type(params) is n.GripperParams and params.name == GRIPPER
        assert (params.min_width, params.max_width) == pytest.approx((0.0, 0.085))
        params.max_width = 1.0
        assert gripper.params().max_width == pytest.approx(0.085)
        gripper.Init()
        gripper.Move(0.04, 0.1, 20.0)  # width, velocity, force limit, in this order
        assert wait_until(lambda: abs(gripper.states().width - 0.04) < 1e-3)
        states = gripper.states()
        assert type(states) is n.GripperStates and states is not gripper.states()
        states.width = 0.07
        assert gripper.states().width == pytest.approx(0.04, abs=1e-3)
        with pytest.raises(ValueError, match=r"\[width\] is outside the valid range"):
            gripper.Move(0.5, 0.1, 20.0)
        with pytest.raises(TypeError):
            gripper.Move(width=0.04, velocity=0.1, force_limit=20.0)
        gripper.Stop()
    finally:
        gripper.Disable()


# ---- File transfer ---------------------------------------------------------------------------


def test_trajectory_file_round_trip(robot, tmp_path):
    files = n.FileIO(robot)
    (tmp_path / "up.txt").write_text("0.0 1 2 3\n")
    files.UploadTrajFile(str(tmp_path), "up.txt")
    assert "up.txt" in files.traj_files_list()
    assert files.DownloadTrajFile("up.txt") == "0.0 1 2 3\n"
    assert files.DownloadTrajFile("up.txt", str(tmp_path / "down")) is None
    assert (tmp_path / "down" / "up.txt").read_text() == "0.0 1 2 3\n"
    with pytest.raises(TypeError):
        files.DownloadTrajFile("up.txt", str(tmp_path), "extra")


@pytest.mark.parametrize("name, shown", [("latin.txt", "latin.txt"),
                                         (b"\xfelatin.txt", "\ufffdlatin.txt")])
def test_trajectory_file_that_is_not_utf8_names_the_file(own_robot, tmp_path, name, shown):
    # A file name that is not UTF-8 itself, given as bytes, still shows in the message, with
    # U+FFFD; the listing then raises for it. A simulator of the test's own: files stay.
    files = n.FileIO(own_robot)
    raw = b"0.0 \xff\xfe 1\n"
    local = os.fsencode(name)
    (tmp_path / os.fsdecode(local)).write_bytes(raw)
    files.UploadTrajFile(str(tmp_path), name)
    if isinstance(name, str):
        assert name in files.traj_files_list()
    else:
        with pytest.raises(UnicodeDecodeError) as listing:
            files.traj_files_list()
        assert listing.value.object == name
        with pytest.raises(TypeError):  # its file-system text holds lone surrogates
            files.UploadTrajFile(str(tmp_path), os.fsdecode(name))
    with pytest.raises(UnicodeDecodeError, match=rf"Trajectory file \[{shown}\]") as caught:
        files.DownloadTrajFile(name)
    assert caught.value.object == raw and caught.value.start == 4
    # The file is still on the robot and saves unchanged to a folder.
    files.DownloadTrajFile(name, str(tmp_path / "down"))
    assert (tmp_path / "down" / os.fsdecode(local)).read_bytes() == raw


def test_project_and_mesh_downloads(robot, tmp_path):
    files = n.FileIO(robot)
    assert "DemoProject" in files.projects_list()
    files.DownloadProject("DemoProject", str(tmp_path / "proj"))
    assert (tmp_path / "proj" / "DemoProject" / "DemoProject.proj").exists()
    files.DownloadCollisionMesh(str(tmp_path / "meshes"))
    assert any((tmp_path / "meshes").rglob("*.stl"))


def test_file_errors_reach_python_translated(robot, tmp_path):
    files = n.FileIO(robot)
    with pytest.raises(ValueError, match=r"\[norvak::oxa::FileIO::DownloadTrajFile\]"):
        files.DownloadTrajFile("missing.txt")
    with pytest.raises(ValueError, match=r"\[norvak::oxa::FileIO::UploadTrajFile\]"):
        files.UploadTrajFile(str(tmp_path), "absent.txt")
    big = tmp_path / "big.txt"
    big.write_bytes(b"0" * 1_000_001)
    with pytest.raises(ValueError, match="exceeded limit"):
        files.UploadTrajFile(str(tmp_path), "big.txt")
    # A save folder holding a NUL would be cut there: refused, nothing created.
    for save in (lambda d: files.DownloadProject("DemoProject", d), files.DownloadCollisionMesh):
        with pytest.raises(ValueError, match=r"save folder \[.*\\0/\.\./b\] contains"):
            save(str(tmp_path / "out") + "\0/../b")
    assert not (tmp_path / "out").exists()


# ---- Work coordinates and tools -------------------------------------------------------------


def test_work_coordinate_management(idle_robot):
    wc = n.WorkCoord(idle_robot)
    assert {"Table", "Fixture"} <= set(wc.list()) and wc.exist("Table")
    pose = [0.1, 0.2, 0.3, 1.0, 0.0, 0.0, 0.0]
    wc.Add("PyBench", pose)
    try:
        got = wc.pose("PyBench")
        assert got == pytest.approx(pose) and got is not wc.pose("PyBench")
        wc.Update("PyBench", (0.5, 0.2, 0.3, 0.0, 1.0, 0.0, 0.0))
        assert wc.pose("PyBench")[0] == pytest.approx(0.5)
        with pytest.raises(TypeError):
            wc.Add("Short", [0.0] * 6)
    finally:
        wc.Remove("PyBench")
    assert not wc.exist("PyBench")


def test_tool_management(idle_robot):
    tool = n.Tool(idle_robot)
    assert tool.name() == "Flange" and "PlateGripper" in tool.list()
    active, named = tool.params(), tool.params("Flange")
    assert type(active) is n.ToolParams and active.tcp_location == named.tcp_location
    with pytest.raises(TypeError):
        tool.params(1)
    params = n.ToolParams()
    params.mass, params.CoM, params.tcp_location = 1.5, [0, 0, 0.05], [0, 0, 0.1, 1, 0, 0, 0]
    tool.Add("PyProbe", params)
    try:
        assert tool.params("PyProbe").mass == pytest.approx(1.5)
        params.mass = 2.0
        tool.Update("PyProbe", params)
        assert tool.params("PyProbe").mass == pytest.approx(2.0)
        tool.Switch("PyProbe")
        assert tool.name() == "PyProbe"
        tool.Switch("Flange")
    finally:
        tool.Remove("PyProbe")
    with pytest.raises(RuntimeError, match=r"Removing \[Flange\] is not allowed"):
        tool.Remove("Flange")


def test_tool_names_that_are_not_utf8_are_given_as_bytes(idle_robot):
    # Two names differing only in bytes that are not UTF-8: each, given as bytes, reaches its
    # own tool, while the listing raises for them; a str cannot stand for such a name.
    tool = n.Tool(idle_robot)
    names = {b"Probe\xff": 1.0, b"Probe\xfe": 2.0}
    params = n.ToolParams()
    params.tcp_location = [0, 0, 0.1, 1, 0, 0, 0]
    for name, mass in names.items():
        params.mass = mass
        tool.Add(name, params)
    try:
        with pytest.raises(UnicodeDecodeError) as caught:
            tool.list()
        assert caught.value.object in names
        assert {name: tool.params(name).mass for name in names} == pytest.approx(names)
        with pytest.raises(TypeError):
            tool.params("Probe\udcff")
        tool.Remove(b"Probe\xff")
        assert not tool.exist(b"Probe\xff") and tool.exist(bytearray(b"Probe\xfe"))
    finally:
        for name in names:
            if tool.exist(name):
                tool.Remove(name)
    assert not any(name.startswith("Probe") for name in tool.list())


# ---- Safety ----------------------------------------------------------------------------------


def test_safety_needs_the_access_code(robot):
    with pytest.raises(ValueError, match="The provided password is incorrect"):
        n.Safety(robot, "wrong")


def test_safety_limits_and_regulator(idle_robot):
    safety = n.Safety(idle_robot, SAFETY_CODE)
    defaults, current = safety.default_limits(), safety.current_limits()
    assert type(defaults) is n.SafetyLimits and len(defaults.q_min) == 7
    assert len(current.dq_max_normal) == 7
    inputs = safety.safety_inputs()
    assert len(inputs) == 8 and all(type(x) is bool for x in inputs)
    safety.SetJointOutputTorqueRegulator()
    safety.SetJointOutputTorqueRegulator(error_threshold=10)
    safety.SetJointOutputTorqueRegulator(2.0)
    with pytest.raises(TypeError):
        safety.SetJointOutputTorqueRegulator(error_threshold=-1)
    with pytest.raises(ValueError, match=r"\[error_threshold\]"):
        safety.SetJointOutputTorqueRegulator(error_threshold=0)
    # A factor that single precision rounds to 0 would reach the robot as 0.
    for factor in (0.0, 1e-46, 1e-50):
        with pytest.raises(ValueError, match=r"\[limiting_factor\] is not positive"):
            safety.SetJointOutputTorqueRegulator(factor)
    safety.SetJointOutputTorqueRegulator(1e-45)
    safety.SetJointVelocityNormalLimits(defaults.dq_max_normal)
    assert safety.current_limits().dq_max_normal == pytest.approx(defaults.dq_max_normal, rel=1e-4)
