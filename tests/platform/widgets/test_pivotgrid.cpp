// The pivot grid, its chart link and the grid's .xls table, offscreen, on
// local record sets: the model under Qt's own checker through every kind of
// change, headers dragged between areas with real drop events, filters and
// moves through the keyboard, row items collapsed from the table, the chart
// following each change, and a grid's export read back by xlrd.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineSeries>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "clics.h"
#include "dataset/datasetmodel.h"
#include "dataset/values.h"
#include "leerxls.h"
#include "riegos.h"
#include "widgets/dbgrid.h"
#include "widgets/gridexport.h"
#include "widgets/pivotchart.h"
#include "widgets/pivotgrid.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << "\n  " << l.join(QStringLiteral("\n  ")).toStdString() << "\n";
}

namespace {

using pv::Area;
using namespace riegos;

void ocioso(int ms = 5) {
    QEventLoop l;
    QTimer::singleShot(ms, &l, &QEventLoop::quit);
    l.exec();
}

// A pivot grid over the consultation-shaped rows, with its chart, in a window.
struct Ventana {
    Riegos riegos;
    QWidget ventana;
    wg::PivotGrid* grid = new wg::PivotGrid(&ventana);
    QChart* chart = new QChart;
    QChartView* vista = new QChartView(chart, &ventana);
    wg::PivotChartLink* enlace = nullptr;
    QAbstractItemModelTester tester{grid->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal};

    Ventana() {
        auto* v = new QVBoxLayout(&ventana);
        v->addWidget(grid, 1);
        v->addWidget(vista);
        vista->setFixedHeight(200);
        riegos.llenar(kFilas);
        grid->setDataset(&riegos.set);
        disponer(*grid->pivot());
        enlace = new wg::PivotChartLink(grid->pivot(), chart, &ventana);
        ventana.resize(680, 600);
        ventana.show();
        QApplication::setActiveWindow(&ventana);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&ventana));
        ocioso();
    }
    pv::Pivot& p() { return *grid->pivot(); }

    // The table as shown: each visible row, indented by depth, with its cells.
    QStringList tabla() {
        QStringList out;
        QStringList cab;
        auto* m = grid->model();
        for (int c = 0; c < m->columnCount(); ++c)
            cab << m->headerData(c, Qt::Horizontal).toString();
        out << cab.join(" | ");
        for (QModelIndex i = m->index(0, 0); i.isValid(); i = grid->view()->indexBelow(i)) {
            int nivel = 0;
            for (QModelIndex q = i.parent(); q.isValid(); q = q.parent()) ++nivel;
            QStringList fila{QString(nivel * 2, ' ') + i.data().toString()};
            for (int c = 1; c < m->columnCount(); ++c)
                fila << m->index(i.row(), c, i.parent()).data().toString();
            out << fila.join(" | ");
        }
        return out;
    }
    // The chart: "categories", then "series: y@x ..." per series, a column
    // chart's sets first (a column of no height is an empty cell: left out).
    QStringList grafica() {
        QStringList out{enlace->categories().join(", ")};
        for (QAbstractSeries* s : chart->series()) {
            if (auto* b = qobject_cast<QBarSeries*>(s)) {
                for (QBarSet* set : b->barSets()) {
                    QStringList pts;
                    for (int i = 0; i < set->count(); ++i)
                        if (set->at(i) != 0)
                            pts << QString::number(set->at(i), 'g', 10) + '@' + QString::number(i);
                    out << set->label() + ": " + pts.join(' ');
                }
                continue;
            }
            auto* l = qobject_cast<QLineSeries*>(s);
            EXPECT_NE(l, nullptr);
            if (!l) continue;
            QStringList pts;
            for (const QPointF& pt : l->points())
                pts << QString::number(pt.y(), 'g', 10) + '@' + QString::number(pt.x());
            out << l->name() + ": " + pts.join(' ');
        }
        return out;
    }
    QStringList encabezados(Area a) {
        QStringList out;
        for (wg::PivotFieldHeader* h : grid->strip(a)->headers()) out << h->field();
        return out;
    }
};

// Drops a header on a strip at a point, as the end of a drag does.
void soltar(wg::PivotGrid* grid, const QString& campo, Area destino, QPoint en) {
    std::unique_ptr<QMimeData> datos(grid->header(campo)->mimeData());
    wg::PivotAreaStrip* s = grid->strip(destino);
    QDragEnterEvent entra(en, Qt::MoveAction, datos.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s, &entra);
    ASSERT_TRUE(entra.isAccepted());
    QDragMoveEvent mueve(en, Qt::MoveAction, datos.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s, &mueve);
    QDropEvent suelta(QPointF(en), Qt::MoveAction, datos.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s, &suelta);
    EXPECT_TRUE(suelta.isAccepted());
    ocioso();
}

