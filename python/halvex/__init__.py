"""Halvex from Python: data files as numpy arrays, runs on the instrument with live callbacks, and the
program's own peak search, smoothing and standard curves.

    import halvex
    data = halvex.read("cv.asv")
    curve = data.curves[0]            # curve.x (V), curve.y (uA): numpy arrays
    for p in halvex.peaks(data):
        print(p.label, p.potential, p.height)

Everything here is the program's own code (the data file reader and writer, the run core of halvex-run,
analysis/), so a file, a run or a peak comes out exactly as the program and halvex-run give it.
"""

import dataclasses
import signal as _signal
import warnings

import numpy as np

from . import _core

__version__ = _core.__version__

__all__ = ["Curve", "Data", "Instrument", "Peak", "Peaks", "Refused", "StandardCurve", "peaks", "read",
           "smooth", "standard_curve", "write", "__version__"]


class Refused(RuntimeError):
    """What the program refuses (a run, its settings, the instrument), with the program's own message.

    `result` holds what a run measured before it ended so (an instrument lost, a full buffer), or None.
    """

    def __init__(self, message, result=None):
        super().__init__(message)
        self.result = result


def _split_title(title):
    """ "Potential(V)" -> ("Potential", "V"); a title without a unit gives ("Title", "")."""
    title = title or ""
    if title.endswith(")") and "(" in title:
        at = title.rindex("(")
        return title[:at].strip(), title[at + 1:-1]
    return title, ""


def _summary_dict(lines):
    summary = {}
    for line in lines:
        key, sep, value = line.partition(":")
        summary[key] = value if sep else None
    return summary


def _summary_lines(summary):
    return [key if value is None else f"{key}:{value}" for key, value in summary.items()]


class Curve:
    """One curve: `x` (potential in V, or time in s) and `y` (current in uA, charge in uC or potential)
    as numpy arrays, with the names and units of the chart's axes."""

    def __init__(self, x, y, title="", x_title="Potential(V)", y_title="Current(uA)", index=0, source=None):
        self.x = np.asarray(x, dtype=np.float64)
        self.y = np.asarray(y, dtype=np.float64)
        self.title = title
        self.x_title = x_title
        self.y_title = y_title
        self.index = index
        # The file it came from, for a peak search with its file's direction and baseline: the chart,
        # the summary and the curves as read (not the Data, which holds the curve: no cycle to collect).
        self._source = source

    x_name = property(lambda self: _split_title(self.x_title)[0])
    x_unit = property(lambda self: _split_title(self.x_title)[1])
    y_name = property(lambda self: _split_title(self.y_title)[0])
    y_unit = property(lambda self: _split_title(self.y_title)[1])

    def __len__(self):
        return len(self.x)

    def __repr__(self):
        return (f"<halvex.Curve {self.index} {self.title!r}: {len(self)} points, "
                f"{self.x_name} ({self.x_unit}) / {self.y_name} ({self.y_unit})>")


class Data:
    """A data file's contents, or a run's result.

    summary: the parameter summary as a dict ("Scan Rate" -> "100mV/s"), in the file's order;
    info: the experiment information the file holds beside it (a dict), or None;
    curves: the Curve of every series; technique: the summary's "Experiment Type".
    A run's result also says `stopped_by` (None, "timeout", or the signal's name) and the run's
    `messages`.
    """

    def __init__(self, summary=None, curves=None, info=None, chart=None):
        self.summary = dict(summary or {})
        self.curves = list(curves or [])
        self.info = info
        self._chart = chart
        self.stopped_by = None
        self.messages = ""

    @classmethod
    def _of(cls, contents):
        data = cls(_summary_dict(contents["summary"]), info=contents["info"], chart=contents["chart"])
        curves = contents["curves"]
        x_title = curves[0]["x_title"] if curves else ""
        y_title = curves[0]["y_title"] if curves else ""
        source = (data._chart, list(contents["summary"]), x_title, y_title,
                  [(c["title"], c["x"], c["y"]) for c in curves])
        data.curves = [Curve(c["x"], c["y"], c["title"], c["x_title"], c["y_title"], i, source)
                       for i, c in enumerate(curves)]
        return data

    @property
    def summary_lines(self):
        return _summary_lines(self.summary)

    @property
    def technique(self):
        return self.summary.get("Experiment Type")

    def __repr__(self):
        return f"<halvex.Data {self.technique}: {len(self.curves)} curves>"


def read(path):
    """The data file (.asv) at `path` as Data; its points are handed to numpy as the file is read."""
    return Data._of(_core.read(str(path)))


