"""The Robot methods: order, argument names, defaults and positional-only arguments, read from
the signatures that the binding library writes into each method's doc string."""
import re

import pytest

import norvakoxa as n

PV = ("Union[int, float, str, norvakoxa.JPos, norvakoxa.Coord, List[int], List[float], "
      "List[str], List[norvakoxa.JPos], List[norvakoxa.Coord]]")
JG = "norvakoxa.JointGroup"

# name -> arguments after self, and the result, as the binding library writes them.
SIGNATURES = [
    ("__init__", "robot_sn: str, network_interface_whitelist: List[str] = [], "
                 "verbose: bool = True, lite: bool = False", "None"),
    ("lite", "", "bool"), ("connected", "", "bool"), ("info", "", "norvakoxa.RobotInfo"),
    ("mode", "", "norvakoxa.Mode"), ("states", "", f"Dict[{JG}, norvakoxa.RobotStates]"),
    ("groups", "", f"List[{JG}]"), ("stopped", "", f"Dict[{JG}, bool]"),
    ("all_stopped", "", "bool"), ("operational", "", "bool"),
    ("operational_status", "", "norvakoxa.OperationalStatus"), ("busy", "", "bool"),
    ("fault", "", "bool"), ("reduced", "", "bool"), ("recovery", "", "bool"),
    ("estop_released", "", "bool"), ("enabling_button_pressed", "", "bool"),
    ("reached_timeliness_failure_limit", "", "bool"),
    ("event_log", "", "List[norvakoxa.RobotEvent]"),
    ("Enable", "", "None"),
    ("Brake", f"engage: bool, groups: List[{JG}] = [<JointGroup.ARMS: 2>]", "None"),
    ("SwitchMode", "arg0: norvakoxa.Mode", "None"), ("Stop", "", "None"),
    ("ClearFault", "timeout_sec: int = 30", "bool"), ("RunAutoRecovery", "", "None"),
    ("SetVelocityScale", "arg0: int", "None"),
    ("ExecutePlan", "index: int, continue_exec: bool = False, block_until_started: bool = True",
     "None"),
    ("ExecutePlan", "name: str, continue_exec: bool = False, block_until_started: bool = True",
     "None"),
    ("PausePlan", "arg0: bool", "None"), ("StopPlan", "", "None"),
    ("plan_list", "", "List[str]"), ("plan_info", "", "norvakoxa.PlanInfo"),
    ("SetGlobalVariables", f"arg0: Dict[str, {PV}]", "None"),
    ("global_variables", "", f"Dict[str, {PV}]"),
    ("LockExternalAxes", "arg0: bool", "None"), ("SyncWithPositioner", "arg0: bool", "None"),
    ("SetTimelinessFailureLimit", "percentage: float = 2.0", "None"),
    ("SetBreakpointMode", "arg0: bool", "None"), ("StepBreakpoint", "", "None"),
    ("ExecutePrimitive", f"primitive_args: Dict[{JG}, norvakoxa.PrimitiveArgs], "
                         "block_until_started: bool = True", "None"),
    ("primitive_states", "", f"Dict[{JG}, norvakoxa.PrimitiveStates]"),
    ("SendJointPosition", f"arg0: Dict[{JG}, norvakoxa.NrtJointPositionCmd]", "None"),
    ("SetJointImpedance", f"group: {JG}, K_q: List[float], Z_q: List[float] = []", "None"),
    ("SetMaxContactTorque", f"arg0: {JG}, arg1: List[float]", "None"),
    ("SetJointInertiaScale", f"arg0: {JG}, arg1: List[float]", "None"),
    ("SendCartesianMotionForce", f"arg0: Dict[{JG}, norvakoxa.NrtCartesianCmd]", "None"),
    ("SetCartesianImpedance", f"group: {JG}, K_x: List[float[6]], "
                              "Z_x: List[float[6]] = [0.7, 0.7, 0.7, 0.7, 0.7, 0.7]", "None"),
    ("SetMaxContactWrench", f"arg0: {JG}, arg1: List[float[6]]", "None"),
    ("SetNullSpacePosture", f"arg0: {JG}, arg1: List[float]", "None"),
    ("SetNullSpaceObjectives", f"group: {JG}, linear_manipulability: float = 0.0, "
                               "angular_manipulability: float = 0.0, "
                               "ref_positions_tracking: float = 0.5", "None"),
    ("SetForceControlAxis", f"group: {JG}, enabled_axes: List[bool[6]], "
                            "max_linear_vel: List[float[3]] = [1.0, 1.0, 1.0]", "None"),
    ("SetForceControlFrame", f"group: {JG}, root_coord: norvakoxa.CoordType, "
                             "T_in_root: List[float[7]] = [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0]",
     "None"),
    ("SetPassiveForceControl", f"arg0: {JG}, arg1: bool", "None"),
    ("SetDigitalOutputs", "arg0: Dict[int, bool]", "None"),
    ("digital_inputs", "", "List[bool[24]]"),
    ("__repr__", "", "str"),
]


def documented_signatures():
    """(name, arguments, result) for every method of Robot, in registration order."""
    found = []
    pattern = re.compile(r"^(?:\d+\. )?(\w+)\(self: norvakoxa\.Robot(?:, (.*))?\) -> (.+)$")
    for name, value in vars(n.Robot).items():
        doc = getattr(value, "__doc__", None)
        if not callable(value) or not doc or name.startswith("_pybind11"):
            continue
        for line in doc.splitlines():
            match = pattern.match(line.strip())
            if match and match.group(1) == name:
                found.append((name, match.group(2) or "", match.group(3)))
    return found


def test_every_method_in_order():
    assert [s[0] for s in documented_signatures()] == [s[0] for s in SIGNATURES]


@pytest.mark.parametrize("name, arguments, result", SIGNATURES,
                         ids=[f"{s[0]}-{i}" for i, s in enumerate(SIGNATURES)])
def test_signature(name, arguments, result):
    assert (name, arguments, result) in documented_signatures()


@pytest.mark.parametrize("name, kwargs", [
    ("SetVelocityScale", {"velocity_scale": 50}), ("SwitchMode", {"mode": n.Mode.IDLE}),
    ("PausePlan", {"pause": True}), ("SetDigitalOutputs", {"port_levels": {}}),
])
def test_positional_arguments_refuse_keywords_before_any_native_call(name, kwargs):
    # Robot.__new__ makes an object without a native robot; the call never gets that far.
    with pytest.raises(TypeError, match="incompatible function arguments"):
        getattr(n.Robot, name)(n.Robot.__new__(n.Robot), **kwargs)


def test_no_attributes_or_properties():
    assert not [k for k, v in vars(n.Robot).items() if isinstance(v, property)]
