"""The commands that the README shows run as written: each code block of README.md that is a
command runs with bash from the checkout's top, with the module's build folder as `build`, each
in a private loopback-only network namespace of its own (the commands start the simulated robot
controller themselves). The commands that install packages as root or run for long are
recognised and skipped, each for its stated reason; code that is not a command (C++, CMake) is
not run."""
import os
import pathlib
import re
import subprocess

import pytest

import norvakoxa

TOP = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(norvakoxa.__file__).resolve().parent.parent

# Blocks of code that are not commands: pattern -> what they are.
NOT_COMMANDS = {
    r"#include ": "C++ code",
    r"^find_package\(": "CMake code",
}
# Commands not run here: pattern -> why.
SKIPPED = {
    r"^bash scripts/demo\.sh$": "installs the packages as root, then builds and runs the demo",
    r"^bash scripts/test\.sh$": "installs the packages as root and runs every check, for hours",
    r"norvak_soak --seconds 14400": "runs for four hours",
    r"^cmake -S \. -B build": "configures, builds and tests the whole tree in the build folder",
}
# Commands run here: pattern -> a pattern that their output shows. Each Python command of the
# README must be listed, so that a program that fails where the command hides its exit status
# still fails here.
EXPECTED = {
    r"print\(norvakoxa\.__doc__\)": r"Norvak Oxaware \(OXA\)",
    r"print\(robot\.info\(\)\.model_name, robot\.info\(\)\.DoF\)": r"(?m)^Vorna4 7$",
    r"examples/python/model_gravity\.py": r"Gravity torques \[Nm\]: +\[",
    r"robot_states_example --serial": r"Event log: \d+ entries",
}
# What a Python program that failed writes (a syntax error has no traceback).
FAILED = re.compile(r"(?m)^(Traceback|\w+Error\b)")


def code_blocks(text):
    """(heading, block) of each code block of a Markdown text (indented by four spaces, or
    fenced), the block without its indentation, under the heading of its section."""
    blocks, lines, heading = [], text.splitlines(), ""
    i = 0
    while i < len(lines):
        if lines[i].startswith("#"):
            heading = lines[i].lstrip("# ")
            i += 1
        elif lines[i].startswith("```"):
            end = next(j for j in range(i + 1, len(lines)) if lines[j].startswith("```"))
            blocks.append((heading, "\n".join(lines[i + 1:end])))
            i = end + 1
        elif lines[i].startswith("    ") and (i == 0 or not lines[i - 1].strip()):
            block = []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                block.append(lines[i][4:])
                i += 1
            blocks.append((heading, "\n".join(block).strip("\n")))
        else:
            i += 1
    return blocks


def commands():
    """A parameter for each command block, named after its section and its place there."""
    found, places = [], {}
    for heading, block in code_blocks((TOP / "README.md").read_text()):
        places[heading] = places.get(heading, 0) + 1
        if any(re.search(p, block, re.M) for p in NOT_COMMANDS):
            continue
        skip = next((why for p, why in SKIPPED.items() if re.search(p, block, re.M)), None)
        marks = [pytest.mark.skip(reason=skip)] if skip else []
        found.append(pytest.param(block, marks=marks, id=f"{heading} {places[heading]}"))
    return found


COMMANDS = commands()


def test_the_readme_shows_its_python_commands():
    shown = [c.values[0] for c in COMMANDS if not c.marks]
    python = [c for c in shown if "python3" in c]
    assert len(python) >= 3
    assert all(any(re.search(p, c) for p in EXPECTED) for c in python)


@pytest.fixture(scope="module")
def checkout(tmp_path_factory):
    """The checkout's top with `build` standing for the module's build folder, which the tests
    may have been given elsewhere."""
    top = tmp_path_factory.mktemp("checkout")
    for entry in TOP.iterdir():
        if entry.name != "build":
            (top / entry.name).symlink_to(entry)
    (top / "build").symlink_to(BUILD)
    return top


@pytest.mark.parametrize("command", COMMANDS)
def test_readme_command_runs_as_written(checkout, command):
    if "build/examples/" in command and not (BUILD / "examples").is_dir():
        pytest.skip("the build leaves the C++ examples out")
    environment = dict(os.environ)
    # Each command makes its own namespace rather than sharing the tests' one.
    environment.pop("NORVAK_IN_NETNS", None)
    environment.pop("PYTHONPATH", None)
    run = subprocess.run(["bash", "-e", "-c", command], cwd=checkout, env=environment,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stdout
    assert not FAILED.search(run.stdout), run.stdout
    for pattern, output in EXPECTED.items():
        if re.search(pattern, command):
            assert re.search(output, run.stdout), run.stdout