TEST(PivotGrid, OpensWithTheFilterHeadersAboveTheTableAndEveryCell) {
    Ventana v;
    EXPECT_EQ(v.encabezados(Area::Filter), (QStringList{"PARCELA", "FECHA"}));
    EXPECT_EQ(v.encabezados(Area::Row), (QStringList{"ANIO", "NO_FECHA"}));
    EXPECT_EQ(v.encabezados(Area::Column), QStringList{"CULTIVO"});
    EXPECT_EQ(v.encabezados(Area::Data), QStringList{"VOLUMEN"});
    const int filtros = v.grid->strip(Area::Filter)->mapTo(v.grid, QPoint(0, 0)).y();
    const int tabla = v.grid->view()->mapTo(v.grid, QPoint(0, 0)).y();
    EXPECT_LT(filtros, tabla);
    EXPECT_EQ(v.tabla(), (QStringList{
                             "Año / Semana | algodón | MAIZ | SORGO | Total general",
                             "2020 |  | 360.00 |  | 360.00",
                             "  53 |  | 360.00 |  | 360.00",
                             "2021 |  | 756.00 | 180.00 | 936.00",
                             "  1 |  | 36.00 | 180.00 | 216.00",
                             "  53 |  | 720.00 |  | 720.00",
                             "2024 | 360.00 |  |  | 360.00",
                             "  1 | 360.00 |  |  | 360.00",
                             "(en blanco) |  | 3.60 |  | 3.60",
                             "  (en blanco) |  | 3.60 |  | 3.60",
                             "Total general | 360.00 | 1,119.60 | 180.00 | 1,659.60",
                         }));
    EXPECT_EQ(v.grafica(),
              (QStringList{"2020 | 53, 2021 | 1, 2021 | 53, 2024 | 1, "
                           "(en blanco) | (en blanco)",
                           "algodón: 360@3", "MAIZ: 360@0 36@1 720@2 3.6@4", "SORGO: 180@1"}));
}

// A header dropped on each area, before or after the headers there.
struct CasoArrastre {
    const char* nombre;
    const char* campo;
    Area destino;
    bool alPrincipio;  // dropped at the left edge, else past the last header
    QStringList filas, columnas, datos, filtros;
};

void PrintTo(const CasoArrastre& c, std::ostream* os) {
    *os << c.nombre;
}

class Arrastre : public ::testing::TestWithParam<CasoArrastre> {};

TEST_P(Arrastre, LandsWhereDroppedAndTheChartFollows) {
    const CasoArrastre& c = GetParam();
    Ventana v;
    const QStringList antes = v.grafica();
    wg::PivotAreaStrip* s = v.grid->strip(c.destino);
    const QPoint en =
        c.alPrincipio ? QPoint(1, s->height() / 2) : QPoint(s->width() - 2, s->height() - 2);
    soltar(v.grid, c.campo, c.destino, en);
    EXPECT_EQ(v.encabezados(Area::Row), c.filas);
    EXPECT_EQ(v.encabezados(Area::Column), c.columnas);
    EXPECT_EQ(v.encabezados(Area::Data), c.datos);
    EXPECT_EQ(v.encabezados(Area::Filter), c.filtros);
    EXPECT_NE(v.grafica(), antes);
}

INSTANTIATE_TEST_SUITE_P(Casos, Arrastre,
                         ::testing::Values(CasoArrastre{"ParcelaAlPrincipioDeFilas",
                                                        "PARCELA",
                                                        Area::Row,
                                                        true,
                                                        {"PARCELA", "ANIO", "NO_FECHA"},
                                                        {"CULTIVO"},
                                                        {"VOLUMEN"},
                                                        {"FECHA"}},
                                           CasoArrastre{"ParcelaAlFinalDeColumnas",
                                                        "PARCELA",
                                                        Area::Column,
                                                        false,
                                                        {"ANIO", "NO_FECHA"},
                                                        {"CULTIVO", "PARCELA"},
                                                        {"VOLUMEN"},
                                                        {"FECHA"}},
                                           CasoArrastre{"ParcelaADatos",
                                                        "PARCELA",
                                                        Area::Data,
                                                        false,
                                                        {"ANIO", "NO_FECHA"},
                                                        {"CULTIVO"},
                                                        {"VOLUMEN", "PARCELA"},
                                                        {"FECHA"}},
                                           CasoArrastre{"CultivoAFiltros",
                                                        "CULTIVO",
                                                        Area::Filter,
                                                        true,
                                                        {"ANIO", "NO_FECHA"},
                                                        {},
                                                        {"VOLUMEN"},
                                                        {"CULTIVO", "PARCELA", "FECHA"}},
                                           CasoArrastre{"SemanaAntesDelAnio",
                                                        "NO_FECHA",
                                                        Area::Row,
                                                        true,
                                                        {"NO_FECHA", "ANIO"},
                                                        {"CULTIVO"},
                                                        {"VOLUMEN"},
                                                        {"PARCELA", "FECHA"}},
                                           CasoArrastre{"VolumenAFiltros",
                                                        "VOLUMEN",
                                                        Area::Filter,
                                                        false,
                                                        {"ANIO", "NO_FECHA"},
                                                        {"CULTIVO"},
                                                        {},
                                                        {"PARCELA", "FECHA", "VOLUMEN"}}),
                         [](const auto& info) { return std::string(info.param.nombre); });

