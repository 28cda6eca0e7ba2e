#!/usr/bin/python3
"""Runs a test under a sanitizer with the reports of the test and of every process it starts
written to files of their own, and judges them: the run fails on a report of a fault, also one
of a child that was killed or whose output the test kept to itself.

    sanitized_run.py thread|address [--library MODULE]... -- COMMAND [ARG]...

(--library adds a module whose frames count as the library's.)

A child ended with SIGKILL never reaches the sanitizer's exit code, and a child whose standard
error goes to a pipe or a file shows its report to nobody: through `log_path`, each process's
reports go to <folder>/report.<pid> as they are found, whatever becomes of the process later.
They are copied to standard error while the test runs (so a test that hangs still shows them),
and judged once it ended.

Under ThreadSanitizer its exit code is turned off (`exitcode=0`), so that a test's own failure
is never replaced by it; a report file then fails the run unless everything in it is
understood: the closing count of warnings, and lock-order cycles among the DDS library's own
mutexes, which are printed but do not count. ThreadSanitizer's suppressions cannot name such a
cycle. The library is not instrumented: a stack shows of it only the function that called the
lock (often a C++ runtime template that it inlined, such as std::mutex::lock) and, above the
frames of ours, the function that called into our code. A `deadlock:` entry is matched against
every frame of every stack of the report, the threads' creation included: one naming the
library's module matches the frame that called our listener too, so it would hide a cycle of our
own mutexes taken in a callback; one naming the runtime's templates matches our own locks.
Here a cycle does not count only when every frame of every stack where one of its mutexes was
taken (with second_deadlock_stack=1, the mutex held as well as the one taken) lies in a library
module. The project's code calls the lock of its own mutexes itself, so such a stack has a frame
of the project right below the lock: a cycle with a mutex of the project is a fault. So is one
with a library mutex taken inside a call of the project, unless the library itself called the
function of ours that made the call (the frames shown are the callers of instrumented functions).
What still passes: a mutex of the project taken again by std::condition_variable::wait (in the
C++ runtime) in a function of ours that the library called directly, as no frame of ours shows.
Under AddressSanitizer the exit code stays (its errors end the process), and the run fails on
any error or runtime error that a report file holds.

GCC links UndefinedBehaviorSanitizer as a runtime of its own beside ASan's. Its `log_path` never
reaches its own report file: it applies it through `__sanitizer_set_report_path`, which resolves
to the ASan runtime's copy (loaded first), so its report text stays on standard error (discarded
for many children) and the path replaces ASan's (left unset, it would send ASan's later reports
back to standard error). Its summary line, though, is printed through
`__sanitizer_report_error_summary`, ASan's too, so into ASan's report file: UBSan gets the same
`log_path` and prints that line (`print_summary=1`, with the kind of fault:
`report_error_type=1`), and the run fails on it as on an ASan error.
"""
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

LIBRARY_MODULES = ["libfastrtps.so", "libfastcdr.so", "libstdc++.so", "libtsan.so"]
TSAN_SEPARATOR = "=================="
TSAN_COUNT = re.compile(r"^ThreadSanitizer: reported \d+ warnings$")
ASAN_FAULT = re.compile(
    r"ERROR: \w+Sanitizer|runtime error:|SUMMARY: UndefinedBehaviorSanitizer|CHECK failed")
# "    #3 function file:line (module+0x1f)", or "(module+0x1f) (BuildId: ...)".
FRAME = re.compile(r"^\s+#\d+ .*\(([^()\s]+)\+0x[0-9a-f]+\)(?: \(BuildId: [0-9a-f]+\))?$")


def is_library_frame(line, libraries):
    match = FRAME.match(line)
    if not match:
        return False
    module = os.path.basename(match.group(1))
    return any(module.startswith(library) for library in libraries)


def is_library_cycle(block, libraries):
    """Whether a ThreadSanitizer report is a lock-order cycle all of whose mutexes were taken
    with library frames only on the stack."""
    if "WARNING: ThreadSanitizer: lock-order-inversion" not in block[0]:
        return False
    stacks = []
    current = None
    for line in block[1:]:
        if re.match(r"^  \S", line):  # the heading of a stack, or of something else
            current = [] if re.search(r"\bacquired\b.*:$", line) else None
            if current is not None:
                stacks.append(current)
        elif current is not None and line.strip():
            current.append(line)
    return bool(stacks) and all(
        stack and all(is_library_frame(line, libraries) for line in stack) for stack in stacks)


