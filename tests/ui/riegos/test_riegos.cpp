// The irrigation consultation window against a real model server on
// loopback: its frame, "Consultar" (by the sowing's date, an empty user, a
// failed call), the rows across windows and sessions, the pivot's export read
// back by xlrd; then the whole road through the login window, the main window
// and the real save dialog and error box, under the application's quit rules.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QXYSeries>

#include <tuple>

#include "app/ufrmLogin.h"
#include "camino.h"
#include "clics.h"
#include "data/udmData.h"
#include "dataset/values.h"
#include "guion.h"
#include "leerxls.h"
#include "moduloprueba.h"
#include "persona.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/gridexport.h"
#include "platform/widgets/pivotchart.h"
#include "platform/widgets/pivotgrid.h"
#include "platform/widgets/ribbon.h"
#include "testserver.h"
#include "ui/interaccionqt.h"
#include "ui/ufrmMain.h"
#include "ui/ufrmRiegos.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << "\n  " << l.join(QStringLiteral("\n  ")).toStdString() << "\n";
}

namespace {

using namespace prueba;
using pv::Area;

// A sheet's rows as xlrd reads them: "number:2020", "text:Total 2020", "".
QStringList filasXls(const QJsonObject& hoja) {
    QStringList out;
    for (const QJsonValue& f : hoja["rows"].toArray()) {
        QStringList celdas;
        for (const QJsonValue& c : f.toArray()) {
            const QJsonArray a = c.toArray();
            celdas << (a.size() > 1 ? a[0].toString() + ':' + a[1].toVariant().toString()
                                    : QString());
        }
        out << celdas.join(" | ");
    }
    return out;
}

// The pivot as the table shows it, one line a row: "  53 | 1,080.00 |  | 1,080.00".
QStringList tabla(TfrmRiegos& frm) {
    wg::PivotModel* m = hijo<wg::PivotGrid>(frm, "grdRiegos")->model();
    QStringList out;
    QStringList cab;
    for (int c = 0; c < m->columnCount(); ++c) cab << m->headerData(c, Qt::Horizontal).toString();
    out << cab.join(" | ");
    for (QModelIndex i = m->index(0, 0); i.isValid();
         i = hijo<wg::PivotGrid>(frm, "grdRiegos")->view()->indexBelow(i)) {
        QStringList fila{QString(i.parent().isValid() ? "  " : "") + i.data().toString()};
        for (int c = 1; c < m->columnCount(); ++c)
            fila << m->index(i.row(), c, i.parent()).data().toString();
        out << fila.join(" | ");
    }
    return out;
}

QStringList encabezados(TfrmRiegos& frm, Area a) {
    QStringList out;
    pv::Pivot* p = hijo<wg::PivotGrid>(frm, "grdRiegos")->pivot();
    for (int f : p->fieldsIn(a)) out << p->caption(f);
    return out;
}

class Riegos : public ConServidor<> {
  protected:
    Guion ui;
    std::unique_ptr<TdmData> dm = moduloConectado(ui, servidor->port());
    QString cultivoA, cultivoB;  // the crops of the user's two sowings

