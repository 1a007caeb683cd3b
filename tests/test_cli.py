"""The korvane command line: one clear line per failed file, never a
traceback, never a half-written output."""

from __future__ import annotations

import argparse
import errno
import io
import json
import os
import stat
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

import numpy as np
import pytest
import tifffile
from conftest import container_header, run_child, run_python
from damaged_inputs import hand_made, write_damaged_inputs
from PIL import Image

import pykorvane
from pykorvane.cli import main
from pykorvane.cli.main import build_parser

MASK = np.kron(np.arange(12, dtype=np.uint8).reshape(3, 4), np.ones((8, 8), np.uint8))
#: Labels beyond a byte, up to the largest 16-bit value.
WIDE_MASK = (MASK.astype(np.uint32) * 5957 + 8).astype(np.uint16)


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


def save_input(path: Path, mask: np.ndarray) -> None:
    """mask in the format of path's suffix, written by the usual library."""
    if path.suffix == ".png":
        Image.fromarray(mask).save(path)
    elif path.suffix in (".tif", ".tiff"):
        tifffile.imwrite(path, mask)
    else:
        np.save(path, mask)


def load_output(path: Path) -> np.ndarray:
    if path.suffix == ".kvrn":
        return pykorvane.read(path)
    if path.suffix == ".png":
        return np.asarray(Image.open(path))
    if path.suffix in (".tif", ".tiff"):
        return tifffile.imread(path)
    return np.load(path)


@pytest.mark.parametrize("suffix", [".png", ".npy", ".tif", ".tiff"])
def test_encode_then_decode_round_trips(tmp_path, capsys, suffix) -> None:
    source, back = tmp_path / f"in{suffix}", tmp_path / f"out{suffix}"
    container = tmp_path / "m.kvrn"
    save_input(source, MASK)
    assert run(capsys, "encode", source, container)[0] == 0
    np.testing.assert_array_equal(pykorvane.read(container), MASK)
    assert run(capsys, "decode", container, back)[0] == 0
    np.testing.assert_array_equal(load_output(back), MASK)


@pytest.mark.parametrize(
    ("suffix", "mask"),
    [
        (".png", WIDE_MASK),
        (".tif", WIDE_MASK),
        (".npy", WIDE_MASK),
        (".tif", WIDE_MASK.astype(np.int32) - 40_000),
        (".npy", (WIDE_MASK.astype(np.int64) - 2**40)),
    ],
    ids=["png uint16", "tif uint16", "npy uint16", "tif int32", "npy int64"],
)
def test_wide_masks_round_trip_in_their_type(tmp_path, capsys, suffix, mask) -> None:
    source, back = tmp_path / f"in{suffix}", tmp_path / f"out{suffix}"
    container = tmp_path / "m.kvrn"
    save_input(source, mask)
    assert run(capsys, "encode", source, container)[0] == 0
    assert pykorvane.read(container).dtype == mask.dtype
    np.testing.assert_array_equal(pykorvane.read(container), mask)
    assert run(capsys, "decode", container, back)[0] == 0
    decoded = load_output(back)
    assert decoded.dtype == mask.dtype
    np.testing.assert_array_equal(decoded, mask)


def test_sixteen_bit_pngs_of_other_writers_and_byte_orders(tmp_path, capsys) -> None:
    tifffile.imwrite(tmp_path / "big.tif", WIDE_MASK.astype(">u2"))
    Image.fromarray(WIDE_MASK).save(tmp_path / "pillow.png")
    for name in ("big.tif", "pillow.png"):
        assert run(capsys, "encode", tmp_path / name, tmp_path / "m.kvrn", "-f")[0] == 0
        np.testing.assert_array_equal(pykorvane.read(tmp_path / "m.kvrn"), WIDE_MASK)
    # The mask reaches the .npy file without a copy, in its own type.
    signed = (WIDE_MASK.astype(np.int32) - 2**15).astype(np.int16)
    pykorvane.write(tmp_path / "s.kvrn", signed)
    assert run(capsys, "decode", tmp_path / "s.kvrn", tmp_path / "s.npy")[0] == 0
    np.testing.assert_array_equal(np.load(tmp_path / "s.npy"), signed)


@pytest.mark.parametrize(
    ("mask", "target", "message"),
    [
        (WIDE_MASK.astype(np.int32), "out.png", "PNG holds 8- and 16-bit unsigned values"),
        (WIDE_MASK, "out.png --palette-from ref.png", "palette can only be given to 8-bit"),
    ],
    ids=["int32 to png", "palette to 16-bit png"],
)
def test_decode_refuses_what_png_cannot_hold(tmp_path, capsys, mask, target, message) -> None:
    pykorvane.write(tmp_path / "m.kvrn", mask)
    Image.fromarray(MASK).convert("P").save(tmp_path / "ref.png")
    name, *options = target.split()
    options = [tmp_path / option if option.endswith(".png") else option for option in options]
    status, _, err = run(capsys, "decode", tmp_path / "m.kvrn", tmp_path / name, *options)
    assert status == 1 and message in err and "Traceback" not in err
    assert not (tmp_path / name).exists()


def test_tiffs_of_every_common_kind_give_their_values(tmp_path, capsys) -> None:
    tifffile.imwrite(tmp_path / "bits.tif", MASK > 5)  # one bit per pixel
    palette = np.tile(np.arange(256, dtype=np.uint16) * 257, (3, 1))
    tifffile.imwrite(tmp_path / "indexed.tif", MASK, photometric="palette", colormap=palette)
    # Compressions that tifffile alone does not decode.
    Image.fromarray(MASK).save(tmp_path / "lzw.tif", compression="tiff_lzw")
    Image.fromarray(MASK).save(tmp_path / "packbits.tif", compression="packbits")
    cases = [("bits", MASK > 5), ("indexed", MASK), ("lzw", MASK), ("packbits", MASK)]
    for name, expected in cases:
        assert run(capsys, "encode", tmp_path / f"{name}.tif", tmp_path / f"{name}.kvrn")[0] == 0
        np.testing.assert_array_equal(pykorvane.read(tmp_path / f"{name}.kvrn"), expected)


@pytest.mark.parametrize("compression", ["tiff_lzw", "packbits"])
@pytest.mark.parametrize(
    "mask",
    [WIDE_MASK, WIDE_MASK.astype(np.int32) * -30_011],
    ids=["uint16", "int32"],
)
def test_wide_tiffs_in_lzw_or_packbits_give_their_values_in_their_type(
    tmp_path, capsys, mask, compression
) -> None:
    Image.fromarray(mask).save(tmp_path / "in.tif", compression=compression)
    assert run(capsys, "encode", tmp_path / "in.tif", tmp_path / "out.kvrn")[0] == 0
    out = pykorvane.read(tmp_path / "out.kvrn")
    assert out.dtype == mask.dtype
    np.testing.assert_array_equal(out, mask)


@pytest.mark.parametrize(
    "make_input, message",
    [
        (lambda p: Image.new("RGB", (4, 4)).save(p / "in.png"), "mode RGB is not a single-channel"),
        (lambda p: Image.new("F", (4, 4)).save(p / "in.tif"), "float32 pixels is not a mask"),
        (
            lambda p: np.save(p / "in.npy", MASK.astype(np.float64)),
            "array must hold integers of at most 8 bytes",
        ),
        (
            lambda p: np.save(p / "in.npy", MASK.astype(np.complex64)),
            "got complex64",
        ),
        (lambda p: (p / "in.png").write_bytes(b"not an image"), "cannot identify image file"),
        (lambda p: None, "No such file or directory"),
        (lambda p: tifffile.imwrite(p / "in.tif", np.stack([MASK, MASK])), "TIFF of 2 pages"),
        (
            lambda p: tifffile.imwrite(p / "in.tif", np.dstack([MASK] * 3), photometric="rgb"),
            "TIFF of 3 samples per pixel is not a single-channel mask",
        ),
        (
            lambda p: tifffile.imwrite(p / "in.tif", MASK.astype(np.float16)),
            "TIFF of float16 pixels is not a mask: masks hold integers of 1, 2, 4 or 8 bytes",
        ),
        (lambda p: (p / "in.tif").write_bytes(b"II*\0 and no more"), "in.tif: "),
        (
            lambda p: np.save(p / "in.npy", np.zeros((2, 2, 2), np.uint8)),
            "array must be 2-D (height, width), got 3-D with shape (2, 2, 2)",
        ),
        (
            lambda p: np.save(p / "in.npy", MASK.astype(np.float32)),
            "array must hold integers of at most 8 bytes",
        ),
    ],
    ids=[
        "colour",
        "float image",
        "float npy",
        "complex npy",
        "garbage",
        "missing",
        "TIFF pages",
        "TIFF RGB",
        "TIFF float",
        "TIFF garbage",
        "npy 3-D",
        "npy float",
    ],
)
def test_encode_refuses_bad_images_in_one_line(tmp_path, capsys, make_input, message) -> None:
    make_input(tmp_path)
    source = next(tmp_path.glob("in.*"), tmp_path / "in.png")
    status, _, err = run(capsys, "encode", source, tmp_path / "out.kvrn")
    assert status == 1
    assert err.count("\n") == 1 and message in err and str(source) in err
    assert "Traceback" not in err and not (tmp_path / "out.kvrn").exists()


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
    status, _, err = run(capsys, "decode", good, "-o", tmp_path / "out.kvrn")
    assert status == 1 and "must end in .npy or .png" in err


