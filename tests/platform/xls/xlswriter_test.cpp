// The .xls writer, checked by readers that are not ours: Debian's xlrd
// (read_xls.py) and LibreOffice Calc converting to CSV.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <csignal>
#include <limits>

#include "dataerror.h"
#include "xlswriter.h"

// Readable values in gtest's messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
// These overloads sit in the global namespace because gtest looks PrintTo up through the
// argument's own namespace, and QString and QStringList live there. The bar between items lets a
// failure message show where one line of a list ends and the next begins.
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << list.join(QLatin1Char('|')).toStdString();
}

using xls::Column;
using xls::Kind;

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");  // Debian's, where python3-xlrd is
// XLS_TEST_DIR has to be a string literal supplied by the build, because QStringLiteral turns it
// into a constant at compile time. The reader scripts are run from there.
const QString kScripts = QStringLiteral(XLS_TEST_DIR);

// Runs a helper program to its end and returns what it printed. A timeout, a failed start, a crash
// or a nonzero exit code is recorded with EXPECT, since ASSERT cannot be used in a function that
// returns a value. The caller therefore goes on with whatever output there was and needs its own
// checks on it.
QString runChecked(const QString& program, const QStringList& arguments, int timeoutMs = 120000) {
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    // QProcess has buffered both output channels during the wait, so a talkative child does not
    // block on a full pipe, and its error text can still be quoted in the failure message below.
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        << program.toStdString() << " " << arguments.join(' ').toStdString() << "\n"
        << errors.toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A QJsonDocument holds an array or an object at its top, so the value is wrapped in an array
// first. The wrapper shows in the result: 42 becomes [42], and a cell such as ["bool",true]
// becomes [["bool",true]]. This is why the literals compared with it further down begin with two
// brackets.
std::string compact(const QJsonValue& v) {
    return QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).toStdString();
}

// A file that cannot be opened gives the same empty result as an empty file. The callers compare
// with non-empty text, so a missing file still fails them.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE leaves only this helper, not the test that called it: after a failed open the test
// is marked as failed but continues. The content reaches the disk when the local QFile is
// destroyed at the end.
void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

class XlsTest : public ::testing::Test {
  protected:
    // Only builds a name inside the test's folder; nothing is created there.
    QString path(const QString& name) const { return dir.filePath(name); }

    // The workbook's sheets as xlrd reads them (see read_xls.py).
    static QJsonArray readBack(const QString& file) {
        // Output that is not JSON, or that has no "sheets", passes through this chain as empty
        // values and ends as an empty array. Callers should check the size before they index into
        // it.
        const QString json = runChecked(kPython, {kScripts + QStringLiteral("/read_xls.py"), file});
        return QJsonDocument::fromJson(json.toUtf8())
            .object()
            .value(QStringLiteral("sheets"))
            .toArray();
    }

    // gtest builds a new fixture for each test, so each gets a folder of its own, deleted with its
    // content when the fixture goes. The tests that list the folder afterwards depend on it
    // starting out empty.
    QTemporaryDir dir;
};

// One column per case, so a wrong cell names its case in the caption.
struct CellCase {
    const char* name;
    Kind kind;
    QVariant value;
    QJsonArray expected;  // as read_xls.py prints it
};

// Builds the pair of kind and value that the reader prints for a filled cell, for instance
// ["number",42].
QJsonArray cell(const char* kind, const QJsonValue& value) {
    return QJsonArray{QString::fromLatin1(kind), value};
}
// An empty cell has one element and no value, unlike the cells of read_formats.py, which carry a
// null and a format.
const QJsonArray kEmpty{QStringLiteral("empty")};

