"""The public package's functions beyond the compiled module's surface:
path objects, decoding into a caller's array, sniffing, pixel limits and
argument errors that name the argument."""

from __future__ import annotations

import os
import pathlib
import pickle
import re
import shutil
import struct
import subprocess

import numpy as np
import pytest
from conftest import container_header, run_python
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import _pykorvane
import pykorvane

LABELS = np.array([[0, 0, 5, 5, 5], [0, 7, 7, 5, 5], [0, 7, 7, 7, 2]], dtype=np.uint8)


def test_simd_names_the_kernels_in_use() -> None:
    """KORVANE_EXPECT_SIMD states what this processor must get, where a run
    knows it (the emulated processor without AVX2 must get "scalar")."""
    assert pykorvane.simd in ("avx2", "scalar")
    expected = os.environ.get("KORVANE_EXPECT_SIMD")
    if expected:
        assert pykorvane.simd == expected


@pytest.mark.parametrize(
    "mask",
    [
        LABELS,
        np.asfortranarray(LABELS),
        LABELS[:, ::2],
        LABELS[::-1, ::-1],
        LABELS.astype(bool),
        LABELS.view(np.int8),
        np.zeros((0, 4), np.uint8),
    ],
    ids=["c-order", "fortran", "strided", "reversed", "bool", "int8", "empty"],
)
def test_encode_round_trips_any_byte_layout(mask: np.ndarray) -> None:
    restored = pykorvane.decode(pykorvane.encode(mask))
    assert restored.dtype == mask.dtype
    np.testing.assert_array_equal(restored, mask)


@settings(max_examples=60, deadline=None)
@given(
    hnp.arrays(
        np.uint8, hnp.array_shapes(min_dims=2, max_dims=2, max_side=40), elements=st.integers(0, 3)
    )
)
def test_decode_into_out_reproduces_random_masks(mask: np.ndarray) -> None:
    out = np.full(mask.shape, 255, np.uint8)
    assert pykorvane.decode(pykorvane.encode(mask), out=out) is out
    np.testing.assert_array_equal(out, mask)


@pytest.mark.parametrize(
    "as_name", [str, pathlib.Path, lambda p: str(p).encode()], ids=["str", "Path", "bytes"]
)
def test_file_functions_accept_path_objects(tmp_path: pathlib.Path, as_name) -> None:
    name = as_name(tmp_path / "labels.kvrn")
    pykorvane.write(name, LABELS)
    np.testing.assert_array_equal(pykorvane.read(name), LABELS)


def test_info_and_header_take_bytes_as_a_container_as_every_inspector_does(
    tmp_path: pathlib.Path,
) -> None:
    path = tmp_path / "labels.kvrn"
    pykorvane.write(path, LABELS.astype(np.int16) - 3)
    container = path.read_bytes()
    for source in (container, bytearray(container), memoryview(container)):
        assert pykorvane.info(source) == pykorvane.info(path) == pykorvane.info(str(path))
        assert pykorvane.info(source)["value_type"] == "int16"
        assert pykorvane.header(source) == pykorvane.header(path)
    # A name in bytes is a container to both: one that does not start like one.
    for call in (pykorvane.info, pykorvane.header):
        with pytest.raises(ValueError):
            call(str(path).encode())


def test_missing_file_raises_file_not_found(tmp_path: pathlib.Path) -> None:
    with pytest.raises(FileNotFoundError):
        pykorvane.read(tmp_path / "absent.kvrn")


def test_decode_into_out_writes_in_place_without_allocating() -> None:
    out = np.empty(LABELS.shape, np.uint8)
    result = pykorvane.decode(bytearray(pykorvane.encode(LABELS)), out=out)
    assert result is out and np.shares_memory(result, out)
    np.testing.assert_array_equal(out, LABELS)