def test_info_prints_a_table_or_json(tmp_path, capsys) -> None:
    path = tmp_path / "m.kvrn"
    pykorvane.write(path, MASK)
    status, out, _ = run(capsys, "info", path)
    assert status == 0
    heading, row = out.splitlines()
    assert heading.split()[:4] == ["file", "shape", "type", "labels"]
    assert "bit widths symbol/count/line" in heading
    assert "24 x 32  uint8" in row and " 12 " in row
    pykorvane.write(tmp_path / "w.kvrn", WIDE_MASK.astype(np.int32))
    status, out, _ = run(
        capsys, "info", "--json", path, tmp_path / "absent.kvrn", tmp_path / "w.kvrn"
    )
    entry, wide = json.loads(out)
    assert status == 1 and entry["shape"] == [24, 32] and entry["bytes"] == path.stat().st_size
    assert (entry["value_type"], wide["value_type"]) == ("uint8", "int32")
    assert wide["labels"] == np.unique(WIDE_MASK).tolist()


def korvane(*argv: object, stdin: bytes = b"") -> subprocess.CompletedProcess[bytes]:
    # The timeout: a command waiting on a FIFO fails instead of hanging the run.
    result: subprocess.CompletedProcess[bytes] = run_child(
        "-m", "pykorvane", *argv, input=stdin, text=False, timeout=60
    )
    return result


@pytest.mark.parametrize("command", ["stats", "info"])
def test_a_fifo_is_read_once(tmp_path, command) -> None:
    fifo = tmp_path / "m.kvrn"
    os.mkfifo(fifo)
    data = pykorvane.encode(MASK)

    def feed() -> None:
        with open(fifo, "wb") as stream:
            stream.write(data)

    writer = threading.Thread(target=feed, daemon=True)
    writer.start()
    try:
        done = korvane(command, "--json", fifo)
    finally:
        # Lets the writer finish if the command never opened the FIFO.
        os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
        writer.join()
    assert done.returncode == 0, done.stderr
    (entry,) = json.loads(done.stdout)
    assert entry["shape"] == [24, 32] and len(entry["labels"]) == 12
    if command == "info":
        assert entry["bytes"] == len(data) and entry["labels"] == list(range(12))


#: Names that would break a report line, or hide in it, if printed as they are.
FORGING_NAMES = ["forged\nkorvane: y.kvrn: ok.kvrn", "a\tb\x1b[2J\\c.kvrn"]


def _broken_container(folder: Path, name: str) -> Path:
    path = folder / name
    path.write_bytes(pykorvane.encode(MASK) + b"\0")  # not a whole number of words
    return path


@pytest.mark.parametrize("name", FORGING_NAMES)
@pytest.mark.parametrize(
    ("argv", "lines"),
    [
        (lambda path: ["info", path], 1),
        (lambda path: ["stats", path], 1),
        (lambda path: ["verify", path], 2),  # and the summary
        (lambda path: ["decode", path, path.with_name("out.npy")], 1),
        (lambda path: ["convert", path.parent, path.parent / "out", "--to", "png"], 2),
    ],
    ids=["info", "stats", "verify", "decode", "convert"],
)
def test_report_lines_escape_file_names(tmp_path, capsys, name, argv, lines) -> None:
    path = _broken_container(tmp_path, name)
    status, _, err = run(capsys, *argv(path))
    assert status == 1 and len(err.splitlines()) == lines
    escaped = repr(str(path))[1:-1]
    assert f"korvane: {escaped}: Data is not aligned." in err and name not in err


def test_info_table_escapes_file_names(tmp_path, capsys) -> None:
    paths = [tmp_path / name for name in FORGING_NAMES]
    for path in paths:
        pykorvane.write(path, MASK)
    status, out, _ = run(capsys, "info", *paths)
    assert status == 0 and len(out.splitlines()) == 1 + len(paths)
    status, out, _ = run(capsys, "stats", *paths)
    assert status == 0 and all(f"{repr(str(path))[1:-1]}: 24 x 32" in out for path in paths)


def test_info_lists_the_labels_the_library_lists(tmp_path, capsys) -> None:
    path = tmp_path / "m.kvrn"
    pykorvane.write(path, MASK[:8])  # values 0 to 3 only
    status, out, _ = run(capsys, "info", "--json", path)
    (entry,) = json.loads(out)
    assert status == 0 and entry["labels"] == pykorvane.labels(path).tolist() == [0, 1, 2, 3]


@pytest.mark.parametrize("target", [".", ".."], ids=["same folder", "enclosing folder"])
def test_convert_into_the_source_folder_is_an_error(masks, capsys, target) -> None:
    before = sorted(masks.rglob("*"))
    status, _, err = run(capsys, "convert", masks, masks / target, "--to", "png")
    assert status == 1 and "the output folder is the source folder or holds it" in err
    assert sorted(masks.rglob("*")) == before


def test_convert_into_a_folder_inside_the_source_names_it_once(masks, capsys) -> None:
    output = masks / "sub" / "out"
    assert run(capsys, "convert", masks, output, "--to", "tiff")[0] == 0
    status, _, err = run(capsys, "convert", masks, output, "--to", "tiff")
    assert status == 0 and err.splitlines() == [
        f"korvane: {output}: skipped: output folder",
        "converted 0, up to date 4, failed 0; skipped 1 (1 output folder)",
    ]


@pytest.mark.parametrize("force", [[], ["--force"], ["-f"]], ids=["refused", "force", "f"])
@pytest.mark.parametrize(
    "argv",
    [["encode", "in.npy", "-"], ["decode", "m.kvrn", "-", "--format", "png"]],
    ids=["encode", "decode"],
)
def test_binary_output_to_a_terminal_needs_force(tmp_path, argv, force) -> None:
    np.save(tmp_path / "in.npy", MASK)
    pykorvane.write(tmp_path / "m.kvrn", MASK)
    controller, terminal = os.openpty()
    try:
        done = subprocess.run(
            [sys.executable, "-m", "pykorvane", *argv, *force],
            stdout=terminal,
            stderr=subprocess.PIPE,
            cwd=tmp_path,
            check=False,
            timeout=60,
        )
    finally:
        os.close(terminal)
        os.close(controller)
    if force:
        assert done.returncode == 0, done.stderr
    else:
        assert done.returncode == 1
        assert done.stderr == (
            b"korvane: standard output is a terminal: refusing to write binary data to it; "
            b"redirect it, or use --force\n"
        )


@pytest.mark.parametrize("form", ["png", "npy", "tiff"])
@pytest.mark.parametrize("given", [True, False], ids=["--format", "told by its bytes"])
def test_standard_streams_in_and_out(tmp_path, form, given) -> None:
    source = tmp_path / ("m.tif" if form == "tiff" else f"m.{form}")
    save_input(source, MASK)
    told = ["--format", form] if given else []
    encoded = korvane("encode", *told, "-", "-", stdin=source.read_bytes())
    assert encoded.returncode == 0 and pykorvane.check(encoded.stdout)
    np.testing.assert_array_equal(pykorvane.decode(encoded.stdout), MASK)
    decoded = korvane("decode", "--format", form, "-", "-", stdin=encoded.stdout)
    assert decoded.returncode == 0, decoded.stderr
    back = tmp_path / f"back{source.suffix}"
    back.write_bytes(decoded.stdout)
    np.testing.assert_array_equal(load_output(back), MASK)


