// Public interface of the profile library: the active profile, the two fixed
// profiles, the trade-calendar cache of the active profile and the list of
// activation listeners. One shared library holds them, so every module of the
// process sees the same active profile.
#pragma once

#include "abi/session_records.h"

#define VENUECORE_API __attribute__((visibility("default")))

extern "C" {

// The active profile, or null. Only the activation routine writes it.
VENUECORE_API extern exchange_profile_t *EX_PROFILE;
VENUECORE_API extern exchange_profile_t EX_PROFILE_DEFAULT;
VENUECORE_API extern exchange_profile_t EX_PROFILE_CN;
// Trading days of the active profile, ascending, from the C heap (activation
// releases it with free()), or null.
VENUECORE_API extern session_date_range_t *EX_TRADE_CALENDAR_CACHE;
// Head of the activation-listener list; the nodes belong to whoever links them.
VENUECORE_API extern profile_listener_t *EX_PROFILE_ACTIVATION_LISTENERS;

// 0 when EX_PROFILE points to a profile, non-zero otherwise.
VENUECORE_API int c_ex_profile_promote_globals(void);
// The CN trade calendar, built once and owned by the library; the caller never
// frees it. Null when it cannot be built.
VENUECORE_API const session_date_range_t *c_ex_profile_cn_get_calendar(void);

}  // extern "C"
