// The process-wide table of ticker texts that records point at. Texts are
// never freed: records, their byte copies and records rebuilt elsewhere all
// keep the pointer, so each text must live as long as the process.
#pragma once

namespace vantorra::datumcore {

// The table's copy of `text` (the same pointer for equal texts); NULL for a
// NULL text, and NULL when no memory is left for a new entry. The caller
// holds the interpreter lock.
const char *intern_ticker(const char *text);

}  // namespace vantorra::datumcore
