"""The korvane command line: one clear line per failed file, never a
traceback, never a half-written output."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import pykorvane
from pykorvane.cli import main

MASK = np.kron(np.arange(12, dtype=np.uint8).reshape(3, 4), np.ones((8, 8), np.uint8))


def run(capsys: pytest.CaptureFixture[str], *argv: object) -> tuple[int, str, str]:
    status = main([str(arg) for arg in argv])
    out, err = capsys.readouterr()
    return status, out, err


def no_temporaries(folder: Path) -> bool:
    return not [p for p in folder.rglob(".*") if p.name.endswith(".part")]


@pytest.fixture
def masks(tmp_path: Path) -> Path:
    """A folder of masks in every input format, one in a subfolder."""
    folder = tmp_path / "masks"
    (folder / "sub").mkdir(parents=True)
    Image.fromarray(MASK).save(folder / "grey.png")
    Image.fromarray(MASK).convert("P").save(folder / "sub" / "palette.png")
    np.save(folder / "array.npy", MASK)
    pykorvane.write(folder / "stored.kvrn", MASK)
    return folder


@pytest.mark.parametrize("suffix", [".png", ".npy"])
def test_encode_then_decode_round_trips(tmp_path, capsys, suffix) -> None:
    source, back = tmp_path / f"in{suffix}", tmp_path / f"out{suffix}"
    container = tmp_path / "m.kvrn"
    if suffix == ".png":
        Image.fromarray(MASK).save(source)
    else:
        np.save(source, MASK)
    assert run(capsys, "encode", source, container)[0] == 0
    np.testing.assert_array_equal(pykorvane.read(container), MASK)
    assert run(capsys, "decode", container, back)[0] == 0
    restored = np.asarray(Image.open(back)) if suffix == ".png" else np.load(back)
    np.testing.assert_array_equal(restored, MASK)


@pytest.mark.parametrize(
    "make_input, message",
    [
        (lambda p: Image.new("RGB", (4, 4)).save(p / "in.png"), "mode RGB is not a single-channel"),
        (lambda p: Image.new("I;16", (4, 4)).save(p / "in.png"), "image mode I;16"),
        (lambda p: (p / "in.png").write_bytes(b"not an image"), "cannot identify image file"),
        (lambda p: None, "No such file or directory"),
    ],
    ids=["colour", "16-bit", "garbage", "missing"],
)
def test_encode_refuses_bad_images_in_one_line(tmp_path, capsys, make_input, message) -> None:
    make_input(tmp_path)
    status, _, err = run(capsys, "encode", tmp_path / "in.png", tmp_path / "out.kvrn")
    assert status == 1
    assert err.count("\n") == 1 and message in err and str(tmp_path / "in.png") in err
    assert not (tmp_path / "out.kvrn").exists()


def test_decode_reports_corrupt_input_and_unwritable_output(tmp_path, capsys) -> None:
    corrupt = tmp_path / "bad.kvrn"
    corrupt.write_bytes(pykorvane.encode(MASK)[:-8])
    status, _, err = run(capsys, "decode", corrupt, tmp_path / "out.png")
    assert status == 1 and err.startswith(f"korvane: {corrupt}: Data is corrupt")
    assert err.count("\n") == 1
    good = tmp_path / "good.kvrn"
    pykorvane.write(good, MASK)
    target = tmp_path / "missing-dir" / "out.png"
    status, _, err = run(capsys, "decode", good, target)
    assert status == 1 and err == f"korvane: {target}: No such file or directory\n"
    status, _, err = run(capsys, "decode", good, tmp_path / "out.kvrn")
    assert status == 1 and "must end in .png or .npy" in err


def test_info_prints_a_table_or_json(tmp_path, capsys) -> None:
    path = tmp_path / "m.kvrn"
    pykorvane.write(path, MASK)
    status, out, _ = run(capsys, "info", path)
    assert status == 0
    heading, row = out.splitlines()
    assert heading.split()[:3] == ["file", "shape", "labels"]
    assert "24 x 32" in row and " 12 " in row
    status, out, _ = run(capsys, "info", "--json", path, tmp_path / "absent.kvrn")
    (entry,) = json.loads(out)
    assert status == 1 and entry["shape"] == [24, 32] and entry["bytes"] == path.stat().st_size


def test_convert_writes_every_format_and_resumes(masks, tmp_path, capsys) -> None:
    target = tmp_path / "out"
    status, _, err = run(capsys, "convert", masks, target, "--to", "kvrn", "--jobs", "2")
    assert status == 0 and "converted 3, up to date 0, failed 0" in err
    for name in ["grey", "array", "sub/palette"]:
        np.testing.assert_array_equal(pykorvane.read(target / f"{name}.kvrn"), MASK)
    before = (target / "grey.kvrn").stat().st_mtime_ns
    status, _, err = run(capsys, "convert", masks, target, "--to", "kvrn")
    assert status == 0 and "converted 0, up to date 3" in err
    assert (target / "grey.kvrn").stat().st_mtime_ns == before
    os.utime(masks / "grey.png", ns=(before + 10**9, before + 10**9))
    assert "converted 1, up to date 2" in run(capsys, "convert", masks, target, "--to", "kvrn")[2]


@pytest.mark.parametrize("fmt", ["png", "npy"])
def test_convert_from_containers(masks, tmp_path, capsys, fmt) -> None:
    status, _, _ = run(capsys, "convert", masks, tmp_path / fmt, "--to", fmt)
    assert status == 0
    assert (tmp_path / fmt / f"stored.{fmt}").exists()


def test_convert_finishes_the_rest_and_reports_failures(masks, tmp_path, capsys) -> None:
    Image.new("RGB", (4, 4)).save(masks / "colour.png")
    (masks / "broken.npy").write_bytes(b"\x93NUMPY garbage")
    target = tmp_path / "out"
    status, _, err = run(capsys, "convert", masks, target, "--to", "kvrn")
    lines = err.splitlines()
    assert status == 1 and lines[-1] == "converted 3, up to date 0, failed 2"
    assert sorted(line.split(":")[1].strip() for line in lines[:-1]) == [
        str(masks / "broken.npy"), str(masks / "colour.png")]
    assert not (target / "colour.kvrn").exists() and no_temporaries(target)


def test_convert_reports_unwritable_destination(masks, tmp_path, capsys) -> None:
    blocker = tmp_path / "file"
    blocker.write_text("not a folder")
    status, _, err = run(capsys, "convert", masks, blocker, "--to", "kvrn")
    assert status == 1 and err.splitlines()[-1].endswith("failed 3")
    assert "Traceback" not in err
    status, _, err = run(capsys, "convert", tmp_path / "absent", tmp_path / "x", "--to", "png")
    assert status == 1 and "not a folder" in err


def test_verify_names_the_corrupt_files(tmp_path, capsys) -> None:
    good, bad = tmp_path / "good.kvrn", tmp_path / "bad.kvrn"
    pykorvane.write(good, MASK)
    bad.write_bytes(b"kvrn" + bytes(16) + b"\xff" * 8)
    status, _, err = run(capsys, "verify", good)
    assert status == 0 and "1 ok, 0 corrupt" in err
    status, _, err = run(capsys, "verify", good, bad, tmp_path / "absent.kvrn")
    assert status == 1 and "1 ok, 2 corrupt or unreadable" in err
    assert f"korvane: {bad}: This file was created with a different version" in err


@pytest.mark.parametrize("command", [["korvane"], [sys.executable, "-m", "pykorvane"]],
                         ids=["console-script", "module"])
def test_entry_points_run_without_traceback(tmp_path, command) -> None:
    script = Path(sys.executable).with_name("korvane")
    if command == ["korvane"]:
        if not script.exists():
            pytest.skip("console script not installed beside this interpreter")
        command = [str(script)]
    done = subprocess.run([*command, "info", str(tmp_path / "absent.kvrn")],
                          capture_output=True, text=True, check=False)
    assert done.returncode == 1
    assert done.stderr == f"korvane: {tmp_path / 'absent.kvrn'}: No such file or directory\n"


def test_demo_converts_and_compares_with_png(tmp_path) -> None:
    done = subprocess.run([sys.executable, "-m", "pykorvane", "demo", "--keep", str(tmp_path)],
                          capture_output=True, text=True, check=True)
    assert "all read back identical" in done.stdout
    for name in ["semantic", "instances", "binary"]:
        assert name in done.stdout
        np.testing.assert_array_equal(
            pykorvane.read(tmp_path / "kvrn" / f"{name}.kvrn"),
            np.asarray(Image.open(tmp_path / "png" / f"{name}.png")))