// The numbers around 2^29 lie on both sides of a limit in the format: the compact RK cell stores
// integers from -2^29 to 2^29-1, so 536870911 fits and 536870912 does not. Values that do not suit
// their column's kind are expected as text, "n/d" in a number column for example, and null or
// invalid ones as empty cells. NaN and infinity have no number cell and are expected as #NUM!.
std::vector<CellCase> cellCases() {
    // Used under two kinds: a Date column must drop the time and read back midnight, while a
    // DateTime column must keep 13:45:30.
    const QDateTime afternoon(QDate(2024, 5, 1), QTime(13, 45, 30));
    // The 1900 date system counts a 29 February 1900 that never existed, so 1 March 1900 is the
    // first day after that irregularity. Dates before 1900 are expected as text, day first: 1
    // December 1899 reads "01/12/1899".
    return {
        {"entero", Kind::Number, 42, cell("number", 42)},
        {"centésimas", Kind::Number, -3.25, cell("number", -3.25)},
        {"décimas", Kind::Number, 0.1, cell("number", 0.1)},
        {"pi", Kind::Number, 3.141592653589793, cell("number", 3.141592653589793)},
        {"enorme", Kind::Number, 1e300, cell("number", 1e300)},
        {"entero largo", Kind::Number, qlonglong(123456789012), cell("number", 123456789012.0)},
        {"2^29-1", Kind::Number, 536870911, cell("number", 536870911)},
        {"2^29", Kind::Number, 536870912, cell("number", 536870912)},
        {"-2^29", Kind::Number, -536870912, cell("number", -536870912)},
        {"float", Kind::Number, 0.5f, cell("number", 0.5)},
        {"NaN", Kind::Number, std::nan(""), cell("error", QStringLiteral("#NUM!"))},
        {"infinito", Kind::Number, std::numeric_limits<double>::infinity(),
         cell("error", QStringLiteral("#NUM!"))},
        {"texto en número", Kind::Number, QStringLiteral("n/d"),
         cell("text", QStringLiteral("n/d"))},
        {"número vacío", Kind::Number, QVariant(), kEmpty},
        {"fecha", Kind::Date, QDate(2024, 5, 1),
         cell("date", QStringLiteral("2024-05-01 00:00:00.000000"))},
        {"fecha de fecha y hora", Kind::Date, afternoon,
         cell("date", QStringLiteral("2024-05-01 00:00:00.000000"))},
        {"1 mar 1900", Kind::Date, QDate(1900, 3, 1),
         cell("date", QStringLiteral("1900-03-01 00:00:00.000000"))},
        {"31 dic 9999", Kind::Date, QDate(9999, 12, 31),
         cell("date", QStringLiteral("9999-12-31 00:00:00.000000"))},
        {"antes de 1900", Kind::Date, QDate(1899, 12, 1),
         cell("text", QStringLiteral("01/12/1899"))},
        {"fecha no válida", Kind::Date, QDate(), kEmpty},
        {"fecha y hora", Kind::DateTime, afternoon,
         cell("date", QStringLiteral("2024-05-01 13:45:30.000000"))},
        {"milisegundos", Kind::DateTime, QDateTime(QDate(2023, 1, 31), QTime(23, 59, 59, 250)),
         cell("date", QStringLiteral("2023-01-31 23:59:59.250000"))},
        {"sólo fecha", Kind::DateTime, QDate(2000, 2, 29),
         cell("date", QStringLiteral("2000-02-29 00:00:00.000000"))},
        {"fecha y hora antigua", Kind::DateTime, QDateTime(QDate(1850, 6, 2), QTime(8, 5)),
         cell("text", QStringLiteral("02/06/1850 08:05"))},
        {"fecha y hora vacía", Kind::DateTime, QDateTime(), kEmpty},
        {"texto en fecha", Kind::DateTime, QStringLiteral("ayer"),
         cell("text", QStringLiteral("ayer"))},
        {"texto", Kind::Text, QStringLiteral("Riego por goteo"),
         cell("text", QStringLiteral("Riego por goteo"))},
        {"Latin-1", Kind::Text, QStringLiteral("Ñandú a 25 °C, 3 m³ ¿sí?"),
         cell("text", QStringLiteral("Ñandú a 25 °C, 3 m³ ¿sí?"))},
        {"UTF-16", Kind::Text, QStringLiteral("Σ ETo (mm) — €"),
         cell("text", QStringLiteral("Σ ETo (mm) — €"))},
        {"fuera del BMP", Kind::Text, QStringLiteral("gota 💧"),
         cell("text", QStringLiteral("gota 💧"))},
        {"texto vacío", Kind::Text, QString(""), kEmpty},
        {"número en texto", Kind::Text, 12.5, cell("text", QStringLiteral("12.5"))},
        {"verdadero", Kind::Boolean, true, cell("bool", true)},
        {"falso", Kind::Boolean, false, cell("bool", false)},
        {"texto en sí/no", Kind::Boolean, QStringLiteral("sí"), cell("text", QStringLiteral("sí"))},
    };
}

