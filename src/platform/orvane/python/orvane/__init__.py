"""Event-bus library: topics, messages and hooks, event engines."""
