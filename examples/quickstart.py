"""Writes a sample mask to a kvrn container and prints what the header says."""

import os
import tempfile

import numpy as np

import pykorvane


def sample_mask() -> np.ndarray:
    """A 512 x 512 label map: background, a disc and a band."""
    rows, cols = np.mgrid[0:512, 0:512]
    mask = np.zeros((512, 512), dtype=np.uint8)
    mask[(rows - 200) ** 2 + (cols - 260) ** 2 < 120**2] = 1
    mask[(rows > 380) & (rows < 430)] = 2
    return mask


def main() -> None:
    mask = sample_mask()
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "sample.kvrn")
        pykorvane.write(path, mask)
        print(f"wrote {path}: {os.path.getsize(path)} bytes for {mask.size} pixels")
        print("info:", pykorvane.info(path))
        assert np.array_equal(pykorvane.read(path), mask)
        print("read back: identical")


if __name__ == "__main__":
    main()
