// Process-wide state of the profile library: the active profile, the trade
// calendar cache, the listener list, and the two exported functions.
#include "platform/venuecore/venuecore.h"
#include "platform/venuecore/venuecore_internal.h"

extern "C" {

exchange_profile_t *EX_PROFILE = &EX_PROFILE_DEFAULT;
session_date_range_t *EX_TRADE_CALENDAR_CACHE = nullptr;
profile_listener_t *EX_PROFILE_ACTIVATION_LISTENERS = nullptr;

int c_ex_profile_promote_globals(void) { return EX_PROFILE != nullptr ? 0 : 1; }

const session_date_range_t *c_ex_profile_cn_get_calendar(void) { return venuecore::cn_calendar(); }

}  // extern "C"
