// Groupings of a pivot field's values into items: each maps one value of the
// record set to the item it falls under, and is tested on its own.
//
//   None        the value itself.
//   Year        the calendar year of a date (1 January to 31 December).
//   WeekOfYear  the ISO 8601 week number of a date, 1 to 53: weeks begin on
//               Monday and week 1 is the week that holds the year's first
//               Thursday. So the first days of January may fall in week 52
//               or 53 and the last days of December in week 1 (2021-01-01 is
//               in week 53, 2024-12-30 in week 1). The number alone is the
//               item, as a spreadsheet's ISO week number is: a year field
//               beside it still says the calendar year.
#pragma once

#include <QDate>
#include <QVariant>

namespace pv {

enum class Grouping { None, Year, WeekOfYear };

int yearOf(const QDate& date);
int isoWeekOf(const QDate& date);

// The item of a value under a grouping: an int for Year and WeekOfYear (empty
// when the value is empty or not a date), the value itself for None.
QVariant groupValue(Grouping grouping, const QVariant& value);

}  // namespace pv
