// The climate window and the preliminary calendar against a real model
// server on loopback with the demo weather (station 301, Maricopa): the
// climate window's frame, its two messages, the consultation, the column
// items and the export of the visible columns read back by xlrd, the
// climate report before and after a consultation, the rows across windows
// and sessions; the calendar's parameters, overlay, calculated fields and
// footer; then both windows from the main window's commands through the
// real boxes and save dialog, under the application's quit rules.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "app/ufrmLogin.h"
#include "camino.h"
#include "data/calendario.h"
#include "data/udmData.h"
#include "dataset/datasetmodel.h"
#include "dataset/values.h"
#include "guion.h"
#include "leerxls.h"
#include "mail/informes.h"
#include "mail/ufrmCorreos.h"
#include "moduloprueba.h"
#include "persona.h"
#include "platform/widgets/dateedit.h"
#include "platform/widgets/dbeditors.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/ribbon.h"
#include "testserver.h"
#include "ui/interaccionqt.h"
#include "ui/ufrmClima.h"
#include "ui/ufrmMain.h"
#include "ui/ufrmPlan.h"

// The test framework finds PrintTo through the namespace of the argument's type, and QString lives
// in the global one. These overloads therefore have to stay outside the anonymous namespace below,
// or a failed comparison would print the string in the framework's generic form.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
// Puts one item on each line, so that in a failed comparison of long row or caption lists the item
// that differs can be found by eye.
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << "\n  " << l.join(QStringLiteral("\n  ")).toStdString() << "\n";
}

namespace {

using namespace prueba;
namespace l = campos::lamina;

// Flattens one row of the sheet into "type:value" strings, for example "text:Fecha", so a
// comparison also covers the type the cell was stored with. `fila` counts from 0, the captions
// being row 0, and has to be a row that exists.
QStringList filaXls(const QJsonObject& hoja, int fila) {
    QStringList celdas;
    for (const QJsonValue& c : hoja["rows"].toArray()[fila].toArray()) {
        const QJsonArray a = c.toArray();
        // A cell comes as an array with its type first and its value second. One with fewer than
        // two items becomes an empty string instead of being skipped, so positions in the list
        // still match the columns. Going through a variant turns numbers and texts alike into
        // text.
        celdas << (a.size() > 1 ? a[0].toString() + ':' + a[1].toVariant().toString() : QString());
    }
    return celdas;
}

// The grid's cell as shown.
QString celda(wg::DBGrid* g, int fila, int columna) {
    // Asks the delegate that paints the cell, so the result includes the column's number or date
    // format and its upper case, which the dataset's own value lacks. A view with another kind of
    // delegate gives an empty string.
    auto* d = qobject_cast<wg::GridDelegate*>(g->view()->itemDelegate());
    return d ? d->cellText(g->model()->index(fila, columna)) : QString();
}

// The calendar's table and its footer line, by their names.
wg::DBGrid* rejilla(TfrmPlan& frm) {
    return frm.findChild<wg::DBGrid*>(QStringLiteral("grdPlan"));
}
QLabel* pie(TfrmPlan& frm) {
    return frm.findChild<QLabel*>(QStringLiteral("lblPie"));
}

// Shows a window that asks the server once it is on screen, and waits for that answer.
template <class Ventana>
void abrirVentana(Ventana& frm) {
    // Showing comes first because the call to the server starts only then. The wait runs the event
    // loop until `abriendo` turns false, for at most 30 seconds. The final assertion leaves only
    // this helper, not the test that called it, which goes on with its own checks.
    mostrar(frm);
    EXPECT_TRUE(frm.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frm.abriendo(); }, 30000))
        << "the window's first call never ended";
}

// Clicks a check item on its box, as a person does: past a short caption
// the item's width does not take clicks.
void marcar(QCheckBox* c) {
    ocioso(30);
    // The click lands 8 pixels from the left edge at half the height, which is on the box itself.
    // It toggles the item, so marking the same item twice brings it back to where it was.
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(8, c->height() / 2));
}

// A user of the demo's shape: one plot at station 301 (state 3), one sowing
// of the demo's first crop type with area, flow and moisture, and the given
// irrigations, sent to the server.
struct Usuario {
    // The login to enter with, followed by the keys of the records the sowing was built on.
    // `entrar` needs them to put the catalogues of another module on the same records.
    std::string login;
    QVariant tipo, cultivo, sistema;
};

// The defaults describe an ordinary sowing, and a test changes only the fields it is about. Flow,
// available water and efficiency are variants so that a case can pass a null for a value the user
// never recorded, which is not the same input as zero.
struct SiembraDePrueba {
    QDate fecha = QDate(2020, 3, 2);
    int riegos = 0;
    QVariant gasto = 120.0;
    QVariant haParcela = 0.14;
    QVariant eficiencia = 65.0;
};

// Builds the data in a module of its own and saves it, so the test's module later receives it
// through the login like any user's data. The returned keys describe the records used. Each call
// takes a new login, which keeps one test's rows out of another's.
Usuario nuevoUsuario(const SiembraDePrueba& s) {
    Usuario u{nuevoLogin("CLIMA"), {}, {}, {}};
    // Declared before the module that is built on it, so it is destroyed after it.
    Guion g;
    auto m = moduloDe(g, u.login);
    m->cdsParcela.append();
    m->cdsParcela.setValue(campos::parcela::NOMBRE, "LOTE NORTE");
    m->cdsParcela.setValue(campos::parcela::ID_ESTADO, 3);
    m->cdsParcela.setValue(campos::parcela::ID_ESTACION, "301");
    m->cdsParcela.setValue(campos::parcela::SUPERFICIE, 24.5);
    m->cdsParcela.setValue(campos::parcela::HA, s.haParcela);
    m->cdsParcela.post();
    // The sowing takes the first crop and the first type instead of fixed keys. The keys are read
    // from the records and kept, because the sowing below and the later `entrar` must agree on
    // them.
    m->cdsCultivo.first();
    u.cultivo = m->cdsCultivo.value(campos::cultivo::ID_CULTIVO);
    m->cdsTipo.first();
    u.tipo = m->cdsTipo.value(campos::tipo::ID_TIPO);
    u.sistema = m->cdsTipo.value(campos::tipo::ID_SISTEMA);
    m->cdsSiembra.append();
    m->cdsSiembra.setValue(campos::siembra::NOMBRE, "PRIMAVERA");
    m->cdsSiembra.setValue(campos::siembra::FECHA, ds::wallClock(s.fecha));
    m->cdsSiembra.setValue(campos::siembra::ID_CULTIVO, u.cultivo);
    m->cdsSiembra.setValue(campos::siembra::ID_TIPO, u.tipo);
    m->cdsSiembra.setValue(campos::siembra::SUPERFICIE, 22.5);
    m->cdsSiembra.setValue(campos::siembra::GASTO, s.gasto);
    m->cdsSiembra.setValue(campos::siembra::EFICIENCIA, s.eficiencia);
    m->cdsSiembra.setValue(campos::siembra::HUMEDAD, 70);
    m->cdsSiembra.post();
    for (int i = 0; i < s.riegos; ++i) {
        m->cdsRiego.append();
        // Irrigation i falls 10 + 15·i days after the sowing, at 7:00. With the default date of 2
        // March 2020 that gives 12 March, 27 March, 11 April and so on, already in date order.
        m->cdsRiego.setValue(campos::riego::INI,
                             ds::wallClock(s.fecha.addDays(10 + 15 * i), QTime(7, 0)));
        m->cdsRiego.setValue(campos::riego::HORAS, 10.0);
        m->cdsRiego.setValue(campos::riego::GASTO, 120.0);
        m->cdsRiego.setValue(campos::riego::AVANCE, 22.5);
        // The depth grows with the index, 5, 6, 7 and so on, so each irrigation can be told from
        // the others once the calendar has mixed it with the server's rows.
        m->cdsRiego.setValue(campos::riego::LAMINA, 5.0 + i);
        m->cdsRiego.post();
    }
    // A non-fatal check, since the fatal kind cannot be used in a function that returns a value. A
    // failed save is reported and the caller still gets the user.
    EXPECT_TRUE(m->GuardarSesion());
    return u;
}

