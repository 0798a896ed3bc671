#!/usr/bin/env python3
"""The main job (scripts/main-job): Navtask.exe under Wine against the chip simulator."""
import argparse
import contextlib
import errno
import fcntl
import glob
import importlib.machinery
import importlib.util
import os
import queue
import re
import shlex
import signal
import socket
import subprocess
import sys
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(TOP, "build", "win64")
WINE_TOOLS = os.path.join(TOP, "tools", "wine")
TARGETS = ["Navtask", "NavtaskSend", "modem_shim", "vnchipsim_native"]
BOARD = 1  # the chip of RF type 1, sampling at 72 MHz: the board the README names
DEFAULT_SECONDS = 120  # a cold start on the simulated sky fixes after about 40 s
# What ends a run in order, as Ctrl-C does: `kill` and `timeout` send SIGTERM, a closed terminal
# SIGHUP. Stopped before the job, the run's status is the shell's for a command ended by it.
STOPS = {signal.SIGINT: "Ctrl-C", signal.SIGTERM: "SIGTERM", signal.SIGHUP: "SIGHUP"}
SIMULATOR_UP_S = 20  # the simulator reads its sky and says how its clock starts within this
# What Navtask's exit code means (Navtask/MainLoop): the one line a failed run ends with.
EXIT_MEANINGS = {
    1: "the engine stopped abnormally",
    2: "nothing could be built, or the engine asserted",
    3: "the hardware layer failed",
}


class Stopped(Exception):
    """Ctrl-C before the job ran: the step under way was finished or undone."""


class Failed(Exception):
    """A step failed; its text names the cause in one line."""


class Places:
    """Where a run keeps what it makes: the prefix, each run's logs and the chip's clock."""

    def __init__(self, work):
        self.prefix = os.path.join(work, "wineprefix-mainjob")
        self.runs = os.path.join(work, "main-job")
        # The simulated chip's battery: its clock runs on between runs, as on a powered chip.
        self.chip_clock = os.path.join(self.runs, "chip-clock")
        self.lock = os.path.join(self.runs, "lock")  # held by the run using the folder
        self.nv_file = os.path.join(self.prefix, "drive_c", "ProgramData", "Vantrel", "Navtask",
                                    "vndata.bin")


class Progress:
    """A step's progress as a build tool shows it: one line rewritten on a terminal, elsewhere a
    line at each tenth of the way. Other lines pass through as they come."""

    def __init__(self, what, out=None):
        self.what = what
        self.out = out or sys.stdout
        self.tty = self.out.isatty()
        self.shown = -1
        self.open = False

    def step(self, done, total):
        if self.tty:
            self.out.write(f"\r\033[Kmain-job: {self.what} [{done}/{total}]")
            self.open = True
        elif done * 10 // max(total, 1) > self.shown:
            self.shown = done * 10 // max(total, 1)
            self.out.write(f"main-job: {self.what} [{done}/{total}]\n")
        self.out.flush()

    def line(self, text):
        self.end()
        self.out.write(text + "\n")
        self.out.flush()

    def end(self):
        if self.open:
            self.out.write("\n")
            self.open = False


class BuildOutput(Progress):
    """Ninja's lines: "[done/total] what" is progress, anything else (errors) passes."""

    STEP = re.compile(r"^\[(\d+)/(\d+)\] ")

    def __call__(self, text):
        step = self.STEP.match(text)
        if step:
            self.step(int(step.group(1)), int(step.group(2)))
        else:
            self.line(text)


class Lines:
    """A child's output read line by line on a thread of its own, passed on (to a callable taking
    one line) on the caller's thread, where printing from two threads cannot mix lines."""

    def __init__(self, stream, to):
        self.to = to
        self.queue = queue.Queue()
        self.ended = stream is None
        if stream is not None:
            threading.Thread(target=self.read, args=(stream,), daemon=True).start()

    def read(self, stream):
        for text in stream:
            self.queue.put(text.rstrip("\r\n"))
        self.queue.put(None)

    def pass_on(self, to_the_end=False):
        """Passes on what came so far, or everything up to the stream's end; the lines."""
        passed = []
        while not self.ended and (to_the_end or not self.queue.empty()):
            text = self.queue.get()
            if text is None:
                self.ended = True
            else:
                self.to(text)
                passed.append(text)
        return passed