    // A user with a plot and two sowings of two crops. The first, sown on
    // 2020-12-31 (ISO week 53 of 2020), is irrigated in January and February
    // 2021 (360 and 720 m³); the second, sown on 2021-01-04 (week 1), in March
    // (360 m³). Without irrigations when asked: the sowings alone.
    std::string nuevoUsuario(bool conRiegos = true) {
        const std::string login = nuevoLogin("RIEGOS");
        Guion g;
        auto m = moduloDe(g, login);
        m->cdsParcela.append();
        m->cdsParcela.setValue(campos::parcela::NOMBRE, "NORTE");
        m->cdsParcela.post();
        m->cdsCultivo.first();
        cultivoA = m->cdsCultivo.value(campos::cultivo::NOMBRE).toString();
        const QVariant a = m->cdsCultivo.value(campos::cultivo::ID_CULTIVO);
        m->cdsCultivo.next();
        cultivoB = m->cdsCultivo.value(campos::cultivo::NOMBRE).toString();
        const QVariant b = m->cdsCultivo.value(campos::cultivo::ID_CULTIVO);
        struct Riego {
            QDate ini;
            double horas, gasto, avance;
        };
        auto siembra = [&](const char* nombre, QDate fecha, const QVariant& cultivo,
                           std::vector<Riego> riegos) {
            m->cdsSiembra.append();
            m->cdsSiembra.setValue(campos::siembra::NOMBRE, nombre);
            m->cdsSiembra.setValue(campos::siembra::FECHA, ds::wallClock(fecha));
            m->cdsSiembra.setValue(campos::siembra::ID_CULTIVO, cultivo);
            m->cdsSiembra.setValue(campos::siembra::RENDIMIENTO, 9.0);
            m->cdsSiembra.post();
            if (!conRiegos) return;
            for (const Riego& r : riegos) {
                m->cdsRiego.append();
                m->cdsRiego.setValue(campos::riego::INI, ds::wallClock(r.ini, QTime(7, 0)));
                m->cdsRiego.setValue(campos::riego::HORAS, r.horas);
                m->cdsRiego.setValue(campos::riego::GASTO, r.gasto);
                m->cdsRiego.setValue(campos::riego::AVANCE, r.avance);
                m->cdsRiego.setValue(campos::riego::LAMINA, 2.7);
                m->cdsRiego.post();
            }
        };
        siembra("TARDIA", QDate(2020, 12, 31), a,
                {{QDate(2021, 1, 5), 5, 20, 1}, {QDate(2021, 2, 10), 10, 20, 1}});
        siembra("TEMPRANA", QDate(2021, 1, 4), b, {{QDate(2021, 3, 1), 2, 50, 2}});
        EXPECT_TRUE(m->GuardarSesion());
        return login;
    }
    void entrar(const std::string& login) { prueba::entrar(*dm, login); }
    // The crop columns in the order the pivot sorts them.
    QStringList cultivos() const {
        QStringList c{cultivoA, cultivoB};
        std::sort(c.begin(), c.end(), [](const QString& x, const QString& y) {
            return QString::localeAwareCompare(x.toCaseFolded(), y.toCaseFolded()) < 0;
        });
        return c;
    }
    // "a | b" with A's and B's cells placed in the crops' order.
    QString celdas(const QString& a, const QString& b) const {
        return cultivos().front() == cultivoA ? a + " | " + b : b + " | " + a;
    }
};

TEST_F(Riegos, OpensAsLaidOut) {
    TfrmRiegos frm(*dm);
    mostrar(frm);
    EXPECT_EQ(frm.windowTitle(), "Riegos");
    EXPECT_EQ(frm.size(), QSize(680, 447));
    auto* cinta = frm.findChild<wg::Ribbon*>(QStringLiteral("cinta"));
    ASSERT_NE(cinta, nullptr);
    EXPECT_EQ(cinta->height(), 122);
    EXPECT_EQ(cinta->count(), 1);
    EXPECT_EQ(cinta->tabText(0), "Consulta");
    ASSERT_NE(cinta->group("Riegos"), nullptr);
    QStringList botones;
    for (wg::RibbonButton* b : cinta->group("Riegos")->buttons())
        botones << b->text().replace('\n', ' ') + " / " + b->toolTip();
    EXPECT_EQ(botones,
              (QStringList{"Consultar / Consultar", "Exportar a excel / Exportar a excel",
                           "Restablecer / Restablecer", "Guardar gráfica / Guardar gráfica"}));
    EXPECT_EQ(encabezados(frm, Area::Row), (QStringList{"Año", "Semana"}));
    EXPECT_EQ(encabezados(frm, Area::Column), QStringList{"Cultivo"});
    EXPECT_EQ(encabezados(frm, Area::Data), QStringList{"Volumen"});
    EXPECT_EQ(encabezados(frm, Area::Filter),
              (QStringList{"Ciclo agrícola", "EA", "Fecha de siembra", "Q (lps)", "Horas", "Inicio",
                           "Ln (cm)", "Lb (cm)", "Parcela", "ProdAgua", "Rendimiento", "Siembra",
                           "Tipo", "Ubicación", "Usuario", "Variedad", "Superficie (ha)"}));
    // The filter headers stand above the table, the chart strip at the bottom of the panel.
    QWidget* panel = frm.findChild<QScrollArea*>(QStringLiteral("pnlConsulta"))->widget();
    const int filtros =
        hijo<wg::PivotGrid>(frm, "grdRiegos")->strip(Area::Filter)->mapTo(panel, QPoint()).y();
    const int tabla = hijo<wg::PivotGrid>(frm, "grdRiegos")->view()->mapTo(panel, QPoint()).y();
    const int grafica = hijo<QChartView>(frm, "vistaRiegos")->mapTo(panel, QPoint()).y();
    EXPECT_LT(filtros, tabla);
    EXPECT_LT(tabla, grafica);
    EXPECT_EQ(hijo<QChartView>(frm, "vistaRiegos")->height(), 200);
    EXPECT_EQ(grafica + 200, panel->height());
    EXPECT_EQ(hijo<wg::PivotGrid>(frm, "grdRiegos")->model()->rowCount(), 0);  // nothing asked yet
}

// Each sowing's irrigations fall under the sowing's year and week, whenever
// they were applied; the chart has one category per week and a line per crop.
TEST_F(Riegos, ConsultarGroupsByTheSowingsDateAndTheChartFollows) {
    entrar(nuevoUsuario());
    TfrmRiegos frm(*dm);
    mostrar(frm);
    pulsar(boton(frm, "actConsultar"));
    ocioso(5);
    EXPECT_TRUE(ui.errores.isEmpty()) << ui.errores.join('\n').toStdString();
    EXPECT_EQ(ui.cursor, 0) << "the hourglass is put back";
    EXPECT_EQ(tabla(frm),
              (QStringList{"Año / Semana | " + cultivos().join(" | ") + " | Total general",
                           "2020 | " + celdas("1,080.00", "") + " | 1,080.00",
                           "  53 | " + celdas("1,080.00", "") + " | 1,080.00",
                           "2021 | " + celdas("", "360.00") + " | 360.00",
                           "  1 | " + celdas("", "360.00") + " | 360.00",
                           "Total general | " + celdas("1,080.00", "360.00") + " | 1,440.00"}));
    EXPECT_EQ(hijo<wg::PivotChartLink>(frm, "enlaceGrafica")->categories(),
              (QStringList{"2020 | 53", "2021 | 1"}));
    // Weeks are periods: a set of columns per crop.
    QStringList series;
    for (QAbstractSeries* s : hijo<QChartView>(frm, "vistaRiegos")->chart()->series()) {
        auto* columnas = qobject_cast<QBarSeries*>(s);
        ASSERT_NE(columnas, nullptr);
        for (QBarSet* set : columnas->barSets()) series << set->label();
    }
    EXPECT_EQ(series, cultivos());
    EXPECT_TRUE(ui.mensajes.isEmpty());
}

TEST_F(Riegos, AUserWithNoIrrigationsGetsAnEmptyPivotAndChart) {
    entrar(nuevoUsuario(false));
    TfrmRiegos frm(*dm);
    mostrar(frm);
    pulsar(boton(frm, "actConsultar"));
    ocioso(5);
    EXPECT_TRUE(ui.errores.isEmpty());
    EXPECT_TRUE(dm->cdsConsultaUsuario.isActive());
    EXPECT_EQ(hijo<wg::PivotGrid>(frm, "grdRiegos")->model()->rowCount(), 0);
    EXPECT_TRUE(hijo<wg::PivotChartLink>(frm, "enlaceGrafica")->categories().isEmpty());
    EXPECT_TRUE(hijo<QChartView>(frm, "vistaRiegos")->chart()->series().isEmpty());
}

// The rows stay for the next window of the session, whose layout starts
// afresh; a logout drops them, so the next user sees nothing until asking.
TEST_F(Riegos, RowsOutliveTheWindowButNotTheSession) {
    entrar(nuevoUsuario());
    {
        TfrmRiegos frm(*dm);
        mostrar(frm);
        pulsar(boton(frm, "actConsultar"));
        hijo<wg::PivotGrid>(frm, "grdRiegos")
            ->moveField(campos::consultaUsuario::CULTIVO, Area::Filter);
        hijo<wg::PivotGrid>(frm, "grdRiegos")
            ->pivot()
            ->setHiddenValues(campos::consultaUsuario::PARCELA, {"NORTE"});
        EXPECT_EQ(hijo<wg::PivotGrid>(frm, "grdRiegos")->model()->rowCount(), 0);
    }
    {
        // The layout left is laid out again; "Restablecer" shows every row as first laid out.
        TfrmRiegos frm(*dm);
        mostrar(frm);
        EXPECT_TRUE(encabezados(frm, Area::Column).isEmpty());
        EXPECT_TRUE(hijo<wg::PivotGrid>(frm, "grdRiegos")
                        ->pivot()
                        ->isFiltered(campos::consultaUsuario::PARCELA));
        EXPECT_EQ(hijo<wg::PivotGrid>(frm, "grdRiegos")->model()->rowCount(), 0);
        pulsar(boton(frm, "actRestablecer"));
        EXPECT_EQ(encabezados(frm, Area::Column), QStringList{"Cultivo"});
        EXPECT_FALSE(hijo<wg::PivotGrid>(frm, "grdRiegos")
                         ->pivot()
                         ->isFiltered(campos::consultaUsuario::PARCELA));
        EXPECT_EQ(tabla(frm).back(),
                  "Total general | " + celdas("1,080.00", "360.00") + " | 1,440.00");
    }
    dm->TerminarSesion();  // what the login window does when the session ends
    entrar(nuevoUsuario(false));
    TfrmRiegos frm(*dm);
    mostrar(frm);
    EXPECT_EQ(hijo<wg::PivotGrid>(frm, "grdRiegos")->model()->rowCount(), 0);
    EXPECT_TRUE(hijo<QChartView>(frm, "vistaRiegos")->chart()->series().isEmpty());
}

// The layout a user leaves (a field moved, a grouping, a summary and its
// share) comes back at the next opening and in a later session, for that user
// alone; "Restablecer" puts the first one back and forgets the kept one.
TEST_F(Riegos, TheLayoutIsKeptPerUserAcrossSessions) {
    namespace c = campos::consultaUsuario;
    const std::string uno = nuevoUsuario();
    const std::string otro = nuevoUsuario(false);
    entrar(uno);
    QStringList inicial;
    {
        TfrmRiegos frm(*dm);
        mostrar(frm);
        inicial = encabezados(frm, Area::Row);
        pv::Pivot& p = *hijo<wg::PivotGrid>(frm, "grdRiegos")->pivot();
        hijo<wg::PivotGrid>(frm, "grdRiegos")->moveField(c::PARCELA, Area::Row, 0);
        p.setGrouping(QStringLiteral("NO_FECHA"), pv::Grouping::Month);
        p.setSummary(c::VOLUMEN, pv::Summary::Average);
        p.setShowAs(c::VOLUMEN, pv::ShowAs::PercentOfTotal);
    }
    auto guardada = [&](TfrmRiegos& frm) {
        const pv::Pivot& p = *hijo<wg::PivotGrid>(frm, "grdRiegos")->pivot();
        return encabezados(frm, Area::Row) == QStringList{"Parcela", "Año", "Semana"} &&
               p.field(p.fieldIndex("NO_FECHA")).grouping == pv::Grouping::Month &&
               p.field(p.fieldIndex(c::VOLUMEN)).summary == pv::Summary::Average &&
               p.field(p.fieldIndex(c::VOLUMEN)).showAs == pv::ShowAs::PercentOfTotal;
    };
    {
        TfrmRiegos frm(*dm);
        mostrar(frm);
        EXPECT_TRUE(guardada(frm)) << encabezados(frm, Area::Row).join(',').toStdString();
        EXPECT_EQ(hijo<wg::PivotGrid>(frm, "grdRiegos")
                      ->dataCaption(
                          hijo<wg::PivotGrid>(frm, "grdRiegos")->pivot()->fieldIndex(c::VOLUMEN)),
                  "Promedio de Volumen (% del total)");
    }
    dm->TerminarSesion();
    entrar(otro);
    {
        TfrmRiegos frm(*dm);
        mostrar(frm);
        EXPECT_EQ(encabezados(frm, Area::Row), inicial) << "another user's layout is their own";
    }
    dm->TerminarSesion();
    entrar(uno);
    {
        TfrmRiegos frm(*dm);
        mostrar(frm);
        EXPECT_TRUE(guardada(frm)) << "kept across sessions";
        pulsar(boton(frm, "actRestablecer"));
        EXPECT_EQ(encabezados(frm, Area::Row), inicial);
    }
    TfrmRiegos frm(*dm);
    mostrar(frm);
    EXPECT_EQ(encabezados(frm, Area::Row), inicial) << "Restablecer forgot the kept layout";
    EXPECT_EQ(hijo<wg::PivotGrid>(frm, "grdRiegos")
                  ->pivot()
                  ->field(hijo<wg::PivotGrid>(frm, "grdRiegos")->pivot()->fieldIndex(c::VOLUMEN))
                  .summary,
              pv::Summary::Sum);
}

// A month grouping and a share of the total, as the grid shows them; a block
// copied with Ctrl+C reads back as the grid's texts between tabs; a double
// click on a cell lists the irrigations behind it, with an export of its own.
TEST_F(Riegos, SharesCopyAndTheRecordsBehindACell) {
    namespace c = campos::consultaUsuario;
    entrar(nuevoUsuario());
    TfrmRiegos frm(*dm);
    mostrar(frm);
    pulsar(boton(frm, "actConsultar"));
    wg::PivotGrid& g = *hijo<wg::PivotGrid>(frm, "grdRiegos");
    pv::Pivot& p = *g.pivot();
    p.beginUpdate();
    g.moveField(QStringLiteral("ANIO"), Area::Filter);
    g.moveField(QStringLiteral("NO_FECHA"), Area::Filter);
    g.moveField(c::INI, Area::Row);
    p.setGrouping(c::INI, pv::Grouping::Month);
    p.setShowAs(c::VOLUMEN, pv::ShowAs::PercentOfTotal);
    p.endUpdate();
    // 360, 720 and 360 m³ in January, February and March: 25 %, 50 %, 25 %.
    const QStringList t = tabla(frm);  // the captions, then the rows
    ASSERT_EQ(t.size(), 5) << t.join('\n').toStdString();
    EXPECT_EQ(t[1].section(" | ", 0, 0), "enero");
    QStringList totales;
    for (const QString& f : t.mid(1)) totales << f.section(" | ", -1);
    EXPECT_EQ(totales, (QStringList{"25.00 %", "50.00 %", "25.00 %", "100.00 %"}));
    // The chart follows in percent, its axes titled.
    const auto ejesY = hijo<QChartView>(frm, "vistaRiegos")->chart()->axes(Qt::Vertical);
    ASSERT_EQ(ejesY.size(), 1);
    EXPECT_EQ(ejesY[0]->titleText(), "Volumen (% del total)");
    const auto ejesX = hijo<QChartView>(frm, "vistaRiegos")->chart()->axes(Qt::Horizontal);
    ASSERT_EQ(ejesX.size(), 1);
    EXPECT_EQ(ejesX[0]->titleText(), "Inicio");
    // Months are periods: columns.
    EXPECT_EQ(hijo<wg::PivotChartLink>(frm, "enlaceGrafica")->shownType(),
              wg::PivotChartLink::Type::Columns);
    double mayor = 0;
    for (QAbstractSeries* serie : hijo<QChartView>(frm, "vistaRiegos")->chart()->series()) {
        if (auto* columnas = qobject_cast<QBarSeries*>(serie)) {
            for (QBarSet* set : columnas->barSets())
                for (int i = 0; i < set->count(); ++i) mayor = std::max(mayor, set->at(i));
            continue;
        }
        ASSERT_NE(qobject_cast<QXYSeries*>(serie), nullptr);
        for (const QPointF& pt : qobject_cast<QXYSeries*>(serie)->points())
            mayor = std::max(mayor, pt.y());
    }
    EXPECT_NEAR(mayor, 50.0, 1e-9) << "February's 720 of 1,440 m³, in percent";
    {
        // The chart as a PNG, whatever extension the name had; Cancelar writes nothing.
        QTemporaryDir png;
        ui.archivo = png.filePath("grafica.txt");
        pulsar(boton(frm, "actGuardarGrafica"));
        EXPECT_TRUE(ui.errores.isEmpty()) << ui.errores.join('\n').toStdString();
        const QImage imagen(png.filePath("grafica.png"));
        ASSERT_FALSE(imagen.isNull());
        EXPECT_EQ(imagen.size(), hijo<QChartView>(frm, "vistaRiegos")->size() *
                                     hijo<QChartView>(frm, "vistaRiegos")->devicePixelRatioF());
        ui.archivo.clear();
        pulsar(boton(frm, "actGuardarGrafica"));
        EXPECT_EQ(QDir(png.path()).entryList(QDir::Files).size(), 1);
    }
    if (const QByteArray dir = qgetenv("ZANJETA_CAPTURAS"); !dir.isEmpty()) {
        frm.resize(900, 640);
        ocioso(100);
        frm.grab().save(QDir(QString::fromUtf8(dir)).filePath("riegos-mes-porcentaje.png"));
    }

    // Ctrl+C over the first two rows and every column.
    QAbstractItemView* v = g.view();
    const QModelIndex a = g.model()->index(0, 0),
                      b = g.model()->index(1, g.model()->columnCount() - 1);
    v->selectionModel()->select(QItemSelection(a, b), QItemSelectionModel::ClearAndSelect);
    v->setFocus();
    QTest::keySequence(v, QKeySequence::Copy);
    const QString copiado = QApplication::clipboard()->text();
    const QStringList lineas = copiado.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lineas.size(), 2) << copiado.toStdString();
    EXPECT_EQ(lineas[0].split('\t'), t[1].split(" | "));
    EXPECT_EQ(lineas[1].split('\t'), t[2].split(" | "));

