// The catalogue, rain-gauge and main windows driven as a person would, on a
// data module connected to a real model server. Questions and messages go
// through a scripted Interaccion.
#include <gtest/gtest.h>

#include <map>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include "data/udmData.h"
#include "dataset/datasetmodel.h"
#include "dataset/values.h"
#include "guion.h"
#include "moduloprueba.h"
#include "persona.h"
#include "platform/widgets/dateedit.h"
#include "platform/widgets/dbeditors.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/lookup.h"
#include "platform/widgets/ribbon.h"
#include "testserver.h"
#include "ui/ufrmMain.h"
#include "ui/ufrmPluviometros.h"

// GoogleTest finds this overload by argument-dependent lookup, so it stands in the global
// namespace beside QString. Inside the unnamed namespace below it would not be found, and a failed
// comparison would print the string in some less readable form.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using prueba::entrar;
using prueba::servidor;

// Lets the event loop wait once, as it does when a person pauses: deferred
// work runs and the commands' enabled rules are evaluated.
void ocioso(int ms = 5) {
    // A nested loop on the stack: the single-shot timer's quit() ends exec(), so control returns
    // here after about ms milliseconds with the events that arrived meanwhile already handled.
    QEventLoop l;
    QTimer::singleShot(ms, &l, &QEventLoop::quit);
    l.exec();
}

QWidget* foco() {
    return QApplication::focusWidget();
}

// Looks for a T among the focused widget and its ancestors, since the focus may sit on a child
// inside the editor that a test asks about. Gives nullptr when nothing has the focus or no
// ancestor is a T.
template <class T>
T* enFoco() {
    for (QWidget* w = foco(); w; w = w->parentWidget())
        if (auto* t = qobject_cast<T*>(w)) return t;
    return nullptr;
}

// ASSERT_* needs a function returning void and leaves just that function: after a failure here the
// calling test goes on, with the failure recorded. The same holds for the other helpers that
// assert.
void escribir(const QString& texto) {
    ASSERT_NE(foco(), nullptr);
    QTest::keyClicks(foco(), texto);
}
// The target is looked up at the moment of the call, so the key goes to whichever editor has the
// focus then. The pause afterwards lets the focus reach the next cell before more text is typed.
void enter() {
    ASSERT_NE(foco(), nullptr);
    QTest::keyClick(foco(), Qt::Key_Return);
    ocioso();
}

// Opens the list, picks the entry and presses Enter, as with the keyboard.
void elegir(QComboBox* c, const QString& texto) {
    c->showPopup();
    // findText() matches the whole text and its case by default, so callers write entries just as
    // the list shows them, in upper case. It gives -1 for an absent entry, which the next line
    // reports.
    const int i = c->findText(texto);
    ASSERT_GE(i, 0) << texto.toStdString();
    // The index is taken in the combo's model column, the one its list displays. Setting it on the
    // view merely highlights the entry; the Return sent to the view is what makes the choice.
    c->view()->setCurrentIndex(c->model()->index(i, c->modelColumn()));
    QTest::keyClick(c->view(), Qt::Key_Return);
    QApplication::setActiveWindow(
        c->window());  // the closed popup does not hand activation back offscreen
    ocioso();
}

// Sorted, so that comparisons do not depend on the order in which the list shows its entries.
// Expected lists must therefore be written in plain string order, as in CABORCA, CIUDAD OBREGÓN,
// HERMOSILLO.
QStringList textos(QComboBox* c) {
    QStringList r;
    for (int i = 0; i < c->count(); ++i) r << c->itemText(i);
    r.sort();
    return r;
}

// Checks first that the widget exists and is enabled: a click on a disabled button would do
// nothing, and the test would fail later, far from the cause. Callers can pass the result of a
// search directly.
void clic(QWidget* w) {
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    QTest::mouseClick(w, Qt::LeftButton);
    ocioso();
}

// Ribbon buttons are found by object name, "btn_" followed by the command's name, so actNuevo
// gives btn_actNuevo. An unknown name gives nullptr, which clic() reports.
wg::RibbonButton* boton(TfrmCatalogo& frm, const char* accion) {
    return frm.findChild<wg::RibbonButton*>(QStringLiteral("btn_") + QString::fromLatin1(accion));
}

// Puts the focus on a cell of a grid, which opens its editor.
void celda(wg::DBGrid* g, int row, const char* campo) {
    // Moving to another row also leaves the one being edited, and that posts it. Several tests
    // call this on row 0 for that effect alone.
    g->view()->setFocus();
    g->view()->setCurrentIndex(
        g->model()->index(row, g->columnOfField(QString::fromLatin1(campo))));
    ocioso();
}

class Ventanas : public prueba::ConServidor<> {
  protected:
    // Declared before dm, whose initialiser takes it: members are built in this order and
    // destroyed in reverse, so the script is still there while the data module is being destroyed.
    Guion ui;
    std::unique_ptr<TdmData> dm = conectar(ui, servidor->port());