#: Inputs whose first bytes say what they are, as each writer makes them.
STREAM_INPUTS = {
    "big-endian TIFF": lambda path: tifffile.imwrite(path, WIDE_MASK, byteorder=">"),
    "BigTIFF": lambda path: tifffile.imwrite(path, WIDE_MASK, bigtiff=True),
    "npy version 2": lambda path: npy_file(path, WIDE_MASK, (2, 0)),
    "kvrn": lambda path: pykorvane.write(path, WIDE_MASK, compact=True),
}


@pytest.mark.parametrize("make", STREAM_INPUTS.values(), ids=STREAM_INPUTS.keys())
@pytest.mark.parametrize("command", ["encode", "decode"])
def test_standard_input_is_told_by_its_first_bytes(tmp_path, make, command) -> None:
    make(tmp_path / "in")
    output = tmp_path / ("out.kvrn" if command == "encode" else "out.npy")
    # Fed a byte at a time: the first bytes may come in more than one read.
    feeder = subprocess.Popen(
        [sys.executable, "-c", FEED_BYTEWISE, tmp_path / "in"], stdout=subprocess.PIPE
    )
    done = subprocess.run(
        [sys.executable, "-m", "pykorvane", command, "-", output],
        stdin=feeder.stdout,
        capture_output=True,
        check=False,
        timeout=60,
    )
    feeder.wait()
    assert done.returncode == 0, done.stderr
    np.testing.assert_array_equal(load_output(output), WIDE_MASK)


FEED_BYTEWISE = """
import os, sys, time
data = open(sys.argv[1], "rb").read()
for index in range(16):
    os.write(1, data[index : index + 1])
    time.sleep(0.01)
os.write(1, data[16:])
"""


def test_a_stream_of_no_known_format_needs_format(tmp_path, capsys) -> None:
    done = korvane("encode", "-", tmp_path / "m.kvrn", stdin=b"GIF89a and more")
    assert done.returncode == 1 and done.stderr == (
        b"korvane: -: standard input starts like no .kvrn, PNG, TIFF or .npy file: "
        b"give its format with --format png, tiff or npy\n"
    )
    done = korvane("decode", "-", tmp_path / "m.npy", stdin=b"GIF89a and more")
    assert done.returncode == 1 and b"File is not a valid korvane file" in done.stderr
    status, _, err = run(capsys, "decode", tmp_path / "m.kvrn", "-")
    assert status == 1 and "--format png, tiff or npy" in err


def test_decode_puts_back_a_palette(tmp_path, capsys) -> None:
    reference = Image.fromarray(MASK).convert("P")  # an indexed image
    reference.putpalette([channel for i in range(256) for channel in (i, 255 - i, 7)])
    reference.save(tmp_path / "ref.png")
    status, _, _ = run(capsys, "encode", tmp_path / "ref.png", tmp_path / "m.kvrn")
    assert status == 0
    status, _, err = run(
        capsys,
        "decode",
        "--palette-from",
        tmp_path / "ref.png",
        tmp_path / "m.kvrn",
        tmp_path / "out.png",
    )
    assert status == 0, err
    with Image.open(tmp_path / "out.png") as out, Image.open(tmp_path / "ref.png") as ref:
        assert out.mode == "P" and out.getpalette() == ref.getpalette()
        np.testing.assert_array_equal(np.asarray(out), np.asarray(ref))
    Image.fromarray(MASK).save(tmp_path / "grey.png")
    status, _, err = run(
        capsys,
        "decode",
        "--palette-from",
        tmp_path / "grey.png",
        tmp_path / "m.kvrn",
        tmp_path / "o.png",
    )
    assert status == 1 and "grey.png: image mode L has no palette" in err


def test_quiet_keeps_failures_only(masks, tmp_path, capsys) -> None:
    (masks / "broken.kvrn").write_bytes(b"kvrn but not a container")
    status, out, err = run(capsys, "convert", "--quiet", masks, tmp_path / "out", "--to", "npy")
    assert status == 1 and out == "" and err
    assert all("broken.kvrn" in line for line in err.splitlines())
    status, out, err = run(capsys, "verify", "-q", masks / "stored.kvrn")
    assert (status, out, err) == (0, "", "")


def test_stats_prints_counts_and_boxes_per_file(tmp_path, capsys) -> None:
    path = tmp_path / "m.kvrn"
    pykorvane.write(path, MASK)
    status, out, _ = run(capsys, "stats", path)
    lines = out.splitlines()
    assert status == 0 and lines[0] == f"{path}: 24 x 32 uint8, 12 labels"
    assert lines[2].split() == ["0", "64", "8.33%", "0,0,8,8"]
    status, out, err = run(capsys, "stats", "--json", path, tmp_path / "absent.kvrn")
    (entry,) = json.loads(out)
    assert status == 1 and "absent.kvrn" in err
    assert entry["shape"] == [24, 32]
    assert entry["labels"][11] == {"value": 11, "pixels": 64, "box": [16, 24, 24, 32]}
    status, _, err = run(capsys, "stats", "--max-pixels", "10", path)
    assert status == 1 and "exceeds the limit" in err
    pykorvane.write(path, (WIDE_MASK.astype(np.int32) - 2**15).astype(np.int16))  # signed
    status, out, _ = run(capsys, "stats", "--json", path)
    (entry,) = json.loads(out)
    assert status == 0 and entry["value_type"] == "int16"
    assert entry["labels"][0] == {"value": -(2**15) + 8, "pixels": 64, "box": [0, 0, 8, 8]}
    assert entry["labels"][11]["value"] == 2**15 - 1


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
    assert (
        "converted 3, up to date 0"
        in run(capsys, "convert", "-f", masks, target, "--to", "kvrn")[2]
    )


def test_convert_flushes_its_outputs_once_per_batch(masks, tmp_path, capsys, monkeypatch) -> None:
    from pykorvane.cli import mask_files

    flushed_each: list[bool] = []
    syncs: list[None] = []
    real_replace = mask_files.replace_file

    def recording_replace(path, data, **options):
        flushed_each.append(options.get("fsync", True))
        real_replace(path, data, **options)

    monkeypatch.setattr(mask_files, "replace_file", recording_replace)
    monkeypatch.setattr(mask_files.os, "sync", lambda: syncs.append(None))
    status, _, _ = run(capsys, "convert", masks, tmp_path / "out", "--to", "kvrn")
    assert status == 0 and flushed_each == [False] * 3 and len(syncs) == 1
    status, _, _ = run(capsys, "convert", masks, tmp_path / "out", "--to", "kvrn")
    assert status == 0 and len(syncs) == 1  # nothing written, nothing to flush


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
    assert status == 1
    assert lines[-1] == "converted 3, up to date 0, failed 2; skipped 1 (1 already .kvrn)"
    assert f"korvane: {masks / 'stored.kvrn'}: skipped: already .kvrn" in lines
    failures = [line for line in lines[:-1] if "skipped:" not in line]
    assert sorted(line.split(":")[1].strip() for line in failures) == [
        str(masks / "broken.npy"),
        str(masks / "colour.png"),
    ]
    assert not (target / "colour.kvrn").exists() and no_temporaries(target)


def test_convert_reports_unwritable_destination(masks, tmp_path, capsys) -> None:
    blocker = tmp_path / "file"
    blocker.write_text("not a folder")
    status, _, err = run(capsys, "convert", masks, blocker, "--to", "kvrn")
    assert status == 1 and "failed 3;" in err.splitlines()[-1]
    assert "Traceback" not in err
    status, _, err = run(capsys, "convert", tmp_path / "absent", tmp_path / "x", "--to", "png")
    assert status == 1 and "not a folder" in err


def test_verify_names_the_corrupt_files_and_what_it_checked(tmp_path, capsys) -> None:
    good, sealed, bad = tmp_path / "good.kvrn", tmp_path / "sealed.kvrn", tmp_path / "bad.kvrn"
    pykorvane.write(good, MASK)
    pykorvane.write(sealed, MASK, checksum=True)
    bad.write_bytes(container_header(version=0) + b"\xff" * 8)
    status, _, err = run(capsys, "verify", good, sealed)
    assert status == 0 and err == (
        "structure and checksum ok: 1, structure only (no checksum) ok: 1, "
        "corrupt or unreadable: 0\n"
    )
    status, _, err = run(capsys, "verify", good, bad, tmp_path / "absent.kvrn")
    assert status == 1 and err.endswith("corrupt or unreadable: 2\n")
    assert f"korvane: {bad}: This file was created with a different version" in err
    status, _, err = run(capsys, "verify", "--require-checksum", good, sealed)
    assert status == 1 and f"korvane: {good}: Data has no checksum" in err


