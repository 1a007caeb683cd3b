"""Opens a kvrn mask in a real napari viewer and saves the layer back,
through the installed plugin, with exact pixels and class names (shown in
the layer's status under the cursor); with --screenshot PNG,
also shows the window and saves a picture of it. Run under a display (xvfb-run in CI).
Drawing is not judged: the canvas may be software-rendered."""

from __future__ import annotations

import argparse
import sys
import tempfile
from pathlib import Path

import napari
import numpy as np

import pykorvane
from pykorvane import _synthetic

# A street-scene-like map: large regions and a few small objects, at a size
# a screenshot shows whole.
SCENE_SHAPE = (384, 512)
SCENE_SEED = 3
# The whole window, layer list included, small enough for a README.
SCREENSHOT_SIZE = (960, 600)


def main(argv: list[str]) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--screenshot", type=Path, help="save the canvas to this PNG")
    options = parser.parse_args(argv)
    mask = _synthetic.semantic_scene(*SCENE_SHAPE, SCENE_SEED)
    with tempfile.TemporaryDirectory() as folder:
        source, saved = Path(folder, "scene.kvrn"), Path(folder, "saved.kvrn")
        names = {int(value): f"class {value}" for value in np.unique(mask)}
        pykorvane.write(source, mask, metadata={"names": names})
        # A hidden window draws nothing, so a screenshot needs it shown.
        viewer = napari.Viewer(show=options.screenshot is not None)
        try:
            # As from the command line or File > Open: the reader is inferred,
            # and the writer picked by extension.
            [layer] = viewer.open(str(source), plugin=None)
            if not isinstance(layer, napari.layers.Labels):
                raise SystemExit(f"opened as {type(layer).__name__}, not Labels")
            if layer.data.dtype != np.uint8 or not np.array_equal(layer.data, mask):
                raise SystemExit("the Labels layer does not hold the mask")
            row, column = (int(side) // 2 for side in mask.shape)
            shown = layer.get_status((row, column))["coordinates"]
            if names[int(mask[row, column])] not in shown:
                raise SystemExit(f"the status under the cursor names no class: {shown!r}")
            layer.save(str(saved))
            if not np.array_equal(pykorvane.read(saved), mask):
                raise SystemExit("the saved file does not hold the mask")
            if (pykorvane.metadata(saved) or {}).get("names") != names:
                raise SystemExit("the saved file does not hold the class names")
            if options.screenshot:
                viewer.window.resize(*SCREENSHOT_SIZE)
                viewer.reset_view()
                viewer.screenshot(str(options.screenshot), canvas_only=False, flash=False)
        finally:
            viewer.close()
    print(
        f"napari {napari.__version__}: opened a kvrn as Labels, showed its class names and "
        "saved both back exactly"
    )


if __name__ == "__main__":
    main(sys.argv[1:])
