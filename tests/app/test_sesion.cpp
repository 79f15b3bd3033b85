// The client as a grower meets it: the login window, the session's main window
// and the real message, question and input boxes, answered with key presses
// and clicks, under the application's own quit rules, against a real model
// server. Each scenario runs inside the application's event loop, so a box
// that would end the program does end it here too, and is caught.
#include <gtest/gtest.h>

#include <httplib.h>
#include <QApplication>
#include <QEventLoop>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

#include "app/ufrmLogin.h"
#include "data/udmData.h"
#include "guion.h"
#include "moduloprueba.h"
#include "persona.h"
#include "platform/widgets/dbeditors.h"
#include "platform/widgets/ribbon.h"
#include "testserver.h"
#include "ui/interaccionqt.h"
#include "ui/ufrmMain.h"

namespace {

zt::TestServer* servidor = nullptr;
int usuarios = 0;

using namespace prueba;

QAbstractButton* botonConTexto(QMessageBox* b, const QString& texto) {
    for (QAbstractButton* x : b->buttons())
        if (x->text().remove(QLatin1Char('&')) == texto) return x;
    return nullptr;
}

// Types over the plot's name, as a person who selected it does.
void teclearNombre(TfrmMain& main, const char* texto) {
    main.txtNombre->setFocus();
    main.txtNombre->selectAll();
    QTest::keyClicks(main.txtNombre, texto);
}

class Sesion : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { servidor = servidorDemo(); }
    static void TearDownTestSuite() {
        delete servidor;
        servidor = nullptr;
    }

    void SetUp() override {
        TfrmLogin::ReglasDeSalida();
        qApp->installEventFilter(&vigia);
        conectarModulo(dm, servidor->port());
    }
    void TearDown() override {
        qApp->removeEventFilter(&vigia);
        QLocale::setDefault(QLocale::c());
    }

    // A user with one plot, one sowing that can be irrigated (flow, efficiency,
    // a crop type with a root depth) and nothing else.
    std::string nuevoUsuario() {
        const std::string login = "GROWER" + std::to_string(++usuarios);
        servidor->addUser(login, "clave");
        Guion g;
        auto m = moduloConectado(g, servidor->port());
        EXPECT_EQ(m->VerificaLogin(QString::fromStdString(login), "clave"), 1);
        m->Login();
        m->cdsParcela.append();
        m->cdsParcela.setValue(campos::parcela::NOMBRE, "NORTE");
        m->cdsParcela.setValue(campos::parcela::HA, 0.15);
        m->cdsSiembra.append();
        m->cdsSiembra.setValue(campos::siembra::NOMBRE, "MAIZ");
        m->cdsSiembra.setValue(campos::siembra::FECHA, QDateTime(QDate(2020, 3, 1), QTime(0, 0)));
        m->cdsSiembra.setValue(campos::siembra::SUPERFICIE, 2.0);
        m->cdsSiembra.setValue(campos::siembra::GASTO, 50.0);
        m->cdsSiembra.setValue(campos::siembra::EFICIENCIA, 70.0);
        m->cdsSiembra.setValue(campos::siembra::ID_CULTIVO,
                               m->cdsCultivo.value(campos::cultivo::ID_CULTIVO));
        m->cdsSiembra.setValue(campos::siembra::ID_TIPO, m->cdsTipo.value(campos::tipo::ID_TIPO));
        EXPECT_TRUE(m->GuardarSesion());
        return login;
    }

    // Logs in through the login window and runs the session: the steps given
    // beforehand drive it, and the session ends when one of them closes it.
    // Runs inside the application's loop, as the real program does.
    void sesion(const std::string& login, const std::function<void(TfrmMain&)>& pasos) {
        TfrmLogin frm(dm);
        frm.show();
        frm.txtUsuario->setText(QString::fromStdString(login));
        frm.txtContrasenia->setText(QStringLiteral("clave"));
        persona.luego(
            "la ventana principal", [] { return enFrente<TfrmMain>() != nullptr; },
            [&] { pasos(*enFrente<TfrmMain>()); });
        // The click returns when the session ends.
        enElBucle([&] { QTest::mouseClick(frm.btnOK, Qt::LeftButton); }, persona, vigia, 90000);
        EXPECT_TRUE(frm.isVisible()) << "the login window is back";
    }

