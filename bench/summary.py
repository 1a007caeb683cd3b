"""From raw durations to the figures the report shows: size ratios and
throughputs aggregated over sets of masks, per-call latencies, and the check
of pykorvane's targets against its peers."""

from __future__ import annotations

import statistics
from dataclasses import dataclass
from typing import Callable, Optional

from corpus import Mask
from memory import MemoryResult
from peers import Codec
from scaling import OPERATIONS, ScalingSamples
from timing import CallSamples, Timings

GIGA = 1e9
NS_PER_US = 1e3
SUBJECT = "pykorvane"
ROUND_TRIP_SIDE = 32

# The speed and memory targets the codec is tuned against.
ENCODE_OVER_FASTEST_PEER = 2.0
ENCODE_OVER_COPY = 0.5
DECODE_INTO_OVER_FASTEST_PEER = 1.5
DECODE_INTO_OVER_COPY = 0.8
DECODE_FRESH_OVER_FASTEST_PEER = 1.0
ROUND_TRIP_LIMIT_US = 3.0
THREAD_SPEEDUP = 1.8


@dataclass(frozen=True)
class Aggregate:
    """One codec over a set of masks: total compressed over total raw size,
    and throughputs as total pixels over the sum of per-mask median times."""

    masks: int
    pixels: int
    size_ratio: float
    encode_gps: float
    decode_gps: float
    decode_into_gps: Optional[float]

    @property
    def best_decode_gps(self) -> float:
        return max(self.decode_gps, self.decode_into_gps or 0.0)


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
class Target:
    goal: str
    scope: str  # the masks it was measured on
    measured: str
    met: Optional[bool]  # None: could not be measured


def median_sum(samples: list[CallSamples], pick: Callable[[CallSamples], list[float]]) -> float:
    return sum(statistics.median(pick(s)) for s in samples)


def aggregate(by_mask: dict[str, CallSamples], masks: list[Mask]) -> Optional[Aggregate]:
    chosen = [m for m in masks if m.name in by_mask]
    if not chosen:
        return None
    samples = [by_mask[m.name] for m in chosen]
    pixels = sum(m.pixel_count for m in chosen)
    into = None
    if all(s.decode_into for s in samples):
        into = pixels / median_sum(samples, lambda s: s.decode_into)
    return Aggregate(
        masks=len(chosen), pixels=pixels,
        size_ratio=sum(s.encoded_bytes for s in samples) / pixels,
        encode_gps=pixels / median_sum(samples, lambda s: s.encode),
        decode_gps=pixels / median_sum(samples, lambda s: s.decode),
        decode_into_gps=into,
    )


def aggregates(timings: Timings, masks: list[Mask], codecs: list[Codec]) -> dict[str, Aggregate]:
    """Codec name -> aggregate over those of `masks` it was measured on."""
    result = {}
    for codec in codecs:
        summary = aggregate(timings[codec.name], masks)
        if summary is not None:
            result[codec.name] = summary
    return result


def latencies(timings: Timings, masks: list[Mask]) -> dict[str, list[Latency]]:
    result: dict[str, list[Latency]] = {}
    for codec_name, by_mask in timings.items():
        for mask in masks:
            if mask.name not in by_mask:
                continue
            samples = by_mask[mask.name]
            into = statistics.median(samples.decode_into) / NS_PER_US if samples.decode_into else None
            result.setdefault(codec_name, []).append(Latency(
                mask.pixels.shape[0], statistics.median(samples.encode) / NS_PER_US,
                statistics.median(samples.decode) / NS_PER_US, into))
    return result


def fastest(summaries: dict[str, Aggregate], peers: list[str],
            speed: Callable[[Aggregate], float]) -> tuple[str, float]:
    name = max(peers, key=lambda p: speed(summaries[p]))
    return name, speed(summaries[name])


def ratio_target(goal: str, scope: str, value: float, reference: float, needed: float) -> Target:
    ratio = value / reference
    return Target(goal, scope, f"{value:.3g} vs {reference:.3g} GP/s = {ratio:.2f}x", ratio >= needed)