def _curves_in(curves):
    out = []
    for i, c in enumerate(curves):
        if isinstance(c, Curve):
            out.append((c.title, c.x, c.y))
        else:
            c = tuple(c)
            out.append((str(c[2]) if len(c) > 2 else str(i + 1), c[0], c[1]))
    return out


def _chart_args(data=None, curves=None, summary=None, x_title=None, y_title=None):
    if data is not None:
        curves = data.curves if curves is None else curves
        summary = data.summary if summary is None else summary
    curves = list(curves or [])
    first = next((c for c in curves if isinstance(c, Curve)), None)
    if x_title is None:
        x_title = first.x_title if first else ("" if data is not None else "Potential(V)")
    if y_title is None:
        y_title = first.y_title if first else ("" if data is not None else "Current(uA)")
    if isinstance(summary, dict):
        lines = _summary_lines(summary)
    else:
        lines = [str(line) for line in (summary or [])]
    chart = data._chart if data is not None else None
    return chart, lines, x_title, y_title, _curves_in(curves)


def write(path, data=None, *, curves=None, summary=None, x_title=None, y_title=None):
    """Writes a data file the program opens: `data` (read or run, its curves and summary as they are
    now), or `curves` (Curve objects or (x, y[, title]) pairs) with a `summary` (dict or lines) and the
    axis titles ("Potential(V)", "Current(uA)"). A file is written whole or not at all, and only a
    regular file is replaced."""
    _core.write(str(path), *_chart_args(data, curves, summary, x_title, y_title))


@dataclasses.dataclass
class Peak:
    """One row of the results table, with its line of the peak list (`text`, as `halvex-run peaks`
    prints it) and, when a standard curve matched it, its name and concentration."""
    label: str
    curve: int
    slot: int
    anodic: bool
    potential: float
    height: float
    base_potential: float
    base_current: float
    foot_potential: float
    foot_current: float
    index: int
    name: str
    concentration: object
    concentration_unit: str
    text: str


class Peaks(list):
    """The peaks found (a list of Peak), with `lines` (the peak list, as `halvex-run peaks` prints it),
    `table` (the results table as CSV, as `halvex-run peaks --csv` prints it) and `errors` (curves that
    could not be searched)."""

    lines = ()
    table = ""
    errors = ()


def peaks(curves, standards=None):
    """The automatic peak search (Auto Find Peak) of a Data's curves, or of one of its Curve (searched
    with the scan direction and baseline of its file), or of an (x, y) pair. `standards`: a folder of
    "Standardcurve1".. files, or a project file's path, whose curves name the peaks and give their
    concentrations."""
    series = -1
    if isinstance(curves, Data):
        args = _chart_args(curves)
    elif isinstance(curves, Curve) and curves._source is not None:
        args = curves._source
        series = curves.index
    elif isinstance(curves, Curve):
        args = _chart_args(curves=[curves])
    else:
        args = _chart_args(curves=[curves])
    if standards is not None:
        standards = str(standards)
        import os
        if os.path.isdir(standards) and not standards.endswith("/"):
            standards += "/"
    found = _core.peaks(*args, series, standards or "")
    out = Peaks(Peak(**row) for row in found["rows"])
    out.lines = list(found["lines"])
    out.table = found["table"]
    out.errors = list(found["errors"])
    return out


def smooth(curve, level):
    """The curve's current smoothed at `level` (a moving average over 2 level + 1 points, in ascending
    x), as the Smooth command gives it, in the curve's own order. A level the curve cannot take raises
    ValueError with the program's reason."""
    if isinstance(curve, Curve):
        x, y = curve.x, curve.y
    else:
        x, y = curve
    return _core.smooth(np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64), int(level))


@dataclasses.dataclass
class StandardCurve:
    """A calibration I = slope C + intercept over (concentration, current) pairs, as Standard Curve Setup
    works it out: `r`, and from three pairs on the limits of detection and quantification `lod`, `loq`
    (3 s / slope and 10 s / slope in the concentration's unit, s the residual deviation)."""
    slope: float
    intercept: float
    r: float
    correlation_line: str
    lod: object
    loq: object
    residual_deviation: object
    pairs: list

    def concentration(self, current):
        """The concentration of a current on this line."""
        return (current - self.intercept) / self.slope

    @property
    def addition_concentration(self):
        """For a standard addition (the concentrations added to the sample): the sample's own
        concentration, where the line meets zero current."""
        return self.intercept / self.slope


