"""The compact body's size and speed per mask class, against crackle
(Markov order 3) followed by lzma-9 (the smallest peer), kvrn and zstd-1 on
the raw array.

The coder is measured through build/cpp/compact_tool (built with
KORVANE_BUILD_TESTS=ON), which reads the masks as .npy files, so no Python
binding is needed. One thread on every side, best of the repeats.

    python3 bench/compact_size.py [--smoke] [--repeats N] [--tool PATH] [--output FILE]
"""

from __future__ import annotations

import argparse
import lzma
import math
import subprocess
import sys
import tempfile
import time
from collections import defaultdict
from pathlib import Path
from typing import Any, Callable

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

import corpus  # noqa: E402
import machine  # noqa: E402
import wide_masks  # noqa: E402
from published import publish  # noqa: E402

CLASSES = ("binary", "semantic", "instance")
REPO_ROOT = Path(__file__).resolve().parent.parent
DEFAULT_TOOL = REPO_ROOT / "build" / "cpp" / "compact_tool"
# The 2048² superpixel map of the decode-speed target.
SUPERPIXEL_SIDE = 2048


def best(repeats: int, call: Callable[[], Any]) -> tuple[float, Any]:
    seconds, result = math.inf, None
    for _ in range(repeats):
        start = time.perf_counter()
        result = call()
        seconds = min(seconds, time.perf_counter() - start)
    return seconds, result


def masks(smoke: bool) -> list[tuple[str, str, np.ndarray]]:
    found = []
    recipes = corpus.smoke_recipes() if smoke else corpus.full_recipes()
    for recipe in recipes:
        if recipe.category in CLASSES:
            found.append((recipe.category, recipe.name, corpus.cached_pixels(recipe)))
    for mask in wide_masks.wide_masks(smoke):
        found.append(("wide", mask.name, np.ascontiguousarray(mask.pixels)))
    side = 256 if smoke else SUPERPIXEL_SIDE
    superpixels = wide_masks.superpixels(side, side, 7).astype(np.uint32)
    found.append(("superpixels", f"superpixels uint32 {side}²", superpixels))
    return found


def crackle_lzma(pixels: np.ndarray, repeats: int) -> tuple[int, float, float]:
    import crackle

    # crackle refuses signed types: the same bits as unsigned.
    if pixels.dtype.kind == "i":
        pixels = pixels.view(pixels.dtype.str.replace("i", "u"))

    def encode() -> bytes:
        return lzma.compress(crackle.compress(pixels, markov_model_order=3), preset=9)

    encode_s, data = best(repeats, encode)
    decode_s, _ = best(repeats, lambda: crackle.decompress(lzma.decompress(data)))
    return len(data), encode_s, decode_s


def zstd_decode(pixels: np.ndarray, repeats: int) -> float:
    import zstandard

    data = zstandard.ZstdCompressor(level=1).compress(pixels.tobytes())
    decompressor = zstandard.ZstdDecompressor()
    seconds, _ = best(repeats, lambda: np.frombuffer(decompressor.decompress(data), pixels.dtype))
    return seconds


def kvrn_bytes(pixels: np.ndarray) -> int:
    import pykorvane

    return len(pykorvane.encode(pixels))


def run_tool(tool: Path, paths: list[Path], repeats: int) -> dict[str, tuple[int, float, float]]:
    out = subprocess.run(
        [str(tool), f"--repeats={repeats}", *map(str, paths)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    results = {}
    for line in out.splitlines():
        path, size, encode_s, decode_s = line.rsplit(" ", 3)
        results[path] = (int(size), float(encode_s), float(decode_s))
    return results


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--tool", type=Path, default=DEFAULT_TOOL)
    parser.add_argument("--no-peers", action="store_true", help="compact bytes and kvrn only")
    parser.add_argument("--output", type=Path, help="also write the report here")
    args = parser.parse_args()
    found = masks(args.smoke)
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for index, (_, _, pixels) in enumerate(found):
            path = Path(folder) / f"{index}.npy"
            np.save(path, pixels)
            paths.append(path)
        compact = run_tool(args.tool, paths, args.repeats)
    rows: dict[str, list[dict[str, float]]] = defaultdict(list)
    lines = [
        "compact bytes against crackle (Markov order 3) + lzma-9 and kvrn; speeds on one thread,"
        " best of the repeats; compact's decode into a new array (bench/compact_tool), zstd-1's"
        " of the raw array and crackle + lzma's through Python",
        "",
    ]
    lines.append(
        f"{'class':<11} {'mask':<44} {'compact':>9} {'crk+lzma':>9} {'ratio':>6} {'kvrn':>9} "
        f"{'dec GP/s':>8} {'zstd1 GP/s':>10} {'crk dec':>8} {'enc MP/s':>8} {'crk enc':>8}"
    )
    for (category, name, pixels), path in zip(found, paths):
        size, encode_s, decode_s = compact[str(path)]
        entry = {
            "compact": size,
            "kvrn": kvrn_bytes(pixels),
            "pixels": pixels.size,
            "decode_s": decode_s,
            "encode_s": encode_s,
        }
        if not args.no_peers:
            peer, peer_encode, peer_decode = crackle_lzma(pixels, args.repeats)
            entry.update(
                peer=peer,
                peer_encode=peer_encode,
                peer_decode=peer_decode,
                zstd_decode=zstd_decode(pixels, args.repeats),
            )
        rows[category].append(entry)
        ratio = f"{size / entry['peer']:.3f}" if "peer" in entry else "-"
        lines.append(
            f"{category:<11} {name[:44]:<44} {size:>9} {entry.get('peer', 0):>9} "
            f"{ratio:>6} {entry['kvrn']:>9} "
            f"{pixels.size / decode_s / 1e9:>8.2f} "
            f"{pixels.size / entry.get('zstd_decode', math.inf) / 1e9:>10.2f} "
            f"{pixels.size / entry.get('peer_decode', math.inf) / 1e9:>8.3f} "
            f"{pixels.size / encode_s / 1e6:>8.1f} "
            f"{pixels.size / entry.get('peer_encode', math.inf) / 1e6:>8.2f}"
        )
    lines.append("")
    for category, entries in rows.items():
        compact_sum = sum(e["compact"] for e in entries)
        kvrn_sum = sum(e["kvrn"] for e in entries)
        line = f"{category:<11} compact/kvrn {compact_sum / kvrn_sum:.3f}"
        if "peer" in entries[0]:
            geo = math.exp(sum(math.log(e["compact"] / e["peer"]) for e in entries) / len(entries))
            pixels = sum(e["pixels"] for e in entries)
            decode = sum(e["decode_s"] for e in entries)
            peer_encode = sum(e["peer_encode"] for e in entries)
            line += (
                f"  geomean compact/(crackle+lzma) {geo:.3f}"
                f"  decode {pixels / decode / 1e9:.2f} GP/s"
                f" = {sum(e['zstd_decode'] for e in entries) / decode:.2f}x zstd-1,"
                f" {sum(e['peer_decode'] for e in entries) / decode:.0f}x crackle+lzma"
                f"  encode {peer_encode / sum(e['encode_s'] for e in entries):.0f}x"
                " crackle+lzma"
            )
        lines.append(line)
    described = machine.describe(REPO_ROOT)
    header = ["```", *(f"{key}: {value}" for key, value in described.items()), "```", "", "```"]
    publish("\n".join([*header, *lines, "```"]), args.output)


if __name__ == "__main__":
    main()
