// The pivot engine on a local record set shaped like the irrigation
// consultation: groupings alone, then the whole pivot as a table of cases
// (each renders every cell), filters, expansion, refills, and the .xls table
// read back by xlrd.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <optional>

#include "dataset/dataset.h"
#include "dataset/values.h"
#include "leerxls.h"
#include "pivot/grouping.h"
#include "pivot/pivot.h"
#include "pivot/pivotexport.h"
#include "riegos.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stand in the namespace of
// QString, the global one, and not in the unnamed namespace below. Without it a failed comparison
// would print the string as raw characters or bytes.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
// One entry per line lets the two lists of a failed comparison be read row against row, since the
// expected tables here are lists with one string per table row.
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << "\n  " << l.join(QStringLiteral("\n  ")).toStdString() << "\n";
}

namespace {

using pv::Area;
using pv::Grouping;
using namespace riegos;

// ------------------------------------------------------------------ groupings

struct CasoFecha {
    // ISO text, yyyy-MM-dd, because the tests parse it with Qt::ISODate.
    const char* fecha;
    int anio;
    // The ISO 8601 week, from 1 to 53. It need not belong to the calendar year held in anio.
    int semana;
};

// Only the TEST_P cases use this fixture, and they run as LimitesDeAnio/Agrupacion. The plain
// TESTs that also say Agrupacion derive from ::testing::Test and run under the bare name.
class Agrupacion : public ::testing::TestWithParam<CasoFecha> {};

// Checks the rule twice per date: through the functions that take a QDate, and through groupValue,
// which takes the field's date-time as a QVariant. Both ways have to agree.
TEST_P(Agrupacion, YearIsTheCalendarYearAndWeekTheIsoWeek) {
    const CasoFecha& c = GetParam();
    const QDate d = QDate::fromString(QString::fromLatin1(c.fecha), Qt::ISODate);
    EXPECT_EQ(pv::yearOf(d), c.anio);
    EXPECT_EQ(pv::isoWeekOf(d), c.semana);
    // A time in the afternoon shows that groupValue looks at the date part only.
    const QVariant v = ds::wallClock(d, QTime(17, 30));
    EXPECT_EQ(pv::groupValue(Grouping::Year, v), QVariant(c.anio));
    EXPECT_EQ(pv::groupValue(Grouping::WeekOfYear, v), QVariant(c.semana));
}

// Year and week are taken separately and do not form an ISO year-week pair. 2021-01-01 gives 2021
// and 53, and 2024-12-30 gives 2024 and 1, so a pivot by year and week places that last Monday of
// December under 2024/1.
INSTANTIATE_TEST_SUITE_P(
    LimitesDeAnio, Agrupacion,
    ::testing::Values(CasoFecha{"2020-12-31", 2020, 53},  // Thursday: 2020 has 53 weeks
                      CasoFecha{"2021-01-01", 2021, 53},  // still week 53 of 2020's weeks
                      CasoFecha{"2021-01-03", 2021, 53},  // Sunday ends it
                      CasoFecha{"2021-01-04", 2021, 1},   // Monday: week 1
                      CasoFecha{"2024-12-29", 2024, 52},
                      CasoFecha{"2024-12-30", 2024, 1},  // Monday of 2025's week 1
                      CasoFecha{"2026-01-01", 2026, 1},  // a Thursday opens week 1
                      CasoFecha{"2020-02-29", 2020, 9}, CasoFecha{"2020-03-02", 2020, 10}));

// The other groupings of a date: its quarter, month and day, and how each reads.
TEST(Agrupacion, QuarterMonthAndDayAndTheirTexts) {
    // The number is what groupValue returns and the pivot groups by; the text is what groupText
    // makes of that number.
    struct Caso {
        const char* fecha;
        int trimestre, mes;
        const char* textoTrimestre;
        const char* textoMes;
        const char* textoDia;
    };
    // The dates sit on the edges where a quarter changes: 31 March is still quarter 1, (3 - 1) / 3
    // + 1, and 1 April is already 2, (4 - 1) / 3 + 1, in whole-number division.
    const Caso casos[] = {{"2020-01-01", 1, 1, "T1", "enero", "01/01/2020"},
                          {"2020-03-31", 1, 3, "T1", "marzo", "31/03/2020"},
                          {"2020-04-01", 2, 4, "T2", "abril", "01/04/2020"},
                          {"2020-09-30", 3, 9, "T3", "septiembre", "30/09/2020"},
                          {"2020-12-31", 4, 12, "T4", "diciembre", "31/12/2020"}};
    for (const Caso& c : casos) {
        const QDate d = QDate::fromString(QString::fromLatin1(c.fecha), Qt::ISODate);
        const QVariant v = ds::wallClock(d, QTime(23, 59));  // the time of day plays no part
        EXPECT_EQ(pv::groupValue(Grouping::Quarter, v), QVariant(c.trimestre)) << c.fecha;
        EXPECT_EQ(pv::groupValue(Grouping::Month, v), QVariant(c.mes)) << c.fecha;
        // A day is grouped by its Julian day number, so consecutive dates are consecutive integers
        // and groupText can turn the number back into a date.
        EXPECT_EQ(pv::groupValue(Grouping::Day, v), QVariant(int(d.toJulianDay()))) << c.fecha;
        EXPECT_EQ(pv::groupText(Grouping::Quarter, c.trimestre), c.textoTrimestre);
        // The expected month goes through fromUtf8 because it is a plain char literal in the
        // source's encoding; the names are Spanish although main sets the C locale.
        EXPECT_EQ(pv::groupText(Grouping::Month, c.mes), QString::fromUtf8(c.textoMes));
        EXPECT_EQ(pv::groupText(Grouping::Day, int(d.toJulianDay())), c.textoDia);
    }
    EXPECT_EQ(pv::groupText(Grouping::Year, 2020), "2020");
    EXPECT_EQ(pv::groupText(Grouping::WeekOfYear, 53), "53");
}

// A data field's summary and share over the fixture's irrigations, as the grid shows them.
TEST(Pivote, SummariesAndSharesReadAsTheGridShowsThem) {
    // The record set is declared before the pivot that is given its address, so it is destroyed
    // after it. The tests below keep the same order.
    Riegos riegos;
    riegos.llenar(kFilas);
    pv::Pivot p;
    p.setDataset(&riegos.set);
    // Between beginUpdate and endUpdate the two fields go in as one change. There is no column
    // field, so column 0, the grand total, is the only column to ask for.
    p.beginUpdate();
    p.addField({.name = "PARCELA", .source = "PARCELA", .area = Area::Row});
    p.addField({.name = "HORAS", .source = "HORAS", .area = Area::Data});
    p.endUpdate();
    // find takes the path of item values from the outermost level down and returns a node index.
    // The check below stops the test before a negative result could be used as a row of cell.
    const int norte = p.find(Area::Row, {QStringLiteral("NORTE")});
    ASSERT_GE(norte, 0);
    // NORTE's hours: 1, 2, 2, 1 and one empty; SUR's: 1, 1.
    struct Caso {
        pv::Summary resumen;
        pv::ShowAs mostrar;
        QVariant norte;
        const char* texto;
    };
    // Empty hours are left out of the summaries: NORTE has five irrigations but counts 4, and its
    // average is 6 / 4 = 1.5. Its share of the sum is 6 of 8 hours, 0.75, and of the count 4 of 6.
    // The share of the row is 1 because the row's only cell is its own total.
    const Caso casos[] = {{pv::Summary::Sum, pv::ShowAs::Value, 6.0, "6.00"},
                          {pv::Summary::Count, pv::ShowAs::Value, 4, "4"},
                          {pv::Summary::Average, pv::ShowAs::Value, 1.5, "1.50"},
                          {pv::Summary::Min, pv::ShowAs::Value, 1.0, "1.00"},
                          {pv::Summary::Max, pv::ShowAs::Value, 2.0, "2.00"},
                          {pv::Summary::Sum, pv::ShowAs::PercentOfTotal, 0.75, "75.00 %"},
                          {pv::Summary::Sum, pv::ShowAs::PercentOfRow, 1.0, "100.00 %"},
                          {pv::Summary::Sum, pv::ShowAs::PercentOfColumn, 0.75, "75.00 %"},
                          {pv::Summary::Count, pv::ShowAs::PercentOfTotal, 4.0 / 6, "66.67 %"}};
    for (const Caso& c : casos) {
        // Summary and share are both set on each turn, so nothing of the previous case is carried
        // into the next one.
        p.setSummary("HORAS", c.resumen);
        p.setShowAs("HORAS", c.mostrar);
        // The tolerance is for shares such as 4.0 / 6. The text below is compared exactly, as it
        // fixes the decimals: two for hours and percentages, none for a count.
        EXPECT_NEAR(p.cell(norte, 0).toDouble(), c.norte.toDouble(), 1e-12)
            << pv::summaryName(c.resumen).toStdString() << " "
            << pv::showAsName(c.mostrar).toStdString();
        EXPECT_EQ(p.cellText(norte, 0), QString::fromUtf8(c.texto));
    }
    EXPECT_EQ(pv::summaryName(pv::Summary::Average), "Promedio");
    EXPECT_EQ(pv::showAsName(pv::ShowAs::PercentOfTotal), "% del total");
}

// A value that is not a date has to give an invalid QVariant, as an empty one does, and not a
// number such as 0, which would make up a year or a week.
TEST(Agrupacion, EmptyOrNoDateFallsUnderNoItem) {
    for (Grouping g : {Grouping::Year, Grouping::WeekOfYear}) {
        EXPECT_FALSE(pv::groupValue(g, QVariant()).isValid());
        EXPECT_FALSE(pv::groupValue(g, QStringLiteral("no es fecha")).isValid());
    }
    // Without a grouping the value comes back as it is, so a text field groups by its own text.
    EXPECT_EQ(pv::groupValue(Grouping::None, QStringLiteral("MAIZ")), QStringLiteral("MAIZ"));
}

// Names an item by the texts from its outermost ancestor down to itself, such as 2021/1. Texts
// alone would be ambiguous, since week 53 stands under both 2020 and 2021.
QString ruta(const pv::Pivot& p, Area a, int node) {
    if (node == 0) return pv::Pivot::grandTotalText();
    QStringList partes;
    // Climbs from child to parent, hence the prepend. It stops at node 0, the grand total, so that
    // this text does not open every path.
    for (int n = node; n > 0; n = p.axis(a).nodes[size_t(n)].parent)
        partes.prepend(p.itemText(a, n));
    return partes.join('/');
}

// Ten significant digits hide the rounding noise of summed doubles, so 1119.6 reads as such. An
// empty cell gives a dash, which keeps it apart from a real zero.
QString numero(const QVariant& v) {
    return v.isValid() ? QString::number(v.toDouble(), 'g', 10) : QStringLiteral("-");
}

// Every row item in pre-order, the grand total last, each with its non-empty
// cells: "2021/1: MAIZ=36 SORGO=180 Total general=216". Several data fields
// read "360;1".
QStringList pintar(const pv::Pivot& p) {
    // Everything is read through the pivot's public calls and rendered to text, so one comparison
    // covers the items, their order, the cells and the totals.
    QStringList out;
    const int R = int(p.rows().nodes.size()), C = int(p.columns().nodes.size());
    const int D = int(p.dataFields().size());
    auto fila = [&](int r) {
        QStringList celdas;
        // Node 0 is the grand total but is to be read last. With C = 4 the remainder gives columns
        // 1, 2, 3, 0; with no column items C is 1 and the loop visits column 0 alone.
        for (int k = 1; k <= C; ++k) {
            const int c = k % C;  // the grand total column last
            QStringList v;
            bool alguno = false;
            for (int d = 0; d < D; ++d) {
                v << numero(p.cell(r, c, d));
                // One valid data field is enough to show the column, and the others then read as a
                // dash, as in "MAIZ=-;1". With no data field this stays false and the row is left
                // with its name only.
                alguno = alguno || p.cell(r, c, d).isValid();
            }
            if (alguno) celdas << ruta(p, Area::Column, c) + '=' + v.join(';');
        }
        return ruta(p, Area::Row, r) + ':' + (celdas.isEmpty() ? "" : " " + celdas.join(' '));
    };
    // Node 0 is skipped here and added after the loop, for the same reason as the total column.
    for (int r = 1; r < R; ++r) out << fila(r);
    out << fila(0);
    return out;
}

// The layout a person left, kept as text and laid over a fresh pivot of the
// same fields: the same table; a text that is no layout changes nothing.
TEST(Pivote, ALayoutKeptAsTextComesBackWhole) {
    // Two pivots over one record set, so a difference between their tables can only come from the
    // layout.
    Riegos riegos;
    riegos.llenar(kFilas);
    pv::Pivot antes;
    antes.setDataset(&riegos.set);
    disponer(antes);
    // Position 0 makes CULTIVO the outermost row field. The calls that follow change one kind of
    // setting each: grouping, summary, share, hidden values, sort and top N, so that losing one in
    // the text would be noticed.
    antes.moveField("CULTIVO", Area::Row, 0);
    antes.setGrouping("ANIO", Grouping::Month);
    antes.setSummary("VOLUMEN", pv::Summary::Average);
    antes.setShowAs("VOLUMEN", pv::ShowAs::PercentOfTotal);
    antes.setHiddenValues("CULTIVO", {QStringLiteral("SORGO")});
    antes.setSort("CULTIVO", pv::SortOrder::Descending, "VOLUMEN");
    antes.setTop("ANIO", 2);
    // Taken after the last change, so the text holds the whole of it.
    const QByteArray estado = antes.layoutState();

    pv::Pivot despues;
    despues.setDataset(&riegos.set);
    disponer(despues);
    // The table as disponer leaves it, kept as the yardstick for the refused texts and for the
    // reset at the end.
    const QStringList inicial = pintar(despues);
    // Two ways to be refused: a text that is not JSON, and well-formed JSON with version 2 and no
    // fields. Both must return false and, as the next check shows, leave the table as it was.
    EXPECT_FALSE(despues.restoreLayoutState("no es una disposición"));
    EXPECT_FALSE(despues.restoreLayoutState(R"({"version": 2, "fields": []})"));
    EXPECT_EQ(pintar(despues), inicial);
    ASSERT_TRUE(despues.restoreLayoutState(estado));
    EXPECT_EQ(pintar(despues), pintar(antes));
    // Equal tables could still hide a setting that has no visible effect, so the text of the
    // restored layout has to match the original byte for byte.
    EXPECT_EQ(despues.layoutState(), estado);
    // Reads single settings back, so that a failure names the one that was lost.
    EXPECT_EQ(despues.field(despues.fieldIndex("ANIO")).grouping, Grouping::Month);
    EXPECT_TRUE(despues.isFiltered("CULTIVO"));
    EXPECT_EQ(despues.field(despues.fieldIndex("CULTIVO")).sortBy, "VOLUMEN");
    EXPECT_EQ(despues.field(despues.fieldIndex("ANIO")).top, 2);
    // Goes back to what disponer laid out, not to the layout restored from the text: reading a
    // saved layout must not replace the starting point.
    despues.restoreLayout();
    EXPECT_EQ(pintar(despues), inicial) << "Restablecer: as first laid out";
}

// One pivot scenario: hacer alters the layout that disponer made, and esperado holds the lines
// pintar must give afterwards. nombre also becomes the test's name, so it may hold only letters,
// digits and underscores.
struct Caso {
    const char* nombre;
    std::function<void(pv::Pivot&)> hacer;
    QStringList esperado;
};

// It stands in the unnamed namespace beside Caso so that argument-dependent lookup finds it. A
// failure then shows the case's name, not the bytes of the struct.
void PrintTo(const Caso& c, std::ostream* os) {
    *os << c.nombre;
}

class Disposicion : public ::testing::TestWithParam<Caso> {};

// Builds a fresh record set and pivot per case, so the cases can run in any order or alone. hacer
// runs after disponer, because it moves and filters fields that disponer has added.
TEST_P(Disposicion, EveryCellAsExpected) {
    Riegos riegos;
    riegos.llenar(kFilas);
    pv::Pivot p;
    p.setDataset(&riegos.set);
    disponer(p);
    GetParam().hacer(p);
    EXPECT_EQ(pintar(p), GetParam().esperado);
}

// Shared by the cases that only rearrange fields: without a filter or top N the grand total cannot
// change. MAIZ is 360 + 756 + 3.6 = 1119.6, and with algodón 360 and SORGO 180 that makes 1659.6.
const QStringList kTotal = {
    "Total general: algodón=360 MAIZ=1119.6 SORGO=180 Total general=1659.6"};

// The figures rest on seven irrigations. 2020 has MAIZ 360; 2021 has MAIZ 720 in week 53, and MAIZ
// 36 and SORGO 180 in week 1; 2024 has algodón 360 and a MAIZ row without volume; an undated MAIZ
// row has 3.6. The one without volume shows no cell, which is why 2024 lists algodón alone.
INSTANTIATE_TEST_SUITE_P(
    Casos, Disposicion,
    ::testing::Values(
        Caso{"ComoAbre", [](pv::Pivot&) {},
             QStringList{
                 "2020: MAIZ=360 Total general=360", "2020/53: MAIZ=360 Total general=360",
                 "2021: MAIZ=756 SORGO=180 Total general=936",
                 "2021/1: MAIZ=36 SORGO=180 Total general=216",
                 "2021/53: MAIZ=720 Total general=720", "2024: algodón=360 Total general=360",
                 "2024/1: algodón=360 Total general=360", "(en blanco): MAIZ=3.6 Total general=3.6",
                 "(en blanco)/(en blanco): MAIZ=3.6 Total general=3.6"} +
                 kTotal},
        Caso{"FiltroDeUnCampoDeColumnas",
             [](pv::Pivot& p) { p.setHiddenValues("CULTIVO", {"SORGO"}); },
             QStringList{
                 "2020: MAIZ=360 Total general=360", "2020/53: MAIZ=360 Total general=360",
                 "2021: MAIZ=756 Total general=756", "2021/1: MAIZ=36 Total general=36",
                 "2021/53: MAIZ=720 Total general=720", "2024: algodón=360 Total general=360",
                 "2024/1: algodón=360 Total general=360", "(en blanco): MAIZ=3.6 Total general=3.6",
                 "(en blanco)/(en blanco): MAIZ=3.6 Total general=3.6",
                 "Total general: algodón=360 MAIZ=1119.6 Total general=1479.6"}},
        Caso{"FiltroDeUnCampoDelAreaDeFiltros",
             [](pv::Pivot& p) { p.setHiddenValues("PARCELA", {"SUR"}); },
             QStringList{"2020: MAIZ=360 Total general=360", "2020/53: MAIZ=360 Total general=360",
                         "2021: MAIZ=720 Total general=720", "2021/53: MAIZ=720 Total general=720",
                         "2024: algodón=360 Total general=360",
                         "2024/1: algodón=360 Total general=360",
                         "(en blanco): MAIZ=3.6 Total general=3.6",
                         "(en blanco)/(en blanco): MAIZ=3.6 Total general=3.6",
                         "Total general: algodón=360 MAIZ=1083.6 Total general=1443.6"}},
        Caso{"FiltroDeUnCampoDeFilasConElBlanco",
             [](pv::Pivot& p) {
                 // Hidden values are group values, here the integer 2021 and not its text, and an
                 // invalid QVariant stands for the blank item. Hidden records also leave the
                 // totals: 1659.6 - 936 - 3.6 = 720.
                 p.setHiddenValues("ANIO", {2021, QVariant()});
             },
             QStringList{"2020: MAIZ=360 Total general=360", "2020/53: MAIZ=360 Total general=360",
                         "2024: algodón=360 Total general=360",
                         "2024/1: algodón=360 Total general=360",
                         "Total general: algodón=360 MAIZ=360 Total general=720"}},
        Caso{"ParcelaArrastradaAFilas",
             [](pv::Pivot& p) {
                 // In the filter area a field no longer groups but can still filter; with nothing
                 // hidden it drops no record, so the totals stay whole.
                 p.moveField("NO_FECHA", Area::Filter);
                 // Position 0 puts PARCELA outside ANIO. Only combinations that occur become
                 // items, so SUR lists 2021 alone.
                 p.moveField("PARCELA", Area::Row, 0);
             },
             QStringList{"NORTE: algodón=360 MAIZ=1083.6 Total general=1443.6",
                         "NORTE/2020: MAIZ=360 Total general=360",
                         "NORTE/2021: MAIZ=720 Total general=720",
                         "NORTE/2024: algodón=360 Total general=360",
                         "NORTE/(en blanco): MAIZ=3.6 Total general=3.6",
                         "SUR: MAIZ=36 SORGO=180 Total general=216",
                         "SUR/2021: MAIZ=36 SORGO=180 Total general=216"} +
                 kTotal},
        Caso{"ParcelaArrastradaAColumnas",
             [](pv::Pivot& p) {
                 // With the week alone on the rows, equal week numbers of different years fall
                 // together: week 1 is 216 of 2021 plus 360 of 2024, 576.
                 p.moveField("ANIO", Area::Filter);
                 // Position 1 places PARCELA inside CULTIVO. Columns are in pre-order too, so a
                 // crop's total comes before its plots.
                 p.moveField("PARCELA", Area::Column, 1);
             },
             QStringList{
                 "1: algodón=360 algodón/NORTE=360 MAIZ=36 MAIZ/SUR=36 SORGO=180 SORGO/SUR=180 "
                 "Total general=576",
                 "53: MAIZ=1080 MAIZ/NORTE=1080 Total general=1080",
                 "(en blanco): MAIZ=3.6 MAIZ/NORTE=3.6 Total general=3.6",
                 "Total general: algodón=360 algodón/NORTE=360 MAIZ=1119.6 MAIZ/NORTE=1083.6 "
                 "MAIZ/SUR=36 SORGO=180 SORGO/SUR=180 Total general=1659.6"}},
        Caso{"ParcelaArrastradaADatosCuenta",
             [](pv::Pivot& p) {
                 // Leaves the year as the only row level, which keeps the two-value cells below
                 // short.
                 p.moveField("NO_FECHA", Area::Filter);
                 // A text field in the data area is counted. In 2024 MAIZ reads "-;1": the
                 // irrigation has no volume, so the sum is empty, yet its plot still counts and
                 // the year gives 360;2.
                 p.moveField("PARCELA", Area::Data);
             },
             QStringList{"2020: MAIZ=360;1 Total general=360;1",
                         "2021: MAIZ=756;2 SORGO=180;1 Total general=936;3",
                         "2024: algodón=360;1 MAIZ=-;1 Total general=360;2",
                         "(en blanco): MAIZ=3.6;1 Total general=3.6;1",
                         "Total general: algodón=360;1 MAIZ=1119.6;5 SORGO=180;1 "
                         "Total general=1659.6;7"}},
        Caso{"CultivoArrastradoAFiltros",
             [](pv::Pivot& p) {
                 // Takes the last field off the columns, so the grand total is the only column
                 // left.
                 p.moveField("CULTIVO", Area::Filter, 0);
                 // Items whose records are all hidden vanish: 2020, week 53 of 2021 and the blank
                 // held only MAIZ. What remains is 180 + 360 = 540.
                 p.setHiddenValues("CULTIVO", {"MAIZ"});
             },
             QStringList{"2021: Total general=180", "2021/1: Total general=180",
                         "2024: Total general=360", "2024/1: Total general=360",
                         "Total general: Total general=540"}},
        Caso{"SemanaAntesQueAnio", [](pv::Pivot& p) { p.moveField("NO_FECHA", Area::Row, 0); },
             QStringList{"1: algodón=360 MAIZ=36 SORGO=180 Total general=576",
                         "1/2021: MAIZ=36 SORGO=180 Total general=216",
                         "1/2024: algodón=360 Total general=360",
                         "53: MAIZ=1080 Total general=1080", "53/2020: MAIZ=360 Total general=360",
                         "53/2021: MAIZ=720 Total general=720",
                         "(en blanco): MAIZ=3.6 Total general=3.6",
                         "(en blanco)/(en blanco): MAIZ=3.6 Total general=3.6"} +
                 kTotal},
        Caso{"SinDatos", [](pv::Pivot& p) { p.moveField("VOLUMEN", Area::Filter); },
             QStringList{"2020:", "2020/53:", "2021:", "2021/1:", "2021/53:", "2024:", "2024/1:",
                         "(en blanco):", "(en blanco)/(en blanco):", "Total general:"}},
        Caso{"TodoFiltrado",
             [](pv::Pivot& p) {
                 // Hiding both plots leaves no record at all, yet the grand total row stays,
                 // without cells.
                 p.setHiddenValues("PARCELA", {"NORTE", "SUR"});
             },
             QStringList{"Total general:"}}),
    [](const auto& info) { return std::string(info.param.nombre); });

// Items ordered by themselves or by a data field's total, and top N. In the
// fixture 2021 holds 936 m³, 2020 and 2024 360 each (a tie), the blank 3.6;
// SORGO 180, algodón 360, MAIZ 1119.6.
INSTANTIATE_TEST_SUITE_P(
    Orden, Disposicion,
    ::testing::Values(
        Caso{"AniosPorTotalDescendenteElEmpateEnOrdenDeElementos",
             [](pv::Pivot& p) {
                 // Leaves the year as the only row level, so its order can be seen without the
                 // weeks in between.
                 p.moveField("NO_FECHA", Area::Filter);
                 // 2020 and 2024 tie at 360 and keep their item order, 2020 first, although the
                 // sort is descending. Sorting by total, the blank takes the place its 3.6 gives
                 // it.
                 p.setSort("ANIO", pv::SortOrder::Descending, "VOLUMEN");
             },
             QStringList{"2021: MAIZ=756 SORGO=180 Total general=936",
                         "2020: MAIZ=360 Total general=360", "2024: algodón=360 Total general=360",
                         "(en blanco): MAIZ=3.6 Total general=3.6",
                         "Total general: algodón=360 MAIZ=1119.6 SORGO=180 Total general=1659.6"}},
        Caso{"CultivosPorTotalAscendente",
             [](pv::Pivot& p) {
                 p.moveField("NO_FECHA", Area::Filter);
                 // A column field is ordered by its grand totals, 180, 360 and 1119.6, and not row
                 // by row, so SORGO comes before MAIZ in 2021 as well.
                 p.setSort("CULTIVO", pv::SortOrder::Ascending, "VOLUMEN");
             },
             QStringList{
                 "2020: MAIZ=360 Total general=360", "2021: SORGO=180 MAIZ=756 Total general=936",
                 "2024: algodón=360 Total general=360", "(en blanco): MAIZ=3.6 Total general=3.6",
                 "Total general: SORGO=180 algodón=360 MAIZ=1119.6 Total general=1659.6"}},
        Caso{"AniosDescendentesElBlancoAlFinal",
             [](pv::Pivot& p) {
                 p.moveField("NO_FECHA", Area::Filter);
                 // Without a data field to sort by, the items order by themselves. Descending
                 // turns the years round but leaves the blank at the end.
                 p.setSort("ANIO", pv::SortOrder::Descending);
             },
             QStringList{"2024: algodón=360 Total general=360",
                         "2021: MAIZ=756 SORGO=180 Total general=936",
                         "2020: MAIZ=360 Total general=360",
                         "(en blanco): MAIZ=3.6 Total general=3.6",
                         "Total general: algodón=360 MAIZ=1119.6 SORGO=180 Total general=1659.6"}},
        Caso{"LosDosMayoresAniosElEmpateLoCortaElOrden",
             [](pv::Pivot& p) {
                 p.moveField("NO_FECHA", Area::Filter);
                 // The top N below keeps the first items of this order, so the sort decides which
                 // years survive.
                 p.setSort("ANIO", pv::SortOrder::Descending, "VOLUMEN");
                 // The tie at 360 falls on the cut: 2020 stays because it comes first in item
                 // order, and 2024 goes. The totals cover only what is kept, 936 + 360 = 1296.
                 p.setTop("ANIO", 2);
             },
             QStringList{"2021: MAIZ=756 SORGO=180 Total general=936",
                         "2020: MAIZ=360 Total general=360",
                         "Total general: MAIZ=1116 SORGO=180 Total general=1296"}},
        Caso{"TopMayorQueLosElementosLosDejaTodos",
             [](pv::Pivot& p) {
                 p.moveField("NO_FECHA", Area::Filter);
                 p.setSort("ANIO", pv::SortOrder::Descending, "VOLUMEN");
                 // Asking for 10 when there are four items keeps the four, with the totals
                 // unchanged.
                 p.setTop("ANIO", 10);
             },
             QStringList{"2021: MAIZ=756 SORGO=180 Total general=936",
                         "2020: MAIZ=360 Total general=360", "2024: algodón=360 Total general=360",
                         "(en blanco): MAIZ=3.6 Total general=3.6",
                         "Total general: algodón=360 MAIZ=1119.6 SORGO=180 Total general=1659.6"}},
        Caso{"LaMejorSemanaDeCadaAnio",
             [](pv::Pivot& p) {
                 // On an inner field both the sort and the top N work within each parent, not
                 // across the whole axis.
                 p.setSort("NO_FECHA", pv::SortOrder::Descending, "VOLUMEN");
                 // Of 2021's weeks, 53 with 720 beats 1 with 216. The records of week 1 then leave
                 // the year's own total too, which falls from 936 to 720.
                 p.setTop("NO_FECHA", 1);
             },
             QStringList{"2020: MAIZ=360 Total general=360", "2020/53: MAIZ=360 Total general=360",
                         "2021: MAIZ=720 Total general=720", "2021/53: MAIZ=720 Total general=720",
                         "2024: algodón=360 Total general=360",
                         "2024/1: algodón=360 Total general=360",
                         "(en blanco): MAIZ=3.6 Total general=3.6",
                         "(en blanco)/(en blanco): MAIZ=3.6 Total general=3.6",
                         "Total general: algodón=360 MAIZ=1083.6 Total general=1443.6"}},
        Caso{"ElMayorCultivoEnColumnas",
             [](pv::Pivot& p) {
                 p.moveField("NO_FECHA", Area::Filter);
                 p.setSort("CULTIVO", pv::SortOrder::Descending, "VOLUMEN");
                 // Only MAIZ stays, with 1119.6. 2024 remains as an empty row because it has a
                 // MAIZ irrigation, though one without volume.
                 p.setTop("CULTIVO", 1);
             },
             QStringList{"2020: MAIZ=360 Total general=360", "2021: MAIZ=756 Total general=756",
                         "2024:", "(en blanco): MAIZ=3.6 Total general=3.6",
                         "Total general: MAIZ=1119.6 Total general=1119.6"}},
        Caso{"UnAnioSinTotalVaAlFinalDescendente",
             [](pv::Pivot& p) {
                 p.moveField("NO_FECHA", Area::Filter);
                 // With algodón hidden, 2024 keeps only the irrigation without volume, so it has
                 // an item but no total to sort by.
                 p.setHiddenValues("CULTIVO", {QStringLiteral("algodón")});
                 // A missing total is not taken as zero: 2024 goes after the blank and its 3.6, at
                 // the very end.
                 p.setSort("ANIO", pv::SortOrder::Descending, "VOLUMEN");
             },
             QStringList{"2021: MAIZ=756 SORGO=180 Total general=936",
                         "2020: MAIZ=360 Total general=360",
                         "(en blanco): MAIZ=3.6 Total general=3.6",
                         "2024:", "Total general: MAIZ=1119.6 SORGO=180 Total general=1299.6"}},
        Caso{"UnAnioSinTotalVaAlFinalAscendente",
             [](pv::Pivot& p) {
                 p.moveField("NO_FECHA", Area::Filter);
                 p.setHiddenValues("CULTIVO", {QStringLiteral("algodón")});
                 // The direction does not move an item without a total: 2024 is last here too,
                 // while the blank with 3.6 now leads.
                 p.setSort("ANIO", pv::SortOrder::Ascending, "VOLUMEN");
             },
             QStringList{"(en blanco): MAIZ=3.6 Total general=3.6",
                         "2020: MAIZ=360 Total general=360",
                         "2021: MAIZ=756 SORGO=180 Total general=936",
                         "2024:", "Total general: MAIZ=1119.6 SORGO=180 Total general=1299.6"}},
        Caso{"PorUnCampoQueDejoLosDatosVuelveAlOrdenDeElementos",
             [](pv::Pivot& p) {
                 p.moveField("NO_FECHA", Area::Filter);
                 // HORAS is not among the data fields here, so there is no total to sort by and
                 // the years fall back to their own order, ascending.
                 p.setSort("ANIO", pv::SortOrder::Ascending, "HORAS");
                 // The cut follows that fallback order: the first two years, 2020 and 2021, and
                 // not the two largest.
                 p.setTop("ANIO", 2);
             },
             QStringList{"2020: MAIZ=360 Total general=360",
                         "2021: MAIZ=756 SORGO=180 Total general=936",
                         "Total general: MAIZ=1116 SORGO=180 Total general=1296"}}),
    [](const auto& info) { return std::string(info.param.nombre); });

// What an exported table says above itself: the values each filter keeps and
// each top N; and a data field's caption, a count named as one.
TEST(Pivote, FilterLinesAndDataCaptionsSayWhatTheTableHolds) {
    Riegos riegos;
    riegos.llenar(kFilas);
    pv::Pivot p;
    p.setDataset(&riegos.set);
    disponer(p);
    // Hides the Caso of the enclosing namespace within this test; here the result is the list of
    // filter lines and not a table.
    struct Caso {
        const char* nombre;
        std::function<void(pv::Pivot&)> hacer;
        QStringList lineas;
    };
    const Caso casos[] = {
        {"SinFiltros", [](pv::Pivot&) {}, {}},
        {"FiltroDeParcela",
         [](pv::Pivot& q) { q.setHiddenValues("PARCELA", {"SUR"}); },
         {"Parcela: NORTE"}},
        {"FiltroDeColumnaYTop",
         [](pv::Pivot& q) {
             // The line lists the values that are kept, not the hidden one. It comes after the
             // line for Año although it is set first, so the order of the calls does not decide
             // the order of the lines.
             q.setHiddenValues("CULTIVO", {"SORGO"});
             q.setSort("ANIO", pv::SortOrder::Descending, "VOLUMEN");
             q.setTop("ANIO", 2);
         },
         {"Año: los 2 mayores por Volumen", "Cultivo: algodón, MAIZ"}},
        {"TopPorElementosDescendente",
         [](pv::Pivot& q) {
             // With no data field to sort by, the wording speaks of order and not of size: the top
             // three of a descending sort are "los 3 últimos".
             q.setSort("ANIO", pv::SortOrder::Descending);
             q.setTop("ANIO", 3);
         },
         {"Año: los 3 últimos"}},
        {"UnoSolo",
         [](pv::Pivot& q) {
             // Ascending by a total makes the first item the smallest, and a top of one is worded
             // in the singular.
             q.setSort("CULTIVO", pv::SortOrder::Ascending, "VOLUMEN");
             q.setTop("CULTIVO", 1);
         },
         {"Cultivo: el menor por Volumen"}},
        {"TopEnUnCampoDeFiltroNoCuenta", [](pv::Pivot& q) { q.setTop("PARCELA", 1); }, {}},
    };
    for (const Caso& c : casos) {
        // The cases share one pivot, so each begins by undoing the one before.
        p.restoreLayout();
        c.hacer(p);
        EXPECT_EQ(p.filterLines(), c.lineas) << c.nombre;
    }
    p.restoreLayout();
    // A field with a summary and a share, and the caption the two should produce.
    struct Titulo {
        const char* campo;
        pv::Summary resumen;
        pv::ShowAs mostrar;
        const char* titulo;
    };
    // A plain sum shown as a value keeps the bare caption; another summary goes in front, and a
    // share follows in brackets. Fields that are not numbers are captioned as a count whatever the
    // summary asked for: FECHA with Max still reads "Cuenta de".
    const Titulo titulos[] = {
        {"VOLUMEN", pv::Summary::Sum, pv::ShowAs::Value, "Volumen"},
        {"VOLUMEN", pv::Summary::Count, pv::ShowAs::Value, "Cuenta de Volumen"},
        {"VOLUMEN", pv::Summary::Average, pv::ShowAs::PercentOfTotal,
         "Promedio de Volumen (% del total)"},
        {"PARCELA", pv::Summary::Sum, pv::ShowAs::Value, "Cuenta de Parcela"},  // a text counts
        {"FECHA", pv::Summary::Max, pv::ShowAs::PercentOfRow,
         "Cuenta de Fecha de siembra (% de la fila)"},
    };
    // No reset is needed between turns, because area, summary and share are all set again for the
    // field being checked.
    for (const Titulo& t : titulos) {
        p.moveField(t.campo, Area::Data);
        p.setSummary(t.campo, t.resumen);
        p.setShowAs(t.campo, t.mostrar);
        EXPECT_EQ(p.dataCaption(p.fieldIndex(t.campo)), QString::fromUtf8(t.titulo));
    }
}

// ------------------------------------------------------------------ the rest

TEST(Pivote, AUserWithNoIrrigationsGetsAnEmptyPivot) {
    Riegos riegos;
    // An open set without rows, unlike the closed one at the end of this test.
    riegos.llenar({});
    pv::Pivot p;
    p.setDataset(&riegos.set);
    disponer(p);
    // Node 0, the grand total, exists even without data, so the size is 1 and not 0, and cell(0,
    // 0) can still be asked: it is just empty.
    EXPECT_EQ(p.rows().nodes.size(), 1u);
    EXPECT_EQ(p.columns().nodes.size(), 1u);
    // The axes have fields but no items, so nothing is shown, not even the grand total.
    EXPECT_TRUE(p.shown(Area::Row).empty());
    EXPECT_TRUE(p.shown(Area::Column).empty());
    EXPECT_FALSE(p.cell(0, 0).isValid());
    EXPECT_EQ(p.recordCount(), 0);
    EXPECT_TRUE(p.values("CULTIVO").empty());
    riegos.set.close();  // and a closed set the same
    EXPECT_EQ(p.rows().nodes.size(), 1u);
}

// Checks the list of values a filter offers, for fields on an axis and for others such as FECHA
// and VOLUMEN.
TEST(Pivote, ValuesAreSortedAsASpreadsheetSortsThemWithTheBlankLast) {
    Riegos riegos;
    riegos.llenar(kFilas);
    pv::Pivot p;
    p.setDataset(&riegos.set);
    disponer(p);
    // A hidden value has to stay in the list, marked as not shown, or it could not be chosen
    // again.
    p.setHiddenValues("CULTIVO", {"SORGO"});
    auto textos = [&](const char* campo) {
        QStringList t;
        for (const pv::Value& v : p.values(campo))
            t << v.text + (v.shown ? QString() : QStringLiteral(" (oculto)"));
        return t;
    };
    // Letter case plays no part in the order: a plain comparison of character codes would put the
    // lowercase algodón after SORGO.
    EXPECT_EQ(textos("CULTIVO"), (QStringList{"algodón", "MAIZ", "SORGO (oculto)"}));
    EXPECT_EQ(textos("NO_FECHA"), (QStringList{"1", "53", "(en blanco)"}));
    EXPECT_EQ(textos("FECHA"),
              (QStringList{"31/12/2020", "01/01/2021", "04/01/2021", "30/12/2024", "(en blanco)"}));
    // Ordered as numbers, since as text 180.00 would come before 3.60. Equal values appear once:
    // two irrigations of 360 give one entry.
    EXPECT_EQ(textos("VOLUMEN"),
              (QStringList{"3.60", "36.00", "180.00", "360.00", "720.00", "(en blanco)"}));
    // The value keeps its type, the integer 2020, and only its text is a string; setHiddenValues
    // is given such values.
    EXPECT_EQ(p.values("ANIO").front().value, QVariant(2020));
    EXPECT_EQ(p.caption(p.fieldIndex("CULTIVO")), "Cultivo");  // the source's label
    EXPECT_EQ(p.caption(p.fieldIndex("ANIO")), "Año");         // set
}

// Follows one collapsed year through a field move and a refill, to show that the collapse does not
// hang on the nodes of the moment.
TEST(Pivote, CollapsedItemsShowAsOneAndKeepThroughMovesAndRefills) {
    Riegos riegos;
    riegos.llenar(kFilas);
    pv::Pivot p;
    p.setDataset(&riegos.set);
    disponer(p);
    // Lists what a grid would show as rows or columns: innermost items, with a collapsed item
    // standing in for its children. Expanded parents such as 2020 are not in the list.
    auto mostrados = [&](Area a) {
        QStringList t;
        for (int n : p.shown(a)) t << ruta(p, a, n);
        return t;
    };
    EXPECT_EQ(mostrados(Area::Row),
              (QStringList{"2020/53", "2021/1", "2021/53", "2024/1", "(en blanco)/(en blanco)"}));
    EXPECT_EQ(mostrados(Area::Column), (QStringList{"algodón", "MAIZ", "SORGO"}));
    // Created after the setup, so it counts only the signals of the expansion.
    QSignalSpy cambios(&p, &pv::Pivot::changed);
    p.setExpanded(Area::Row, p.find(Area::Row, {2021}), false);
    ASSERT_EQ(cambios.size(), 1);
    // The signal says what changed. Expansion alone is reported as RowExpansion and not as Data,
    // since no figure is different.
    EXPECT_EQ(cambios[0][0].value<pv::Pivot::Changes>(), pv::Pivot::RowExpansion);
    const QStringList colapsado{"2020/53", "2021", "2024/1", "(en blanco)/(en blanco)"};
    EXPECT_EQ(mostrados(Area::Row), colapsado);
    // Changes the other axis only, so the rows must come out the same, 2021 still collapsed.
    p.moveField("PARCELA", Area::Column);
    EXPECT_EQ(mostrados(Area::Row), colapsado);
    // Fills the set again with the same rows. The collapse of 2021 has to outlive the new data.
    riegos.llenar(kFilas);
    EXPECT_EQ(mostrados(Area::Row), colapsado);
    p.setAllExpanded(Area::Row, false);
    EXPECT_EQ(mostrados(Area::Row), (QStringList{"2020", "2021", "2024", "(en blanco)"}));
    // Opens 2021 too, which had been collapsed by itself, and so gives the five innermost items
    // again.
    p.setAllExpanded(Area::Row, true);
    EXPECT_EQ(mostrados(Area::Row).size(), 5);
    p.moveField("ANIO", Area::Filter);  // a single level: every item is innermost
    p.moveField("NO_FECHA", Area::Filter);
    // An axis without fields shows the grand total as its single item, unlike an axis with fields
    // but no records, which shows nothing.
    EXPECT_EQ(mostrados(Area::Row), QStringList{"Total general"});
}

// A refill recomputes at once; filters, kept by value, apply to the new rows.
TEST(Pivote, ARefillRecomputesAndKeepsTheFilters) {
    Riegos riegos;
    riegos.llenar(kFilas);
    pv::Pivot p;
    p.setDataset(&riegos.set);
    disponer(p);
    p.setHiddenValues("PARCELA", {"SUR"});
    // Both spies start after the filter is set, so the refill's signals are the only ones they can
    // hold.
    QSignalSpy antes(&p, &pv::Pivot::aboutToChange), despues(&p, &pv::Pivot::changed);
    // ESTE was not among the plots when the filter was set and still comes through: the filter
    // remembers what is hidden, not what is shown. One hour at 100 gives a volume of 360, and the
    // SUR row is left out.
    riegos.llenar({{"2019-12-05", "TRIGO", "SUR", 1, 10}, {"2019-12-05", "TRIGO", "ESTE", 1, 100}});
    // One signal of each kind for two rows, already there without a turn of the event loop.
    ASSERT_EQ(antes.size(), 1);
    ASSERT_EQ(despues.size(), 1);
    EXPECT_EQ(despues[0][0].value<pv::Pivot::Changes>(), pv::Pivot::Data);
    EXPECT_EQ(pintar(p), (QStringList{"2019: TRIGO=360 Total general=360",
                                      "2019/49: TRIGO=360 Total general=360",
                                      "Total general: TRIGO=360 Total general=360"}));
    // Closing takes effect at once as well and leaves only the empty grand total.
    riegos.set.close();
    EXPECT_EQ(pintar(p), QStringList{"Total general:"});
}

// An edited row recomputes once the program is idle, however many changed.
TEST(Pivote, EditedRowsRecomputeOnceWhenIdle) {
    Riegos riegos;
    riegos.llenar(kFilas);
    pv::Pivot p;
    p.setDataset(&riegos.set);
    disponer(p);
    QSignalSpy despues(&p, &pv::Pivot::changed);
    // Three posted rows, to tell one recomputation in all from one per row.
    for (int i = 0; i < 3; ++i) {
        riegos.set.append();
        // VOLUMEN is not set, as it follows from HORAS and GASTO: 1.0 and 100.0 give 360 per row.
        riegos.set.setValue("FECHA", ds::wallClock(QDate(2020, 12, 31)));
        riegos.set.setValue("CULTIVO", "MAIZ");
        riegos.set.setValue("HORAS", 1.0);
        riegos.set.setValue("GASTO", 100.0);
        riegos.set.post();
    }
    // Nothing has been recomputed yet: the cells still hold the old figures until the event loop
    // runs.
    EXPECT_EQ(despues.size(), 0);
    // Lets the pending recomputation run; a program with a running event loop needs no such call.
    QCoreApplication::processEvents();
    EXPECT_EQ(despues.size(), 1);
    // The nodes are looked up after the recomputation, by value and not by an index kept from
    // before. The fixture's own 360 and the three new rows make 4 * 360.
    EXPECT_EQ(p.cell(p.find(Area::Row, {2020}), p.find(Area::Column, {"MAIZ"})).toDouble(),
              4 * 360.0);
}

// ------------------------------------------------------------------ the .xls table

// A row as xlrd reads it: "number:2020", "text:Total 2020", "date:2020-12-31", "".
QStringList celdasXls(const QJsonArray& fila) {
    // The kind of cell goes in front of its value, so a number stored as text cannot pass for a
    // number.
    QStringList out;
    // A cell arrives as an array with the kind first and the value second. Dates are cut to ten
    // characters to drop the time, and a kind not named here keeps its own name, so it shows up in
    // the comparison.
    for (const QJsonValue& c : fila) {
        const QJsonArray a = c.toArray();
        const QString tipo = a[0].toString();
        if (tipo == "empty")
            out << "";
        else if (tipo == "number")
            out << "number:" + QString::number(a[1].toDouble(), 'g', 10);
        else if (tipo == "date")
            out << "date:" + a[1].toString().left(10);
        else
            out << tipo + ':' + a[1].toVariant().toString();
    }
    return out;
}

// An export scenario: hacer changes the usual layout, and the file is then compared whole with
// filas.
struct CasoXls {
    const char* nombre;
    std::function<void(pv::Pivot&)> hacer;
    // A row is as long as the table is wide, with "" for empty cells; a filter line fills the
    // first cell and leaves the others empty.
    std::vector<QStringList> filas;  // the caption row first
};

// Prints the name alone, so a failure does not spill the bytes of the struct.
void PrintTo(const CasoXls& c, std::ostream* os) {
    *os << c.nombre;
}

class ExportacionXls : public ::testing::TestWithParam<CasoXls> {};

// Goes the whole way: pivot to table, table to .xls file, file back through xlrd. The comparison
// is with what a reader of the file gets, not with what the writer was given.
TEST_P(ExportacionXls, ReadsBackWithNativeTypesAndEveryItemExpanded) {
    Riegos riegos;
    riegos.llenar(kFilas);
    pv::Pivot p;
    p.setDataset(&riegos.set);
    disponer(p);
    GetParam().hacer(p);
    // The directory and the file in it are removed when this object goes out of scope, so it must
    // outlive the reading.
    QTemporaryDir dir;
    const QString archivo = dir.filePath("informe.xls");
    xls::writeXls(archivo, pv::exportTable(p));
    const QJsonObject libro = leerXls(archivo);
    const QJsonArray hojas = libro["sheets"].toArray();
    // Stops here if there is not exactly one sheet, before its first element is used.
    ASSERT_EQ(hojas.size(), 1);
    EXPECT_EQ(hojas[0]["name"].toString(), "informe");
    const QJsonArray filas = hojas[0]["rows"].toArray();
    std::vector<QStringList> leidas;
    for (const QJsonValue& f : filas) leidas.push_back(celdasXls(f.toArray()));
    EXPECT_EQ(leidas, GetParam().filas);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ExportacionXls,
    ::testing::Values(
        CasoXls{"ComoAbreConUnAnioContraido",
                [](pv::Pivot& p) {
                    // The file must list both weeks of 2021 all the same, as the collapse belongs
                    // to the screen only.
                    p.setExpanded(Area::Row, p.find(Area::Row, {2021}), false);
                    // 2024 stays with empty cells: its MAIZ irrigation is not hidden but has no
                    // volume. Empty cells are written as empty, not as 0.
                    p.setHiddenValues("CULTIVO", {"algodón"});
                },
                // The filter above the table, an empty row, then the table.
                {{"text:Cultivo: MAIZ, SORGO", "", "", "", ""},
                 {"", "", "", "", ""},
                 {"text:Año", "text:Semana", "text:MAIZ", "text:SORGO", "text:Total general"},
                 {"number:2020", "number:53", "number:360", "", "number:360"},
                 {"text:Total 2020", "", "number:360", "", "number:360"},
                 {"number:2021", "number:1", "number:36", "number:180", "number:216"},
                 {"number:2021", "number:53", "number:720", "", "number:720"},
                 {"text:Total 2021", "", "number:756", "number:180", "number:936"},
                 {"number:2024", "number:1", "", "", ""},
                 {"text:Total 2024", "", "", "", ""},
                 {"text:(en blanco)", "text:(en blanco)", "number:3.6", "", "number:3.6"},
                 {"text:Total (en blanco)", "", "number:3.6", "", "number:3.6"},
                 {"text:Total general", "", "number:1119.6", "number:180", "number:1299.6"}}},
        // Read as the grid shows them: a quarter and a month by name, a day as a date.
        CasoXls{"TrimestreYMesPorSuNombre",
                [](pv::Pivot& p) {
                    // A quarter without its year joins several years: T4 is 360 of 2020 plus 360
                    // of 2024, and T1 is 720 + 36 + 180 = 936. The captions still say Año and
                    // Semana, as they do not follow the grouping.
                    p.setGrouping("ANIO", pv::Grouping::Quarter);
                    p.setGrouping("NO_FECHA", pv::Grouping::Month);
                    p.moveField("CULTIVO", Area::Filter);
                },
                {{"text:Año", "text:Semana", "text:Volumen"},
                 {"text:T1", "text:enero", "number:936"},
                 {"text:Total T1", "", "number:936"},
                 {"text:T4", "text:diciembre", "number:720"},
                 {"text:Total T4", "", "number:720"},
                 {"text:(en blanco)", "text:(en blanco)", "number:3.6"},
                 {"text:Total (en blanco)", "", "number:3.6"},
                 {"text:Total general", "", "number:1659.6"}}},
        CasoXls{"DiasComoFechas",
                [](pv::Pivot& p) {
                    // With one row level left there are no "Total" rows per item, only the grand
                    // total; those rows belong to outer levels.
                    p.moveField("ANIO", Area::Filter);
                    // Days leave as real dates. The blank has no date and goes out as text.
                    p.setGrouping("NO_FECHA", pv::Grouping::Day);
                    p.moveField("CULTIVO", Area::Filter);
                },
                {{"text:Semana", "text:Volumen"},
                 {"date:2020-12-31", "number:360"},
                 {"date:2021-01-01", "number:720"},
                 {"date:2021-01-04", "number:216"},
                 {"date:2024-12-30", "number:360"},
                 {"text:(en blanco)", "number:3.6"},
                 {"text:Total general", "number:1659.6"}}},
        CasoXls{"FechasYDosCamposDeColumnas",
                [](pv::Pivot& p) {
                    p.moveField("ANIO", Area::Filter);
                    p.moveField("NO_FECHA", Area::Filter);
                    p.moveField("FECHA", Area::Row);
                    // Adds a second column level. Its columns are captioned with the full path,
                    // "algodón / NORTE", and the crop's total follows its plots, whereas pintar
                    // puts the total first.
                    p.moveField("PARCELA", Area::Column);
                    // The filter line still lists four dates while the table has two rows: it
                    // tells what this filter keeps, and the other two dates held only MAIZ, hidden
                    // by the next call.
                    p.setHiddenValues("FECHA", {QVariant()});
                    p.setHiddenValues("CULTIVO", {"MAIZ"});
                    // Collapsed on screen, expanded in the file.
                    p.setAllExpanded(Area::Column, false);
                },
                {{"text:Fecha de siembra: 31/12/2020, 01/01/2021, 04/01/2021, 30/12/2024", "", "",
                  "", "", ""},
                 {"text:Cultivo: algodón, SORGO", "", "", "", "", ""},
                 {"", "", "", "", "", ""},
                 {"text:Fecha de siembra", "text:algodón / NORTE", "text:Total algodón",
                  "text:SORGO / SUR", "text:Total SORGO", "text:Total general"},
                 {"date:2021-01-04", "", "", "number:180", "number:180", "number:180"},
                 {"date:2024-12-30", "number:360", "number:360", "", "", "number:360"},
                 {"text:Total general", "number:360", "number:360", "number:180", "number:180",
                  "number:540"}}},
        CasoXls{"SinCamposDeFilasNiColumnas",
                [](pv::Pivot& p) {
                    // With no row or column field left, the table shrinks to the captions of the
                    // data fields and one row of totals.
                    for (const char* f : {"ANIO", "NO_FECHA", "CULTIVO"})
                        p.moveField(f, Area::Filter);
                    p.moveField("PARCELA", Area::Data);
                },
                // A text field in the data area counts, and says so.
                {{"text:Volumen", "text:Cuenta de Parcela"}, {"number:1659.6", "number:7"}}}),
    [](const auto& info) { return std::string(info.param.nombre); });

// The export as the grid shows it: the filter and the top N above the table,
// the grid's formats as cell formats (xlrd reads the format strings and the
// whole values), the count captioned as one, and LibreOffice showing the
// numbers as the grid does.
TEST(ExportacionXls, FormatsFiltersAndCountsReadBackInXlrdAndLibreOffice) {
    Riegos riegos;
    riegos.llenar(kFilas);
    pv::Pivot p;
    p.setDataset(&riegos.set);
    disponer(p);
    p.beginUpdate();
    // The two moves leave only the year on an axis, so the sheet stays small enough to compare
    // whole, formats included.
    p.moveField("NO_FECHA", Area::Filter);
    p.moveField("CULTIVO", Area::Filter);
    p.setHiddenValues("CULTIVO", {"SORGO"});
    p.moveField("PARCELA", Area::Data);
    // A second data field on the same source, so the volume appears both as a value and as a
    // share. Its caption comes from the source and the share, "Volumen (% del total)", and not
    // from its name.
    p.addField({.name = "PARTE",
                .source = "VOLUMEN",
                .area = Area::Data,
                .showAs = pv::ShowAs::PercentOfTotal});
    p.setSort("ANIO", pv::SortOrder::Descending, "VOLUMEN");
    // Without SORGO, 2021 has 756, and 2020 and 2024 tie at 360; the item order keeps 2020. The
    // shares are of the kept total, 1116: 756 / 1116 = 0.677419.
    p.setTop("ANIO", 2);
    p.endUpdate();
    QTemporaryDir dir;
    const QString archivo = dir.filePath("riegos.xls");
    xls::writeXls(archivo, pv::exportTable(p));

    QProcess py;
    // READ_FORMATS is a macro with the path of the script; it gets the file as its argument and
    // answers in JSON on standard output.
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(READ_FORMATS), archivo});
    // Also false when the interpreter cannot be started, not only after thirty seconds.
    ASSERT_TRUE(py.waitForFinished(30000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    const QJsonObject hoja =
        QJsonDocument::fromJson(py.readAllStandardOutput()).object()["sheets"][0].toObject();
    // Two filter lines, the empty row and the captions stay in place when the sheet scrolls.
    EXPECT_EQ(hoja["frozen_rows"].toInt(), 4);
    QStringList leidas;
    for (const QJsonValue& fila : hoja["rows"].toArray()) {
        QStringList celdas;
        for (const QJsonValue& c : fila.toArray()) {
            const QJsonArray a = c.toArray();
            // Six significant digits are enough to see that the file holds the unrounded share,
            // 0.677419, and not the 67.74 % on display.
            const QString v =
                a[0] == "number" ? QString::number(a[1].toDouble(), 'g', 6) : a[1].toString();
            // The number format goes after the value in brackets; General, the default, is left
            // out to keep texts and empty cells readable.
            celdas << v + (a[2] == "General" ? QString() : " [" + a[2].toString() + "]");
        }
        leidas << celdas.join(" | ");
    }
    EXPECT_EQ(leidas, (QStringList{"Cultivo: algodón, MAIZ |  |  | ",
                                   "Año: los 2 mayores por Volumen |  |  | ", " |  |  | ",
                                   "Año | Volumen | Cuenta de Parcela | Volumen (% del total)",
                                   "2021 | 756 [#,##0.00] | 2 [0] | 0.677419 [0.00 %]",
                                   "2020 | 360 [#,##0.00] | 1 [0] | 0.322581 [0.00 %]",
                                   "Total general | 1116 [#,##0.00] | 3 [0] | 1 [0.00 %]"}));

    QProcess lo;
    // A profile of its own inside the temporary directory keeps the run apart from the user's
    // settings and from a LibreOffice already open.
    lo.start(QStringLiteral("libreoffice"),
             {QStringLiteral("-env:UserInstallation=file://") + dir.filePath("perfil"),
              QStringLiteral("--headless"), QStringLiteral("--convert-to"),
              QStringLiteral("csv:Text - txt - csv (StarCalc):59,34,76"),
              QStringLiteral("--outdir"), dir.path(), archivo});
    // A much longer limit than for the script, as the first start has to create that profile.
    ASSERT_TRUE(lo.waitForFinished(240000));
    ASSERT_EQ(lo.exitCode(), 0) << lo.readAllStandardError().toStdString();
    // The converter keeps the base name and changes the extension, so riegos.xls becomes
    // riegos.csv in the same directory.
    QFile csv(dir.filePath("riegos.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // Here the numbers come as displayed, 756.00 and 67.74 %, which proves that the cell formats
    // work. Skipping empty parts drops the piece after the last line break, while the sheet's
    // empty row stays because it still has its separators.
    EXPECT_EQ(
        QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts),
        (QStringList{"Cultivo: algodón, MAIZ;;;", "Año: los 2 mayores por Volumen;;;", ";;;",
                     "Año;Volumen;Cuenta de Parcela;Volumen (% del total)", "2021;756.00;2;67.74 %",
                     "2020;360.00;1;32.26 %", "Total general;1,116.00;3;100.00 %"}));
}

}  // namespace

// The tests need their own main because processEvents and QProcess want an application object,
// which has to exist before they run.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Texts formatted through the default locale then have a decimal point on every machine, as
    // the expected strings do.
    QLocale::setDefault(QLocale::c());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
