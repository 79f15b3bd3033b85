// The strata, soil and subsystem dialogs, offscreen, over the catalogues of
// a real model server: their frames, what their controls show, and what
// their buttons write (nothing is posted by them).
//
// With ZANJETA_CAPTURAS set to a folder, each dialog is also saved there as
// a picture once it is filled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "data/programacion.h"
#include "data/udmData.h"
#include "dataset/datasetmodel.h"
#include "dataset/values.h"
#include "guion.h"
#include "moduloprueba.h"
#include "persona.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/guard.h"
#include "testserver.h"
#include "ui/interaccionqt.h"
#include "ui/ufrmEstratos.h"
#include "ui/ufrmSubsistema.h"
#include "ui/ufrmSuelo.h"

// Drives three dialogs through their widgets and checks the result on screen and in the datasets
// behind them. The Dialogo fixture logs in to a test server, posts one plot and one sowing with
// known values, and shares its data module with the dialog under test, so a write that should not
// happen shows as a changed baseline or a dataset left out of Browse. Questions and errors end up
// in the scripted ui, whose answers must be queued before the click that asks. PrintTo stays in
// the global namespace, where QString lives, because gtest finds it there by argument lookup.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using namespace prueba;
using State = ds::Dataset::State;

// Does nothing unless the variable is set. When it is, the widget is left shown, so a test must
// not rely on its dialog still being hidden after this call. The folder has to exist already,
// since saving a pixmap does not create it.
void capturar(QWidget& w, const char* nombre) {
    const QString dir = qEnvironmentVariable("ZANJETA_CAPTURAS");
    if (dir.isEmpty()) return;
    w.show();
    // Lets the pending show, layout and paint events run, so that the grab holds the dialog as
    // laid out.
    QApplication::processEvents();
    w.grab().save(dir + '/' + QString::fromLatin1(nombre) + ".png");
}

class Dialogo : public ConServidor<Con::Catalogos> {
  protected:
    // Leaves a plot with HA 0.14 and a sowing with EFICIENCIA 60, both posted. Tests compare
    // against these two numbers to prove that a dialog closed or refused wrote nothing, so
    // changing them here means changing those checks.
    void SetUp() override {
        conectarModulo(dm, servidor->port());
        // A fatal assertion inside a helper only returns from that helper; the wrapper makes SetUp
        // stop too when the login fails.
        ASSERT_NO_FATAL_FAILURE(entrar(dm, nuevoLogin("DIALOGO")));
        dm.cdsParcela.append();
        dm.cdsParcela.setValue("NOMBRE", "Lote");
        dm.cdsParcela.setValue("HA", 0.14);
        dm.cdsParcela.post();
        dm.cdsSiembra.append();
        dm.cdsSiembra.setValue("NOMBRE", "Siembra");
        dm.cdsSiembra.setValue("EFICIENCIA", 60.0);
        dm.cdsSiembra.post();
        // The handler is called by hand after the post, and the next line requires that no change
        // is left pending, so whatever a test finds modified later comes from the dialog.
        dm.cdsAfterPost(dm.cdsSiembra);
        ASSERT_FALSE(dm.cdsUsuario.hasChanges());
    }

    // Appends and posts one stratum. The post matters because the weighted values count posted
    // rows only. HA is not passed in: it follows from the water contents as CC - PMP, for example
    // 0.30 - 0.18 = 0.12.
    void estrato(double espesor, double cc, double pmp, double sat) {
        dm.cdsEstratos.append();
        dm.cdsEstratos.setValue("ESPESOR", espesor);
        dm.cdsEstratos.setValue("CC", cc);
        dm.cdsEstratos.setValue("PMP", pmp);
        dm.cdsEstratos.setValue("SATURACION", sat);
        dm.cdsEstratos.post();
    }

    // A button of the strata's navigator.
    static QToolButton* boton(TfrmEstratos& frm, wg::NavButton b) {
        QToolButton* t = hijo<wg::DBNavigator>(frm, "navEstratos")->button(b);
        EXPECT_NE(t, nullptr);
        return t;
    }

