"""The halvex package's tests, on the build's package (PYTHONPATH) and halvex-run (HALVEX_RUN), each
session with settings and a data folder of its own so that nobody's settings file or journal is read
or written."""

import os
import subprocess
import tempfile

import pytest

_home = tempfile.mkdtemp(prefix="halvex-python-tests-")
os.environ["XDG_CONFIG_HOME"] = os.path.join(_home, "config")
os.environ["XDG_DATA_HOME"] = os.path.join(_home, "data")

HALVEX_RUN = os.environ.get("HALVEX_RUN", "halvex-run")
SOURCE_DIR = os.environ.get("HALVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def halvex_run(*args, check=True):
    """halvex-run with the tests' settings: (exit status, standard output, standard error)."""
    done = subprocess.run([HALVEX_RUN, *args], capture_output=True, text=True, timeout=120)
    if check and done.returncode != 0:
        raise AssertionError(f"halvex-run {' '.join(args)} exited {done.returncode}: {done.stderr}")
    return done.returncode, done.stdout, done.stderr


@pytest.fixture
def run_cli():
    return halvex_run


@pytest.fixture(scope="session")
def cv_file(tmp_path_factory):
    """A cyclic voltammogram of the reversible couple, written by halvex-run."""
    path = tmp_path_factory.mktemp("cv") / "cv.asv"
    halvex_run("run", "--technique", "CV", "--link", "simulator", "--sim-cell", "reversible", "--sim-param",
               "CO=0", "--sim-param", "CR=1", "--sim-speed", "max", "--cell-on", "--quiet", "--set",
               "Current Range:50uA", "--set", "Upper Potential:600mV", "--set", "Lower Potential:-200mV",
               "--set", "Initial Potential:-200mV", "--out", str(path))
    return path


@pytest.fixture(scope="session")
def dpv_file(tmp_path_factory):
    """A differential pulse voltammogram of the reversible couple's oxidation, written by halvex-run."""
    path = tmp_path_factory.mktemp("dpv") / "dpv.asv"
    halvex_run("run", "--technique", "DPV", "--link", "simulator", "--sim-cell", "reversible", "--sim-param",
               "CO=0", "--sim-param", "CR=0.5", "--sim-speed", "max", "--cell-on", "--quiet", "--set",
               "Initial Potential:-200mV", "--set", "Final Potential:600mV", "--set", "Step Potential:4000uV",
               "--set", "Current Range:50uA", "--out", str(path))
    return path
