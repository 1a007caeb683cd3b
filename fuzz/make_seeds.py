"""Writes the seed corpora of the fuzz targets (run it from the repository root
with the package installed; the checked-in seeds are its output).

Every mask goes to both corpora: encoded as a container for fuzz_container and
in the input layout of fuzz_roundtrip (shape bytes, empty alphabet, raw
pixels). The smallest are golden containers of tests/data/golden_containers.txt
(the format's worked examples, an empty mask and their sealed variants), which
the package must still write byte for byte, so the seeds cannot drift. A sealed
variant holds the same mask as its plain twin and only seeds fuzz_container.
Masks of wider values go to fuzz_container as sealed version-2 containers, and
fuzz_roundtrip gets one byte mask once per wider value type. Compact
containers (version 3) of a few of these masks, some sealed, seed
fuzz_container only: fuzz_roundtrip stores every mask it builds compact too.
fuzz_crc32c starts from the checksum's check string, and
fuzz_metadata_section from containers of every version with a section,
sealed and not.
"""

from pathlib import Path
from typing import Dict, NamedTuple

import numpy as np

import pykorvane

CORPUS = Path(__file__).resolve().parent / "corpus"
GOLDEN_FILE = Path(__file__).resolve().parent.parent / "tests" / "data" / "golden_containers.txt"

GOLDEN_SEEDS = (
    "rows_2x3",
    "single_1x1",
    "unpadded_3x2",
    "empty_0x5",
    "rows_2x3_sealed",
    "unpadded_3x2_sealed",
    "empty_0x5_sealed",
)

CRC_SEEDS = {"check_string": b"123456789"}


class Golden(NamedTuple):
    sealed: bool
    mask: np.ndarray
    container: bytes


def golden_containers() -> Dict[str, Golden]:
    """The entries of the golden file by name (its format is described there)."""
    entries = {}
    for line in GOLDEN_FILE.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        name, kind, height, width, pixels, container = line.split()
        raw = b"" if pixels == "-" else bytes.fromhex(pixels)
        mask = np.frombuffer(raw, np.uint8).reshape(int(height), int(width))
        entries[name] = Golden(kind == "sealed", mask, bytes.fromhex(container))
    return entries


def label_mask() -> np.ndarray:
    """Overlapping rectangles: changed runs that cross 32-column blocks."""
    mask = np.zeros((40, 70), np.uint8)
    mask[5:30, 10:50] = 3
    mask[12:38, 33:69] = 200
    mask[20:22, :] = 7
    return mask


def generated_masks() -> Dict[str, np.ndarray]:
    return {
        "labels_40x70": label_mask(),
        "all_values_4x257": (np.arange(4 * 257) % 256).astype(np.uint8).reshape(4, 257),
        "uniform_1x300": np.full((1, 300), 42, np.uint8),
    }


# fuzz_roundtrip's value types after bytes, in the order of its byte 3.
ROUNDTRIP_TYPES = [np.uint16, np.int16, np.uint32, np.int32, np.uint64, np.int64]
# Its alphabet sizes run 0 to this - 1; byte 3 // this picks the type.
ROUNDTRIP_ALPHABETS = 9


def wide_masks() -> Dict[str, np.ndarray]:
    """Masks of wider values: only fuzz_container takes them whole."""
    labels = label_mask().astype(np.int32) * 40_000 - 70_000
    info = np.iinfo(np.int64)
    return {
        "wide_int32_40x70": labels,
        "wide_uint16_4x300": (np.arange(4 * 300, dtype=np.uint16) // 3 * 211).reshape(4, 300),
        "wide_int64_extremes_2x3": np.array([[info.min, info.max, 0], [0, 0, info.min]], np.int64),
    }


def compact_masks() -> Dict[str, np.ndarray]:
    """Masks that fuzz_container gets as compact containers: every kind of
    body the coder writes, a mask without pixels included."""
    masks = {"empty_0x5": np.zeros((0, 5), np.uint8), **generated_masks(), **wide_masks()}
    picked = (
        "empty_0x5",
        "labels_40x70",
        "uniform_1x300",
        "wide_int32_40x70",
        "wide_uint16_4x300",
        "wide_int64_extremes_2x3",
    )
    return {name: masks[name] for name in picked}


#: Compact seeds that are sealed: the rest are plain, so both trailers are seeded.
SEALED_COMPACT = ("wide_int32_40x70", "wide_uint16_4x300", "empty_0x5")


def section_seeds() -> Dict[str, bytes]:
    """Containers with a metadata section, of each version, sealed and not."""
    metadata = {"names": {3: "three"}, "colors": {3: (1, 2, 3)}}
    seeds = {}
    for dtype, compact in (("uint8", False), ("uint16", False), ("int32", True)):
        mask = label_mask().astype(dtype)
        for sealed in (False, True):
            name = f"{'compact' if compact else dtype}_{'sealed' if sealed else 'plain'}"
            seeds[name] = pykorvane.encode(
                mask, checksum=sealed, compact=compact, metadata=metadata
            )
    return seeds


def roundtrip_input(mask: np.ndarray, value_type: int = 0) -> bytes:
    height, width = mask.shape
    no_alphabet = 0
    selector = value_type * ROUNDTRIP_ALPHABETS + no_alphabet
    return bytes([height, width & 0xFF, width >> 8, selector]) + mask.tobytes()


def write_seed(name: str, mask: np.ndarray, container: bytes, roundtrip: bool = True) -> None:
    (CORPUS / "container" / name).write_bytes(container)
    if roundtrip:
        (CORPUS / "roundtrip" / name).write_bytes(roundtrip_input(mask))


def main() -> None:
    for sub in ("container", "roundtrip", "crc32c", "metadata_section"):
        (CORPUS / sub).mkdir(parents=True, exist_ok=True)
    golden = golden_containers()
    for name in GOLDEN_SEEDS:
        entry = golden[name]
        container = pykorvane.encode(entry.mask, checksum=entry.sealed)
        assert container == entry.container, name
        write_seed(name, entry.mask, container, roundtrip=not entry.sealed)
    for name, mask in generated_masks().items():
        write_seed(name, mask, pykorvane.encode(mask))
    for name, mask in wide_masks().items():
        (CORPUS / "container" / name).write_bytes(pykorvane.encode(mask, checksum=True))
    for name, mask in compact_masks().items():
        container = pykorvane.encode(mask, compact=True, checksum=name in SEALED_COMPACT)
        (CORPUS / "container" / f"compact_{name}").write_bytes(container)
    for index, value_type in enumerate(ROUNDTRIP_TYPES, start=1):
        name = f"wide_{np.dtype(value_type).name}_labels_40x70"
        (CORPUS / "roundtrip" / name).write_bytes(roundtrip_input(label_mask(), index))
    for name, data in CRC_SEEDS.items():
        (CORPUS / "crc32c" / name).write_bytes(data)
    for name, data in section_seeds().items():
        (CORPUS / "metadata_section" / name).write_bytes(data)


if __name__ == "__main__":
    main()