    // The cell editor the strata table has open.
    static QLineEdit* celda(TfrmEstratos& frm) {
        // Item views parent their cell editors to the viewport, so the search starts there. The
        // result is null when no cell is open, and it must be fetched again after a post or
        // cancel, because the earlier editor may be closed by then.
        for (QLineEdit* e :
             hijo<wg::DBGrid>(frm, "grdEstratos")->view()->viewport()->findChildren<QLineEdit*>())
            if (!e->isHidden()) return e;  // closed ones linger hidden until deleted
        return nullptr;
    }

    // Picks an entry as the user sees it (upper case), as a click would.
    static void elegir(QComboBox* combo, const QString& texto) {
        // Searches from the last entry down, so a missing text ends with i at -1 and the assertion
        // reports it. That assertion leaves only this helper; the calling test goes on.
        int i = combo->count() - 1;
        while (i >= 0 && combo->itemText(i) != texto) --i;
        ASSERT_GE(i, 0) << texto.toStdString();
        combo->setCurrentIndex(i);
        // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the
        // user, so it is emitted here for slots that listen to it.
        emit combo->activated(i);
    }

    // The dialogs never use the input box.
    struct GuionDialogos : Guion {
        std::optional<QString> entrada(const QString&, const QString&, const QString& v) override {
            return v;
        }
    } ui;
    // Declared after ui because members are built in order of declaration and the data module
    // takes a reference to it. The handlers come last and are destroyed first, while ui still
    // exists.
    TdmData dm{ui};
    // The kit's questions and errors reach the person as the main window
    // routes them while a dialog of it is open.
    wg::Handlers handlers{[this](const std::function<void()>& fn) { ejecutar(ui, fn); },
                          [this](const QString& texto) { return ui.pregunta(texto); }};
};

// ---------------------------------------------------------------- strata

TEST_F(Dialogo, StrataShowsTheTableAndTheWeightedValuesAndWritesHAPondIntoThePlot) {
    // The thicknesses add up to 100, so each mean is easy to follow: CC is (30 × 0.30 + 70 × 0.28)
    // / 100 = 0.286, saturation is (30 × 0.45 + 70 × 0.40) / 100 = 0.415, and HA is 0.286 - 0.18 =
    // 0.106.
    estrato(30, 0.30, 0.18, 0.45);
    estrato(70, 0.28, 0.18, 0.40);
    TfrmEstratos frm(dm);
    EXPECT_EQ(frm.windowTitle(), "Estratos");
    EXPECT_EQ(frm.size(), QSize(401, 209));
    EXPECT_EQ(frm.minimumSize(), frm.maximumSize()) << "a fixed frame";
    const QAbstractItemModel* m = hijo<wg::DBGrid>(frm, "grdEstratos")->model();
    ASSERT_EQ(m->columnCount(), 2);
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), "Espesor");
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), "Humedad Aprovechable");
    EXPECT_EQ(m->rowCount(), 2);
    EXPECT_EQ(frm.ponderado("CC_POND")->text(), "0.286");
    EXPECT_EQ(frm.ponderado("PMP_POND")->text(), "0.18");
    EXPECT_EQ(frm.ponderado("SAT_POND")->text(), "0.415");
    EXPECT_EQ(frm.ponderado("HA_POND")->text(), "0.106");
    capturar(frm, "estratos");

    hijo<QPushButton>(frm, "btnCalcularHA")->click();
    EXPECT_EQ(frm.result(), QDialog::Accepted);
    // Compared with a tolerance because the weighted mean is computed in floating point and need
    // not equal the literal bit for bit.
    EXPECT_NEAR(dm.cdsParcela.field("HA").asFloat(), 0.106, 1e-12);
    EXPECT_EQ(dm.cdsParcela.state(), State::Edit) << "left for the main window to post";
    EXPECT_TRUE(ui.errores.isEmpty()) << ui.errores.join('\n').toStdString();
}