class Terminal:
    """This program's output where its reader may go away under the run: a closed terminal
    (SIGHUP, or a write failing as a closed terminal's writes do before the shell passes its
    SIGHUP on), or a pipe whose reader ended with it (`| tee`). What is not taken goes nowhere
    and the run goes on to its orderly end."""

    def __init__(self):
        self.ttys = [fd for fd in (1, 2) if os.isatty(fd)]
        sys.stdout, sys.stderr = Guarded(sys.stdout), Guarded(sys.stderr)

    def closed(self):
        for fd in self.ttys:
            to_nowhere(fd)
        self.ttys = []


def to_nowhere(fd):
    nowhere = os.open(os.devnull, os.O_WRONLY)
    os.dup2(nowhere, fd)
    os.close(nowhere)


class Guarded:
    """A stream that a reader gone away cannot fail: what it did not take goes nowhere."""

    def __init__(self, stream):
        self.stream = stream

    def __getattr__(self, name):
        return getattr(self.stream, name)

    def write(self, text):
        return self.guard(self.stream.write, text)

    def flush(self):
        return self.guard(self.stream.flush)

    def guard(self, call, *args):
        try:
            return call(*args)
        except OSError as error:
            if error.errno not in (errno.EIO, errno.EPIPE):
                raise
            to_nowhere(self.stream.fileno())
            return call(*args)


class CtrlC:
    """Counts Ctrl-C, and SIGTERM and SIGHUP taken as it, from the first line on, so no step is
    cut off by a traceback.

    Every child runs in a session of its own: the terminal's Ctrl-C reaches this program only,
    and each step decides what it means for its child.
    """

    def __init__(self):
        self.count = 0
        self.last = signal.SIGINT
        self.terminal = Terminal()
        for number in STOPS:
            # nohup's run is meant to outlive its terminal.
            if number != signal.SIGHUP or signal.getsignal(number) != signal.SIG_IGN:
                signal.signal(number, self.caught)

    def caught(self, number, _):
        self.count += 1
        self.last = number
        if number == signal.SIGHUP:
            self.terminal.closed()

    def what(self):
        """What stopped the run, as its last line names it."""
        return STOPS[self.last]

    def again(self):
        """How the operator abandons a step being finished, in the words of what stopped it."""
        if self.last == signal.SIGINT:
            return "Ctrl-C again to abandon it"
        return f"{self.what()} received; another one, or Ctrl-C, abandons it"

    def run(self, command, what, finish, lines=None, tick=None, say=None):
        """Runs a preparation step to its end. On Ctrl-C a step that must not be left half-done
        (finish) goes on, and a second Ctrl-C ends it (the step then undoes itself); any other
        step ends at once. lines takes each line of the step's output (otherwise it goes straight
        to ours), tick the seconds since the step began, say this program's own lines (a line the
        tick leaves open must end before one). Raises Stopped after an interrupted step,
        CalledProcessError when the step failed by itself."""
        say = say or (lambda text: print(text, flush=True))
        seen = self.count
        child = subprocess.Popen(command, cwd=TOP, start_new_session=True,
                                 stdout=subprocess.PIPE if lines else None,
                                 stderr=subprocess.STDOUT if lines else None,
                                 text=True, errors="replace")
        output = Lines(child.stdout, lines)
        began = time.monotonic()
        told = False
        while child.poll() is None:
            time.sleep(0.1)
            if tick:
                tick(time.monotonic() - began)
            output.pass_on()
            if self.count == seen:
                continue
            if finish and self.count == seen + 1:
                if not told:
                    say(f"main-job: finishing {what} first ({self.again()})")
                    told = True
                continue
            os.killpg(child.pid, signal.SIGTERM)
            child.wait()
        output.pass_on(to_the_end=True)
        if self.count != seen:
            raise Stopped(what)
        if child.returncode != 0:
            raise subprocess.CalledProcessError(child.returncode, command)


def load_module(name, path):
    """A Python file without the .py ending (or any other) as a module."""
    sys.dont_write_bytecode = True  # nothing written beside the sources
    loader = importlib.machinery.SourceFileLoader(name, path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(name, loader))
    loader.exec_module(module)
    return module


