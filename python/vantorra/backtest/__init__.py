"""Simulated exchange for backtests; the modules log through LOGGER."""
from vantorra import LOGGER

__all__ = ["LOGGER"]