// F4 opens the list of values; Space unchecks, Enter applies; Esc changes nothing.
TEST(PivotGrid, FiltersFromTheKeyboard) {
    Ventana v;
    wg::PivotFieldHeader* h = v.grid->header("CULTIVO");
    h->setFocus();
    QTest::keyClick(h, Qt::Key_F4);
    wg::PivotFilterPopup* f = v.grid->filterPopup();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->isVisible());
    QStringList valores;
    for (int i = 0; i < f->list()->count(); ++i) valores << f->list()->item(i)->text();
    EXPECT_EQ(valores, (QStringList{"algodón", "MAIZ", "SORGO"}));
    EXPECT_EQ(f->all()->checkState(), Qt::Checked);
    QTest::keyClick(f->list(), Qt::Key_Down);  // MAIZ
    QTest::keyClick(f->list(), Qt::Key_Space);
    EXPECT_EQ(f->all()->checkState(), Qt::PartiallyChecked);
    QTest::keyClick(f->list(), Qt::Key_Escape);
    ocioso();
    EXPECT_FALSE(v.p().isFiltered("CULTIVO"));

    QTest::keyClick(h, Qt::Key_Down, Qt::AltModifier);
    f = v.grid->filterPopup();
    ASSERT_NE(f, nullptr);
    QTest::keyClick(f->list(), Qt::Key_Down);
    QTest::keyClick(f->list(), Qt::Key_Space);
    QTest::keyClick(f->list(), Qt::Key_Return);
    ocioso();
    EXPECT_TRUE(v.p().isFiltered("CULTIVO"));
    EXPECT_EQ(v.grafica(), (QStringList{"2021 | 1, 2024 | 1", "algodón: 360@1", "SORGO: 180@0"}));

    // Unchecking everything leaves nothing to apply; "(Seleccionar todo)" brings all back.
    QTest::keyClick(h, Qt::Key_Space);
    f = v.grid->filterPopup();
    ASSERT_NE(f, nullptr);
    QTest::mouseClick(f->all(), Qt::LeftButton);
    EXPECT_EQ(f->all()->checkState(), Qt::Checked);
    QTest::mouseClick(f->all(), Qt::LeftButton);
    EXPECT_EQ(f->all()->checkState(), Qt::Unchecked);
    EXPECT_FALSE(f->okButton()->isEnabled());
    QTest::mouseClick(f->all(), Qt::LeftButton);
    QTest::mouseClick(f->okButton(), Qt::LeftButton);
    ocioso();
    EXPECT_FALSE(v.p().isFiltered("CULTIVO"));
}

// A click on a header's arrow opens its list too, filter-area fields included.
TEST(PivotGrid, TheArrowOfAFilterAreaHeaderFiltersTheTable) {
    Ventana v;
    wg::PivotFieldHeader* h = v.grid->header("PARCELA");
    QTest::mouseClick(h, Qt::LeftButton, {}, h->arrowRect().center());
    wg::PivotFilterPopup* f = v.grid->filterPopup();
    ASSERT_NE(f, nullptr);
    f->list()->item(1)->setCheckState(Qt::Unchecked);  // SUR
    QTest::mouseClick(f->okButton(), Qt::LeftButton);
    ocioso();
    EXPECT_EQ(v.tabla().back(), "Total general | 360.00 | 1,083.60 | 1,443.60");
}

// The context menu, from the keyboard, moves a field; the focus stays on it.
TEST(PivotGrid, TheContextMenuMovesAFieldWithoutAMouse) {
    Ventana v;
    wg::PivotFieldHeader* h = v.grid->header("PARCELA");
    h->setFocus();
    QStringList vistos;
    QTimer::singleShot(50, [&] {
        auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(m, nullptr);
        for (QAction* a : m->actions())
            if (!a->isSeparator()) vistos << a->text() + (a->isEnabled() ? "" : " (no)");
        // Down selects "Mover a filas"; twice more reaches "Mover a datos".
        QTest::keyClick(m, Qt::Key_Down);
        QTest::keyClick(m, Qt::Key_Down);
        QTest::keyClick(m, Qt::Key_Down);
        QTest::keyClick(m, Qt::Key_Return);
    });
    QTest::keyClick(h, Qt::Key_F10, Qt::ShiftModifier);
    ocioso();
    EXPECT_EQ(vistos, (QStringList{"Mover a filas", "Mover a columnas", "Mover a datos",
                                   "Mover a filtros (no)", "Mover a la izquierda (no)",
                                   "Mover a la derecha", "Filtrar…", "Quitar filtro (no)"}));
    EXPECT_EQ(v.encabezados(Area::Data), (QStringList{"VOLUMEN", "PARCELA"}));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), v.grid->header("PARCELA"));
    // Ctrl+Left moves it within its area; the arrows alone go from header to header.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::ControlModifier);
    ocioso();
    EXPECT_EQ(v.encabezados(Area::Data), (QStringList{"PARCELA", "VOLUMEN"}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), v.grid->header("VOLUMEN"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget(), v.grid->header("PARCELA"));
    // Tab goes through the areas as shown, then into the table.
    v.grid->header("FECHA")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), v.grid->header("ANIO"));
    v.grid->header("VOLUMEN")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), v.grid->view());
}

