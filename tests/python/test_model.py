"""Model (NumPy results) and Maintenance against the simulated robot controller."""
import numpy
import pytest

import norvakoxa as n

ARMS = n.JointGroup.ARMS
DOF = 7


@pytest.fixture(scope="module")
def model(robot):
    return n.Model(robot)


def test_gravity_vector_forms(robot, model):
    # The default, a list and a 3 x 1 array by keyword give the same model; the gravity
    # torques change sign with the gravity vector, so it really reached the model.
    q = [0.0, -0.7, 0.0, 1.5, 0.0, 0.7, 0.0]
    results = []
    for m in (model, n.Model(robot, [0, 0, -9.81]),
              n.Model(robot=robot, gravity_vector=numpy.array([[0.0], [0.0], [-9.81]]))):
        m.Update(q, [0.0] * DOF)
        results.append(m.g())
    assert numpy.allclose(results[0], results[1]) and numpy.allclose(results[0], results[2])
    up = n.Model(robot, (0.0, 0.0, 9.81))
    up.Update(q, [0.0] * DOF)
    assert numpy.allclose(up.g(), -results[0]) and numpy.abs(results[0]).max() > 0.1


@pytest.mark.parametrize("gravity", [numpy.zeros((1, 3)), [0.0, -9.81], [0, 0, 0, 1], "abc"],
                         ids=["1x3", "two", "four", "text"])
def test_gravity_vector_of_another_shape_is_refused(robot, gravity):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        n.Model(robot, gravity)


# NumPy would parse these into numbers; every other list of reals refuses text.
@pytest.mark.parametrize("gravity", [
    ["0", "0.1", "-9.81"], ("0", "0", "-9.81"), [0.0, 0.0, "-9.81"], [b"0", b"0", b"-9.81"],
    numpy.array(["0", "0", "-9.81"]), numpy.array([0.0, 0.0, "-9.81"], dtype=object),
], ids=["strings", "tuple", "one-string", "bytes", "string-array", "object-array"])
def test_gravity_vector_of_text_is_refused(robot, gravity):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        n.Model(robot, gravity)


# query -> (arguments, shape)
SHAPES = {
    "M": ((), (DOF, DOF)), "C": ((), (DOF, DOF)), "g": ((), (DOF,)), "c": ((), (DOF,)),
    "J": (("flange",), (6, DOF)), "dJ": (("flange",), (6, DOF)), "T": (("flange",), (4, 4)),
}


@pytest.mark.parametrize("query", sorted(SHAPES))
def test_results_are_new_float64_arrays_of_their_shape(model, query):
    args, shape = SHAPES[query]
    model.Update([0.1] * DOF, [0.2] * DOF)
    first = getattr(model, query)(*args)
    assert type(first) is numpy.ndarray and first.dtype == numpy.float64
    assert first.shape == shape and first.flags.writeable
    first[...] = 1e9
    assert not numpy.any(getattr(model, query)(*args) == 1e9)


def test_link_pose_is_a_homogeneous_matrix(model):
    model.Update([0.3, -0.5, 0.2, 1.0, 0.1, 0.4, 0.0], [0.0] * DOF)
    pose = model.T("flange")
    assert numpy.array_equal(pose[3], [0.0, 0.0, 0.0, 1.0])
    rotation = pose[:3, :3]
    assert numpy.allclose(rotation @ rotation.T, numpy.eye(3))
    assert numpy.allclose(model.T("base_link"), numpy.eye(4))


def test_names_and_link_errors(model):
    assert model.link_names()[0] == "base_link" and "flange" in model.link_names()
    assert len(model.joint_names()) == DOF
    with pytest.raises(ValueError, match=r"The specified link \[nowhere\]"):
        model.J("nowhere")
    with pytest.raises(ValueError):
        model.Update([0.0] * 6, [0.0] * DOF)


def test_robot_side_queries(model, robot):
    seed = robot.states()[ARMS].q
    ok, positions = model.reachable(robot.states()[ARMS].tcp_pose, seed, False)
    assert type(ok) is bool and type(positions) is list and len(positions) == len(seed)
    with pytest.raises(TypeError):
        model.reachable([0.0] * 6, seed, False)
    score = model.configuration_score()
    assert type(score) is tuple and len(score) == 2 and all(type(s) is float for s in score)
    for contacts in (model.multi_contact_forces(), model.multi_contact_positions()):
        assert type(contacts) is dict and all(type(k) is n.JointGroup for k in contacts)
        assert all(v.shape == (3,) for vectors in contacts.values() for v in vectors)


@pytest.mark.parametrize("where, index, value, message", [
    ("pose", 0, float("nan"), "that is not a finite number"),
    ("pose", 4, float("-inf"), "that is not a finite number"),
    ("seed_positions", 2, float("nan"), "that is not a finite number"),
    ("seed_positions", 6, 1e39, "outside the valid range"),
])
def test_reachable_refuses_reals_that_cannot_travel_as_floats(model, where, index, value, message):
    args = {"pose": [0.4, 0.1, 0.5, 1.0, 0.0, 0.0, 0.0], "seed_positions": [0.0] * DOF}
    args[where][index] = value
    with pytest.raises(ValueError, match=r"\[norvak::oxa::Model::reachable\] Input parameter "
                       r"\[%s\] contains value %s" % (where, message)):
        model.reachable(args["pose"], args["seed_positions"], False)