TEST_F(XlsTest, EveryKindOfCellReadsBackWithXlrd) {
    const auto cases = cellCases();
    QList<Column> columns;
    QVariantList values;
    // Columns and values grow together, so column i of the sheet belongs to cases[i]. The checks
    // below rely on that shared index.
    for (const auto& c : cases) {
        columns.append({QString::fromUtf8(c.name), c.kind});
        values.append(c.value);
    }
    // The same values twice: the second row reuses the shared strings.
    const QString file = path(QStringLiteral("Balance Σ riego.xls"));
    writeFile(file, "not a workbook");  // replaced whole
    xls::writeXls(file, xls::tableFromRows(columns, {values, values}));

    const QJsonArray sheets = readBack(file);
    // This must be an ASSERT, because the next line takes the first sheet. The count of rows is
    // asserted for the same reason: one row of captions and two of values.
    ASSERT_EQ(sheets.size(), 1);
    const QJsonObject sheet = sheets[0].toObject();
    EXPECT_EQ(sheet[QStringLiteral("name")].toString(), QStringLiteral("Balance Σ riego"));
    EXPECT_EQ(sheet[QStringLiteral("frozen_rows")].toInt(), 1);
    const QJsonArray rows = sheet[QStringLiteral("rows")].toArray();
    ASSERT_EQ(rows.size(), 3);
    for (qsizetype i = 0; i < qsizetype(cases.size()); ++i) {
        SCOPED_TRACE(cases[i].name);
        // The caption is checked as a text cell too, so accented and non-Latin names also pass
        // through the writer here.
        EXPECT_EQ(compact(rows[0].toArray()[i]),
                  compact(cell("text", QString::fromUtf8(cases[i].name))));
        EXPECT_TRUE(sheet[QStringLiteral("bold")].toArray()[i].toBool());
        EXPECT_EQ(compact(rows[1].toArray()[i]), compact(cases[i].expected));
        EXPECT_EQ(compact(rows[2].toArray()[i]), compact(cases[i].expected));
    }
}

// Lengths chosen so that strings of one and two bytes a character, and
// their headers, fall across the ends of SST and CONTINUE records at many
// offsets; one string is longer than a record, one longer than a cell holds.
TEST_F(XlsTest, SharedStringsSurviveRecordBoundaries) {
    QList<QVariantList> rows;
    QStringList expected;
    for (int i = 0; i < 3000; ++i) {
        // 701 is prime, so the multiples of 37 run through all the lengths from 1 to 701 before
        // they repeat, in scattered order: 1, 38, 75 and so on. With 3000 strings the cycle is
        // passed more than four times, each time with other letters and another mix of widths.
        const int length = (i * 37) % 701 + 1;
        QString s(length, QChar(u'a' + i % 26));
        s[0] = QChar(u'0' + i % 10);
        // Strings with i % 3 == 2 stay plain ASCII, so the three sorts alternate and narrow and
        // wide strings keep meeting in the table. With length 1 the middle is index 0, and the
        // special letter replaces the digit just set.
        if (i % 3 == 0)
            s[length / 2] = QChar(0x03A3);  // Σ makes the whole string UTF-16
        else if (i % 3 == 1)
            s[length / 2] = QChar(0x00F1);  // ñ keeps it one byte a character
        s += QString::number(i);            // all distinct
        rows.append({s});
        expected << s;
    }
    // At two bytes a character this is 40000 bytes, while a BIFF8 record holds at most 8224, so
    // the string has to be spread over at least five records.
    const QString longWide = QString(20000, QChar(0x03A3));
    // A cell holds 32767 UTF-16 units. The 32766 letters leave room for one more, but the drop
    // takes two, a surrogate pair. Cutting at 32767 would leave half a character, so the expected
    // text ends before it, at 32766.
    const QString tooLong =
        QString(32766, QLatin1Char('x')) + QStringLiteral("💧tail");  // cut before the pair
    rows.append({longWide});
    expected << longWide;
    rows.append({tooLong});
    expected << QString(32766, QLatin1Char('x'));

    const QString file = path(QStringLiteral("textos.xls"));
    xls::writeXls(file, xls::tableFromRows({{QStringLiteral("Texto"), Kind::Text}}, rows));

    const QJsonArray sheetRows = readBack(file)[0].toObject()[QStringLiteral("rows")].toArray();
    // 3000 generated strings and the two long ones make 3002, and the caption row makes 3003.
    ASSERT_EQ(sheetRows.size(), expected.size() + 1);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // Row 0 is the caption, hence i + 1. The cell is a pair, so c[1] is its text.
        const QJsonArray c = sheetRows[i + 1].toArray()[0].toArray();
        // ASSERT stops at the first difference; one misplaced record boundary could otherwise
        // spoil thousands of strings and flood the log.
        ASSERT_EQ(c[1].toString(), expected[i])
            << "row " << i + 1 << ", length " << expected[i].size();
    }
    // Only the script's exit status counts here; what it prints on standard output is dropped.
    runChecked(kPython, {kScripts + QStringLiteral("/check_extsst.py"), file});
}

