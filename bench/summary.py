"""From raw durations to the figures the report shows: sizes, throughputs
and costs per stored run aggregated over sets of masks, per-call latencies,
and pykorvane's ratios to the fastest general-purpose peers."""

from __future__ import annotations

import statistics
from dataclasses import dataclass
from typing import Callable, Optional

from corpus import Mask
from peers import COPY, FAST_PEERS, SUBJECT, Codec
from timing import CallSamples, Timings

NS_PER_US = 1e3


@dataclass(frozen=True)
class Aggregate:
    """One codec over a set of masks: total compressed size, total pixels
    and stored runs, and the sums of the per-mask median durations."""

    masks: int
    pixels: int
    runs: int
    encoded_bytes: int
    encode_ns: float
    decode_ns: float
    decode_into_ns: Optional[float]

    @property
    def size_ratio(self) -> float:
        return self.encoded_bytes / self.pixels

    @property
    def encode_gps(self) -> float:
        return self.pixels / self.encode_ns

    @property
    def decode_gps(self) -> float:
        return self.pixels / self.decode_ns

    @property
    def decode_into_gps(self) -> Optional[float]:
        return None if self.decode_into_ns is None else self.pixels / self.decode_into_ns


@dataclass(frozen=True)
class Latency:
    side: int
    encode_us: float
    decode_us: float
    decode_into_us: Optional[float]

    @property
    def round_trip_us(self) -> float:
        return self.encode_us + self.decode_us


@dataclass(frozen=True)
class Comparison:
    """pykorvane against the fastest of FAST_PEERS and numpy's copy on one
    set of masks; a ratio above 1 means pykorvane is faster."""

    scope: str
    masks: int
    runs: int
    encode_peer: str
    encode_over_peer: float
    decode_peer: str
    decode_over_peer: float
    encode_over_copy: float
    decode_over_copy: float  # new array against a copy into a new array
    decode_into_over_copy: Optional[float]  # reused output against np.copyto
    encode_ns_per_run: float
    decode_ns_per_run: float


def median_sum(samples: list[CallSamples], pick: Callable[[CallSamples], list[float]]) -> float:
    return sum(statistics.median(pick(s)) for s in samples)


def aggregate(by_mask: dict[str, CallSamples], masks: list[Mask]) -> Optional[Aggregate]:
    chosen = [m for m in masks if m.name in by_mask]
    if not chosen:
        return None
    samples = [by_mask[m.name] for m in chosen]
    into = (
        median_sum(samples, lambda s: s.decode_into)
        if all(s.decode_into for s in samples)
        else None
    )
    return Aggregate(
        masks=len(chosen),
        pixels=sum(m.pixel_count for m in chosen),
        runs=sum(m.runs for m in chosen),
        encoded_bytes=sum(s.encoded_bytes for s in samples),
        encode_ns=median_sum(samples, lambda s: s.encode),
        decode_ns=median_sum(samples, lambda s: s.decode),
        decode_into_ns=into,
    )


def aggregates(timings: Timings, masks: list[Mask], codecs: list[Codec]) -> dict[str, Aggregate]:
    """Codec name -> aggregate over those of `masks` it was measured on."""
    result = {}
    for codec in codecs:
        summary = aggregate(timings.get(codec.name, {}), masks)
        if summary is not None:
            result[codec.name] = summary
    return result


def compare(scope: str, summaries: dict[str, Aggregate]) -> Optional[Comparison]:
    """pykorvane's ratios on one set of masks, or None when the subject,
    the copy or every fast peer is missing from it."""
    peers = [p for p in FAST_PEERS if p in summaries]
    if SUBJECT not in summaries or COPY not in summaries or not peers:
        return None
    subject, copy = summaries[SUBJECT], summaries[COPY]
    encode_peer = max(peers, key=lambda p: summaries[p].encode_gps)
    decode_peer = max(peers, key=lambda p: summaries[p].decode_gps)
    into = None
    if subject.decode_into_gps is not None and copy.decode_into_gps is not None:
        into = subject.decode_into_gps / copy.decode_into_gps
    return Comparison(
        scope=scope,
        masks=subject.masks,
        runs=subject.runs,
        encode_peer=encode_peer,
        encode_over_peer=subject.encode_gps / summaries[encode_peer].encode_gps,
        decode_peer=decode_peer,
        decode_over_peer=subject.decode_gps / summaries[decode_peer].decode_gps,
        encode_over_copy=subject.encode_gps / copy.encode_gps,
        decode_over_copy=subject.decode_gps / copy.decode_gps,
        decode_into_over_copy=into,
        encode_ns_per_run=subject.encode_ns / subject.runs,
        decode_ns_per_run=subject.decode_ns / subject.runs,
    )


def latencies(timings: Timings, masks: list[Mask]) -> dict[str, list[Latency]]:
    result: dict[str, list[Latency]] = {}
    for codec_name, by_mask in timings.items():
        for mask in masks:
            if mask.name not in by_mask:
                continue
            samples = by_mask[mask.name]
            into = (
                statistics.median(samples.decode_into) / NS_PER_US if samples.decode_into else None
            )
            result.setdefault(codec_name, []).append(
                Latency(
                    mask.pixels.shape[0],
                    statistics.median(samples.encode) / NS_PER_US,
                    statistics.median(samples.decode) / NS_PER_US,
                    into,
                )
            )
    return result
