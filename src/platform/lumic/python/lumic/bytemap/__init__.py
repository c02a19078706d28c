"""Byte maps: hash maps from byte-string keys to fixed-size values."""
