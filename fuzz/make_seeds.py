"""Writes the seed corpora of the fuzz targets (run it from the repository root
with the package installed; the checked-in seeds are its output).

Every mask goes to both corpora: encoded as a container for fuzz_container and
in the input layout of fuzz_roundtrip (shape bytes, empty alphabet, raw
pixels). The three smallest are the format's worked examples, whose containers
are checked against their known bytes so the seeds cannot drift.
"""

from pathlib import Path

import numpy as np

import _pykorvane

CORPUS = Path(__file__).resolve().parent / "corpus"

WORKED_EXAMPLES = {
    "rows_2x3": (
        [[0, 0, 5], [0, 7, 7]],
        "6b76726e01020202030000000200000003000000" "0005076295020000",
    ),
    "single_1x1": (
        [[9]],
        "6b76726e01000101010000000100000001000000" "0903000000000000",
    ),
    "unpadded_3x2": (
        [[0, 2], [1, 1], [2, 3]],
        "6b76726e01020202040000000300000002000000" "0001020392458a71",
    ),
}


def label_mask() -> np.ndarray:
    """Overlapping rectangles: changed runs that cross 32-column blocks."""
    mask = np.zeros((40, 70), np.uint8)
    mask[5:30, 10:50] = 3
    mask[12:38, 33:69] = 200
    mask[20:22, :] = 7
    return mask


def generated_masks() -> dict:
    return {
        "labels_40x70": label_mask(),
        "all_values_4x257": (np.arange(4 * 257) % 256).astype(np.uint8).reshape(4, 257),
        "uniform_1x300": np.full((1, 300), 42, np.uint8),
        "empty_0x5": np.zeros((0, 5), np.uint8),
    }


def roundtrip_input(mask: np.ndarray) -> bytes:
    height, width = mask.shape
    no_alphabet = 0
    return bytes([height, width & 0xFF, width >> 8, no_alphabet]) + mask.tobytes()


def write_seed(name: str, mask: np.ndarray, container: bytes) -> None:
    (CORPUS / "container" / name).write_bytes(container)
    (CORPUS / "roundtrip" / name).write_bytes(roundtrip_input(mask))


def main() -> None:
    for sub in ("container", "roundtrip"):
        (CORPUS / sub).mkdir(parents=True, exist_ok=True)
    for name, (rows, container_hex) in WORKED_EXAMPLES.items():
        mask = np.array(rows, np.uint8)
        container = _pykorvane.encode(mask)
        assert container == bytes.fromhex(container_hex), name
        write_seed(name, mask, container)
    for name, mask in generated_masks().items():
        write_seed(name, mask, _pykorvane.encode(mask))


if __name__ == "__main__":
    main()
