"""halvex.peaks, smooth and standard_curve give what the program gives."""

import numpy as np
import pytest

import halvex


@pytest.mark.parametrize("fixture", ["cv_file", "dpv_file"])
def test_peaks_are_halvex_runs_peak_list_and_results_table(fixture, request, run_cli):
    path = request.getfixturevalue(fixture)
    data = halvex.read(path)
    found = halvex.peaks(data)
    _, lines, _ = run_cli("peaks", str(path))
    _, table, _ = run_cli("peaks", "--csv", str(path))
    assert found.lines == lines.splitlines() and found.lines
    assert [p.text for p in found] == found.lines
    assert found.table == table
    # The records are the table's rows: each label, curve and potential as it prints them.
    rows = table.split("\n\n")[0].splitlines()[1:]
    assert [f'"{p.label}",{p.curve},{p.potential:.4f},{p.height:.4f}' for p in found] == \
           [",".join(row.split(",")[:5]) for row in rows]
    # One curve of the file is searched as the file's own (its direction, its baseline).
    last = data.curves[-1]
    _, one, _ = run_cli("peaks", "--series", str(last.index), str(path))
    assert halvex.peaks(last).lines == one.splitlines()


def test_a_standard_curve_folder_names_the_peaks_and_gives_concentrations(dpv_file, tmp_path, run_cli):
    (tmp_path / "Standardcurve1").write_text(
        "PeakName=ferrocyanide\r\nPeakE(V)=0.18\r\nCUnit=mM\r\nIUnit=uA\r\nC1=0.25\r\nI1=7.3\r\nC2=1\r\nI2=29.2\r\n")
    found = halvex.peaks(halvex.read(dpv_file), standards=tmp_path)
    _, lines, _ = run_cli("peaks", "--curves", str(tmp_path), str(dpv_file))
    assert found.lines == lines.splitlines()
    assert found[0].name == "ferrocyanide" and found[0].concentration_unit == "mM"
    assert found[0].concentration == pytest.approx(0.5, rel=0.02)


def test_smooth_is_halvex_runs_smooth(cv_file, tmp_path, run_cli):
    out = tmp_path / "smooth.asv"
    run_cli("smooth", str(cv_file), "--level", "7", "--out", str(out))
    data = halvex.read(cv_file)
    for curve, want in zip(data.curves, halvex.read(out).curves):
        got = halvex.smooth(curve, 7)
        assert got.tobytes() == want.y.tobytes()
    # a level the curve cannot take: the program's own reason, and halvex-run's
    short = (np.arange(5.0), np.arange(5.0))
    with pytest.raises(ValueError) as refused:
        halvex.smooth(short, 3)
    halvex.write(tmp_path / "short.asv", curves=[short])
    status, _, err = run_cli("smooth", str(tmp_path / "short.asv"), "--level", "3", "--out",
                             str(tmp_path / "never.asv"), check=False)
    assert status == 2 and err.strip() == f"Curve 0: {refused.value}"


def test_standard_curve_is_the_least_squares_line_with_its_limits():
    concentration = [0.0, 0.25, 0.5, 0.75, 1.0]
    current = [0.11, 7.42, 14.55, 22.01, 29.02]
    line = halvex.standard_curve(zip(concentration, current))
    slope, intercept = np.polyfit(concentration, current, 1)
    assert (line.slope, line.intercept) == pytest.approx((slope, intercept))
    assert line.r == pytest.approx(np.corrcoef(concentration, current)[0, 1])
    residuals = np.array(current) - (slope * np.array(concentration) + intercept)
    s = np.sqrt((residuals ** 2).sum() / (len(current) - 2))
    assert (line.lod, line.loq) == pytest.approx((3 * s / slope, 10 * s / slope))
    assert line.correlation_line == f"Correlation coefficient={line.r:.4f}"
    assert line.concentration(14.55) == pytest.approx((14.55 - intercept) / slope)
    assert line.addition_concentration == pytest.approx(intercept / slope)
    # two pairs give a line without limits; one gives none
    assert halvex.standard_curve([(0, 1), (1, 3)]).lod is None
    with pytest.raises(ValueError, match="two pairs"):
        halvex.standard_curve([(0, 1)])
