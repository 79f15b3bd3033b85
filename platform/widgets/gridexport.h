// A grid as a table for the .xls writer (xls/xlswriter.h): the view's
// visible columns in their order on screen under their captions, and every
// record of its record set (the grid itself only ever reads the rows it
// shows), with the values in their native types: numbers as numbers, a
// date-time column whose values all fall at midnight as dates, other
// date-times as date-times, booleans as booleans, a lookup column as the text
// it shows, everything else as text.
#pragma once

#include "xls/xlswriter.h"

namespace wg {

class DBGrid;

// The table reads the grid and its record set when written: keep both
// unchanged until then.
xls::Table exportTable(const DBGrid& grid);

}  // namespace wg