    // The irrigations of the user's first sowing on the server, as "LAMINA HORAS".
    // The user's tree as a second client loads it now.
    std::unique_ptr<TdmData> otroCliente(const std::string& login) {
        auto m = moduloConectado(guionOtro, servidor->port());
        EXPECT_EQ(m->VerificaLogin(QString::fromStdString(login), "clave"), 1);
        m->Login();
        return m;
    }
    QStringList riegosEnServidor(const std::string& login) {
        auto m = otroCliente(login);
        QStringList r;
        for (m->cdsRiego.first(); !m->cdsRiego.eof(); m->cdsRiego.next())
            r << QString::number(m->cdsRiego.field(campos::riego::LAMINA).asFloat()) + ' ' +
                     QString::number(m->cdsRiego.field(campos::riego::HORAS).asFloat(), 'f', 3);
        return r;
    }
    QString nombreEnServidor(const std::string& login) {
        return otroCliente(login)->cdsParcela.value(campos::parcela::NOMBRE).toString();
    }

    // Sí to the session-end question: what remains pending is sent.
    void cerrarGuardando(TfrmMain& main) {
        persona.luego(
            "la pregunta de fin de sesión", [] { return caja("¿Desea guardar los cambios?"); },
            [] { pulsar(caja("¿Desea guardar los cambios?")->button(QMessageBox::Yes)); });
        pulsar(boton(main, "actSalir"));
    }

    VigiaDeSalida vigia;
    Persona persona;
    Guion guionOtro;  // the second client's person: no boxes of its own here
    InteraccionQt ui;
    TdmData dm{ui};
};

// The Lamina box, answered with what a person types, under their locale.
struct CasoLamina {
    const char* nombre;
    const char* locale;
    const char* tecleado;
    bool valido;
    const char* enServidor;  // "LAMINA HORAS" of the irrigation that reaches the server
};

class Lamina : public Sesion, public ::testing::WithParamInterface<CasoLamina> {};