// The chart's type follows the row axis unless chosen, and a data field far
// smaller than another gets the right axis.
TEST(PivotGrid, ChartTypeAndSecondAxisFollowTheLayout) {
    using Tipo = wg::PivotChartLink::Type;
    struct Caso {
        const char* nombre;
        std::function<void(Ventana&)> hacer;
        Tipo tipo;
        int columnas, lineas;        // bar sets and line series
        QString izquierda, derecha;  // the value axes' titles; no right axis when empty
    };
    const Caso casos[] = {
        {"SemanasEnColumnas", [](Ventana&) {}, Tipo::Columns, 3, 0, "Volumen", ""},
        {"ParcelasEnLineas",
         [](Ventana& v) {
             v.p().moveField("ANIO", Area::Filter);
             v.p().moveField("NO_FECHA", Area::Filter);
             v.p().moveField("PARCELA", Area::Row);
         },
         Tipo::Lines, 0, 3, "Volumen", ""},
        {"FechasSinAgruparEnLineas",
         [](Ventana& v) {
             v.p().moveField("ANIO", Area::Filter);
             v.p().moveField("NO_FECHA", Area::Filter);
             v.p().moveField("FECHA", Area::Row);
         },
         Tipo::Lines, 0, 3, "Volumen", ""},
        {"LineasElegidas", [](Ventana& v) { v.enlace->setType(Tipo::Lines); }, Tipo::Lines, 0, 3,
         "Volumen", ""},
        {"ColumnasElegidasParaParcelas",
         [](Ventana& v) {
             v.enlace->setType(Tipo::Columns);
             v.p().moveField("ANIO", Area::Filter);
             v.p().moveField("NO_FECHA", Area::Filter);
             v.p().moveField("PARCELA", Area::Row);
         },
         Tipo::Columns, 3, 0, "Volumen", ""},
        {"HorasAlEjeDerechoComoLineas",
         [](Ventana& v) {
             v.p().addField({.name = "HORAS", .source = "HORAS", .area = Area::Data});
             v.p().moveField("CULTIVO", Area::Filter);
         },
         Tipo::Columns, 1, 1, "Volumen", "Horas"},
        {"DosMagnitudesParecidasUnEje",
         [](Ventana& v) {
             v.p().addField({.name = "VMAX",
                             .source = "VOLUMEN",
                             .area = Area::Data,
                             .summary = pv::Summary::Max});
             v.p().moveField("CULTIVO", Area::Filter);
         },
         Tipo::Columns, 2, 0, "Volumen, Máximo de Volumen", ""},
        {"MuchasSemanasEnLineas",
         [](Ventana& v) {
             // 40 weeks of one year: too many columns.
             static std::vector<QByteArray> fechas;
             std::vector<Fila> filas;
             for (int i = 0; i < 40; ++i) {
                 fechas.push_back(
                     QDate(2019, 1, 7).addDays(7 * i).toString(Qt::ISODate).toLatin1());
                 filas.push_back({fechas.back().constData(), "MAIZ", "NORTE", 1.0, 10});
             }
             v.riegos.llenar(filas);
         },
         Tipo::Lines, 0, 1, "Volumen", ""},
    };
    for (const Caso& c : casos) {
        Ventana v;
        c.hacer(v);
        ocioso();
        EXPECT_EQ(v.enlace->shownType(), c.tipo) << c.nombre;
        int columnas = 0, lineas = 0;
        for (QAbstractSeries* s : v.chart->series()) {
            if (auto* b = qobject_cast<QBarSeries*>(s)) columnas += int(b->count());
            if (qobject_cast<QLineSeries*>(s)) ++lineas;
        }
        EXPECT_EQ(columnas, c.columnas) << c.nombre;
        EXPECT_EQ(lineas, c.lineas) << c.nombre;
        const auto izquierda = v.chart->axes(Qt::Vertical);
        QStringList titulos;
        for (QAbstractAxis* a : izquierda) titulos << a->titleText();
        QStringList esperados{c.izquierda};
        if (!c.derecha.isEmpty()) esperados << c.derecha;
        EXPECT_EQ(titulos, esperados) << c.nombre;
        if (!c.derecha.isEmpty()) {
            ASSERT_EQ(izquierda.size(), 2) << c.nombre;
            EXPECT_EQ(izquierda[1]->alignment(), Qt::AlignRight) << c.nombre;
            // The small field's lines are drawn against the right axis.
            for (QAbstractSeries* s : v.chart->series())
                if (qobject_cast<QLineSeries*>(s)) {
                    EXPECT_TRUE(s->attachedAxes().contains(izquierda[1])) << c.nombre;
                }
        }
    }
}

// Rows of as many plots, each "P01", "P02"...: one irrigation of MAIZ on each,
// the n-th of n*10 volume.
std::vector<Fila> parcelas(int n, const char* prefijo = "P") {
    static std::vector<QByteArray> nombres;
    nombres.clear();
    nombres.reserve(size_t(n));
    std::vector<Fila> filas;
    for (int i = 1; i <= n; ++i) {
        nombres.push_back(QStringLiteral("%1%2").arg(prefijo).arg(i, 2, 10, QChar('0')).toUtf8());
        filas.push_back({"2020-06-15", "MAIZ", nombres.back().constData(), double(i), 100});
    }
    return filas;
}