def judge(text, sanitizer, libraries):
    """The faults among a report file's reports, and the library cycles that do not count."""
    lines = text.splitlines()
    if sanitizer == "address":
        return [line for line in lines if ASAN_FAULT.search(line)], []
    faults, ignored = [], []
    i = 0
    while i < len(lines):
        line = lines[i]
        if line == TSAN_SEPARATOR and i + 1 < len(lines) and lines[i + 1] != TSAN_SEPARATOR:
            end = i + 1
            while end < len(lines) and lines[end] != TSAN_SEPARATOR:
                end += 1
            block = lines[i + 1:end]
            # A report cut short (its process killed while it wrote it) is judged a fault.
            if end < len(lines) and is_library_cycle(block, libraries):
                ignored.append(block[0])
            else:
                faults.append(block[0])
            i = end + 1
        elif line and line != TSAN_SEPARATOR and not TSAN_COUNT.match(line):
            faults.append(line)
            i += 1
        else:
            i += 1
    return faults, ignored


class Copier:
    """Copies what appears in the report folder to standard error while the test runs."""

    def __init__(self, folder):
        self.folder = folder
        self.offsets = {}
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def copy(self):
        with self.lock:
            for name in sorted(os.listdir(self.folder)):
                path = os.path.join(self.folder, name)
                with open(path, "rb") as file:
                    file.seek(self.offsets.get(name, 0))
                    data = file.read()
                if data:
                    self.offsets[name] = self.offsets.get(name, 0) + len(data)
                    sys.stderr.buffer.write(data)
                    sys.stderr.flush()

    def run(self):
        while not self.stop.wait(0.2):
            self.copy()

    def finish(self):
        self.stop.set()
        self.thread.join()
        self.copy()


def with_option(environment, name, options):
    current = environment.get(name, "")
    environment[name] = current + (":" if current else "") + options


PRCTL = ctypes.CDLL(None, use_errno=True).prctl
PR_SET_PDEATHSIG = 1


def die_with_runner():
    # Run in the child between fork and exec: the test is killed with this runner, as CTest
    # kills a test that ran out of time.
    PRCTL(PR_SET_PDEATHSIG, signal.SIGKILL)


def main(argv):
    sanitizer = argv[0] if argv else ""
    argv = argv[1:]
    libraries = list(LIBRARY_MODULES)
    while len(argv) >= 2 and argv[0] == "--library":
        libraries.append(argv[1])
        argv = argv[2:]
    if sanitizer not in ("thread", "address") or len(argv) < 2 or argv[0] != "--":
        sys.stderr.write(__doc__)
        return 2
    command = argv[1:]
    folder = tempfile.mkdtemp(prefix="norvak-sanitizer-reports-")
    try:
        environment = dict(os.environ)
        log = "log_path=" + os.path.join(folder, "report")
        if sanitizer == "thread":
            with_option(environment, "TSAN_OPTIONS", log + ":exitcode=0")
        else:
            with_option(environment, "ASAN_OPTIONS", log)
            with_option(environment, "UBSAN_OPTIONS", log + ":print_summary=1:report_error_type=1")
        try:
            # Before the copier's thread starts: the child runs Python code until its exec.
            test = subprocess.Popen(command, env=environment, preexec_fn=die_with_runner)
        except OSError as error:
            sys.stderr.write("sanitized_run: cannot start %s: %s\n" % (command[0], error))
            return 127
        copier = Copier(folder)
        for sig in (signal.SIGTERM, signal.SIGINT):
            signal.signal(sig, lambda number, _: test.send_signal(number))
        status = test.wait()
        copier.finish()
        faults = []
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), errors="replace") as file:
                found, ignored = judge(file.read(), sanitizer, libraries)
            pid = name.rsplit(".", 1)[-1]
            whose = "the test" if pid == str(test.pid) else "process " + pid + " it started"
            for header in ignored:
                sys.stderr.write("sanitized_run: not counted, a lock cycle among the library's "
                                 "own mutexes only, of %s: %s\n" % (whose, header))
            faults += ["%s: %s" % (whose, header) for header in found]
        for fault in faults:
            sys.stderr.write("sanitized_run: a report of a fault, of %s\n" % fault)
        if faults:
            sys.stderr.write("sanitized_run: the test fails on %d report(s) of a fault\n" %
                             len(faults))
        if status < 0:
            return 128 - status
        if status == 0 and faults:
            return 1
        return status
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
