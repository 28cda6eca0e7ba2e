"""Records: attributes and defaults, refused assignments, printing, parameter values."""
import datetime
import decimal
import fractions
import locale
import re
import shutil
import subprocess

import numpy as np
import pytest

import norvakoxa as n
from conftest import numpy_matrix

Z6, Z7 = [0.0] * 6, [0.0] * 7

# Every attribute of every record, in field order, with the default of the empty constructor.
DEFAULTS = {
    "RobotEvent": [("level", n.RobotEvent_Level.UNKNOWN), ("id", 0), ("description", ""),
                   ("consequences", ""), ("probable_causes", ""), ("recommended_actions", ""),
                   ("timestamp", datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc))],
    "RobotInfo": [("serial_num", ""), ("software_ver", ""), ("model_name", ""), ("DoF_e", 0),
                  ("DoF_m", 0), ("DoF", 0), ("K_x_nom", Z6), ("K_q_nom", []), ("q_min", []),
                  ("q_max", []), ("dq_max", []), ("tau_max", []), ("has_FT_sensor", False)],
    "RobotStates": [("timestamp", (0, 0))] +
                   [(f, []) for f in ("q", "theta", "dq", "dtheta", "tau", "tau_des", "tau_dot",
                                      "tau_ext", "tau_interact", "temperature")] +
                   [("flange_pose", Z7), ("tcp_pose", Z7)] +
                   [(f, Z6) for f in ("tcp_twist", "tcp_wrench", "tcp_wrench_local",
                                      "raw_tcp_wrench", "raw_tcp_wrench_local", "raw_ft_sensor")],
    "PlanInfo": [(f, "") for f in ("pt_name", "node_name", "node_path", "node_path_time_period",
                                   "node_path_number", "assigned_plan_name")] +
                [("velocity_scale", 0.0), ("waiting_for_step", False)],
    "JPos": [("q_m", Z7), ("q_e", Z6)],
    "Coord": [("position", [0.0] * 3), ("orientation", [0.0] * 3), ("ref_frame", ["", ""]),
              ("ref_q_m", Z7), ("ref_q_e", Z6)],
    "PrimitiveArgs": [("pt_name", ""), ("input_params", {})],
    "PrimitiveStates": [("pt_name", ""), ("names_and_values", {})],
    "RtJointTorqueCmd": [("tau_d", []), ("enable_gravity_comp", True),
                         ("enable_soft_limits", True)],
    "RtJointPositionCmd": [("q_d", []), ("dq_d", []), ("ddq_d", [])],
    "NrtJointPositionCmd": [("q_d", []), ("dq_d", []), ("dq_max", []), ("ddq_max", [])],
    "RtCartesianCmd": [("pose_d", Z7), ("wrench_d", Z6), ("twist_d", Z6), ("acc_d", Z6)],
    "NrtCartesianCmd": [("pose_d", Z7), ("wrench_d", Z6), ("twist_d", Z6),
                        ("max_linear_vel", 0.5), ("max_angular_vel", 1.0),
                        ("max_linear_acc", 2.0), ("max_angular_acc", 5.0)],
}
PLAIN_PRINTED = [c for c in DEFAULTS if c not in ("JPos", "Coord")]


@pytest.mark.parametrize("cls", list(DEFAULTS))
def test_attributes_and_defaults(cls):
    record = getattr(n, cls)()
    attributes = [k for k, v in vars(getattr(n, cls)).items() if isinstance(v, property)]
    assert attributes == [name for name, _ in DEFAULTS[cls]]
    for name, default in DEFAULTS[cls]:
        value = getattr(record, name)
        assert value == default and type(value) is type(default), name


@pytest.mark.parametrize("cls", list(DEFAULTS))
def test_common_record_behaviour(cls):
    record = getattr(n, cls)()
    with pytest.raises(AttributeError):
        record.not_a_field = 1
    assert record != getattr(n, cls)()  # identity only
    with pytest.raises(TypeError):
        import pickle
        pickle.dumps(record)

    class Derived(getattr(n, cls)):
        pass
    assert isinstance(Derived(), getattr(n, cls))


@pytest.mark.parametrize("cls", PLAIN_PRINTED)
def test_plain_records_print_their_native_name(cls):
    record = getattr(n, cls)()
    assert repr(record) == str(record) == f"<struct norvak::oxa::{cls}>"


