"""Timing of encode and decode calls over the corpus and on small masks.

Repeats are interleaved: every repeat visits every mask with every codec,
and the codec order rotates from repeat to repeat, so that drifts of the
machine (frequency, other load, page cache) spread over all codecs instead of
landing on whichever ran last. Every decode is compared with its source.
"""

from __future__ import annotations

import gc
import time
import timeit
from contextlib import contextmanager
from dataclasses import dataclass, field
from typing import Any, Callable, Iterator, TypeVar

import numpy as np
from corpus import Mask, MaskArray
from peers import Codec

T = TypeVar("T")


class DecodeMismatch(AssertionError):
    """A codec returned something other than the mask it was given."""


@dataclass
class CallSamples:
    """Durations in nanoseconds of one codec on one mask, one per repeat."""

    encoded_bytes: int = 0
    encode: list[float] = field(default_factory=list)
    decode: list[float] = field(default_factory=list)
    decode_into: list[float] = field(default_factory=list)


# codec name -> mask name -> samples
Timings = dict[str, dict[str, CallSamples]]


@contextmanager
def collector_paused() -> Iterator[None]:
    """Keeps the cyclic garbage collector from firing inside a timed call."""
    was_enabled = gc.isenabled()
    gc.collect()
    gc.disable()
    try:
        yield
    finally:
        if was_enabled:
            gc.enable()


def timed(function: Callable[..., T], *args: Any) -> tuple[int, T]:
    start = time.perf_counter_ns()
    result = function(*args)
    return time.perf_counter_ns() - start, result


def loop_calls(function: Callable[[], Any], smoke: bool) -> int:
    """Calls per timed loop: enough for the loop to last 0.2 s (one call
    in a smoke run)."""
    return 1 if smoke else timeit.Timer(function).autorange()[0]


def loop_ns(function: Callable[[], Any], calls: int) -> float:
    """Mean duration of one call over a loop of `calls` back-to-back calls."""
    return timeit.Timer(function).timeit(calls) * 1e9 / calls


def check_decoded(codec_name: str, mask: Mask, decoded: MaskArray) -> None:
    if decoded.dtype != np.uint8 or not np.array_equal(decoded, mask.pixels):
        raise DecodeMismatch(
            f"{codec_name} did not give back mask {mask.name} exactly "
            f"(got {decoded.dtype} {decoded.shape})"
        )


def scribble(out: MaskArray, mask: Mask) -> None:
    """Makes a reused output differ from the mask, so that a decode into it
    which writes nothing cannot pass the comparison."""
    out.fill(int(mask.pixels.flat[0]) ^ 0xFF)


def rotated(items: list[T], turn: int) -> list[T]:
    shift = turn % len(items)
    return items[shift:] + items[:shift]


# A corpus figure is the mean of back-to-back calls lasting about this long,
# so that one call slowed down by the rest of a shared machine moves it
# little; a mask that takes longer is timed with one call.
CORPUS_LOOP_SECONDS = 0.01


@dataclass
class LoopCalls:
    """Calls per timed loop of one codec on one mask, set in the warm-up."""

    encode: int = 1
    decode: int = 1
    decode_into: int = 1

    @classmethod
    def from_warm_up(cls, warm_up: CallSamples, smoke: bool) -> LoopCalls:
        """As many calls as last CORPUS_LOOP_SECONDS at the warm-up's pace."""

        def calls(durations: list[float]) -> int:
            if smoke or not durations:
                return 1
            return max(1, int(CORPUS_LOOP_SECONDS * 1e9 / max(durations[0], 1.0)))

        return cls(calls(warm_up.encode), calls(warm_up.decode), calls(warm_up.decode_into))


def looped(function: Callable[..., T], calls: int, *args: Any) -> tuple[float, T]:
    """Mean duration in ns of `calls` back-to-back calls, and the last result."""
    start = time.perf_counter_ns()
    for _ in range(calls):
        result = function(*args)
    return (time.perf_counter_ns() - start) / calls, result