    // February's total: its irrigation, read-only, exportable.
    const int febrero = p.find(Area::Row, {2});
    ASSERT_GT(febrero, 0);
    QDialog* d = frm.Detalle(febrero, 0);
    ASSERT_NE(d, nullptr);
    auto* grid = d->findChild<wg::DBGrid*>(QStringLiteral("grdRegistros"));
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->dataset()->recordCount(), 1);
    EXPECT_EQ(grid->dataset()->field(c::HORAS).asFloat(), 10.0);
    EXPECT_DOUBLE_EQ(grid->dataset()->field(c::VOLUMEN).asFloat(), 720.0);
    EXPECT_TRUE(grid->isReadOnly());
    QTemporaryDir dir;
    ui.archivo = dir.filePath("registros");
    pulsar(d->findChild<QPushButton*>(QStringLiteral("btnExportar")));
    EXPECT_TRUE(QFile::exists(dir.filePath("registros.xls")));
    d->close();
    EXPECT_EQ(dm->cdsConsultaUsuario.recordCount(), 3) << "the consultation's rows untouched";
}

// The server gone: the standard error box, the hourglass put back, the set
// closed and the pivot and chart empty.
TEST_F(Riegos, AFailedConsultationIsReportedAndLeavesThePivotEmpty) {
    entrar(nuevoUsuario());
    TfrmRiegos frm(*dm);
    mostrar(frm);
    pulsar(boton(frm, "actConsultar"));
    ASSERT_GT(hijo<wg::PivotGrid>(frm, "grdRiegos")->model()->rowCount(), 0);
    servidor->stop();
    pulsar(boton(frm, "actConsultar"));
    servidor->restart();
    ASSERT_EQ(ui.errores.size(), 1);
    EXPECT_TRUE(ui.errores[0].startsWith("Zanjeta: ")) << ui.errores[0].toStdString();
    EXPECT_EQ(ui.cursor, 0);
    EXPECT_FALSE(dm->cdsConsultaUsuario.isActive());
    EXPECT_EQ(hijo<wg::PivotGrid>(frm, "grdRiegos")->model()->rowCount(), 0);
    EXPECT_TRUE(hijo<QChartView>(frm, "vistaRiegos")->chart()->series().isEmpty());
}

