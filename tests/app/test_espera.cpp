// Every window that calls the server, over a link that holds each answer a
// few seconds (a relay in front of a real model server on loopback), driven
// as a grower drives it under the application's quit rules: while the call is
// out the window shows what it waits for, repaints and follows its size, eats
// the click that would start a second call and answers Esc; Cancelar (Esc,
// the button, or closing the window) abandons the call and leaves the record
// sets as they were. Also: a cancelled login, a cancelled send followed by
// "Guardar" that applies once, and a timeout naming the server and the work.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "app/ufrmLogin.h"
#include "camino.h"
#include "data/udmData.h"
#include "dataset/datasetmodel.h"
#include "dataset/values.h"
#include "guion.h"
#include "moduloprueba.h"
#include "persona.h"
#include "platform/widgets/barraespera.h"
#include "platform/widgets/dateedit.h"
#include "platform/widgets/dbgrid.h"
#include "proxy.h"
#include "testserver.h"
#include "ui/interaccionqt.h"
#include "ui/ufrmClima.h"
#include "ui/ufrmMain.h"
#include "ui/ufrmPlan.h"

namespace {

using namespace prueba;

// In front of the suite's server: holds each answer when asked.
zt::LossyRelay* relay = nullptr;

// Far longer than the steps below take, on a loaded machine too.
constexpr int kRetencionMs = 8000;

// The status line of a call being waited for, wherever it shows.
wg::BarraEspera* barra() {
    for (QWidget* w : QApplication::topLevelWidgets())
        for (auto* b : w->findChildren<wg::BarraEspera*>())
            if (b->isVisible()) return b;
    return nullptr;
}

// Clicks a command's button from a timer of its own: the step that asks
// returns at once, and the next steps run while the call is out.
void pulsarLuego(QWidget& ventana, const char* accion) {
    QPointer<QAbstractButton> b = boton(ventana, accion);
    ASSERT_NE(b, nullptr) << accion;
    QTimer::singleShot(0, b, [b] { QTest::mouseClick(b, Qt::LeftButton); });
}

// A window still making the call it makes once it is on screen.
bool abriendo(QWidget* w) {
    if (auto* p = qobject_cast<TfrmPlan*>(w)) return p->abriendo();
    if (auto* c = qobject_cast<TfrmClima*>(w)) return c->abriendo();
    return false;
}

// Paint events that reach one window's widgets.
struct Pintadas : QObject {
    QWidget* ventana = nullptr;
    int n = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* w = qobject_cast<QWidget*>(o);
        if (e->type() == QEvent::Paint && w && w->window() == ventana) ++n;
        return false;
    }
};

class Espera : public CaminoDeVentana<Con::DemoYClima> {
  protected:
    static void SetUpTestSuite() {
        CaminoDeVentana::SetUpTestSuite();
        relay = new zt::LossyRelay(servidor->port());
    }
    static void TearDownTestSuite() {
        delete relay;
        relay = nullptr;
        CaminoDeVentana::TearDownTestSuite();
    }
    int puerto() const override { return relay->port(); }
    void TearDown() override {
        relay->holdAnswers(0);
        CaminoDeVentana::TearDown();
    }

    // With the call out and its status line up: what it says, a resize that
    // repaints and re-lays out, a click that would start a second call eaten.
    void mientrasEspera(wg::BarraEspera* b, const char* tarea, const char* otraLlamada) {
        QWidget* v = b->window();
        EXPECT_TRUE(b->findChild<QLabel*>("lblTarea")->text().startsWith(QString::fromUtf8(tarea)))
            << b->findChild<QLabel*>("lblTarea")->text().toStdString();
        EXPECT_EQ(b->botonCancelar()->text(), "Cancelar");
        Pintadas pintadas;
        pintadas.ventana = v;
        qApp->installEventFilter(&pintadas);
        v->setWindowState(Qt::WindowNoState);
        v->resize(v->width() - 60, v->height() - 40);
        ocioso(300);
        qApp->removeEventFilter(&pintadas);
        EXPECT_GT(pintadas.n, 0) << "the waiting window repaints";
        EXPECT_EQ(b->geometry().bottom(), v->height() - 1) << "the status line follows the size";
        EXPECT_EQ(b->width(), v->width());
        if (otraLlamada) {
            const int retenidas = relay->answersHeld();
            if (auto* otro = boton(*v, otraLlamada)) QTest::mouseClick(otro, Qt::LeftButton);
            ocioso(200);
            EXPECT_EQ(relay->answersHeld(), retenidas) << "no second call while one is out";
        }
    }
};

