"""Foundation library: environment settings, memory blocks and allocators."""