// Past kMaxSeries the chart draws the first series in the table's order and
// its title says how many of how many; below, nothing is left out or said.
TEST(PivotGrid, ManySeriesDrawTheFirstOnesAndTheChartSaysSo) {
    static_assert(wg::PivotChartLink::kMaxSeries == 40);
    struct Caso {
        const char* nombre;
        int parcelas;
        bool horas;  // a second data field
        int total, dibujadas;
        const char* nota;
    };
    const Caso casos[] = {
        {"PocasParcelas", 3, false, 3, 3, ""},
        {"JustoElTope", 40, false, 40, 40, ""},
        {"UnaDeMas", 41, false, 41, 40, "Se muestran 40 de 41 series, las primeras de la tabla"},
        {"Muchas", 120, false, 120, 40, "Se muestran 40 de 120 series, las primeras de la tabla"},
        {"DosCamposDeDatos", 25, true, 50, 40,
         "Se muestran 40 de 50 series, las primeras de la tabla"},
    };
    for (const Caso& c : casos) {
        Ventana v;
        v.riegos.llenar(parcelas(c.parcelas));
        v.p().beginUpdate();
        v.p().moveField("CULTIVO", Area::Filter);
        v.p().moveField("PARCELA", Area::Column);
        if (c.horas) v.p().addField({.name = "HORAS", .source = "HORAS", .area = Area::Data});
        // Descending, so the first in the table are not the first by name.
        v.p().setSort("PARCELA", pv::SortOrder::Descending);
        v.p().endUpdate();
        ocioso();
        EXPECT_EQ(v.enlace->seriesTotal(), c.total) << c.nombre;
        EXPECT_EQ(v.enlace->seriesShown(), c.dibujadas) << c.nombre;
        EXPECT_EQ(v.enlace->note(), c.nota) << c.nombre;
        EXPECT_EQ(v.chart->title(), c.nota) << c.nombre;
        // The series drawn are the table's first columns, in its order.
        QStringList columnas, series;
        for (int col = 1; col < v.grid->model()->columnCount() && columnas.size() < c.dibujadas;
             ++col)
            columnas << v.grid->model()->headerData(col, Qt::Horizontal).toString();
        const QStringList g = v.grafica();
        for (int i = 1; i < g.size(); ++i) series << g[i].section(": ", 0, 0).replace(" | ", " / ");
        // (a second field's series come after the columns' sets, on the right axis)
        series.sort();
        columnas.sort();
        EXPECT_EQ(series, columnas) << c.nombre;
        if (qEnvironmentVariableIsSet("ZANJETA_GRAFICA_PNG"))
            v.vista->grab().save(qEnvironmentVariable("ZANJETA_GRAFICA_PNG") + c.nombre + ".png");
        // Back to a few: the note goes.
        v.p().moveField("PARCELA", Area::Filter);
        ocioso();
        EXPECT_EQ(v.chart->title(), "") << c.nombre;
        EXPECT_EQ(v.enlace->seriesShown(), v.enlace->seriesTotal()) << c.nombre;
    }
}