@pytest.mark.parametrize(
    "out, error, message",
    [
        (np.empty((5, 3), np.uint8), ValueError, "out must have the shape (3, 5)"),
        (np.empty(15, np.uint8), ValueError, "out must have the shape"),
        (np.empty((3, 5), np.int16), ValueError, "out must have the dtype uint8 of the mask"),
        (np.empty((5, 3), np.uint8).T, ValueError, "out must be"),
        (np.frombuffer(bytes(15), np.uint8).reshape(3, 5), ValueError, "out must be"),
        (bytearray(15), TypeError, "out must be a numpy.ndarray"),
    ],
    ids=["shape", "1-D", "dtype", "fortran", "read-only", "not-ndarray"],
)
def test_decode_refuses_unfit_out(out, error, message) -> None:
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        pykorvane.decode(pykorvane.encode(LABELS), out=out)


def test_read_into_out_reuses_one_array_across_files(tmp_path: pathlib.Path) -> None:
    masks = [LABELS, LABELS[::-1], np.full(LABELS.shape, 200, np.uint8)]
    out = np.empty(LABELS.shape, np.uint8)
    for index, mask in enumerate(masks):
        path = tmp_path / f"{index}.kvrn"
        pykorvane.write(path, mask, checksum=index == 1)
        # The caller owns the memory, so no pixel limit applies.
        assert pykorvane.read(path, out=out, max_pixels=1) is out
        np.testing.assert_array_equal(out, mask)


def test_read_into_out_refuses_what_decode_refuses(tmp_path: pathlib.Path) -> None:
    path = tmp_path / "labels.kvrn"
    pykorvane.write(path, LABELS)
    with pytest.raises(
        ValueError,
        match=rf"^Error while reading file {path}: out must have the shape \(3, 5\) of the mask, ",
    ):
        pykorvane.read(path, out=np.empty((5, 3), np.uint8))
    # An unfit array is refused before the file is looked for.
    with pytest.raises(TypeError, match="out must be a numpy.ndarray"):
        pykorvane.read(tmp_path / "absent.kvrn", out=bytearray(15))
    with pytest.raises(ValueError, match="out must be a writable, aligned, C-contiguous"):
        pykorvane.read(tmp_path / "absent.kvrn", out=np.empty((5, 3), np.uint8).T)


def test_decode_into_out_still_validates_the_container() -> None:
    with pytest.raises(ValueError, match="File is not a valid korvane file."):
        pykorvane.decode(b"nope" + bytes(16), out=np.empty((3, 5), np.uint8))


def _unaligned(data: bytes) -> bytes:
    """data, one byte longer if its length would pass the length rule."""
    return data + b"\0" * (len(data) % 8 == 4)


def _png() -> bytes:
    import io

    from PIL import Image

    stream = io.BytesIO()
    Image.fromarray(LABELS).save(stream, format="PNG")
    return _unaligned(stream.getvalue())


def _npy() -> bytes:
    import io

    stream = io.BytesIO()
    np.save(stream, LABELS)
    return _unaligned(stream.getvalue())


NOT_VALID = "File is not a valid korvane file"
#: Inputs given in place of containers, and what the package's readers say.
NOT_CONTAINERS = {
    "png": (_png(), f"{NOT_VALID} (it starts like a PNG image)."),
    "npy": (_npy(), f"{NOT_VALID} (it starts like a NumPy array)."),
    "text": (_unaligned(b"a text file, long enough for a header\n"), f"{NOT_VALID}."),
    "short": (b"\x89PN", "Data is not a valid korvane file. Header is missing."),
}
FILE_READERS = {
    "read": pykorvane.read,
    "info": pykorvane.info,
    "header": pykorvane.header,
    "verify": pykorvane.verify,
    "labels": pykorvane.labels,
    "counts": pykorvane.counts,
}
BYTES_READERS = ["decode", "header", "verify", "labels", "counts", "bboxes"]


@pytest.mark.parametrize(("data", "message"), NOT_CONTAINERS.values(), ids=NOT_CONTAINERS.keys())
def test_readers_look_at_the_magic_first_and_say_what_a_file_seems(
    tmp_path: pathlib.Path, data: bytes, message: str
) -> None:
    path = tmp_path / "given.kvrn"
    path.write_bytes(data)
    for name, reader in FILE_READERS.items():
        with pytest.raises(ValueError) as raised:
            reader(path)
        assert str(raised.value) == f"Error while reading file {path}: {message}", name
    for name in BYTES_READERS:
        with pytest.raises(ValueError) as raised:
            getattr(pykorvane, name)(data)
        assert str(raised.value) == message, name