TEST_F(XlsTest, LibreOfficeConvertsItToCsv) {
    // One column of each kind, with a row of values, a row with nothing in any cell, and a second
    // row of values that includes a negative number, false, and a text containing the separator.
    const QList<Column> columns{{QStringLiteral("Fecha"), Kind::Date},
                                {QStringLiteral("Lectura"), Kind::DateTime},
                                {QStringLiteral("Estación"), Kind::Text},
                                {QStringLiteral("ETo"), Kind::Number},
                                {QStringLiteral("Regado"), Kind::Boolean}};
    const QList<QVariantList> rows{
        {QDate(2024, 5, 1), QDateTime(QDate(2024, 5, 1), QTime(6, 30)),
         QStringLiteral("Alcalá — Σ"), 4, true},
        {QVariant(), QVariant(), QString(), QVariant(), QVariant()},
        {QDate(1999, 12, 31), QDateTime(QDate(2000, 1, 1), QTime(23, 59)),
         QStringLiteral("Ñora, 3 m³"), -12, false},
    };
    const QString file = path(QStringLiteral("clima.xls"));
    xls::writeXls(file, xls::tableFromRows(columns, rows));

    const QString out = path(QStringLiteral("csv"));
    // The profile lies in the test's folder, so the conversion neither depends on the user's
    // settings nor collides with an instance already running. In the filter options 44 is the
    // character code of the comma and 34 that of the quote, so "Ñora, 3 m³" comes back in quotes.
    // The time limit is longer than the default because a new profile has to be set up first.
    runChecked(QStringLiteral("libreoffice"),
               {QStringLiteral("-env:UserInstallation=file://") + path(QStringLiteral("profile")),
                QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
                QStringLiteral("--outdir"), out, file},
               240000);
    // Converting names the output after the workbook, with the new extension. Skipping empty parts
    // drops the piece after the last line end, but not the empty row: its five cells still give
    // the line ",,,,".
    const QString csv = QString::fromUtf8(readAll(out + QStringLiteral("/clima.csv")));
    // Calc shows the booleans of an .xls file as 1 and 0 (xlwt's too).
    EXPECT_EQ(csv.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              QStringList({QStringLiteral("Fecha,Lectura,Estación,ETo,Regado"),
                           QStringLiteral("01/05/2024,01/05/2024 06:30,Alcalá — Σ,4,1"),
                           QStringLiteral(",,,,"),
                           QStringLiteral("31/12/1999,01/01/2000 23:59,\"Ñora, 3 m³\",-12,0")}));
}

