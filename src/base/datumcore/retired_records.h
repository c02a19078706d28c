// Records an object gave up when its __init__ ran again. A view made from the
// object (a lite tick over it, say) may still read the old record, so it is
// kept until the object itself is deallocated, then freed with c_ap_free.
#pragma once

#include "abi/datumcore_objects.h"

namespace vantorra::retired_records {

// Makes `record` the record `self` owns (header, buffer_addr, owner 1). An
// owned record it replaces is retired. 0, or -1 with MemoryError set, in
// which case nothing changed and the caller still holds `record`.
int adopt_record(MarketDataObject *self, md_variant *record) noexcept;

// Frees the records `self` retired; the subclass's tp_dealloc calls it
// before the base class's dealloc.
void release_retired_records(MarketDataObject *self) noexcept;

}  // namespace vantorra::retired_records