// The category axis under a chart of several row fields: each label its items
// one under the other, as many labels as fit across, none cut by the chart
// ("..."), an item too wide wrapped and then ended by "…", and under the
// pointer every category whole.
TEST(PivotGrid, MultiLevelCategoryLabelsAreReadWhole) {
    struct Caso {
        const char* nombre;
        int parcelas;
        const char* prefijo;
        int ancho;     // of the window
        bool cortada;  // an item ends in "…" on the axis
    };
    const Caso casos[] = {
        {"PocasEnVentanaAngosta", 4, "LOTE NORTE ", 680, true},
        {"Pocas", 4, "LOTE NORTE ", 900, false},
        {"Muchas", 150, "LOTE NORTE ", 680, false},
        {"MuchasEnVentanaAncha", 150, "LOTE NORTE ", 1400, false},
        {"UnNombreLarguisimo", 3,
         "LOTE DEL RANCHO GRANDE DE LA ORILLA NORTE DEL CANAL PRINCIPAL DEL DISTRITO ", 680, true},
    };
    for (const Caso& c : casos) {
        Ventana v;
        // The strip as the consultation lays it out.
        v.chart->setMargins(QMargins(2, 2, 2, 2));
        v.chart->legend()->setAlignment(Qt::AlignRight);
        v.ventana.resize(c.ancho, 600);
        v.riegos.llenar(parcelas(c.parcelas, c.prefijo));
        v.p().beginUpdate();
        v.p().moveField("PARCELA", Area::Row, 0);
        v.p().moveField("CULTIVO", Area::Row, 1);
        v.p().moveField("NO_FECHA", Area::Filter);
        v.p().endUpdate();
        ocioso(50);
        const QStringList categorias = v.enlace->categories();
        ASSERT_EQ(categorias.size(), c.parcelas + 0) << c.nombre;
        EXPECT_EQ(categorias[0], QStringLiteral("%1%2 | MAIZ | 2020").arg(c.prefijo).arg("01"))
            << c.nombre;
        // The labels as drawn, under the plot.
        const QRectF plot = v.chart->plotArea();
        QStringList etiquetas;
        bool cortada = false;
        for (QGraphicsItem* i : v.chart->scene()->items()) {
            auto* t = dynamic_cast<QGraphicsTextItem*>(i);
            if (!t || !t->isVisible()) continue;
            const QString texto = t->toPlainText();
            EXPECT_FALSE(texto.contains("...")) << c.nombre << ": " << texto.toStdString();
            const QRectF r = t->sceneBoundingRect();
            if (r.top() < plot.bottom() || r.bottom() > v.chart->size().height()) continue;
            if (texto == v.chart->axes(Qt::Horizontal).first()->titleText()) continue;
            etiquetas << texto;
            // Its items one under the other, a long one wrapped, whole or
            // ended by "…" on purpose.
            const QString lineas = QString(texto).replace('\n', ' ');
            cortada = cortada || lineas.contains(QChar(0x2026));
            const QString prefijo = QString::fromUtf8(c.prefijo);
            EXPECT_TRUE(lineas.startsWith(prefijo) ||
                        prefijo.startsWith(lineas.section(QChar(0x2026), 0, 0)))
                << c.nombre << ": " << texto.toStdString();
            EXPECT_TRUE(lineas.endsWith(" MAIZ 2020")) << c.nombre << ": " << texto.toStdString();
            EXPECT_GE(texto.count('\n'), 2) << c.nombre << ": " << texto.toStdString();
        }
        EXPECT_EQ(cortada, c.cortada) << c.nombre;
        ASSERT_FALSE(etiquetas.isEmpty()) << c.nombre;
        // Labels do not overlap: each starts past the previous one's end.
        std::vector<QRectF> cajas;
        for (QGraphicsItem* i : v.chart->scene()->items())
            if (auto* t = dynamic_cast<QGraphicsTextItem*>(i);
                t && t->isVisible() && etiquetas.contains(t->toPlainText()))
                cajas.push_back(t->sceneBoundingRect());
        std::sort(cajas.begin(), cajas.end(),
                  [](const QRectF& a, const QRectF& b) { return a.left() < b.left(); });
        for (size_t k = 1; k < cajas.size(); ++k)
            EXPECT_LE(cajas[k - 1].right(), cajas[k].left() + 1) << c.nombre << " label " << k;
        // Under the pointer, below the plot, each category reads whole.
        const QList<QAbstractSeries*> series = v.chart->series();
        ASSERT_FALSE(series.isEmpty());
        for (int k : {0, int(categorias.size()) / 2, int(categorias.size()) - 1}) {
            QPointF en = v.chart->mapToPosition(QPointF(k, 0), series.first());
            en.setY(plot.bottom() + 6);
            EXPECT_EQ(v.enlace->categoryAt(en), categorias[k]) << c.nombre << " " << k;
        }
        EXPECT_EQ(v.enlace->categoryAt(plot.center()), "") << c.nombre;
        // The pointer resting there shows it.
        {
            QPointF en = v.chart->mapToPosition(QPointF(0, 0), series.first());
            en.setY(plot.bottom() + 6);
            // Through the window, as the system moves it: no button held.
            const QPoint p = v.vista->viewport()->mapTo(
                &v.ventana, v.vista->mapFromScene(v.chart->mapToScene(en)));
            QTest::mouseMove(v.ventana.windowHandle(), p - QPoint(3, 0));
            QTest::mouseMove(v.ventana.windowHandle(), p);
            ocioso(50);
            EXPECT_EQ(QToolTip::text(), categorias[0]) << c.nombre;
            // Then the pointer rests: the tip stays (the chart's scene has none).
            const QPoint vp = v.vista->viewport()->mapFrom(&v.ventana, p);
            QHelpEvent reposo(QEvent::ToolTip, vp, v.vista->viewport()->mapToGlobal(vp));
            QApplication::sendEvent(v.vista->viewport(), &reposo);
            ocioso(50);
            EXPECT_EQ(QToolTip::text(), categorias[0]) << c.nombre;
        }
        if (qEnvironmentVariableIsSet("ZANJETA_GRAFICA_PNG"))
            v.vista->grab().save(qEnvironmentVariable("ZANJETA_GRAFICA_PNG") + c.nombre + ".png");
    }
}

using clics::clicDerecho;
using clics::cuando;
using clics::elegir;
using clics::teclearNumero;

