"""Market-data service and event topics; the modules log through LOGGER."""
from vantorra import LOGGER

__all__ = ["LOGGER"]