// What the save dialog answers, and what the file then holds.
struct CasoExportar {
    const char* nombre;
    const char* elegido;  // relative to a fresh folder; empty: cancelled
    const char* escrito;  // the file written; empty: none
    bool error;
};

void PrintTo(const CasoExportar& c, std::ostream* os) {
    *os << c.nombre;
}

class Exportar : public Riegos, public ::testing::WithParamInterface<CasoExportar> {};

TEST_P(Exportar, WritesThePivotAsLaidOutAllExpanded) {
    const CasoExportar& c = GetParam();
    entrar(nuevoUsuario());
    TfrmRiegos frm(*dm);
    mostrar(frm);
    pulsar(boton(frm, "actConsultar"));
    // Collapsed on screen, expanded in the file.
    hijo<wg::PivotGrid>(frm, "grdRiegos")->pivot()->setAllExpanded(Area::Row, false);
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("ocupado.xls");  // a folder where the file would go
    ui.archivo = *c.elegido ? dir.filePath(QString::fromUtf8(c.elegido)) : QString();
    pulsar(boton(frm, "actExportar"));
    EXPECT_TRUE(ui.mensajes.isEmpty()) << "nothing is said on success";
    EXPECT_EQ(ui.errores.size(), c.error ? 1 : 0) << ui.errores.join('\n').toStdString();
    QStringList escritos = QDir(dir.path()).entryList(QDir::Files);
    EXPECT_EQ(escritos, *c.escrito ? QStringList{c.escrito} : QStringList{});
    if (!*c.escrito) return;
    const QJsonArray hojas = leerXls(dir.filePath(c.escrito))["sheets"].toArray();
    ASSERT_EQ(hojas.size(), 1);
    EXPECT_EQ(hojas[0]["name"].toString(), QFileInfo(c.escrito).completeBaseName());
    const QStringList c2 = cultivos();
    auto par = [&](const QString& a, const QString& b) { return celdas(a, b); };
    EXPECT_EQ(
        filasXls(hojas[0].toObject()),
        (QStringList{
            "text:Año | text:Semana | text:" + c2[0] + " | text:" + c2[1] + " | text:Total general",
            "number:2020 | number:53 | " + par("number:1080", "") + " | number:1080",
            "text:Total 2020 |  | " + par("number:1080", "") + " | number:1080",
            "number:2021 | number:1 | " + par("", "number:360") + " | number:360",
            "text:Total 2021 |  | " + par("", "number:360") + " | number:360",
            "text:Total general |  | " + par("number:1080", "number:360") + " | number:1440"}));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Exportar,
    ::testing::Values(CasoExportar{"ConOtraExtension", "informe.csv", "informe.xls", false},
                      CasoExportar{"SinExtension", "informe", "informe.xls", false},
                      CasoExportar{"Cancelado", "", "", false},
                      CasoExportar{"SobreUnaCarpeta", "ocupado.txt", "", true}),
    [](const auto& info) { return std::string(info.param.nombre); });

