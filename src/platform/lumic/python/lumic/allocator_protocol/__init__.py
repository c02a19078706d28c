"""Heap and shared-memory allocators and their descriptors."""