def test_a_stream_that_is_no_container_is_named_too(tmp_path: pathlib.Path) -> None:
    import threading

    data, message = NOT_CONTAINERS["png"]
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    writer = threading.Thread(target=fifo.write_bytes, args=(data,))
    writer.start()
    with pytest.raises(
        ValueError, match=f"^Error while reading file {fifo}: {re.escape(message)}$"
    ):
        pykorvane.read(fifo)
    writer.join()


@pytest.mark.parametrize(
    "mask, error, message",
    [
        (np.zeros(4, np.uint8), ValueError, r"mask must be 2-D \(height, width\), got 1-D"),
        (np.zeros((2, 2, 3), np.uint8), ValueError, "mask must be 2-D.*got 3-D with shape"),
        (np.zeros((2, 2), np.float64), ValueError, "mask must hold integers.*got float64"),
        (memoryview(np.zeros((2, 2), np.float16)), ValueError, "got float16"),
        (b"abcd", ValueError, "got 1-D"),
        ([[0, 1], [1, 0]], TypeError, "mask must be a 2-D array.*got list"),
    ],
    ids=["1-D", "3-D", "float", "memoryview-float16", "bytes", "list"],
)
def test_encode_and_write_name_the_bad_argument(tmp_path, mask, error, message) -> None:
    with pytest.raises(error, match=message):
        pykorvane.encode(mask)
    target = tmp_path / "refused.kvrn"
    with pytest.raises(error, match=message):
        pykorvane.write(target, mask)
    assert not target.exists()


@pytest.mark.parametrize(
    "data, expected",
    [
        (None, False),
        (b"", False),
        (b"kvr", False),
        (b"kvrm" + bytes(16), False),
        (b"kvrn", True),
        (bytearray(container_header(1, 1)), True),
        (np.frombuffer(b"kvrn" * 4, np.uint8).reshape(4, 4), True),
        (np.frombuffer(b"kvrn" * 4, np.uint8).reshape(4, 4).T, False),
        (np.frombuffer(b"kvrnkvrn", np.uint32), True),
    ],
    ids=[
        "None",
        "empty",
        "short",
        "wrong-magic",
        "magic",
        "bytearray",
        "2-D",
        "transposed",
        "wide-items",
    ],
)
def test_check_sniffs_the_magic_of_buffers_and_never_raises(data, expected: bool) -> None:
    assert pykorvane.check(data) is expected


def test_format_constants_describe_what_encode_writes() -> None:
    data = pykorvane.encode(np.zeros((0, 3), np.uint8))  # a bare header
    assert (pykorvane.MAGIC, pykorvane.HEADER_SIZE) == (b"kvrn", 20)
    assert data[:4] == pykorvane.MAGIC and len(data) == pykorvane.HEADER_SIZE


@pytest.mark.parametrize("as_path", [str, pathlib.Path], ids=["str", "Path"])
def test_check_and_header_take_str_and_path_objects_as_file_names(tmp_path, as_path) -> None:
    good, other = tmp_path / "good.kvrn", tmp_path / "other.png"
    pykorvane.write(good, LABELS)
    other.write_bytes(b"\x89PNG" + bytes(16))
    assert pykorvane.check(as_path(good)) is True
    assert pykorvane.check(as_path(other)) is False
    header = pykorvane.header(as_path(good))
    assert isinstance(header, pykorvane.Header)
    assert (header.mask_height, header.mask_width) == LABELS.shape
    with pytest.raises(FileNotFoundError):
        pykorvane.check(as_path(tmp_path / "absent.kvrn"))
    with pytest.raises(ValueError, match=f"^Error while reading file {other}: "):
        pykorvane.header(as_path(other))


def test_header_of_a_container_in_any_buffer() -> None:
    data = pykorvane.encode(LABELS)
    for source in (data, bytearray(data), memoryview(data), np.frombuffer(data, np.uint8)):
        header = pykorvane.header(source)
        assert type(header) is pykorvane.Header
        assert (header.mask_height, header.mask_width) == LABELS.shape
        assert header.unique_symbols_count == 4
    with pytest.raises(ValueError, match="^File is not a valid korvane file.$"):
        pykorvane.header(b"kvrm" + data[4:])
    with pytest.raises(TypeError, match="source must be a bytes-like object"):
        pykorvane.header(5)


