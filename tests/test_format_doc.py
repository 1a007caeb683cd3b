"""docs/format.md's worked example and messages are what the code does, so the
document cannot drift from the format it describes."""

from __future__ import annotations

import re
from pathlib import Path
from typing import Callable

import numpy as np
import pytest
from conftest import HEADER_ERRORS

import _pykorvane
import pykorvane

FORMAT_DOC = Path(__file__).resolve().parent.parent / "docs" / "format.md"
TEXT = FORMAT_DOC.read_text(encoding="utf-8")
BLOCKS = dict(
    re.findall(r"^<!-- format-example: (\w+) -->\n```\n(.*?)^```", TEXT, re.DOTALL | re.MULTILINE)
)


def example_mask() -> np.ndarray:
    rows = [[int(value) for value in line.split()] for line in BLOCKS["mask"].splitlines()]
    return np.array(rows, dtype=np.uint8)


def example_bytes(name: str) -> bytes:
    """A block's hex bytes; '#' starts a comment."""
    return bytes.fromhex(" ".join(line.split("#")[0] for line in BLOCKS[name].splitlines()))


def test_the_document_has_the_example_blocks() -> None:
    assert set(BLOCKS) == {
        "mask",
        "container",
        "sealed",
        "with_metadata",
        "wide_mask",
        "wide_container",
        "int8_mask",
        "int8_container",
        "compact_mask",
        "compact_body",
    }


@pytest.mark.parametrize(
    ("block", "encode"),
    [
        ("container", pykorvane.encode),
        ("container", _pykorvane.encode),
        ("sealed", lambda mask: pykorvane.encode(mask, checksum=True)),
        (
            "with_metadata",
            lambda mask: pykorvane.encode(mask, checksum=True, metadata={"names": {5: "cell"}}),
        ),
    ],
    ids=["package", "minimal module", "sealed", "with metadata"],
)
def test_worked_example_is_what_the_encoder_writes(
    block: str, encode: Callable[[np.ndarray], bytes]
) -> None:
    mask = example_mask()
    expected = example_bytes(block)
    assert encode(mask) == expected
    np.testing.assert_array_equal(
        pykorvane.decode(expected, require_checksum=block != "container"), mask
    )


@pytest.mark.parametrize(
    ("name", "dtype"), [("wide", np.int16), ("int8", np.int8)], ids=["int16", "int8"]
)
def test_version_two_examples_are_what_the_encoder_writes(name: str, dtype: type) -> None:
    rows = [[int(value) for value in line.split()] for line in BLOCKS[f"{name}_mask"].splitlines()]
    mask = np.array(rows, dtype=dtype)
    expected = example_bytes(f"{name}_container")
    assert pykorvane.encode(mask) == expected
    decoded = pykorvane.decode(expected)
    assert decoded.dtype == dtype
    np.testing.assert_array_equal(decoded, mask)
    with pytest.raises(ValueError, match=HEADER_ERRORS["version"]):
        _pykorvane.decode(expected)


def test_compact_example_is_what_the_encoder_writes() -> None:
    rows = [[int(value) for value in line.split()] for line in BLOCKS["compact_mask"].splitlines()]
    mask = np.array(rows, dtype=np.uint8)
    body = example_bytes("compact_body")
    container = pykorvane.encode(mask, compact=True)
    assert container[28:] == body
    assert int.from_bytes(container[21:28], "little") * 8 == len(body)
    np.testing.assert_array_equal(pykorvane.decode(container), mask)


@pytest.mark.parametrize("message", sorted(HEADER_ERRORS.values()))
def test_header_messages_are_quoted_exactly(message: str) -> None:
    assert f'"{message}"' in TEXT