// The field header's menu orders a row field by a data field's total, keeps
// its top N chosen in an input box, and shows all again; the table, the chart
// and the kept layout follow each click.
TEST(PivotGrid, TheHeaderMenuOrdersByATotalAndKeepsTheTopN) {
    Ventana v;
    v.p().moveField("NO_FECHA", Area::Filter);
    ocioso();
    elegir(v.grid->header("ANIO"), {"Ordenar", "Por Volumen, de mayor a menor"});
    EXPECT_EQ(v.tabla(),
              (QStringList{"Año | algodón | MAIZ | SORGO | Total general",
                           "2021 |  | 756.00 | 180.00 | 936.00", "2020 |  | 360.00 |  | 360.00",
                           "2024 | 360.00 |  |  | 360.00", "(en blanco) |  | 3.60 |  | 3.60",
                           "Total general | 360.00 | 1,119.60 | 180.00 | 1,659.60"}));
    EXPECT_EQ(v.enlace->categories(), (QStringList{"2021", "2020", "2024", "(en blanco)"}));

    // Cancelled, the box changes nothing.
    teclearNumero({});
    elegir(v.grid->header("ANIO"), {"Mostrar elementos", "Los primeros…"});
    ocioso(100);
    EXPECT_EQ(v.p().field(v.p().fieldIndex("ANIO")).top, 0);

    teclearNumero("2");
    elegir(v.grid->header("ANIO"), {"Mostrar elementos", "Los primeros…"});
    ocioso(100);
    EXPECT_EQ(
        v.tabla(),
        (QStringList{"Año | MAIZ | SORGO | Total general", "2021 | 756.00 | 180.00 | 936.00",
                     "2020 | 360.00 |  | 360.00", "Total general | 1,116.00 | 180.00 | 1,296.00"}));
    EXPECT_EQ(v.enlace->categories(), (QStringList{"2021", "2020"}));
    const QByteArray estado = v.p().layoutState();
    EXPECT_TRUE(estado.contains(R"("sortBy":"VOLUMEN")")) << estado.toStdString();
    EXPECT_TRUE(estado.contains(R"("top":2)")) << estado.toStdString();

    // The menu shows what holds, then "Todos" and "Ascendente" undo it.
    QStringList marcados;
    cuando(
        "el menú", [] { return QApplication::activePopupWidget() != nullptr; },
        [&marcados] {
            auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            for (const char* nombre : {"menuOrdenar", "menuPrimeros"})
                for (QAction* a : m->findChild<QMenu*>(nombre)->actions())
                    if (a->isChecked()) marcados << a->text();
            m->close();
        });
    clicDerecho(v.grid->header("ANIO"));
    ocioso(30);
    EXPECT_EQ(marcados, (QStringList{"Por Volumen, de mayor a menor", "Los 2 primeros…"}));
    elegir(v.grid->header("ANIO"), {"Mostrar elementos", "Todos"});
    elegir(v.grid->header("ANIO"), {"Ordenar", "Ascendente"});
    EXPECT_EQ(v.enlace->categories(), (QStringList{"2020", "2021", "2024", "(en blanco)"}));
}

// Left collapses a row item in the table, Right expands it: the chart shows
// the year as one category meanwhile.
TEST(PivotGrid, RowItemsCollapseFromTheKeyboard) {
    Ventana v;
    auto* t = v.grid->view();
    t->setFocus();
    const QModelIndex y2021 = v.grid->model()->index(1, 0);
    ASSERT_EQ(y2021.data().toString(), "2021");
    t->setCurrentIndex(y2021);
    QTest::keyClick(t, Qt::Key_Left);
    ocioso();
    EXPECT_FALSE(v.p().isExpanded(Area::Row, v.p().find(Area::Row, {2021})));
    EXPECT_EQ(v.grafica().front(), "2020 | 53, 2021, 2024 | 1, (en blanco) | (en blanco)");
    // A refill keeps it collapsed, on screen too.
    v.riegos.llenar(kFilas);
    ocioso();
    EXPECT_FALSE(t->isExpanded(v.grid->model()->index(1, 0)));
    t->setCurrentIndex(v.grid->model()->index(1, 0));
    QTest::keyClick(t, Qt::Key_Right);
    ocioso();
    EXPECT_TRUE(v.p().isExpanded(Area::Row, v.p().find(Area::Row, {2021})));
    EXPECT_EQ(v.grafica().front(),
              "2020 | 53, 2021 | 1, 2021 | 53, 2024 | 1, (en blanco) | (en blanco)");
}

// Column items collapse from the header's menu: the collapsed item stands as one column.
TEST(PivotGrid, ColumnItemsCollapseFromTheHeader) {
    Ventana v;
    v.p().moveField("PARCELA", Area::Column);
    v.p().setExpanded(Area::Column, v.p().find(Area::Column, {"MAIZ"}), false);
    ocioso();
    EXPECT_EQ(v.tabla().front(),
              "Año / Semana | algodón / NORTE | Total algodón | MAIZ | SORGO / SUR | "
              "Total SORGO | Total general");
    EXPECT_EQ(v.grafica().size(), 4);  // algodón / NORTE, MAIZ, SORGO / SUR
}