class Base : public ConServidor<Con::DemoYClima> {
  protected:
    Guion ui;
    // The initialiser uses both `ui` and the running server's port, so `ui` has to be declared
    // above it. In that order the module is also destroyed before the object it was built on.
    std::unique_ptr<TdmData> dm = moduloConectado(ui, servidor->port());

    // Logs in and puts the catalogues where the main window's lookups would:
    // on the sowing's crop type, the plot's station and a subsystem of the
    // type's irrigation system with its maximum efficiency.
    void entrar(const Usuario& u) {
        // The qualified name is needed because this method hides the free function of the same
        // name. The wrapper is needed too: a fatal failure inside a called function does not stop
        // the caller by itself, and the lookups below would run without a session.
        ASSERT_NO_FATAL_FAILURE(prueba::entrar(*dm, u.login));
        dm->cdsParcela.first();
        dm->cdsSiembra.first();
        // Each lookup is checked, because a failed one would leave its catalogue on some other
        // record and the windows would then work with that record's values.
        ASSERT_TRUE(dm->cdsCultivo.locate(campos::cultivo::ID_CULTIVO, u.cultivo));
        ASSERT_TRUE(dm->cdsTipo.locate(campos::tipo::ID_TIPO, u.tipo));
        ASSERT_TRUE(dm->cdsEstado.locate(campos::estado::ID_ESTADO, 3));
        ASSERT_TRUE(dm->cdsEstacion.locate(campos::estacion::ID_ESTACION, 301));
        ASSERT_TRUE(dm->cdsSistema.locate(campos::sistema::ID_SISTEMA, u.sistema));
        dm->cdsSubsistema.first();
    }
};

// ------------------------------------------------------------------ the climate window

class Clima : public Base {};

// The end is the server's today (the test server's is 15/06/2020), not this
// computer's; the window can be resized and every caption fits at its size.
TEST_F(Clima, OpensAsLaidOutOnTheSowingsDateAndTheServersToday) {
    entrar(nuevoUsuario({}));
    // Only the length of this copy matters. Cutting the later log at that length leaves what was
    // written since, so calls made by the login do not count as the window's.
    const QByteArray antes = servidor->log();
    TfrmClima frm(*dm);
    // Some idle time passes between building and showing the window, so that a call deferred to
    // the event loop by the constructor would show in the log as well.
    ocioso(50);
    EXPECT_FALSE(servidor->log().mid(antes.size()).contains("GetHoy")) << "asked before shown";
    abrirVentana(frm);
    ocioso(50);
    EXPECT_TRUE(servidor->log().mid(antes.size()).contains("GetHoy")) << "shown, it asks";
    EXPECT_EQ(frm.windowTitle(), "Clima");
    EXPECT_EQ(frm.size(), QSize(900, 520));
    EXPECT_EQ(frm.minimumSize(), QSize(720, 467));
    EXPECT_GT(frm.maximumWidth(), 900) << "a border that can be dragged";
    frm.resize(1100, 600);
    ocioso(5);
    EXPECT_EQ(frm.size(), QSize(1100, 600));
    frm.resize(900, 520);
    ocioso(5);
    // Each column has to be at least as wide as its caption measured in the header's own font.
    // This is checked after the window is back at its opening size, since the resize above could
    // have changed the widths.
    for (int c = 0; c < hijo<wg::DBGrid>(frm, "grdClima")->model()->columnCount(); ++c) {
        const QString t =
            hijo<wg::DBGrid>(frm, "grdClima")->model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_GE(hijo<wg::DBGrid>(frm, "grdClima")->view()->columnWidth(c),
                  hijo<wg::DBGrid>(frm, "grdClima")
                      ->view()
                      ->horizontalHeader()
                      ->fontMetrics()
                      .horizontalAdvance(t))
            << t.toStdString() << " is cut";
    }
    // The viewport's corner is mapped to the window's coordinates, because its own position is
    // relative to its parent and could not be compared with the window's width.
    const QRect grid(
        hijo<wg::DBGrid>(frm, "grdClima")->view()->viewport()->mapTo(&frm, QPoint(0, 0)),
        hijo<wg::DBGrid>(frm, "grdClima")->view()->viewport()->size());
    EXPECT_LE(grid.right(), frm.width()) << "the last column inside the window";
    auto* cinta = frm.findChild<wg::Ribbon*>(QStringLiteral("cinta"));
    ASSERT_NE(cinta, nullptr);
    EXPECT_EQ(cinta->height(), 122);
    EXPECT_EQ(cinta->tabText(0), "Consulta");
    ASSERT_NE(cinta->group("Clima"), nullptr);
    QStringList botones;
    // A line break inside a button's caption is turned into a space so that caption and tooltip
    // fit one comparable string, as in "Exportar a excel / Exportar a excel".
    for (wg::RibbonButton* b : cinta->group("Clima")->buttons())
        botones << b->text().replace('\n', ' ') + " / " + b->toolTip();
    EXPECT_EQ(botones, (QStringList{"Consultar / Consultar", "Exportar a excel / Exportar a excel",
                                    "Enviar por correo / Enviar por correo"}));
    QStringList items;
    for (QCheckBox* c : {hijo<QCheckBox>(frm, "chkFecha"), hijo<QCheckBox>(frm, "chkEto"),
                         hijo<QCheckBox>(frm, "chkTemp"), hijo<QCheckBox>(frm, "chkDGC"),
                         hijo<QCheckBox>(frm, "chkAcumulado"), hijo<QCheckBox>(frm, "chkEtapa"),
                         hijo<QCheckBox>(frm, "chkEstimado")})
        items << c->text() + (c->isChecked() ? " [x]" : " [ ]");
    EXPECT_EQ(items,
              (QStringList{"Fecha [x]", "Eto [x]", "Temperatura [x]", "Grados día [x]",
                           "Grados día acumulados [x]", "Etapa Fenológica [x]", "Estimado [x]"}));
    // The start comes from the default sowing date, 2 March 2020, and the text also fixes the
    // day/month/year order of the editor.
    EXPECT_EQ(hijo<wg::DateEdit>(frm, "dtpInicial")->text(), "02/03/2020");
    EXPECT_EQ(hijo<wg::DateEdit>(frm, "dtpFinal")->value(), ds::wallClock(QDate(2020, 6, 15)));
    EXPECT_TRUE(hijo<wg::DBTextEdit>(frm, "txtTumin")->isReadOnly());
    EXPECT_EQ(hijo<wg::DBTextEdit>(frm, "txtTumin")->text(),
              dm->cdsTipo.field(campos::tipo::TUMIN).displayText());
    EXPECT_FALSE(hijo<wg::DBTextEdit>(frm, "txtTumax")->text().isEmpty());
    QStringList cabeceras;
    for (int c = 0; c < hijo<wg::DBGrid>(frm, "grdClima")->model()->columnCount(); ++c)
        cabeceras
            << hijo<wg::DBGrid>(frm, "grdClima")->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(cabeceras, (QStringList{"Fecha", "Eto (mm/día)", "Temperatura (°C)", "°D", "Σ °D",
                                      "Etapa Fenológica", "Estimado"}));
    // No consultation has been made in this session yet, so opening the window must not bring any
    // rows by itself.
    EXPECT_EQ(hijo<wg::DBGrid>(frm, "grdClima")->model()->rowCount(), 0);
}

