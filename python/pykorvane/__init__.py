"""pykorvane: compact, lossless storage of 2-D segmentation and label masks."""

from _pykorvane import Header, decode, encode, info, read, write

__version__ = "0.1.0"

__all__ = ["Header", "__version__", "decode", "encode", "info", "read", "write"]