def test_reload(model):
    model.Reload()
    assert len(model.joint_names()) == DOF


def test_torque_sensor_calibration(idle_robot):
    maintenance = n.Maintenance(idle_robot)
    assert repr(maintenance) == "<norvakoxa.Maintenance>"
    with pytest.raises(ValueError, match=r"\[cali_posture\]"):
        maintenance.CalibrateJointTorqueSensors(ARMS, [0.0] * 6)
    with pytest.raises(TypeError):
        maintenance.CalibrateJointTorqueSensors(2)
    maintenance.CalibrateJointTorqueSensors(group=ARMS)


def test_local_files_synchronised_from_the_robot(model, tmp_path):
    yaml = tmp_path / "kinematics.yaml"
    yaml.write_text("kinematics:\n  joint1: {x: 9, y: 9, z: 9}\n  joint4: {x: 9}\n  camera: {x: 1}\n")
    count = model.SyncKinematicsYAML(str(yaml))
    assert type(count) is int and count == 2
    assert "z: 0.155" in yaml.read_text() and "camera" in yaml.read_text()
    urdf = tmp_path / "robot.urdf"
    urdf.write_text('<robot name="local"><joint name="joint1" type="revolute">'
                    '<origin xyz="9 9 9" rpy="0 0 0"/></joint></robot>')
    model.SyncURDF(str(urdf))
    assert 'xyz="0 0 0.155"' in urdf.read_text()
    with pytest.raises(ValueError, match="Failed to load template YAML"):
        model.SyncKinematicsYAML(str(tmp_path / "absent.yaml"))
    # Cut at a NUL, the path would name the file itself: refused, the file unchanged.
    before = urdf.read_text().replace("0 0 0.155", "9 9 9")
    yaml_before = "kinematics:\n  joint1: {x: 9}\n"
    urdf.write_text(before)
    yaml.write_text(yaml_before)
    with pytest.raises(ValueError, match=r"template URDF path \[.*\\0\.bak\] contains"):
        model.SyncURDF(str(urdf) + "\0.bak")
    with pytest.raises(ValueError, match=r"template YAML path \[.*\\0\.bak\] contains"):
        model.SyncKinematicsYAML(str(yaml) + "\0.bak")
    assert urdf.read_text() == before and yaml.read_text() == yaml_before


# The user's file as the issue found it rewritten: comments, quoted strings, a second
# document. Read back by an independent YAML reader, and the lines the sync does not own
# compared byte for byte.
USER_YAML = (
    "# robot calibration, edit with care\n"
    'version: "1.10"\n'
    'serial: "0012"\n'
    'enabled: "yes"\n'
    "label: 'null'\n"
    "kinematics:\n"
    "  # the base joint\n"
    "  joint1:\n"
    "    x: 0.5  # measured\n"
    '    note: "0.5"\n'
    "  joint2: {x: 1, y: 1, z: 1, roll: 0, pitch: 0, yaw: 0}\n"
    "---\n"
    "second: document\n"
)


def test_kinematics_yaml_keeps_what_the_sync_does_not_write(model, tmp_path):
    yaml_reader = pytest.importorskip("yaml")
    path = tmp_path / "kinematics.yaml"
    path.write_bytes(USER_YAML.encode())
    assert model.SyncKinematicsYAML(str(path)) == 2
    text = path.read_bytes().decode()
    first, second = list(yaml_reader.safe_load_all(text))
    assert second == {"second": "document"}
    assert (first["version"], first["serial"], first["enabled"], first["label"]) == (
        "1.10", "0012", "yes", "null")
    joint1, joint2 = first["kinematics"]["joint1"], first["kinematics"]["joint2"]
    assert joint1 == {"x": 0, "note": "0.5", "y": 0, "z": 0.155, "roll": 0, "pitch": 0, "yaw": 0}
    assert joint2 == {"x": 0, "y": 0, "z": pytest.approx(0.21, abs=1e-15), "roll": 0,
                      "pitch": 0, "yaw": 0}
    kept = [line for line in USER_YAML.splitlines() if not line.startswith(("    x:", "  joint2:"))]
    assert [line for line in text.splitlines() if not line.startswith(
        ("    x:", "    y:", "    z:", "    roll:", "    pitch:", "    yaw:", "  joint2:"))] == kept
    assert "    x: 0  # measured" in text.splitlines()


@pytest.mark.parametrize("template, joint", [
    ("defaults: &d {x: 0, y: 0, z: 0}\nkinematics:\n  joint1: *d\n  joint2: *d\n", "joint1"),
    ("base: &b {y: 0}\nkinematics:\n  joint2: {<<: *b, x: 0}\n", "joint2"),
    ("kinematics:\n  joint1: [1, 2, 3]\n", "joint1"),
], ids=["alias", "merge key", "list"])
def test_kinematics_yaml_entries_that_cannot_change_alone_are_refused(model, tmp_path, template,
                                                                      joint):
    path = tmp_path / "kinematics.yaml"
    path.write_text(template)
    with pytest.raises(ValueError, match=r"Entry \[%s\] under <kinematics>" % joint):
        model.SyncKinematicsYAML(str(path))
    assert path.read_text() == template


def test_kinematics_yaml_folder_is_a_load_error(model, tmp_path):
    with pytest.raises(ValueError, match=r"Failed to load template YAML at \[%s\]" % tmp_path):
        model.SyncKinematicsYAML(str(tmp_path))