# (class, attribute, value that must not convert)
REFUSED = [
    ("RobotEvent", "id", "7"), ("RobotEvent", "id", 2**31), ("RobotEvent", "level", 1),
    ("RobotEvent", "description", "\ud800"), ("RobotEvent", "timestamp", 0),
    ("RobotEvent", "timestamp", datetime.date(2024, 1, 1)),
    ("RobotInfo", "DoF", -1), ("RobotInfo", "K_x_nom", [1.0] * 5), ("RobotInfo", "q_max", "abc"),
    ("RobotStates", "timestamp", (0, 2**31)), ("RobotStates", "tcp_pose", Z6),
    ("PlanInfo", "velocity_scale", "1"),
    ("JPos", "q_m", Z6), ("Coord", "ref_frame", ["a"]), ("Coord", "ref_frame", [1, 2]),
    ("PrimitiveArgs", "input_params", {1: 2}), ("PrimitiveArgs", "input_params", {"a": None}),
    ("PrimitiveArgs", "input_params", {"a": {}}), ("PrimitiveArgs", "input_params", {"a": ["x", 1]}),
    ("PrimitiveArgs", "input_params", {"a": 2**53 + 1}),
    # A str holding a lone surrogate, even one that os.fsdecode makes of a byte, has no UTF-8.
    ("PlanInfo", "pt_name", "Plan\udcfeA"), ("Coord", "ref_frame", ["\udcff", "TCP"]),
    ("PrimitiveArgs", "pt_name", "\udc80"), ("PrimitiveArgs", "input_params", {"k\udcff": 1}),
    ("PrimitiveArgs", "input_params", {"k": "v\udcfe"}),
    ("PrimitiveArgs", "input_params", {"k": ["a", "\udcfe"]}),
    ("RtJointTorqueCmd", "enable_gravity_comp", "yes"), ("RtCartesianCmd", "pose_d", [0] * 8),
    ("NrtJointPositionCmd", "q_d", "abc"),
]


@pytest.mark.parametrize("cls, attribute, value", REFUSED)
def test_assignment_refused_leaves_record_unchanged(cls, attribute, value):
    record = getattr(n, cls)()
    before = getattr(record, attribute)
    with pytest.raises(TypeError):
        setattr(record, attribute, value)
    assert getattr(record, attribute) == before


def test_assignment_converts_and_copies():
    states = n.RobotStates()
    states.timestamp = [5, 7]
    assert states.timestamp == (5, 7)
    info = n.RobotInfo()
    info.q_max = np.array([1.0, 2.0])
    q_max = info.q_max
    q_max[0] = 99.0
    assert info.q_max == [1.0, 2.0]
    plan = n.PlanInfo()
    plan.velocity_scale = 3  # an int converts to a float attribute
    assert plan.velocity_scale == 3.0 and type(plan.velocity_scale) is float
    cmd = n.NrtCartesianCmd()
    cmd.wrench_d[0] = 1.0
    assert cmd.wrench_d == Z6
    jpos = n.JPos()
    jpos.q_m = tuple(range(7))
    assert jpos.q_m == [float(i) for i in range(7)]


# Constructor forms: (class, args, kwargs, expected attribute values)
CONSTRUCTED = [
    ("JPos", ([1] * 7,), {}, {"q_m": [1.0] * 7, "q_e": Z6}),
    ("JPos", (), {"q_e": [2] * 6, "q_m": [1] * 7}, {"q_m": [1.0] * 7, "q_e": [2.0] * 6}),
    ("Coord", ([0.1, 0.2, 0.3], [0, 180, 0], ["WORLD", "TCP"]), {},
     {"position": [0.1, 0.2, 0.3], "orientation": [0.0, 180.0, 0.0], "ref_q_m": Z7}),
    ("PrimitiveArgs", ("MoveJ", {"vel": 0.5}), {}, {"pt_name": "MoveJ", "input_params": {"vel": 0.5}}),
    ("RtJointTorqueCmd", ([1.0],), {}, {"enable_gravity_comp": True, "enable_soft_limits": True}),
    ("RtJointTorqueCmd", ([1.0], False), {}, {"enable_gravity_comp": False, "enable_soft_limits": True}),
    ("RtJointTorqueCmd", ([1.0], 0), {}, {"enable_gravity_comp": False}),
    ("RtJointTorqueCmd", ([1.0], 5), {}, {"enable_gravity_comp": True}),
    ("RtJointPositionCmd", ([1.0], [2.0], [3.0]), {}, {"q_d": [1.0], "dq_d": [2.0], "ddq_d": [3.0]}),
    ("NrtJointPositionCmd", ([1.0], [2.0, 3.0], [], [4.0]), {}, {"dq_d": [2.0, 3.0], "dq_max": []}),
    ("RtCartesianCmd", ([1] * 7,), {}, {"pose_d": [1.0] * 7, "acc_d": Z6}),
    ("NrtCartesianCmd", ([1.0] * 7,), {}, {"wrench_d": Z6, "twist_d": Z6, "max_linear_vel": 0.5,
                                          "max_angular_vel": 1.0, "max_linear_acc": 2.0,
                                          "max_angular_acc": 5.0}),
    ("NrtCartesianCmd", ([1.0] * 7,), {"max_linear_acc": 3.0},
     {"max_linear_vel": 0.5, "max_linear_acc": 3.0, "max_angular_acc": 5.0}),
]


