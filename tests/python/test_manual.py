"""The manual's Python chapter runs as written: its Python blocks in order, in a folder of their own
that holds the one file the chapter reads (cv.asv), and its shell line from the source folder."""

import contextlib
import io
import os
import re
import shutil
import subprocess

from conftest import SOURCE_DIR

CHAPTER = os.path.join(SOURCE_DIR, "docs", "manual", "08-python.md")


def blocks(language):
    with open(CHAPTER, encoding="utf-8") as text:
        return re.findall(r"```" + language + r"\n(.*?)```", text.read(), re.S)


def test_the_python_blocks_run_as_written(cv_file, tmp_path, monkeypatch):
    shutil.copy(cv_file, tmp_path / "cv.asv")
    monkeypatch.chdir(tmp_path)
    printed = io.StringIO()
    scope = {}
    with contextlib.redirect_stdout(printed):
        for block in blocks("python"):
            exec(compile(block, CHAPTER, "exec"), scope)
    out = printed.getvalue()
    # The standard addition finds the sample's 0.5 mM, and the table holds every run's peak.
    sample = float(re.search(r"sample: ([0-9.]+) mM", out).group(1))
    assert abs(sample - 0.5) < 0.05, out
    assert "4 peaks in peaks.csv" in out
    with open(tmp_path / "peaks.csv") as table:
        assert table.readline().startswith("file,technique,range,peak")


def test_the_environment_line_imports_the_build_trees_package():
    build = os.path.dirname(os.environ["PYTHONPATH"].split(os.pathsep)[0])
    (line,) = [b.strip() for b in blocks("sh")]
    line = line.replace("build/test/python", os.path.join(build, "python"))
    env = dict(os.environ, PATH="/usr/bin:" + os.environ.get("PATH", ""))
    done = subprocess.run(["sh", "-c", line], capture_output=True, text=True, env=env, cwd=SOURCE_DIR)
    assert done.returncode == 0, done.stderr
    assert re.fullmatch(r"\d+\.\d+\.\d+\n", done.stdout)