TEST_F(Dialogo, StrataTypedInTheTableFollowIntoTheWeightedValues) {
    TfrmEstratos frm(dm);
    boton(frm, wg::NavButton::Append)->click();
    ASSERT_EQ(dm.cdsEstratos.state(), State::Insert);
    ASSERT_NE(celda(frm), nullptr) << "a new row opens its first cell";
    EXPECT_EQ(hijo<wg::DBGrid>(frm, "grdEstratos")->view()->currentIndex(),
              hijo<wg::DBGrid>(frm, "grdEstratos")->model()->index(0, 0));
    EXPECT_EQ(hijo<wg::DBGrid>(frm, "grdEstratos")->rowMark(0), wg::RowMark::Inserting);
    // These go straight to the dataset while the thickness cell is open; the check after them
    // makes sure that such a write does not close the editor.
    dm.cdsEstratos.setValue("CC", 0.3);  // as the soil dialog would
    dm.cdsEstratos.setValue("PMP", 0.2);
    ASSERT_NE(celda(frm), nullptr);
    // Setting the text is enough here, since the row is already in Insert. The later edit uses key
    // clicks, because there the typing itself has to put the stratum into Edit.
    celda(frm)->setText("50");
    EXPECT_EQ(frm.ponderado("HA_POND")->text(), "") << "only posted strata count";
    // Post has to take the text of the open cell first and then post the row: the thickness
    // becomes 50 and the mean of the single stratum is 0.3 - 0.2 = 0.1.
    boton(frm, wg::NavButton::Post)->click();
    EXPECT_EQ(dm.cdsEstratos.state(), State::Browse);
    EXPECT_DOUBLE_EQ(dm.cdsEstratos.field("ESPESOR").asFloat(), 50.0);
    EXPECT_EQ(frm.ponderado("HA_POND")->text(), "0.1");
    EXPECT_EQ(hijo<wg::DBGrid>(frm, "grdEstratos")->rowMark(0), wg::RowMark::Current);

    // A thickness that is not a number is refused and the cell keeps its value.
    hijo<wg::DBGrid>(frm, "grdEstratos")
        ->view()
        ->edit(hijo<wg::DBGrid>(frm, "grdEstratos")->model()->index(0, 0));
    ASSERT_NE(celda(frm), nullptr);
    celda(frm)->selectAll();
    QTest::keyClicks(celda(frm), "cincuenta");
    EXPECT_TRUE(boton(frm, wg::NavButton::Post)->isEnabled())
        << "typing puts the stratum into editing";
    boton(frm, wg::NavButton::Post)->click();
    EXPECT_EQ(
        ui.errores,
        QStringList{"Zanjeta: 'cincuenta' no es un número válido (el separador decimal es '.')"});
    EXPECT_DOUBLE_EQ(dm.cdsEstratos.field("ESPESOR").asFloat(), 50.0);

    // Queued before the click, because the delete button asks for confirmation and the scripted
    // person answers from this list. With the only stratum gone, the weighted value is blank and
    // not zero.
    ui.respuestas = {true};
    boton(frm, wg::NavButton::Delete)->click();
    EXPECT_TRUE(dm.cdsEstratos.isEmpty());
    EXPECT_EQ(frm.ponderado("HA_POND")->text(), "");
}

// Cancelar drops the new stratum and what its open cell holds; an edited one goes back.
TEST_F(Dialogo, CancelDropsTheOpenCellAndTheStratum) {
    estrato(30, 0.30, 0.18, 0.45);
    TfrmEstratos frm(dm);
    frm.show();
    EXPECT_FALSE(boton(frm, wg::NavButton::Cancel)->isEnabled()) << "nothing to cancel";
    boton(frm, wg::NavButton::Append)->click();
    ASSERT_NE(celda(frm), nullptr);
    QTest::keyClicks(celda(frm), "45");
    // Sends a real press and release to the button, where click() would skip the mouse events. The
    // half-typed 45 must vanish with the row, leaving the one posted stratum and its 0.30 - 0.18 =
    // 0.12.
    QTest::mouseClick(boton(frm, wg::NavButton::Cancel), Qt::LeftButton);
    EXPECT_EQ(dm.cdsEstratos.state(), State::Browse);
    EXPECT_EQ(dm.cdsEstratos.recordCount(), 1);
    EXPECT_EQ(frm.ponderado("HA_POND")->text(), "0.12");

    hijo<wg::DBGrid>(frm, "grdEstratos")
        ->view()
        ->edit(hijo<wg::DBGrid>(frm, "grdEstratos")->model()->index(0, 0));
    ASSERT_NE(celda(frm), nullptr);
    celda(frm)->selectAll();
    QTest::keyClicks(celda(frm), "cincuenta");
    QTest::mouseClick(boton(frm, wg::NavButton::Cancel), Qt::LeftButton);
    // The invalid text is discarded without being converted: the thickness is 30 again, and the
    // empty error list below confirms that no message came up.
    EXPECT_DOUBLE_EQ(dm.cdsEstratos.field("ESPESOR").asFloat(), 30.0);
    EXPECT_FALSE(boton(frm, wg::NavButton::Cancel)->isEnabled());
    EXPECT_TRUE(ui.errores.isEmpty()) << ui.errores.join('\n').toStdString();
}

