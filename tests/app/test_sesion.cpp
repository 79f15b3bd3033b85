// The client as a grower meets it: the login window, the session's main window
// and the real message, question and input boxes, answered with key presses
// and clicks, under the application's own quit rules, against a real model
// server. Each scenario runs inside the application's event loop, so a box
// that would end the program does end it here too, and is caught.
#include <gtest/gtest.h>

#include <httplib.h>
#include <QApplication>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFile>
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
#include "camino.h"
#include "data/udmData.h"
#include "guion.h"
#include "moduloprueba.h"
#include "persona.h"
#include "platform/widgets/dbeditors.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/ribbon.h"
#include "testserver.h"
#include "ui/interaccionqt.h"
#include "ui/ufrmMain.h"
#include "ui/ufrmPluviometros.h"

namespace {

using namespace prueba;

QAbstractButton* botonConTexto(QMessageBox* b, const QString& texto) {
    for (QAbstractButton* x : b->buttons())
        if (x->text().remove(QLatin1Char('&')) == texto) return x;
    return nullptr;
}

// Types over the plot's name, as a person who selected it does.
void teclearNombre(TfrmMain& main, const char* texto) {
    hijo<wg::DBTextEdit>(main, "txtNombre")->setFocus();
    hijo<wg::DBTextEdit>(main, "txtNombre")->selectAll();
    QTest::keyClicks(hijo<wg::DBTextEdit>(main, "txtNombre"), texto);
}

class Sesion : public CaminoDeVentana<> {
  protected:
    void TearDown() override {
        CaminoDeVentana::TearDown();
        QLocale::setDefault(QLocale::c());
    }