def test_verify_allocates_no_mask(tmp_path) -> None:
    # Three 28-byte files of 2 x (2**31 - 1) pixels each: 12 GiB if decoded.
    wide = container_header(2, 2**31 - 1, widths=(0, 31, 1)) + (
        (1 << 8) | ((2**31 - 1) << 9)
    ).to_bytes(8, "little")
    names = []
    for i in range(3):
        (tmp_path / f"{i}.kvrn").write_bytes(wide)
        names.append(str(tmp_path / f"{i}.kvrn"))
    code = (
        "import resource, sys\n"
        "from pykorvane.cli import main\n"
        "resource.setrlimit(resource.RLIMIT_AS, (1 << 30, resource.RLIM_INFINITY))\n"
        f"sys.exit(main(['verify', '--jobs', '3', *{names!r}]))\n"
    )
    done = run_python(code)
    assert done.returncode == 0, done.stderr
    assert "structure only (no checksum) ok: 3" in done.stderr


@pytest.mark.parametrize(
    "command", [["korvane"], [sys.executable, "-m", "pykorvane"]], ids=["console-script", "module"]
)
def test_entry_points_run_without_traceback(tmp_path, command) -> None:
    script = Path(sys.executable).with_name("korvane")
    if command == ["korvane"]:
        if not script.exists():
            pytest.skip("console script not installed beside this interpreter")
        command = [str(script)]
    done = subprocess.run(
        [*command, "info", str(tmp_path / "absent.kvrn")],
        capture_output=True,
        text=True,
        check=False,
    )
    assert done.returncode == 1
    assert done.stderr == f"korvane: {tmp_path / 'absent.kvrn'}: No such file or directory\n"


@pytest.mark.parametrize("keep", [True, False], ids=["keep", "temporary"])
def test_demo_converts_and_compares_with_png(tmp_path, keep) -> None:
    done = run_child("-m", "pykorvane", "demo", *(["--keep", tmp_path] if keep else []))
    assert done.returncode == 0, done.stderr
    assert "all read back identical" in done.stdout
    if not keep:
        # No name of a folder that is gone by the time it is read.
        first = done.stdout.splitlines()[0]
        assert "temporary folder" in first and tempfile.gettempdir() not in first
        return
    for name in ["semantic", "instances", "binary"]:
        assert name in done.stdout
        np.testing.assert_array_equal(
            pykorvane.read(tmp_path / "kvrn" / f"{name}.kvrn"),
            np.asarray(Image.open(tmp_path / "png" / f"{name}.png")),
        )


def test_max_pixels_option_of_decode_and_convert(tmp_path, capsys) -> None:
    source = tmp_path / "src"
    source.mkdir()
    pykorvane.write(source / "m.kvrn", MASK)
    out = tmp_path / "m.npy"
    status, _, err = run(capsys, "decode", "--max-pixels", MASK.size - 1, source / "m.kvrn", out)
    assert status == 1 and "exceeds the limit" in err and not out.exists()
    assert "give --max-pixels none" in err and "max_pixels=None" not in err
    assert run(capsys, "decode", "--max-pixels", "none", source / "m.kvrn", out)[0] == 0
    status, _, err = run(
        capsys, "convert", source, tmp_path / "png", "--to", "png", "--max-pixels", 10
    )
    assert status == 1 and "exceeds the limit of 10 pixels" in err
    with pytest.raises(SystemExit):
        main(["decode", "--max-pixels", "lots", str(source / "m.kvrn"), str(out)])
    assert "must be a pixel count or 'none'" in capsys.readouterr().err


def test_region_option_of_decode(tmp_path, capsys) -> None:
    source = tmp_path / "m.kvrn"
    pykorvane.write(source, MASK)
    out = tmp_path / "region.npy"
    assert run(capsys, "decode", "--region", "3,5,20,32", source, out)[0] == 0
    np.testing.assert_array_equal(np.load(out), MASK[3:20, 5:32])
    piped = korvane(
        "decode", "--region", "0,0,1,1", "--format", "npy", "-", "-", stdin=source.read_bytes()
    )
    assert piped.returncode == 0, piped.stderr
    assert np.load(io.BytesIO(piped.stdout)).tolist() == [[0]]
    # The limit counts the region's pixels.
    assert (
        run(capsys, "decode", "--max-pixels", 4, "--region", "0,0,2,2", source, out, "-f")[0] == 0
    )
    status, _, err = run(
        capsys, "decode", "--max-pixels", 3, "--region", "0,0,2,2", source, out, "-f"
    )
    assert status == 1 and "Region of 2 x 2 = 4 pixels exceeds the limit of 3" in err
    status, _, err = run(capsys, "decode", "--region", "0,0,25,32", source, out, "-f")
    assert status == 1 and "reaches outside the mask of shape (24, 32)" in err
    with pytest.raises(SystemExit):
        main(["decode", "--region", "0,0,2", str(source), str(out)])
    assert (
        "must be four whole numbers TOP,LEFT,BOTTOM,RIGHT, got '0,0,2'" in capsys.readouterr().err
    )


def test_checksum_option_of_encode_and_convert(tmp_path, capsys, masks) -> None:
    assert run(capsys, "encode", "--checksum", masks / "array.npy", tmp_path / "a.kvrn")[0] == 0
    assert pykorvane.verify(tmp_path / "a.kvrn") is True
    assert run(capsys, "convert", "--checksum", masks, tmp_path / "out", "--to", "kvrn")[0] == 0
    assert pykorvane.verify(tmp_path / "out" / "sub" / "palette.kvrn", require_checksum=True)


def test_encode_checks_the_output_suffix(tmp_path, capsys) -> None:
    np.save(tmp_path / "in.npy", MASK)
    status, _, err = run(capsys, "encode", tmp_path / "in.npy", "-o", tmp_path / "out.png")
    assert (
        status == 1
        and err == f"korvane: {tmp_path / 'out.png'}: the output of encode must end in .kvrn\n"
    )
    assert not (tmp_path / "out.png").exists()
    # Without -o, a second mask name is a second input.
    status, _, err = run(capsys, "encode", tmp_path / "in.npy", tmp_path / "out.png")
    assert status == 1 and err == f"korvane: {tmp_path / 'out.png'}: No such file or directory\n"
    np.testing.assert_array_equal(pykorvane.read(tmp_path / "in.kvrn"), MASK)


@pytest.mark.parametrize(
    "option, counts, message",
    [
        ("--jobs", ["0", "-2", "two"], "must be a whole number of at least 1"),
        ("--threads", ["-1", "two"], "must be a whole number, 0 for every core"),
    ],
)
def test_jobs_and_threads_must_be_counts(tmp_path, capsys, option, counts, message) -> None:
    command = "verify" if option == "--jobs" else "decode"
    for count in counts:
        with pytest.raises(SystemExit):
            main([command, option, count, str(tmp_path / "x.kvrn"), str(tmp_path / "x.npy")])
        err = capsys.readouterr().err
        assert option in err and message in err, count


#: What threads_seen records for a call that was given no threads.
NOT_GIVEN = "not given"


@pytest.fixture
def threads_seen(monkeypatch) -> list[object]:
    """The threads of every call the command line makes to the library's
    encoders and decoders, which run in this process."""
    seen: list[object] = []

    def spy_on(original):  # type: ignore[no-untyped-def]
        def spy(*args, **kwargs):  # type: ignore[no-untyped-def]
            seen.append(kwargs.get("threads", NOT_GIVEN))
            return original(*args, **kwargs)

        return spy

    for name in ("encode", "write", "decode", "read"):
        monkeypatch.setattr(pykorvane, name, spy_on(getattr(pykorvane, name)))
    return seen


@pytest.mark.parametrize(
    "source, target, options",
    [
        ("in.npy", "out.kvrn", []),
        ("in.kvrn", "out.png", []),
        ("in.kvrn", "out.npy", []),  # decoded in place behind the .npy header
        ("in.kvrn", "out.npy", ["--region", "1,2,20,30"]),
    ],
    ids=["encode", "decode", "decode-npy", "decode-region"],
)
@pytest.mark.parametrize(
    "threads, given",
    [
        ([], None),
        (["--threads", "3"], 3),
        (["-T", "3"], 3),
        (["-T0"], len(os.sched_getaffinity(0))),
    ],
    ids=["automatic", "3", "-T 3", "every core"],
)
def test_threads_option_reaches_the_library(
    tmp_path, capsys, threads_seen, source, target, options, threads, given
) -> None:
    np.save(tmp_path / "in.npy", MASK)
    pykorvane.write(tmp_path / "in.kvrn", MASK)
    threads_seen.clear()
    command = "encode" if target.endswith(".kvrn") else "decode"
    argv = [command, *options, *threads, tmp_path / source, tmp_path / target]
    assert run(capsys, *argv)[0] == 0
    assert threads_seen == [given]
    result = (
        pykorvane.read(tmp_path / target) if command == "encode" else load_output(tmp_path / target)
    )
    expected = MASK[1:20, 2:30] if options else MASK
    np.testing.assert_array_equal(result, expected)