// ------------------------------------------------------------------ the windows

enum class Como { Esc, Cancelar, CerrarVentana, CerrarPrincipal };

struct Caso {
    const char* nombre;
    const char* abrir;      // the main window's command
    const char* consultar;  // the opened window's command asked again with the answer held;
                            // null: the opening call itself is held
    const char* enVentana;  // the window whose status line shows the wait
    const char* tarea;      // what the status line says
    ds::Dataset TdmData::*conjunto;  // what stays as it was; null: nothing to compare
    Como como;
    bool abreConsultando = false;  // the window fills `conjunto` as it opens
    // After the cancel: whether the window still shows what it showed before
    // the call; null: nothing of its own to look at.
    bool (*comoEstaba)(QWidget&) = nullptr;
};

// A calendar whose first call was abandoned: open, empty, its footer said.
bool calendarioVacio(QWidget& w) {
    auto& p = static_cast<TfrmPlan&>(w);
    return !p.cdsPredicciones().isActive() &&
           p.findChild<wg::DBGrid*>(QStringLiteral("grdPlan"))->model()->rowCount() == 0;
}

// The climate window without the server's today: this computer's, for the person to change.
bool climaConFechaLocal(QWidget& w) {
    return w.findChild<wg::DateEdit*>(QStringLiteral("dtpFinal"))->value() ==
           ds::wallClock(QDate::currentDate());
}

void PrintTo(const Caso& c, std::ostream* os) {
    *os << c.nombre;
}

class Ventanas : public Espera, public ::testing::WithParamInterface<Caso> {};

TEST_P(Ventanas, WhileHeldTheWindowLivesAndCancelLeavesTheRecordSetsAsTheyWere) {
    const Caso& c = GetParam();
    bool visto = false, cancelado = false;
    // The steps run after the one that queued them: what they share lives here.
    QPointer<QWidget> ventana;  // where the call waits
    QByteArray antes;
    bool activoAntes = false;
    int pasadas = 0;
    auto retener = [&] {
        if (c.conjunto) {
            const ds::Dataset& s = dm.*c.conjunto;
            activoAntes = s.isActive();
            if (activoAntes) antes = s.packet();
        }
        pasadas = relay->answersPassed();
        relay->holdAnswers(kRetencionMs);
    };
    sesion(
        "DEMO",
        [&](TfrmMain& main) {
            ASSERT_TRUE(
                dm.cdsParcela.locate(campos::parcela::NOMBRE, QStringLiteral("Lote Norte")));
            if (c.consultar) {
                // The window opens and asks with the answer passing; then it asks again, held.
                persona.luego(
                    "la ventana abierta",
                    [&] {
                        QWidget* m = QApplication::activeModalWidget();
                        return m && m != &main && !InteraccionQt::esperando() && !abriendo(m) &&
                               (!c.abreConsultando || (dm.*c.conjunto).isActive());
                    },
                    [&] {
                        retener();
                        pulsarLuego(*QApplication::activeModalWidget(), c.consultar);
                    });
            } else {
                retener();
            }
            persona.luego(
                "la barra de espera", [] { return barra() != nullptr; },
                [&] {
                    wg::BarraEspera* b = barra();
                    ventana = b->window();
                    visto = true;
                    EXPECT_EQ(ventana->objectName(), c.enVentana) << "the wait shows where it is";
                    EXPECT_TRUE(ventana->isVisible());
                    mientrasEspera(b, c.tarea, c.consultar ? c.consultar : c.abrir);
                    switch (c.como) {
                        case Como::Esc:
                            QTest::keyClick(
                                ventana->focusWidget() ? ventana->focusWidget() : ventana.data(),
                                Qt::Key_Escape);
                            break;
                        case Como::Cancelar:
                            QTest::mouseClick(b->botonCancelar(), Qt::LeftButton);
                            break;
                        case Como::CerrarVentana:
                            ventana->close();
                            break;
                        case Como::CerrarPrincipal:
                            main.close();
                            break;
                    }
                    relay->holdAnswers(0);
                });
            // Closing the main window ends the session as soon as the call is
            // abandoned: the login window back, and no quit, is what tells then.
            if (c.como != Como::CerrarPrincipal)
                persona.luego(
                    "la espera terminada",
                    [] { return !InteraccionQt::esperando() && barra() == nullptr; },
                    [&] {
                        cancelado = true;
                        EXPECT_EQ(relay->answersPassed(), pasadas) << "the held answer was dropped";
                        if (c.conjunto) {
                            const ds::Dataset& s = dm.*c.conjunto;
                            EXPECT_EQ(s.isActive(), activoAntes);
                            if (activoAntes && s.isActive()) {
                                EXPECT_EQ(s.packet(), antes);
                            }
                        }
                        ocioso(100);
                        if (c.como == Como::CerrarVentana)
                            EXPECT_TRUE(!ventana || !ventana->isVisible())
                                << "closed once the call ended";
                        else
                            EXPECT_TRUE(ventana && ventana->isVisible())
                                << "Esc cancels, not closes";
                        if (c.comoEstaba && ventana && ventana->isVisible()) {
                            EXPECT_TRUE(c.comoEstaba(*ventana)) << "left as it was";
                        }
                        // The window goes on working: its consultation asked again passes.
                        QAbstractButton* otra = ventana && ventana->isVisible() && ventana != &main
                                                    ? boton(*ventana, "actConsultar")
                                                    : nullptr;
                        if (otra) {
                            const int antesDeOtra = relay->answersPassed();
                            pulsar(otra);
                            EXPECT_FALSE(InteraccionQt::esperando());
                            // The relay counts an answer just after handing it on.
                            EXPECT_TRUE(QTest::qWaitFor(
                                [&] { return relay->answersPassed() > antesDeOtra; }, 5000))
                                << "the consultation asked again got its answer";
                        }
                        if (QWidget* m = QApplication::activeModalWidget(); m && m != &main)
                            m->close();
                        persona.luego(
                            "la ventana principal al final",
                            [] { return enFrente<TfrmMain>() != nullptr; },
                            [&] { pulsar(boton(main, "actSalir")); });
                    });
            pulsarLuego(main, c.abrir);
        },
        "demo clave");
    EXPECT_TRUE(visto) << "the status line showed";
    EXPECT_TRUE(cancelado || c.como == Como::CerrarPrincipal);
}

