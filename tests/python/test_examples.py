"""The Python examples, each run as a program of its own against the simulated robot
controller."""
import pathlib
import subprocess
import sys

import pytest

from conftest import LOOPBACK

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "python"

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
    assert sorted(p.name for p in EXAMPLES.glob("*.py")) == sorted(EXPECTED)


@pytest.mark.parametrize("example", sorted(EXPECTED))
def test_example_runs_against_the_simulated_robot(idle_robot, sim, example, tmp_path):
    extra = ["--dir", str(tmp_path)] if example == "file_transfer.py" else []
    command = [sys.executable, str(EXAMPLES / example), sim.serial, *extra, "--allow", *LOOPBACK]
    run = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    position = 0
    for text in EXPECTED[example]:
        found = run.stdout.find(text, position)
        assert found >= 0, f"{text!r} missing in:\n{run.stdout}"
        position = found