    // Static and given its script and port, so a test can also open a second data module with a
    // Guion of its own and read back what really reached the server.
    static std::unique_ptr<TdmData> conectar(Guion& ui, int puerto) {
        return moduloConectado(ui, puerto);
    }
    static std::string nuevoUsuario() { return prueba::nuevoLogin("VENTANA"); }
    // The window has to be active before anything is typed, because QApplication::focusWidget(),
    // on which the typing helpers rely, belongs to the active window. The final pause lets the
    // enabled rules run once.
    static void mostrar(QWidget& w) {
        w.show();
        QApplication::setActiveWindow(&w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        ocioso();
    }
    // Counts the apply requests in the server's whole log, which earlier work has already added
    // to. A test therefore notes the count before acting and looks at the difference.
    static int envios() {
        return int(QString::fromUtf8(servidor->log()).count(QStringLiteral("dspUsuario/apply")));
    }
    // The server logs a request just after answering it.
    static int enviosDesde(int antes, int esperados) {
        // When sends are expected, returns as soon as that many are logged, or after 2 seconds.
        // When none is expected, it waits the full 300 ms so that an unwanted one has time to
        // show. With antes 4 and esperados 1, it returns 1 once the count reaches 5. The sleep
        // does not run this thread's event loop.
        QElapsedTimer t;
        t.start();
        int n = envios() - antes;
        while (t.elapsed() < (esperados ? 2000 : 300) && !(esperados && n >= esperados)) {
            QThread::msleep(20);
            n = envios() - antes;
        }
        return n;
    }
};

// ---------------------------------------------------------------- catalogue

TEST_F(Ventanas, RecordCommandsFollowTheListRecordSet) {
    entrar(*dm, nuevoUsuario());
    TfrmPluviometros frm(*dm);
    mostrar(frm);
    // The steps build on each other: each starts from the records, position and editing state the
    // previous one left, so they cannot be reordered or run singly.
    struct Paso {
        const char* nombre;
        std::function<void()> hacer;
        std::array<bool, 6> esperado;  // Nuevo, Guardar, Eliminar, Cancelar, Anterior, Siguiente
    };
    const Paso pasos[] = {
        {"vacío", [] {}, {true, false, false, false, false, false}},
        {"nuevo sin guardar",
         [&] { clic(boton(frm, "actNuevo")); },
         {true, true, true, true, false, false}},
        {"guardado",
         [&] {
             // A single saved record has no neighbour to move to, so both navigation commands stay
             // disabled, and Guardar and Cancelar go off because nothing is being edited any more.
             prueba::hijo<wg::DBTextEdit>(frm, "txtNombre")->setFocus();
             escribir("norte");
             clic(boton(frm, "actGuardar"));
         },
         {true, false, true, false, false, false}},
        {"dos registros, en el primero",
         [&] {
             clic(boton(frm, "actNuevo"));
             prueba::hijo<wg::DBTextEdit>(frm, "txtNombre")->setFocus();
             escribir("sur");
             clic(boton(frm, "actGuardar"));
             // Moves the record set directly rather than through a button: the commands must
             // follow the record set's position whoever changes it.
             dm->cdsPluviometro.first();
         },
         {true, false, true, false, false, true}},
        {"al final",
         [&] {
             // Two clicks with two records. clic() requires an enabled button, so Siguiente must
             // still be enabled on arriving at the last record; the second move finds the end and
             // disables it.
             clic(boton(frm, "actSiguiente"));
             clic(boton(frm, "actSiguiente"));
         },
         {true, false, true, false, true, false}},
        {"editando",
         [&] {
             prueba::hijo<wg::DBTextEdit>(frm, "txtNombre")->setFocus();
             // End drops any selection and puts the cursor after the name, so the x is added to it
             // instead of replacing it. One keystroke must be enough to enable Guardar and
             // Cancelar.
             QTest::keyClick(foco(), Qt::Key_End);
             escribir("x");
         },
         {true, true, true, true, true, false}},
    };
    for (const Paso& p : pasos) {
        p.hacer();
        ocioso();
        std::array<bool, 6> estado{};
        int i = 0;
        // The names follow the order of Paso::esperado, since the position in this list picks the
        // flag. Each ribbon button is also compared with its command, so the two cannot disagree.
        for (const char* a : {"actNuevo", "actGuardar", "actEliminar", "actCancelar", "actAnterior",
                              "actSiguiente"}) {
            estado[size_t(i++)] = frm.accion(QString::fromLatin1(a))->isEnabled();
            EXPECT_EQ(boton(frm, a)->isEnabled(), frm.accion(QString::fromLatin1(a))->isEnabled())
                << a;
        }
        EXPECT_EQ(estado, p.esperado) << p.nombre;
    }
    EXPECT_TRUE(ui.errores.isEmpty()) << ui.errores.join("\n").toStdString();
    // Read while the record is still being edited, so the keystroke has reached the record set
    // before any save. That it is NORTE and not SUR shows the order: the record added second with
    // actNuevo comes before the first, and the end of the list is the older one.
    EXPECT_EQ(dm->cdsPluviometro.value(campos::pluviometro::NOMBRE).toString(), "NORTEX")
        << "entry is forced to upper case";
}

TEST_F(Ventanas, DeletingAsksWhetherToDeleteAndOnlyYesDeletes) {
    entrar(*dm, nuevoUsuario());
    for (const char* n : {"UNO", "DOS"}) {
        dm->cdsPluviometro.append();
        dm->cdsPluviometro.setValue(campos::pluviometro::NOMBRE, n);
        dm->cdsPluviometro.post();
    }
    TfrmPluviometros frm(*dm);
    mostrar(frm);
    // The script answers yes-or-no questions from this list, false being No. The question must
    // name the current gauge, DOS, the last one posted, and a No must leave both records.
    ui.respuestas = {false};
    clic(boton(frm, "actEliminar"));
    EXPECT_EQ(ui.preguntas, QStringList{"¿Desea eliminar el pluviómetro «DOS»?"});
    EXPECT_EQ(dm->cdsPluviometro.recordCount(), 2);
    ui.respuestas = {true};
    // Taken just before the click, so that the sends made while the two gauges were created, and
    // any from the refused deletion, are not counted.
    const int antes = envios();
    clic(boton(frm, "actEliminar"));
    EXPECT_EQ(dm->cdsPluviometro.recordCount(), 1);
    EXPECT_EQ(enviosDesde(antes, 1), 1) << "a gauge's deletion is sent at once";
    EXPECT_FALSE(dm->cdsUsuario.hasChanges());
}

TEST_F(Ventanas, ADoubleClickOnTheListOpensDatosOnThatRecord) {
    entrar(*dm, "DEMO", "demo clave");
    TfrmMain frm(*dm);
    mostrar(frm);
    // The list has to be on the visible page: the mouse events below use the cell's position on
    // screen, which a page that is not shown need not have laid out.
    prueba::hijo<QTabWidget>(frm, "pgcDatos")
        ->setCurrentWidget(prueba::hijo<QWidget>(frm, "tabListado"));
    ocioso();
    QTableView* lista = prueba::hijo<wg::DBGrid>(frm, "grdDatos")->view();
    // Checks the model's indexes and signals for consistency for as long as it lives, here through
    // every step that follows. In Fatal mode a broken rule aborts the program at the point where
    // it happens.
    QAbstractItemModelTester tester(lista->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The rectangle is in the viewport's coordinates, so the clicks go to the viewport and not to
    // the table itself.
    const QRect r = lista->visualRect(lista->model()->index(1, 0));
    // A person's double click begins with an ordinary click, which already selects the row. Both
    // are sent, so the double click arrives with that record current.
    QTest::mouseClick(lista->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(lista->viewport(), Qt::LeftButton, {}, r.center());
    ocioso();
    EXPECT_EQ(prueba::hijo<QTabWidget>(frm, "pgcDatos")->currentWidget(),
              prueba::hijo<QWidget>(frm, "tabDatos"));
    // Record numbers count from zero here: the second row of the list, row 1, is record 1. The
    // edit box and the list cell are then both compared with that record's name.
    EXPECT_EQ(dm->cdsParcela.recNo(), 1);
    EXPECT_EQ(prueba::hijo<wg::DBTextEdit>(frm, "txtNombre")->text(),
              dm->cdsParcela.value(campos::parcela::NOMBRE).toString());
    EXPECT_EQ(lista->model()->data(lista->model()->index(1, 0)).toString(),
              dm->cdsParcela.value(campos::parcela::NOMBRE).toString());
    EXPECT_EQ(lista->editTriggers(), QAbstractItemView::NoEditTriggers)
        << "the list does not edit cells";
}

// ---------------------------------------------------------------- rain gauges

TEST_F(Ventanas, RainfallTypedInTheGridIsSummedInTheFooter) {
    entrar(*dm, nuevoUsuario());
    TfrmPluviometros frm(*dm);
    mostrar(frm);
    EXPECT_EQ(frm.windowTitle(), "Pluviometros");
    EXPECT_EQ(prueba::hijo<QTabWidget>(frm, "pgcDatos")->currentWidget(),
              prueba::hijo<QWidget>(frm, "tabDatos"));
    // The gauge's other fields and their captions stay on the page, hidden.
    namespace pl = campos::pluviometro;
    // Each field's edit box is named "txt" plus the field name. The box must exist and be hidden:
    // a missing one fails at the ASSERT and is not taken for a hidden one.
    for (const QString& campo :
         {pl::ALTITUD, pl::ALTURA, pl::LATITUD, pl::LONGITUD, pl::UBICACION}) {
        auto* e = frm.findChild<QLineEdit*>(QStringLiteral("txt") + campo);
        ASSERT_NE(e, nullptr) << campo.toStdString();
        EXPECT_FALSE(e->isVisible()) << campo.toStdString();
    }
    const QStringList ocultas{"Registros", "Altitud (msnm)", "Altura (m)",
                              "Ubicacion", "Latitud (°)",    "Longitud (°)"};
    int etiquetas = 0;
    for (QLabel* l : frm.findChildren<QLabel*>())
        if (ocultas.contains(l->text())) {
            ++etiquetas;
            EXPECT_FALSE(l->isVisible()) << l->text().toStdString();
        }
    // Without this count, a caption that had been reworded or removed would not be found and the
    // loop above would check nothing for it. Six captions are listed, so exactly six labels must
    // match.
    EXPECT_EQ(etiquetas, ocultas.size());
    clic(boton(frm, "actNuevo"));
    prueba::hijo<wg::DBTextEdit>(frm, "txtNombre")->setFocus();
    escribir("centro");
    clic(boton(frm, "actGuardar"));

    wg::DBGrid* g = prueba::hijo<wg::DBGrid>(frm, "grdLluvias");
    QAbstractItemModelTester tester(g->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(g->model()->headerData(0, Qt::Horizontal).toString(), "Fecha");
    EXPECT_EQ(g->model()->headerData(1, Qt::Horizontal).toString(), "PP (mm)");
    // The navigator gives nullptr for a button it does not offer, so these lines fix which ones
    // the grid has: add, delete and cancel, but neither edit nor post.
    ASSERT_NE(g->navigator()->button(wg::NavButton::Append), nullptr);
    EXPECT_NE(g->navigator()->button(wg::NavButton::Delete), nullptr);
    EXPECT_NE(g->navigator()->button(wg::NavButton::Cancel), nullptr);
    EXPECT_EQ(g->navigator()->button(wg::NavButton::Edit), nullptr);
    EXPECT_EQ(g->navigator()->button(wg::NavButton::Post), nullptr);
    // The readings fall on 1, 2 and 3 March 2024 with 10, 5.5 and 0 mm, which makes the footer's
    // 15.5. The zero is a real reading: it adds nothing to the sum but counts as a record.
    int dia = 1;
    for (const char* pp : {"10", "5.5", "0"}) {
        clic(g->navigator()->button(wg::NavButton::Append));
        ASSERT_NE(enFoco<wg::DateEdit>(), nullptr) << "a new row puts the focus on its first cell";
        escribir(QStringLiteral("%1/03/2024").arg(dia++));  // typed, as a person does
        enter();
        // The date editor must have given way to a plain line edit; otherwise the amount would be
        // typed into the date.
        ASSERT_NE(enFoco<QLineEdit>(), nullptr) << "Enter moves to PP";
        escribir(pp);
        enter();
    }
    celda(g, 0, "PP");  // leaving the last row posts it
    EXPECT_EQ(dm->cdsLluvia.recordCount(), 3);
    EXPECT_EQ(dm->cdsLluvia.state(), ds::Dataset::State::Browse);
    // Value and text are checked apart: the sum as a number, and its display through the same
    // formatter, so that the decimal separator in use does not matter.
    EXPECT_DOUBLE_EQ(g->summaryValue("PP").toDouble(), 15.5);
    EXPECT_EQ(g->summaryText("PP"), ds::formatNumber(15.5, "#,##0.00"));
    // Going back to row 0 made the first reading current, so this is the date typed as 1/03/2024.
    // It shows the text was read as day, month, year.
    EXPECT_EQ(dm->cdsLluvia.value(campos::lluvia::FECHA).toDateTime().date(), QDate(2024, 3, 1));
    EXPECT_TRUE(ui.errores.isEmpty()) << ui.errores.join("\n").toStdString();
}

TEST_F(Ventanas, DeletingARainfallReadingSendsAtOnceAfterTheGridsConfirmation) {
    const std::string login = nuevoUsuario();
    entrar(*dm, login);
    dm->cdsPluviometro.append();
    dm->cdsPluviometro.setValue(campos::pluviometro::NOMBRE, "ESTE");
    dm->cdsPluviometro.post();
    // The amount doubles as the day: 1.0 mm on 1 May and 2.0 mm on 2 May, so each row can be told
    // by its value.
    for (double pp : {1.0, 2.0}) {
        dm->cdsLluvia.append();
        dm->cdsLluvia.setValue(campos::lluvia::FECHA, ds::wallClock(QDate(2020, 5, int(pp))));
        dm->cdsLluvia.setValue(campos::lluvia::PP, pp);
        dm->cdsLluvia.post();
    }
    dm->cdsPluviometro.post();
    TfrmPluviometros frm(*dm);
    mostrar(frm);
    celda(prueba::hijo<wg::DBGrid>(frm, "grdLluvias"), 1, "PP");
    escribir("3");  // replaces 2.00: a change left unsent, carried by the deletion's send
    // Leaves row 1, which posts the 3 just typed, and makes the reading of 1.0 current, the one to
    // be deleted.
    celda(prueba::hijo<wg::DBGrid>(frm, "grdLluvias"), 0, "PP");
    // No for the first deletion, Yes for the second. The same question must be asked both times,
    // as the two entries in preguntas show.
    ui.respuestas = {false, true};
    clic(prueba::hijo<wg::DBGrid>(frm, "grdLluvias")->navigator()->button(wg::NavButton::Delete));
    EXPECT_EQ(dm->cdsLluvia.recordCount(), 2) << "No keeps the reading";
    const int antes = envios();
    clic(prueba::hijo<wg::DBGrid>(frm, "grdLluvias")->navigator()->button(wg::NavButton::Delete));
    EXPECT_EQ(ui.preguntas, (QStringList{"¿Eliminar registro?", "¿Eliminar registro?"}));
    // One request carries both the deletion and the edit that was waiting, which is why nothing
    // remains pending afterwards.
    EXPECT_EQ(enviosDesde(antes, 1), 1);
    EXPECT_FALSE(dm->cdsUsuario.hasChanges());

    // A separate session sees just what the server stored. One reading of 3.0 proves two things at
    // once: the row of 1.0 is gone and the change from 2.0 to 3.0 went along with the deletion.
    Guion otro;
    auto dm2 = conectar(otro, servidor->port());
    entrar(*dm2, login);
    ASSERT_EQ(dm2->cdsLluvia.recordCount(), 1);
    EXPECT_DOUBLE_EQ(dm2->cdsLluvia.value(campos::lluvia::PP).toDouble(), 3.0);
}

// ---------------------------------------------------------------- main window

TEST_F(Ventanas, TheMainWindowOpensMaximisedOnDatosWithEveryCommand) {
    entrar(*dm, "DEMO", "demo clave");
    TfrmMain frm(*dm);
    // The window is deliberately not shown through mostrar() here: title, state, page and ribbon
    // must be right as soon as the constructor returns.
    EXPECT_EQ(frm.windowTitle(), "Parcelas");
    EXPECT_TRUE(frm.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(prueba::hijo<QTabWidget>(frm, "pgcDatos")->currentWidget(),
              prueba::hijo<QWidget>(frm, "tabDatos"));
    EXPECT_EQ(prueba::hijo<wg::Ribbon>(frm, "cinta")->count(), 1);
    EXPECT_EQ(prueba::hijo<wg::Ribbon>(frm, "cinta")->tabText(0), "Parcelas");
    QStringList grupos;
    for (wg::RibbonGroup* g : prueba::hijo<wg::Ribbon>(frm, "cinta")->page(0)->groups())
        grupos << g->caption();
    EXPECT_EQ(grupos, (QStringList{"Datos", "Riegos", "Ayuda"}));
    // Collects a group's captions in order and checks every button's icon size and style on the
    // way. Line breaks in captions become spaces, so where a long caption wraps has no effect on
    // the comparison.
    auto leyendas = [&](const char* grupo) {
        QStringList r;
        for (wg::RibbonButton* b :
             prueba::hijo<wg::Ribbon>(frm, "cinta")->group(QString::fromUtf8(grupo))->buttons()) {
            r << b->text().replace('\n', ' ');
            EXPECT_EQ(b->iconSize(), QSize(32, 32));
            EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        }
        return r;
    };
    EXPECT_EQ(leyendas("Datos"),
              (QStringList{"Nuevo", "Guardar", "Eliminar", "Cancelar", "Anterior", "Siguiente"}));
    EXPECT_EQ(leyendas("Riegos"),
              (QStringList{"Consultar Clima", "Madurez Estimada", "Agregar Riego Inicial",
                           "Realcular última Ln", "Pronosticar Riego", "Enviar por correo",
                           "Plan de Riegos", "Consultar Riegos", "Balance Hídrico"}));
    EXPECT_EQ(leyendas("Ayuda"), (QStringList{"Guía", "Cerrar Sesión"}));
    EXPECT_EQ(frm.accion("actCosecha")->text(), "Cosecha Estimada");
    for (wg::Command* c : frm.acciones()->commands())
        EXPECT_FALSE(c->icon().isNull()) << c->objectName().toStdString();
    // These must be enabled whatever the data holds, and are checked before any explicit
    // evaluation of the rules.
    for (const char* always :
         {"actConsultar", "actCosecha", "actAgregar", "actPronosticar", "actEnviar", "actPlan",
          "actHA", "actSubsistema", "actRiegos", "actBalance"})
        EXPECT_TRUE(frm.accion(QString::fromLatin1(always))->isEnabled()) << always;
    // The event loop has not been left to wait in this test, so the enabled rules are evaluated by
    // hand before looking at a command that depends on the data.
    frm.acciones()->update();
    EXPECT_EQ(frm.accion("actRecalcular")->isEnabled(), !dm->cdsRiego.isEmpty())
        << "recalculating needs an irrigation of the current sowing";
    EXPECT_TRUE(frm.accion("actSalir")->isEnabled());
    EXPECT_TRUE(frm.accion("actGuia")->isEnabled());
    EXPECT_TRUE(frm.accion("actPluviometros")->isEnabled());
    EXPECT_TRUE(prueba::hijo<wg::DBTextEdit>(frm, "txtHA")->isReadOnly());
    EXPECT_TRUE(prueba::hijo<wg::DBButtonEdit>(frm, "txtEficiencia")->isReadOnly());
    // Being the button's default action, the command gives it its text, icon and enabled state,
    // and a click on the button triggers the command.
    EXPECT_EQ(prueba::hijo<QToolButton>(frm, "btnHA")->defaultAction(), frm.accion("actHA"));
}

TEST_F(Ventanas, CreationPrimesTheTypeRecordSetOnTheCurrentSowing) {
    entrar(*dm, "DEMO", "demo clave");
    // Moves the crop and type lists away from the current sowing on purpose. The ASSERT makes sure
    // they really differ, since otherwise the comparison after creating the window would prove
    // nothing.
    dm->cdsCultivo.last();
    dm->cdsTipo.last();
    ASSERT_NE(dm->cdsTipo.value(campos::tipo::ID_TIPO),
              dm->cdsSiembra.value(campos::siembra::ID_TIPO));
    // Creating the window must be enough to bring the type list back to the sowing's type; it is
    // neither shown nor touched before the check.
    TfrmMain frm(*dm);
    EXPECT_EQ(dm->cdsTipo.value(campos::tipo::ID_TIPO),
              dm->cdsSiembra.value(campos::siembra::ID_TIPO));
    EXPECT_EQ(prueba::hijo<wg::DBLookupCombo>(frm, "cmbTipo")->currentText(),
              dm->cdsTipo.value(campos::tipo::NOMBRE).toString().toUpper());
}

TEST_F(Ventanas, LookupsCascadeAndKeepTheirListsInStep) {
    entrar(*dm, "DEMO", "demo clave");
    TfrmMain frm(*dm);
    mostrar(frm);
    // The lists show in upper case; the record sets keep their names as they are.
    elegir(prueba::hijo<wg::DBLookupCombo>(frm, "cmbEstados"), "SONORA");
    EXPECT_EQ(dm->cdsEstado.value(campos::estado::NOMBRE).toString(), "Sonora")
        << "choosing makes the entry current";
    EXPECT_EQ(prueba::hijo<wg::DBLookupCombo>(frm, "cmbEstados")->currentText(), "SONORA");
    // Choosing a state puts the plot into editing, though the choice is made in a list of its own
    // record set.
    EXPECT_EQ(dm->cdsParcela.state(), ds::Dataset::State::Edit);
    EXPECT_EQ(textos(prueba::hijo<wg::DBLookupCombo>(frm, "cmbEstaciones")),
              (QStringList{"CABORCA", "CIUDAD OBREGÓN", "HERMOSILLO"}));
    // The choice is stored in the plot as the station's key, 202, not as its name. Changing the
    // state afterwards must replace the stations offered, even with one already chosen.
    elegir(prueba::hijo<wg::DBLookupCombo>(frm, "cmbEstaciones"), "HERMOSILLO");
    EXPECT_EQ(dm->cdsParcela.value(campos::parcela::ID_ESTACION).toString(), "202");
    elegir(prueba::hijo<wg::DBLookupCombo>(frm, "cmbEstados"), "SINALOA");
    EXPECT_EQ(textos(prueba::hijo<wg::DBLookupCombo>(frm, "cmbEstaciones")),
              (QStringList{"CULIACÁN", "GUASAVE", "LOS MOCHIS"}));

    // Three levels follow one another: the crop limits the types, and the type limits the
    // varieties. Each choice is made after checking the list that the one before it left.
    elegir(prueba::hijo<wg::DBLookupCombo>(frm, "cmbCultivo"), "TRIGO");
    EXPECT_EQ(textos(prueba::hijo<wg::DBLookupCombo>(frm, "cmbTipo")),
              (QStringList{"TRIGO CRISTALINO", "TRIGO HARINERO"}));
    elegir(prueba::hijo<wg::DBLookupCombo>(frm, "cmbTipo"), "TRIGO CRISTALINO");
    EXPECT_EQ(dm->cdsTipo.value(campos::tipo::NOMBRE).toString(), "Trigo cristalino");
    EXPECT_EQ(textos(prueba::hijo<wg::DBLookupCombo>(frm, "cmbVariedad")),
              (QStringList{"ATIL C2000", "CIRNO C2008"}));
    elegir(prueba::hijo<wg::DBLookupCombo>(frm, "cmbVariedad"), "ATIL C2000");
    EXPECT_EQ(dm->cdsSiembra.value(campos::siembra::ID_VARIEDAD),
              dm->cdsVariedad.value(campos::variedad::ID_VARIEDAD));
    // Choosing the variety must leave the sowing's type in agreement with the type list.
    EXPECT_EQ(dm->cdsSiembra.value(campos::siembra::ID_TIPO),
              dm->cdsTipo.value(campos::tipo::ID_TIPO));

    // Opening a list first moves its record set to the edited field's key.
    const QVariant tipo = dm->cdsSiembra.value(campos::siembra::ID_TIPO);
    // Puts the type list on some other entry: the first, or the last if the first is the sowing's
    // own type. This needs at least two types for the crop, which the ASSERT confirms.
    dm->cdsTipo.first();
    if (dm->cdsTipo.value(campos::tipo::ID_TIPO) == tipo) dm->cdsTipo.last();
    ASSERT_NE(dm->cdsTipo.value(campos::tipo::ID_TIPO), tipo);
    prueba::hijo<wg::DBLookupCombo>(frm, "cmbTipo")->showPopup();
    EXPECT_EQ(dm->cdsTipo.value(campos::tipo::ID_TIPO), tipo);
    prueba::hijo<wg::DBLookupCombo>(frm, "cmbTipo")->hidePopup();
    EXPECT_TRUE(ui.errores.isEmpty()) << ui.errores.join("\n").toStdString();
}

// One irrigation: hours, flow in litres per second, area in hectares and net depth in centimetres.
// With inicio false it has no start, and an empty QVariant as lamina means no net depth.
struct CasoAlerta {
    const char* nombre;
    bool inicio;
    double horas, gasto, avance;
    QVariant lamina;
    bool rojo;
};

class FilaRoja : public Ventanas, public ::testing::WithParamInterface<CasoAlerta> {};

// With a flow of 20 lps for 5 hours the volume is 360 m³; the area sets the
// gross depth (1 ha: 3.6 cm).
TEST_P(FilaRoja, TheIrrigationRowIsRedWhenTheNetDepthExceedsTheGross) {
    const CasoAlerta& c = GetParam();
    entrar(*dm, nuevoUsuario());
    dm->cdsParcela.append();
    dm->cdsParcela.setValue(campos::parcela::NOMBRE, "P");
    dm->cdsSiembra.append();
    dm->cdsSiembra.setValue(campos::siembra::NOMBRE, "S");
    // The first row has 5 h at 20 lps over 1 ha, so a gross depth of 3.6 cm against a net depth of
    // 1: it must stay uncoloured in every case. That shows the colour belongs to a row and not to
    // the table.
    for (int i = 0; i < 2; ++i) {  // a normal row first, then the case
        dm->cdsRiego.append();
        dm->cdsRiego.setValue(
            "INI", i == 0 || c.inicio ? QVariant(ds::wallClock(QDate(2024, 4, 1 + i), QTime(7, 0)))
                                      : QVariant());
        dm->cdsRiego.setValue(campos::riego::HORAS, i == 0 ? 5.0 : c.horas);
        dm->cdsRiego.setValue(campos::riego::GASTO, i == 0 ? 20.0 : c.gasto);
        dm->cdsRiego.setValue(campos::riego::AVANCE, i == 0 ? 1.0 : c.avance);
        dm->cdsRiego.setValue(campos::riego::LAMINA, i == 0 ? QVariant(1.0) : c.lamina);
        // One without its start cannot be posted: it stays as "Agregar Riego
        // Inicial" leaves it, being added.
        if (i == 0 || c.inicio) dm->cdsRiego.post();
    }
    // Moving off a row that is still being added would try to post it, and without a start that
    // cannot be done. In those cases the record set is left where it is.
    if (c.inicio) dm->cdsRiego.first();
    TfrmMain frm(*dm);
    mostrar(frm);
    wg::DBGrid* g = prueba::hijo<wg::DBGrid>(frm, "grdRiegos");
    ASSERT_TRUE(g->isVisible()) << "the irrigations show under the current sowing";
    // The rule colours whole rows, so each column is asked: none in row 0, and in row 1 either all
    // or none according to the case.
    for (int col = 0; col < g->model()->columnCount(); ++col) {
        EXPECT_FALSE(g->cellBackground(0, col).has_value());
        EXPECT_EQ(g->cellBackground(1, col).has_value(), c.rojo) << c.nombre << " column " << col;
    }
    // What is painted: the middle of the case's Horas cell.
    const QImage img = g->view()->viewport()->grab().toImage();
    const QRect r = g->view()->visualRect(g->model()->index(1, g->columnOfField("HORAS")));
    // Sampled three pixels inside the left edge at mid height. The rectangle is in logical pixels,
    // so it matches the image's own pixels at a device pixel ratio of 1.
    const QColor px = img.pixelColor(r.left() + 3, r.center().y());
    // Accepts a range of reds rather than one exact shade, so the rule under test is that the row
    // looks red and not which red it is.
    const bool rojo = px.red() > 150 && px.green() < 90 && px.blue() < 90;
    EXPECT_EQ(rojo, c.rojo) << c.nombre << " painted " << px.name().toStdString();
}

// Gross depth in cm is m³ / (ha × 100): 360 / 90 = 4 for 0.9 ha and 360 / 72 = 5 for 0.72 ha.
// Equal depths are not red, so the comparison is strict. A missing gross depth counts as exceeded
// by a net of 2, while a missing net depth is not red with or without a gross one. A flow of -20
// gives -360 m³ and -3.6 cm, which even a net depth of 0 exceeds.
INSTANTIATE_TEST_SUITE_P(
    Casos, FilaRoja,
    ::testing::Values(CasoAlerta{"NetaMayor", true, 5, 20, 0.9, 5.0, true},    // Ln 5, Lb 4
                      CasoAlerta{"NetaMenor", true, 5, 20, 0.72, 4.0, false},  // Ln 4, Lb 5
                      CasoAlerta{"Iguales", true, 5, 20, 1, 3.6, false},       // Ln 3.6, Lb 3.6
                      CasoAlerta{"SinBruta", false, 5, 20, 1, 2.0,
                                 true},  // no start, no gross depth
                      CasoAlerta{"SinNeta", true, 5, 20, 1, QVariant(), false},
                      CasoAlerta{"SinNingunaLamina", false, 5, 20, 1, QVariant(), false},
                      CasoAlerta{"BrutaNegativa", true, 5, -20, 1, 0.0, true}),  // 0 over -3.6
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(Ventanas, TheIrrigationTableOffersNoWayToAddARow) {
    entrar(*dm, "DEMO", "demo clave");
    TfrmMain frm(*dm);
    mostrar(frm);
    wg::DBGrid* g = prueba::hijo<wg::DBGrid>(frm, "grdRiegos");
    QAbstractItemModelTester tester(g->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The cell chosen below is in row n - 1, so at least one irrigation is needed.
    ASSERT_GT(dm->cdsRiego.recordCount(), 0);
    const int n = dm->cdsRiego.recordCount();
    EXPECT_EQ(g->navigator()->button(wg::NavButton::Append), nullptr);
    EXPECT_EQ(g->navigator()->button(wg::NavButton::Insert), nullptr);
    EXPECT_NE(g->navigator()->button(wg::NavButton::Delete), nullptr);
    EXPECT_NE(g->navigator()->button(wg::NavButton::Cancel), nullptr);
    // Notas is the last column, so this is the last cell of the table, where moving on with Down
    // or Return would be the natural way to start a new row. Insert is tried as well.
    celda(g, n - 1, "NOTAS");
    QTest::keyClick(g->view(), Qt::Key_Insert);
    QTest::keyClick(g->view(), Qt::Key_Down);
    QTest::keyClick(g->view(), Qt::Key_Return);
    ocioso();
    // Asked directly, the grid must refuse too: taking the buttons away is not enough if code can
    // still add a row through it.
    EXPECT_FALSE(g->appendRow());
    EXPECT_FALSE(g->insertRow());
    EXPECT_EQ(dm->cdsRiego.recordCount(), n);
    EXPECT_NE(dm->cdsRiego.state(), ds::Dataset::State::Insert);
    // Its own column headers, inside the sowing table.
    EXPECT_EQ(g->parentWidget(), prueba::hijo<wg::DBGrid>(frm, "grdSiembras")->view()->viewport());
    QStringList cabeceras;
    for (int c = 0; c < g->model()->columnCount(); ++c)
        cabeceras << g->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(cabeceras, (QStringList{"Inicio", "Horas", "Q (lps)", "Superficie (ha)", "Vol (m³)",
                                      "Ln (cm)", "Lb (cm)", "EA (%)", "Notas"}));
}

TEST_F(Ventanas, TheRainGaugeButtonOpensTheGaugesWindowModally) {
    entrar(*dm, "DEMO", "demo clave");
    TfrmMain frm(*dm);
    mostrar(frm);
    // Both start at values the checks below reject, so a window that did not open cannot pass.
    QString titulo;
    bool modal = false;
    // Set up before the click, because the click does not return until the modal window has
    // closed. The timer fires inside that window's own event loop, looks at it and closes it,
    // which lets clic() return.
    QTimer::singleShot(50, [&] {
        if (auto* p = qobject_cast<TfrmPluviometros*>(QApplication::activeModalWidget())) {
            titulo = p->windowTitle();
            modal = p->isModal();
            EXPECT_EQ(p->parent(), &frm);
            p->close();
        }
    });
    clic(prueba::hijo<QToolButton>(frm, "btnPluviometros"));
    EXPECT_EQ(titulo, "Pluviometros");
    EXPECT_TRUE(modal);
    // The pause at the end of clic() gives a deferred deletion the chance to run, so no closed
    // gauge window may be left among the children of the main one.
    EXPECT_TRUE(frm.findChildren<TfrmPluviometros*>().isEmpty()) << "destroyed when it closes";
}

// The main window's "Pluviómetro" lookup keeps the gauge list on the plot's
// gauge; a gauge window open over it moves the same list to the gauge being
// edited, and a send must not hand the list back to the lookup: every reading
// typed there belongs to the gauge on screen.
struct CasoEnvio {
    // The action under test is the send itself: each case reaches it in its own way from the open
    // gauge window, and lists the readings that must be stored in the end.
    const char* nombre;
    std::function<void(TfrmPluviometros&)> enviar;
    std::vector<double> lecturas;  // of the edited gauge on the server, in date order
};
class LluviasDelPluviometroEditado : public Ventanas,
                                     public ::testing::WithParamInterface<CasoEnvio> {};

TEST_P(LluviasDelPluviometroEditado, StayWithTheGaugeOnScreenAfterASend) {
    const CasoEnvio& c = GetParam();
    const std::string login = nuevoUsuario();
    entrar(*dm, login);
    // Stays invalid during the first pass and so also tells the two apart: ALFA gets no reading,
    // while BETA, on the second pass, gets 1.0 on 1 May. Afterwards it holds ALFA's key for the
    // plot.
    QVariant alfa;
    for (const char* nombre : {"ALFA", "BETA"}) {
        dm->cdsPluviometro.append();
        dm->cdsPluviometro.setValue(campos::pluviometro::NOMBRE, nombre);
        if (alfa.isValid()) {  // BETA has a reading already
            dm->cdsLluvia.append();
            dm->cdsLluvia.setValue(campos::lluvia::FECHA, ds::wallClock(QDate(2020, 5, 1)));
            dm->cdsLluvia.setValue(campos::lluvia::PP, 1.0);
            dm->cdsLluvia.post();
        }
        dm->cdsPluviometro.post();
        if (!alfa.isValid()) alfa = dm->cdsPluviometro.value(campos::pluviometro::ID_PLUVIOMETRO);
    }
    dm->cdsParcela.append();
    dm->cdsParcela.setValue(campos::parcela::NOMBRE, "LOTE");
    dm->cdsParcela.setValue(campos::parcela::ID_PLUVIOMETRO, alfa);
    dm->cdsParcela.post();
    // Everything prepared so far has been sent, so what is pending later comes from the windows.
    ASSERT_FALSE(dm->cdsUsuario.hasChanges());

    TfrmMain frm(*dm);
    mostrar(frm);
    EXPECT_EQ(prueba::hijo<wg::DBLookupCombo>(frm, "cmbPluviometros")->currentText(), "ALFA");
    ASSERT_EQ(dm->cdsPluviometro.value(campos::pluviometro::NOMBRE).toString(), "ALFA")
        << "the lookup follows";

    // Declared after its parent, so it is destroyed first and removes itself from the main
    // window's children. In the other order the main window would try to delete an object that
    // lives on the stack.
    TfrmPluviometros pluviometros(*dm, &frm);
    mostrar(pluviometros);
    // Moves the shared gauge list from ALFA to BETA while the plot still refers to ALFA, which is
    // the disagreement this test is about.
    clic(boton(pluviometros, "actSiguiente"));
    ASSERT_EQ(prueba::hijo<wg::DBTextEdit>(pluviometros, "txtNombre")->text(), "BETA");
    wg::DBGrid* g = prueba::hijo<wg::DBGrid>(pluviometros, "grdLluvias");
    // Adds one reading dated in June 2020 as a person would, then goes to row 0 to post it. The
    // earlier reading of May keeps row 0 apart from the new one on the first call.
    auto lectura = [&](int dia, const char* pp) {
        clic(g->navigator()->button(wg::NavButton::Append));
        ASSERT_NE(enFoco<wg::DateEdit>(), nullptr);
        escribir(QStringLiteral("%1/06/2020").arg(dia));
        enter();
        escribir(pp);
        enter();
        celda(g, 0, "PP");  // leaving the new row posts it
    };
    lectura(1, "12");
    // Answers the confirmation in the case that deletes a reading.
    ui.respuestas = {true};
    c.enviar(pluviometros);
    ocioso();
    // Three things must hold after the send: the list is still on BETA, the gauge window shows it,
    // and the plot's lookup goes on showing ALFA although the list stands elsewhere.
    EXPECT_EQ(dm->cdsPluviometro.value(campos::pluviometro::NOMBRE).toString(), "BETA") << c.nombre;
    EXPECT_EQ(prueba::hijo<wg::DBTextEdit>(pluviometros, "txtNombre")->text(), "BETA") << c.nombre;
    EXPECT_EQ(prueba::hijo<wg::DBLookupCombo>(frm, "cmbPluviometros")->currentText(), "ALFA")
        << "the plot's gauge is still shown";
    // The decisive reading: had the send moved the list back to the plot's gauge, this one would
    // be stored under ALFA.
    lectura(2, "7");

    // Sends what is pending, as leaving the gauge with Guardar does.
    prueba::hijo<wg::DBTextEdit>(pluviometros, "txtNombre")->setFocus();
    // Changing the name gives Guardar something to save. It also renames the gauge, which is why
    // the server is asked for BETAX below.
    QTest::keyClick(foco(), Qt::Key_End);
    escribir("X");
    clic(boton(pluviometros, "actGuardar"));
    ASSERT_FALSE(dm->cdsUsuario.hasChanges());
    EXPECT_TRUE(ui.errores.isEmpty()) << ui.errores.join("\n").toStdString();

    Guion otro;
    auto dm2 = conectar(otro, servidor->port());
    entrar(*dm2, login);
    std::map<QString, std::vector<double>> lecturas;
    // Moving through the gauges also changes which readings the rainfall record set holds, so the
    // inner loop collects those of the current gauge.
    for (dm2->cdsPluviometro.first(); !dm2->cdsPluviometro.eof(); dm2->cdsPluviometro.next()) {
        std::vector<std::pair<QDateTime, double>> filas;
        for (dm2->cdsLluvia.first(); !dm2->cdsLluvia.eof(); dm2->cdsLluvia.next())
            filas.emplace_back(dm2->cdsLluvia.value(campos::lluvia::FECHA).toDateTime(),
                               dm2->cdsLluvia.value(campos::lluvia::PP).toDouble());
        // Pairs sort by date first, which gives the order of CasoEnvio::lecturas whatever order
        // the server returns them in. For Guardar that is 1 (1 May), 12 (1 June) and 7 (2 June).
        std::sort(filas.begin(), filas.end());
        auto& pp = lecturas[dm2->cdsPluviometro.value(campos::pluviometro::NOMBRE).toString()];
        for (const auto& f : filas) pp.push_back(f.second);
    }
    EXPECT_EQ(lecturas["BETAX"], c.lecturas) << c.nombre;
    EXPECT_TRUE(lecturas["ALFA"].empty()) << c.nombre;
}

INSTANTIATE_TEST_SUITE_P(
    Casos, LluviasDelPluviometroEditado,
    ::testing::Values(CasoEnvio{"Guardar",
                                [](TfrmPluviometros& p) {
                                    // Typing a letter and taking it back puts the gauge into
                                    // editing, which enables Guardar, yet leaves the name as BETA
                                    // for the checks that follow the send.
                                    prueba::hijo<wg::DBTextEdit>(p, "txtNombre")->setFocus();
                                    QTest::keyClick(foco(), Qt::Key_End);
                                    escribir("X");
                                    QTest::keyClick(foco(), Qt::Key_Backspace);
                                    clic(boton(p, "actGuardar"));
                                },
                                {1, 12, 7}},
                      CasoEnvio{"BorrarUnaLectura",
                                [](TfrmPluviometros& p) {
                                    celda(prueba::hijo<wg::DBGrid>(p, "grdLluvias"), 0,
                                          "PP");  // the reading of May
                                    clic(prueba::hijo<wg::DBGrid>(p, "grdLluvias")
                                             ->navigator()
                                             ->button(wg::NavButton::Delete));
                                },
                                {12, 7}}),
    [](const auto& info) { return std::string(info.param.nombre); });

// A person adds a plot, a sowing and two irrigations, saves, logs out and in.
TEST_F(Ventanas, WhatAPersonTypesIsThereAfterSavingAndLoggingInAgain) {
    const std::string login = nuevoUsuario();
    entrar(*dm, login);
    {
        // The block ends the first window's life before the second login, so the window created
        // afterwards is filled from what was loaded again.
        TfrmMain frm(*dm);
        mostrar(frm);
        bool terminada = false;
        QObject::connect(&frm, &TfrmMain::sesionTerminada, [&] { terminada = true; });
        QAbstractItemModelTester t2(prueba::hijo<wg::DBGrid>(frm, "grdSiembras")->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
        QAbstractItemModelTester t3(prueba::hijo<wg::DBGrid>(frm, "grdRiegos")->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);

        clic(boton(frm, "actNuevo"));
        prueba::hijo<wg::DBTextEdit>(frm, "txtNombre")->setFocus();
        escribir("parcela norte");
        prueba::hijo<wg::DBTextEdit>(frm, "txtSuperficie")->setFocus();
        escribir("12.5");
        elegir(prueba::hijo<wg::DBLookupCombo>(frm, "cmbEstados"), "SONORA");
        elegir(prueba::hijo<wg::DBLookupCombo>(frm, "cmbEstaciones"), "CABORCA");
        clic(boton(frm, "actGuardar"));
        // The plot must be saved and out of editing before a sowing is added to it.
        ASSERT_EQ(dm->cdsParcela.state(), ds::Dataset::State::Browse);

        wg::DBGrid* siembras = prueba::hijo<wg::DBGrid>(frm, "grdSiembras");
        // From here Enter leads through the sowing's cells in turn: name, date, area and flow. The
        // ASSERTs on the editor's type catch a change in that order before text goes into the
        // wrong cell.
        clic(siembras->navigator()->button(wg::NavButton::Append));
        ASSERT_NE(enFoco<QLineEdit>(), nullptr)
            << (foco() ? foco()->metaObject()->className() : "none") << " "
            << (foco() ? foco()->objectName().toStdString() : "");
        escribir("maiz temprano");
        enter();
        ASSERT_NE(enFoco<wg::DateEdit>(), nullptr);
        escribir("15/02/2024");
        enter();
        escribir("10");  // Superficie
        enter();
        escribir("50");  // Gasto
        enter();
        // Crop and type are chosen in combos outside the table and apply to the current sowing,
        // the one just typed. The crop comes first because it decides which types are offered.
        elegir(prueba::hijo<wg::DBLookupCombo>(frm, "cmbCultivo"), "MAÍZ");
        elegir(prueba::hijo<wg::DBLookupCombo>(frm, "cmbTipo"), "MAÍZ GRANO PRECOZ");

        // New irrigations come from the scheduling commands; the person fills them in the table.
        for (int i = 0; i < 2; ++i) {
            dm->cdsRiego.append();
            dm->cdsRiego.setValue(campos::riego::INI,
                                  ds::wallClock(QDate(2024, 3, 1 + i), QTime(7, 0)));
            dm->cdsRiego.setValue(campos::riego::AVANCE, 10.0);
            dm->cdsRiego.setValue(campos::riego::GASTO, 50.0);
            dm->cdsRiego.post();
        }
        ASSERT_TRUE(ui.errores.isEmpty()) << "A " << ui.errores.join("\n").toStdString();
        wg::DBGrid* riegos = prueba::hijo<wg::DBGrid>(frm, "grdRiegos");
        ASSERT_TRUE(riegos->isVisible());
        for (int i = 0; i < 2; ++i) {
            celda(riegos, i, "HORAS");
            escribir(i == 0 ? "6" : "7.5");
            enter();
            // Gasto is the column after Horas in this table, so Enter must move one cell to the
            // right and not down.
            EXPECT_EQ(riegos->view()->currentIndex().column(), riegos->columnOfField("GASTO"))
                << "Enter moves on";
            celda(riegos, i, "LAMINA");
            escribir(i == 0 ? "8" : "9");
            enter();
            ASSERT_TRUE(ui.errores.isEmpty()) << "B" << i << ui.errores.join("\n").toStdString();
        }
        celda(riegos, 0, "HORAS");  // leaves the second row
        clic(boton(frm, "actGuardar"));
        EXPECT_FALSE(dm->cdsUsuario.hasChanges());
        EXPECT_TRUE(ui.errores.isEmpty()) << ui.errores.join("\n").toStdString();
        // Neither typing nor saving may ask anything. Together with the same check after actSalir,
        // it shows that the session ended without offering to save.
        EXPECT_TRUE(ui.preguntas.isEmpty());

        clic(boton(frm, "actSalir"));
        EXPECT_TRUE(terminada);
        EXPECT_TRUE(ui.preguntas.isEmpty()) << "nothing was pending";
    }

    entrar(*dm, login);
    TfrmMain frm(*dm);
    mostrar(frm);
    ASSERT_EQ(dm->cdsParcela.recordCount(), 1);
    EXPECT_EQ(prueba::hijo<wg::DBTextEdit>(frm, "txtNombre")->text(), "PARCELA NORTE");
    EXPECT_EQ(prueba::hijo<wg::DBLookupCombo>(frm, "cmbEstados")->currentText(), "SONORA");
    EXPECT_EQ(prueba::hijo<wg::DBLookupCombo>(frm, "cmbEstaciones")->currentText(), "CABORCA");
    ASSERT_EQ(dm->cdsSiembra.recordCount(), 1);
    QAbstractItemModel* m = prueba::hijo<wg::DBGrid>(frm, "grdSiembras")->model();
    // Typed in lower case and shown in upper case after the round trip, as with the plot's name
    // above.
    EXPECT_EQ(m->data(m->index(0, 0)).toString(), "MAIZ TEMPRANO");
    EXPECT_EQ(dm->cdsSiembra.value(campos::siembra::FECHA).toDateTime().date(), QDate(2024, 2, 15));
    EXPECT_EQ(prueba::hijo<wg::DBLookupCombo>(frm, "cmbTipo")->currentText(), "MAÍZ GRANO PRECOZ");
    ASSERT_EQ(dm->cdsRiego.recordCount(), 2);
    QAbstractItemModel* r = prueba::hijo<wg::DBGrid>(frm, "grdRiegos")->model();
    QStringList horas, laminas;
    for (int i = 0; i < 2; ++i) {
        horas << r->data(r->index(
                             i, prueba::hijo<wg::DBGrid>(frm, "grdRiegos")->columnOfField("HORAS")))
                     .toString();
        laminas << r
                       ->data(r->index(
                           i, prueba::hijo<wg::DBGrid>(frm, "grdRiegos")->columnOfField("LAMINA")))
                       .toString();
    }
    // Sorted so that the order in which the irrigations come back does not matter. The expected
    // texts use the same formatter as the table, two decimals included.
    horas.sort();
    laminas.sort();
    EXPECT_EQ(horas,
              (QStringList{ds::formatNumber(6, "#,##0.00"), ds::formatNumber(7.5, "#,##0.00")}));
    EXPECT_EQ(laminas,
              (QStringList{ds::formatNumber(8, "#,##0.00"), ds::formatNumber(9, "#,##0.00")}));
}

// Closing with pending work asks; Sí sends, No drops, Cancelar and a failed
// send keep the window with the typed value.
TEST_F(Ventanas, ClosingWithPendingChangesAsksWhetherToSaveThem) {
    using R = Interaccion::Respuesta;
    const std::string login = nuevoUsuario();
    entrar(*dm, login);
    dm->cdsParcela.append();
    dm->cdsParcela.setValue(campos::parcela::NOMBRE, "ORIGINAL");
    dm->cdsParcela.post();  // sent
    // servidorCaido cuts the connection before closing, cierra tells whether the window must go,
    // and enServidor is the name another session must find afterwards.
    struct Caso {
        const char* nombre;
        R respuesta;
        bool servidorCaido;
        bool cierra;
        const char* enServidor;
    };
    // The order matters: the first three cases leave ORIGINAL on the server and the next one
    // relies on it. Sí is the one that stores CAMBIADO, so it comes last.
    for (const Caso& c : {Caso{"No", R::No, false, true, "ORIGINAL"},
                          Caso{"Cancelar", R::Cancelar, false, false, "ORIGINAL"},
                          Caso{"Caído", R::Si, true, false, "ORIGINAL"},
                          Caso{"Sí", R::Si, false, true, "CAMBIADO"}}) {
        // Logging in again reloads the plot from the server, so a case does not inherit the edit
        // that the previous one dropped.
        entrar(*dm, login);
        TfrmMain frm(*dm);
        mostrar(frm);
        bool terminada = false;
        QObject::connect(&frm, &TfrmMain::sesionTerminada, [&] { terminada = true; });
        prueba::hijo<wg::DBTextEdit>(frm, "txtNombre")->setFocus();
        // With the whole name selected, typing replaces it, giving CAMBIADO and not ORIGINAL with
        // more text added.
        prueba::hijo<wg::DBTextEdit>(frm, "txtNombre")->selectAll();
        escribir("cambiado");
        if (c.servidorCaido) {
            // Closed first, so that the send has to connect anew, and then finds the changed port
            // out of reach.
            dm->cntConexion.close();
            dm->cntConexion.setParam("Port", "1");
        }
        ui.preguntas.clear();
        ui.errores.clear();
        ui.respuestas3 = {c.respuesta};
        clic(boton(frm, "actSalir"));
        ASSERT_FALSE(ui.preguntas.isEmpty()) << c.nombre;
        EXPECT_EQ(ui.preguntas[0], "¿Desea guardar los cambios?") << c.nombre;
        // Out of reach, the person is offered to keep the work for the next
        // login; the Guion's "No" stays in the session.
        EXPECT_EQ(ui.preguntas.size(), c.servidorCaido ? 2 : 1) << c.nombre;
        if (c.servidorCaido) {
            EXPECT_TRUE(ui.preguntas.last().startsWith("No se pudo enviar el cambio al servidor"))
                << ui.preguntas.last().toStdString();
        }
        EXPECT_EQ(terminada, c.cierra) << c.nombre;
        EXPECT_EQ(frm.isVisible(), !c.cierra) << c.nombre;
        if (!c.cierra) {
            // A window that stays open must still hold the typed value, whether the person
            // cancelled or the send failed.
            EXPECT_EQ(dm->cdsParcela.value(campos::parcela::NOMBRE).toString(), "CAMBIADO")
                << c.nombre;
            EXPECT_TRUE(dm->HayCambios()) << c.nombre;
        }
        if (c.servidorCaido) {
            EXPECT_TRUE(ui.errores.isEmpty()) << "the reason is in the offer";
            EXPECT_TRUE(dm->cdsUsuario.hasChanges()) << "everything stays pending";
            EXPECT_EQ(dm->cdsParcela.state(), ds::Dataset::State::Browse)
                << "posted before sending";
            // Gives the enabled rules and the notice of pending work a chance to catch up with the
            // failed send before they are checked.
            ocioso();
            EXPECT_TRUE(prueba::hijo<QLabel>(frm, "lblPendientes")->isVisible())
                << "the unsent change is shown";
            EXPECT_TRUE(frm.comando("actGuardar")->isEnabled()) << "and can be sent again";
            // Restores the connection for the next case, whose login uses this same data module.
            dm->cntConexion.setParam("Port", QString::number(servidor->port()));
        }
        if (!c.cierra) {
            // Closes the window that the case left open, this time answering No, so the change is
            // discarded and does not reach the server.
            ui.respuestas3 = {R::No};
            frm.close();  // dropped this time
        }
        // Read through a second session, because the first could show its own unsent value instead
        // of the stored one.
        Guion otro;
        auto dm2 = conectar(otro, servidor->port());
        entrar(*dm2, login);
        EXPECT_EQ(dm2->cdsParcela.value(campos::parcela::NOMBRE).toString(), c.enServidor)
            << c.nombre;
    }
}

// Nothing typed, or typing undone: the session ends without a question.
TEST_F(Ventanas, ClosingAsksNothingWhenNothingIsReallyPending) {
    const std::string login = nuevoUsuario();
    entrar(*dm, login);
    dm->cdsParcela.append();
    dm->cdsParcela.setValue(campos::parcela::NOMBRE, "NORTE");
    dm->cdsParcela.post();
    // A fresh login starts the window from stored data, with nothing left over from creating the
    // plot.
    entrar(*dm, login);
    TfrmMain frm(*dm);
    mostrar(frm);
    dm->cdsSiembra.append();  // puts the plot into editing
    dm->cdsSiembra.cancel();  // and leaves it there, with nothing changed
    // Makes sure the situation is the intended one: the plot is in editing but unchanged. The
    // question must depend on real changes and not on the editing state alone.
    ASSERT_EQ(dm->cdsParcela.state(), ds::Dataset::State::Edit);
    ui.preguntas.clear();
    clic(boton(frm, "actSalir"));
    EXPECT_TRUE(ui.preguntas.isEmpty());
    EXPECT_FALSE(frm.isVisible());
}

}  // namespace