const Caso kVentanas[] = {
    {"BalanceOpening", "actBalance", nullptr, "frmBalance", "Consultando el balance hídrico…",
     &TdmData::cdsBalance, Como::Esc},
    {"BalanceConsultar", "actBalance", "actConsultar", "frmBalance",
     "Consultando el balance hídrico…", &TdmData::cdsBalance, Como::Cancelar, true},
    {"BalanceClosed", "actBalance", "actConsultar", "frmBalance", "Consultando el balance hídrico…",
     &TdmData::cdsBalanceEventos, Como::CerrarVentana, true},
    {"ClimaOpening", "actConsultar", nullptr, "frmClima", "Consultando la fecha del servidor…",
     &TdmData::cdsClima, Como::Cancelar, false, climaConFechaLocal},
    {"ClimaOpeningEsc", "actConsultar", nullptr, "frmClima", "Consultando la fecha del servidor…",
     &TdmData::cdsClima, Como::Esc, false, climaConFechaLocal},
    {"ClimaOpeningClosed", "actConsultar", nullptr, "frmClima",
     "Consultando la fecha del servidor…", &TdmData::cdsClima, Como::CerrarVentana},
    {"ClimaConsultar", "actConsultar", "actConsultar", "frmClima", "Consultando el clima…",
     &TdmData::cdsClima, Como::Esc},
    {"RiegosConsultar", "actRiegos", "actConsultar", "frmRiegos", "Consultando los riegos…",
     &TdmData::cdsConsultaUsuario, Como::Cancelar},
    {"PlanOpening", "actPlan", nullptr, "frmPlan", "Calculando el plan de riegos…", nullptr,
     Como::Esc, false, calendarioVacio},
    {"PlanOpeningCancelar", "actPlan", nullptr, "frmPlan", "Calculando el plan de riegos…", nullptr,
     Como::Cancelar, false, calendarioVacio},
    {"PlanOpeningClosed", "actPlan", nullptr, "frmPlan", "Calculando el plan de riegos…", nullptr,
     Como::CerrarVentana},
    {"Pronosticar", "actPronosticar", nullptr, "frmMain", "Pronosticando el próximo riego…",
     &TdmData::cdsRiego, Como::Cancelar},
    {"Cosecha", "actCosecha", nullptr, "frmMain", "Calculando la fecha de cosecha…", nullptr,
     Como::Esc},
    {"CosechaMainClosed", "actCosecha", nullptr, "frmMain", "Calculando la fecha de cosecha…",
     nullptr, Como::CerrarPrincipal},
};

