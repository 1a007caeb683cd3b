"""The benchmark's picture: compressed size against encode speed and against
decode speed, one point per codec, for each set of masks the report
summarises, with the speed of a plain memory copy drawn as the limit."""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import matplotlib

matplotlib.use("Agg")  # files only; no display on servers and CI

import matplotlib.pyplot as plt  # noqa: E402
from matplotlib import ticker  # noqa: E402
from matplotlib.artist import Artist  # noqa: E402
from matplotlib.axes import Axes  # noqa: E402
from peers import COPY as COPY_NAME  # noqa: E402
from peers import SUBJECT  # noqa: E402
from summary import Aggregate  # noqa: E402

# Stars and reds belong to pykorvane alone, so that it stands out.
MARKERS = "osD^vPXph<>8H"
PALETTE = "tab20"
RED_SHADES = (6, 7)  # the palette's two reds
DPI = 110


@dataclass(frozen=True)
class Style:
    colour: tuple[float, float, float, float] | str
    marker: str
    size: float


def codec_styles(names: list[str]) -> dict[str, Style]:
    """A stable colour and marker per codec, the same in every panel."""
    palette = matplotlib.colormaps[PALETTE]
    colours = [palette(i) for i in range(palette.N) if i not in RED_SHADES]
    styles = {
        name: Style(colours[index % len(colours)], MARKERS[index % len(MARKERS)], 60)
        for index, name in enumerate(names)
    }
    if SUBJECT in styles:
        styles[SUBJECT] = Style("crimson", "*", 260)
    return styles


def draw_codec(axes: Axes, summary: Aggregate, operation: str, name: str, style: Style) -> None:
    speed = summary.encode_gps if operation == "encode" else summary.decode_gps
    axes.scatter(
        speed,
        summary.size_ratio,
        label=name,
        color=style.colour,
        marker=style.marker,
        s=style.size,
        edgecolors="black",
        linewidths=0.5,
        zorder=3,
    )
    if operation == "decode" and summary.decode_into_gps is not None:
        # The same codec decoding into a reused array: a hollow twin.
        axes.scatter(
            summary.decode_into_gps,
            summary.size_ratio,
            facecolors="none",
            edgecolors=style.colour,
            marker=style.marker,
            s=style.size,
            linewidths=1.2,
            zorder=3,
        )
        axes.plot(
            [speed, summary.decode_into_gps],
            [summary.size_ratio] * 2,
            color=style.colour,
            linewidth=0.8,
            zorder=2,
        )


def draw_copy_limit(axes: Axes, copy: Aggregate, operation: str) -> None:
    """The speed of copying the raw mask: no codec that reads every pixel
    can beat it by much."""
    limit = (
        copy.encode_gps
        if operation == "encode"
        else max(copy.decode_gps, copy.decode_into_gps or 0.0)
    )
    axes.axvline(limit, color="gray", linestyle="--", linewidth=1.2, label="memory copy (numpy)")
    axes.text(
        limit,
        0.98,
        " memory copy",
        transform=axes.get_xaxis_transform(),
        rotation=90,
        ha="right",
        va="top",
        fontsize=8,
        color="gray",
    )


def draw_panel(
    axes: Axes,
    summaries: dict[str, Aggregate],
    operation: str,
    styles: dict[str, Style],
    title: str,
) -> None:
    for name, summary in summaries.items():
        if name != COPY_NAME:
            draw_codec(axes, summary, operation, name, styles[name])
    if COPY_NAME in summaries:
        draw_copy_limit(axes, summaries[COPY_NAME], operation)
    axes.set_xscale("log")
    axes.set_yscale("log")
    for axis in (axes.xaxis, axes.yaxis):
        # 1-2-5 steps keep labels on axes that span less than a decade.
        axis.set_major_locator(ticker.LogLocator(subs=(1.0, 2.0, 5.0)))
        axis.set_major_formatter(ticker.FuncFormatter(lambda value, _: f"{value:g}"))
        axis.set_minor_formatter(ticker.NullFormatter())
    axes.margins(0.15)
    axes.set_xlabel(f"{operation} speed (10^9 pixels/s, one thread)")
    axes.set_ylabel("compressed size / raw size")
    axes.set_title(title, fontsize=10)
    axes.grid(True, which="both", alpha=0.25)


def write_plot(corpora: dict[str, dict[str, Aggregate]], path: Path, caption: str) -> Path:
    """One row of panels per named set of masks (name -> codec -> aggregate)."""
    names = [n for n in dict.fromkeys(n for s in corpora.values() for n in s) if n != COPY_NAME]
    styles = codec_styles(names)
    figure, panels = plt.subplots(
        len(corpora), 2, figsize=(14, 4.6 * len(corpora)), constrained_layout=True, squeeze=False
    )
    for row, (corpus_name, summaries) in enumerate(corpora.items()):
        for column, operation in enumerate(("encode", "decode")):
            draw_panel(
                panels[row][column],
                summaries,
                operation,
                styles,
                f"{corpus_name}: size against {operation} speed",
            )
    handles: dict[str, Artist] = {}
    for axes in panels.flat:
        for handle, label in zip(*axes.get_legend_handles_labels()):
            handles.setdefault(label, handle)
    limit = [label for label in handles if label.startswith("memory copy")]
    order = [*(label for label in handles if label not in limit), *limit]
    handles = {label: handles[label] for label in order}
    figure.legend(
        list(handles.values()),
        list(handles),
        loc="outside right center",
        fontsize=9,
        title="filled: new array\nhollow: reused output",
        title_fontsize=8,
    )
    figure.suptitle(
        f"pykorvane and peers — lower is smaller, right is faster\n{caption}", fontsize=11
    )
    figure.savefig(path, dpi=DPI)
    plt.close(figure)
    return path