@pytest.mark.parametrize("jobs, threads", [("1", None), ("2", 1)])
def test_convert_gives_files_run_side_by_side_one_thread_each(
    masks, tmp_path, capsys, threads_seen, jobs, threads
) -> None:
    for to in ("kvrn", "npy"):
        assert run(capsys, "convert", masks, tmp_path / to, "--to", to, "--jobs", jobs)[0] == 0
    # The .kvrn files written, then the one read.
    assert threads_seen == [threads] * 4


def test_convert_counts_an_unreadable_folder_as_a_failure(
    masks, tmp_path, capsys, monkeypatch
) -> None:
    # Permission bits do not bind root, so the refusal is simulated.
    real_scandir = os.scandir
    locked = masks / "sub"

    def scandir(path):  # type: ignore[no-untyped-def]
        if os.fspath(path) == os.fspath(locked):
            raise PermissionError(13, "Permission denied", os.fspath(path))
        return real_scandir(path)

    monkeypatch.setattr(os, "scandir", scandir)
    status, _, err = run(capsys, "convert", masks, tmp_path / "out", "--to", "kvrn")
    lines = err.splitlines()
    assert status == 1 and f"korvane: {locked}: Permission denied" in lines
    assert lines[-1] == "converted 2, up to date 0, failed 1; skipped 1 (1 already .kvrn)"


def test_names_that_are_not_utf8_are_converted_and_printed_escaped(tmp_path) -> None:
    source = tmp_path / "src"
    source.mkdir()
    np.save(source / os.fsdecode(b"m-\xff.npy"), MASK)
    output = tmp_path / "out" / os.fsdecode(b"m-\xff.kvrn")
    done = korvane("convert", source, tmp_path / "out", "--to", "kvrn")
    assert done.returncode == 0 and done.stderr.endswith(b"converted 1, up to date 0, failed 0\n")
    np.testing.assert_array_equal(pykorvane.read(output), MASK)
    done = korvane("info", output)
    assert done.returncode == 0 and b"m-\\udcff.kvrn" in done.stdout


def test_info_into_a_closed_pipe_exits_quietly(tmp_path) -> None:
    names = [f"{i}.kvrn" for i in range(2000)]  # a table far beyond a pipe's buffer
    for name in names:
        pykorvane.write(tmp_path / name, MASK)
    command = f"{sys.executable} -m pykorvane info {' '.join(names)} | head -1"
    done = subprocess.run(
        ["sh", "-c", command], capture_output=True, text=True, check=False, cwd=tmp_path
    )
    assert done.stdout.startswith("file") and done.stderr == ""


def test_version_names_the_program_and_the_kernels_in_use(capsys) -> None:
    with pytest.raises(SystemExit) as stop:
        main(["--version"])
    assert stop.value.code == 0
    assert capsys.readouterr().out == (
        f"korvane {pykorvane.__version__} (kernels: {pykorvane.simd})\n"
    )


@pytest.mark.parametrize(
    "argv",
    [["encode", "in.npy", "out.kvrn"], ["decode", "m.kvrn", "out.npy"]],
    ids=["encode", "decode"],
)
def test_an_existing_output_is_replaced_only_with_force(tmp_path, capsys, monkeypatch, argv):
    monkeypatch.chdir(tmp_path)
    np.save("in.npy", MASK)
    pykorvane.write("m.kvrn", MASK)
    output = Path(argv[2])
    output.write_bytes(b"precious")
    status, _, err = run(capsys, *argv)
    assert status == 1 and err == f"korvane: {output}: already exists; use --force to replace it\n"
    assert output.read_bytes() == b"precious"
    for force in ["-f", "--force"]:
        output.write_bytes(b"precious")
        assert run(capsys, *argv, force)[0] == 0
        np.testing.assert_array_equal(
            load_output(output) if argv[0] == "decode" else pykorvane.read(output), MASK
        )
    # A special file is written to, not replaced: no --force needed.
    output.unlink()
    output.symlink_to(os.devnull)
    assert run(capsys, *argv)[0] == 0 and output.is_symlink()


def test_ctrl_c_exits_with_130(tmp_path, capsys, monkeypatch) -> None:
    def interrupted(*args, **kwargs):  # type: ignore[no-untyped-def]
        raise KeyboardInterrupt

    monkeypatch.setattr("pykorvane.cli.transcode_commands.load_mask", interrupted)
    np.save(tmp_path / "in.npy", MASK)
    status, _, err = run(capsys, "encode", tmp_path / "in.npy", tmp_path / "out.kvrn")
    assert status == 130 and err == "korvane: interrupted\n"


def test_verify_walks_folders_given_r(masks, capsys) -> None:
    (masks / "sub" / "deep").mkdir()
    pykorvane.write(masks / "sub" / "deep" / "sealed.KVRN", MASK, checksum=True)
    bad = _broken_container(masks / "sub", "bad.kvrn")
    status, _, err = run(capsys, "verify", masks)
    assert status == 1
    assert (
        err.splitlines()[0] == f"korvane: {masks}: is a folder; give -r to check the files below it"
    )
    status, _, err = run(capsys, "verify", "-r", masks, masks / "stored.kvrn")
    lines = err.splitlines()
    assert status == 1 and lines[:-1] == [f"korvane: {bad}: Data is not aligned."]
    assert lines[-1] == (
        "structure and checksum ok: 1, structure only (no checksum) ok: 2, corrupt or unreadable: 1"
    )


@pytest.mark.parametrize("suffix", [".png", ".tif"])
@pytest.mark.parametrize("command", ["encode", "convert"])
def test_max_pixels_governs_image_inputs(tmp_path, capsys, monkeypatch, command, suffix) -> None:
    source = tmp_path / "src"
    source.mkdir()
    save_input(source / f"m{suffix}", MASK)

    def argv(limit: object) -> list[object]:
        if command == "encode":
            return ["encode", "-f", source / f"m{suffix}", tmp_path / "m.kvrn"] + [
                "--max-pixels",
                limit,
            ]
        return ["convert", "--force", source, tmp_path / "out", "--to", "kvrn"] + [
            "--max-pixels",
            limit,
        ]

    status, _, err = run(capsys, *argv(MASK.size - 1))
    assert status == 1
    assert f"exceeds the limit of {MASK.size - 1} pixels; give --max-pixels none" in err
    # As a 2.5-GP image is beyond the image library's own default limit:
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 10)
    for limit in [MASK.size, "none"]:
        status, _, err = run(capsys, *argv(limit))
        assert status == 0, err
    assert Image.MAX_IMAGE_PIXELS == 10  # given back as it was


def test_decode_to_npy_holds_the_mask_once(tmp_path) -> None:
    side = 8192  # 64 MP
    mask = np.zeros((side, side), np.uint8)
    mask[:, ::3] = 7  # every pixel written, from a container of a few kilobytes
    pykorvane.write(tmp_path / "big.kvrn", mask)
    # The peak of this process alone (VmHWM): ru_maxrss would start at the
    # parent's peak, which survives fork and exec.
    probe = f"""
from pykorvane.cli import main
def peak_kib():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
before = peak_kib()
assert main(["decode", {str(tmp_path / "big.kvrn")!r}, {str(tmp_path / "big.npy")!r}]) == 0
print(peak_kib() - before)
"""
    done = run_python(probe)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) <= 1.3 * mask.size / 1024
    np.testing.assert_array_equal(np.load(tmp_path / "big.npy", mmap_mode="r"), mask)


#: Files given in place of containers, and how the command line names them.
NOT_CONTAINERS = {
    "PNG": (
        lambda path: Image.fromarray(MASK).save(path, format="PNG"),
        " (it starts like a PNG image)",
    ),
    "text": (lambda path: path.write_text("a text file, long enough for a header\n"), ""),
}