def standard_curve(pairs):
    """The StandardCurve of (concentration, current) pairs; at least two."""
    pairs = [(float(c), float(i)) for c, i in pairs]
    fit = _core.standard_curve([c for c, _ in pairs], [i for _, i in pairs])
    return StandardCurve(pairs=pairs, **fit)


def _settings_lines(settings):
    if settings is None:
        return []
    if isinstance(settings, dict):
        return [f"{key}:{value}" for key, value in settings.items()]
    if isinstance(settings, str):
        return [settings]
    return [str(line) for line in settings]


_SIGNAL_NAMES = {int(_signal.SIGINT): "SIGINT", int(_signal.SIGTERM): "SIGTERM", int(_signal.SIGHUP): "SIGHUP"}


class Instrument:
    """The instrument as halvex-run opens it: `link` "simulator" (the built-in simulated workstation) or
    "usb"; `model` and `serial` as the settings file's InstrumentModel and InstrumentSerial (default:
    the settings file's); on the simulator `cell` (a cell kind or a preset, as --sim-cell takes them),
    `speed` (a number or "max"), `noise`, and the cell's parameters by name (k0=0.01, Ru=100, as
    --sim-param takes them)."""

    def __init__(self, link="simulator", model=None, cell=None, *, serial=None, speed=None, noise=None,
                 usb_log=None, **cell_params):
        if link not in ("simulator", "usb"):
            raise ValueError(f'link must be "simulator" or "usb", not {link!r}')
        self.link = link
        self.model = model
        self.cell = cell
        self.serial = serial
        self.speed = speed
        self.noise = noise
        self.usb_log = usb_log
        self.cell_params = dict(cell_params)
        self.last_result = None

    def run(self, technique=None, settings=None, on_points=None, journal=True, *, cell_on=True, autorange=False,
            template=None, timeout=None, out=None, txt=None):
        """Runs `technique` ("CV", "DPV", ...) with `settings` (a dict "Scan Rate" -> "100mV/s", or
        summary lines "Scan Rate:100mV/s") on top of its defaults, or of a `template` data file's, with the
        technique's own checks; returns the result as Data. `on_points(curve, x, y)` gets each new batch
        of points while the run goes. `journal` journals the run as it goes (a run whose journal cannot
        be written is refused unless journal=False); `cell_on=False` runs on the internal dummy cell;
        `out` and `txt` also save the data file and the text table, as halvex-run does.

        A refusal raises Refused with the program's message. Ctrl+C (KeyboardInterrupt) stops the run as
        Stop does and raises KeyboardInterrupt with what was measured in its `result` (also kept in
        `last_result`); an exception raised by `on_points` stops the run the same way and is raised
        again, with the same `result`."""
        options = {
            "technique": technique or "",
            "sets": _settings_lines(settings),
            "cell_on": bool(cell_on),
            "autorange": bool(autorange),
            "journal": bool(journal),
            "link": self.link,
            "cell_params": [(str(k), str(v)) for k, v in self.cell_params.items()],
        }
        if template is not None:
            options["template"] = str(template)
        for key, value in (("out", out), ("txt", txt), ("usb_log", self.usb_log)):
            if value is not None:
                options[key] = str(value)
        if self.model is not None:
            options["model"] = int(self.model)
        if self.serial is not None:
            options["serial"] = int(self.serial)
        if self.cell is not None:
            options["cell"] = str(self.cell)
        if self.speed is not None:
            options["speed"] = _core.MAX_SIM_SPEED if self.speed == "max" else float(self.speed)
        if self.noise is not None:
            options["noise"] = float(self.noise)
        if timeout is not None:
            options["timeout"] = float(timeout)
        ran = _core.run(options, on_points)
        data = Data._of(ran["data"]) if ran["data"] is not None else None
        messages = ran["messages"].strip()
        if data is not None:
            data.messages = messages
        self.last_result = data
        if ran["raised"] is not None:
            ran["raised"].result = data
            raise ran["raised"]
        number = ran["signal"]
        if number:
            if data is not None:
                data.stopped_by = _SIGNAL_NAMES.get(number, f"signal {number}")
            if number == _signal.SIGINT:
                interrupt = KeyboardInterrupt("the run was stopped; what it measured is in .result")
                interrupt.result = data
                raise interrupt
            exit = SystemExit(ran["status"])
            exit.result = data
            raise exit
        status = ran["status"]
        if status == 3 and data is not None:
            data.stopped_by = "timeout"
            return data
        if status != 0:
            raise Refused(messages, data)
        if messages:
            warnings.warn(messages, RuntimeWarning, stacklevel=2)
        return data