def speed_targets(summaries: dict[str, Aggregate], peers: list[str], copy_name: str,
                  scope: str) -> list[Target]:
    subject, copy = summaries[SUBJECT], summaries[copy_name]
    enc_peer, enc_peer_gps = fastest(summaries, peers, lambda a: a.encode_gps)
    dec_peer, dec_peer_gps = fastest(summaries, peers, lambda a: a.best_decode_gps)
    fresh_peer, fresh_peer_gps = fastest(summaries, peers, lambda a: a.decode_gps)
    targets = [
        ratio_target(f"encode >= {ENCODE_OVER_FASTEST_PEER}x fastest peer ({enc_peer})", scope,
                     subject.encode_gps, enc_peer_gps, ENCODE_OVER_FASTEST_PEER),
        ratio_target(f"encode >= {ENCODE_OVER_COPY}x numpy copy", scope, subject.encode_gps,
                     copy.encode_gps, ENCODE_OVER_COPY),
    ]
    if subject.decode_into_gps is None:
        missing = "not measurable: decode has no out parameter"
        targets += [Target(f"decode into reused output >= {DECODE_INTO_OVER_FASTEST_PEER}x "
                           f"fastest peer ({dec_peer})", scope, missing, None),
                    Target(f"decode into reused output >= {DECODE_INTO_OVER_COPY}x numpy copy",
                           scope, missing, None)]
    else:
        targets += [
            ratio_target(f"decode into reused output >= {DECODE_INTO_OVER_FASTEST_PEER}x "
                         f"fastest peer ({dec_peer})", scope, subject.decode_into_gps,
                         dec_peer_gps, DECODE_INTO_OVER_FASTEST_PEER),
            ratio_target(f"decode into reused output >= {DECODE_INTO_OVER_COPY}x numpy copy",
                         scope, subject.decode_into_gps, copy.decode_into_gps or copy.decode_gps,
                         DECODE_INTO_OVER_COPY),
        ]
    targets.append(ratio_target(f"decode into fresh memory >= fastest peer ({fresh_peer})", scope,
                                subject.decode_gps, fresh_peer_gps,
                                DECODE_FRESH_OVER_FASTEST_PEER))
    return targets


def round_trip_target(small: dict[str, list[Latency]]) -> Target:
    goal = f"encode+decode round trip < {ROUND_TRIP_LIMIT_US} us"
    scope = f"{ROUND_TRIP_SIDE}x{ROUND_TRIP_SIDE} mask"
    for latency in small.get(SUBJECT, []):
        if latency.side == ROUND_TRIP_SIDE:
            return Target(goal, scope, f"{latency.round_trip_us:.2f} us",
                          latency.round_trip_us < ROUND_TRIP_LIMIT_US)
    return Target(goal, scope, "not measured", None)


def thread_targets(scaling: dict[str, ScalingSamples], scope: str) -> list[Target]:
    targets = []
    for operation in OPERATIONS:
        goal = f"{operation.replace('_', ' ')}: 2 threads >= {THREAD_SPEEDUP}x one thread"
        speedup = scaling[SUBJECT].speedup(operation) if SUBJECT in scaling else None
        if speedup is None:
            targets.append(Target(goal, scope, "not measured", None))
        else:
            targets.append(Target(goal, scope, f"{speedup:.2f}x", speedup >= THREAD_SPEEDUP))
    return targets


def memory_target(memory: list[MemoryResult]) -> Target:
    goal = "peak extra memory of an encode <= mask + container"
    for result in memory:
        if result.codec == SUBJECT:
            allowed = result.mask_bytes + result.container_bytes
            return Target(goal, result.mask, f"{result.encode_extra_bytes / 2**20:.1f} MiB vs "
                                              f"{allowed / 2**20:.1f} MiB allowed",
                          result.encode_extra_bytes <= allowed)
    return Target(goal, "-", "not measured", None)


def targets(corpora: dict[str, dict[str, Aggregate]], codecs: list[Codec],
            small: dict[str, list[Latency]], scaling: dict[str, ScalingSamples],
            scaling_scope: str, memory: list[MemoryResult]) -> list[Target]:
    """Each of pykorvane's targets, met or missed. Speed targets are checked
    on every named set of masks in `corpora` (name -> codec -> aggregate)."""
    found: list[Target] = []
    for scope, summaries in corpora.items():
        peers = [c.name for c in codecs
                 if c.name != SUBJECT and not c.reference and c.name in summaries]
        copies = [c.name for c in codecs if c.reference and c.name in summaries]
        if SUBJECT in summaries and peers and copies:
            found += speed_targets(summaries, peers, copies[0], scope)
    if not found:
        return []
    return [*found, round_trip_target(small), *thread_targets(scaling, scaling_scope),
            memory_target(memory)]