def setup(ctrl_c):
    """The setup's own test of what is missing; the setup itself only when something is."""
    check = subprocess.run([os.path.join(TOP, "scripts", "setup"), "--check"], cwd=TOP,
                           start_new_session=True, stdout=subprocess.PIPE, text=True)
    if check.returncode == 0:
        return
    print(check.stdout, end="")
    print("main-job: running scripts/setup first", flush=True)
    ctrl_c.run([os.path.join(TOP, "scripts", "setup")], "the setup", finish=True)


def build(ctrl_c):
    """Configures the win64 tree once, then builds what the job runs, showing how far it is."""
    if not os.path.isfile(os.path.join(BUILD, "CMakeCache.txt")):
        print("main-job: configuring the win64 build (once)", flush=True)
        said = []
        try:
            ctrl_c.run(["cmake", "--preset", "win64"], "the build", finish=False,
                       lines=said.append)
        except subprocess.CalledProcessError:
            print("\n".join(said[-30:]), flush=True)
            raise
    output = BuildOutput("building " + ", ".join(TARGETS) + " (win64)")
    output.line(f"main-job: {output.what}")
    try:
        ctrl_c.run(["cmake", "--build", "--preset", "win64", "--target", *TARGETS], "the build",
                   finish=False, lines=output)
    finally:
        output.end()


@contextlib.contextmanager
def work_folder(places):
    """The work folder for this run alone: a second run in it would end the first one's Wine and
    share its chip's clock. The lock ends with this process, however it ends; no child holds it."""
    os.makedirs(places.runs, exist_ok=True)
    with open(places.lock, "a+") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            lock.seek(0)
            holder = lock.read().strip()
            raise Failed(f"the work folder {os.path.dirname(places.runs)} is in use by another "
                         f"main job (process {holder or 'unknown'}): wait for its end or name "
                         "another folder with --work") from None
        lock.truncate(0)
        lock.write(f"{os.getpid()}\n")
        lock.flush()
        yield


def prepare_prefix(ctrl_c, places):
    # A server left by a killed run would refuse this run's own.
    stop_wine(places)
    making = not os.path.isfile(os.path.join(places.prefix, ".vn-ready"))
    progress = Progress(f"making the Wine prefix {places.prefix} (once, about a minute)")
    if making:
        progress.line(f"main-job: {progress.what}")

    shown = [None]

    def tick(seconds):
        if progress.tty and int(seconds) != shown[0]:
            shown[0] = int(seconds)
            progress.out.write(f"\r\033[Kmain-job: making the Wine prefix: {shown[0]} s")
            progress.out.flush()
            progress.open = True

    began = time.monotonic()
    try:
        ctrl_c.run([os.path.join(WINE_TOOLS, "wine-prefix"), places.prefix], "the Wine prefix",
                   finish=True, tick=tick if making else None, say=progress.line)
    finally:
        progress.end()
    if making:
        print(f"main-job: Wine prefix made in {time.monotonic() - began:.0f} s", flush=True)
    print("main-job: starting Wine and writing Navtask's settings", flush=True)
    ctrl_c.run([os.path.join(WINE_TOOLS, "wine-server"), "start", places.prefix],
               "the Wine server", finish=True)


def stop_wine(places):
    if os.path.isdir(places.prefix):
        subprocess.run([os.path.join(WINE_TOOLS, "wine-server"), "stop", places.prefix],
                       start_new_session=True)


def expectation(seconds, nv_file, clock_kept):
    if not nv_file:
        start = ("a cold start (no NV file yet): expect a fix in about 40 s; the next run starts "
                 "from the NV file this one leaves, on the chip's kept clock, and fixes within "
                 "seconds while the stored orbits are current")
    elif clock_kept:
        start = ("a start from the NV file on the chip's kept clock: expect a fix within seconds "
                 "while the stored orbits are current (hours after the last run the chip must "
                 "collect them again: about 40 s)")
    else:
        start = ("a start from the NV file on a chip whose clock started afresh: the chip must "
                 "find the time again, expect a fix in about 40 s")
    return f"main-job: runs {seconds:g} s, {start}"