HUGE = pykorvane.encode(np.zeros((1024, 1024), np.uint8)) + bytes(1 << 20)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: pykorvane.decode(HUGE, out=bytearray(HUGE)), TypeError, "out must be a numpy"),
        (lambda: pykorvane.decode(HUGE, max_pixels="many"), TypeError, "max_pixels must be"),
        (lambda: pykorvane.decode(HUGE, max_pixels=-1), ValueError, "must not be negative"),
        (lambda: pykorvane.decode(list(HUGE[:1000])), TypeError, "data must be a bytes-like"),
        (lambda: pykorvane.encode(list(HUGE[:1000])), TypeError, "mask must be a 2-D array"),
        (lambda: pykorvane.read(HUGE), ValueError, "embedded null byte"),
        (lambda: pykorvane.write(HUGE, LABELS), ValueError, "embedded null byte"),
        (lambda: pykorvane.info(3.5), TypeError, "source must be a bytes-like object holding"),
        (lambda: pykorvane.decode(HUGE, None, 5), TypeError, "positional argument"),
    ],
    ids=[
        "out",
        "max_pixels-type",
        "max_pixels-negative",
        "data",
        "mask",
        "read-container",
        "write-container",
        "filename",
        "arity",
    ],
)
def test_bad_arguments_get_short_errors_that_name_them(call, error, message) -> None:
    with pytest.raises(error, match=message) as caught:
        call()
    assert len(str(caught.value)) < 200


class TestMaxPixels:
    BOMB = container_header(100_000, 100_000)  # 10**10 pixels from 20 bytes

    def test_decode_refuses_before_decoding_naming_the_headers_figures(self) -> None:
        with pytest.raises(pykorvane.DecompressionBombError) as caught:
            pykorvane.decode(self.BOMB, max_pixels=10**9)
        assert str(caught.value).startswith(
            "Mask of 100000 x 100000 = 10000000000 pixels exceeds the limit of 1000000000 pixels"
        )

    def test_default_limit_is_pillows_refusal_threshold(self) -> None:
        assert pykorvane.MAX_PIXELS == pykorvane.DEFAULT_MAX_PIXELS == 178_956_970
        assert issubclass(pykorvane.DecompressionBombError, ValueError)
        # The largest legal width in a single row: 2 GiB from 28 bytes.
        row = pykorvane.encode(np.zeros((1, 1), np.uint8))[:16] + (2**31 - 1).to_bytes(4, "little")
        with pytest.raises(pykorvane.DecompressionBombError, match="limit of 178956970 pixels"):
            pykorvane.decode(row + pykorvane.encode(np.zeros((1, 1), np.uint8))[20:])

    def test_file_readers_refuse_from_the_header_naming_the_file(
        self, tmp_path: pathlib.Path
    ) -> None:
        path = tmp_path / "bomb.kvrn"
        path.write_bytes(self.BOMB)
        for call in (pykorvane.read, pykorvane.counts, pykorvane.bboxes):
            with pytest.raises(
                pykorvane.DecompressionBombError,
                match=f"^Error while reading file {path}: Mask of 100000 x 100000 ",
            ):
                call(path, max_pixels=10**9)

    @pytest.mark.parametrize(
        "limit", [15, np.int64(15), np.uint64(15), np.prod(LABELS.shape)], ids=repr
    )
    def test_any_integer_is_a_limit(self, tmp_path: pathlib.Path, limit) -> None:
        path = tmp_path / "labels.kvrn"
        pykorvane.write(path, LABELS)
        np.testing.assert_array_equal(pykorvane.read(path, max_pixels=limit), LABELS)
        assert pykorvane.counts(path, max_pixels=limit).sum() == LABELS.size
        with pytest.raises(pykorvane.DecompressionBombError, match="limit of 14 pixels"):
            pykorvane.read(path, max_pixels=type(limit)(LABELS.size - 1))

    @pytest.mark.parametrize("limit", [15.0, np.float64(15), "15"], ids=repr)
    def test_a_limit_that_is_no_integer_is_refused(self, limit) -> None:
        with pytest.raises(TypeError, match="^max_pixels must be None or an int, got "):
            pykorvane.decode(pykorvane.encode(LABELS), max_pixels=limit)

    def test_module_default_is_read_at_call_time(self, monkeypatch, tmp_path) -> None:
        data = pykorvane.encode(LABELS)
        path = tmp_path / "labels.kvrn"
        path.write_bytes(data)
        monkeypatch.setattr(pykorvane, "MAX_PIXELS", LABELS.size - 1)
        for call in (
            lambda **k: pykorvane.decode(data, **k),
            lambda **k: pykorvane.read(path, **k),
        ):
            with pytest.raises(pykorvane.DecompressionBombError):
                call()
            np.testing.assert_array_equal(call(max_pixels=LABELS.size), LABELS)
        monkeypatch.setattr(pykorvane, "MAX_PIXELS", None)
        np.testing.assert_array_equal(pykorvane.decode(data), LABELS)

    def test_no_limit_lets_the_codec_judge_the_body(self) -> None:
        with pytest.raises(ValueError, match="Data is corrupt") as caught:
            pykorvane.decode(self.BOMB, max_pixels=None)
        assert not isinstance(caught.value, pykorvane.DecompressionBombError)

    def test_header_errors_come_first(self) -> None:
        with pytest.raises(ValueError, match="different version"):
            pykorvane.decode(container_header(100_000, 100_000, version=4), max_pixels=1)