// Water contents as the soil dialog derives them (1 - Da / 2.65, thirds,
// sevenths) have as many decimals as a double holds; their weighted means
// show four, and fit their boxes.
TEST_F(Dialogo, WeightedValuesShowFourDecimalsAndFit) {
    estrato(30, 1.0 / 3, 1.0 / 7, 1 - 1.3 / 2.65);
    estrato(70, 1.0 / 3, 1.0 / 7, 1 - 1.45 / 2.65);
    TfrmEstratos frm(dm);
    frm.show();
    // Saturation is 0.3 × 0.50943 + 0.7 × 0.45283 = 0.46981, shown as 0.4698. HA is 1/3 - 1/7 =
    // 0.190476, shown as 0.1905; the other two are equal in both strata, so weighting leaves them
    // as they are.
    const std::pair<const char*, const char*> esperados[] = {{"CC_POND", "0.3333"},
                                                             {"PMP_POND", "0.1429"},
                                                             {"SAT_POND", "0.4698"},
                                                             {"HA_POND", "0.1905"}};
    for (const auto& [agregado, texto] : esperados) {
        QLineEdit* e = frm.ponderado(agregado);
        EXPECT_EQ(e->text(), texto) << agregado;
        // Measured with the box's own font against its inner width, so a wider number format or a
        // narrower box fails here even when the text is right.
        EXPECT_LT(e->fontMetrics().horizontalAdvance(e->text()), e->contentsRect().width())
            << agregado << " is shown whole";
    }
}

// One answer to the delete question and the number of strata left out of two. The name becomes
// part of the test's name, where gtest accepts only ASCII letters, digits and underscores, hence
// "Si" without its accent.
struct CasoBorrado {
    const char* nombre;
    bool respuesta;
    int quedan;
};
class BorradoDeEstrato : public Dialogo, public ::testing::WithParamInterface<CasoBorrado> {};

