"""Robot against the simulated robot controller (a separate process, the real wire)."""
import datetime

import numpy
import pytest

import norvakoxa as n
from conftest import LOOPBACK, wait_until

ARMS = n.JointGroup.ARMS


def switch(robot, mode):
    """Switches and waits for the robot's next sample to report the mode."""
    robot.SwitchMode(mode)
    assert wait_until(lambda: robot.mode() == mode)


def test_connects_and_reads_information(robot, sim):
    assert robot.connected() and not robot.lite() and repr(robot) == "<norvakoxa.Robot>"
    info = robot.info()
    assert type(info) is n.RobotInfo and info is not robot.info()
    assert (info.serial_num, info.model_name, info.software_ver) == (sim.serial, "Vorna4", "v2.0")
    assert (info.DoF, info.DoF_m, info.DoF_e, info.has_FT_sensor) == (7, 7, 0, True)
    assert len(info.q_min) == len(info.q_max) == len(info.K_q_nom) == 7


def test_status_of_a_ready_robot(idle_robot):
    r = idle_robot
    assert r.mode() == n.Mode.IDLE and type(r.mode()) is n.Mode
    assert r.operational_status() == n.OperationalStatus.READY and r.operational()
    assert r.groups() == [ARMS]
    assert r.stopped() == {ARMS: True} and r.all_stopped()
    assert (r.busy(), r.fault(), r.reduced(), r.recovery()) == (False,) * 4
    assert r.estop_released() and not r.enabling_button_pressed()
    assert r.reached_timeliness_failure_limit() is False
    inputs = r.digital_inputs()
    assert len(inputs) == 24 and all(type(x) is bool for x in inputs)


def test_states_are_snapshots_keyed_by_group(robot):
    states = robot.states()
    assert list(states) == [ARMS] and n.JointGroup.FIRST in states
    first = states[ARMS]
    assert type(first) is n.RobotStates and len(first.q) == 7 and len(first.tcp_pose) == 7
    assert wait_until(lambda: robot.states()[ARMS].timestamp != first.timestamp)
    assert robot.states()[ARMS] is not first


def test_robot_side_changes_show_in_the_status(idle_robot, sim):
    sim.command("digital-input", 5, 1)
    sim.command("safety-input", 7, 1)
    try:
        assert wait_until(lambda: idle_robot.digital_inputs()[5])
        assert wait_until(lambda: not idle_robot.estop_released())
    finally:
        sim.command("digital-input", 5, 0)
        sim.command("reset")


def test_mode_without_a_member_reads_as_unnamed_mode(idle_robot, sim):
    sim.command("mode", 12)
    assert wait_until(lambda: idle_robot.mode().value == 12)
    assert idle_robot.mode().name == "???" and repr(idle_robot.mode()) == "<Mode.???: 12>"


def test_switch_mode_and_stop(idle_robot):
    switch(idle_robot, n.Mode.NRT_JOINT_POSITION)
    assert idle_robot.mode() == n.Mode.NRT_JOINT_POSITION
    idle_robot.Stop()
    assert wait_until(lambda: idle_robot.mode() == n.Mode.IDLE)
    idle_robot.SwitchMode(n.Mode(5))  # a real-time mode still reaches the robot by value
    assert wait_until(lambda: idle_robot.mode().value == 5)


