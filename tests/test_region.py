"""decode(..., region=) and read(..., region=): one rectangle of a mask."""

from __future__ import annotations

import struct
from pathlib import Path

import numpy as np
import pytest
from conftest import container_header, label_map, run_python

import pykorvane


def striped(height: int, width: int, seed: int) -> np.ndarray:
    """Rows that partly repeat the row above, with runs of every length."""
    rng = np.random.default_rng(seed)
    mask = rng.integers(0, 4, (height, width), dtype=np.uint8).repeat(3, axis=1)[:, :width]
    kept = rng.random((height, width)) < 0.6
    for row in range(1, height):
        mask[row, kept[row]] = mask[row - 1, kept[row]]
    return mask


MASKS = {
    "one_row": striped(1, 70, 1),
    "one_column": striped(50, 1, 2),
    "width_63": striped(20, 63, 3),
    "width_64": striped(20, 64, 4),
    "width_65": striped(20, 65, 5),
    "labels": label_map(),
}


def regions_of(height: int, width: int) -> dict[str, tuple[int, int, int, int]]:
    return {
        "full": (0, 0, height, width),
        "top_left_pixel": (0, 0, 1, 1),
        "bottom_right_pixel": (height - 1, width - 1, height, width),
        "top_right_corner": (0, width // 2, (height + 1) // 2, width),
        "bottom_left_corner": (height // 2, 0, height, (width + 1) // 2),
        "middle_row": (height // 2, 0, height // 2 + 1, width),
        "middle_column": (0, width // 2, height, width // 2 + 1),
        "inner": (height // 3, width // 3, height - height // 3, width - width // 4),
    }


CASES = [
    pytest.param(name, region, id=f"{name}-{label}")
    for name, mask in MASKS.items()
    for label, region in regions_of(*mask.shape).items()
]


@pytest.mark.parametrize("name, region", CASES)
def test_a_region_is_the_decoded_mask_sliced(
    tmp_path: Path, name: str, region: tuple[int, int, int, int]
) -> None:
    mask = MASKS[name]
    top, left, bottom, right = region
    expected = mask[top:bottom, left:right]
    container = pykorvane.encode(mask)
    path = tmp_path / "mask.kvrn"
    path.write_bytes(container)
    for result in (pykorvane.decode(container, region=region), pykorvane.read(path, region=region)):
        assert result.dtype == np.uint8 and result.flags.c_contiguous and result.flags.owndata
        assert np.array_equal(result, expected)
    out = np.full(expected.shape, 77, np.uint8)
    assert pykorvane.read(path, out=out, region=region) is out
    assert np.array_equal(out, expected)
    out[...] = 77
    assert pykorvane.decode(container, out=out, region=region) is out
    assert np.array_equal(out, expected)


def test_a_bounding_box_crops_its_object(tmp_path: Path) -> None:
    mask = label_map(seed=3)
    path = tmp_path / "labels.kvrn"
    pykorvane.write(path, mask)
    for value, box in pykorvane.bboxes(path).items():
        crop = pykorvane.read(path, region=box)
        assert np.count_nonzero(crop == value) == np.count_nonzero(mask == value)
        assert np.array_equal(crop, mask[box[0] : box[2], box[1] : box[3]])


@pytest.mark.parametrize(
    "region, error, message",
    [
        ((2, 1, 2, 5), ValueError, r"^Region \(2, 1, 2, 5\) is empty\.$"),
        ((0, 3, 4, 3), ValueError, r"^Region \(0, 3, 4, 3\) is empty\.$"),
        ((3, 0, 1, 5), ValueError, r"is reversed: it needs top < bottom and left < right"),
        ((0, 5, 4, 2), ValueError, r"is reversed"),
        ((0, 0, 5, 8), ValueError, r"reaches outside the mask of shape \(4, 8\)"),
        ((0, 0, 4, 9), ValueError, r"reaches outside the mask of shape \(4, 8\)"),
        ((0, 0, 4, 2**64 + 1), ValueError, r"reaches outside the mask of shape \(4, 8\)"),
        ((-1, 0, 2, 2), ValueError, r"^Region \(-1, 0, 2, 2\) reaches outside the mask: bounds"),
        ((0, 0, 2), ValueError, r"four ints \(top, left, bottom, right\), got 3"),
        ("abcd", TypeError, r"sequence of four ints"),
        ((0, 0, 1.0, 2), TypeError, r"must hold ints, got float"),
    ],
)
def test_regions_without_pixels_or_outside_the_mask_are_refused(
    region: object, error: type[Exception], message: str
) -> None:
    container = pykorvane.encode(np.zeros((4, 8), np.uint8))
    with pytest.raises(error, match=message):
        pykorvane.decode(container, region=region)  # type: ignore[arg-type]


def test_region_options_concern_the_region(tmp_path: Path) -> None:
    mask = label_map(40, 50)
    path = tmp_path / "mask.kvrn"
    pykorvane.write(path, mask)
    region = (10, 10, 20, 30)
    # The limit counts the region's pixels, not the mask's.
    assert pykorvane.read(path, region=region, max_pixels=200).shape == (10, 20)
    with pytest.raises(pykorvane.DecompressionBombError, match=r"^Region of 10 x 20 = 200 pixels"):
        pykorvane.read(path, region=region, max_pixels=199)
    with pytest.raises(ValueError, match=r": out must have the shape \(10, 20\) of the region"):
        pykorvane.read(path, out=np.zeros(mask.shape, np.uint8), region=region)
    with pytest.raises(ValueError, match="require_checksum cannot be used with region"):
        pykorvane.read(path, region=region, require_checksum=True)
    with pytest.raises(ValueError, match=r"^Error while reading file .*outside the mask"):
        pykorvane.read(path, region=(0, 0, 41, 50))


def test_a_region_read_checks_no_checksum() -> None:
    mask = label_map(30, 40)
    damaged = bytearray(pykorvane.encode(mask, checksum=True))
    damaged[-8] ^= 1  # the CRC, not the tag
    with pytest.raises(ValueError, match="checksum does not match"):
        pykorvane.decode(bytes(damaged))
    region = (5, 6, 30, 40)
    assert np.array_equal(pykorvane.decode(bytes(damaged), region=region), mask[5:, 6:])


# Far below the 2 GiB a row of the whole mask would take.
ADDRESS_SPACE_LIMIT = 512 << 20
WIDEST = 2**31 - 1


def test_a_pixel_of_the_widest_mask_stays_small(tmp_path: Path) -> None:
    # One row of one run of 7s, 2^31 - 1 wide, in 28 bytes: palette entry,
    # run count 1, then the run's length.
    body = struct.pack("<Q", 7 | 1 << 8 | WIDEST << 9)
    path = tmp_path / "wide.kvrn"
    path.write_bytes(container_header(1, WIDEST, widths=(0, 31, 1)) + body)
    assert path.stat().st_size == 28
    child = run_python(
        """
        import resource, sys
        resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[2]),) * 2)
        import pykorvane
        print(pykorvane.read(sys.argv[1], region=(0, 2**31 - 2, 1, 2**31 - 1)).tolist())
        data = open(sys.argv[1], "rb").read()
        print(pykorvane.decode(data, region=(0, 1000, 1, 1002)).tolist())
        """,
        path,
        ADDRESS_SPACE_LIMIT,
    )
    assert child.returncode == 0, child.stderr[-3000:]
    assert child.stdout.split("\n")[:2] == ["[[7]]", "[[7, 7]]"]


def test_a_region_of_the_widest_wide_mask_stays_small() -> None:
    # One row of 2^32 - 1 uint64 values, 60 bytes: 7 and 9 each for 2^31 - 1
    # columns, then one 7. A row of it would take 32 GiB.
    width = 2**32 - 1
    long_run = 2**31 - 1
    fields = [(7, 64), (9, 64), (3, 2), (0, 1), (long_run, 31), (1, 1), (long_run, 31)]
    fields += [(0, 1), (1, 31)]
    body, bits = 0, 0
    for value, size in fields:
        body, bits = body | value << bits, bits + size
    data = (
        container_header(1, width, palette=2, widths=(1, 31, 2), version=2)
        + bytes([3]).ljust(8, b"\0")
        + body.to_bytes(-(-bits // 64) * 8, "little")
    )
    child = run_python(
        """
        import resource, sys
        resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[2]),) * 2)
        import pykorvane
        data = bytes.fromhex(sys.argv[1])
        for region in [(0, 0, 1, 1), (0, 2**32 - 3, 1, 2**32 - 1), (0, 2**31 - 2, 1, 2**31)]:
            print(pykorvane.decode(data, region=region, max_pixels=None).tolist())
        """,
        data.hex(),
        ADDRESS_SPACE_LIMIT,
    )
    assert child.returncode == 0, child.stderr[-3000:]
    assert child.stdout.split("\n")[:3] == ["[[7]]", "[[9, 7]]", "[[7, 9]]"]


def test_a_region_read_reads_the_file_only_down_to_its_rows(tmp_path: Path) -> None:
    # 2^31 - 1 rows of one pixel: the first row's one run, then each later
    # row's run count of 0 in 4 bits, 1 GiB of them. The file is a hole after
    # its first word, so it costs no disk, but reading it whole would take
    # more memory than the child may have.
    height = WIDEST
    body_bits = 8 + 4 + 1 + 4 * (height - 1)
    body_bytes = (body_bits + 63) // 64 * 8
    path = tmp_path / "tall.kvrn"
    with path.open("wb") as file:
        file.write(container_header(height, 1, widths=(0, 1, 4)))
        file.write(struct.pack("<Q", 5 | 1 << 8 | 1 << 12))
        file.truncate(20 + body_bytes)
    child = run_python(
        """
        import resource, sys
        resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[2]),) * 2)
        import pykorvane
        print(pykorvane.read(sys.argv[1], region=(0, 0, 3, 1)).tolist())
        """,
        path,
        ADDRESS_SPACE_LIMIT,
    )
    assert child.returncode == 0, child.stderr[-3000:]
    assert child.stdout.split("\n")[0] == "[[5], [5], [5]]"


def top_heavy(dtype: str) -> np.ndarray:
    """Noise in the top half, nothing below: the file's bytes lie in the
    top rows, so a read sized by the rows falls short and must read on."""
    rng = np.random.default_rng(7)
    mask = np.zeros((400, 600), dtype)
    mask[:200] = rng.integers(0, 300 if dtype != "uint8" else 256, (200, 600))
    return mask


@pytest.mark.parametrize("dtype", ["uint8", "int32"])
@pytest.mark.parametrize("region", [(0, 0, 2, 600), (150, 10, 210, 590), (399, 0, 400, 600)])
def test_a_region_read_reads_on_until_its_rows_are_in(
    tmp_path: Path, dtype: str, region: tuple[int, int, int, int]
) -> None:
    mask = top_heavy(dtype)
    path = tmp_path / "top_heavy.kvrn"
    pykorvane.write(path, mask)
    top, left, bottom, right = region
    assert np.array_equal(pykorvane.read(path, region=region), mask[top:bottom, left:right])


@pytest.mark.parametrize("dtype", ["uint8", "int32"])
def test_a_region_read_of_a_damaged_file_fails_as_a_whole_read_does(
    tmp_path: Path, dtype: str
) -> None:
    data = pykorvane.encode(top_heavy(dtype))
    path = tmp_path / "cut.kvrn"
    # Every field past the first tenth of the body is all ones: run counts
    # beyond the width.
    cut = bytearray(data)
    cut[len(data) // 10 : -8] = b"\xff" * (len(data) - 8 - len(data) // 10)
    path.write_bytes(bytes(cut))
    region = (190, 0, 200, 600)
    with pytest.raises(ValueError, match="Data is corrupt") as from_bytes:
        pykorvane.decode(bytes(cut), region=region)
    with pytest.raises(ValueError, match="Data is corrupt") as from_file:
        pykorvane.read(path, region=region)
    assert str(from_file.value).endswith(str(from_bytes.value))
