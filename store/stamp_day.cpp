// The calendar day of a record's stamp, for the retirement of old articles
// and the checker's report.
#include "store/store.h"

namespace {

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

int32_t DayNumber(const Date& date) {
  // Days from 1 March of year 0, so that a leap day ends its year.
  const int year = date.month <= 2 ? date.year - 1 : date.year;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int year_of_era = year - era * 400;
  const int month_from_march = (date.month + 9) % 12;
  const int day_of_year = (153 * month_from_march + 2) / 5 + date.day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return int32_t(era) * 146097 + day_of_era - 719468;  // 1 January 1970 is day 0
}

bool StampDate(const ShortString<6>& stamp, Date& date) {
  if (stamp.length != 6) return false;
  int digits[6];
  for (int i = 0; i < 6; ++i) {
    const int c = stamp[i];
    if (c < '0' || c > '9') return false;
    digits[i] = c - '0';
  }
  const int yy = digits[0] * 10 + digits[1];
  date.year = yy >= 70 ? 1900 + yy : 2000 + yy;
  date.month = digits[2] * 10 + digits[3];
  date.day = digits[4] * 10 + digits[5];
  return date.month >= 1 && date.month <= 12 && date.day >= 1 &&
         date.day <= DaysInMonth(date.year, date.month);
}
