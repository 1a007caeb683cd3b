"""Timing of encode and decode calls over the corpus and on small masks.

Repeats are interleaved: every repeat visits every mask with every codec,
and the codec order rotates from repeat to repeat, so that drifts of the
machine (frequency, other load, page cache) spread over all codecs instead of
landing on whichever ran last. Every decode is compared with its source.
"""

from __future__ import annotations

import gc
import time
from contextlib import contextmanager
from dataclasses import dataclass, field
from typing import Any, Callable, Iterator, TypeVar

import numpy as np

from corpus import Mask, MaskArray
from peers import Codec

T = TypeVar("T")

# A latency batch runs long enough that the clock's resolution and the loop's
# own overhead vanish against it.
LATENCY_BATCH_NS = 2_000_000
SMOKE_LATENCY_BATCH_NS = 20_000
# Trial batches stop growing at this fraction of a real batch.
CALIBRATION_SHARE = 10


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


def check_decoded(codec: Codec, mask: Mask, decoded: MaskArray) -> None:
    if decoded.dtype != np.uint8 or not np.array_equal(decoded, mask.pixels):
        raise DecodeMismatch(f"{codec.name} did not give back mask {mask.name} exactly "
                             f"(got {decoded.dtype} {decoded.shape})")


def scribble(out: MaskArray, mask: Mask) -> None:
    """Makes a reused output differ from the mask, so that a decode into it
    which writes nothing cannot pass the comparison."""
    out.fill(int(mask.pixels.flat[0]) ^ 0xFF)


def rotated(codecs: list[Codec], turn: int) -> list[Codec]:
    shift = turn % len(codecs)
    return codecs[shift:] + codecs[:shift]


def time_decode_new(codec: Codec, mask: Mask, encoded: Any, samples: CallSamples) -> MaskArray:
    decode_ns, decoded = timed(codec.decode, encoded, mask.pixels.shape)
    samples.decode.append(decode_ns)
    return decoded


def time_decode_into(codec: Codec, encoded: Any, out: MaskArray, samples: CallSamples) -> None:
    assert codec.decode_into is not None
    into_ns, _ = timed(codec.decode_into, encoded, out)
    samples.decode_into.append(into_ns)


def measure_one(codec: Codec, mask: Mask, samples: CallSamples, out: MaskArray | None,
                turn: int) -> None:
    """Times one encode and the decodes of its result. The two decodes swap
    places from turn to turn, because whichever runs first finds the
    container warmest in the caches; results are compared only afterwards,
    so that the comparison's own memory traffic lands before neither."""
    encode_ns, encoded = timed(codec.encode, mask.pixels)
    samples.encoded_bytes = codec.size(encoded)
    samples.encode.append(encode_ns)
    into = codec.decode_into is not None and out is not None
    if into and turn % 2 == 1:
        assert out is not None
        time_decode_into(codec, encoded, out, samples)
    decoded = time_decode_new(codec, mask, encoded, samples)
    if into and turn % 2 == 0:
        assert out is not None
        time_decode_into(codec, encoded, out, samples)
    check_decoded(codec, mask, decoded)
    if into:
        assert out is not None
        check_decoded(codec, mask, out)
        scribble(out, mask)


def measure_corpus(codecs: list[Codec], masks: list[Mask], repeats: int,
                   advance: Callable[[], None]) -> Timings:
    """Encode, decode and decode-into durations of every applicable codec on
    every mask; `advance` is called after each codec-mask visit."""
    timings: Timings = {codec.name: {} for codec in codecs}
    # Reused outputs are allocated and faulted in once, as a caller that
    # decodes into the same array again and again would have them.
    outputs = {mask.name: np.zeros_like(mask.pixels) for mask in masks}
    for out, mask in zip(outputs.values(), masks):
        scribble(out, mask)
    with collector_paused():
        warm_up(codecs, masks, outputs)
        for turn in range(repeats):
            for mask in masks:
                for codec in rotated(codecs, turn):
                    if codec.applies_to(mask.pixels):
                        samples = timings[codec.name].setdefault(mask.name, CallSamples())
                        measure_one(codec, mask, samples, outputs[mask.name], turn)
                    advance()
    return timings


def warm_up(codecs: list[Codec], masks: list[Mask], outputs: dict[str, MaskArray]) -> None:
    """One untimed pass, so that no repeat pays for a library's first-call
    setup or for the first touch of the reused outputs."""
    for mask in masks:
        for codec in codecs:
            if codec.applies_to(mask.pixels):
                measure_one(codec, mask, CallSamples(), outputs[mask.name], turn=0)


def per_call_ns(function: Callable[..., Any], args: tuple[Any, ...], calls: int) -> tuple[float, Any]:
    """Mean duration of `calls` back-to-back calls, and the last result."""
    result = None
    start = time.perf_counter_ns()
    for _ in range(calls):
        result = function(*args)
    return (time.perf_counter_ns() - start) / calls, result


def calls_per_batch(codec: Codec, mask: Mask, batch_ns: int) -> int:
    """How many calls of the slower of encode and decode fill a batch,
    estimated from growing trial batches so that one cold call cannot skew it."""
    encoded = codec.encode(mask.pixels)
    calls = 1
    while True:
        encode_ns, _ = per_call_ns(codec.encode, (mask.pixels,), calls)
        decode_ns, _ = per_call_ns(codec.decode, (encoded, mask.pixels.shape), calls)
        slower = max(encode_ns, decode_ns, 1.0)
        if slower * calls >= batch_ns / CALIBRATION_SHARE:
            return max(1, int(batch_ns / slower))
        calls *= 2


def measure_latency_once(codec: Codec, mask: Mask, calls: int, samples: CallSamples,
                         out: MaskArray) -> None:
    encode_ns, encoded = per_call_ns(codec.encode, (mask.pixels,), calls)
    samples.encoded_bytes = codec.size(encoded)
    samples.encode.append(encode_ns)
    decode_ns, decoded = per_call_ns(codec.decode, (encoded, mask.pixels.shape), calls)
    samples.decode.append(decode_ns)
    check_decoded(codec, mask, decoded)
    if codec.decode_into is not None:
        scribble(out, mask)
        into_ns, _ = per_call_ns(codec.decode_into, (encoded, out), calls)
        samples.decode_into.append(into_ns)
        check_decoded(codec, mask, out)


def measure_latency(codecs: list[Codec], masks: list[Mask], repeats: int, smoke: bool,
                    advance: Callable[[], None]) -> Timings:
    """Per-call durations on small masks, where a codec's fixed costs (call
    overhead, allocation, headers) dominate."""
    batch_ns = SMOKE_LATENCY_BATCH_NS if smoke else LATENCY_BATCH_NS
    applicable = [(c, m) for m in masks for c in codecs if c.applies_to(m.pixels)]
    calls = {(c.name, m.name): calls_per_batch(c, m, batch_ns) for c, m in applicable}
    outputs = {mask.name: np.zeros_like(mask.pixels) for mask in masks}
    timings: Timings = {codec.name: {} for codec in codecs}
    with collector_paused():
        for turn in range(repeats):
            for mask in masks:
                for codec in rotated(codecs, turn):
                    if codec.applies_to(mask.pixels):
                        samples = timings[codec.name].setdefault(mask.name, CallSamples())
                        measure_latency_once(codec, mask, calls[codec.name, mask.name],
                                             samples, outputs[mask.name])
                    advance()
    return timings