class Simulator:
    """The chip simulator on the port's far side, in a session of its own (Ctrl-C is this
    program's to handle), its messages shown as they come and kept."""

    def __init__(self, command, port):
        self.process = subprocess.Popen(command, stdin=port.master, stdout=port.master,
                                        stderr=subprocess.PIPE, text=True, errors="replace",
                                        start_new_session=True)
        self.said = []
        self.messages = Lines(self.process.stderr, self.say)

    def say(self, text):
        print(text, flush=True)
        self.said.append(text)

    def show(self):
        """Prints what it said since the last call; the lines."""
        return self.messages.pass_on()

    def failure(self):
        """The cause of its end, in its own words when it said any."""
        self.process.wait()
        self.messages.pass_on(to_the_end=True)
        cause = self.said[-1] if self.said else f"exit status {self.process.returncode}"
        return f"the chip simulator ended: {cause}"

    def clock_kept(self):
        """Waits until it says how its clock starts; whether it runs on from the last run."""
        end = time.monotonic() + SIMULATOR_UP_S
        while time.monotonic() < end:
            for text in self.show():
                if "the chip's clock" in text:
                    return "runs on" in text
            if self.process.poll() is not None:
                raise Failed(self.failure())
            time.sleep(0.05)
        raise Failed(f"the chip simulator said nothing of its clock in {SIMULATOR_UP_S} s")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()
        self.messages.pass_on(to_the_end=True)


def bind_udp(port):
    """The NMEA socket, bound before anything else: a taken port is told at once."""
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        udp.bind(("127.0.0.1", port))
    except OSError as error:
        udp.close()
        raise Failed(f"cannot receive NMEA on UDP port {port} ({error.strerror}): name a free "
                     "port with --udp, or 0 for any free one") from None
    udp.settimeout(0.2)
    return udp


def exit_cause(code, syslog, closed):
    """One line on why Navtask ended as it did; closed: after the job's Close."""
    if code is None:
        return "Navtask did not end within 20 s of Close and was killed"
    reason = re.findall(r"Engine stopped, reason [^\r\n]*", syslog)
    if code == 0 and not closed:
        # Wine ends its programs with 0 when their server is stopped under them.
        return ("Navtask ended before the job sent Close (exit code 0): something ended it from "
                "outside, such as a stop of its Wine server"
                + (f"; {reason[-1]}" if reason else ""))
    meaning = EXIT_MEANINGS.get(code, "an unknown failure")
    return f"Navtask ended with exit code {code}, {meaning}" + (
        f": {reason[-1]}" if reason else " (see the syslog)")


def simulator_command(options, places, boards):
    """The simulator plays the job's board and shows the test data's sky unless told otherwise."""
    chipsim = [os.path.join(BUILD, "tools", "chipsim", "vnchipsim"), *boards[BOARD]["chipsim"],
               f"--clock-file={places.chip_clock}"]
    chipsim += [f"--{name}={value}" for name, value in
                (("nav", options.nav), ("truth", options.truth), ("seed", options.seed))
                if value is not None]
    return chipsim + (["--no-sky"] if options.no_sky else [])


def run_job(ctrl_c, options, places, udp):
    e2e = load_module("navtask_e2e", os.path.join(TOP, "tests", "Navtask", "e2e", "navtask-e2e"))
    comport = load_module("comport", os.path.join(TOP, "tools", "pty", "comport.py"))
    args = argparse.Namespace(
        wine_run=os.path.join(WINE_TOOLS, "wine-run"),
        wine_server=os.path.join(WINE_TOOLS, "wine-server"),
        prefix=places.prefix,
        navtask=os.path.join(BUILD, "Navtask", "Navtask.exe"),
        send=os.path.join(BUILD, "tests", "NavtaskSend.exe"),
        workdir=places.runs)
    # A run keeps its logs, not its copy of the program (10 MB each): those of runs that were
    # killed go too, unused now that this run holds the folder.
    for copy in glob.glob(os.path.join(places.runs, "navtask-e2e-*", "Navtask.exe")):
        os.remove(copy)
    h = e2e.Harness(args)
    try:
        h.fixture(udp_port=udp.getsockname()[1], com_port=r"\\.\COM5")
        job = h.windows_path(h.write_job("main-job.xml", e2e.periodic_job(BOARD)))
        if ctrl_c.count:
            raise Stopped("the settings")
        with comport.ComPort(places.prefix, "com5") as port:
            simulator = Simulator(simulator_command(options, places, e2e.BOARDS), port)
            try:
                clock_kept = simulator.clock_kept()
                print(expectation(options.seconds, os.path.exists(places.nv_file), clock_kept),
                      flush=True)
                env = comport.with_modem_shim(os.path.join(BUILD, "tests", "libmodemshim.so"))
                return navtask(ctrl_c, options, places, h, job, udp, simulator, env, e2e.gga_fix)
            finally:
                # After Navtask: its Close puts the chip in standby and writes the NV file.
                simulator.stop()
    finally:
        os.remove(h.program)


