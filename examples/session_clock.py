"""Prints the session date-time of a few Unix timestamps under the DEFAULT
profile and, where the profile objects are available, under CN."""
from vantorra.exchange_profile import venuecal

TIMESTAMPS = [
    0.0,             # 1970-01-01 00:00:00 UTC
    -1.5,            # just before the epoch
    1704155400.25,   # 2024-01-02 00:30:00.25 UTC, 08:30 in Shanghai
    1704173400.0,    # 2024-01-02 05:30:00 UTC, 13:30 in Shanghai
    253402300799.0,  # the last second of 9999
]


def show(title):
    print(title)
    for ts in TIMESTAMPS:
        try:
            shown = venuecal.unix_to_datetime(ts).isoformat()
        except ValueError as error:
            shown = str(error)
        print(f"  {ts:>16}  {shown}")


show(f"DEFAULT profile (local UTC offset {venuecal.local_utc_offset_seconds():+.0f} s)")
if venuecal.PROFILE_CN is not None:
    venuecal.PROFILE_CN.activate()
    try:
        show("CN profile")
    finally:
        venuecal.PROFILE_DEFAULT.activate()