@pytest.mark.parametrize("cls, args, kwargs, expected", CONSTRUCTED)
def test_constructor_forms(cls, args, kwargs, expected):
    record = getattr(n, cls)(*args, **kwargs)
    for name, value in expected.items():
        assert getattr(record, name) == value, name


@pytest.mark.parametrize("cls, args", [
    ("JPos", ([1.0] * 6,)), ("PrimitiveArgs", ("MoveJ",)), ("PrimitiveStates", ("x",)),
    ("NrtJointPositionCmd", ([1.0], [1.0], [1.0])), ("RtCartesianCmd", ([0.0] * 8,)),
    ("RobotInfo", (1,)), ("Coord", ([0.0] * 3, [0.0] * 3, ["a", "b", "c"])),
    ("Coord", ([0.0] * 3, [0.0] * 3, ["WORLD", "T\udcffCP"])),
    ("PrimitiveArgs", ("p\udcff", {})), ("PrimitiveArgs", ("p", {"v": 2**53 + 1})),
])
def test_constructor_refusals(cls, args):
    with pytest.raises(TypeError):
        getattr(n, cls)(*args)


def test_jpos_and_coord_text_forms():
    assert repr(n.JPos()) == ("norvakoxa.JPos(q_m=[0.000, 0.000, 0.000, 0.000, 0.000, 0.000, "
                              "0.000], q_e=[0.000, 0.000, 0.000, 0.000, 0.000, 0.000])")
    assert str(n.JPos()) == " ".join(["0.000"] * 13)
    coord = n.Coord([0.1, 0.2, 0.3], [0, 180, 0], ["WORLD", "TCP"])
    assert repr(coord) == (
        "norvakoxa.Coord(position=[0.100, 0.200, 0.300], orientation=[0.000, 180.000, 0.000], "
        "ref_frame=[WORLD, TCP], ref_q_m=[0.000, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000], "
        "ref_q_e=[0.000, 0.000, 0.000, 0.000, 0.000, 0.000])")
    assert str(coord).startswith("0.100 0.200 0.300 0.000 180.000 0.000 WORLD TCP 0.000")
    assert "0.000   0.000" in str(n.Coord())  # two empty frame names
    rounding = n.JPos([1, -0.25, 2 / 3, -0.0001, 0, 0, 0])
    assert repr(rounding).startswith("norvakoxa.JPos(q_m=[1.000, -0.250, 0.667, -0.000, 0.000")


def real_list(values):
    return "[" + ", ".join(f"{v:.3f}" for v in values) + "]"


def jpos_repr(q_m, q_e):
    return f"norvakoxa.JPos(q_m={real_list(q_m)}, q_e={real_list(q_e)})"


def coord_repr(position, orientation, frames, ref_q_m, ref_q_e):
    return (f"norvakoxa.Coord(position={real_list(position)}, "
            f"orientation={real_list(orientation)}, ref_frame=[{frames[0]}, {frames[1]}], "
            f"ref_q_m={real_list(ref_q_m)}, ref_q_e={real_list(ref_q_e)})")


# Reals of every size are written whole, with three decimals, as Python's own "{:.3f}" does.
REPR_REALS = [1.5, -0.25, 2 / 3, -0.0001, 1e300, -1e300, 1.7976931348623157e308, 123456789.0625,
              5e-324, float("inf"), float("-inf")]


@pytest.mark.parametrize("value", REPR_REALS)
def test_repr_writes_every_real_whole(value):
    q_m, q_e = [value] + [0.0] * 6, [0.0] * 5 + [value]
    assert repr(n.JPos(q_m, q_e)) == jpos_repr(q_m, q_e)
    fields = ([value, 0, 1], [0, value, 2], ["WORLD", "TCP"], q_m, q_e)
    assert repr(n.Coord(*fields)) == coord_repr(*fields)


