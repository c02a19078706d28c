"""Trading calendar and exchange profiles (venuecal); the modules log through LOGGER."""
from vantorra import LOGGER

__all__ = ["LOGGER"]
