// The import tables of venuecal's classes and profile variables that every
// importing module shares.
#include "exchange_profile/venuecal_imports.h"

#include <datetime.h>

#include <cstddef>

#include "abi/capsule_texts.h"
#include "runtime/imports.h"

namespace vantorra::exchange_profile {
namespace {

using runtime::CapsuleImport;
using runtime::CapsuleKind;
using runtime::SizeCheck;
using runtime::TypeImport;

// Both import functions look names up under this one dotted module path, so the class rows and the
// profile rows cannot drift apart if the module moves.
constexpr const char kVenuecal[] = "vantorra.exchange_profile.venuecal";

// Object sizes of the datetime classes as the C API lays them out.
constexpr Py_ssize_t kDateSize = 32;
// On a 64-bit build: 16 bytes of object head, 8 of hash, 1 flag, 6 data bytes and 1 fold make 32,
// and the tzinfo pointer brings it to 40.
constexpr Py_ssize_t kTimeSize = 40;
// Ten data bytes instead of six end at 36, padded to 40 so that the tzinfo pointer is aligned: 48.
constexpr Py_ssize_t kDatetimeSize = 48;
// Head and hash take 24 bytes and three 4-byte ints end at 36, which alignment rounds up to 40.
constexpr Py_ssize_t kTimedeltaSize = 40;
constexpr Py_ssize_t kTzinfoSize = 16;
// Ties the literals to the headers being compiled against: a Python whose datetime structs differ
// stops the build here.
static_assert(sizeof(PyDateTime_Date) == kDateSize && sizeof(PyDateTime_Time) == kTimeSize &&
              sizeof(PyDateTime_DateTime) == kDatetimeSize && sizeof(PyDateTime_Delta) == kTimedeltaSize &&
              sizeof(PyDateTime_TZInfo) == kTzinfoSize);

// Must equal the number of rows below that pass a `&tables[...]` slot; a new class needs a larger
// count, a row and a cast.
constexpr size_t kVenuecalClasses = 9;

}  // namespace

// Returns 0 on success and -1 on failure. Class pointers go to `out` through the addresses in the
// rows, while method tables pass through `tables` first.
int import_venuecal_types(VenuecalImports &out) {
    // Method tables arrive as void *; each is converted to its own type below.
    void *tables[kVenuecalClasses] = {};
    // The builtins and datetime rows end in nullptr because no method table is wanted from them.
    const TypeImport imports[] = {
        {"builtins", "type", sizeof(PyHeapTypeObject), SizeCheck::Ignore, false, &out.type, nullptr},
        {"datetime", "date", kDateSize, SizeCheck::Warn, false, &out.date, nullptr},
        {"datetime", "time", kTimeSize, SizeCheck::Warn, false, &out.time, nullptr},
        {"datetime", "datetime", kDatetimeSize, SizeCheck::Warn, false, &out.datetime, nullptr},
        {"datetime", "timedelta", kTimedeltaSize, SizeCheck::Warn, false, &out.timedelta, nullptr},
        {"datetime", "tzinfo", kTzinfoSize, SizeCheck::Warn, false, &out.tzinfo, nullptr},
        {kVenuecal, "SessionTime", sizeof(SessionTimeObject), SizeCheck::Warn, true, &out.session_time, &tables[0]},
        {kVenuecal, "SessionTimeRange", sizeof(SessionTimeRangeObject), SizeCheck::Warn, true,
         &out.session_time_range, &tables[1]},
        {kVenuecal, "SessionDate", sizeof(SessionDateObject), SizeCheck::Warn, true, &out.session_date, &tables[2]},
        {kVenuecal, "SessionDateEx", sizeof(SessionDateExObject), SizeCheck::Warn, true, &out.session_date_ex,
         &tables[3]},
        {kVenuecal, "SessionDateRange", sizeof(SessionDateRangeObject), SizeCheck::Warn, true,
         &out.session_date_range, &tables[4]},
        {kVenuecal, "SessionDateTime", sizeof(SessionDateTimeObject), SizeCheck::Warn, true, &out.session_datetime,
         &tables[5]},
        {kVenuecal, "CallAuction", sizeof(CallAuctionObject), SizeCheck::Warn, true, &out.call_auction, &tables[6]},
        {kVenuecal, "SessionBreak", sizeof(SessionBreakObject), SizeCheck::Warn, true, &out.session_break,
         &tables[7]},
        {kVenuecal, "ExchangeProfile", sizeof(ExchangeProfileObject), SizeCheck::Warn, true, &out.exchange_profile,
         &tables[8]},
    };
    if (runtime::import_types(imports) < 0) {
        return -1;
    }
    // Reached only after a successful import. The slot index is the sole link between a row and
    // its cast: swapping two indexes still compiles, since void * carries no type, and calls would
    // then go through the wrong table.
    out.session_time_methods = static_cast<SessionTimeMethods *>(tables[0]);
    out.session_time_range_methods = static_cast<SessionTimeRangeMethods *>(tables[1]);
    out.session_date_methods = static_cast<SessionDateMethods *>(tables[2]);
    out.session_date_ex_methods = static_cast<SessionDateExMethods *>(tables[3]);
    out.session_date_range_methods = static_cast<SessionDateRangeMethods *>(tables[4]);
    out.session_datetime_methods = static_cast<SessionDateTimeMethods *>(tables[5]);
    out.call_auction_methods = static_cast<CallAuctionMethods *>(tables[6]);
    out.session_break_methods = static_cast<SessionBreakMethods *>(tables[7]);
    out.exchange_profile_methods = static_cast<ExchangeProfileMethods *>(tables[8]);
    return 0;
}

// Independent of import_venuecal_types: neither function reads what the other stores.
int import_venuecal_profiles(VenuecalImports &out) {
    void *addresses[3] = {};
    const CapsuleImport imports[] = {
        {kVenuecal, "PROFILE", abi::kExchangeProfileVariable, CapsuleKind::Variable, &addresses[0]},
        {kVenuecal, "PROFILE_CN", abi::kExchangeProfileVariable, CapsuleKind::Variable, &addresses[1]},
        {kVenuecal, "PROFILE_DEFAULT", abi::kExchangeProfileVariable, CapsuleKind::Variable, &addresses[2]},
    };
    if (runtime::import_capsules(imports) < 0) {
        return -1;
    }
    // Each result is the address of a pointer variable, not the profile object itself, so a reader
    // dereferences it once more and sees the variable's value at that moment.
    out.profile = static_cast<ExchangeProfileObject **>(addresses[0]);
    out.profile_cn = static_cast<ExchangeProfileObject **>(addresses[1]);
    out.profile_default = static_cast<ExchangeProfileObject **>(addresses[2]);
    return 0;
}

}  // namespace vantorra::exchange_profile