// Across the end of the station's record (31/12/2020): the observed days
// plain, the climatology's ticked and shaded.
TEST_F(Clima, DaysFromTheClimatologyAreMarkedAndShaded) {
    entrar(nuevoUsuario({}));
    TfrmClima frm(*dm);
    abrirVentana(frm);
    // The five days are 29, 30 and 31 December, which are on record, then 1 and 2 January, which
    // are not. Rows 3 and 4 are therefore the estimated ones in the table of expected values
    // below.
    hijo<wg::DateEdit>(frm, "dtpInicial")->setText("29/12/2020");
    hijo<wg::DateEdit>(frm, "dtpFinal")->setText("02/01/2021");
    pulsar(boton(frm, "actConsultar"));
    EXPECT_TRUE(ui.errores.isEmpty()) << ui.errores.join('\n').toStdString();
    ASSERT_EQ(dm->cdsClima.recordCount(), 5);
    // The column is found by its field and then required to be the seventh, since the loop below
    // and the other tests address columns by number.
    const int columna = hijo<wg::DBGrid>(frm, "grdClima")->columnOfField(campos::clima::ESTIMADO);
    ASSERT_EQ(columna, 6);
    const bool estimado[] = {false, false, false, true, true};
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(
            dm->cdsClima.valueAt(r, dm->cdsClima.fieldIndex(campos::clima::ESTIMADO)).toBool(),
            estimado[r])
            << r;
        // The first, a middle and the last column stand for the whole row: the shade must cover
        // the row and not just the tick. A day on record must have no background of its own at
        // all, hence the test on the optional value.
        for (int c : {0, 4, columna})
            EXPECT_EQ(hijo<wg::DBGrid>(frm, "grdClima")->cellBackground(r, c).has_value(),
                      estimado[r])
                << r << "," << c;
    }
}

// Which editor is emptied, and the one message "Consultar" then shows,
// without calling the server.
struct CasoFechas {
    const char* nombre;
    // Both flags may be set together. That case expects the message for the start date alone,
    // which proves that the checks stop at the first missing date.
    bool sinInicial, sinFinal;
    const char* mensaje;
};
// Gives reports the name of the case, where the framework would otherwise print the bytes of the
// struct.
void PrintTo(const CasoFechas& c, std::ostream* os) {
    *os << c.nombre;
}
class Fechas : public Clima, public ::testing::WithParamInterface<CasoFechas> {};

// Opens the window with valid dates first and empties the editors afterwards, so the dates filled
// in on opening cannot overwrite the emptied state.
TEST_P(Fechas, AMissingDateIsSaidOnceAndNothingIsAsked) {
    const CasoFechas& c = GetParam();
    entrar(nuevoUsuario({}));
    TfrmClima frm(*dm);
    abrirVentana(frm);
    if (c.sinInicial) hijo<wg::DateEdit>(frm, "dtpInicial")->clear();
    if (c.sinFinal) hijo<wg::DateEdit>(frm, "dtpFinal")->clear();
    pulsar(boton(frm, "actConsultar"));
    // The comparison is with a list of exactly one message, so a second message after the first
    // would fail as well.
    EXPECT_EQ(ui.mensajes, QStringList{c.mensaje});
    EXPECT_TRUE(ui.errores.isEmpty());
    EXPECT_EQ(ui.cursor, 0);
    // Nothing was consulted earlier in this session, so a dataset that is still inactive can only
    // mean that the click did not fill it.
    EXPECT_FALSE(dm->cdsClima.isActive()) << "no call was made";
}

