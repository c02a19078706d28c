// Linked into the test programs that ask for impossible amounts of memory:
// under AddressSanitizer such a request must fail with NULL, as it does
// without it, not end the run. The sanitizer finds this hook among the
// program's exported symbols, so it stays visible.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}