// Qt's model checker watches every change: it fails the test on any fault.
TEST(PivotGrid, TheModelPassesTheCheckerThroughEveryChange) {
    Ventana v;
    pv::Pivot& p = v.p();
    for (auto paso : std::vector<std::function<void()>>{
             [&] { p.moveField("PARCELA", Area::Row, 0); },
             [&] { p.moveField("FECHA", Area::Column); },
             [&] { p.moveField("CULTIVO", Area::Data); },
             [&] { p.setHiddenValues("PARCELA", {"SUR"}); },
             [&] { p.setAllExpanded(Area::Row, false); },
             [&] { p.setAllExpanded(Area::Column, false); },
             [&] { v.riegos.llenar({}); },
             [&] { v.riegos.llenar(kFilas); },
             [&] { p.moveField("VOLUMEN", Area::Filter); },
             [&] { p.restoreLayout(); },
             [&] { v.riegos.set.close(); },
         }) {
        paso();
        ocioso();
        for (QModelIndex i = v.grid->model()->index(0, 0); i.isValid();
             i = v.grid->view()->indexBelow(i))
            (void)i.data();
    }
    EXPECT_EQ(v.grid->model()->rowCount(), 0);
    EXPECT_EQ(v.grafica(), QStringList{""});
}

TEST(PivotGrid, AnEmptyRecordSetShowsNoRowsAndAnEmptyChart) {
    Ventana v;
    v.riegos.llenar({});
    ocioso();
    EXPECT_EQ(v.grid->model()->rowCount(), 0);
    EXPECT_EQ(v.grafica(), QStringList{""});
    EXPECT_TRUE(v.chart->series().isEmpty());
}

// ------------------------------------------------------------------ a grid's .xls table

QStringList fila(const QJsonArray& f) {
    QStringList out;
    for (const QJsonValue& c : f) {
        const QJsonArray a = c.toArray();
        out << (a.size() > 1 ? a[0].toString() + ':' + a[1].toVariant().toString() : QString());
    }
    return out;
}

// Visible columns in their order on screen under their captions, every
// record (the grid shows few), native types, lookups as shown.
TEST(ExportacionDeRejilla, VisibleColumnsInTheirOrderAndEveryRecord) {
    ds::Dataset cultivos(QStringLiteral("cdsCultivo"));
    cultivos.addField(ds::textField("ID", 38));
    cultivos.addField(ds::textField("NOMBRE", 50));
    cultivos.createDataSet();
    for (auto [id, nombre] : {std::pair{"{1}", "MAIZ"}, {"{2}", "SORGO"}}) {
        cultivos.append();
        cultivos.setValue("ID", id);
        cultivos.setValue("NOMBRE", nombre);
        cultivos.post();
    }
    ds::Dataset clima(QStringLiteral("cdsClima"));
    clima.addField(ds::field("FECHA", ds::FieldKind::DateTime, false, "Fecha"));
    clima.addField(ds::field("ETO", ds::FieldKind::Double, false, "Eto (mm/día)", "#,##0.00"));
    clima.addField(ds::textField("ETAPA", 51, false, "Etapa Fenológica"));
    clima.addField(ds::field("INI", ds::FieldKind::Timestamp, false, "Inicio"));
    clima.addField(ds::textField("ID_CULTIVO", 38, false, "Cultivo"));
    clima.createDataSet();
    for (int d = 0; d < 300; ++d) {
        clima.append();
        clima.setValue("FECHA", ds::wallClock(QDate(2020, 1, 1).addDays(d)));
        clima.setValue("ETO", 4.5 + d);
        clima.setValue("ETAPA", d < 100 ? "V1" : "R1");
        clima.setValue("INI", ds::wallClock(QDate(2020, 1, 1).addDays(d), QTime(7, 30)));
        clima.setValue("ID_CULTIVO", d % 2 ? "{2}" : "{1}");
        clima.post();
    }
    QWidget w;
    auto* g = new wg::DBGrid(&w);
    g->setDataset(&clima);
    wg::GridColumn cultivo;
    cultivo.field = "ID_CULTIVO";
    cultivo.lookupList = &cultivos;
    cultivo.lookupKey = "ID";
    cultivo.lookupDisplay = "NOMBRE";
    g->setColumns(
        {{.field = "FECHA"}, {.field = "ETO"}, {.field = "ETAPA"}, {.field = "INI"}, cultivo});
    g->view()->setColumnHidden(2, true);               // ETAPA
    g->view()->horizontalHeader()->moveSection(1, 3);  // ETO after INI
    w.resize(400, 200);
    w.show();
    ocioso();
    QTemporaryDir dir;
    const QString archivo = xls::xlsFileName(dir.filePath("clima.csv"));
    xls::writeXls(archivo, wg::exportTable(*g));
    const QJsonArray hojas = leerXls(archivo)["sheets"].toArray();
    ASSERT_EQ(hojas.size(), 1);
    EXPECT_EQ(hojas[0]["name"].toString(), "clima");
    const QJsonArray filas = hojas[0]["rows"].toArray();
    ASSERT_EQ(filas.size(), 301);
    EXPECT_EQ(fila(filas[0].toArray()),
              (QStringList{"text:Fecha", "text:Inicio", "text:Eto (mm/día)", "text:Cultivo"}));
    EXPECT_EQ(fila(filas[1].toArray()),
              (QStringList{"date:2020-01-01 00:00:00.000000", "date:2020-01-01 07:30:00.000000",
                           "number:4.5", "text:MAIZ"}));
    EXPECT_EQ(fila(filas[300].toArray()),
              (QStringList{"date:2020-10-26 00:00:00.000000", "date:2020-10-26 07:30:00.000000",
                           "number:303.5", "text:SORGO"}));
}

}  // namespace