    // A user with one plot, one sowing that can be irrigated (flow, efficiency,
    // a crop type with a root depth) and nothing else.
    std::string nuevoUsuario() {
        const std::string login = nuevoLogin("GROWER");
        Guion g;
        auto m = moduloDe(g, login);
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

    // The irrigations of the user's first sowing on the server, as "LAMINA HORAS".
    // The user's tree as a second client loads it now.
    std::unique_ptr<TdmData> otroCliente(const std::string& login) {
        return moduloDe(guionOtro, login);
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

    Guion guionOtro;  // the second client's person: no boxes of its own here
};

// The window in front takes the keyboard, as the window manager gives it.
void activar(QWidget& w) {
    w.activateWindow();
    QApplication::setActiveWindow(&w);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
}

// The focused editor, as the person sees it.
QLineEdit* cursorEn() {
    return qobject_cast<QLineEdit*>(QApplication::focusWidget());
}

// Types the new irrigation's start where the cursor waits after "Agregar
// Riego Inicial": its Inicio cell.
void teclearInicio(TfrmMain& main) {
    activar(main);
    ocioso(50);
    QLineEdit* e = cursorEn();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(hijo<wg::DBGrid>(main, "grdRiegos")->isAncestorOf(e))
        << "the cursor waits in the new irrigation";
    QTest::keyClicks(e, "02/03/2020 07:00");
    QTest::keyClick(e, Qt::Key_Return);
}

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
                teclearInicio(main);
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
                teclearInicio(main);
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
        // Esc never ends the session: it undoes the field.
        QTest::keyClick(hijo<wg::DBTextEdit>(main, "txtNombre"), Qt::Key_Escape);
        EXPECT_TRUE(main.isVisible());
        EXPECT_EQ(hijo<wg::DBTextEdit>(main, "txtNombre")->text(), "NORTE");
        EXPECT_FALSE(dm.HayCambios());
        teclearNombre(main, "sur");
        persona.luego(
            "la pregunta", [] { return caja("¿Desea guardar los cambios?"); },
            [] { pulsar(caja("¿Desea guardar los cambios?")->button(QMessageBox::Cancel)); });
        persona.luego(
            "la ventana principal", [] { return enFrente<TfrmMain>() != nullptr; },
            [&] {
                EXPECT_TRUE(main.isVisible());
                EXPECT_EQ(hijo<wg::DBTextEdit>(main, "txtNombre")->text(), "SUR");
                persona.luego(
                    "la pregunta otra vez", [] { return caja("¿Desea guardar los cambios?"); },
                    [] { caja("¿Desea guardar los cambios?")->close(); });  // the title bar
                persona.luego(
                    "la ventana principal otra vez", [] { return enFrente<TfrmMain>() != nullptr; },
                    [&] {
                        EXPECT_EQ(hijo<wg::DBTextEdit>(main, "txtNombre")->text(), "SUR");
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
                        EXPECT_TRUE(hijo<QLabel>(main, "lblPendientes")->isVisible());
                        EXPECT_TRUE(hijo<QLabel>(main, "lblPendientes")
                                        ->text()
                                        .startsWith("1 cambio sin enviar"))
                            << hijo<QLabel>(main, "lblPendientes")->text().toStdString();
                        EXPECT_TRUE(main.comando("actGuardar")->isEnabled());
                        servidor->restart();
                        pulsar(boton(main, "actGuardar"));
                        ocioso(50);
                        EXPECT_FALSE(hijo<QLabel>(main, "lblPendientes")->isVisible());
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
                EXPECT_FALSE(hijo<QLabel>(main, "lblPendientes")->isVisible());
                pulsar(boton(main, "actSalir"));
            });
        pulsar(boton(main, "actGuardar"));
    });
    EXPECT_EQ(nombreEnServidor(login), "SUR");
}

TEST_F(Sesion, TheLoginBoxTakesNoMoreThanTheLongestLogin) {
    TfrmLogin frm(dm);
    frm.show();
    QTest::keyClicks(hijo<QLineEdit>(frm, "txtUsuario"), QString(40, QLatin1Char('a')));
    EXPECT_EQ(hijo<QLineEdit>(frm, "txtUsuario")->text(), QString(30, QLatin1Char('a')));
}

// Work posted but never sent by a client that died is offered at the next
// login through the real question box, and reaches the server.
TEST_F(Sesion, UnsentWorkOfADeadClientIsOfferedAtTheNextLogin) {
    const std::string login = nuevoUsuario();
    {
        Guion g;
        auto muerto = moduloDe(g, login);
        ASSERT_FALSE(HasFatalFailure());
        muerto->cdsParcela.edit();
        muerto->cdsSiembra.append();
        muerto->cdsSiembra.setValue(campos::siembra::NOMBRE, "SORGO");
        muerto->cdsSiembra.post();  // waits for the plot, which never comes
        ASSERT_EQ(muerto->cdsUsuario.changeCount(), 1);
    }
    const QString pregunta =
        QStringLiteral("Hay 1 cambio sin enviar de la sesión anterior. ¿Desea enviarlo?");
    persona.luego(
        "la pregunta de los cambios sin enviar", [&] { return caja(pregunta); },
        [&] { pulsar(caja(pregunta)->button(QMessageBox::Yes)); });
    sesion(login, [&](TfrmMain& main) {
        ocioso(50);
        EXPECT_FALSE(dm.cdsUsuario.hasChanges());
        EXPECT_FALSE(hijo<QLabel>(main, "lblPendientes")->isVisible());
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
                EXPECT_EQ(hijo<wg::DBTextEdit>(main, "txtNombre")->text(), c.resultado);
                EXPECT_FALSE(hijo<QLabel>(main, "lblPendientes")->isVisible());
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

// ---- What is typed and refused is never stored, nor lost

// Accepts the box whose text holds `texto`, checking it was an error box.
void aceptarError(Persona& persona, const QString& texto, std::function<void()> luego = {}) {
    persona.luego(
        "la caja «" + texto + "»", [texto] { return caja(texto) != nullptr; },
        [texto, luego] {
            QMessageBox* b = caja(texto);
            EXPECT_EQ(b->icon(), QMessageBox::Critical) << b->text().toStdString();
            pulsar(b->button(QMessageBox::Ok));
            if (luego) luego();
        });
}

// Accepts the plain message box whose text holds `texto`.
void aceptarCajaMensaje(Persona& persona, const QString& texto) {
    persona.luego(
        "la caja «" + texto + "»", [texto] { return caja(texto) != nullptr; },
        [texto] { pulsar(caja(texto)->button(QMessageBox::Ok)); });
}

enum class Donde { CeldaInicio, CeldaHoras, Superficie, FechaDeLluvia, LluviaPP };
enum class Como { Guardar, CerrarSesion, Agregar };

struct CasoTecleo {
    const char* nombre;
    Donde donde;
    Como como;
    const char* tecleado;
    const char* campo;   // as the refusal names it
    const char* motivo;  // what the first box says of the text
};

class Tecleo : public Sesion, public ::testing::WithParamInterface<CasoTecleo> {};

// A date or a number that does not read, typed in a grid cell, a bound
// editor or the gauge window: whatever sends, nothing is sent, the box names
// the field, and the text is still on screen with the cursor in it.
TEST_P(Tecleo, ARefusedValueKeepsItsRecordFromBeingSent) {
    const CasoTecleo& c = GetParam();
    const std::string login = nuevoUsuario();
    const bool lluvia = c.donde == Donde::FechaDeLluvia || c.donde == Donde::LluviaPP;
    if (lluvia) {
        Guion g;
        auto m = moduloDe(g, login);
        ASSERT_FALSE(HasFatalFailure());
        m->cdsPluviometro.append();
        m->cdsPluviometro.setValue(campos::pluviometro::NOMBRE, "CENTRO");
        m->cdsPluviometro.post();
        ASSERT_FALSE(m->cdsUsuario.hasChanges());
    }
    const QString tecleado = QString::fromUtf8(c.tecleado);
    const QString rechazo = QString::fromUtf8(c.campo) + ": '" + tecleado + "'";
    auto comprobar = [&, tecleado](QWidget& ventana) {
        activar(ventana);
        ocioso(50);
        EXPECT_TRUE(ventana.isVisible());
        QLineEdit* e = cursorEn();
        ASSERT_NE(e, nullptr) << "the cursor is back in the field";
        EXPECT_EQ(e->text(), tecleado) << "the value is still on screen";
        EXPECT_TRUE(ventana.isAncestorOf(e));
    };
    // Steps run after the step that queued them has returned: they live here.
    std::function<void()> despues, disparar;
    sesion(login, [&](TfrmMain& main) {
        activar(main);
        // After the refusal: the window, the text and the cursor are there,
        // and the session ends dropping it.
        despues = [&] {
            // Once the refusal's box and whatever it interrupted are over.
            persona.luego(
                "la ventana principal tras el rechazo",
                [] { return enFrente<TfrmMain>() != nullptr; },
                [&] {
                    comprobar(main);
                    persona.luego(
                        "la pregunta final", [] { return caja("¿Desea guardar los cambios?"); },
                        [] {
                            pulsar(caja("¿Desea guardar los cambios?")->button(QMessageBox::No));
                        });
                    pulsar(boton(main, "actSalir"));
                });
        };
        disparar = [&] {
            switch (c.como) {
                case Como::Guardar:
                    aceptarError(persona, rechazo, despues);
                    pulsar(boton(main, "actGuardar"));
                    break;
                case Como::CerrarSesion:
                case Como::Agregar:
                    persona.luego(
                        "la pregunta de guardar",
                        [] { return caja("¿Desea guardar los cambios?"); },
                        [] {
                            pulsar(caja("¿Desea guardar los cambios?")->button(QMessageBox::Yes));
                        });
                    aceptarError(persona, rechazo, despues);
                    pulsar(boton(main, c.como == Como::Agregar ? "actAgregar" : "actSalir"));
                    break;
            }
        };
        switch (c.donde) {
            case Donde::CeldaInicio:
            case Donde::CeldaHoras: {
                persona.luego(
                    "el cuadro Lamina", [] { return enFrente<QInputDialog>() != nullptr; },
                    [] {
                        QTest::keyClick(enFrente<QInputDialog>()->findChild<QLineEdit*>(),
                                        Qt::Key_Return);
                    });
                persona.luego(
                    "el riego nuevo", [&] { return enFrente<TfrmMain>() != nullptr; },
                    [&] {
                        activar(main);
                        ocioso(50);
                        QLineEdit* inicio = cursorEn();
                        ASSERT_NE(inicio, nullptr);
                        EXPECT_TRUE(hijo<wg::DBGrid>(main, "grdRiegos")->isAncestorOf(inicio))
                            << "the cursor waits in the new irrigation's Inicio";
                        if (c.donde == Donde::CeldaHoras) {
                            QTest::keyClicks(inicio, "02/03/2020 07:00");
                            QTest::keyClick(inicio, Qt::Key_Return);
                            ocioso(50);
                        }
                        QLineEdit* e = cursorEn();
                        ASSERT_NE(e, nullptr);
                        QTest::keyClicks(e, tecleado);
                        aceptarError(persona, QString::fromUtf8(c.motivo), disparar);
                        QTest::keyClick(e, Qt::Key_Return);
                    });
                pulsar(boton(main, "actAgregar"));
                break;
            }
            case Donde::Superficie:
                hijo<wg::DBTextEdit>(main, "txtSuperficie")->setFocus();
                hijo<wg::DBTextEdit>(main, "txtSuperficie")->selectAll();
                QTest::keyClicks(hijo<wg::DBTextEdit>(main, "txtSuperficie"), tecleado);
                aceptarError(persona, QString::fromUtf8(c.motivo), disparar);
                QTest::keyClick(hijo<wg::DBTextEdit>(main, "txtSuperficie"), Qt::Key_Return);
                break;
            case Donde::FechaDeLluvia:
            case Donde::LluviaPP:
                persona.luego(
                    "la ventana de pluviómetros",
                    [] { return enFrente<TfrmPluviometros>() != nullptr; },
                    [&] {
                        TfrmPluviometros* v = enFrente<TfrmPluviometros>();
                        activar(*v);
                        pulsar(hijo<wg::DBGrid>(*v, "grdLluvias")
                                   ->findChild<QAbstractButton*>("nbAppend"));
                        ocioso(50);
                        if (c.donde == Donde::LluviaPP) {
                            QTest::keyClicks(cursorEn(), "02/03/2020");
                            QTest::keyClick(cursorEn(), Qt::Key_Return);
                            ocioso(50);
                        }
                        QLineEdit* e = cursorEn();
                        ASSERT_NE(e, nullptr);
                        ASSERT_TRUE(hijo<wg::DBGrid>(*v, "grdLluvias")->isAncestorOf(e));
                        QTest::keyClicks(e, tecleado);
                        aceptarError(persona, QString::fromUtf8(c.motivo), [&, v] {
                            aceptarError(persona, rechazo, [&, v] {
                                comprobar(*v);
                                v->close();
                                persona.luego(
                                    "la ventana principal",
                                    [] { return enFrente<TfrmMain>() != nullptr; },
                                    [&] {
                                        persona.luego(
                                            "la pregunta final",
                                            [] { return caja("¿Desea guardar los cambios?"); },
                                            [] {
                                                pulsar(caja("¿Desea guardar los cambios?")
                                                           ->button(QMessageBox::No));
                                            });
                                        pulsar(boton(main, "actSalir"));
                                    });
                            });
                            pulsar(boton(*v, "actGuardar"));
                        });
                        QTest::keyClick(e, Qt::Key_Return);
                    });
                pulsar(hijo<QToolButton>(main, "btnPluviometros"));
                break;
        }
    });
    // Nothing reached the server: no irrigation, the plot as it was, no reading.
    auto otro = otroCliente(login);
    EXPECT_EQ(otro->cdsRiego.recordCount(), 0);
    EXPECT_FALSE(otro->cdsParcela.value(campos::parcela::SUPERFICIE).isValid());
    if (lluvia) {
        EXPECT_EQ(otro->cdsLluvia.recordCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Tecleo,
    ::testing::Values(
        CasoTecleo{"FechaEnCeldaYGuardar", Donde::CeldaInicio, Como::Guardar, "31/02/2020 07:00",
                   "Inicio", "no es una fecha válida"},
        CasoTecleo{"FechaEnCeldaYCerrarSesion", Donde::CeldaInicio, Como::CerrarSesion,
                   "31/02/2020 07:00", "Inicio", "no es una fecha válida"},
        CasoTecleo{"FechaEnCeldaYAgregar", Donde::CeldaInicio, Como::Agregar, "31/02/2020 07:00",
                   "Inicio", "no es una fecha válida"},
        CasoTecleo{"NumeroEnCeldaYGuardar", Donde::CeldaHoras, Como::Guardar, "4,5x", "Horas",
                   "no es un número válido (el separador decimal es '.')"},
        CasoTecleo{"NumeroEnCeldaYCerrarSesion", Donde::CeldaHoras, Como::CerrarSesion, "abc",
                   "Horas", "no es un número válido (el separador decimal es '.')"},
        CasoTecleo{"NumeroEnEditorYGuardar", Donde::Superficie, Como::Guardar, "12,5", "Superficie",
                   "no es un número válido (el separador decimal es '.')"},
        CasoTecleo{"NumeroEnEditorYCerrarSesion", Donde::Superficie, Como::CerrarSesion, "doce",
                   "Superficie", "no es un número válido (el separador decimal es '.')"},
        CasoTecleo{"NumeroEnEditorYAgregar", Donde::Superficie, Como::Agregar, "1.2.3",
                   "Superficie", "no es un número válido (el separador decimal es '.')"},
        CasoTecleo{"FechaDeLluviaYGuardar", Donde::FechaDeLluvia, Como::Guardar, "30/02/2020",
                   "Fecha", "no es una fecha válida"},
        CasoTecleo{"LluviaYGuardar", Donde::LluviaPP, Como::Guardar, "4,5 mm", "PP (mm)",
                   "no es un número válido (el separador decimal es '.')"}),
    [](const auto& info) { return std::string(info.param.nombre); });

// Cancelar, or Esc, on the Lámina box adds nothing and leaves nothing to save.
TEST_F(Sesion, CancelarOnTheLaminaBoxAddsNothing) {
    const std::string login = nuevoUsuario();
    for (const bool esc : {false, true}) {
        sesion(login, [&](TfrmMain& main) {
            persona.luego(
                "el cuadro Lamina", [] { return enFrente<QInputDialog>() != nullptr; },
                [esc] {
                    QInputDialog* d = enFrente<QInputDialog>();
                    if (esc) {
                        QTest::keyClick(d->findChild<QLineEdit*>(), Qt::Key_Escape);
                        return;
                    }
                    auto* botones = d->findChild<QDialogButtonBox*>();
                    ASSERT_NE(botones, nullptr);
                    pulsar(botones->button(QDialogButtonBox::Cancel));
                });
            persona.luego(
                "la ventana principal", [] { return enFrente<TfrmMain>() != nullptr; },
                [&] {
                    ocioso(50);
                    EXPECT_TRUE(dm.cdsRiego.isEmpty());
                    EXPECT_FALSE(dm.HayCambios());
                    pulsar(boton(main, "actSalir"));  // nothing pending: no question
                });
            pulsar(boton(main, "actAgregar"));
        });
    }
    EXPECT_EQ(riegosEnServidor(login), QStringList{});
}

// A conflict left for later holds back only its own record: an unrelated
// sowing is delivered, Guardar asks nothing more, the waiting change is
// shown and kept on disk, and the next login asks about it again.
TEST_F(Sesion, DecidirDespuesHoldsBackOnlyTheConflictingRecord) {
    const std::string login = nuevoUsuario();
    auto otro = otroCliente(login);
    int elecciones = 0;
    sesion(login, [&](TfrmMain& main) {
        otro->cdsParcela.edit();
        otro->cdsParcela.setValue(campos::parcela::NOMBRE, "DEL OTRO");
        ASSERT_TRUE(otro->GuardarSesion());
        dm.cdsSiembra.append();
        dm.cdsSiembra.setValue(campos::siembra::NOMBRE, "SEGUNDA");
        dm.cdsSiembra.post();
        teclearNombre(main, "mio");
        aceptarError(persona, "modificado por otro usuario");
        persona.luego(
            "la elección", [] { return caja("El servidor no aceptó"); },
            [&] {
                ++elecciones;
                QMessageBox* b = caja("El servidor no aceptó");
                EXPECT_TRUE(b->text().contains("el cambio de la parcela «MIO»"))
                    << b->text().toStdString();
                EXPECT_TRUE(b->text().contains("Nombre: el suyo «MIO», el del servidor «DEL OTRO»"))
                    << b->text().toStdString();
                pulsar(botonConTexto(b, "Decidir después"));
            });
        persona.luego(
            "la ventana principal", [] { return enFrente<TfrmMain>() != nullptr; },
            [&] {
                ocioso(50);
                EXPECT_EQ(otroCliente(login)->cdsSiembra.recordCount(), 2)
                    << "the unrelated sowing was delivered";
                EXPECT_TRUE(hijo<QLabel>(main, "lblPendientes")->isVisible());
                EXPECT_TRUE(hijo<QLabel>(main, "lblPendientes")->text().contains("decidir después"))
                    << hijo<QLabel>(main, "lblPendientes")->text().toStdString();
                EXPECT_TRUE(QFile::exists(dm.ArchivoPendientes())) << "kept on disk";
                pulsar(boton(main, "actGuardar"));  // asks nothing again
                ocioso(100);
                EXPECT_EQ(enFrente<TfrmMain>(), &main);
                aceptarCajaMensaje(persona, "decidir después se conserva en este equipo");
                pulsar(boton(main, "actSalir"));
            });
        pulsar(boton(main, "actGuardar"));
    });
    EXPECT_EQ(elecciones, 1);
    EXPECT_EQ(nombreEnServidor(login), "DEL OTRO");
    // The next login asks again, about it alone.
    persona.luego(
        "la pregunta de la sesión anterior",
        [] { return caja("Hay 1 cambio sin enviar de la sesión anterior. ¿Desea enviarlo?"); },
        [] { pulsar(caja("Hay 1 cambio sin enviar")->button(QMessageBox::Yes)); });
    aceptarError(persona, "modificado por otro usuario");
    persona.luego(
        "la elección otra vez", [] { return caja("El servidor no aceptó"); },
        [&] { pulsar(botonConTexto(caja("El servidor no aceptó"), "Conservar la mía")); });
    sesion(login, [&](TfrmMain& main) {
        ocioso(50);
        EXPECT_FALSE(dm.cdsUsuario.hasChanges());
        pulsar(boton(main, "actSalir"));
    });
    EXPECT_EQ(nombreEnServidor(login), "MIO");
}

// Leaving while the server is out of reach: the changes can stay on this
// computer, and the next login offers them and delivers them.
TEST_F(Sesion, LeavingOfflineKeepsTheChangesForTheNextLogin) {
    const std::string login = nuevoUsuario();
    sesion(login, [&](TfrmMain& main) {
        teclearNombre(main, "sur");
        servidor->stop();
        persona.luego(
            "la pregunta de guardar", [] { return caja("¿Desea guardar los cambios?"); },
            [] { pulsar(caja("¿Desea guardar los cambios?")->button(QMessageBox::Yes)); });
        persona.luego(
            "la oferta de conservarlos", [] { return caja("conservar el cambio en este equipo"); },
            [&] {
                QMessageBox* b = caja("conservar el cambio en este equipo");
                EXPECT_TRUE(b->text().startsWith("No se pudo enviar el cambio al servidor"))
                    << b->text().toStdString();
                pulsar(b->button(QMessageBox::Yes));
            });
        pulsar(boton(main, "actSalir"));
    });
    EXPECT_TRUE(QFile::exists(dm.ArchivoPendientes())) << "kept for the next login";
    servidor->restart();
    persona.luego(
        "la pregunta de la sesión anterior",
        [] { return caja("Hay 1 cambio sin enviar de la sesión anterior. ¿Desea enviarlo?"); },
        [] { pulsar(caja("Hay 1 cambio sin enviar")->button(QMessageBox::Yes)); });
    sesion(login, [&](TfrmMain& main) {
        ocioso(50);
        EXPECT_FALSE(dm.cdsUsuario.hasChanges());
        pulsar(boton(main, "actSalir"));
    });
    EXPECT_EQ(nombreEnServidor(login), "SUR");
}

// Two copies of the program on one computer, the same user: the second never
// offers the first's live changes, nor removes them; once the first is gone
// they are offered.
TEST_F(Sesion, TwoCopiesOnOneComputerKeepTheirOwnUnsentChanges) {
    const std::string login = nuevoUsuario();
    Guion g1, g2;
    auto primera = moduloDe(g1, login);
    ASSERT_FALSE(HasFatalFailure());
    primera->cdsParcela.edit();
    primera->cdsSiembra.append();
    primera->cdsSiembra.setValue(campos::siembra::NOMBRE, "SORGO");
    primera->cdsSiembra.post();  // pending, on disk
    const QString suya = primera->ArchivoPendientes();
    ASSERT_TRUE(QFile::exists(suya));
    {
        g2.respuestas = {false};  // would discard, were it asked
        auto segunda = moduloDe(g2, login);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(g2.preguntas.isEmpty()) << g2.preguntas.join('\n').toStdString();
        EXPECT_NE(segunda->ArchivoPendientes(), suya);
        segunda->cdsParcela.edit();
        segunda->cdsSiembra.append();
        segunda->cdsSiembra.setValue(campos::siembra::NOMBRE, "TRIGO");
        segunda->cdsSiembra.post();
        EXPECT_TRUE(QFile::exists(segunda->ArchivoPendientes()));
        EXPECT_TRUE(QFile::exists(suya)) << "the first copy's file is untouched";
    }  // the second copy ends without sending: its own file is left for later
    EXPECT_TRUE(QFile::exists(suya));
    EXPECT_EQ(primera->cdsUsuario.changeCount(), 1);
    primera.reset();  // the first ends too
    Guion g3;
    g3.respuestas = {true, true};
    auto tercera = moduloDe(g3, login);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(g3.preguntas.size(), 2) << g3.preguntas.join('\n').toStdString();
    EXPECT_TRUE(g3.errores.isEmpty()) << g3.errores.join('\n').toStdString();
    auto despues = otroCliente(login);
    EXPECT_EQ(despues->cdsSiembra.recordCount(), 3) << "both copies' sowings delivered";
    EXPECT_FALSE(QFile::exists(suya));
}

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