@pytest.mark.parametrize("call", [
    lambda r: r.SwitchMode(1), lambda r: r.SwitchMode(mode=n.Mode.IDLE),
    lambda r: r.SetVelocityScale(-5), lambda r: r.SetVelocityScale(50.0),
    lambda r: r.SetVelocityScale(velocity_scale=50), lambda r: r.ExecutePlan(-1),
    lambda r: r.ExecutePlan(2.0), lambda r: r.ClearFault(-1),
    lambda r: r.SetCartesianImpedance(ARMS, [1.0] * 5),
    lambda r: r.SetForceControlFrame(ARMS, n.CoordType.WORLD, [0.0] * 6),
    lambda r: r.SetForceControlFrame(ARMS, n.CoordType.WORLD, [0.0] * 8),
    lambda r: r.SetDigitalOutputs({-1: True}), lambda r: r.SetJointImpedance(2, [1.0] * 7),
    lambda r: r.Brake(True, [2]), lambda r: r.SetGlobalVariables({"counter": 2**53 + 1}),
    lambda r: r.SetGlobalVariables({"counter": [1, 2**64 - 1]}),
    # A str holding a lone surrogate has no UTF-8, even one that os.fsdecode makes of a byte.
    lambda r: r.ExecutePlan("Plan\udcfeA"), lambda r: r.SetGlobalVariables({"note\udcfe": 1}),
    lambda r: r.SetGlobalVariables({"label": "bad\udcfe"}),
])
def test_arguments_that_do_not_convert_raise_type_error(robot, call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(robot)


@pytest.mark.parametrize("call, error, message", [
    (lambda r: r.SetVelocityScale(150), ValueError, r"\[velocity_scale\] cannot exceed 100%"),
    (lambda r: r.SetDigitalOutputs({24: True}), ValueError, "port index outside"),
    (lambda r: r.SetPassiveForceControl(ARMS, True), RuntimeError, "not in IDLE mode"),
    (lambda r: r.SetMaxContactWrench(ARMS, [0.0] * 6), RuntimeError, "applicable control mode"),
    (lambda r: r.Brake(True), RuntimeError, "only available to medical robots"),
    (lambda r: r.SetTimelinessFailureLimit(101.0), ValueError, "SetTimelinessFailureLimit"),
])
def test_native_exceptions_are_translated_with_their_message(idle_robot, call, error, message):
    switch(idle_robot, n.Mode.NRT_PLAN_EXECUTION)
    with pytest.raises(error, match=message):
        call(idle_robot)


def test_plans_by_index_name_and_bool(idle_robot):
    switch(idle_robot, n.Mode.NRT_PLAN_EXECUTION)
    plans = idle_robot.plan_list()
    assert plans[:2] == ["PLAN-PickAndPlace", "PLAN-Palletize"]
    for selector, expected in [(0, plans[0]), (plans[1], plans[1]), (True, plans[1])]:
        idle_robot.ExecutePlan(selector)
        assert idle_robot.busy()
        info = idle_robot.plan_info()
        assert type(info) is n.PlanInfo and info.assigned_plan_name == expected
        idle_robot.StopPlan()
        assert wait_until(lambda: not idle_robot.busy())


def test_plan_pause_breakpoints_and_velocity_scale(idle_robot):
    switch(idle_robot, n.Mode.NRT_PLAN_EXECUTION)
    idle_robot.SetVelocityScale(50)
    idle_robot.SetBreakpointMode(True)
    idle_robot.ExecutePlan(name="PLAN-Palletize", continue_exec=False, block_until_started=True)
    idle_robot.PausePlan(True)
    idle_robot.StepBreakpoint()
    assert idle_robot.plan_info().velocity_scale == 50.0
    idle_robot.PausePlan(False)
    idle_robot.SetBreakpointMode(False)
    idle_robot.StopPlan()
    idle_robot.SetVelocityScale(100)


def test_global_variables_round_trip(idle_robot):
    before = idle_robot.global_variables()
    assert sorted(before) == list(before) and {"counter", "home", "label", "speed"} <= set(before)
    # An integer outside the signed 32-bit range goes as a real, and keeps its value.
    idle_robot.SetGlobalVariables({"counter": 2**31 + 1})
    counter = idle_robot.global_variables()["counter"]
    assert type(counter) is float and counter == 2147483649.0
    # A real of a type that is not an integer type keeps its fraction.
    idle_robot.SetGlobalVariables({"speed": numpy.float32(0.5)})
    speed = idle_robot.global_variables()["speed"]
    assert type(speed) is float and speed == 0.5
    idle_robot.SetGlobalVariables({"label": "hello", "counter": 5})
    after = idle_robot.global_variables()
    assert (after["label"], after["counter"]) == ("hello", 5)
    with pytest.raises(ValueError):
        idle_robot.SetGlobalVariables({})


# NumPy arrays of reals given as a global variable -> the value read back. The robot reads a
# list of one real back as that real.
GLOBAL_ARRAYS = [
    (numpy.array(2.5, numpy.float32), 2.5), (numpy.array(-0.375, numpy.float16), -0.375),
    (numpy.array([1.5], numpy.float32), 1.5),
    (numpy.array([[0.5], [2.5]], numpy.float32), [0.5, 2.5]),
    (numpy.array([[0.5], [2.5]], numpy.float16), [0.5, 2.5]),
    ([numpy.array(1.5), numpy.array(2.5)], [1.5, 2.5]),
]


@pytest.mark.parametrize("given, expected", GLOBAL_ARRAYS,
                         ids=["0-d", "0-d-float16", "one-element", "column", "column-float16",
                              "list-of-0-d"])
def test_global_variable_arrays_of_reals_read_back_as_reals(idle_robot, given, expected):
    before = idle_robot.global_variables()["speed"]
    try:
        idle_robot.SetGlobalVariables({"speed": given})
        speed = idle_robot.global_variables()["speed"]
        assert speed == expected and type(speed) is type(expected)
        if type(expected) is list:
            assert [type(x) for x in speed] == [float] * len(expected)
    finally:
        idle_robot.SetGlobalVariables({"speed": before})


def test_names_from_the_robot_that_are_not_utf8_raise_when_read_and_are_given_as_bytes(
        own_robot, own_sim):
    # Text from the robot decodes as strict UTF-8; an item whose name has other bytes is still
    # reached by giving its name as bytes. A simulator of the test's own, since the names stay.
    robot = own_robot
    own_sim.command("plans", b"Plan\xffA", b"Plan\xfeA", b"Ok")
    own_sim.command("global", b"note\xff", b"1")
    own_sim.command("global", b"note\xfe", b"2")
    with pytest.raises(UnicodeDecodeError) as caught:
        robot.plan_list()
    assert caught.value.object == b"Plan\xffA"
    switch(robot, n.Mode.NRT_PLAN_EXECUTION)
    robot.ExecutePlan(name=b"Plan\xfeA", block_until_started=True)
    info = robot.plan_info()
    with pytest.raises(UnicodeDecodeError) as caught:
        info.assigned_plan_name
    assert caught.value.object == b"Plan\xfeA"
    robot.StopPlan()
    assert wait_until(lambda: not robot.busy())
    robot.ExecutePlan(name=bytearray(b"Ok"), block_until_started=True)
    assert robot.plan_info().assigned_plan_name == "Ok"
    robot.StopPlan()

    with pytest.raises(UnicodeDecodeError) as caught:
        robot.global_variables()
    assert caught.value.object in (b"note\xfe", b"note\xff")
    robot.SetGlobalVariables({b"note\xfe": 3, b"note\xff": b"text"})  # both exist
    # An error that names a missing item keeps its message, with U+FFFD for the bytes.
    with pytest.raises(ValueError, match=r"\[note\ufffd\ufffd\] does not exist"):
        robot.SetGlobalVariables({b"note\xfd\xfc": 1})


def test_event_log_entries_with_time_and_undecodable_text(robot, sim):
    start = datetime.datetime.now(datetime.timezone.utc)
    sim.command("event", 3, 4242, b"Joint \xff overheated")
    assert wait_until(lambda: any(e.id == 4242 for e in robot.event_log()))
    event = [e for e in robot.event_log() if e.id == 4242][-1]
    assert type(event) is n.RobotEvent and event.level == n.RobotEvent_Level.ERROR
    with pytest.raises(UnicodeDecodeError) as caught:
        event.description
    assert caught.value.object == b"Joint \xff overheated"
    assert start - datetime.timedelta(seconds=1) <= event.timestamp <= \
        datetime.datetime.now(datetime.timezone.utc)


def test_primitive_runs_and_reports_states(idle_robot):
    switch(idle_robot, n.Mode.NRT_PRIMITIVE_EXECUTION)
    target = n.JPos([0, 10, 0, 30, 0, 20, 0])
    idle_robot.ExecutePrimitive({ARMS: n.PrimitiveArgs("MoveJ", {"target": target, "vel": 0.5})})
    assert idle_robot.busy()
    states = idle_robot.primitive_states()
    assert list(states) == [ARMS] and type(states[ARMS]) is n.PrimitiveStates
    assert states[ARMS].pt_name == "MoveJ" and "reachedTarget" in states[ARMS].names_and_values


def test_joint_position_command_moves_the_joints(idle_robot):
    switch(idle_robot, n.Mode.NRT_JOINT_POSITION)
    goal = [0.1, 0.2, 0.0, 0.5, 0.0, 0.3, 0.0]
    cmd = n.NrtJointPositionCmd(goal, [0.0] * 7, [1.0] * 7, [2.0] * 7)
    idle_robot.SendJointPosition({ARMS: cmd})
    assert wait_until(lambda: max(abs(a - b) for a, b in
                                  zip(idle_robot.states()[ARMS].q, goal)) < 1e-3)
    with pytest.raises(ValueError, match="q_d"):
        idle_robot.SendJointPosition({ARMS: n.NrtJointPositionCmd([0.0] * 6, [], [], [])})


def test_cartesian_command_and_settings(idle_robot):
    switch(idle_robot, n.Mode.NRT_CARTESIAN_MOTION_FORCE)
    pose = idle_robot.states()[ARMS].tcp_pose
    idle_robot.SendCartesianMotionForce({ARMS: n.NrtCartesianCmd(pose)})
    k_x = idle_robot.info().K_x_nom
    idle_robot.SetCartesianImpedance(ARMS, k_x)
    idle_robot.SetMaxContactWrench(ARMS, [0.0] * 6)
    idle_robot.SetNullSpacePosture(ARMS, [0.0] * 7)
    idle_robot.SetNullSpaceObjectives(ARMS, ref_positions_tracking=0.7)
    idle_robot.SetForceControlAxis(ARMS, [True, False, False, False, False, False])
    idle_robot.SetForceControlFrame(ARMS, n.CoordType.TCP)
    with pytest.raises(ValueError, match="ref_positions_tracking"):
        idle_robot.SetNullSpaceObjectives(ARMS, ref_positions_tracking=0.05)


def test_joint_impedance_settings(idle_robot):
    switch(idle_robot, n.Mode.NRT_JOINT_IMPEDANCE)
    info = idle_robot.info()
    idle_robot.SetJointImpedance(ARMS, info.K_q_nom)
    idle_robot.SetJointImpedance(group=ARMS, K_q=info.K_q_nom, Z_q=[0.3] * 7)
    idle_robot.SetMaxContactTorque(ARMS, info.tau_max)
    idle_robot.SetJointInertiaScale(ARMS, [0.75] * 7)
    with pytest.raises(ValueError, match=r"\[Z_q\]"):
        idle_robot.SetJointImpedance(ARMS, info.K_q_nom, [0.29] * 7)


def test_idle_and_mode_free_settings(idle_robot):
    idle_robot.SetPassiveForceControl(ARMS, False)
    idle_robot.LockExternalAxes(False)
    idle_robot.SyncWithPositioner(True)
    idle_robot.SetDigitalOutputs({5: True, 0: False})
    idle_robot.SetTimelinessFailureLimit()
    idle_robot.SetTimelinessFailureLimit(percentage=5.0)


def test_enable_clear_fault_and_recovery(idle_robot):
    idle_robot.Enable()
    assert type(idle_robot.ClearFault(0)) is bool
    assert idle_robot.ClearFault(timeout_sec=1) is True
    idle_robot.RunAutoRecovery()  # not in the recovery state: nothing to do
    assert idle_robot.mode() == n.Mode.IDLE


def test_lite_robot_by_keyword(sim):
    lite = n.Robot(sim.serial, network_interface_whitelist=LOOPBACK, verbose=False, lite=True)
    assert lite.lite() and not lite.connected()
    assert lite.operational_status() == n.OperationalStatus.BOOTING
    assert lite.plan_list()[:1] == ["PLAN-PickAndPlace"]
    with pytest.raises(RuntimeError):
        lite.Enable()


def test_bad_serial_number_is_refused():
    with pytest.raises(ValueError, match="serial number"):
        n.Robot("no serial", LOOPBACK, verbose=False)