// Number formats are real cell formats: xlrd reads each column's format
// string and the whole value; LibreOffice shows the numbers formatted. Notes
// stand above the captions, which stay frozen with them.
TEST_F(XlsTest, NumberFormatsAndNotesReadBackInXlrdAndLibreOffice) {
    // The third member of a column is its number format; "Sin formato" leaves it out and must read
    // back as General. "#,##0.00" is given to two columns that are not neighbours, so a format
    // must follow its column and not its place in a list of formats.
    xls::Table t =
        xls::tableFromRows({{QStringLiteral("Parcela"), Kind::Text},
                            {QStringLiteral("Volumen"), Kind::Number, QStringLiteral("#,##0.00")},
                            {QStringLiteral("Cuenta de Horas"), Kind::Number, QStringLiteral("0")},
                            {QStringLiteral("Parte"), Kind::Number, QStringLiteral("0.00 %")},
                            {QStringLiteral("Sin formato"), Kind::Number},
                            {QStringLiteral("Otra vez"), Kind::Number, QStringLiteral("#,##0.00")}},
                           {{QStringLiteral("Lote Norte"), 39461.5, 12, 0.25, 1234.5, 0.004},
                            {QStringLiteral("Lote Sur"), 1234567.891, 3, 1.0 / 3, 2, -1500}});
    // Notes are set on the finished table and push everything below them down: two notes take rows
    // 0 and 1, row 2 is empty, the captions are row 3, and the data are rows 4 and 5.
    t.notes = {QStringLiteral("Parcela: Lote Norte, Lote Sur"),
               QStringLiteral("Cultivo: los 5 mayores por Volumen")};
    const QString file = path(QStringLiteral("formatos.xls"));
    xls::writeXls(file, t);

    const QJsonObject libro =
        QJsonDocument::fromJson(
            runChecked(kPython, {kScripts + QStringLiteral("/read_formats.py"), file}).toUtf8())
            .object();
    const QJsonObject hoja = libro["sheets"].toArray()[0].toObject();
    EXPECT_EQ(hoja["frozen_rows"].toInt(), 4) << "the notes, the empty row and the captions";
    const QJsonArray filas = hoja["rows"].toArray();
    // Asserted before the indexing below, which goes as far as row 5.
    ASSERT_EQ(filas.size(), 6);
    // read_formats.py adds the format to each cell as a third element. Notes and captions must
    // stay General, even above a column that has a format.
    EXPECT_EQ(compact(filas[0].toArray()[0]),
              R"([["text","Parcela: Lote Norte, Lote Sur","General"]])");
    EXPECT_EQ(compact(filas[1].toArray()[0]),
              R"([["text","Cultivo: los 5 mayores por Volumen","General"]])");
    EXPECT_EQ(compact(filas[2].toArray()[0]), R"([["empty",null,"General"]])");
    EXPECT_EQ(compact(filas[3].toArray()[1]), R"([["text","Volumen","General"]])");
    // Positions count from 0 at the top left of the sheet, notes included, so fila 4 is "Lote
    // Norte" and columna 1 is "Volumen".
    struct Celda {
        int fila, columna;
        double valor;
        const char* formato;
    };
    const Celda celdas[] = {{4, 1, 39461.5, "#,##0.00"}, {4, 2, 12, "0"},
                            {4, 3, 0.25, "0.00 %"},      {4, 4, 1234.5, "General"},
                            {4, 5, 0.004, "#,##0.00"},   {5, 1, 1234567.891, "#,##0.00"},
                            {5, 3, 1.0 / 3, "0.00 %"},   {5, 5, -1500, "#,##0.00"}};
    for (const Celda& c : celdas) {
        const QJsonArray v = filas[c.fila].toArray()[c.columna].toArray();
        EXPECT_EQ(v[0].toString(), "number") << c.fila << "," << c.columna;
        // The stored value must be whole, whatever its format shows: 0.004 reads back as 0.004
        // although "#,##0.00" displays it as 0.00.
        EXPECT_DOUBLE_EQ(v[1].toDouble(), c.valor) << c.fila << "," << c.columna;
        EXPECT_EQ(v[2].toString(), c.formato) << c.fila << "," << c.columna;
    }

    const QString out = path(QStringLiteral("csv"));
    // Here the separator is 59, the semicolon, because formatted numbers such as 39,461.50 contain
    // commas and would otherwise be quoted.
    runChecked(QStringLiteral("libreoffice"),
               {QStringLiteral("-env:UserInstallation=file://") + path(QStringLiteral("profile")),
                QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                QStringLiteral("csv:Text - txt - csv (StarCalc):59,34,76"),
                QStringLiteral("--outdir"), out, file},
               240000);
    const QString csv = QString::fromUtf8(readAll(out + QStringLiteral("/formatos.csv")));
    // These are the displayed texts, so rounding and scaling by the format are visible: 1.0 / 3
    // under "0.00 %" gives 33.33 %, and 1234567.891 gives 1,234,567.89. The unformatted 1234.5
    // stays as it is. Rows above the data are padded to six fields, which means five semicolons.
    EXPECT_EQ(
        csv.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
        QStringList({QStringLiteral("Parcela: Lote Norte, Lote Sur;;;;;"),
                     QStringLiteral("Cultivo: los 5 mayores por Volumen;;;;;"),
                     QStringLiteral(";;;;;"),
                     QStringLiteral("Parcela;Volumen;Cuenta de Horas;Parte;Sin formato;Otra vez"),
                     QStringLiteral("Lote Norte;39,461.50;12;25.00 %;1234.5;0.00"),
                     QStringLiteral("Lote Sur;1,234,567.89;3;33.33 %;2;-1,500.00")}));
}

