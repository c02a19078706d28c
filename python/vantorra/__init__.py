"""vantorra: trading calendar, market-data records and a simulated exchange.

The compiled modules live in the subpackages; importing this package loads
none of them.
"""
import logging

LOGGER = logging.getLogger("vantorra")