@pytest.mark.parametrize(
    "container, message",
    [
        (
            container_header(0, 0, palette=1000, widths=(200, 200, 200)),
            "a field width in the header is above 64 bits",
        ),
        (
            container_header(0, 4, palette=5, widths=(0, 0, 0)),
            "a mask without pixels has 5 palette entries",
        ),
        (
            container_header(1, 1, palette=300, widths=(8, 1, 1)) + bytes(304),
            "the palette has 300 entries, more than the 256 values of a pixel",
        ),
    ],
    ids=["wide-fields-no-pixels", "palette-no-pixels", "palette-too-large"],
)
def test_headers_no_writer_produces_are_refused_alike(tmp_path, container, message) -> None:
    path = tmp_path / "impossible.kvrn"
    path.write_bytes(container)
    for call in (pykorvane.header, pykorvane.labels, pykorvane.verify, pykorvane.decode):
        with pytest.raises(ValueError, match=f"^Data is corrupt: {message}.$"):
            call(container)
        with pytest.raises(ValueError, match=f"^Error while reading file {path}: Data is corrupt"):
            (pykorvane.read if call is pykorvane.decode else call)(path)
    # The fixed module's header query takes any bytes 5-19.
    assert (
        _pykorvane.info(str(path))["unique_symbols_count"]
        == struct.unpack("<I", container[8:12])[0]
    )


def test_a_mask_without_pixels_has_no_labels_and_verifies() -> None:
    container = pykorvane.encode(np.zeros((0, 7), np.uint8))
    assert pykorvane.header(container).unique_symbols_count == 0
    assert pykorvane.labels(container).size == 0
    assert pykorvane.verify(container) is False


def test_package_uses_one_compiled_module() -> None:
    from pykorvane import _native

    assert pykorvane.Header is _native.Header and pykorvane.Header is not _pykorvane.Header
    assert pykorvane.DecompressionBombError is _native.DecompressionBombError
    assert pykorvane.DecompressionBombError.__module__ == "pykorvane"


def output_with_kernels(kernels: str, code: str) -> str:
    """What `code` prints in a child interpreter with KORVANE_KERNELS set."""
    import subprocess
    import sys

    env = {**os.environ, "KORVANE_KERNELS": kernels}
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert child.returncode == 0, child.stderr
    return child.stdout.strip()