// A table longer than a sheet goes on over further sheets, captions repeated.
struct SplitCase {
    // Rows of data, without captions, whereas sheetRows counts them.
    qsizetype rows;
    std::vector<qsizetype> sheetRows;  // caption row included
};
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.rows << " rows";
}

class XlsSplitTest : public XlsTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(XlsSplitTest, NoRowIsLost) {
    const SplitCase& c = GetParam();
    xls::Table table;
    table.columns = {{QStringLiteral("N"), Kind::Number}, {QStringLiteral("Fila"), Kind::Text}};
    table.rowCount = c.rows;
    // Cells are computed on request, so the large cases need no stored rows. Both columns carry
    // the row's number, which lets the check below recognise a lost, repeated or swapped row.
    table.cell = [](qsizetype row, int column) {
        return column == 0 ? QVariant(double(row)) : QVariant(QStringLiteral("fila %1").arg(row));
    };
    const QString file = path(QStringLiteral("Clima.xls"));
    xls::writeXls(file, table);

    const QJsonArray sheets = readBack(file);
    ASSERT_EQ(size_t(sheets.size()), c.sheetRows.size());
    // Number of the next data row expected, counted over the whole table. It is not reset for a
    // new sheet, so a row dropped or written twice at a sheet boundary shows at once.
    qsizetype next = 0;
    for (qsizetype s = 0; s < sheets.size(); ++s) {
        const QJsonObject sheet = sheets[s].toObject();
        // This only checks that the writer uses sheetName with the sheet's index; the naming rules
        // have their own test further down.
        EXPECT_EQ(sheet[QStringLiteral("name")].toString(), xls::sheetName(file, int(s)));
        const QJsonArray rows = sheet[QStringLiteral("rows")].toArray();
        ASSERT_EQ(rows.size(), c.sheetRows[size_t(s)]) << "sheet " << s;
        EXPECT_EQ(compact(rows[0]), compact(QJsonArray{cell("text", QStringLiteral("N")),
                                                       cell("text", QStringLiteral("Fila"))}));
        // Starts at 1 to pass over the captions repeated on each sheet, which do not count as
        // data.
        for (qsizetype r = 1; r < rows.size(); ++r, ++next) {
            const QJsonArray row = rows[r].toArray();
            ASSERT_EQ(row[0].toArray()[1].toDouble(), double(next))
                << "sheet " << s << " row " << r;
            ASSERT_EQ(row[1].toArray()[1].toString(), QStringLiteral("fila %1").arg(next));
        }
    }
    // The loop compares what is there; this catches rows missing from the end.
    EXPECT_EQ(next, c.rows);
}

// A sheet has 65536 rows, one of them for captions, so it takes 65535 rows of data. One more opens
// a second sheet with 2 rows, caption and data; 70000 leaves 4465 over, or 4466 with the caption.
// An empty table still gives one sheet with its captions.
INSTANTIATE_TEST_SUITE_P(Rows, XlsSplitTest,
                         ::testing::Values(SplitCase{0, {1}}, SplitCase{65535, {65536}},
                                           SplitCase{65536, {65536, 2}},
                                           SplitCase{70000, {65536, 4466}}),
                         [](const auto& info) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // and they must differ within the suite.
                             return std::to_string(info.param.rows) + "_rows";
                         });