INSTANTIATE_TEST_SUITE_P(Casos, Ventanas, ::testing::ValuesIn(kVentanas),
                         [](const auto& info) { return std::string(info.param.nombre); });

// ------------------------------------------------------------------ login

TEST_F(Espera, ACancelledLoginStaysInTheLoginWindowAndTheNextOneGoesIn) {
    TfrmLogin frm(dm);
    frm.show();
    hijo<QLineEdit>(frm, "txtUsuario")->setText(QStringLiteral("DEMO"));
    hijo<QLineEdit>(frm, "txtContrasenia")->setText(QStringLiteral("demo clave"));
    bool visto = false, principal = false;
    persona.luego(
        "la barra del inicio de sesión", [] { return barra() != nullptr; },
        [&] {
            wg::BarraEspera* b = barra();
            EXPECT_EQ(b->window(), &frm);
            visto = true;
            mientrasEspera(b, "Iniciando sesión…", nullptr);
            QTest::mouseClick(b->botonCancelar(), Qt::LeftButton);
        });
    enElBucle(
        [&] {
            relay->holdAnswers(kRetencionMs);
            QTest::mouseClick(hijo<QPushButton>(frm, "btnOK"),
                              Qt::LeftButton);  // back when cancelled
            EXPECT_FALSE(InteraccionQt::esperando());
            EXPECT_TRUE(frm.isVisible());
            EXPECT_EQ(enFrente<TfrmMain>(), nullptr);
            EXPECT_FALSE(dm.cdsUsuario.isActive()) << "no user's tree after a cancelled login";
            relay->holdAnswers(0);
            persona.luego(
                "la ventana principal", [] { return enFrente<TfrmMain>() != nullptr; },
                [&] {
                    principal = true;
                    pulsar(boton(*enFrente<TfrmMain>(), "actSalir"));
                });
            QTest::mouseClick(hijo<QPushButton>(frm, "btnOK"),
                              Qt::LeftButton);  // back when the session ends
        },
        persona, vigia);
    EXPECT_TRUE(visto);
    EXPECT_TRUE(principal);
    EXPECT_TRUE(frm.isVisible());
}

// ------------------------------------------------------------------ Guardar

// A new plot's send cancelled after the server took it: the change stays
// pending, and "Guardar" sends it again with the same request key, so the
// server holds the plot once.
TEST_F(Espera, ACancelledSendFollowedByGuardarAppliesOnce) {
    const QString nombre = QStringLiteral("ESPERA %1").arg(QDateTime::currentMSecsSinceEpoch());
    const std::string sql =
        "SELECT COUNT(*) FROM parcela WHERE NOMBRE = '" + nombre.toStdString() + "'";
    long long trasCancelar = -1;
    sesion(
        "DEMO",
        [&](TfrmMain& main) {
            pulsar(boton(main, "actNuevo"));
            auto* txt = hijo<QLineEdit>(main, "txtNombre");
            txt->setFocus();
            QTest::keyClicks(txt, nombre);
            persona.luego(
                "la barra del envío", [] { return barra() != nullptr; },
                [&] {
                    mientrasEspera(barra(), "Guardando los cambios…", "actGuardar");
                    QTest::mouseClick(barra()->botonCancelar(), Qt::LeftButton);
                    relay->holdAnswers(0);
                });
            persona.luego(
                "el envío cancelado",
                [] { return !InteraccionQt::esperando() && barra() == nullptr; },
                [&] {
                    trasCancelar = servidor->count(sql);
                    ocioso(50);
                    auto* pendientes = hijo<QLabel>(main, "lblPendientes");
                    EXPECT_TRUE(pendientes->isVisible()) << "the change is shown as unsent";
                    EXPECT_TRUE(dm.cdsUsuario.hasChanges());
                    pulsar(boton(main, "actGuardar"));
                    ocioso(50);
                    EXPECT_FALSE(dm.cdsUsuario.hasChanges());
                    EXPECT_FALSE(pendientes->isVisible());
                    pulsar(boton(main, "actSalir"));
                });
            relay->holdAnswers(kRetencionMs);
            pulsarLuego(main, "actGuardar");
        },
        "demo clave");
    EXPECT_EQ(trasCancelar, 1) << "the server had taken the send that was cancelled";
    EXPECT_EQ(servidor->count(sql), 1);
}