def test_korvane_kernels_chooses_the_package_kernels_only() -> None:
    """The scalar set on any processor, round-tripping exactly, and the same
    bytes as the fixed module, which keeps its own choice."""
    code = (
        "import numpy as np, pykorvane, _pykorvane\n"
        "m = np.random.default_rng(3).integers(0, 4, (70, 90), dtype=np.uint8)\n"
        "data = pykorvane.encode(m)\n"
        "assert np.array_equal(pykorvane.decode(data), m)\n"
        "assert data == _pykorvane.encode(m)\n"
        "print(pykorvane.simd)"
    )
    assert output_with_kernels("scalar", code) == "scalar"


def test_korvane_kernels_refuses_a_set_it_cannot_run() -> None:
    """An unknown name fails the package's import with the sets this
    processor runs; the fixed module, imported first, is untouched."""
    code = "import _pykorvane\ntry:\n    import pykorvane\nexcept ImportError as e:\n    print(e)"
    message = output_with_kernels("neon", code)
    assert "'neon'" in message and "scalar" in message


def test_import_leaves_the_fixed_module_image_libraries_and_progress_bar_alone() -> None:
    """Only the command line and the Pillow plugin need the libraries."""
    others = {"_pykorvane", "PIL", "tqdm", "tifffile"}
    loaded = run_python(f"import sys, pykorvane; print(sorted({others!r} & set(sys.modules)))")
    assert loaded.returncode == 0, loaded.stderr
    assert loaded.stdout.strip() == "[]"


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm to list exported symbols")
def test_the_modules_export_none_of_the_codec() -> None:
    """Each module binds its own codec, whatever else the process loaded."""
    from pykorvane import _native

    for module in (_pykorvane, _native):
        symbols = subprocess.run(
            ["nm", "-D", "--defined-only", "--demangle", "--format=just-symbols", module.__file__],
            capture_output=True,
            text=True,
            check=True,
        ).stdout.splitlines()
        assert f"PyInit_{module.__name__.rpartition('.')[2]}" in symbols
        assert [name for name in symbols if name.startswith("korvane::")] == []


@pytest.mark.parametrize("first", ["_pykorvane", "pykorvane"])
def test_both_modules_import_in_either_order_each_with_its_own_header(first: str) -> None:
    second = {"_pykorvane": "pykorvane", "pykorvane": "_pykorvane"}[first]
    child = run_python(f"""
        import {first}, {second}
        import _pykorvane, pykorvane
        header = pykorvane.header(pykorvane.encode(memoryview(bytes(6)).cast("B", (2, 3))))
        print(type(header).__module__, _pykorvane.Header.__module__)
        print(type(header) is pykorvane.Header is not _pykorvane.Header)
    """)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["pykorvane", "_pykorvane", "True"]


def test_header_is_a_value_that_shows_compares_hashes_and_pickles() -> None:
    header = pykorvane.header(pykorvane.encode(LABELS))
    again = pykorvane.header(pykorvane.encode(LABELS.copy()))
    shown = repr(header)
    assert shown == (
        "Header(symbol_bit_width=2, count_bit_width=2, unique_symbols_count=4, "
        "line_count_bit_width=2, mask_height=3, mask_width=5, value_type='uint8')"
    )
    assert eval(shown, {"Header": pykorvane.Header}) == header
    assert header == again and hash(header) == hash(again) and len({header, again}) == 1
    assert header != pykorvane.header(pykorvane.encode(LABELS.T))
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        copied = pickle.loads(pickle.dumps(header, protocol))
        assert type(copied) is pykorvane.Header and copied == header


@pytest.mark.parametrize(
    ("function", "keyword"),
    [
        (pykorvane.encode, "mask"),
        (pykorvane.decode, "data"),
        (pykorvane.read, "filename"),
        (pykorvane.write, "filename"),
        (pykorvane.info, "source"),
        (pykorvane.header, "source"),
        (pykorvane.check, "source"),
        (pykorvane.verify, "source"),
        (pykorvane.labels, "source"),
        (pykorvane.counts, "source"),
        (pykorvane.value_counts, "source"),
        (pykorvane.bboxes, "source"),
    ],
)
def test_the_first_argument_is_positional_only(function, keyword) -> None:
    """As in imagecodecs and numcodecs: the name of what is encoded or read
    is no part of the interface, so it may change without breaking a call."""
    with pytest.raises(TypeError, match="positional-only"):
        function(**{keyword: pykorvane.encode(LABELS)})
