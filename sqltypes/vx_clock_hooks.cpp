// vx_clock_hooks: the locale library's current-date and current-time hooks, over the current
// time of the client data types (so that a thread's fixed "now" reaches the locale library too).
#include <string.h>
#include <time.h>

#include "sqltypes/datetime.h"
#include "vox/vx_hooks.h"

extern "C" {

int __stdcall vx_ext_currdate(void *date) {
  VxDateRecord *d = (VxDateRecord *)date;
  memset(d, 0, sizeof *d);
  DateTimeValue now;
  DtTm tm;
  if (datetime_now(&now) != 0 || datetime_to_tm(&now, &tm) != 0) return 0;
  d->month = (int16_t)(tm.month + 1);
  d->day = (int16_t)tm.day;
  d->year = (int16_t)(tm.year + 1900);
  return 0;
}

int __stdcall vx_ext_currtime(void *time_out) {
  time_t now = time(nullptr);
  struct tm *t = datetime_localtime(&now);
  if (!t) return -1;
  VxTimeRecord *r = (VxTimeRecord *)time_out;
  *r = VxTimeRecord{0, t->tm_sec, t->tm_min, t->tm_hour, t->tm_mday, t->tm_mon, t->tm_year,
                    t->tm_wday, t->tm_yday, t->tm_isdst, 0, 0};
  return 0;
}

}  // extern "C"
