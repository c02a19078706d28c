"""The event bus's compiled modules."""
