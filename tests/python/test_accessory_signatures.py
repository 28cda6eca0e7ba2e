"""The accessory, model and maintenance classes: registration order, methods in order with their
argument names, defaults and results (read from the signatures that the binding library writes
into each method's doc string), record attributes, and printed forms."""
import re
import subprocess
import sys

import pytest

import norvakoxa as n

NATIVE_ROBOT = "norvak::oxa::Robot"  # registered after Device, FileIO, Gripper, Maintenance, Model
ROBOT = "norvakoxa.Robot"
ARRAY = "numpy.ndarray[numpy.float64[{}]]"
CONTACTS = f"Dict[norvakoxa.JointGroup, List[{ARRAY.format('3, 1')}]]"
DEVICE_PARAM = "Union[int, float, str, List[float], List[str]]"

# class -> [(method, arguments after self, result)] in registration order.
SIGNATURES = {
    "Device": [
        ("__init__", f"arg0: {NATIVE_ROBOT}", "None"), ("list", "", "List[str]"),
        ("exist", "arg0: str", "bool"), ("enabled", "arg0: str", "bool"),
        ("connected", "arg0: str", "bool"),
        ("params", "arg0: str", f"Dict[str, {DEVICE_PARAM}]"),
        ("Enable", "arg0: str", "None"), ("Disable", "arg0: str", "None"),
        ("Command", "arg0: str, arg1: Dict[str, Union[bool, int, float]]", "None"),
        ("__repr__", "", "str")],
    "FileIO": [
        ("__init__", f"arg0: {NATIVE_ROBOT}", "None"), ("traj_files_list", "", "List[str]"),
        ("projects_list", "", "List[str]"), ("UploadTrajFile", "arg0: str, arg1: str", "None"),
        ("DownloadTrajFile", "arg0: str", "str"),
        ("DownloadTrajFile", "arg0: str, arg1: str", "None"),
        ("UploadProject", "arg0: str", "None"), ("DownloadProject", "arg0: str, arg1: str", "None"),
        ("DownloadCollisionMesh", "arg0: str", "None"), ("__repr__", "", "str")],
    "Gripper": [
        ("__init__", f"arg0: {NATIVE_ROBOT}", "None"), ("Enable", "arg0: str", "None"),
        ("Disable", "", "None"), ("Init", "", "None"), ("Grasp", "arg0: float", "None"),
        ("Move", "arg0: float, arg1: float, arg2: float", "None"), ("Stop", "", "None"),
        ("params", "", "norvakoxa.GripperParams"), ("states", "", "norvakoxa.GripperStates"),
        ("__repr__", "", "str")],
    "Maintenance": [
        ("__init__", f"arg0: {NATIVE_ROBOT}", "None"),
        ("CalibrateJointTorqueSensors",
         "group: norvakoxa.JointGroup, cali_posture: List[float] = []", "None"),
        ("__repr__", "", "str")],
    "Model": [
        ("__init__", f"robot: {NATIVE_ROBOT}, gravity_vector: {ARRAY.format('3, 1')} = "
                     "array([ 0.  ,  0.  , -9.81])", "None"),
        ("link_names", "", "List[str]"), ("joint_names", "", "List[str]"),
        ("Reload", "", "None"), ("SyncURDF", "arg0: str", "None"),
        ("SyncKinematicsYAML", "arg0: str", "int"),
        ("Update", "arg0: List[float], arg1: List[float]", "None"),
        ("J", "arg0: str", ARRAY.format("m, n")), ("dJ", "arg0: str", ARRAY.format("m, n")),
        ("M", "", ARRAY.format("m, n")), ("C", "", ARRAY.format("m, n")),
        ("g", "", ARRAY.format("m, 1")), ("c", "", ARRAY.format("m, 1")),
        ("T", "arg0: str", ARRAY.format("4, 4")),
        ("reachable", "arg0: List[float[7]], arg1: List[float], arg2: bool",
         "Tuple[bool, List[float]]"),
        ("configuration_score", "", "Tuple[float, float]"),
        ("multi_contact_forces", "", CONTACTS), ("multi_contact_positions", "", CONTACTS),
        ("__repr__", "", "str")],
    "Safety": [
        ("__init__", f"arg0: {ROBOT}, arg1: str", "None"),
        ("default_limits", "", "norvakoxa.SafetyLimits"),
        ("current_limits", "", "norvakoxa.SafetyLimits"),
        ("safety_inputs", "", "List[bool[8]]"),
        ("SetJointPositionLimits", "arg0: List[float], arg1: List[float]", "None"),
        ("SetJointVelocityNormalLimits", "arg0: List[float]", "None"),
        ("SetJointVelocityReducedLimits", "arg0: List[float]", "None"),
        ("SetJointOutputTorqueRegulator",
         "limiting_factor: float = 1.3, error_threshold: int = 50", "None"),
        ("__repr__", "", "str")],
    "Tool": [
        ("__init__", f"arg0: {ROBOT}", "None"), ("list", "", "List[str]"), ("name", "", "str"),
        ("exist", "arg0: str", "bool"), ("params", "", "norvakoxa.ToolParams"),
        ("params", "arg0: str", "norvakoxa.ToolParams"),
        ("Add", "arg0: str, arg1: norvakoxa.ToolParams", "None"),
        ("Switch", "arg0: str", "None"),
        ("Update", "arg0: str, arg1: norvakoxa.ToolParams", "None"),
        ("Remove", "arg0: str", "None"),
        ("CalibratePayloadParams", "arg0: bool", "norvakoxa.ToolParams"),
        ("__repr__", "", "str")],
    "WorkCoord": [
        ("__init__", f"arg0: {ROBOT}", "None"), ("list", "", "List[str]"),
        ("exist", "arg0: str", "bool"), ("pose", "arg0: str", "List[float[7]]"),
        ("Add", "arg0: str, arg1: List[float[7]]", "None"),
        ("Update", "arg0: str, arg1: List[float[7]]", "None"),
        ("Remove", "arg0: str", "None"), ("__repr__", "", "str")],
}