def use_comma_decimal_point(name):
    """Sets the process's number locale to `name`; true when its decimal point is a comma."""
    try:
        locale.setlocale(locale.LC_NUMERIC, name)
    except locale.Error:
        return False
    return locale.localeconv()["decimal_point"] == ","


@pytest.fixture
def comma_decimal_point(tmp_path, monkeypatch):
    """The number locale set to one with a comma decimal point while the test runs: an
    installed one, else de_DE.UTF-8 built by localedef from the system's locale sources."""
    before = locale.setlocale(locale.LC_NUMERIC)
    try:
        installed = []
        if shutil.which("locale") is not None:
            installed = subprocess.run(["locale", "-a"], capture_output=True, text=True,
                                       check=False).stdout.split()
        if not any(use_comma_decimal_point(name) for name in installed):
            if shutil.which("localedef") is None:
                pytest.skip("no locale with a comma decimal point, and no localedef")
            subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8",
                            str(tmp_path / "de_DE.UTF-8")], capture_output=True, check=False)
            monkeypatch.setenv("LOCPATH", str(tmp_path))
            if not use_comma_decimal_point("de_DE.UTF-8"):
                pytest.skip("no locale with a comma decimal point could be made")
        yield
    finally:
        locale.setlocale(locale.LC_NUMERIC, before)


def test_text_forms_ignore_the_number_locale(comma_decimal_point):
    q_m = [1.5, -0.25, 2 / 3, 1234567.125, 0, 0, 0]
    jpos = n.JPos(q_m)
    assert repr(jpos) == jpos_repr(q_m, [0.0] * 6)
    assert str(jpos).startswith("1.500 -0.250 0.667 1234567.125 ")
    fields = ([0.1, 0.2, 0.3], [0, 180, 0], ["WORLD", "TCP"], q_m, [2.5] * 6)
    coord = n.Coord(*fields)
    assert repr(coord) == coord_repr(*fields)
    assert str(coord).startswith("0.100 0.200 0.300 0.000 180.000 0.000 WORLD TCP 1.500 ")


# Parameter values: given -> (type read back, value read back). Alternatives are tried in
# order, first without and then with conversion.
JP = n.JPos([1] * 7)
PARAMS = [
    (True, int, 1), (3, int, 3), (3.0, float, 3.0), ("s", str, "s"), (b"s", str, "s"),
    (bytearray(b"s"), str, "s"), ([], list, []), ((1, 2), list, [1, 2]),
    ([1.0, 2.0], list, [1.0, 2.0]), (np.array([1.0, 2.0]), list, [1.0, 2.0]),
    ([1, 2.5], list, [1.0, 2.5]), (["a", "b"], list, ["a", "b"]), (np.int64(5), int, 5),
    (-2**31, int, -2**31), (2**31 - 1, int, 2**31 - 1),
    # Integers outside the signed 32-bit range match no int alternative: floats, when exact.
    (2**31, float, 2147483648.0), (-2**31 - 1, float, -2147483649.0), (2**40, float, 2.0**40),
    (np.int64(2**40), float, 2.0**40), (np.uint64(2**63), float, 2.0**63),
    (2**53, float, 2.0**53), (-2**53, float, -2.0**53), (2**100, float, 2.0**100),
    ([1, 2**40], list, [1.0, 2.0**40]), ((2**31, 0.5), list, [2.0**31, 0.5]),
    (np.array([1, 2**40]), list, [1.0, 2.0**40]),
    # Reals of a type that is not an integer type keep their fraction: floats, never ints.
    (np.float32(0.5), float, 0.5), (np.float32(2.0), float, 2.0), (np.float16(-1.5), float, -1.5),
    (fractions.Fraction(7, 2), float, 3.5), (decimal.Decimal("2.5"), float, 2.5),
    (np.array([10.5, 20.5], np.float32), list, [10.5, 20.5]),
    ([1, np.float32(0.5)], list, [1.0, 0.5]), ((fractions.Fraction(1, 4), 2), list, [0.25, 2.0]),
    # A NumPy array of no dimensions is the value it holds; any other array is a list, whose
    # items are the numbers of a column. Reals stay reals whatever the shape.
    (np.array(2.5, np.float32), float, 2.5), (np.array(-1.5, np.float16), float, -1.5),
    pytest.param(np.array(True), int, 1,  # a NumPy bool, whose __index__ warns
                 marks=pytest.mark.filterwarnings("ignore::DeprecationWarning")),
    (np.array(2**40), float, 2.0**40),
    (np.array([1.5], np.float32), list, [1.5]), (np.array([0.25], np.float16), list, [0.25]),
    (np.array([[0.5], [2.5]], np.float32), list, [0.5, 2.5]),
    (np.array([[0.5], [2.5]], np.float16), list, [0.5, 2.5]), (np.array([[1.5]]), list, [1.5]),
    (numpy_matrix([[0.5], [2.5]]), list, [0.5, 2.5]),
    ([np.array(1.5), np.array(2.5)], list, [1.5, 2.5]),
    ([np.array([1.5], np.float32), 2], list, [1.5, 2.0]),
]


