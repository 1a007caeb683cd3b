"""bench/compact.py: the image formats' packing of wide labels, and a run on
a folder of the user's own label maps."""

from __future__ import annotations

import sys
from pathlib import Path

import numpy as np
import pytest

BENCH = Path(__file__).resolve().parent.parent / "bench"
sys.path.insert(0, str(BENCH))

import peers  # noqa: E402

# mask, whether an image format of at most four 8-bit channels holds it
PACKING_CASES = {
    "uint8 full range": (np.array([[0, 255], [7, 1]], np.uint8), True),
    "uint16 at the gray limit": (np.array([[0, 65535], [1, 2]], np.uint16), True),
    "uint64 of small values": (np.array([[0, 65535], [1, 2]], np.uint64), True),
    "int16 with a negative": (np.array([[-1, 3], [0, 2]], np.int16), True),
    "uint32 one past gray": (np.array([[65536, 0], [1, 2]], np.uint32), True),
    "uint32 in three bytes": (np.array([[2**24 - 1, 0], [5, 2]], np.uint32), True),
    "int32 with a negative": (np.array([[-5, 0], [2**20, 2]], np.int32), True),
    "uint64 beyond four bytes": (np.array([[2**32, 0], [1, 2]], np.uint64), False),
}


@pytest.mark.parametrize("mask, fits", PACKING_CASES.values(), ids=PACKING_CASES.keys())
def test_png_holds_every_label_it_takes(mask: np.ndarray, fits: bool) -> None:
    (png,) = peers.pillow_png_optimised()
    assert png.applies_to(mask) is fits
    if fits:
        decoded = png.decode(png.encode(mask), mask.shape, mask.dtype)
        assert decoded.dtype == mask.dtype
        np.testing.assert_array_equal(decoded, mask)


def test_webp_takes_no_label_needing_an_alpha_channel() -> None:
    pytest.importorskip("imagecodecs")
    (webp,) = peers.webp_codecs()
    three = PACKING_CASES["uint32 in three bytes"][0]
    assert not webp.applies_to(PACKING_CASES["int32 with a negative"][0])
    np.testing.assert_array_equal(webp.decode(webp.encode(three), three.shape, three.dtype), three)


def test_smoke_run_reports_every_class_and_the_targets(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    pytest.importorskip("matplotlib")
    pytest.importorskip("zstandard")
    import compact
    from PIL import Image

    import pykorvane

    # A stand-in for the compact container where the build has none, so
    # that its targets are drawn up too.
    encode = pykorvane.encode
    monkeypatch.setattr(peers, "compact_container_available", lambda: True)
    monkeypatch.setattr(
        pykorvane, "encode", lambda mask, compact=False, **options: encode(mask, **options)
    )

    rng = np.random.default_rng(5)
    folder = tmp_path / "masks"
    folder.mkdir()
    blocks = np.kron(rng.integers(0, 4, (6, 5)), np.ones((7, 9), np.int64))
    np.save(folder / "labels.npy", (blocks * 70_000 - 3).astype(np.int32))
    np.save(folder / "flags.npy", blocks > 1)
    Image.fromarray(blocks.astype(np.uint16) * 1000).save(folder / "sixteen.png")
    Image.fromarray(np.zeros((4, 4, 3), np.uint8)).save(folder / "photo.png")
    output = tmp_path / "compact.md"

    compact.main(["--smoke", "--corpus", str(folder), "--output", str(output)])

    text = output.read_text()
    targets = text.split("## The compact container's targets")[1].split("\n## ")[0]
    for category in ("binary", "semantic", "instance", "wide", "large superpixel map"):
        assert f"| {category} |" in targets
    assert "### user: 1 masks" in text
    assert "### user wide: 2 masks" in text
    assert "skipped" in text and "photo.png" in text
    assert output.with_suffix(".png").stat().st_size > 0


def test_codecs_are_chosen_by_their_report_names() -> None:
    import compact

    # Stand-ins: which peers are installed differs between interpreters.
    def stand_in(name: str) -> peers.LabelCodec:
        return peers.LabelCodec(name, lambda mask: mask, lambda data, shape, dtype: data)

    codecs = [stand_in(name) for name in (compact.KVRN, "first peer", "second", "last")]
    second, last = codecs[2].name, codecs[-1].name
    chosen = compact.chosen_codecs(codecs, f"{last}, {second}")
    assert [c.name for c in chosen] == [compact.KVRN, second, last]
    with pytest.raises(SystemExit, match="no codec nothing"):
        compact.chosen_codecs(codecs, f"{second},nothing")
