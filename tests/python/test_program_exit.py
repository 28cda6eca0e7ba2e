"""A program whose daemon thread still uses a Robot and a Model when the interpreter exits:
the library's threads are caught wherever they are by the process's teardown. Every run must
end with code 0 and print no warning, error or crash. The program runs several times, some
at once, each on a simulated robot of its own (the robot answers one program at a time)."""
import concurrent.futures
import subprocess
import sys
import textwrap

from conftest import SimProcess, unique_serial

PROGRAM = textwrap.dedent("""\
    import sys, threading, time, norvakoxa as oxa
    ready = threading.Event()
    def worker():
        r = oxa.Robot(sys.argv[1], ["127.0.0.1"]); m = oxa.Model(r); ready.set()
        while True: r.states(); r.plan_list(); m.g()
    threading.Thread(target=worker, daemon=True).start(); ready.wait(30); time.sleep(0.5)
    print("exiting", flush=True)
    """)

LANES = 4  # programs at once
RUNS_PER_LANE = 3


def run_program(serial):
    done = subprocess.run([sys.executable, "-c", PROGRAM, serial], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=120)
    return done.returncode, done.stdout


def lane(serial):
    return [run_program(serial) for _ in range(RUNS_PER_LANE)]


def test_program_ending_while_its_daemon_thread_uses_a_robot_exits_cleanly():
    sims = [SimProcess(unique_serial()) for _ in range(LANES)]
    try:
        with concurrent.futures.ThreadPoolExecutor(LANES) as pool:
            results = [run for runs in pool.map(lane, [s.serial for s in sims]) for run in runs]
    finally:
        for sim in sims:
            sim.stop()
    bad = [(code, out) for code, out in results
           if code != 0 or "exiting\n" not in out
           or any(word in out.split("exiting\n", 1)[1]
                  for word in ("[warning]", "[error]", "[critical]", "Traceback", "terminate"))]
    assert not bad, "\n\n".join(f"exit code {code}:\n{out}" for code, out in bad)