// A wrong depth shows its error and the session goes on; a right one, typed
// with the locale's decimal separator, becomes the irrigation that is sent.
TEST_P(Lamina, TypedInTheInputBoxNeverEndsTheProgram) {
    const CasoLamina& c = GetParam();
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    const std::string login = nuevoUsuario();
    sesion(login, [&](TfrmMain& main) {
        persona.luego(
            "el cuadro Lamina", [] { return enFrente<QInputDialog>() != nullptr; },
            [&] {
                QInputDialog* d = enFrente<QInputDialog>();
                EXPECT_EQ(d->labelText(), "Lamina (cm)");
                QLineEdit* e = d->findChild<QLineEdit*>();
                e->selectAll();
                QTest::keyClicks(e, QString::fromUtf8(c.tecleado));
                QTest::keyClick(e, Qt::Key_Return);
            });
        if (!c.valido)
            persona.luego(
                "el error del número", [] { return caja("no es un número válido"); },
                [&] { pulsar(caja("no es un número válido")->button(QMessageBox::Ok)); });
        persona.luego(
            "la ventana principal de nuevo", [] { return enFrente<TfrmMain>() != nullptr; },
            [&] {
                EXPECT_TRUE(main.isVisible());
                if (!c.valido) {
                    EXPECT_TRUE(dm.cdsRiego.isEmpty()) << "nothing half-filled stays";
                    pulsar(boton(main, "actSalir"));  // nothing pending: no question
                    return;
                }
                EXPECT_EQ(dm.cdsRiego.state(), ds::Dataset::State::Insert);
                cerrarGuardando(main);
            });
        pulsar(boton(main, "actAgregar"));
    });
    EXPECT_EQ(riegosEnServidor(login), c.valido ? QStringList{c.enServidor} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Casos, Lamina,
                         ::testing::Values(CasoLamina{"Letras", "C", "abc", false, ""},
                                           CasoLamina{"ComaEnLocalDePunto", "C", "12,5", false, ""},
                                           CasoLamina{"Punto", "C", "3.5", true, "3.5 5.556"},
                                           CasoLamina{"ComaDecimal", "de_DE", "3,5", true,
                                                      "3.5 5.556"}),
                         [](const auto& info) { return std::string(info.param.nombre); });

// An edit, then "Agregar Riego Inicial": one save question, one input box,
// and both the edit and the irrigation reach the server.
TEST_F(Sesion, AnEditThenTheInitialIrrigationAsksOnceAndLosesNothing) {
    const std::string login = nuevoUsuario();
    int preguntas = 0;
    double propuesta = -1;
    sesion(login, [&](TfrmMain& main) {
        teclearNombre(main, "sur");
        persona.luego(
            "la pregunta de guardar", [] { return caja("¿Desea guardar los cambios?"); },
            [&] {
                ++preguntas;
                pulsar(caja("¿Desea guardar los cambios?")->button(QMessageBox::Yes));
            });
        persona.luego(
            "el cuadro Lamina", [] { return enFrente<QInputDialog>() != nullptr; },
            [&] {
                QLineEdit* e = enFrente<QInputDialog>()->findChild<QLineEdit*>();
                propuesta = QLocale().toDouble(e->text());
                QTest::keyClick(e, Qt::Key_Return);
            });
        persona.luego(
            "la ventana principal con el riego", [] { return enFrente<TfrmMain>() != nullptr; },
            [&] {
                QTest::qWait(200);  // a second question would show up by now
                EXPECT_EQ(enFrente<TfrmMain>(), &main);
                EXPECT_EQ(dm.cdsRiego.state(), ds::Dataset::State::Insert);
                cerrarGuardando(main);
            });
        pulsar(boton(main, "actAgregar"));
    });
    EXPECT_EQ(preguntas, 1);
    EXPECT_EQ(nombreEnServidor(login), "SUR");
    ASSERT_GT(propuesta, 0) << "the root zone's water, HA × PRMAX × 100";
    EXPECT_EQ(riegosEnServidor(login),
              QStringList{QString::number(propuesta) + ' ' +
                          QString::number(propuesta / 70 * 100 * 2 / 50 * 1000 / 36, 'f', 3)});
}

// Cancelar, or closing the question, goes back to editing with the value typed.
TEST_F(Sesion, CancelarOnTheSessionEndQuestionGoesBackToEditing) {
    const std::string login = nuevoUsuario();
    sesion(login, [&](TfrmMain& main) {
        teclearNombre(main, "sur");
        QTest::keyClick(main.txtNombre, Qt::Key_Escape);  // Esc never ends the session
        EXPECT_TRUE(main.isVisible());
        persona.luego(
            "la pregunta", [] { return caja("¿Desea guardar los cambios?"); },
            [] { pulsar(caja("¿Desea guardar los cambios?")->button(QMessageBox::Cancel)); });
        persona.luego(
            "la ventana principal", [] { return enFrente<TfrmMain>() != nullptr; },
            [&] {
                EXPECT_TRUE(main.isVisible());
                EXPECT_EQ(main.txtNombre->text(), "SUR");
                persona.luego(
                    "la pregunta otra vez", [] { return caja("¿Desea guardar los cambios?"); },
                    [] { caja("¿Desea guardar los cambios?")->close(); });  // the title bar
                persona.luego(
                    "la ventana principal otra vez", [] { return enFrente<TfrmMain>() != nullptr; },
                    [&] {
                        EXPECT_EQ(main.txtNombre->text(), "SUR");
                        cerrarGuardando(main);
                    });
                pulsar(boton(main, "actSalir"));
            });
        pulsar(boton(main, "actSalir"));
    });
    EXPECT_EQ(nombreEnServidor(login), "SUR");
}

// The server goes away: the send fails, the change is shown as waiting and
// "Guardar" stays on; once the server is back, "Guardar" delivers it.
TEST_F(Sesion, AFailedSendStaysVisibleAndGuardarSendsItOnceTheServerIsBack) {
    const std::string login = nuevoUsuario();
    sesion(login, [&](TfrmMain& main) {
        teclearNombre(main, "sur");
        servidor->stop();
        persona.luego(
            "el error de conexión", [] { return enFrente<QMessageBox>() != nullptr; },
            [&] {
                pulsar(enFrente<QMessageBox>()->button(QMessageBox::Ok));
                persona.luego(
                    "la ventana principal", [] { return enFrente<TfrmMain>() != nullptr; },
                    [&] {
                        ocioso(50);
                        EXPECT_TRUE(main.lblPendientes->isVisible());
                        EXPECT_TRUE(main.lblPendientes->text().startsWith("1 cambio sin enviar"))
                            << main.lblPendientes->text().toStdString();
                        EXPECT_TRUE(main.actGuardar->isEnabled());
                        servidor->restart();
                        pulsar(boton(main, "actGuardar"));
                        ocioso(50);
                        EXPECT_FALSE(main.lblPendientes->isVisible());
                        EXPECT_FALSE(dm.cdsUsuario.hasChanges());
                        pulsar(boton(main, "actSalir"));  // nothing pending: no question
                    });
            });
        pulsar(boton(main, "actGuardar"));
    });
    EXPECT_EQ(nombreEnServidor(login), "SUR");
}

// The server's session ends while the window is open (an expiry, a restart
// that forgot it): the send asks for the password in place, and goes.
TEST_F(Sesion, AnEndedServerSessionAsksForThePasswordAndTheChangeGoes) {
    const std::string login = nuevoUsuario();
    sesion(login, [&](TfrmMain& main) {
        httplib::Client http("127.0.0.1", servidor->port());
        const auto r =
            http.Post("/datasnap/db/0/logout",
                      {{"Authorization", "Bearer " + dm.cntConexion.sessionToken().toStdString()}},
                      "{}", "application/json");
        ASSERT_TRUE(r && r->status == 200);
        teclearNombre(main, "sur");
        auto cajaDeClave = [] {
            auto* d = enFrente<QInputDialog>();
            return d && d->isVisible() && d->labelText().contains("contraseña") ? d : nullptr;
        };
        persona.luego("la caja de la contraseña", cajaDeClave, [&, cajaDeClave] {
            QInputDialog* d = cajaDeClave();
            EXPECT_EQ(d->textEchoMode(), QLineEdit::Password);
            auto* campo = d->findChild<QLineEdit*>();
            ASSERT_NE(campo, nullptr);
            QTest::keyClicks(campo, "clave");
            QTest::keyClick(campo, Qt::Key_Return);
        });
        persona.luego(
            "la ventana principal", [] { return enFrente<TfrmMain>() != nullptr; },
            [&] {
                ocioso(50);
                EXPECT_FALSE(dm.cdsUsuario.hasChanges());
                EXPECT_FALSE(main.lblPendientes->isVisible());
                pulsar(boton(main, "actSalir"));
            });
        pulsar(boton(main, "actGuardar"));
    });
    EXPECT_EQ(nombreEnServidor(login), "SUR");
}

TEST_F(Sesion, TheLoginBoxTakesNoMoreThanTheLongestLogin) {
    TfrmLogin frm(dm);
    frm.show();
    QTest::keyClicks(frm.txtUsuario, QString(40, QLatin1Char('a')));
    EXPECT_EQ(frm.txtUsuario->text(), QString(30, QLatin1Char('a')));
}

// Work posted but never sent by a client that died is offered at the next
// login through the real question box, and reaches the server.
TEST_F(Sesion, UnsentWorkOfADeadClientIsOfferedAtTheNextLogin) {
    const std::string login = nuevoUsuario();
    {
        Guion g;
        auto muerto = moduloConectado(g, servidor->port());
        ASSERT_EQ(muerto->VerificaLogin(QString::fromStdString(login), "clave"), 1);
        muerto->Login();
        muerto->cdsParcela.edit();
        muerto->cdsSiembra.append();
        muerto->cdsSiembra.setValue(campos::siembra::NOMBRE, "SORGO");
        muerto->cdsSiembra.post();  // waits for the plot, which never comes
        ASSERT_EQ(muerto->cdsUsuario.changeCount(), 1);
    }
    const QString pregunta =
        QStringLiteral("Hay 1 cambios sin enviar de la sesión anterior. ¿Desea enviarlos?");
    persona.luego(
        "la pregunta de los cambios sin enviar", [&] { return caja(pregunta); },
        [&] { pulsar(caja(pregunta)->button(QMessageBox::Yes)); });
    sesion(login, [&](TfrmMain& main) {
        ocioso(50);
        EXPECT_FALSE(dm.cdsUsuario.hasChanges());
        EXPECT_FALSE(main.lblPendientes->isVisible());
        pulsar(boton(main, "actSalir"));
    });
    EXPECT_EQ(otroCliente(login)->cdsSiembra.recordCount(), 2);
}

// Another client changed the plot meanwhile: the Error box names it, the
// choice box settles it, and the sowing typed with it reaches the server.
struct CasoConflicto {
    const char* nombre;
    const char* opcion;
    const char* resultado;
};
class Conflicto : public Sesion, public ::testing::WithParamInterface<CasoConflicto> {};

TEST_P(Conflicto, IsSettledThroughTheRealBoxes) {
    const CasoConflicto& c = GetParam();
    const std::string login = nuevoUsuario();
    auto otro = otroCliente(login);
    sesion(login, [&](TfrmMain& main) {
        otro->cdsParcela.edit();
        otro->cdsParcela.setValue(campos::parcela::NOMBRE, "DEL OTRO");
        ASSERT_TRUE(otro->GuardarSesion());
        dm.cdsSiembra.append();
        dm.cdsSiembra.setValue(campos::siembra::NOMBRE, "SEGUNDA");
        dm.cdsSiembra.post();
        teclearNombre(main, "mio");
        persona.luego(
            "el error del registro", [] { return caja("modificado por otro usuario"); },
            [&] {
                QMessageBox* b = caja("modificado por otro usuario");
                EXPECT_EQ(b->windowTitle(), "Error");
                EXPECT_TRUE(b->text().contains("la parcela «MIO»")) << b->text().toStdString();
                pulsar(b->button(QMessageBox::Ok));
            });
        persona.luego(
            "la elección", [] { return caja("El servidor no aceptó"); },
            [&] { pulsar(botonConTexto(caja("El servidor no aceptó"), c.opcion)); });
        persona.luego(
            "la ventana principal", [] { return enFrente<TfrmMain>() != nullptr; },
            [&] {
                ocioso(50);
                EXPECT_EQ(main.txtNombre->text(), c.resultado);
                EXPECT_FALSE(main.lblPendientes->isVisible());
                pulsar(boton(main, "actSalir"));
            });
        pulsar(boton(main, "actGuardar"));
    });
    EXPECT_EQ(nombreEnServidor(login), c.resultado);
    EXPECT_EQ(otroCliente(login)->cdsSiembra.recordCount(), 2)
        << "the unrelated sowing got through";
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Conflicto,
    ::testing::Values(CasoConflicto{"TomarLaDelServidor", "Tomar la del servidor", "DEL OTRO"},
                      CasoConflicto{"ConservarLaMia", "Conservar la mía", "MIO"}),
    [](const auto& info) { return std::string(info.param.nombre); });

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zanjeta"));
    // Copies of unsent changes go to a folder of this run.
    QTemporaryDir datos;
    qputenv("XDG_DATA_HOME", datos.path().toUtf8());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
