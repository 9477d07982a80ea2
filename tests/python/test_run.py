"""halvex.Instrument runs through halvex-run's run core: the same data, the same refusals, a stop."""

import os
import signal

import numpy as np
import pytest

import halvex

# The resistor with the converter's noise off: the simulated workstation then reads the same values
# run after run at any speed.
RESISTOR = ["--link", "simulator", "--sim-cell", "resistor", "--sim-noise", "0", "--sim-speed", "max", "--cell-on"]
CASES = {
    "CV": {"Current Range": "200uA", "Segments": "2", "Scan Rate": "500mV/s"},
    "DPV": {"Current Range": "200uA", "Initial Potential": "-200mV", "Final Potential": "200mV"},
    "CA": {"Current Range": "200uA", "Initial Potential": "300mV", "Final Potential": "-300mV",
           "Initial Time": "200ms", "Final Time": "200ms"},
}


@pytest.mark.parametrize("technique", sorted(CASES))
def test_a_run_equals_halvex_runs_data_file_of_the_same_settings(technique, tmp_path, run_cli):
    settings = CASES[technique]
    path = tmp_path / "cli.asv"
    run_cli("run", "--technique", technique, *RESISTOR, "--quiet", "--out", str(path),
            *[arg for key, value in settings.items() for arg in ("--set", f"{key}:{value}")])
    expected = halvex.read(path)
    seen = []
    result = halvex.Instrument("simulator", cell="resistor", noise=0, speed="max").run(
        technique, settings, on_points=lambda curve, x, y: seen.append((curve, len(x))))
    assert result.technique == technique
    # The summary line by line but its first, the time of the run.
    assert result.summary_lines[1:] == expected.summary_lines[1:]
    assert len(result.curves) == len(expected.curves)
    for got, want in zip(result.curves, expected.curves):
        assert (got.title, got.x_title, got.y_title) == (want.title, want.x_title, want.y_title)
        assert got.x.tobytes() == want.x.tobytes()
        assert got.y.tobytes() == want.y.tobytes()
    assert seen and all(n > 0 for _, n in seen)
    # Saved by the module, the file reads back as the result.
    again = tmp_path / "py.asv"
    halvex.write(again, result)
    assert halvex.read(again).curves[-1].y.tobytes() == expected.curves[-1].y.tobytes()


def test_out_saves_the_data_file_and_the_journal_goes(tmp_path):
    out = tmp_path / "run.asv"
    result = halvex.Instrument(cell="resistor", noise=0, speed="max").run("LSV", {"Current Range": "200uA"},
                                                                         out=out)
    assert halvex.read(out).curves[0].y.tobytes() == result.curves[0].y.tobytes()
    journal = os.path.join(os.environ["XDG_DATA_HOME"], "Halvex", "journal")
    assert not os.path.isdir(journal) or not [f for f in os.listdir(journal) if not f.startswith(".")]


@pytest.mark.parametrize("technique, settings, instrument, message", [
    ("CV", {"Scan Rate": "-5mV/s"}, {}, "Parameters error!\nScan Rate: -5 mV/s; it must be a number above 0."),
    ("CV", {"Sweep Speed": "1"}, {}, 'The CV technique has no parameter "Sweep Speed"'),
    ("XYZ", {}, {}, "Unknown technique: XYZ"),
    ("CV", {}, {"cell": "lemonade"}, "Unknown simulated cell: lemonade"),
    ("CV", {}, {"cell": "resistor", "flux": "2"}, "Unknown simulator parameter: flux"),
])
def test_refusals_are_raised_with_halvex_runs_messages(technique, settings, instrument, message, run_cli):
    with pytest.raises(halvex.Refused) as refused:
        halvex.Instrument("simulator", speed="max", **instrument).run(technique, settings)
    assert str(refused.value).startswith(message)
    assert refused.value.result is None
    # halvex-run says the same on the same settings.
    args = ["run", "--technique", technique, "--link", "simulator", "--sim-speed", "max", "--out", "/tmp/never.asv"]
    args += [arg for key, value in settings.items() for arg in ("--set", f"{key}:{value}")]
    if "cell" in instrument:
        args += ["--sim-cell", instrument["cell"]]
    args += [arg for key, value in instrument.items() if key != "cell" for arg in ("--sim-param", f"{key}={value}")]
    status, _, err = run_cli(*args, check=False)
    assert status == 2 and err.startswith(message)


def test_a_keyboard_interrupt_stops_the_run_and_keeps_what_was_measured():
    instrument = halvex.Instrument("simulator", cell="resistor", speed=1)
    points = []

    def interrupt(curve, x, y):
        points.append(len(x))
        if sum(points) >= 20 and len(points) == 1 or len(points) == 3:
            os.kill(os.getpid(), signal.SIGINT)  # Ctrl+C

    # A 20 s sweep in real time, stopped within a second of the first points.
    with pytest.raises(KeyboardInterrupt) as stopped:
        instrument.run("LSV", {"Current Range": "200uA", "Scan Rate": "50mV/s", "Initial Potential": "-500mV",
                               "Final Potential": "500mV"}, on_points=interrupt)
    result = stopped.value.result
    assert result is instrument.last_result and result.stopped_by == "SIGINT"
    measured = len(result.curves[0])
    assert 0 < measured < 500
    assert np.all(np.diff(result.curves[0].x) > 0)
    # Python's own Ctrl+C is back once the run is over.
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_an_exception_in_the_callback_stops_the_run_and_is_raised():
    def fail(curve, x, y):
        raise ZeroDivisionError("from the callback")

    instrument = halvex.Instrument("simulator", cell="resistor", speed=1)
    with pytest.raises(ZeroDivisionError, match="from the callback") as raised:
        instrument.run("LSV", {"Current Range": "200uA", "Scan Rate": "50mV/s"}, on_points=fail)
    assert raised.value.result is instrument.last_result
    assert 0 < len(instrument.last_result.curves[0]) < 500