// The data module's export of a plain grid, as the climate window will use
// it: the visible columns in their order under their captions, every record,
// native types, through the same save dialog and name rule.
TEST_F(Riegos, ExportarWritesAGridsVisibleColumnsAndEveryRecord) {
    entrar(nuevoUsuario());
    dm->ConsultarRiegos();
    QWidget w;
    auto* g = new wg::DBGrid(&w);
    g->setDataset(&dm->cdsConsultaUsuario);
    namespace c = campos::consultaUsuario;
    g->setColumns({{.field = c::SIEMBRA},
                   {.field = c::FECHA},
                   {.field = c::CULTIVO},
                   {.field = c::INI},
                   {.field = c::VOLUMEN},
                   {.field = c::EA}});
    g->view()->setColumnHidden(2, true);  // CULTIVO
    w.resize(300, 60);                    // room for a row or two: the export takes all
    w.show();
    ocioso(5);
    QTemporaryDir dir;
    ui.archivo = dir.filePath("consulta.txt");
    dm->Exportar(wg::exportTable(*g));
    EXPECT_TRUE(ui.mensajes.isEmpty());
    const QJsonArray hojas = leerXls(dir.filePath("consulta.xls"))["sheets"].toArray();
    ASSERT_EQ(hojas.size(), 1);
    EXPECT_EQ(hojas[0]["name"].toString(), "consulta");
    EXPECT_EQ(filasXls(hojas[0].toObject()),
              (QStringList{"text:Siembra | text:Fecha de siembra | text:Inicio | text:Volumen | "
                           "text:EA",
                           "text:TARDIA | date:2020-12-31 00:00:00.000000 | "
                           "date:2021-01-05 07:00:00.000000 | number:360 | number:75",
                           "text:TARDIA | date:2020-12-31 00:00:00.000000 | "
                           "date:2021-02-10 07:00:00.000000 | number:720 | number:37.5",
                           "text:TEMPRANA | date:2021-01-04 00:00:00.000000 | "
                           "date:2021-03-01 07:00:00.000000 | number:360 | number:150"}));
}