// ------------------------------------------------------------------ timeout

// config.ini's waits reach the connection; a value out of range stops the start-up.
struct CasoTiempos {
    const char* nombre;
    const char* lineas;     // of [connection], after host
    const char* conexion;   // ConnectTimeout as read; empty: the default
    const char* respuesta;  // ReadTimeout
    const char* error;      // what LeerConfiguracion says, %1 the file; null: nothing
};

class Tiempos : public ::testing::TestWithParam<CasoTiempos> {};

TEST_P(Tiempos, ConfigIniSetsTheWaits) {
    const CasoTiempos& c = GetParam();
    QTemporaryDir dir;
    const QString ruta = dir.filePath("config.ini");
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("[connection]\nhost=127.0.0.1\n") + c.lineas +
            "\n[databases]\ncultivos=Cultivos\n");
    f.close();
    Guion ui;
    TdmData dm(ui);
    QString error;
    try {
        dm.LeerConfiguracion(ruta);
    } catch (const ds::DataError& e) {
        error = e.message();
    }
    EXPECT_EQ(error, c.error ? QString::fromUtf8(c.error).arg(ruta) : QString());
    EXPECT_EQ(dm.cntConexion.param("ConnectTimeout"), c.conexion);
    EXPECT_EQ(dm.cntConexion.param("ReadTimeout"), c.respuesta);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Tiempos,
    ::testing::Values(
        CasoTiempos{"Defaults", "", "", "", nullptr},
        CasoTiempos{"SlowLink", "tiempo_conexion=25\ntiempo_respuesta = 180", "25", "180", nullptr},
        CasoTiempos{"Zero", "tiempo_respuesta=0", "", "",
                    "El archivo de configuración %1: tiempo_respuesta debe ser un número de "
                    "segundos entre 1 y 3600; se leyó \"0\""},
        CasoTiempos{"Words", "tiempo_conexion=diez", "", "",
                    "El archivo de configuración %1: tiempo_conexion debe ser un número de "
                    "segundos entre 1 y 3600; se leyó \"diez\""}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(Espera, ATimeoutNamesTheServerAndWhatWasBeingDone) {
    // A short answer wait, from config.ini as a farm would set it.
    QTemporaryDir dir;
    QFile f(dir.filePath("config.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[connection]\nhost=127.0.0.1\npuerto=%1\ntiempo_respuesta=3\n"
                           "[databases]\ncultivos=Cultivos\n")
                .arg(relay->port())
                .toUtf8());
    f.close();
    dm.cntConexion.close();
    dm.LeerConfiguracion(f.fileName());
    dm.cntConexion.open();
    QString texto;
    QPointer<QWidget> riegos;
    sesion(
        "DEMO",
        [&](TfrmMain& main) {
            persona.luego(
                "la ventana de riegos",
                [&] { return enFrente<QDialog>() && enFrente<QDialog>() != &main; },
                [&] {
                    riegos = QApplication::activeModalWidget();
                    persona.luego(
                        "la caja del tiempo agotado",
                        [] { return caja("no respondió") != nullptr; },
                        [&] {
                            QMessageBox* b = caja("no respondió");
                            texto = b->text();
                            pulsar(b->button(QMessageBox::Ok));
                            relay->holdAnswers(0);
                            persona.luego(
                                "la ventana de riegos tras el error",
                                [&] {
                                    return riegos && QApplication::activeModalWidget() == riegos;
                                },
                                [&] {
                                    riegos->close();
                                    persona.luego(
                                        "la ventana principal al final",
                                        [] { return enFrente<TfrmMain>() != nullptr; },
                                        [&] { pulsar(boton(main, "actSalir")); });
                                });
                        });
                    relay->holdAnswers(kRetencionMs);
                    pulsarLuego(*riegos, "actConsultar");
                });
            pulsarLuego(main, "actRiegos");
        },
        "demo clave");
    EXPECT_EQ(texto, QStringLiteral("Imposible conectar con el servidor 127.0.0.1:%1: no respondió "
                                    "en 3 segundos (Consultando los riegos)")
                         .arg(relay->port()));
}

}  // namespace

int main(int argc, char** argv) {
    return prueba::ejecutarPruebasDeVentanas(argc, argv);
}