@pytest.mark.parametrize("given, kind, expected", PARAMS)
def test_param_value_alternatives(given, kind, expected):
    args = n.PrimitiveArgs("p", {"v": given})
    value = args.input_params["v"]
    assert type(value) is kind and value == expected
    if kind is list and expected:
        assert type(value[0]) is type(expected[0])


def test_param_value_records_and_key_order():
    coord = n.Coord([1, 2, 3], [0, 0, 0], ["WORLD", "WORLD"])
    args = n.PrimitiveArgs("p", {"vel": 0.5, "target": coord, "joints": [JP, JP]})
    params = args.input_params
    assert list(params) == ["joints", "target", "vel"]
    assert type(params["target"]) is n.Coord and params["target"] is not coord
    assert params["target"].position == [1.0, 2.0, 3.0]
    assert [type(j) for j in params["joints"]] == [n.JPos, n.JPos]


@pytest.mark.parametrize("given", [
    2**53 + 1, -2**53 - 1, 2**64 - 1, 2**1024, -2**1024, np.int64(2**53 + 1),
    np.uint64(2**64 - 1), [1, 2**53 + 1], [2.5, 2**1024], np.array([1, 2**53 + 1]),
])
def test_param_value_integer_that_a_double_cannot_hold_exactly_is_refused(given):
    # Turned into a float it would change its value (or not fit at all).
    args = n.PrimitiveArgs("p", {"v": 1})
    with pytest.raises(TypeError):
        n.PrimitiveArgs("p", {"v": given})
    with pytest.raises(TypeError):
        args.input_params = {"v": given}
    assert args.input_params == {"v": 1}


def test_event_timestamp_is_a_datetime_both_ways():
    event = n.RobotEvent()
    utc = datetime.timezone.utc
    moment = datetime.datetime(2024, 5, 1, 13, 45, 10, 123456, tzinfo=utc)
    event.timestamp = moment
    assert event.timestamp == moment and event.timestamp.tzinfo is not None
    other_zone = datetime.timezone(datetime.timedelta(hours=2))
    event.timestamp = moment.astimezone(other_zone)
    assert event.timestamp == moment
    naive = datetime.datetime(2024, 5, 1, 13, 45, 10)  # local time, as Python reads it
    event.timestamp = naive
    assert event.timestamp == naive.astimezone()
    before_epoch = datetime.datetime(1960, 1, 1, 0, 0, 0, 1, tzinfo=utc)
    event.timestamp = before_epoch
    assert event.timestamp == before_epoch
    with pytest.raises(ValueError):
        event.timestamp = datetime.datetime(2300, 1, 1, tzinfo=utc)
    assert event.timestamp == before_epoch


def record(cls, **fields):
    made = cls()
    for name, value in fields.items():
        setattr(made, name, value)
    return made


def coord_with_frame(frame):
    return record(n.Coord, ref_frame=[frame, "TCP"])


# Text stored from bytes that are not valid UTF-8 (bytes are stored as they are), and how it is
# read: (make, read, the stored bytes). Reading decodes as strict UTF-8.
UNDECODABLE = {
    "attribute": (lambda: record(n.PlanInfo, pt_name=b"Plan\xff\xfeA"), lambda r: r.pt_name,
                  b"Plan\xff\xfeA"),
    "event text": (lambda: record(n.RobotEvent, description=bytearray(b"Joint \xff hot")),
                   lambda r: r.description, b"Joint \xff hot"),
    "list item": (lambda: coord_with_frame(b"W\xc3"), lambda r: r.ref_frame, b"W\xc3"),
    "repr": (lambda: coord_with_frame(b"W\xc3"), repr, b"[W\xc3, TCP]"),
    "str": (lambda: coord_with_frame(b"W\xc3"), str, b" W\xc3 TCP "),
    "dict key": (lambda: n.PrimitiveArgs("p", {b"k\xff": 1}), lambda r: r.input_params, b"k\xff"),
    "parameter": (lambda: n.PrimitiveArgs("p", {"k": b"v\xfe"}), lambda r: r.input_params,
                  b"v\xfe"),
    "parameter list": (lambda: n.PrimitiveArgs("p", {"k": ["a", b"\xfe"]}),
                       lambda r: r.input_params, b"\xfe"),
}


