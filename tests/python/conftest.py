"""Shared fixtures: the module, and a simulated robot controller in a process of its own with
one Robot connected to it over the real wire (loopback only)."""
import os
import pathlib
import random
import select
import subprocess
import time
import warnings

import numpy
import pytest

import norvakoxa

LOOPBACK = ["127.0.0.1"]


def sim_robot_path():
    """The simulator executable: $NORVAK_SIM_ROBOT, else next to the module's build folder."""
    given = os.environ.get("NORVAK_SIM_ROBOT")
    if given:
        return pathlib.Path(given)
    return pathlib.Path(norvakoxa.__file__).resolve().parent.parent / "sim" / "norvak_sim_robot"


class SimProcess:
    """norvak_sim_robot run with its control commands read from standard input."""

    def __init__(self, serial, *extra):
        path = sim_robot_path()
        if not path.exists():
            pytest.fail(f"simulated robot not built: {path} (set NORVAK_SIM_ROBOT)")
        self.serial = serial
        self.proc = subprocess.Popen(
            [str(path), "--serial", serial, "--rate-hz", "250", "--plan-ms", "400",
             "--primitive-ms", "400", "--control-stdin", *extra],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        line = self._read_line(timeout=20)
        if not line.startswith("ready"):
            self.stop()
            pytest.fail(f"simulated robot did not start: {line!r}")

    def _read_line(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            return ""
        return self.proc.stdout.readline().strip()

    def _ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self._read_line(timeout=10)

    def command(self, *words):
        """Sends one control command; texts are sent as the hex of their bytes."""
        encoded = [w.hex() if isinstance(w, bytes) else str(w) for w in words]
        answer = self._ask(" ".join(encoded))
        assert answer == "ok", f"simulator refused {words!r}: {answer!r}"

    def requests(self):
        """The number of remote-call requests the robot has received so far."""
        answer = self._ask("requests")
        word, _, count = answer.partition(" ")
        assert word == "ok" and count.isdigit(), f"simulator answered {answer!r}"
        return int(count)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def safety_access_code():
    """The safety settings' access code the library is built with: $NORVAK_SAFETY_ACCESS_CODE,
    else the build setting in the cache of the module's build folder."""
    given = os.environ.get("NORVAK_SAFETY_ACCESS_CODE")
    if given:
        return given
    cache = pathlib.Path(norvakoxa.__file__).resolve().parent.parent / "CMakeCache.txt"
    if cache.exists():
        for line in cache.read_text().splitlines():
            if line.startswith("NORVAK_SAFETY_ACCESS_CODE:"):
                return line.split("=", 1)[1]
    return None


SAFETY_CODE = safety_access_code()


def unique_serial():
    return f"Vorna4-{os.getpid() % 100000:05d}{random.randint(0, 9999):04d}"


@pytest.fixture(scope="session")
def sim():
    process = SimProcess(unique_serial())
    yield process
    process.stop()


@pytest.fixture(scope="session")
def robot(sim):
    return norvakoxa.Robot(sim.serial, LOOPBACK, verbose=False)


@pytest.fixture
def own_sim():
    """A simulated robot of the test's own, for a test that leaves on it names that are not
    UTF-8 and cannot be removed: on the shared one they would fail every later listing."""
    process = SimProcess(unique_serial())
    yield process
    process.stop()


@pytest.fixture
def own_robot(own_sim):
    """A Robot connected to own_sim, in IDLE."""
    robot = norvakoxa.Robot(own_sim.serial, LOOPBACK, verbose=False)
    assert wait_until(lambda: robot.mode() == norvakoxa.Mode.IDLE)
    return robot


@pytest.fixture
def idle_robot(robot, sim):
    """The shared robot, brought back to IDLE with nothing running."""
    sim.command("reset")
    deadline = time.monotonic() + 3
    while robot.mode() != norvakoxa.Mode.IDLE and time.monotonic() < deadline:
        time.sleep(0.01)
    return robot


def wait_until(predicate, timeout=3.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def numpy_matrix(rows):
    """A NumPy matrix, whose items stay two-dimensional, without its pending-removal warning."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)
        return numpy.matrix(rows)
