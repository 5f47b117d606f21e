// The computer's local time zone, for calendar arithmetic and local clock times
// (howardhinnant-date over the system's tz database).
#pragma once

#include <date/tz.h>

namespace tw {

// The zone `TZ` names when the database knows it (":Area/City", a path into a zoneinfo folder,
// "Area/City"; an empty `TZ` is UTC), else the system's own setting. `TZ` is read on every call,
// as the C library does. None when the system has no tz database.
const date::time_zone* local_time_zone() noexcept;

}  // namespace tw