@pytest.mark.parametrize("make, read, stored", UNDECODABLE.values(), ids=list(UNDECODABLE))
def test_text_that_is_not_utf8_raises_unicode_decode_error_when_read(make, read, stored):
    made = make()
    with pytest.raises(UnicodeDecodeError) as caught:
        read(made)
    assert stored in caught.value.object  # the bytes were kept as given


def test_valid_utf8_text_reads_back_from_str_bytes_and_bytearray():
    plan = n.PlanInfo()
    for given in ["Pr\u00fcfung \u6d4b", "Pr\u00fcfung \u6d4b".encode(),
                  bytearray("Pr\u00fcfung \u6d4b".encode())]:
        plan.pt_name = given
        assert plan.pt_name == "Pr\u00fcfung \u6d4b"
    args = n.PrimitiveArgs("p", {b"k\xc3\xa9": b"v", "k": [b"a", "\u00e9"]})
    assert args.input_params == {"k": ["a", "\u00e9"], "k\u00e9": "v"}


@pytest.mark.parametrize("text", ["\ud800", "a\udc41", "\udfff", "\udcff", "Plan\udcfeA",
                                  "\udc80"])
def test_str_holding_a_lone_surrogate_is_refused(text):
    plan = n.PlanInfo()
    plan.pt_name = "kept"
    with pytest.raises(TypeError):
        plan.pt_name = text
    assert plan.pt_name == "kept"


L6 = "List[float[6]] = [0.0, 0.0, 0.0, 0.0, 0.0, 0.0]"
PARAM_DICT = ("Dict[str, Union[int, float, str, norvakoxa.JPos, norvakoxa.Coord, List[int], "
              "List[float], List[str], List[norvakoxa.JPos], List[norvakoxa.Coord]]]")
# class -> arguments of the constructor forms after self, in the order they are tried.
CONSTRUCTOR_FORMS = {
    "JPos": ["", f"q_m: List[float[7]], q_e: {L6}"],
    "Coord": ["", "position: List[float[3]], orientation: List[float[3]], ref_frame: List[str[2]]"
                  ", ref_q_m: List[float[7]] = [0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0], "
                  f"ref_q_e: {L6}"],
    "PrimitiveArgs": ["", f"pt_name: str, input_params: {PARAM_DICT}"],
    "PrimitiveStates": [""],
    "RtJointTorqueCmd": ["", "tau_d: List[float], enable_gravity_comp: bool = True, "
                             "enable_soft_limits: bool = True"],
    "RtJointPositionCmd": ["", "q_d: List[float], dq_d: List[float], ddq_d: List[float]"],
    "NrtJointPositionCmd": ["", "q_d: List[float], dq_d: List[float], dq_max: List[float], "
                                "ddq_max: List[float]"],
    "RtCartesianCmd": ["", f"pose_d: List[float[7]], wrench_d: {L6}, twist_d: {L6}, acc_d: {L6}"],
    "NrtCartesianCmd": ["", f"pose_d: List[float[7]], wrench_d: {L6}, twist_d: {L6}, "
                            "max_linear_vel: float = 0.5, max_angular_vel: float = 1.0, "
                            "max_linear_acc: float = 2.0, max_angular_acc: float = 5.0"],
    **{c: [""] for c in ("RobotEvent", "RobotInfo", "RobotStates", "PlanInfo")},
}


@pytest.mark.parametrize("cls", sorted(CONSTRUCTOR_FORMS))
def test_constructor_forms_argument_names_and_defaults(cls):
    pattern = re.compile(rf"^(?:\d+\. )?__init__\(self: norvakoxa\.{cls}(?:, (.*))?\) -> None$")
    doc = getattr(n, cls).__init__.__doc__
    forms = [m.group(1) or "" for m in map(pattern.match, doc.splitlines()) if m]
    assert forms == CONSTRUCTOR_FORMS[cls]
