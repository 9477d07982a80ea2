"""halvex.read and halvex.write against the files the program writes."""

import numpy as np
import pytest

import halvex


def test_reads_the_summary_and_curves_halvex_run_wrote(cv_file, run_cli):
    data = halvex.read(cv_file)
    _, info, _ = run_cli("info", str(cv_file))
    lines = info.splitlines()
    # The summary lines as `halvex-run info` prints them, then one line per curve with its count.
    assert data.summary_lines == lines[:len(data.summary)]
    assert data.technique == "CV"
    assert data.summary["Current Range"] == "50uA"
    assert data.info is None
    assert [f"{c.title}: {len(c)} points" for c in data.curves] == [line.split(",")[0] for line in
                                                                      lines[len(data.summary):]]
    curve = data.curves[0]
    assert (curve.x_name, curve.x_unit, curve.y_name, curve.y_unit) == ("Potential", "V", "Current", "uA")
    assert curve.x.dtype == np.float64 and curve.x.shape == (len(curve),)
    assert curve.x.min() >= -0.2 - 1e-9 and curve.x.max() <= 0.6 + 1e-9


def test_the_experiment_information_is_read_and_written_back(cv_file, tmp_path, run_cli):
    # The information block after the last series, as docs/data_file.md lays it out.
    import json
    import struct
    block = json.dumps({"workElectrode": "GC", "referenceElectrode": "Ag/AgCl, sat KCl",
                        "referencePotential": 0.197, "area": 0.0707,
                        "comment": "1 mM ferrocene\npolished"}).encode("utf-8")
    with_info = tmp_path / "with_info.asv"
    with_info.write_bytes(cv_file.read_bytes() + b"HALVEX-INFO 1\n" + struct.pack("<Q", len(block)) + block)
    data = halvex.read(with_info)
    assert data.info == {"workElectrode": "GC", "referenceElectrode": "Ag/AgCl, sat KCl",
                         "referencePotential": 0.197, "area": 0.0707, "comment": "1 mM ferrocene\npolished"}
    assert len(data.curves[0]) == len(halvex.read(cv_file).curves[0])
    # Written back, the program reads the same information.
    again = tmp_path / "again.asv"
    halvex.write(again, data)
    _, info, _ = run_cli("info", str(again))
    assert "Working Electrode: GC" in info and "Electrode Area: 0.0707 cm2" in info


def test_the_points_are_not_copied_after_reading(cv_file):
    # The arrays are the reader's own, owned by a capsule: no copy past the file's.
    curve = halvex.read(cv_file).curves[0]
    assert not curve.x.flags.owndata and curve.x.base is not None


def test_written_back_the_file_is_the_programs_byte_for_byte(cv_file, tmp_path, run_cli):
    data = halvex.read(cv_file)
    out = tmp_path / "again.asv"
    halvex.write(out, data)
    assert out.read_bytes() == cv_file.read_bytes()
    # and the program reads it as its own
    run_cli("peaks", str(out))


def test_changed_curves_and_new_files_round_trip(tmp_path):
    x = np.linspace(-0.2, 0.6, 401)
    special = np.array([np.nan, np.inf, -np.inf, -0.0, 5e-324])
    path = tmp_path / "made.asv"
    halvex.write(path, curves=[(x, x * 100), (special, special[::-1], "odd")],
                 summary={"Time": "now", "Experiment Type": "LSV", "Scan Rate": "100mV/s"})
    back = halvex.read(path)
    assert back.summary == {"Time": "now", "Experiment Type": "LSV", "Scan Rate": "100mV/s"}
    assert [c.title for c in back.curves] == ["1", "odd"]
    assert np.array_equal(back.curves[0].y, x * 100)
    # every value bit for bit, NaN, infinities and -0.0 included
    assert back.curves[1].x.tobytes() == special.tobytes()
    assert back.curves[1].y.tobytes() == special[::-1].tobytes()
    assert back.curves[0].x_title == "Potential(V)"

    back.curves[0].y = back.curves[0].y * 2
    del back.curves[1]
    back.summary["Scan Rate"] = "50mV/s"
    halvex.write(path, back)
    again = halvex.read(path)
    assert len(again.curves) == 1 and np.array_equal(again.curves[0].y, x * 200)
    assert again.summary["Scan Rate"] == "50mV/s"


@pytest.mark.parametrize("content, reason", [
    (b"", "empty"),
    (b"hello, world\n", "not a Halvex data file"),
    (b"HALVEX-ASV 99\n", "newer"),
    (b"HALVEX-ASV 1\n\x10\x00\x00\x00\x00\x00\x00\x00{\"series\":[]}", ""),
])
def test_a_file_that_is_no_data_file_is_refused_with_its_reason(tmp_path, content, reason):
    path = tmp_path / "bad.asv"
    path.write_bytes(content)
    with pytest.raises(ValueError, match=reason) as refused:
        halvex.read(path)
    assert str(path) in str(refused.value)


def test_reading_a_folder_or_writing_over_one_is_refused(tmp_path):
    with pytest.raises(ValueError):
        halvex.read(tmp_path)
    with pytest.raises(ValueError):
        halvex.write(tmp_path, curves=[([0.0, 1.0], [0.0, 1.0])])
    with pytest.raises(ValueError, match="one length"):
        halvex.write(tmp_path / "x.asv", curves=[([0.0, 1.0], [0.0])])
    assert not (tmp_path / "x.asv").exists()
