"""The Python examples, each run as a program of its own against the simulated robot
controller."""
import pathlib
import subprocess
import sys
import types

import pytest

from conftest import LOOPBACK, SimProcess, unique_serial

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "python"
SUPPORT = "example_support.py"  # the helper the examples share, not a program
sys.path.insert(0, str(EXAMPLES))
from example_support import wait_for_data  # noqa: E402

# example -> texts its output must hold, in this order
EXPECTED = {
    "robot_states.py": ["model Vorna4", "Status: Ready, mode IDLE", "ARMS:", "tcp pose"],
    "plan_progress.py": ["Plans on the robot:", "plan PLAN-PickAndPlace: node", "Plan finished"],
    "model_gravity.py": ["Gravity torques [Nm]:", "Pose of flange (4x4):", "Jacobian of flange (6, 7)"],
    "tools_and_work_coords.py": ["Active tool: ExampleProbe", "Updated mass: 1.1",
                                 "ExampleTable pose:", "Left: ['Flange'"],
    "file_transfer.py": ["Contents as text:", "1.0 10 -35 0 85 0 45 0",
                         "Saved: ['example_traj.txt']", "Project files:", "Collision meshes:"],
}


def test_every_example_is_run():
    programs = sorted(p.name for p in EXAMPLES.glob("*.py") if p.name != SUPPORT)
    assert programs == sorted(EXPECTED)


def run_example(example, sim, tmp_path):
    """Runs the example against the simulator and checks its exit status and its output."""
    extra = ["--dir", str(tmp_path)] if example == "file_transfer.py" else []
    command = [sys.executable, str(EXAMPLES / example), sim.serial, *extra, "--allow", *LOOPBACK]
    run = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    position = 0
    for text in EXPECTED[example]:
        found = run.stdout.find(text, position)
        assert found >= 0, f"{text!r} missing in:\n{run.stdout}"
        position = found


@pytest.mark.parametrize("example", sorted(EXPECTED))
def test_example_runs_against_the_simulated_robot(idle_robot, sim, example, tmp_path):
    run_example(example, sim, tmp_path)


@pytest.fixture(scope="module")
def slow_data_sim():
    """A simulated robot whose data stream sends one sample every 4 s: a program that reads
    states right after connecting finds none yet."""
    process = SimProcess(unique_serial(), "--data-rate-hz", "0.25")
    yield process
    process.stop()


@pytest.mark.parametrize("example", sorted(EXPECTED))
def test_example_waits_for_the_first_data_sample(slow_data_sim, example, tmp_path):
    run_example(example, slow_data_sim, tmp_path)


def test_plan_example_ends_with_a_message_when_the_robot_does_not_become_operational(tmp_path):
    # Drives disabled and a system state that Enable does not leave: the robot stays not
    # operational, and the example gives up after its bounded wait.
    process = SimProcess(unique_serial(), "--not-enabled", "--system-state", "3")
    try:
        command = [sys.executable, str(EXAMPLES / "plan_progress.py"), process.serial,
                   "--allow", *LOOPBACK]
        run = subprocess.run(command, capture_output=True, text=True, timeout=120)
    finally:
        process.stop()
    assert run.returncode != 0
    assert f"Robot {process.serial} did not become operational within 10 s" in run.stderr
    assert "Plans on the robot:" not in run.stdout


class RobotWithoutData:
    """A robot whose data stream never delivers a sample."""

    def groups(self):
        return []

    def info(self):
        return types.SimpleNamespace(serial_num="Vorna4-000001")


def test_waiting_for_data_ends_with_a_message():
    with pytest.raises(SystemExit) as exit_info:
        wait_for_data(RobotWithoutData(), timeout=0.05)
    assert exit_info.value.code == ("No data from robot Vorna4-000001 within 0.05 s: is its "
                                    "data stream running?")
