// Exports a table as an Excel 97-2003 workbook (.xls): the file our users open
// in Excel or LibreOffice Calc. Used by every "export to spreadsheet" command.
//
// Terms:
//   Table   column captions and kinds, a row count and a row source. The
//           source is asked for each cell once, row by row and left to right,
//           so a record set is exported without being copied.
//   Kind    what a column holds and so how its cells are stored:
//             Number    numbers;
//             Date      QDate (or the date of a QDateTime), shown dd/mm/yyyy;
//             DateTime  QDateTime (a QDate is taken at 00:00), shown
//                       dd/mm/yyyy hh:mm, wall-clock time as the value holds it;
//             Text      anything, stored as its toString();
//             Boolean   bool, stored as TRUE / FALSE.
//           A value that does not fit its column (a text in a Number column,
//           a date before 1900) is stored as text, so nothing is lost. An
//           invalid QVariant, an invalid date and an empty text leave the cell
//           empty; a NaN or infinite number becomes the error #NUM!.
//   Format  a Number column may carry a number format in the spreadsheet's
//           own syntax ("#,##0.00", "0", "0.00 %"), written as a real cell
//           format (FORMAT and XF records), so the reader shows the number
//           formatted and keeps the value whole; empty is General.
//   Notes   lines of text written above the captions, one a row in the first
//           column, then an empty row (what the table was filtered by, say).
//           The caption row and everything above it stay frozen.
//   Sheet   a worksheet holds 65,536 rows. Row 1 repeats the captions (bold,
//           frozen), so each sheet takes 65,535 table rows (fewer by the notes
//           and the row after them); a longer table goes
//           on over "Clima", "Clima (2)", "Clima (3)"...
//
// Limits of the format: 256 columns (more raises DataError) and 32,767
// characters in a cell (longer texts are cut).
//
// writeXls() builds the whole workbook in memory, then writes it to a
// temporary file beside the target and renames it into place: on any failure
// an existing file is left as it was and DataError names the file and reason.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

namespace xls {

enum class Kind { Number, Date, DateTime, Text, Boolean };

struct Column {
    QString caption;
    Kind kind = Kind::Text;
    QString format{};  // Number columns: the number format; empty: General
};

struct Table {
    QList<Column> columns;
    QStringList notes{};  // written above the captions on every sheet
    qsizetype rowCount = 0;
    std::function<QVariant(qsizetype row, int column)> cell;
};

// Rows held in memory, one QVariantList per row (missing trailing cells are empty).
Table tableFromRows(QList<Column> columns, QList<QVariantList> rows);

// Rows per worksheet, the caption row included.
inline constexpr qsizetype kSheetRows = 65536;
inline constexpr int kMaxColumns = 256;

// Writes `table` to `fileName` exactly as given (see xlsFileName). The
// worksheets are named after the file (sheetName). Throws ds::DataError.
void writeXls(const QString& fileName, const Table& table);

// The name to save under: `chosen` with its extension replaced by ".xls"
// ("datos.csv" → "datos.xls", "datos" → "datos.xls"); folders are kept.
QString xlsFileName(const QString& chosen);

// The name of the `index`-th worksheet (0-based) of a workbook saved as
// `fileName`: the file's name without folder and extension, with the
// characters [ ] : * ? / \ and a leading or trailing apostrophe replaced by
// "_" (Excel refuses them), at most 31 characters, "Hoja1" when nothing is
// left; from the second sheet on " (2)", " (3)"... is added within those 31.
QString sheetName(const QString& fileName, int index = 0);

}  // namespace xls