def navtask(ctrl_c, options, places, h, job, udp, simulator, env, gga_fix):
    """Navtask on the job until the time is up, Ctrl-C, or either end of the line stops."""
    print(f"Navtask {job} main, NMEA on UDP port {udp.getsockname()[1]}", flush=True)
    began = time.monotonic()
    run = h.start(job, "main", env=env)
    first_fix = None
    failure = None
    while time.monotonic() < began + options.seconds and not ctrl_c.count:
        if run.poll() is not None:
            break
        if simulator.process.poll() is not None:
            failure = simulator.failure()
            break
        simulator.show()
        try:
            sentence = udp.recvfrom(4096)[0].decode("ascii", "replace")
        except socket.timeout:
            continue
        sys.stdout.write(sentence)
        if first_fix is None and gga_fix(sentence):
            first_fix = time.monotonic() - began
            sys.stdout.write(f"main-job: first fix {first_fix:.1f} s after Navtask started\n")
        sys.stdout.flush()
    closed = run.poll() is None
    if closed:
        print("main-job: sending Close", flush=True)
        h.send("Close")
    code, out = h.wait_exit(run)
    print(out, end="")
    print(f"exit code: {code}")
    for what, pattern in (("syslog", "*-S-*.txt"), ("NMEA log", "*-N-*.log")):
        for path in sorted(glob.glob(os.path.join(h.logs, pattern))):
            print(f"{what}: {path}")
    print(f"NV file: {places.nv_file}" + ("" if os.path.exists(places.nv_file)
                                          else " (not written)"), flush=True)
    if failure:
        raise Failed(failure)
    if code != 0 or not closed:
        raise Failed(exit_cause(code, h.syslog(), closed))
    return 0


def run_time(text):
    seconds = float(text)
    if not seconds > 0:  # nan too; inf runs until Ctrl-C
        raise argparse.ArgumentTypeError(f"{text} is no run time (seconds above 0)")
    return seconds


def port_number(text):
    number = int(text)
    if not 0 <= number <= 65535:
        raise argparse.ArgumentTypeError(f"{number} is no UDP port (0-65535)")
    return number


def main():
    ctrl_c = CtrlC()  # before anything else: Ctrl-C at any moment ends in order
    parser = argparse.ArgumentParser(prog="main-job", description=__doc__)
    parser.add_argument("--seconds", type=run_time, default=DEFAULT_SECONDS,
                        help=f"how long it runs (default {DEFAULT_SECONDS})")
    parser.add_argument("--udp", type=port_number, default=0,
                        help="the NMEA UDP port (0: any free)")
    parser.add_argument("--nav", help="the sky's RINEX navigation file (default: the test data's)")
    parser.add_argument("--truth", help="the receiver's ECEF X,Y,Z in m (default: the station)")
    parser.add_argument("--seed", type=int, help="the simulated receiver and its noise (default 1)")
    parser.add_argument("--no-sky", action="store_true", help="every chip channel stays idle")
    parser.add_argument("--work", default=BUILD,
                        help="where the prefix, the runs' logs and the chip's clock are kept "
                             "(default build/win64)")
    options = parser.parse_args()
    places = Places(os.path.abspath(options.work))
    try:
        if options.nav and not os.path.isfile(options.nav):
            raise Failed(f"no navigation file {options.nav}")
        udp = bind_udp(options.udp)
        with work_folder(places):
            try:
                setup(ctrl_c)
                build(ctrl_c)
                prepare_prefix(ctrl_c, places)
                return run_job(ctrl_c, options, places, udp)
            finally:
                stop_wine(places)
    except Stopped as stopped:
        print(f"main-job: stopped by {ctrl_c.what()} during {stopped}", flush=True)
        return 128 + ctrl_c.last
    except subprocess.CalledProcessError as failed:
        print(f"main-job: {shlex.join(failed.cmd)} failed (exit status {failed.returncode})",
              file=sys.stderr, flush=True)
        return 1
    except Failed as failed:
        print(f"main-job: {failed}", file=sys.stderr, flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(main())