// ------------------------------------------------------------------ the whole road

// From the login window, through the main window's "Consultar Riegos", the
// real save dialog and the real error box, back to the login window, and a
// second user who finds the window empty. Runs inside the application's
// loop, as the program does, so a box that would end the program is caught.
class Camino : public CaminoDeVentana<> {};

TEST_F(Camino, ConsultExportAndMeetTheErrorBoxThenTheNextUserFindsItEmpty) {
    const std::string login = "CAMINO1";
    servidor->addUser(login, "clave");
    {
        // Irrigations of the demo's shape: one sowing, two irrigations.
        Guion g;
        auto m = moduloDe(g, login);
        ASSERT_FALSE(HasFatalFailure());
        m->cdsParcela.append();
        m->cdsParcela.setValue(campos::parcela::NOMBRE, "SUR");
        m->cdsParcela.post();
        m->cdsSiembra.append();
        m->cdsSiembra.setValue(campos::siembra::NOMBRE, "INVIERNO");
        m->cdsSiembra.setValue(campos::siembra::FECHA, ds::wallClock(QDate(2019, 12, 5)));
        m->cdsSiembra.setValue(campos::siembra::ID_CULTIVO,
                               m->cdsCultivo.value(campos::cultivo::ID_CULTIVO));
        m->cdsSiembra.post();
        for (int i = 0; i < 2; ++i) {
            m->cdsRiego.append();
            m->cdsRiego.setValue(campos::riego::INI, ds::wallClock(QDate(2020, 1, 10 + i)));
            m->cdsRiego.setValue(campos::riego::HORAS, 10.0);
            m->cdsRiego.setValue(campos::riego::GASTO, 100.0);
            m->cdsRiego.setValue(campos::riego::AVANCE, 5.0);
            m->cdsRiego.post();
        }
        ASSERT_TRUE(m->GuardarSesion());
    }
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("ocupado.xls");
    int filas = -1;
    sesion(login, [&](TfrmMain& main) {
        persona.luego(
            "la ventana Riegos", [] { return enFrente<TfrmRiegos>() != nullptr; },
            [&] {
                TfrmRiegos& frm = *enFrente<TfrmRiegos>();
                pulsar(boton(frm, "actConsultar"));
                filas = hijo<wg::PivotGrid>(frm, "grdRiegos")->model()->rowCount();
                guardarComo(dir.filePath("informe.csv"));
                persona.luego(
                    "la ventana Riegos otra vez", [] { return enFrente<TfrmRiegos>() != nullptr; },
                    [&] {
                        // Into a folder's place: the error box, and the window goes on.
                        guardarComo(dir.filePath("ocupado.csv"));
                        persona.luego(
                            "la caja de error", [] { return caja("ocupado.xls"); },
                            [] {
                                QMessageBox* b = caja("ocupado.xls");
                                EXPECT_EQ(b->icon(), QMessageBox::Critical);
                                EXPECT_EQ(b->windowTitle(), "Zanjeta");
                                pulsar(b->button(QMessageBox::Ok));
                            });
                        persona.luego(
                            "la ventana Riegos tras el error",
                            [] { return enFrente<TfrmRiegos>() != nullptr; },
                            [&] {
                                enFrente<TfrmRiegos>()->close();
                                persona.luego(
                                    "la ventana principal de nuevo",
                                    [] { return enFrente<TfrmMain>() != nullptr; },
                                    [&] { pulsar(boton(main, "actSalir")); });
                            });
                        pulsar(boton(*enFrente<TfrmRiegos>(), "actExportar"));
                    });
                pulsar(boton(frm, "actExportar"));
            });
        pulsar(boton(main, "actRiegos"));
    });
    EXPECT_EQ(filas, 2);  // 2019 (its week 49 under it) and the grand total
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"informe.xls"});
    const QJsonArray hojas = leerXls(dir.filePath("informe.xls"))["sheets"].toArray();
    ASSERT_EQ(hojas.size(), 1);
    EXPECT_EQ(hojas[0]["name"].toString(), "informe");
    EXPECT_EQ(filasXls(hojas[0].toObject()).value(1).section(" | ", 0, 1),
              "number:2019 | number:49");

    // The next user, in the same program: the window is empty until "Consultar".
    servidor->addUser("CAMINO2", "clave");
    int filasDelSiguiente = -1;
    sesion("CAMINO2", [&](TfrmMain& main) {
        persona.luego(
            "la ventana Riegos", [] { return enFrente<TfrmRiegos>() != nullptr; },
            [&] {
                TfrmRiegos& frm = *enFrente<TfrmRiegos>();
                filasDelSiguiente = hijo<wg::PivotGrid>(frm, "grdRiegos")->model()->rowCount();
                EXPECT_TRUE(hijo<QChartView>(frm, "vistaRiegos")->chart()->series().isEmpty());
                frm.close();
                persona.luego(
                    "la ventana principal", [] { return enFrente<TfrmMain>() != nullptr; },
                    [&] { pulsar(boton(main, "actSalir")); });
            });
        pulsar(boton(main, "actRiegos"));
    });
    EXPECT_EQ(filasDelSiguiente, 0);
}