TEST_P(BorradoDeEstrato, TheMinusAsksTheGridsQuestionFirst) {
    estrato(30, 0.30, 0.18, 0.45);
    estrato(70, 0.28, 0.18, 0.40);
    TfrmEstratos frm(dm);
    frm.show();
    ui.respuestas = {GetParam().respuesta};
    QTest::mouseClick(boton(frm, wg::NavButton::Delete), Qt::LeftButton);
    EXPECT_EQ(ui.preguntas, QStringList{"¿Eliminar registro?"});
    // A refusal leaves both strata and a yes removes just the current one, so 2 or 1 remain; the
    // question itself must be asked exactly once in either case.
    EXPECT_EQ(dm.cdsEstratos.recordCount(), GetParam().quedan);
    EXPECT_TRUE(ui.errores.isEmpty()) << ui.errores.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Casos, BorradoDeEstrato,
                         ::testing::Values(CasoBorrado{"No", false, 2}, CasoBorrado{"Si", true, 1}),
                         [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(Dialogo, EnterMovesToTheNextCell) {
    estrato(30, 0.30, 0.18, 0.45);
    TfrmEstratos frm(dm);
    frm.show();
    hijo<wg::DBGrid>(frm, "grdEstratos")
        ->view()
        ->setCurrentIndex(hijo<wg::DBGrid>(frm, "grdEstratos")->model()->index(0, 0));
    // Selecting the cell may or may not open its editor. The key goes to whichever widget would
    // receive it, and both paths must end in column 1.
    if (QLineEdit* e = celda(frm)) {
        QTest::keyClick(e, Qt::Key_Return);
    } else {
        QTest::keyClick(hijo<wg::DBGrid>(frm, "grdEstratos")->view(), Qt::Key_Return);
    }
    EXPECT_EQ(hijo<wg::DBGrid>(frm, "grdEstratos")->view()->currentIndex().column(), 1);
}

TEST_F(Dialogo, AnEmptyStrataTableShowsTheConversionErrorAndStaysOpen) {
    TfrmEstratos frm(dm);
    frm.show();
    hijo<QPushButton>(frm, "btnCalcularHA")->click();
    EXPECT_EQ(ui.errores, QStringList{"Zanjeta: Falta un valor numérico"});
    EXPECT_TRUE(frm.isVisible());
    EXPECT_NE(frm.result(), QDialog::Accepted);
    // The plot has already been put into Edit when the conversion of the blank mean fails, but its
    // HA keeps the 0.14 from SetUp. An incomplete stratum is refused earlier, with the plot still
    // in Browse.
    EXPECT_EQ(dm.cdsParcela.state(), State::Edit);
    EXPECT_DOUBLE_EQ(dm.cdsParcela.field("HA").asFloat(), 0.14);
}

// A stratum with a thickness and no soil would weigh the plot's available
// water down to nothing: Aceptar says which row it is and touches nothing.
TEST_F(Dialogo, AStratumWithoutASoilCannotBeAccepted) {
    estrato(30, 0.30, 0.18, 0.45);
    TfrmEstratos frm(dm);
    frm.show();
    boton(frm, wg::NavButton::Append)->click();
    QLineEdit* e = celda(frm);
    ASSERT_NE(e, nullptr);
    QTest::keyClicks(e, "50");
    // Pressed while the cell is still open. The second row has a thickness but no water contents,
    // so accepting must stop before anything reaches the plot.
    hijo<QPushButton>(frm, "btnCalcularHA")->click();
    ASSERT_EQ(ui.errores.size(), 1) << ui.errores.join('\n').toStdString();
    EXPECT_TRUE(ui.errores[0].startsWith("Zanjeta: El estrato 2 no tiene suelo"))
        << ui.errores[0].toStdString();
    EXPECT_TRUE(frm.isVisible());
    EXPECT_NE(frm.result(), QDialog::Accepted);
    // recNo counts from zero, so 1 is the row that the message calls stratum 2.
    EXPECT_EQ(dm.cdsEstratos.recNo(), 1) << "on the incomplete row";
    EXPECT_EQ(dm.cdsParcela.state(), State::Browse) << "the plot untouched";
    EXPECT_DOUBLE_EQ(dm.cdsParcela.field("HA").asFloat(), 0.14);
    capturar(frm, "estrato-sin-suelo");
}

TEST_F(Dialogo, TheEllipsisOpensTheSoilDialogWhoseAceptarFillsTheStratum) {
    estrato(40, 0.1, 0.05, 0.3);
    TfrmEstratos frm(dm);
    frm.show();
    bool abierto = false;
    // The slot runs while the soil dialog is being opened, too early to operate it. The zero timer
    // puts the choice and the click off until the event loop runs, and with the dialog as its
    // context it is dropped if the dialog goes away first.
    QObject::connect(&frm, &TfrmEstratos::sueloAbierto, &frm, [&](QDialog* d) {
        abierto = true;
        auto* suelo = static_cast<TfrmSuelo*>(d);
        QTimer::singleShot(0, suelo, [this, suelo] {
            elegir(prueba::hijo<QComboBox>(*suelo, "cmbSuelos"), "FRANCO ARCILLOSO");
            prueba::hijo<QPushButton>(*suelo, "btnCalcularHA")->click();
        });
    });
    const QRect r = hijo<wg::DBGrid>(frm, "grdEstratos")
                        ->view()
                        ->visualRect(hijo<wg::DBGrid>(frm, "grdEstratos")->model()->index(0, 1));
    // Aims five pixels inside the right edge of the HA cell, where the ellipsis sits. By the time
    // this call returns, the soil dialog has been opened, filled in and accepted.
    QTest::mouseClick(hijo<wg::DBGrid>(frm, "grdEstratos")->view()->viewport(), Qt::LeftButton, {},
                      QPoint(r.right() - 5, r.center().y()));
    ASSERT_TRUE(abierto);
    ASSERT_EQ(dm.cdsSuelo.value("NOMBRE").toString(), "Franco arcilloso");
    // The expected figures are read from the chosen soil and not written out, so the test holds
    // whatever water contents the catalogue gives it.
    const double cc = dm.cdsSuelo.field("CC").asFloat(), pmp = dm.cdsSuelo.field("PMP").asFloat();
    EXPECT_EQ(dm.cdsEstratos.state(), State::Edit) << "the stratum is not posted";
    EXPECT_DOUBLE_EQ(dm.cdsEstratos.field("CC").asFloat(), cc);
    EXPECT_EQ(hijo<wg::DBGrid>(frm, "grdEstratos")->model()->index(0, 1).data().toString(),
              ds::displayText(dm.cdsEstratos.field("HA").def(), cc - pmp));
    hijo<QPushButton>(frm, "btnCalcularHA")->click();  // posts the stratum first, so it counts
    // With a single stratum the thickness cancels out, 40 × (cc - pmp) / 40, so the plot receives
    // exactly the soil's available water.
    EXPECT_NEAR(dm.cdsParcela.field("HA").asFloat(), cc - pmp, 1e-12);
}

// ---------------------------------------------------------------- soil

TEST_F(Dialogo, SoilShowsTheCurrentSoilAndDerivesAsTheTextureIsTyped) {
    // Located before the dialog is built, because the dialog opens on whatever soil is current.
    ASSERT_TRUE(dm.cdsSuelo.locate("NOMBRE", QStringLiteral("Franco")));
    estrato(20, 0.5, 0.4, 0.6);
    TfrmSuelo frm(dm);
    EXPECT_EQ(frm.windowTitle(), "Suelo");
    EXPECT_EQ(frm.size(), QSize(257, 313));
    EXPECT_EQ(prueba::hijo<QComboBox>(frm, "cmbSuelos")->currentText(), "FRANCO");
    EXPECT_EQ(frm.editor("ARCILLA")->text(), "18");
    EXPECT_EQ(frm.editor("ARENA")->text(), "42");
    EXPECT_EQ(frm.editor("LIMO")->text(), "40");
    for (const char* derivado : {"LIMO", "CC", "PMP", "SATURACION", "HA"})
        EXPECT_TRUE(frm.editor(derivado)->isReadOnly()) << derivado;
    EXPECT_FALSE(frm.editor("DA")->isReadOnly());

    elegir(prueba::hijo<QComboBox>(frm, "cmbSuelos"), "ARCILLA");
    EXPECT_EQ(dm.cdsSuelo.value("NOMBRE").toString(), "Arcilla") << "choosing makes it current";
    EXPECT_EQ(frm.editor("ARCILLA")->text(), "60");
    // Emptied first so that the typed digits replace the old sand value. Silt is what remains of
    // 100: 100 - 60 - 25 = 15, just as the loam above gives 100 - 18 - 42 = 40.
    frm.editor("ARENA")->clear();
    QTest::keyClicks(frm.editor("ARENA"), "25");
    EXPECT_EQ(frm.editor("LIMO")->text(), "15") << "derived at once";
    EXPECT_EQ(dm.cdsSuelo.state(), State::Edit);
    frm.editor("DA")->clear();
    QTest::keyClicks(frm.editor("DA"), "1.3");
    EXPECT_EQ(frm.editor("SATURACION")->text(), "0.5094") << "1 - 1.3 / 2.65 to four decimals";
    capturar(frm, "suelo");

    // Read before the click, so the stratum is compared with the value the dialog was about to
    // hand over.
    const double cc = dm.cdsSuelo.field("CC").asFloat();
    hijo<QPushButton>(frm, "btnCalcularHA")->click();
    EXPECT_EQ(frm.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(dm.cdsEstratos.field("CC").asFloat(), cc);
    EXPECT_EQ(dm.cdsEstratos.state(), State::Edit);
    EXPECT_EQ(servidor->count("SELECT COUNT(*) FROM suelo WHERE ARENA = 25"), 0)
        << "the texture stays in memory";
}

// The drop-down of soils shows each column whole, the last one (MO) too.
TEST_F(Dialogo, TheSoilListShowsEveryColumnOfTheCatalogue) {
    ASSERT_TRUE(dm.cdsSuelo.locate("NOMBRE", QStringLiteral("Franco")));
    TfrmSuelo frm(dm);
    frm.show();
    prueba::hijo<QComboBox>(frm, "cmbSuelos")->showPopup();
    auto* vista = qobject_cast<QTableView*>(prueba::hijo<QComboBox>(frm, "cmbSuelos")->view());
    ASSERT_NE(vista, nullptr);
    ASSERT_TRUE(vista->isVisible());
    const QAbstractItemModel* m = vista->model();
    const int fila = prueba::hijo<QComboBox>(frm, "cmbSuelos")->currentIndex();
    QStringList cabeceras, valores;
    for (int c = 0; c < m->columnCount(); ++c) {
        const QModelIndex i = m->index(fila, c);
        cabeceras << m->headerData(c, Qt::Horizontal).toString();
        valores << i.data().toString();
        const QRect celda = vista->visualRect(i);
        // Two separate checks: the cell must lie inside the visible part of the list, and it must
        // be wide enough for its text, since a cell can be in full view and still elide what it
        // shows.
        EXPECT_TRUE(vista->viewport()->rect().contains(celda))
            << cabeceras.last().toStdString() << " is cut off";
        EXPECT_GE(celda.width(), vista->fontMetrics().horizontalAdvance(valores.last()))
            << cabeceras.last().toStdString();
    }
    prueba::hijo<QComboBox>(frm, "cmbSuelos")->hidePopup();
    EXPECT_EQ(cabeceras, (QStringList{"Nombre", "ARCILLA", "ARENA", "LIMO", "DA", "MO"}));
    // The seed's loam: 18 % clay, 42 % sand, 1.5 % organic matter, 1.4 g/cm³.
    EXPECT_EQ(valores, (QStringList{"FRANCO", "18", "42", "40", "1.4", "1.5"}));
}

// The field name serves three times: to find the editor, to read the dataset and to name the test.
// The typed text is also compared with what the box shows after Enter, so it must be written the
// way the field displays it: "2", not "2.0".
struct CasoEnter {
    const char* campo;
    const char* tecleado;
    double valor;
};
class EnterEnSuelo : public Dialogo, public ::testing::WithParamInterface<CasoEnter> {};

// Enter confirms the value typed in a texture field; only "Aceptar" takes
// the soil into the stratum.
TEST_P(EnterEnSuelo, CommitsTheFieldAndLeavesTheDialogOpen) {
    const CasoEnter& c = GetParam();
    estrato(20, 0.5, 0.4, 0.6);
    TfrmSuelo frm(dm);
    frm.show();
    // Keyboard focus is only given within the active window, so the dialog is activated before
    // setFocus.
    QApplication::setActiveWindow(&frm);
    QLineEdit* e = frm.editor(c.campo);
    e->setFocus();
    e->selectAll();
    QTest::keyClicks(e, c.tecleado);
    QTest::keyClick(e, Qt::Key_Return);
    EXPECT_TRUE(frm.isVisible()) << c.campo;
    EXPECT_NE(frm.result(), QDialog::Accepted) << c.campo;
    // The value has reached the soil dataset while the dialog stays open; the stratum still has
    // the CC of 0.5 it was posted with.
    EXPECT_DOUBLE_EQ(dm.cdsSuelo.field(c.campo).asFloat(), c.valor);
    EXPECT_EQ(e->text(), c.tecleado);
    EXPECT_DOUBLE_EQ(dm.cdsEstratos.field("CC").asFloat(), 0.5) << "the stratum is untouched";
    EXPECT_EQ(dm.cdsEstratos.state(), State::Browse);
}

INSTANTIATE_TEST_SUITE_P(Casos, EnterEnSuelo,
                         ::testing::Values(CasoEnter{"ARCILLA", "30", 30},
                                           CasoEnter{"ARENA", "25", 25},
                                           CasoEnter{"DA", "1.3", 1.3}, CasoEnter{"MO", "2", 2}),
                         [](const auto& info) { return std::string(info.param.campo); });

TEST_F(Dialogo, ClosingTheSoilDialogWritesNothingIntoTheStratum) {
    estrato(20, 0.5, 0.4, 0.6);
    TfrmSuelo frm(dm);
    frm.show();
    elegir(prueba::hijo<QComboBox>(frm, "cmbSuelos"), "ARENA");
    frm.reject();
    // Choosing a soil moves the catalogue's current row at once, and rejecting the dialog does not
    // move it back. Only the copy into the stratum is tied to accepting.
    EXPECT_EQ(dm.cdsSuelo.value("NOMBRE").toString(), "Arena") << "the choice remains";
    EXPECT_DOUBLE_EQ(dm.cdsEstratos.field("CC").asFloat(), 0.5);
    EXPECT_EQ(dm.cdsEstratos.state(), State::Browse);
}

// ---------------------------------------------------------------- subsystem

TEST_F(Dialogo, SubsystemListsTheTypesSystemAndElegirTakesTheMaximum) {
    // Types are looked up one crop at a time, so the loop walks the crops until one of them has
    // this type, and leaves both datasets on the match. The assertion that follows catches a walk
    // that ran off the end.
    for (dm.cdsCultivo.first(); !dm.cdsCultivo.eof(); dm.cdsCultivo.next())
        if (dm.cdsTipo.locate("NOMBRE", QStringLiteral("Maíz grano precoz"))) break;
    ASSERT_EQ(dm.cdsTipo.value("NOMBRE").toString(), "Maíz grano precoz");
    dm.cdsSistema.first();
    TfrmSubsistema frm(dm);
    EXPECT_EQ(frm.windowTitle(), "Subsistema de riego");
    EXPECT_EQ(frm.size(), QSize(249, 65));
    EXPECT_EQ(dm.cdsSistema.value("NOMBRE").toString(), "Aspersión");
    QStringList nombres;
    for (int i = 0; i < prueba::hijo<QComboBox>(frm, "cmbSubsistema")->count(); ++i)
        nombres << prueba::hijo<QComboBox>(frm, "cmbSubsistema")->itemText(i);
    EXPECT_EQ(nombres,
              (QStringList{"ASPERSIÓN FIJA", "AVANCE FRONTAL", "CAÑÓN VIAJERO", "PIVOTE CENTRAL"}));
    EXPECT_TRUE(prueba::hijo<QPushButton>(frm, "btnElegir")->isDefault());
    elegir(prueba::hijo<QComboBox>(frm, "cmbSubsistema"), "CAÑÓN VIAJERO");
    EXPECT_EQ(dm.cdsSubsistema.value("NOMBRE").toString(), "Cañón viajero");
    capturar(frm, "subsistema");

    frm.show();
    // The key is sent to the dialog and not to a button, so this also proves that Return reaches
    // the default one. The sowing's efficiency goes from 60 to 75 and is left unposted.
    QTest::keyClick(&frm, Qt::Key_Return);  // the default button
    EXPECT_EQ(frm.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(dm.cdsSiembra.field("EFICIENCIA").asFloat(), 75.0);
    EXPECT_EQ(dm.cdsSiembra.state(), State::Edit);
}

TEST_F(Dialogo, ClosingTheSubsystemDialogKeepsTheEfficiency) {
    TfrmSubsistema frm(dm);
    frm.show();
    // Picks the last entry, whatever it is called, so the test depends on no particular system;
    // its zero-based position is then compared with recNo.
    elegir(prueba::hijo<QComboBox>(frm, "cmbSubsistema"),
           prueba::hijo<QComboBox>(frm, "cmbSubsistema")
               ->itemText(prueba::hijo<QComboBox>(frm, "cmbSubsistema")->count() - 1));
    frm.reject();
    EXPECT_DOUBLE_EQ(dm.cdsSiembra.field("EFICIENCIA").asFloat(), 60.0);
    EXPECT_EQ(dm.cdsSiembra.state(), State::Browse);
    EXPECT_EQ(dm.cdsSubsistema.recNo(), prueba::hijo<QComboBox>(frm, "cmbSubsistema")->count() - 1)
        << "the choice remains current";
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the QApplication, which loads its platform plugin when constructed. A
    // value already set in the environment wins, so the dialogs can also be watched on a real
    // screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