@pytest.mark.parametrize(("make", "looks"), NOT_CONTAINERS.values(), ids=NOT_CONTAINERS.keys())
@pytest.mark.parametrize(
    "argv",
    [
        lambda path: ["info", path],
        lambda path: ["stats", path],
        lambda path: ["verify", path],
        lambda path: ["decode", path, path.with_name("out.npy")],
        lambda path: ["decode", path, path.with_name("out.png")],
    ],
    ids=["info", "stats", "verify", "decode npy", "decode png"],
)
def test_a_file_that_is_no_container_is_called_so(tmp_path, capsys, make, looks, argv) -> None:
    path = tmp_path / "m.kvrn"
    make(path)
    status, _, err = run(capsys, *argv(path))
    assert status == 1
    assert f"korvane: {path}: File is not a valid korvane file{looks}.\n" in err


def test_every_option_is_described_and_every_help_ends_with_examples() -> None:
    parser = build_parser()
    (commands,) = [a for a in parser._actions if isinstance(a, argparse._SubParsersAction)]
    assert all(action.help for action in parser._actions)
    for name, command in commands.choices.items():
        for action in command._actions:
            assert action.help not in (None, "", argparse.SUPPRESS), (name, action.dest)
        last = command.format_help().rstrip().split("\n\n")[-1]
        assert last.startswith("examples:\n") and f"  korvane {name} " in last, name


def test_convert_handles_tiff_and_names_every_file_it_skips(masks, tmp_path, capsys) -> None:
    tifffile.imwrite(masks / "sub" / "scan.tiff", MASK)
    (masks / "notes.txt").write_text("not a mask")
    (masks / "sub" / "photo.jpg").write_bytes(b"")
    status, _, err = run(capsys, "convert", masks, tmp_path / "tif", "--to", "tiff")
    lines = err.splitlines()
    assert status == 0, err
    assert lines[-1] == (
        "converted 4, up to date 0, failed 0; skipped 3 (1 already .tif, 2 unsupported extension)"
    )
    assert sorted(lines[:-1]) == [
        f"korvane: {masks / 'notes.txt'}: skipped: unsupported extension",
        f"korvane: {masks / 'sub' / 'photo.jpg'}: skipped: unsupported extension",
        f"korvane: {masks / 'sub' / 'scan.tiff'}: skipped: already .tif",
    ]
    for name in ["grey", "array", "stored", "sub/palette"]:
        np.testing.assert_array_equal(tifffile.imread(tmp_path / "tif" / f"{name}.tif"), MASK)
    status, _, err = run(capsys, "convert", masks, tmp_path / "kvrn", "--to", "kvrn")
    assert status == 0 and "converted 4," in err
    np.testing.assert_array_equal(pykorvane.read(tmp_path / "kvrn" / "sub" / "scan.kvrn"), MASK)


def npy_bytes(mask: np.ndarray) -> bytes:
    stream = io.BytesIO()
    np.save(stream, mask)
    return stream.getvalue()


@pytest.mark.parametrize(
    "argv",
    [
        ["decode", "in.kvrn", "out.npy"],
        ["decode", "in.kvrn", "out.png"],
        ["encode", "in.npy", "out.kvrn"],  # read forward only: a FIFO does not seek
    ],
    ids=["decode npy", "decode png", "encode npy"],
)
@pytest.mark.parametrize("force", [[], ["--force"]], ids=["kept", "force"])
def test_a_file_appearing_while_the_input_is_read_is_replaced_only_with_force(
    tmp_path, capsys, monkeypatch, argv, force
) -> None:
    monkeypatch.chdir(tmp_path)
    command, source, output = argv
    data = pykorvane.encode(MASK) if source.endswith(".kvrn") else npy_bytes(MASK)
    os.mkfifo(source)

    def feed() -> None:
        # The FIFO opens once the command reads it, after any look at the output.
        with open(source, "wb") as stream:
            Path(output).write_bytes(b"precious")
            stream.write(data)

    writer = threading.Thread(target=feed, daemon=True)
    writer.start()
    try:
        status, _, err = run(capsys, command, source, output, *force)
    finally:
        os.close(os.open(source, os.O_RDONLY | os.O_NONBLOCK))
        writer.join()
    if force:
        assert status == 0, err
        np.testing.assert_array_equal(load_output(Path(output)), MASK)
    else:
        assert (status, err) == (
            1,
            f"korvane: {output}: already exists; use --force to replace it\n",
        )
        assert Path(output).read_bytes() == b"precious"
    assert no_temporaries(tmp_path)


def npy_file(path: Path, mask: np.ndarray, version: tuple[int, int] = (1, 0)) -> Path:
    with open(path, "wb") as stream:
        np.lib.format.write_array(stream, mask, version=version)
    return path


@pytest.mark.parametrize(
    "mask, version",
    [
        (np.asfortranarray(WIDE_MASK), (1, 0)),
        (WIDE_MASK.astype(">i4") - 40_000, (2, 0)),
        (MASK > 5, (3, 0)),
        (np.zeros((0, 7), np.uint8), (1, 0)),
    ],
    ids=["fortran order", "big-endian, version 2", "bool, version 3", "empty"],
)
def test_npy_inputs_of_every_layout(tmp_path, capsys, mask, version) -> None:
    source = npy_file(tmp_path / "in.npy", mask, version)
    assert run(capsys, "encode", source, tmp_path / "m.kvrn")[0] == 0
    stored = pykorvane.read(tmp_path / "m.kvrn")
    assert stored.dtype == mask.dtype.newbyteorder("=")
    np.testing.assert_array_equal(stored, mask)


@pytest.mark.parametrize("suffix", [".npy", ".tif"])
@pytest.mark.parametrize(
    "mask",
    [np.where(MASK > 8, -1, MASK.astype(np.int8)), MASK > 5],
    ids=["int8 ignore label", "bool"],
)
def test_int8_and_bool_keep_their_type_through_files(tmp_path, capsys, suffix, mask) -> None:
    import tifffile

    source = tmp_path / f"in{suffix}"
    if suffix == ".npy":
        np.save(source, mask)
    else:
        tifffile.imwrite(source, mask)
    assert run(capsys, "encode", source, tmp_path / "m.kvrn")[0] == 0
    stored = pykorvane.read(tmp_path / "m.kvrn")
    assert stored.dtype == mask.dtype
    np.testing.assert_array_equal(stored, mask)
    target = tmp_path / f"out{suffix}"
    assert run(capsys, "decode", tmp_path / "m.kvrn", target)[0] == 0
    back = np.load(target) if suffix == ".npy" else tifffile.imread(target)
    assert back.dtype == mask.dtype
    np.testing.assert_array_equal(back, mask)


@pytest.mark.parametrize("command", ["encode", "convert"])
def test_an_npy_header_beyond_max_pixels_is_refused_before_its_pixels(
    tmp_path, capsys, command
) -> None:
    folder = tmp_path / "src"
    folder.mkdir()
    source = folder / "huge.npy"
    # A header claiming 2**32 pixels, with none behind it: refused from the
    # header alone, not from reading or allocating what it claims.
    source.write_bytes(pykorvane.cli.mask_files.npy_header((65_536, 65_536)))
    argv = (
        ["encode", source, tmp_path / "m.kvrn"]
        if command == "encode"
        else ["convert", folder, tmp_path / "out", "--to", "kvrn"]
    )
    status, _, err = run(capsys, *argv, "--max-pixels", 1000)
    assert status == 1
    assert f"korvane: {source}: Array of 65536 x 65536 = {2**32} pixels exceeds the limit " in err
    source.write_bytes(npy_file(tmp_path / "small.npy", MASK).read_bytes()[:-1])
    status, _, err = run(capsys, *argv)
    assert status == 1 and f"{source}: .npy data ends after {MASK.size - 1} of the" in err