// A grower's road through the window: the years ordered by their volume from
// the year header's menu, the first one kept through the real input box (a
// Cancelar first, which changes nothing), the chart's type chosen with the
// keyboard, and the export through the real save dialog, the top N written
// above the table; the program's quit rules throughout.
TEST_F(Camino, OrderTopNChartTypeAndExportThroughTheRealBoxes) {
    const std::string login = "CAMINO3";
    servidor->addUser(login, "clave");
    {
        // Two sowings: 2019 with two irrigations (7,200 m³), 2020 with three (10,800 m³).
        Guion g;
        auto m = moduloConectado(g, servidor->port());
        ASSERT_EQ(m->VerificaLogin(QString::fromStdString(login), "clave"), 1);
        m->Login();
        m->cdsParcela.append();
        m->cdsParcela.setValue(campos::parcela::NOMBRE, "NORTE");
        m->cdsParcela.post();
        for (const auto& [nombre, fecha, riegos] :
             {std::tuple{"INVIERNO", QDate(2019, 12, 5), 2},
              std::tuple{"PRIMAVERA", QDate(2020, 3, 2), 3}}) {
            m->cdsSiembra.append();
            m->cdsSiembra.setValue(campos::siembra::NOMBRE, nombre);
            m->cdsSiembra.setValue(campos::siembra::FECHA, ds::wallClock(fecha));
            m->cdsSiembra.setValue(campos::siembra::ID_CULTIVO,
                                   m->cdsCultivo.value(campos::cultivo::ID_CULTIVO));
            m->cdsSiembra.post();
            for (int i = 0; i < riegos; ++i) {
                m->cdsRiego.append();
                m->cdsRiego.setValue(campos::riego::INI, ds::wallClock(fecha.addDays(10 + i)));
                m->cdsRiego.setValue(campos::riego::HORAS, 10.0);
                m->cdsRiego.setValue(campos::riego::GASTO, 100.0);
                m->cdsRiego.setValue(campos::riego::AVANCE, 5.0);
                m->cdsRiego.post();
            }
        }
        ASSERT_TRUE(m->GuardarSesion());
    }
    QTemporaryDir dir;
    QStringList ordenados, cortados;
    int topCancelado = -1;
    wg::PivotChartLink::Type automatico{}, elegido{};
    sesion(login, [&](TfrmMain& main) {
        persona.luego(
            "la ventana Riegos", [] { return enFrente<TfrmRiegos>() != nullptr; },
            [&] {
                TfrmRiegos& frm = *enFrente<TfrmRiegos>();
                pulsar(boton(frm, "actConsultar"));
                wg::PivotGrid* g = hijo<wg::PivotGrid>(frm, "grdRiegos");
                g->moveField(QStringLiteral("NO_FECHA"), Area::Filter);
                clics::elegir(g->header(QStringLiteral("ANIO")),
                              {"Ordenar", "Por Volumen, de mayor a menor"});
                ordenados = hijo<wg::PivotChartLink>(frm, "enlaceGrafica")->categories();
                clics::teclearNumero({});
                clics::elegir(g->header(QStringLiteral("ANIO")),
                              {"Mostrar elementos", "Los primeros…"});
                clics::esperar(100);
                topCancelado = g->pivot()->field(g->pivot()->fieldIndex("ANIO")).top;
                clics::teclearNumero(QStringLiteral("1"));
                clics::elegir(g->header(QStringLiteral("ANIO")),
                              {"Mostrar elementos", "Los primeros…"});
                clics::esperar(100);
                cortados = hijo<wg::PivotChartLink>(frm, "enlaceGrafica")->categories();
                automatico = hijo<wg::PivotChartLink>(frm, "enlaceGrafica")->shownType();
                auto* tipo = hijo<QComboBox>(frm, "cmbTipoGrafica");
                tipo->setFocus();
                QTest::keyClick(tipo, Qt::Key_End);  // "Líneas"
                elegido = hijo<wg::PivotChartLink>(frm, "enlaceGrafica")->shownType();
                guardarComo(dir.filePath("mejor.xls"));
                persona.luego(
                    "la ventana Riegos tras exportar",
                    [] { return enFrente<TfrmRiegos>() != nullptr; },
                    [&] {
                        enFrente<TfrmRiegos>()->close();
                        persona.luego(
                            "la ventana principal de nuevo",
                            [] { return enFrente<TfrmMain>() != nullptr; },
                            [&] { pulsar(boton(main, "actSalir")); });
                    });
                pulsar(boton(frm, "actExportar"));
            });
        pulsar(boton(main, "actRiegos"));
    });
    EXPECT_EQ(ordenados, (QStringList{"2020", "2019"}));
    EXPECT_EQ(topCancelado, 0) << "Cancelar keeps every year";
    EXPECT_EQ(cortados, QStringList{"2020"});
    EXPECT_EQ(automatico, wg::PivotChartLink::Type::Columns) << "years are periods";
    EXPECT_EQ(elegido, wg::PivotChartLink::Type::Lines);
    const QJsonArray hojas = leerXls(dir.filePath("mejor.xls"))["sheets"].toArray();
    ASSERT_EQ(hojas.size(), 1);
    const QStringList filas = filasXls(hojas[0].toObject());
    ASSERT_GE(filas.size(), 4) << filas.join('\n').toStdString();
    EXPECT_EQ(filas[0].section(" | ", 0, 0), "text:Año: el mayor por Volumen");
    EXPECT_EQ(filas[2].section(" | ", 0, 0), "text:Año");
    EXPECT_EQ(filas[3].section(" | ", 0, 0), "number:2020");
    EXPECT_EQ(filas.back().section(" | ", -1), "number:10800") << "the total of what is kept";
}

}  // namespace

int main(int argc, char** argv) {
    return prueba::ejecutarPruebasDeVentanas(argc, argv);
}