def measure_one(
    codec: Codec, mask: Mask, samples: CallSamples, out: MaskArray, turn: int, calls: LoopCalls
) -> None:
    """Times the encodes and the decodes of their result. The two decodes
    swap places from turn to turn, because whichever runs first finds the
    container warmest in the caches; results are compared only afterwards,
    so that the comparison's own memory traffic lands before neither."""
    encode_ns, encoded = looped(codec.encode, calls.encode, mask.pixels)
    samples.encoded_bytes = codec.size(encoded)
    samples.encode.append(encode_ns)
    into = codec.decode_into
    if into is not None and turn % 2 == 1:
        samples.decode_into.append(looped(into, calls.decode_into, encoded, out)[0])
    decode_ns, decoded = looped(codec.decode, calls.decode, encoded, mask.pixels.shape)
    samples.decode.append(decode_ns)
    if into is not None and turn % 2 == 0:
        samples.decode_into.append(looped(into, calls.decode_into, encoded, out)[0])
    check_decoded(codec.name, mask, decoded)
    if into is not None:
        check_decoded(codec.name, mask, out)
        scribble(out, mask)


def measure_corpus(
    codecs: list[Codec],
    masks: list[Mask],
    repeats: int,
    smoke: bool,
    advance: Callable[[], None],
) -> Timings:
    """Encode, decode and decode-into durations of every applicable codec on
    every mask, one loop each per repeat after an untimed warm-up pass that
    sets the loops' lengths; `advance` is called after each codec-mask
    visit."""
    timings: Timings = {codec.name: {} for codec in codecs}
    loops: dict[tuple[str, str], LoopCalls] = {}
    # Reused outputs are allocated and faulted in once, as a caller that
    # decodes into the same array again and again would have them.
    outputs = {mask.name: np.zeros_like(mask.pixels) for mask in masks}
    for mask in masks:
        scribble(outputs[mask.name], mask)
    with collector_paused():
        for turn in range(-1, repeats):  # turn -1: the warm-up, not recorded
            for mask in masks:
                for codec in rotated(codecs, turn):
                    if codec.applies_to(mask.pixels):
                        key = (codec.name, mask.name)
                        if turn < 0:
                            warm_up = CallSamples()
                            measure_one(codec, mask, warm_up, outputs[mask.name], 0, LoopCalls())
                            loops[key] = LoopCalls.from_warm_up(warm_up, smoke)
                        else:
                            samples = timings[codec.name].setdefault(mask.name, CallSamples())
                            measure_one(codec, mask, samples, outputs[mask.name], turn, loops[key])
                    if turn >= 0:
                        advance()
    return timings


def measure_latency(
    codecs: list[Codec], masks: list[Mask], repeats: int, smoke: bool, advance: Callable[[], None]
) -> Timings:
    """Per-call durations on small masks, where a codec's fixed costs (call
    overhead, allocation, headers) dominate: loops of back-to-back calls,
    their length set once per codec, mask and operation."""
    timings: Timings = {codec.name: {} for codec in codecs}
    loops: dict[tuple[str, str], list[tuple[str, Callable[[], Any], int]]] = {}
    outputs = {mask.name: np.zeros_like(mask.pixels) for mask in masks}
    for mask in masks:
        for codec in codecs:
            if not codec.applies_to(mask.pixels):
                continue
            encoded = codec.encode(mask.pixels)
            timings[codec.name][mask.name] = CallSamples(codec.size(encoded))
            calls = [
                ("encode", lambda c=codec, m=mask: c.encode(m.pixels)),
                ("decode", lambda c=codec, e=encoded, m=mask: c.decode(e, m.pixels.shape)),
            ]
            if codec.decode_into is not None:
                calls.append(
                    (
                        "decode_into",
                        lambda c=codec, e=encoded, o=outputs[mask.name]: c.decode_into(e, o),
                    )
                )
            loops[codec.name, mask.name] = [(op, f, loop_calls(f, smoke)) for op, f in calls]
    with collector_paused():
        for turn in range(repeats):
            for mask in masks:
                for codec in rotated(codecs, turn):
                    for operation, function, calls in loops.get((codec.name, mask.name), []):
                        samples = timings[codec.name][mask.name]
                        getattr(samples, operation).append(loop_ns(function, calls))
                    advance()
    for mask in masks:
        for codec in codecs:
            if (codec.name, mask.name) in loops:
                encoded = codec.encode(mask.pixels)
                check_decoded(codec.name, mask, codec.decode(encoded, mask.pixels.shape))
                if codec.decode_into is not None:
                    scribble(outputs[mask.name], mask)
                    codec.decode_into(encoded, outputs[mask.name])
                    check_decoded(codec.name, mask, outputs[mask.name])
    return timings
