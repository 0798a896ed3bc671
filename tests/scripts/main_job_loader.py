"""The main job's module (scripts/main_job.py) loaded for its tests, with nothing written beside
the sources."""
import importlib.util
import os
import signal
import sys

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def main_job_module():
    sys.dont_write_bytecode = True
    spec = importlib.util.spec_from_file_location(
        "main_job", os.path.join(TOP, "scripts", "main_job.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def keep_stop_signals(test):
    """The signals the main job takes as Ctrl-C set back after the test as they were before."""
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        test.addCleanup(signal.signal, number, signal.getsignal(number))