# record -> (attributes in registration order, value of a new record)
RECORDS = {
    "GripperParams": (["name", "max_width", "min_width", "max_force", "min_force", "max_vel",
                       "min_vel"], ["", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0]),
    "GripperStates": (["width", "force", "is_moving"], [0.0, 0.0, False]),
    "SafetyLimits": (["q_min", "q_max", "dq_max_normal", "dq_max_reduced"], [[], [], [], []]),
    "ToolParams": (["mass", "CoM", "inertia", "tcp_location"],
                   [0.0, [0.0] * 3, [0.0] * 6, [0.0] * 7]),
}


def documented_signatures(cls):
    """(name, arguments, result) for every method of the class, in registration order."""
    found = []
    pattern = re.compile(rf"^(?:\d+\. )?(\w+)\(self: norvakoxa\.{cls.__name__}(?:, (.*))?\) -> (.+)$")
    for name, value in vars(cls).items():
        doc = getattr(value, "__doc__", None)
        if not callable(value) or not doc or name.startswith("_pybind11"):
            continue
        for line in doc.splitlines():
            match = pattern.match(line.strip())
            if match and match.group(1) == name:
                found.append((name, match.group(2) or "", match.group(3)))
    return found


def test_classes_registered_in_module_order():
    names = list(vars(n))
    order = ["NrtCartesianCmd", "Device", "FileIO", "GripperParams", "GripperStates", "Gripper",
             "Maintenance", "Mode", "kModeNames", "Model", "Robot", "SafetyLimits", "Safety",
             "ToolParams", "Tool", "WorkCoord"]
    assert [names.index(x) for x in order] == sorted(names.index(x) for x in order)


@pytest.mark.parametrize("cls", sorted(SIGNATURES))
def test_methods_in_order_with_their_signatures(cls):
    assert documented_signatures(getattr(n, cls)) == SIGNATURES[cls]


@pytest.mark.parametrize("record", sorted(RECORDS))
def test_record_attributes_and_defaults(record):
    cls = getattr(n, record)
    names, defaults = RECORDS[record]
    assert [k for k, v in vars(cls).items() if isinstance(v, property)] == names
    obj = cls()
    assert [getattr(obj, a) for a in names] == defaults
    assert repr(obj) == str(obj) == f"<struct norvak::oxa::{record}>"
    with pytest.raises(AttributeError):
        obj.undefined = 1


@pytest.mark.parametrize("cls", sorted(SIGNATURES))
def test_accessories_have_no_attributes(cls):
    assert not [k for k, v in vars(getattr(n, cls)).items() if isinstance(v, property)]


@pytest.mark.parametrize("cls", sorted(SIGNATURES))
def test_printed_form_needs_no_robot(cls):
    # __new__ makes an object without a native object; __repr__ never looks at it.
    c = getattr(n, cls)
    assert c.__repr__(c.__new__(c)) == f"<norvakoxa.{cls}>"


def test_record_copies_in_and_out():
    tool = n.ToolParams()
    tool.tcp_location = (1, 2, 3, 1, 0, 0, 0)
    assert tool.tcp_location == [1.0, 2.0, 3.0, 1.0, 0.0, 0.0, 0.0]
    tool.tcp_location[0] = 9.0
    assert tool.tcp_location[0] == 1.0
    grip = n.GripperParams()
    grip.max_width = 5
    assert type(grip.max_width) is float and grip.max_width == 5.0


@pytest.mark.parametrize("record, attribute, value", [
    ("ToolParams", "tcp_location", [0.0] * 6), ("ToolParams", "CoM", [0.0] * 4),
    ("ToolParams", "inertia", "abcdef"), ("SafetyLimits", "q_min", [1.0, "x"]),
    ("GripperStates", "is_moving", "yes"),
])
def test_record_refuses_values_that_do_not_convert(record, attribute, value):
    with pytest.raises(TypeError):
        setattr(getattr(n, record)(), attribute, value)


@pytest.mark.parametrize("call", [
    lambda: n.Device(object()), lambda: n.FileIO(None), lambda: n.Gripper("robot"),
    lambda: n.Tool(1), lambda: n.WorkCoord([]), lambda: n.Safety(None, "code"),
    lambda: n.Maintenance(object()), lambda: n.Model(robot=None),
])
def test_constructors_take_a_robot_only(call):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        call()


def test_importing_the_module_imports_numpy():
    # The default gravity vector of Model is a NumPy array made while the module registers it.
    code = "import sys, norvakoxa; print('numpy' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "True"


def test_import_without_numpy_fails_cleanly_with_numpy_as_the_cause():
    code = ("import sys\nsys.modules['numpy'] = None\n"
            "try:\n    import norvakoxa\n"
            "except ImportError as e:\n    print(e, '|', isinstance(e.__cause__, ImportError))\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "initialization failed | True"