// Each failure must raise DataError naming the file and leave the folder as
// it was: an old file untouched, no temporary file behind.
struct FailureCase {
    enum Before { Nothing, OldFile, Folder };  // what is at the target beforehand
    const char* name;
    QString target;  // relative to the test folder unless absolute
    Before before;
    // An .xls sheet has 256 columns, so 257 is the smallest count that must be refused.
    int columns;
    rlim_t fileSizeLimit;  // RLIM_INFINITY: none
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class XlsFailureTest : public XlsTest, public ::testing::WithParamInterface<FailureCase> {};

// Holds the process's file-size limit, which fails writes as a full disk does
// (root ignores permissions, not this).
class FileSizeLimit {
  public:
    // The signal is ignored before the limit is lowered, because the default action of SIGXFSZ
    // ends the process; once it is ignored, a write beyond the limit fails with an error instead.
    // Only the soft limit changes, since a process without privileges could not raise a lowered
    // hard limit again.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // With no limit asked for, nothing is changed and active_ stays false, so the destructor
        // has nothing to undo.
        if (bytes == RLIM_INFINITY) return;
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        active_ = true;
    }
    // Undoes the constructor in reverse: first the limit goes back up, then the signal gets its
    // former handler.
    ~FileSizeLimit() {
        if (!active_) return;
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

  private:
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool active_ = false;
};

TEST_P(XlsFailureTest, LeavesTheOldFileAndTellsWhy) {
    const FailureCase& c = GetParam();
    const QString target = QDir::isAbsolutePath(c.target) ? c.target : path(c.target);
    const QByteArray old = "previous workbook";
    if (c.before == FailureCase::OldFile) writeFile(target, old);
    if (c.before == FailureCase::Folder) {
        ASSERT_TRUE(QDir().mkpath(target));
    }
    // Taken after the old file or folder has been prepared, so it describes the state to be kept.
    // Hidden entries are included, or a leftover temporary file whose name begins with a dot would
    // go unnoticed.
    const QStringList before =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    QList<Column> columns;
    for (int i = 0; i < c.columns; ++i)
        columns.append({QStringLiteral("C%1").arg(i), Kind::Number});
    xls::Table table;
    table.columns = columns;
    // 5000 rows of 3 columns are 15000 numbers. Even at four bytes each they need 60000 bytes,
    // well over the 16384 allowed in the disk_full case, so that write has to fail.
    table.rowCount = 5000;
    table.cell = [](qsizetype row, int column) { return QVariant(row * 1.5 + column); };

    try {
        // Lives inside the try block, so unwinding restores the limit before the catch block runs
        // and the checks afterwards work without it.
        const FileSizeLimit limit(c.fileSizeLimit);
        xls::writeXls(target, table);
        // FAIL returns from the test rather than throwing, so it cannot be caught below. An
        // exception of another type is not caught either and is reported by gtest as a failure.
        FAIL() << "no error";
    } catch (const ds::DataError& e) {
        // The message is expected to show the full target in the platform's own separators, hence
        // the conversion before the search.
        EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators(target)))
            << e.message().toStdString();
    }
    if (c.before == FailureCase::OldFile) {
        EXPECT_EQ(readAll(target), old);
    }
    // The listing below does not descend into folders, so the target folder is checked for stray
    // files by itself.
    if (c.before == FailureCase::Folder) {
        EXPECT_TRUE(QDir(target).isEmpty());
    }
    // Compares names only; the old file's content was compared above. For missing_folder it also
    // shows that the absent parent folder was not created.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XlsFailureTest,
    ::testing::Values(FailureCase{"missing_folder", QStringLiteral("no-existe/datos.xls"),
                                  FailureCase::Nothing, 3, RLIM_INFINITY},
                      FailureCase{"target_is_folder", QStringLiteral("datos.xls"),
                                  FailureCase::Folder, 3, RLIM_INFINITY},
                      FailureCase{"proc", QStringLiteral("/proc/zanjeta-datos.xls"),
                                  FailureCase::Nothing, 3, RLIM_INFINITY},
                      FailureCase{"disk_full", QStringLiteral("datos.xls"), FailureCase::OldFile, 3,
                                  16384},
                      FailureCase{"too_many_columns", QStringLiteral("datos.xls"),
                                  FailureCase::OldFile, 257, RLIM_INFINITY}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the failure comes from the table's own callback, in the middle of the data, and not from
// the disk. The error must come out of writeXls as a DataError, with the old workbook intact and
// no other entry in the folder.
TEST_F(XlsTest, FailingRowSourceLeavesTheOldFile) {
    const QString target = path(QStringLiteral("datos.xls"));
    writeFile(target, "previous workbook");
    xls::Table table;
    table.columns = {{QStringLiteral("N"), Kind::Number}};
    table.rowCount = 10;
    table.cell = [](qsizetype row, int) -> QVariant {
        if (row == 7) throw ds::DataError(QStringLiteral("conexión perdida"));
        return double(row);
    };
    EXPECT_THROW(xls::writeXls(target, table), ds::DataError);
    EXPECT_EQ(readAll(target), QByteArray("previous workbook"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("datos.xls")});
}

struct NameCase {
    QString given;
    QString expected;
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.given.toStdString();
}
class XlsFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(XlsFileNameTest, ReplacesTheExtension) {
    EXPECT_EQ(xls::xlsFileName(GetParam().given).toStdString(), GetParam().expected.toStdString());
}

// Only the last extension is replaced, so informe.final.txt keeps "final". A dot in a folder name
// is not an extension: a.b/c becomes a.b/c.xls. A trailing dot is not doubled, and an upper-case
// XLS becomes lower case.
INSTANTIATE_TEST_SUITE_P(
    Names, XlsFileNameTest,
    ::testing::Values(NameCase{"datos.csv", "datos.xls"}, NameCase{"datos", "datos.xls"},
                      NameCase{"a.b/c", "a.b/c.xls"}, NameCase{"clima.XLS", "clima.xls"},
                      NameCase{"/home/u/informe.final.txt", "/home/u/informe.final.xls"},
                      NameCase{"datos.", "datos.xls"}, NameCase{"ya.xls", "ya.xls"}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

struct SheetNameCase {
    QString fileName;
    // Counts from 0; the first sheet has no number and index 1 gives " (2)".
    int index;
    QString expected;
};
void PrintTo(const SheetNameCase& c, std::ostream* os) {
    *os << c.fileName.toStdString() << " #" << c.index;
}
class XlsSheetNameTest : public ::testing::TestWithParam<SheetNameCase> {};

TEST_P(XlsSheetNameTest, FollowsExcelRules) {
    const auto& c = GetParam();
    const QString name = xls::sheetName(c.fileName, c.index);
    EXPECT_EQ(name.toStdString(), c.expected.toStdString());
    // Excel's limit of 31 is checked in UTF-16 units, which is what QString::size counts, and it
    // includes the number in brackets.
    EXPECT_LE(name.size(), 31);
}

// 40 characters long, so it must be cut: to 31 for the first sheet, and to 27 for the second,
// where " (2)" takes the other 4.
const QString k40 = QStringLiteral("Evapotranspiración de referencia 2024-25");

INSTANTIATE_TEST_SUITE_P(
    Names, XlsSheetNameTest,
    ::testing::Values(SheetNameCase{"/tmp/Clima.xls", 0, "Clima"},
                      SheetNameCase{"/tmp/Clima.xls", 1, "Clima (2)"},
                      SheetNameCase{"/tmp/Clima.xls", 11, "Clima (12)"},
                      SheetNameCase{"a.b/c", 0, "c"},
                      SheetNameCase{"x/[a]:b*c?d\\e.xls", 0, "_a__b_c_d_e"},
                      SheetNameCase{"/tmp/" + k40 + ".xls", 0, k40.left(31)},
                      SheetNameCase{"/tmp/" + k40 + ".xls", 1, k40.left(27) + " (2)"},
                      SheetNameCase{"/tmp/.xls", 0, "Hoja1"}, SheetNameCase{"", 0, "Hoja1"},
                      SheetNameCase{"/tmp/.xls", 2, "Hoja1 (3)"},
                      SheetNameCase{"'citado'.xls", 0, "_citado_"},
                      SheetNameCase{QString(30, 'a') + "💧b.xls", 0, QString(30, 'a')},
                      SheetNameCase{"Balance Σ riego.xls", 0, "Balance Σ riego"}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

}  // namespace

int main(int argc, char** argv) {
    // The application object exists before any test starts, because Qt expects one when QProcess
    // is used, and it outlives them all.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