@pytest.fixture(scope="module")
def damaged_folder(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """A few hundred damaged inputs of every format, the same on every run."""
    folder = tmp_path_factory.mktemp("damaged")
    write_damaged_inputs(folder)
    return folder


def failure_lines(err: str, folder: Path) -> dict[str, str]:
    """Each failed file's name below folder, by the line that reports it; no
    file reported twice, no line that names no file or holds a traceback."""
    assert "Traceback" not in err and "internal error" not in err, err
    failures: dict[str, str] = {}
    for line in err.splitlines():
        if not line.startswith("korvane: ") or ": skipped: " in line:
            continue
        assert line.startswith(f"korvane: {folder}/"), line
        name = line[len(f"korvane: {folder}/") :].split(":")[0]
        assert name not in failures, line
        failures[name] = line
    return failures


@pytest.mark.parametrize("to", ["kvrn", "npy"])
def test_damaged_inputs_fail_in_one_line_each(damaged_folder, tmp_path, capsys, to) -> None:
    target = tmp_path / "out"
    argv = ["convert", damaged_folder, target, "--to", to, "--max-pixels", 10**6, "--jobs", 4]
    status, _, err = run(capsys, *argv)
    failures = failure_lines(err, damaged_folder)
    sources = [path for path in damaged_folder.iterdir() if path.suffix != f".{to}"]
    for source in sources:
        converted = (target / source.name).with_suffix(f".{to}").exists()
        assert converted != (source.name in failures), source.name
    assert err.splitlines()[-1].startswith(
        f"converted {len(sources) - len(failures)}, up to date 0, failed {len(failures)};"
    )
    assert failures and status == 1 and no_temporaries(target)


def test_damaged_containers_fail_in_one_line_each(damaged_folder, tmp_path, capsys) -> None:
    containers = sorted(damaged_folder.glob("*.kvrn"))
    for command in (["info"], ["stats", "--max-pixels", 10**6], ["verify", "--jobs", 4]):
        status, _, err = run(capsys, *command, *containers)
        failures = failure_lines(err, damaged_folder)
        assert failures and status == 1
    for container in containers:
        status, _, err = run(capsys, "decode", container, tmp_path / "out.png", "-f")
        assert len(failure_lines(err, damaged_folder)) == 1 - (status == 0)


def test_damaged_inputs_without_a_pixel_limit_fail_in_one_line_each(
    damaged_folder, tmp_path, capsys
) -> None:
    # Headers that ask for more than any memory holds meet no limit first.
    for source in sorted(damaged_folder / name for name in hand_made()):
        command = "decode" if source.suffix == ".kvrn" else "encode"
        suffix = ".npy" if command == "decode" else ".kvrn"
        target = tmp_path / f"out{suffix}"
        status, _, err = run(capsys, command, "--max-pixels", "none", source, target, "-f")
        assert len(failure_lines(err, damaged_folder)) == 1 - (status == 0), err


@pytest.mark.parametrize("jobs", ["1", "4"])
def test_convert_goes_on_past_a_damaged_input_and_a_fault(
    tmp_path, capsys, monkeypatch, jobs
) -> None:
    source = tmp_path / "src"
    source.mkdir()
    (source / "0-damaged.npy").write_bytes(hand_made()["npy-unclosed.npy"])
    for index in range(1, 21):
        np.save(source / f"{index}.npy", MASK)
    real_save = pykorvane.cli.convert_command.save_mask

    def save_with_a_fault(target, mask, **options):  # type: ignore[no-untyped-def]
        if target.name == "7.kvrn":
            raise RuntimeError("a fault")
        real_save(target, mask, **options)

    monkeypatch.setattr(pykorvane.cli.convert_command, "save_mask", save_with_a_fault)
    status, _, err = run(capsys, "convert", source, tmp_path / "out", "--to", "kvrn", "-j", jobs)
    assert status == 1 and err.splitlines()[-1] == "converted 19, up to date 0, failed 2"
    # The parser's own words differ between Python versions.
    assert f"korvane: {source / '0-damaged.npy'}: damaged file: " in err
    assert "Traceback" in err and (
        f"korvane: {source / '7.npy'}: Traceback" in err
        and "korvane: internal error (RuntimeError: a fault); this is a fault of korvane: "
        "please report it, with the traceback above\n"
        in err
    )


def test_a_fault_is_reported_as_such(tmp_path, capsys, monkeypatch) -> None:
    def fault(*args, **kwargs):  # type: ignore[no-untyped-def]
        raise TypeError("a fault")

    monkeypatch.setattr("pykorvane.cli.transcode_commands.save_mask", fault)
    np.save(tmp_path / "in.npy", MASK)
    status, _, err = run(capsys, "encode", tmp_path / "in.npy", tmp_path / "out.kvrn")
    assert (
        status == 1
        and err.startswith("Traceback")
        and err.endswith(
            "korvane: internal error (TypeError: a fault); this is a fault of korvane: please "
            "report it, with the traceback above\n"
        )
    )


def test_symbolic_link_loops_stop_no_tree_walk(masks, tmp_path, capsys) -> None:
    (masks / "sub" / "self.png").symlink_to("self.png")
    (masks / "sub" / "self.kvrn").symlink_to("self.kvrn")
    (masks / "sub" / "up").symlink_to("..")  # a folder link: not followed
    (masks / "ring-a.npy").symlink_to("ring-b.npy")
    (masks / "ring-b.npy").symlink_to("ring-a.npy")
    status, _, err = run(capsys, "convert", masks, tmp_path / "out", "--to", "kvrn")
    assert status == 0, err
    assert err.splitlines()[-1] == (
        "converted 3, up to date 0, failed 0; skipped 5 (2 already .kvrn, 3 not regular files)"
    )
    status, _, err = run(capsys, "verify", "-r", masks, tmp_path / "out")
    assert (
        status == 0
        and f"korvane: {masks / 'sub' / 'self.kvrn'}: skipped: not a regular file" in err
    )
    assert err.endswith("structure only (no checksum) ok: 4, corrupt or unreadable: 0\n")


#: Runs a tree walk in a child whose walk is followed, before anything is
#: opened, by b.npy (or b.kvrn) turning into a FIFO that no one writes.
SWAPPED_FOR_A_FIFO = """
import os, sys
from pathlib import Path
from pykorvane.cli import convert_command, main, verify_command

victim = Path(sys.argv[1])

def then_swapped(walk):
    def walk_then_swap(*args, **kwargs):
        found = walk(*args, **kwargs)
        victim.unlink()
        os.mkfifo(victim)
        return found
    return walk_then_swap

convert_command.scan_sources = then_swapped(convert_command.scan_sources)
verify_command._files_to_check = then_swapped(verify_command._files_to_check)
sys.exit(main(sys.argv[2:]))
"""


@pytest.mark.parametrize("command", ["convert", "verify"])
def test_a_file_turned_fifo_after_the_walk_is_not_waited_for(tmp_path, command) -> None:
    source = tmp_path / "src"
    source.mkdir()
    suffix = ".npy" if command == "convert" else ".kvrn"
    for name in ("a", "b", "c"):
        save_mask_file = np.save if suffix == ".npy" else pykorvane.write
        save_mask_file(source / f"{name}{suffix}", MASK)
    argv = (
        ["convert", source, tmp_path / "out", "--to", "kvrn", "-j", "1"]
        if command == "convert"
        else ["verify", "-r", source, "-j", "1"]
    )
    done = run_python(SWAPPED_FOR_A_FIFO, source / f"b{suffix}", *argv, timeout=30)
    lines = done.stderr.splitlines()
    assert done.returncode == 1 and f"korvane: {source / f'b{suffix}'}: not a regular file" in lines
    assert lines[-1] == (
        "converted 2, up to date 0, failed 1"
        if command == "convert"
        else "structure and checksum ok: 0, structure only (no checksum) ok: 2, "
        "corrupt or unreadable: 1"
    )


def test_verify_walk_skips_a_fifo_named_like_a_container(masks, capsys) -> None:
    os.mkfifo(masks / "sub" / "waiting.kvrn")
    done = korvane("verify", "-r", masks)
    assert done.returncode == 0, done.stderr
    assert f"korvane: {masks / 'sub' / 'waiting.kvrn'}: skipped: not a regular file".encode() in (
        done.stderr
    )


@pytest.mark.parametrize(
    "argv",
    [
        ["info"],
        ["stats"],
        ["verify"],
        ["decode", "-f", "{input}", "out.npy"],
        ["decode", "-f", "{input}", "out.png"],
        ["decode", "-f", "--region", "0,0,24,32", "{input}", "out.npy"],
    ],
    ids=["info", "stats", "verify", "decode npy", "decode png", "decode region"],
)
def test_a_process_substitution_is_read_like_a_file(tmp_path, argv) -> None:
    pykorvane.write(tmp_path / "m.kvrn", MASK)
    if "{input}" not in argv:
        argv = [*argv, "{input}"]
    words = " ".join("<(cat m.kvrn)" if word == "{input}" else word for word in argv)
    done = subprocess.run(
        ["bash", "-c", f"{sys.executable} -m pykorvane {words}"],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        check=False,
        timeout=60,
    )
    assert done.returncode == 0, done.stderr
    if argv[0] == "decode":
        np.testing.assert_array_equal(load_output(tmp_path / argv[-1]), MASK)


@pytest.fixture
def named_inputs(tmp_path, monkeypatch) -> Path:
    """a.png, b.npy, c.tif, and a.kvrn and b.kvrn, in the working folder."""
    monkeypatch.chdir(tmp_path)
    for name in ("a.png", "b.npy", "c.tif"):
        save_input(Path(name), MASK)
    for name in ("a.kvrn", "b.kvrn"):
        pykorvane.write(name, MASK)
    return tmp_path


@pytest.mark.parametrize(
    "argv, written",
    [
        (["encode", "a.png", "x.kvrn"], ["x.kvrn"]),
        (["encode", "-f", "a.png", "b.npy", "c.tif"], ["a.kvrn", "b.kvrn", "c.kvrn"]),
        (["encode", "a.png", "-o", "x.kvrn"], ["x.kvrn"]),
        (["decode", "a.kvrn", "x.tif"], ["x.tif"]),
        (["decode", "-f", "a.kvrn", "b.kvrn"], ["a.png", "b.png"]),
        (["decode", "-f", "--format", "npy", "a.kvrn", "b.kvrn"], ["a.npy", "b.npy"]),
        (["decode", "--format", "tiff", "b.kvrn"], ["b.tif"]),
        (["decode", "b.kvrn", "-o", "x.npy"], ["x.npy"]),
    ],
)
def test_outputs_are_named_or_named_after_their_inputs(named_inputs, capsys, argv, written):
    before = set(os.listdir(named_inputs))
    status, _, err = run(capsys, *argv)
    assert status == 0, err
    assert sorted(set(os.listdir(named_inputs)) - before) == sorted(set(written) - before)
    for name in written:
        np.testing.assert_array_equal(load_output(named_inputs / name), MASK)


def test_each_of_several_inputs_fails_alone(named_inputs, capsys) -> None:
    Path("notes.txt").write_text("not a mask")
    Path("b.kvrn").unlink()
    status, _, err = run(capsys, "encode", "a.png", "notes.txt", "b.npy", "missing.png", "c.tif")
    assert status == 1
    assert err.splitlines() == [
        "korvane: a.kvrn: already exists; use --force to replace it",
        "korvane: notes.txt: has no .png, .tif/.tiff or .npy suffix to replace with .kvrn; "
        "give the output with -o",
        "korvane: missing.png: No such file or directory",
    ]
    for name in ("b.kvrn", "c.kvrn"):
        np.testing.assert_array_equal(pykorvane.read(name), MASK)
    status, _, err = run(capsys, "decode", "a.kvrn", "b.kvrn", "-o", "x.png")
    assert status == 1 and err == (
        "korvane: -o names the output of one input; give one, or leave -o out to name each "
        "output after its input\n"
    )
    assert not Path("x.png").exists()


def test_stats_r_totals_the_containers_of_a_tree(masks, tmp_path) -> None:
    (masks / "sub" / "deep").mkdir()
    pykorvane.write(masks / "sub" / "deep" / "wide.KVRN", WIDE_MASK)  # values 8 to 65535
    bad = _broken_container(masks / "sub", "bad.kvrn")
    os.mkfifo(masks / "sub" / "waiting.kvrn")  # never opened, so never waited for
    (masks / "sub" / "self.kvrn").symlink_to("self.kvrn")
    (masks / "sub" / "up").symlink_to("..")  # not followed: stored.kvrn counts once
    done = korvane("stats", "-r", "--json", masks)
    assert done.returncode == 1
    assert sorted(done.stderr.decode().splitlines()) == [
        f"korvane: {bad}: Data is not aligned.",
        f"korvane: {masks / 'sub' / 'self.kvrn'}: skipped: not a regular file",
        f"korvane: {masks / 'sub' / 'waiting.kvrn'}: skipped: not a regular file",
    ]
    report = json.loads(done.stdout)
    assert [entry["file"] for entry in report["files"]] == [
        str(masks / "stored.kvrn"),
        str(masks / "sub" / "deep" / "wide.KVRN"),
    ]
    total = report["total"]
    assert (total["files"], total["pixels"]) == (2, 2 * MASK.size)
    by_value = {label["value"]: (label["pixels"], label["files"]) for label in total["labels"]}
    assert by_value[8] == (64 + 64, 2)  # label 8 of MASK, and WIDE_MASK's label 0
    assert by_value[65535] == (64, 1)
    assert sum(pixels for pixels, _ in by_value.values()) == 2 * MASK.size
    done = korvane("stats", "-r", masks / "stored.kvrn")  # files count, without folders too
    lines = done.stdout.decode().splitlines()
    assert done.returncode == 0 and lines[-14] == "total: 1 files, 768 pixels, 12 labels"
    assert lines[-13].split() == ["value", "pixels", "share", "files"]
    assert lines[-1].split() == ["11", "64", "8.33%", "1"]
    done = korvane("stats", masks)
    assert done.returncode == 1 and done.stderr.decode() == (
        f"korvane: {masks}: is a folder; give -r to describe the files below it\n"
    )


@pytest.fixture
def decode_watched(monkeypatch) -> list[tuple[str, int]]:
    """The .part files of the output folder and their modes, seen while
    the command line's decoder fills in the output."""
    seen: list[tuple[str, int]] = []
    decode = pykorvane.decode

    def watched(data, out=None, **options):  # type: ignore[no-untyped-def]
        folder = Path.cwd()
        seen.extend((p.name, stat.S_IMODE(p.stat().st_mode)) for p in folder.glob(".*.part"))
        return decode(data, out=out, **options)

    monkeypatch.setattr(pykorvane, "decode", watched)
    return seen


def refuse_links(*args, **kwargs):  # type: ignore[no-untyped-def]
    raise PermissionError(errno.EPERM, "Operation not permitted")


@pytest.mark.parametrize("existing_mode", [None, 0o640, 0o604], ids=["new", "0640", "0604"])
@pytest.mark.parametrize("links", ["allowed", "refused"])
def test_decode_to_npy_fills_a_private_file_then_renames_it(
    tmp_path, capsys, monkeypatch, decode_watched, existing_mode, links
) -> None:
    monkeypatch.chdir(tmp_path)
    if links == "refused":
        monkeypatch.setattr(os, "link", refuse_links)
    pykorvane.write("m.kvrn", WIDE_MASK)
    if existing_mode is not None:
        Path("out.npy").write_bytes(b"old")
        Path("out.npy").chmod(existing_mode)
    old_umask = os.umask(0o027)
    try:
        status, _, err = run(capsys, "decode", "-f", "m.kvrn", "out.npy")
    finally:
        os.umask(old_umask)
    assert status == 0, err
    ((name, mode),) = decode_watched
    assert name.startswith(".out.npy.") and mode == 0o600
    assert stat.S_IMODE(os.stat("out.npy").st_mode) == (existing_mode or 0o640)
    loaded = np.load("out.npy")
    assert loaded.dtype == WIDE_MASK.dtype and np.array_equal(loaded, WIDE_MASK)
    assert no_temporaries(tmp_path)


def test_decode_to_npy_leaves_nothing_when_it_fails_and_writes_through_links(
    tmp_path, capsys, monkeypatch
) -> None:
    monkeypatch.chdir(tmp_path)
    pykorvane.write("m.kvrn", MASK)
    Path("out.npy").write_bytes(b"precious")

    def corrupt(*args, **kwargs):  # type: ignore[no-untyped-def]
        raise ValueError("Data is corrupt: a made-up fault")

    with monkeypatch.context() as patched:
        patched.setattr(pykorvane, "decode", corrupt)
        status, _, err = run(capsys, "decode", "-f", "m.kvrn", "out.npy")
    assert (status, err) == (1, "korvane: m.kvrn: Data is corrupt: a made-up fault\n")
    assert Path("out.npy").read_bytes() == b"precious" and no_temporaries(tmp_path)
    # A link is written through, as open() would: the link stays.
    Path("out.npy").rename("real.npy")
    Path("out.npy").symlink_to("real.npy")
    assert run(capsys, "decode", "-f", "m.kvrn", "out.npy")[0] == 0
    assert Path("out.npy").is_symlink()
    np.testing.assert_array_equal(np.load("real.npy"), MASK)


def test_png_refuses_int8_rather_than_wrapping_it(tmp_path, capsys) -> None:
    pykorvane.write(tmp_path / "m.kvrn", np.full((2, 2), -1, np.int8))
    status, _, err = run(capsys, "decode", tmp_path / "m.kvrn", tmp_path / "m.png")
    assert status == 1 and "not this mask's int8" in err