// The three ways in which at least one date is missing. The start is looked at first, so "Ambas"
// and "Inicial" share their message.
INSTANTIATE_TEST_SUITE_P(
    Casos, Fechas,
    ::testing::Values(CasoFechas{"Ambas", true, true, "Debe seleccionar una fecha inicial"},
                      CasoFechas{"Inicial", true, false, "Debe seleccionar una fecha inicial"},
                      CasoFechas{"Final", false, true, "Debe seleccionar una fecha final"}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(Clima, ConsultarFillsOneRowADayAndFocusesTheLast) {
    entrar(nuevoUsuario({}));
    TfrmClima frm(*dm);
    abrirVentana(frm);
    // Both ends count: from 2 to 31 March there are 30 days. Record numbers start at 0, so the
    // last day is record 29 and grid row 29.
    hijo<wg::DateEdit>(frm, "dtpFinal")->setText("31/03/2020");
    pulsar(boton(frm, "actConsultar"));
    EXPECT_TRUE(ui.errores.isEmpty()) << ui.errores.join('\n').toStdString();
    EXPECT_TRUE(ui.mensajes.isEmpty());
    EXPECT_EQ(ui.cursor, 0);
    ASSERT_EQ(dm->cdsClima.recordCount(), 30);
    EXPECT_EQ(dm->cdsClima.recNo(), 29);
    // The dataset's current record and the grid's current row are checked separately, because a
    // user who sends the report relies on both pointing at the same day.
    EXPECT_EQ(hijo<wg::DBGrid>(frm, "grdClima")->view()->currentIndex().row(), 29);
    EXPECT_EQ(celda(hijo<wg::DBGrid>(frm, "grdClima"), 0, 0), "02/03/2020");
    EXPECT_EQ(celda(hijo<wg::DBGrid>(frm, "grdClima"), 29, 0), "31/03/2020");
    // Read from the current record, which is the last day after a consultation. The comparison
    // below shows that the upper case belongs to the grid's display and not to the stored stage.
    const QString etapa = dm->cdsClima.field(campos::clima::ETAPA).asString();
    EXPECT_FALSE(etapa.isEmpty());
    EXPECT_EQ(celda(hijo<wg::DBGrid>(frm, "grdClima"), 29, 5), etapa.toUpper());
    // A start after the end goes as it is; the server answers with no days.
    hijo<wg::DateEdit>(frm, "dtpInicial")->setText("10/04/2020");
    // 10 April lies after the end date of 31 March still in the other editor. The window must not
    // turn this into a message of its own, unlike a missing date.
    pulsar(boton(frm, "actConsultar"));
    EXPECT_TRUE(ui.mensajes.isEmpty());
}

// The hidden columns, by item, and the captions the file then has.
struct CasoColumnas {
    const char* nombre;
    // The same number serves as index into the check items and as column of the grid, so the two
    // must keep one order.
    std::vector<int> ocultas;  // 0 Fecha .. 5 Etapa, 6 Estimado
    QStringList cabeceras;
};
void PrintTo(const CasoColumnas& c, std::ostream* os) {
    *os << c.nombre;
}
class Columnas : public Clima, public ::testing::WithParamInterface<CasoColumnas> {};

// Follows one set of hidden columns through the check items, the grid, the exported file and back.
// An empty set runs the same steps and gives the full export to compare with.
TEST_P(Columnas, AnItemHidesItsColumnAndTheExportLeavesItOut) {
    const CasoColumnas& c = GetParam();
    entrar(nuevoUsuario({}));
    TfrmClima frm(*dm);
    abrirVentana(frm);
    // From 2 to 11 March makes 10 rows, few enough for a short file and enough to see that the
    // export is not limited to the current one.
    hijo<wg::DateEdit>(frm, "dtpFinal")->setText("11/03/2020");
    pulsar(boton(frm, "actConsultar"));
    ASSERT_EQ(dm->cdsClima.recordCount(), 10);
    // Listed in the order of the grid's columns, so that item i governs column i in the loops
    // below. A changed column order has to be repeated here.
    QCheckBox* items[] = {hijo<QCheckBox>(frm, "chkFecha"),     hijo<QCheckBox>(frm, "chkEto"),
                          hijo<QCheckBox>(frm, "chkTemp"),      hijo<QCheckBox>(frm, "chkDGC"),
                          hijo<QCheckBox>(frm, "chkAcumulado"), hijo<QCheckBox>(frm, "chkEtapa"),
                          hijo<QCheckBox>(frm, "chkEstimado")};
    // The items start checked, as the layout test requires, so one click hides the column.
    for (int i : c.ocultas) marcar(items[i]);
    for (int i = 0; i < 7; ++i) {
        const bool oculta = std::find(c.ocultas.begin(), c.ocultas.end(), i) != c.ocultas.end();
        EXPECT_EQ(hijo<wg::DBGrid>(frm, "grdClima")->view()->isColumnHidden(i), oculta) << i;
        EXPECT_EQ(items[i]->isChecked(), !oculta) << i;
    }
    EXPECT_EQ(dm->cdsClima.recNo(), 9) << "the record set is not touched";
    QTemporaryDir dir;
    // The name is given without an extension and the file is then read as "clima.xls", so the
    // export has to add the extension itself.
    ui.archivo = dir.filePath("clima");
    pulsar(boton(frm, "actExportar"));
    EXPECT_TRUE(ui.errores.isEmpty()) << ui.errores.join('\n').toStdString();
    const QJsonArray hojas = leerXls(dir.filePath("clima.xls"))["sheets"].toArray();
    ASSERT_EQ(hojas.size(), 1);
    const QJsonObject hoja = hojas[0].toObject();
    // One row of captions and 10 days make 11, although the current record was the last one when
    // the export began.
    EXPECT_EQ(hoja["rows"].toArray().size(), 11) << "the captions and every row";
    QStringList cabeceras = filaXls(hoja, 0);
    // The prefix is the cell type put in front by `filaXls`. It is dropped so the captions can be
    // compared with the plain ones of the case.
    for (QString& t : cabeceras) t.remove(QStringLiteral("text:"));
    EXPECT_EQ(cabeceras, c.cabeceras);
    // Shown again: back in the grid at its place.
    for (int i : c.ocultas) marcar(items[i]);
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE(hijo<wg::DBGrid>(frm, "grdClima")->view()->isColumnHidden(i)) << i;
}

// The cases hide nothing, the first column, three neighbouring columns in the middle, and all but
// one. They show that the file closes the gap wherever the missing columns were, with no empty
// column left behind.
INSTANTIATE_TEST_SUITE_P(
    Casos, Columnas,
    ::testing::Values(CasoColumnas{"Todas",
                                   {},
                                   {"Fecha", "Eto (mm/día)", "Temperatura (°C)", "°D", "Σ °D",
                                    "Etapa Fenológica", "Estimado"}},
                      CasoColumnas{"SinFecha",
                                   {0},
                                   {"Eto (mm/día)", "Temperatura (°C)", "°D", "Σ °D",
                                    "Etapa Fenológica", "Estimado"}},
                      CasoColumnas{"SinGradosNiEtapa",
                                   {3, 4, 5},
                                   {"Fecha", "Eto (mm/día)", "Temperatura (°C)", "Estimado"}},
                      CasoColumnas{"SoloEtapa", {0, 1, 2, 3, 4, 6}, {"Etapa Fenológica"}}),
    [](const auto& info) { return std::string(info.param.nombre); });

// "Enviar por correo" opens the mail window with the climate report of the
// focused day: before any consultation the last six lines hold their prefixes alone.
TEST_F(Clima, TheReportHasNineLinesBeforeAndAfterAConsultation) {
    entrar(nuevoUsuario({}));
    TfrmClima frm(*dm);
    abrirVentana(frm);
    VigiaDeSalida vigia;
    // Installed once for the two runs of the event loop below and taken off after the second,
    // while the object still exists.
    qApp->installEventFilter(&vigia);
    Persona persona;
    auto informe = [&](QString* asunto, QStringList* lineas) {
        // The step that handles the mail window is queued before the click that opens it. A window
        // that holds its caller would otherwise keep the code from ever reaching the step that
        // closes it. The pointers are captured by value, because the lambda's own parameters may
        // be gone when the step runs.
        persona.luego(
            "la ventana de correos", [] { return enFrente<TfrmCorreos>() != nullptr; },
            [asunto, lineas] {
                TfrmCorreos* c = enFrente<TfrmCorreos>();
                *asunto = c->Mensaje.subject();
                *lineas = c->Mensaje.body();
                // The subject and the body were copied just before this, since the window may not
                // outlive its closing.
                c->close();
            });
        pulsar(boton(frm, "actEnviarCorreo"));
    };
    QString asunto, asunto2;
    QStringList antes, despues;
    // The first report is taken before any consultation, and the same steps are repeated after
    // one. Separate variables keep the first lines for the comparison of lengths at the end.
    enElBucle([&] { informe(&asunto, &antes); }, persona, vigia);
    EXPECT_EQ(asunto, "Clima — LOTE NORTE, PRIMAVERA");
    EXPECT_EQ(antes, (QStringList{"Parcela: LOTE NORTE", "Siembra: PRIMAVERA",
                                  "Fecha inicial: 02/03/2020", "Fecha consulta: ", "Eto: ",
                                  "Temp: ", "DGC: ", "DGC Acumulados: ", "Etapa: "}));
    hijo<wg::DateEdit>(frm, "dtpFinal")->setText("11/03/2020");
    pulsar(boton(frm, "actConsultar"));
    ASSERT_EQ(dm->cdsClima.recordCount(), 10);
    enElBucle([&] { informe(&asunto2, &despues); }, persona, vigia);
    qApp->removeEventFilter(&vigia);
    // Expected dates and texts go through the report's own conversion, while the numbers below use
    // the field's display text. Both read the current record, which is the last day consulted.
    auto v = [&](const QString& campo) {
        return informes::TextoDeValor(dm->cdsClima.field(campo).value());
    };
    // Numbers as the grid shows them, with their units.
    auto n = [&](const QString& campo, const char* unidad) {
        return dm->cdsClima.field(campo).displayText() + ' ' + QString::fromUtf8(unidad);
    };
    namespace k = campos::clima;
    EXPECT_EQ(asunto2, "Clima — LOTE NORTE, PRIMAVERA");
    EXPECT_EQ(despues,
              (QStringList{"Parcela: LOTE NORTE", "Siembra: PRIMAVERA", "Fecha inicial: 02/03/2020",
                           "Fecha consulta: " + v(k::FECHA), "Eto: " + n(k::ETO, "mm/día"),
                           "Temp: " + n(k::TEMP, "°C"), "DGC: " + n(k::DGC, "°D"),
                           "DGC Acumulados: " + n(k::ACUMULADO, "°D"), "Etapa: " + v(k::ETAPA)}));
    // The comparison above takes its expected text from the same field and would accept a
    // different number format. This pattern fixes two decimals and a dot, as in "Eto: 5.25
    // mm/día".
    EXPECT_TRUE(QRegularExpression("^Eto: \\d+\\.\\d\\d mm/día$").match(despues[4]).hasMatch())
        << despues[4].toStdString();
    EXPECT_TRUE(despues[3].startsWith("Fecha consulta: 11")) << despues[3].toStdString();
    // An empty stage would satisfy the comparison above, since the expected line would be empty in
    // the same way. Being longer than the bare prefix rules that out.
    for (int i = 4; i < 9; ++i)
        EXPECT_GT(despues[i].size(), antes[i].size()) << despues[i].toStdString();
}

// The rows stay for the next window of the session, whose dates start
// afresh; a logout drops them.
TEST_F(Clima, RowsOutliveTheWindowButNotTheSession) {
    // Kept in a variable because the test logs in twice with the same user. The rows that are gone
    // at the end are then gone through the end of the session, not through a change of user.
    const Usuario u = nuevoUsuario({});
    entrar(u);
    {
        // The block destroys this window before the next is built, so the seven rows seen later
        // can only have stayed in the module.
        TfrmClima frm(*dm);
        abrirVentana(frm);
        // Both dates differ from the opening ones where it matters: 5 to 11 March gives 7 rows,
        // and the start is no longer the sowing's. The next window must show the rows but not
        // these dates.
        hijo<wg::DateEdit>(frm, "dtpInicial")->setText("05/03/2020");
        hijo<wg::DateEdit>(frm, "dtpFinal")->setText("11/03/2020");
        pulsar(boton(frm, "actConsultar"));
        ASSERT_EQ(hijo<wg::DBGrid>(frm, "grdClima")->model()->rowCount(), 7);
    }
    {
        TfrmClima frm(*dm);
        abrirVentana(frm);
        EXPECT_EQ(hijo<wg::DBGrid>(frm, "grdClima")->model()->rowCount(), 7);
        EXPECT_EQ(hijo<wg::DateEdit>(frm, "dtpInicial")->text(), "02/03/2020");
        EXPECT_EQ(hijo<wg::DateEdit>(frm, "dtpFinal")->value(), ds::wallClock(QDate(2020, 6, 15)));
    }
    dm->TerminarSesion();  // what the login window does when the session ends
    entrar(u);
    TfrmClima frm(*dm);
    abrirVentana(frm);
    EXPECT_EQ(hijo<wg::DBGrid>(frm, "grdClima")->model()->rowCount(), 0);
}

TEST_F(Clima, AFailedConsultationIsReportedAndLeavesTheGridEmpty) {
    entrar(nuevoUsuario({}));
    TfrmClima frm(*dm);
    abrirVentana(frm);
    hijo<wg::DateEdit>(frm, "dtpFinal")->setText("11/03/2020");
    pulsar(boton(frm, "actConsultar"));
    // The grid has to be filled first, otherwise finding it empty after the failure would prove
    // nothing.
    ASSERT_EQ(hijo<wg::DBGrid>(frm, "grdClima")->model()->rowCount(), 10);
    servidor->stop();
    pulsar(boton(frm, "actConsultar"));
    // Restarted before the first assertion, because a failed one leaves the test at once and the
    // server would stay stopped for the tests that follow.
    servidor->restart();
    ASSERT_EQ(ui.errores.size(), 1);
    EXPECT_TRUE(ui.errores[0].startsWith("Zanjeta: ")) << ui.errores[0].toStdString();
    EXPECT_EQ(ui.cursor, 0);
    // The failed call closes the dataset instead of keeping the ten old rows, which could be taken
    // for the answer to the new consultation.
    EXPECT_FALSE(dm->cdsClima.isActive());
    EXPECT_EQ(hijo<wg::DBGrid>(frm, "grdClima")->model()->rowCount(), 0);
}

// ------------------------------------------------------------------ the calendar

class Plan : public Base {
  protected:
    // The server's calendar for the test sowing, without irrigations: its
    // rows as "number|date|depth|dgca|stage|message".
    static QStringList& base() {
        // A local static in a function is a single object for the whole program, so the tests of
        // this fixture and of the ones derived from it share the rows that the first `SetUp`
        // fetched.
        static QStringList filas;
        return filas;
    }
    // The number comes first and the message last in each line. The overlay test relies on this
    // when it cuts off the number and when it expects an empty message at the end.
    static QStringList filas(ds::Dataset& p) {
        QStringList out;
        for (int r = 0; r < p.recordCount(); ++r) {
            QStringList f;
            for (const QString& c :
                 {l::NUMERO_RIEGO, l::FECHA_RIEGO, l::LAMINA, l::DGCA, l::ETAPA, l::MENSAJE})
                f << ds::toText(p.valueAt(r, p.fieldIndex(c)));
            out << f.join('|');
        }
        return out;
    }
    // The climate series' accumulated degree days and stage on `dia`, counted
    // from the test sowing's date, as the climate window shows them.
    std::pair<QString, QString> climaDelDia(const QDate& dia) {
        // Consults from the default sowing date up to `dia`, so the last row is that day and its
        // accumulated value covers the whole way from the sowing. This replaces the rows of the
        // module's climate dataset and suits only sowings of 2 March 2020.
        dm->ConsultarClima(ds::wallClock(QDate(2020, 3, 2)), ds::wallClock(dia));
        dm->cdsClima.last();
        return {ds::toText(dm->cdsClima.value(campos::clima::ACUMULADO)),
                dm->cdsClima.value(campos::clima::ETAPA).toString()};
    }
    void abrir(TfrmPlan& frm) {
        // Opening includes the calendar's call to the server, so the errors and the cursor are
        // looked at only after that call has ended.
        abrirVentana(frm);
        EXPECT_TRUE(ui.errores.isEmpty()) << ui.errores.join('\n').toStdString();
        EXPECT_EQ(ui.cursor, 0);
    }
    void SetUp() override {
        // The rows themselves mark that the work is done. If a fatal check below stops the first
        // attempt before they are stored, the list stays empty and the next test tries again.
        if (!base().isEmpty()) return;
        Guion g;
        const Usuario u = nuevoUsuario({});
        auto m = moduloDe(g, u.login);
        // A fatal failure in one of the helpers above would not stop this method, so it is asked
        // for explicitly before the module is used.
        ASSERT_FALSE(HasFatalFailure());
        // The calendar is computed from the current records of these datasets, so they are put on
        // the same records that `entrar` chooses. The rows kept here are comparable with those of
        // a test's window only for that reason.
        m->cdsParcela.first();
        m->cdsSiembra.first();
        m->cdsCultivo.locate(campos::cultivo::ID_CULTIVO, u.cultivo);
        m->cdsTipo.locate(campos::tipo::ID_TIPO, u.tipo);
        m->cdsEstado.locate(campos::estado::ID_ESTADO, 3);
        m->cdsEstacion.locate(campos::estacion::ID_ESTACION, 301);
        Calendario c(*m);
        // This user has no irrigations, so there is nothing to lay over the rows and they stay as
        // the server sent them.
        c.Llenar();
        base() = filas(c.cdsPredicciones);
        ASSERT_GE(base().size(), 4) << "the demo weather plans a season";
    }
};

TEST_F(Plan, AStartUpWindowNeverCallsTheServer) {
    entrar(nuevoUsuario({}));
    const QByteArray antes = servidor->log();
    {
        // The first window is built and destroyed without being shown, which must leave the
        // dataset closed and the log without a request. The second one, built the same way, shows
        // that being shown is what makes the difference.
        TfrmPlan frm(*dm);
        EXPECT_FALSE(frm.cdsPredicciones().isActive());
    }
    ocioso(50);
    EXPECT_FALSE(servidor->log().mid(antes.size()).contains("GetPlan"));
    TfrmPlan frm(*dm);
    EXPECT_EQ(frm.windowTitle(), "Calendario Preliminar");
    abrir(frm);
    ocioso(50);
    EXPECT_TRUE(servidor->log().mid(antes.size()).contains("GetPlan")) << "shown, it asks";
    EXPECT_EQ(frm.size(), QSize(990, 643));
    EXPECT_TRUE(frm.cdsPredicciones().isActive());
    QStringList cabeceras;
    for (int c = 0; c < rejilla(frm)->model()->columnCount(); ++c)
        cabeceras << rejilla(frm)->model()->headerData(c, Qt::Horizontal).toString();
    // Other tests address these columns by number: 1 is the date and 4 the irrigation time.
    EXPECT_EQ(cabeceras,
              (QStringList{"No. de riego", "Fecha", "Lamina neta (cm)", "Lamina bruta (cm)",
                           "Tiempo de riego (h)", "GDA (°C)", "Etapa fenológica"}));
}

// What is sent: the type and station of the lookups, the sowing's date a
// year back, the plot's available water before the soil's, the moisture.
struct CasoParametros {
    const char* nombre;
    QDate siembra;
    QVariant haParcela;
    QDate enviada;
    // A negative value is a marker and not an amount: it tells the test to expect the available
    // water of the current soil record, which is read at run time.
    double haEnviada;  // the soil's chosen record gives 0.2 when the plot has none
};
void PrintTo(const CasoParametros& c, std::ostream* os) {
    *os << c.nombre;
}
class Parametros : public Plan, public ::testing::WithParamInterface<CasoParametros> {};

// Checks what was sent through the parameters left in the dataset after the call, so no answer of
// the server can hide a wrong one.
TEST_P(Parametros, AreReadFromTheCurrentRecords) {
    const CasoParametros& c = GetParam();
    SiembraDePrueba s;
    s.fecha = c.siembra;
    s.haParcela = c.haParcela;
    entrar(nuevoUsuario(s));
    // A soil whose calculated available water stands in for a plot without one.
    dm->cdsSuelo.first();
    // Read before the window opens, from the same soil record that the calendar will find current.
    const double haSuelo = dm->cdsSuelo.field(campos::suelo::HA).asFloat();
    TfrmPlan frm(*dm);
    abrir(frm);
    ds::Dataset& p = frm.cdsPredicciones();
    EXPECT_EQ(p.param("idTipo").toString(), dm->cdsTipo.value(campos::tipo::ID_TIPO).toString());
    EXPECT_EQ(p.param("idEstacion").toString(), "301");
    // The sent date carries no time of day, so the comparison is with midnight of the expected
    // day.
    EXPECT_EQ(p.param("fechaSiembra").toDateTime(), ds::wallClock(c.enviada));
    EXPECT_DOUBLE_EQ(p.param("ha").toDouble(), c.haEnviada < 0 ? haSuelo : c.haEnviada);
    EXPECT_DOUBLE_EQ(p.param("humedad").toDouble(), 70.0);
    // The answer must hold rows, which shows that the server could use the parameters as they were
    // sent.
    EXPECT_GT(p.recordCount(), 0);
}

// The leap day is the edge of going a year back: 29 February 2020 has no counterpart in 2019 and
// becomes the 28th. The last case leaves the plot without available water, with a null and not a
// zero.
INSTANTIATE_TEST_SUITE_P(
    Casos, Parametros,
    ::testing::Values(
        CasoParametros{"UnAnioAntes", QDate(2020, 3, 2), 0.14, QDate(2019, 3, 2), 0.14},
        CasoParametros{"VeintinueveDeFebrero", QDate(2020, 2, 29), 0.14, QDate(2019, 2, 28), 0.14},
        CasoParametros{"ParcelaSinHumedad", QDate(2020, 3, 2), QVariant(), QDate(2019, 3, 2), -1}),
    [](const auto& info) { return std::string(info.param.nombre); });

// The recorded irrigations over the calendar: how many, and what the rows then hold.
struct CasoSuperposicion {
    const char* nombre;
    int riegos;  // -1: two more than the calendar has rows
};
void PrintTo(const CasoSuperposicion& c, std::ostream* os) {
    *os << c.nombre;
}
class Superposicion : public Plan, public ::testing::WithParamInterface<CasoSuperposicion> {};

// The k-th recorded irrigation takes the k-th row's place with its own
// date, depth and, from the sowing's climate series, its own day's degree
// days and stage; the rows then go in date order, numbered from 1; the
// server's rows that nothing replaced stay as they came.
TEST_P(Superposicion, RecordedIrrigationsReplaceTheFirstRowsInDateOrder) {
    const int n = base().size();
    // The number of rows is known only after the server has answered, while the cases are
    // registered before any test runs. The case therefore holds -1, and n + 2 is worked out here.
    const int riegos = GetParam().riegos < 0 ? n + 2 : GetParam().riegos;
    SiembraDePrueba s;
    s.riegos = riegos;
    entrar(nuevoUsuario(s));
    TfrmPlan frm(*dm);
    abrir(frm);
    // Read right after opening, so the check at the end speaks of where the window itself left the
    // irrigations.
    const int riegoActual = dm->cdsRiego.recNo();
    const QStringList f = filas(frm.cdsPredicciones());
    // Replacing does not change the number of rows, and irrigations beyond the last row are added.
    // With n rows, 3 irrigations leave n and n + 2 irrigations give n + 2.
    ASSERT_EQ(f.size(), std::max(n, riegos));
    ds::Dataset& p = frm.cdsPredicciones();
    for (int k = 0; k < f.size(); ++k) {
        EXPECT_EQ(f[k].section('|', 0, 0), QString::number(k + 1));
        if (k > 0) {
            // Equal dates are allowed, since an irrigation may fall on the same moment as a row of
            // the server.
            EXPECT_LE(p.valueAt(k - 1, p.fieldIndex(l::FECHA_RIEGO)).toDateTime(),
                      p.valueAt(k, p.fieldIndex(l::FECHA_RIEGO)).toDateTime())
                << "row " << k + 1;
        }
    }
    QStringList sinNumero;
    // Sorting by date may give a row another number than it had on arrival. The number is cut off
    // so that a row can be recognised by its remaining five values.
    for (const QString& x : f) sinNumero << x.section('|', 1);
    // With 3 irrigations the server's rows 0, 1 and 2 have been replaced and the search starts at
    // row 3. When there are more irrigations than rows, the loop does not run at all.
    for (int k = riegos; k < n; ++k)
        EXPECT_TRUE(sinNumero.contains(base()[k].section('|', 1))) << "the server's row " << k + 1;
    for (int k = 0; k < riegos; ++k) {
        const QDateTime ini =
            dm->cdsRiego.valueAt(k, dm->cdsRiego.fieldIndex(campos::riego::INI)).toDateTime();
        // A separate consultation is made for each irrigation, ending on its own day. This works
        // the expected degree days out independently of the way the calendar looks them up.
        const auto [dgca, etapa] = climaDelDia(ini.date());
        // The closing bar stands before an empty message: a recorded irrigation must not keep the
        // message of the row it replaced.
        const QString esperada =
            ds::toText(ini) + '|' +
            ds::toText(dm->cdsRiego.valueAt(k, dm->cdsRiego.fieldIndex(campos::riego::LAMINA))) +
            '|' + dgca + '|' + etapa + '|';
        EXPECT_TRUE(sinNumero.contains(esperada)) << esperada.toStdString();
    }
    // The footer counts every row, the overlaid and the added ones too.
    EXPECT_EQ(rejilla(frm)->summaryText(l::NUMERO_RIEGO), QString::number(f.size()));
    if (riegos > 0) {
        EXPECT_EQ(riegoActual, riegos - 1) << "left on the last irrigation";
    }
}

// No irrigation, fewer than the rows, and more than the rows. The last is the case in which rows
// have to be added after the existing ones have been used up.
INSTANTIATE_TEST_SUITE_P(Casos, Superposicion,
                         ::testing::Values(CasoSuperposicion{"SinRiegos", 0},
                                           CasoSuperposicion{"TresRiegos", 3},
                                           CasoSuperposicion{"MasRiegosQueFilas", -1}),
                         [](const auto& info) { return std::string(info.param.nombre); });

// An empty calendar still shows every recorded irrigation, numbered from 1.
TEST_F(Plan, AnEmptyCalendarShowsTheRecordedIrrigations) {
    SiembraDePrueba s;
    s.riegos = 2;
    entrar(nuevoUsuario(s));
    Calendario c(*dm);
    // Opens the dataset with its columns and without rows or a call to the server. The overlay
    // then has nothing to replace and must add both irrigations itself.
    c.cdsPredicciones.createDataSet();
    c.Superponer();
    const auto [dgca1, etapa1] = climaDelDia(QDate(2020, 3, 12));
    const auto [dgca2, etapa2] = climaDelDia(QDate(2020, 3, 27));
    // The irrigations fall 10 and 25 days after 2 March, at 7:00, with depths 5 and 6. The whole
    // list is compared, so an extra row would fail too.
    EXPECT_EQ(filas(c.cdsPredicciones),
              (QStringList{"1|" + ds::toText(ds::wallClock(QDate(2020, 3, 12), QTime(7, 0))) +
                               "|5|" + dgca1 + '|' + etapa1 + '|',
                           "2|" + ds::toText(ds::wallClock(QDate(2020, 3, 27), QTime(7, 0))) +
                               "|6|" + dgca2 + '|' + etapa2 + '|'}));
    // The expected lines are built from the same values, so zeros would match zeros. This shows
    // that the series did give degree days for the day.
    EXPECT_NE(dgca1, "0");
}

// Gross depth and time of each row, by the sowing's own efficiency and flow
// whatever the subsystem catalogue is on (here another system's 80 %); the
// footer's sums follow, and its sentence names the figures used.
struct CasoCalculos {
    const char* nombre;
    QVariant eficiencia;  // a null one: the sowing has no efficiency
    QVariant gasto;
    // Tells whether a gross depth is expected. The time is set apart from it, because a missing
    // efficiency and a missing flow have different effects on it.
    bool conBruta;
    // The three outcomes for the time: worked out from the formula, zero because there is no gross
    // depth to apply, or no value because there is no flow to divide by.
    enum { Horas, Cero, Vacio } tiempo;
    const char* pie;
};
void PrintTo(const CasoCalculos& c, std::ostream* os) {
    *os << c.nombre;
}
class Calculos : public Plan, public ::testing::WithParamInterface<CasoCalculos> {};

TEST_P(Calculos, GrossDepthAndTimeOfEveryRow) {
    const CasoCalculos& c = GetParam();
    SiembraDePrueba s;
    s.gasto = c.gasto;
    s.eficiencia = c.eficiencia;
    entrar(nuevoUsuario(s));
    TdmData::EnvioDiferido nadaSeEnvia(*dm);  // the catalogue edit stays in this module
    dm->cdsSubsistema.edit();
    // 80 differs from the sowing's 65, so taking the wrong efficiency would show: a net depth of
    // 6.5 cm gives 10 cm at 65 % and only 8.125 cm at 80 %.
    dm->cdsSubsistema.setValue(campos::subsistema::MAXIMO, 80.0);
    dm->cdsSubsistema.post();
    TfrmPlan frm(*dm);
    abrir(frm);
    ds::Dataset& p = frm.cdsPredicciones();
    // Without this check an empty calendar would pass, since the loop over the rows would test
    // nothing.
    ASSERT_GT(p.recordCount(), 0);
    double suma = 0, sumaBruta = 0, maxDgca = 0;
    for (int r = 0; r < p.recordCount(); ++r) {
        const double ln = p.valueAt(r, p.fieldIndex(l::LAMINA)).toDouble();
        const QVariant lb = p.valueAt(r, p.fieldIndex("LAMINA_BRUTA"));
        const QVariant t = p.valueAt(r, p.fieldIndex("TIEMPO"));
        suma += ln;
        maxDgca = std::max(maxDgca, p.valueAt(r, p.fieldIndex(l::DGCA)).toDouble());
        if (c.conBruta) {
            ASSERT_TRUE(lb.isValid());
            // The efficiency is a percentage: 6.5 cm net at 65 % is 6.5 / 0.65 = 10 cm gross.
            EXPECT_DOUBLE_EQ(lb.toDouble(), ln / (c.eficiencia.toDouble() / 100));
            sumaBruta += lb.toDouble();
        } else {
            EXPECT_FALSE(lb.isValid()) << r;
        }
        switch (c.tiempo) {
            case CasoCalculos::Horas:
                // One centimetre over one hectare is 100 m³, or 100,000 litres, and divided by
                // 3,600 seconds an hour that makes 1000 / 36. For 22.5 ha, 10 cm gross and 120
                // litres a second the result is about 52.08 hours.
                EXPECT_NEAR(t.toDouble(), 22.5 * lb.toDouble() / c.gasto.toDouble() * 1000 / 36,
                            1e-9);
                EXPECT_TRUE(std::isfinite(t.toDouble()));
                break;
            case CasoCalculos::Cero:
                // With a flow but no gross depth the time is a real zero, which is kept apart from
                // the missing value of the next case.
                EXPECT_EQ(t, QVariant(0.0)) << r;
                break;
            case CasoCalculos::Vacio:
                EXPECT_FALSE(t.isValid()) << r;
                // The cell must look empty as well, so the user does not read a zero where no time
                // can be given.
                EXPECT_EQ(celda(rejilla(frm), r, 4), QString());
                break;
        }
    }
    EXPECT_EQ(rejilla(frm)->summaryText(l::LAMINA), ds::formatNumber(suma, "#,##0.00"));
    // When no row has a gross depth the expected sum stays at 0, so the footer must show "0.00"
    // and not an empty text.
    EXPECT_EQ(rejilla(frm)->summaryText("LAMINA_BRUTA"), ds::formatNumber(sumaBruta, "#,##0.00"));
    // Degree days are accumulated from row to row, so the footer shows their highest value. A sum
    // would count the same days several times.
    EXPECT_EQ(rejilla(frm)->summaryText(l::DGCA), ds::formatNumber(maxDgca, "#,##0.00"));
    EXPECT_EQ(rejilla(frm)->summaryText(l::NUMERO_RIEGO), QString::number(p.recordCount()));
    EXPECT_EQ(pie(frm)->text(), QString::fromUtf8(c.pie));
    EXPECT_TRUE(pie(frm)->isVisible());
}

// Macros and not constants, because the compiler joins neighbouring string literals and the cases
// below build their sentences that way.
#define PIE_GASTO "tiempo de riego con su gasto, 120 lps, y su superficie, 22.5 ha."
#define PIE_SIN_GASTO "sin gasto en la siembra no hay tiempo de riego."
// A missing efficiency and one of 0 must end alike, and so must a missing flow and one of 0. Each
// half of the footer's sentence changes with its own figure only.
INSTANTIATE_TEST_SUITE_P(
    Casos, Calculos,
    ::testing::Values(
        CasoCalculos{"ConEficienciaYGasto", 65.0, 120.0, true, CasoCalculos::Horas,
                     "Lámina bruta con la eficiencia de la siembra: 65 %; " PIE_GASTO},
        CasoCalculos{"EficienciaVacia", QVariant(QMetaType(QMetaType::Double)), 120.0, false,
                     CasoCalculos::Cero,
                     "La siembra no tiene eficiencia: sin lámina bruta; " PIE_GASTO},
        CasoCalculos{"EficienciaCero", 0.0, 120.0, false, CasoCalculos::Cero,
                     "La siembra no tiene eficiencia: sin lámina bruta; " PIE_GASTO},
        CasoCalculos{"GastoCero", 65.0, 0.0, true, CasoCalculos::Vacio,
                     "Lámina bruta con la eficiencia de la siembra: 65 %; " PIE_SIN_GASTO},
        CasoCalculos{"SinGasto", 65.0, QVariant(), true, CasoCalculos::Vacio,
                     "Lámina bruta con la eficiencia de la siembra: 65 %; " PIE_SIN_GASTO}),
    [](const auto& info) { return std::string(info.param.nombre); });

// ------------------------------------------------------------------ the whole road

class Camino : public CaminoDeVentana<Con::DemoYClima> {
  protected:
    void sesion(const std::function<void(TfrmMain&)>& pasos) {
        // Runs the steps as the demo user, whose data comes with the server, so these tests create
        // no user. The qualified call is needed because this method hides the base one.
        CaminoDeVentana::sesion("DEMO", pasos, "demo clave", 150000);
    }
};

// The demo's first plot: "Consultar Clima" with both dates cleared (one
// message), a month's series, its export through the save dialog, the
// report in the mail window, a server stopped while the window is open
// (the error box, the window and program go on); then "Plan de Riegos".
TEST_F(Camino, ClimateAndCalendarFromTheMainWindow) {
    QTemporaryDir dir;
    // Starting at -1 keeps a step that never ran apart from a window that had no rows.
    int filasClima = -1, filasPlan = -1;
    QStringList informe;
    QString primeraFecha;
    // The steps are nested in the order in which the windows appear. At each level the step for
    // the next window is queued first and the button that opens it is pressed last, since a window
    // or box may hold the code that opened it until it is closed.
    sesion([&](TfrmMain& main) {
        // After the climate window: the calendar, then the logout.
        auto calendario = [&] {
            persona.luego(
                "la ventana principal tras Clima",
                [] { return enFrente<TfrmMain>() != nullptr && enFrente<TfrmClima>() == nullptr; },
                [&] {
                    // Waits for the end of the opening call and not just for the window, because
                    // the row count and the first date are read at once.
                    persona.luego(
                        "el calendario",
                        [] { return enFrente<TfrmPlan>() && !enFrente<TfrmPlan>()->abriendo(); },
                        [&] {
                            TfrmPlan& p = *enFrente<TfrmPlan>();
                            filasPlan = rejilla(p)->model()->rowCount();
                            primeraFecha = celda(rejilla(p), 0, 1);
                            p.close();
                            // The logout is queued for when the main window is in front again, and
                            // it is what ends the session's steps.
                            persona.luego(
                                "la ventana principal al final",
                                [] { return enFrente<TfrmMain>() != nullptr; },
                                [&] { pulsar(boton(main, "actSalir")); });
                        });
                    pulsar(boton(main, "actPlan"));
                });
        };
        persona.luego(
            "la ventana Clima",
            [] { return enFrente<TfrmClima>() && !enFrente<TfrmClima>()->abriendo(); },
            [&] {
                TfrmClima& frm = *enFrente<TfrmClima>();
                hijo<wg::DateEdit>(frm, "dtpInicial")->clear();
                hijo<wg::DateEdit>(frm, "dtpFinal")->clear();
                // Prepared before the button is pressed at the end of this step, because the box
                // has to be accepted for the click to come to an end.
                aceptarCaja("Debe seleccionar una fecha inicial", QMessageBox::NoIcon);
                persona.luego(
                    "la ventana Clima tras el aviso",
                    [] { return enFrente<TfrmClima>() != nullptr; },
                    [&] {
                        TfrmClima& f = *enFrente<TfrmClima>();
                        // April has 30 days, all of them before the server's today of 15 June, and
                        // the month differs from the opening dates, so the count can only come
                        // from these editors.
                        hijo<wg::DateEdit>(f, "dtpInicial")->setText("01/04/2020");
                        hijo<wg::DateEdit>(f, "dtpFinal")->setText("30/04/2020");
                        pulsar(boton(f, "actConsultar"));
                        // The consultation is over when the click returns, so the rows can be
                        // counted at once.
                        filasClima = hijo<wg::DBGrid>(f, "grdClima")->model()->rowCount();
                        // Hides the temperature before the export, so the file must have six
                        // captions while the grid keeps its thirty rows.
                        marcar(hijo<QCheckBox>(f, "chkTemp"));
                        persona.luego(
                            "el diálogo de guardar",
                            [] { return enFrente<QFileDialog>() != nullptr; },
                            [&] {
                                QFileDialog* d = enFrente<QFileDialog>();
                                // This is the name the file name editor has inside Qt's own save
                                // dialog. The dialog of the operating system has no such child, so
                                // this road works only with Qt's.
                                auto* nombre =
                                    d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                                // A failure here leaves only this step and not the test, because
                                // the assertion is inside a lambda.
                                ASSERT_NE(nombre, nullptr);
                                nombre->setFocus();
                                nombre->selectAll();
                                // The old text was selected above, so typing replaces it. The path
                                // has no extension, and the file is later read as "abril.xls".
                                QTest::keyClicks(nombre, dir.filePath("abril"));
                                QTest::keyClick(nombre, Qt::Key_Return);
                            });
                        // Queued together with the step for the dialog and before the export
                        // starts. It begins once the dialog is gone and the climate window is in
                        // front again.
                        persona.luego(
                            "la ventana Clima tras exportar",
                            [] { return enFrente<TfrmClima>() != nullptr; },
                            [&] {
                                persona.luego(
                                    "la ventana de correos",
                                    [] { return enFrente<TfrmCorreos>() != nullptr; },
                                    [&] {
                                        informe = enFrente<TfrmCorreos>()->Mensaje.body();
                                        enFrente<TfrmCorreos>()->close();
                                    });
                                persona.luego(
                                    "la ventana Clima tras el correo",
                                    [] { return enFrente<TfrmClima>() != nullptr; },
                                    [&] {
                                        // The server is stopped with the window open and its
                                        // thirty rows loaded, so the empty grid checked below is
                                        // an effect of the failed call.
                                        servidor->stop();
                                        aceptarCaja("servidor", QMessageBox::Critical);
                                        persona.luego(
                                            "la ventana Clima tras el error",
                                            [] { return enFrente<TfrmClima>() != nullptr; },
                                            [&] {
                                                // Brought back before anything else in this step,
                                                // because the calendar that follows needs an answer
                                                // from it.
                                                servidor->restart();
                                                EXPECT_EQ(hijo<wg::DBGrid>(*enFrente<TfrmClima>(),
                                                                           "grdClima")
                                                              ->model()
                                                              ->rowCount(),
                                                          0);
                                                enFrente<TfrmClima>()->close();
                                                calendario();
                                            });
                                        pulsar(boton(*enFrente<TfrmClima>(), "actConsultar"));
                                    });
                                pulsar(boton(*enFrente<TfrmClima>(), "actEnviarCorreo"));
                            });
                        pulsar(boton(f, "actExportar"));
                    });
                pulsar(boton(frm, "actConsultar"));
            });
        // The main window and the climate window each have a button of this name. This one belongs
        // to the main window and opens the other, so the window passed to `boton` decides what
        // happens.
        pulsar(boton(main, "actConsultar"));
    });
    EXPECT_EQ(filasClima, 30);
    const QJsonArray hojas = leerXls(dir.filePath("abril.xls"))["sheets"].toArray();
    ASSERT_EQ(hojas.size(), 1);
    // The captions and the 30 days of April make 31 rows.
    EXPECT_EQ(hojas[0]["rows"].toArray().size(), 31);
    EXPECT_EQ(filaXls(hojas[0].toObject(), 0),
              (QStringList{"text:Fecha", "text:Eto (mm/día)", "text:°D", "text:Σ °D",
                           "text:Etapa Fenológica", "text:Estimado"}));
    ASSERT_EQ(informe.size(), 9);
    // The report gives the start typed in the window, 1 April, and not the date of the sowing with
    // which the editor opened.
    EXPECT_EQ(informe[2], "Fecha inicial: 01/04/2020");
    EXPECT_TRUE(informe[3].startsWith("Fecha consulta: 30")) << informe[3].toStdString();
    EXPECT_GT(filasPlan, 4);
    // The demo sowing's first irrigation, at 7:00, shown by its date alone.
    EXPECT_EQ(primeraFecha.size(), 10) << primeraFecha.toStdString();
}

// The server gone when "Plan de Riegos" is chosen: the error box while the
// calendar opens, then the calendar, empty, and the program goes on.
TEST_F(Camino, ACalendarWithoutServerReportsAndOpensEmpty) {
    int filas = -1;
    sesion([&](TfrmMain& main) {
        // The answer to the error box is queued before the server stops, since the box appears
        // while the calendar is still opening and would hold it there.
        aceptarCaja("servidor", QMessageBox::Critical);
        persona.luego(
            "el calendario vacío",
            [] { return enFrente<TfrmPlan>() && !enFrente<TfrmPlan>()->abriendo(); },
            [&] {
                // The server returns before the calendar is closed, so the logout that follows
                // finds it running.
                servidor->restart();
                filas = rejilla(*enFrente<TfrmPlan>())->model()->rowCount();
                // Without rows the footer must count "0" and not stay blank.
                EXPECT_EQ(rejilla(*enFrente<TfrmPlan>())->summaryText(l::NUMERO_RIEGO), "0");
                enFrente<TfrmPlan>()->close();
                persona.luego(
                    "la ventana principal", [] { return enFrente<TfrmMain>() != nullptr; },
                    [&] { pulsar(boton(main, "actSalir")); });
            });
        // Stopped only here, inside the steps, because the login that comes before them needs the
        // server.
        servidor->stop();
        pulsar(boton(main, "actPlan"));
    });
    EXPECT_EQ(filas, 0);
}

}  // namespace

int main(int argc, char** argv) {
    // The shared runner does the work, and its result becomes the exit code by which the build
    // learns whether the tests passed.
    return prueba::ejecutarPruebasDeVentanas(argc, argv);
}
