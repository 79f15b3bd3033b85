// The program's start-up and the login cycle, offscreen, against a real model
// server on loopback.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "app/arranque.h"
#include "app/ufrmLogin.h"
#include "app/ufrmSplash.h"
#include "data/programacion.h"
#include "data/udmData.h"
#include "guion.h"
#include "moduloprueba.h"
#include "persona.h"
#include "testca.h"
#include "testserver.h"
#include "ui/ufrmMain.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using prueba::servidor;

// Closes the session's main window once its modal run has started (an event
// loop is running), however long the machine takes to get there.
void cerrarVentanaPrincipal(int intentos = 500) {
    QTimer::singleShot(10, [intentos] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<TfrmMain*>(w);
                m && m->isVisible() && QThread::currentThread()->loopLevel() > 0) {
                m->close();
                return;
            }
        if (intentos > 0) cerrarVentanaPrincipal(intentos - 1);
    });
}

bool hayCajaDeMensaje() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible()) return true;
    return false;
}

class Arranques : public prueba::ConServidor<> {
  protected:
    QTemporaryDir dir;
    Guion ui;
    TdmData dm{ui};
    Arranque arranque;
    QStringList listados;

    QLocale antes;  // start-up sets the default locale: each test starts from the same

    void SetUp() override {
        arranque.configuracion = dir.filePath("config.ini");
        arranque.pausaErrorMs = 0;
        dm.cntConexion.setParam("Port", QString::number(servidor->port()));
    }
    void TearDown() override { QLocale::setDefault(antes); }

    void config(const QByteArray& texto) {
        QFile f(arranque.configuracion);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(texto);
    }

    // Picks an entry of the chooser and closes it, by "Elegir" or the title bar.
    void elegir(int indice, bool conBoton = true) {
        arranque.alMostrarSelector = [this, indice, conBoton](TfrmSplash& s) {
            for (int i = 0; i < prueba::hijo<QComboBox>(s, "cmbName")->count(); ++i)
                listados << prueba::hijo<QComboBox>(s, "cmbName")->itemText(i);
            prueba::hijo<QComboBox>(s, "cmbName")->setCurrentIndex(indice);
            if (conBoton)
                QTest::mouseClick(prueba::hijo<QPushButton>(s, "btnElegir"), Qt::LeftButton);
            else
                s.close();
        };
    }
};

TEST_F(Arranques, ShowsEveryStatusInOrderAndLoadsTheCatalogues) {
    config("[Connection]\nHOST=127.0.0.1\n\n[Databases]\nuno=Granos\ndos=Hortalizas\n");
    elegir(0);
    ASSERT_TRUE(arranque.ejecutar(dm, *qApp));
    EXPECT_EQ(arranque.estados,
              (QStringList{"Cargando idioma español", "Conectando al servidor 127.0.0.1",
                           "Cargando distritos de riego", "Cargando ciclos agrícolas",
                           "Cargando texturas de suelos", "Cargando sistemas de riego",
                           "Cargando cultivos"}));
    EXPECT_EQ(listados, (QStringList{"Granos", "Hortalizas"}));
    EXPECT_EQ(dm.cntConexion.param("ServerConnection"), "TsmModulo.GetConnectionData0");
    EXPECT_FALSE(dm.cdsCultivo.isEmpty());
    EXPECT_TRUE(dm.cdsEstratos.isActive());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the hourglass is gone";
    EXPECT_EQ(QApplication::translate("QPlatformTheme", "Cancel"), "Cancelar")
        << "the kit speaks Spanish";
}

struct CasoEleccion {
    int entradas;
    int elegida;
    bool conBoton;
    const char* esperado;
};
class Eleccion : public Arranques, public ::testing::WithParamInterface<CasoEleccion> {};

TEST_P(Eleccion, NamesTheChosenDatabaseByItsPosition) {
    const CasoEleccion& c = GetParam();
    QByteArray ini = "[connection]\nhost=127.0.0.1\n[databases]\n";
    for (int i = 0; i < c.entradas; ++i)
        ini += "base" + QByteArray::number(i) + "=Cultivo " + QByteArray::number(i) + "\n";
    config(ini);
    elegir(c.elegida, c.conBoton);
    arranque.ejecutar(dm, *qApp);  // the test server has one database: the others are refused
    EXPECT_EQ(dm.cntConexion.param("ServerConnection"), c.esperado);
    EXPECT_EQ(listados.size(), c.entradas);
    EXPECT_FALSE(hayCajaDeMensaje());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Eleccion,
    ::testing::Values(CasoEleccion{1, 0, true, "TsmModulo.GetConnectionData0"},
                      CasoEleccion{3, 2, true, "TsmModulo.GetConnectionData2"},
                      CasoEleccion{256, 255, true, "TsmModulo.GetConnectionData255"},
                      CasoEleccion{3, 1, false, "TsmModulo.GetConnectionData1"}));

struct CasoListado {
    const char* nombre;
    const char* ini;
    QStringList esperado;
};
class Listado : public Arranques, public ::testing::WithParamInterface<CasoListado> {};

TEST_P(Listado, ListsEachEntryByValue) {
    config(GetParam().ini);
    elegir(1);
    arranque.ejecutar(dm, *qApp);
    EXPECT_EQ(listados, GetParam().esperado);
    EXPECT_EQ(dm.cntConexion.param("ServerConnection"), "TsmModulo.GetConnectionData1");
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Listado,
    ::testing::Values(
        CasoListado{"IncluidasLasVacias",
                    "[databases]\nprimera=Maíz y trigo\nsegunda=\ntercera=Algodón\n",
                    {"Maíz y trigo", "", "Algodón"}},
        // An indented line is an entry of its own, not the continuation of the one above.
        CasoListado{"Sangradas",
                    "[databases]\nuno=Granos\n  dos=Hortalizas\n\ttres=Frutales\n",
                    {"Granos", "Hortalizas", "Frutales"}},
        CasoListado{
            "SeccionSangrada",
            "  [connection]\n  host=127.0.0.1\n  [databases]\n  uno=Granos\n  dos=Hortalizas\n",
            {"Granos", "Hortalizas"}}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(Arranques, WithoutAHostTheParameterIsAbsent) {
    config("[databases]\nuno=Granos\n");
    elegir(0);
    arranque.ejecutar(dm, *qApp);
    EXPECT_FALSE(dm.cntConexion.paramNames().contains("HostName"));
    ASSERT_GE(arranque.estados.size(), 2);
    EXPECT_EQ(arranque.estados[1], "Conectando al servidor ");
}

struct CasoFallo {
    const char* nombre;
    const char* ini;  // nullptr: no config.ini at all
    bool servidorCaido;
    bool selectorVisto;
    const char* texto;  // %1: the path of config.ini, %2: the server's port
};
class Fallo : public Arranques, public ::testing::WithParamInterface<CasoFallo> {};

TEST_P(Fallo, ShowsWhyOnceAndEndsWithoutAnyOtherWindow) {
    const CasoFallo& c = GetParam();
    if (c.ini) config(c.ini);
    if (c.servidorCaido) dm.cntConexion.setParam("Port", "1");
    bool visto = false;
    arranque.alMostrarSelector = [&](TfrmSplash& s) {
        visto = true;
        s.close();
    };
    struct {
        bool mostrado = false, visible = false, controles = true;
        QString texto;
    } pausa;
    arranque.alMostrarFallo = [&](TfrmSplash& s) {
        pausa.mostrado = true;
        pausa.visible = s.isVisible();
        pausa.controles = prueba::hijo<QComboBox>(s, "cmbName")->isEnabled() ||
                          prueba::hijo<QPushButton>(s, "btnElegir")->isEnabled();
        pausa.texto = prueba::hijo<QLabel>(s, "lblLoad")->text();
    };
    EXPECT_FALSE(arranque.ejecutar(dm, *qApp));
    EXPECT_EQ(visto, c.selectorVisto);
    const QString esperado = QString::fromUtf8(c.texto)
                                 .replace("%1", arranque.configuracion)
                                 .replace("%2", dm.cntConexion.param("Port"));
    ASSERT_FALSE(arranque.estados.isEmpty());
    EXPECT_EQ(arranque.estados.last(), esperado);
    EXPECT_EQ(arranque.estados.last().count("Imposible conectar con el servidor"), 1);
    ASSERT_TRUE(pausa.mostrado);
    EXPECT_TRUE(pausa.visible) << "the reason is on screen for the pause";
    EXPECT_EQ(pausa.texto, esperado);
    EXPECT_FALSE(pausa.controles) << "a status window, not a chooser";
    EXPECT_FALSE(hayCajaDeMensaje());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(ui.mensajes.isEmpty() && ui.errores.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Fallo,
    ::testing::Values(
        CasoFallo{"SinConfig", nullptr, false, false,
                  "Imposible conectar con el servidor No se encontró el archivo de "
                  "configuración %1"},
        CasoFallo{"SinBases", "[connection]\nhost=127.0.0.1\n[databases]\n", false, false,
                  "Imposible conectar con el servidor El archivo de configuración %1 no tiene "
                  "bases de datos en [databases]"},
        CasoFallo{"ServidorCaido", "[connection]\nhost=127.0.0.1\n[databases]\nuno=Granos\n", true,
                  true,
                  "Imposible conectar con el servidor 127.0.0.1:%2: no responde o rechazó la "
                  "conexión"}),
    [](const auto& info) { return std::string(info.param.nombre); });

// ---------------------------------------------------------------- HTTPS

// config.ini's protocolo, puerto and ca against a server with a certificate of
// an authority the test made: the start-up that works, and each reason one
// does not, on the status line as the user sees it.
struct CasoCifrado {
    const char* nombre;
    const char* conexion;  // the [connection] section; %P stands for the HTTPS server's port
    bool arranca;
    // The last status. %1: the HTTPS port, %2: config.ini's path, %3: the folder it is in.
    const char* texto;
};

class Cifrado : public Arranques, public ::testing::WithParamInterface<CasoCifrado> {
  protected:
    static void SetUpTestSuite() {
        Arranques::SetUpTestSuite();
        autoridad = new zt::TestCa;
        ajena = new zt::TestCa("Otra autoridad");
        const auto emitido = autoridad->certify("servidor", {"127.0.0.1"});
        zt::ServerOptions o;
        o.serverIni = "tls_cert = " + emitido.certificate.toStdString() +
                      "\ntls_key = " + emitido.key.toStdString() + "\n";
        cifrado = new zt::TestServer(o);
        cifrado->start();
    }
    static void TearDownTestSuite() {
        delete cifrado;
        delete autoridad;
        delete ajena;
        cifrado = nullptr;
        autoridad = ajena = nullptr;
        Arranques::TearDownTestSuite();
    }
    static zt::TestServer* cifrado;
    static zt::TestCa* autoridad;
    static zt::TestCa* ajena;
};
zt::TestServer* Cifrado::cifrado = nullptr;
zt::TestCa* Cifrado::autoridad = nullptr;
zt::TestCa* Cifrado::ajena = nullptr;

TEST_P(Cifrado, ConnectsOrSaysWhy) {
    const CasoCifrado& c = GetParam();
    // Named relative to config.ini, as a farm ships its authority beside it.
    ASSERT_TRUE(QFile::copy(autoridad->certificate(), dir.filePath("autoridad.pem")));
    ASSERT_TRUE(QFile::copy(ajena->certificate(), dir.filePath("ajena.pem")));
    const QString puerto = QString::number(cifrado->port());
    config("[connection]\n" + QString::fromUtf8(c.conexion).replace("%P", puerto).toUtf8() +
           "[databases]\nuno=Granos\n");
    elegir(0);
    EXPECT_EQ(arranque.ejecutar(dm, *qApp), c.arranca);
    const QString esperado = QString::fromUtf8(c.texto)
                                 .replace("%1", puerto)
                                 .replace("%2", arranque.configuracion)
                                 .replace("%3", dir.path());
    ASSERT_FALSE(arranque.estados.isEmpty());
    EXPECT_EQ(arranque.estados.last(), esperado);
    EXPECT_FALSE(hayCajaDeMensaje());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Cifrado,
    ::testing::Values(
        CasoCifrado{"Confiable", "host=127.0.0.1\nprotocolo=https\npuerto=%P\nca=autoridad.pem\n",
                    true, "Cargando cultivos"},
        CasoCifrado{"EscritoConMayusculas",
                    "Host=127.0.0.1\nPROTOCOLO = HTTPS\nPuerto = %P\nCA = autoridad.pem\n", true,
                    "Cargando cultivos"},
        CasoCifrado{"AutoridadAjena", "host=127.0.0.1\nprotocolo=https\npuerto=%P\nca=ajena.pem\n",
                    false,
                    "Imposible conectar con el servidor 127.0.0.1:%1: el certificado del servidor "
                    "no es de confianza: no lo firmó la autoridad certificadora de %3/ajena.pem"},
        CasoCifrado{"SoloLasAutoridadesDelSistema", "host=127.0.0.1\nprotocolo=https\npuerto=%P\n",
                    false,
                    "Imposible conectar con el servidor 127.0.0.1:%1: el certificado del servidor "
                    "no es de confianza"},
        CasoCifrado{"OtroNombre", "host=localhost\nprotocolo=https\npuerto=%P\nca=autoridad.pem\n",
                    false,
                    "Imposible conectar con el servidor localhost:%1: el certificado del servidor "
                    "no corresponde al nombre localhost"},
        CasoCifrado{"SinCifrar", "host=127.0.0.1\npuerto=%P\n", false,
                    "Imposible conectar con el servidor El servidor solo atiende conexiones "
                    "cifradas (HTTPS); indique protocolo=https en la sección [connection] de "
                    "config.ini"},
        CasoCifrado{"ProtocoloDesconocido", "host=127.0.0.1\nprotocolo=ftp\n", false,
                    "Imposible conectar con el servidor El archivo de configuración %2: protocolo "
                    "debe ser http o https; se leyó \"ftp\""},
        CasoCifrado{"PuertoFueraDeRango", "host=127.0.0.1\nprotocolo=https\npuerto=70000\n", false,
                    "Imposible conectar con el servidor El archivo de configuración %2: puerto "
                    "debe ser un número entre 1 y 65535; se leyó \"70000\""}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(Arranques, TheFailureStaysOnScreenForThreeSeconds) {
    config("[connection]\nhost=127.0.0.1\n[databases]\nuno=Granos\n");
    dm.cntConexion.setParam("Port", "1");
    arranque.pausaErrorMs = 3000;
    QString visto;
    arranque.alMostrarSelector = [&](TfrmSplash& s) {
        s.close();
        QTimer::singleShot(1500, [&visto] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* s = qobject_cast<TfrmSplash*>(w); s && s->isVisible())
                    visto = prueba::hijo<QLabel>(*s, "lblLoad")->text();
        });
    };
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(arranque.ejecutar(dm, *qApp));
    EXPECT_GE(t.elapsed(), 3000);
    EXPECT_TRUE(visto.startsWith("Imposible conectar con el servidor ")) << visto.toStdString();
}

// ---------------------------------------------------------------- numbers and dates

struct CasoLocale {
    const char* nombre;
    QLocale sistema;
    QLocale esperado;
};
class Locale : public ::testing::TestWithParam<CasoLocale> {};

TEST_P(Locale, FollowsTheSystemAndFallsBackToMexicanSpanishOnlyWithoutOne) {
    EXPECT_EQ(localeDeTrabajo(GetParam().sistema), GetParam().esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Locale,
    ::testing::Values(CasoLocale{"Aleman", QLocale(QLocale::German, QLocale::Germany),
                                 QLocale(QLocale::German, QLocale::Germany)},
                      CasoLocale{"Espana", QLocale(QLocale::Spanish, QLocale::Spain),
                                 QLocale(QLocale::Spanish, QLocale::Spain)},
                      CasoLocale{"EstadosUnidos", QLocale(QLocale::English, QLocale::UnitedStates),
                                 QLocale(QLocale::English, QLocale::UnitedStates)},
                      CasoLocale{"C", QLocale::c(), QLocale(QLocale::Spanish, QLocale::Mexico)},
                      CasoLocale{"Posix", QLocale(QStringLiteral("POSIX")),
                                 QLocale(QLocale::Spanish, QLocale::Mexico)}),
    [](const auto& info) { return std::string(info.param.nombre); });

struct CasoNumeros {
    const char* nombre;
    QLocale sistema;
    QLocale vigente;  // the default locale after start-up
    QStringList textos;
    double valor;  // what each text reads as
};
class Numeros : public Arranques, public ::testing::WithParamInterface<CasoNumeros> {};

TEST_P(Numeros, StartUpReadsNumbersAsTheUsersSystemWritesThem) {
    const CasoNumeros& c = GetParam();
    config("[connection]\nhost=127.0.0.1\n[databases]\nuno=Granos\n");
    elegir(0);
    arranque.sistema = c.sistema;
    ASSERT_TRUE(arranque.ejecutar(dm, *qApp));
    EXPECT_EQ(QLocale(), c.vigente);
    for (const QString& t : c.textos)
        EXPECT_DOUBLE_EQ(programacion::leerNumero(t), c.valor) << t.toStdString();
    EXPECT_EQ(QApplication::translate("QPlatformTheme", "Cancel"), "Cancelar")
        << "the kit speaks Spanish whatever the numbers";
}

INSTANTIATE_TEST_SUITE_P(Casos, Numeros,
                         ::testing::Values(CasoNumeros{"ComaDecimal",
                                                       QLocale(QLocale::German, QLocale::Germany),
                                                       QLocale(QLocale::German, QLocale::Germany),
                                                       {"2,5",
                                                        "2,500"},  // not two thousand five hundred
                                                       2.5},
                                           CasoNumeros{"SinLocale",
                                                       QLocale::c(),
                                                       QLocale(QLocale::Spanish, QLocale::Mexico),
                                                       {"2.5", "2.500"},
                                                       2.5}),
                         [](const auto& info) { return std::string(info.param.nombre); });

// ---------------------------------------------------------------- the login window

class Sesion : public Arranques {
  protected:
    void SetUp() override {
        Arranques::SetUp();
        config("[connection]\nhost=127.0.0.1\n[databases]\nuno=Granos\n");
        elegir(0);
        ASSERT_TRUE(arranque.ejecutar(dm, *qApp));
    }
    void teclear(TfrmLogin& login, const QString& usuario, const QString& clave) {
        prueba::hijo<QLineEdit>(login, "txtUsuario")->clear();
        prueba::hijo<QLineEdit>(login, "txtContrasenia")->clear();
        QTest::keyClicks(prueba::hijo<QLineEdit>(login, "txtUsuario"), usuario);
        QTest::keyClicks(prueba::hijo<QLineEdit>(login, "txtContrasenia"), clave);
    }
};

TEST_F(Sesion, TheWindowLooksAsItShould) {
    TfrmLogin login(dm);
    EXPECT_EQ(login.windowTitle(), "Login");
    EXPECT_EQ(login.size(), QSize(344, 172));
    EXPECT_TRUE(login.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(prueba::hijo<QLineEdit>(login, "txtContrasenia")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(prueba::hijo<QPushButton>(login, "btnOK")->isDefault());
    EXPECT_EQ(prueba::hijo<QPushButton>(login, "btnOK")->text(), "OK");
    EXPECT_EQ(prueba::hijo<QPushButton>(login, "btnCancelar")->text(), "Cancelar");
    EXPECT_FALSE(prueba::hijo<QPushButton>(login, "btnOK")->icon().isNull());
}

struct CasoMensaje {
    const char* nombre;
    int activo;
    const char* clave;
    const char* mensaje;  // nullptr: none
};
class MensajesDeLogin : public Sesion, public ::testing::WithParamInterface<CasoMensaje> {};

TEST_P(MensajesDeLogin, FailedChecksLeaveTheWindowAsItIs) {
    const CasoMensaje& c = GetParam();
    const std::string nombre = std::string("M") + c.nombre;
    servidor->addUser(nombre, "clave", c.activo);
    TfrmLogin login(dm);
    login.show();
    teclear(login, QString::fromStdString(nombre).toLower(), c.clave);
    QTest::mouseClick(prueba::hijo<QPushButton>(login, "btnOK"), Qt::LeftButton);
    EXPECT_EQ(ui.mensajes, c.mensaje ? QStringList{c.mensaje} : QStringList{});
    EXPECT_TRUE(login.isVisible());
    EXPECT_FALSE(dm.cdsUsuario.isActive());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, MensajesDeLogin,
    ::testing::Values(CasoMensaje{"MALA", 1, "otra", "Usuario o contraseña invalido"},
                      CasoMensaje{"INACTIVO", 0, "clave", "Usuario inactivo"},
                      CasoMensaje{"DOS", 2, "clave", nullptr},
                      CasoMensaje{"MENOSUNO", -1, "clave", "Usuario o contraseña invalido"}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(Sesion, ASessionRunsTheMainWindowAndBringsTheLoginBackWithItsTexts) {
    TfrmLogin login(dm);
    login.show();
    teclear(login, "demo", "demo clave");
    int sesiones = 0;
    bool loginOculto = false;
    QObject::connect(&login, &TfrmLogin::sesionIniciada, [&] {
        ++sesiones;
        loginOculto = !login.isVisible();
        cerrarVentanaPrincipal();
    });
    QTest::mouseClick(prueba::hijo<QPushButton>(login, "btnOK"), Qt::LeftButton);
    EXPECT_EQ(sesiones, 1);
    EXPECT_TRUE(loginOculto);
    EXPECT_TRUE(login.isVisible());
    EXPECT_EQ(prueba::hijo<QLineEdit>(login, "txtUsuario")->text(), "demo");
    EXPECT_EQ(prueba::hijo<QLineEdit>(login, "txtContrasenia")->text(), "")
        << "the next person types their own";
    EXPECT_FALSE(dm.cdsParcela.isEmpty());
    prueba::hijo<QLineEdit>(login, "txtContrasenia")->setText("demo clave");
    QTest::mouseClick(prueba::hijo<QPushButton>(login, "btnOK"),
                      Qt::LeftButton);  // the same user again, with a fresh tree
    EXPECT_EQ(sesiones, 2);
}

TEST_F(Sesion, CancelEscAndClosingEndTheProgram) {
    for (int forma = 0; forma < 3; ++forma) {
        TfrmLogin login(dm);
        login.show();
        QTimer::singleShot(0, [&] {
            if (forma == 0)
                QTest::mouseClick(prueba::hijo<QPushButton>(login, "btnCancelar"), Qt::LeftButton);
            if (forma == 1) QTest::keyClick(&login, Qt::Key_Escape);
            if (forma == 2) login.close();
        });
        QTimer guardia;
        guardia.setSingleShot(true);
        bool colgado = false;
        QObject::connect(&guardia, &QTimer::timeout, [&] {
            colgado = true;
            QApplication::exit(1);
        });
        guardia.start(5000);
        QApplication::exec();
        EXPECT_FALSE(colgado) << "way " << forma << " did not end the program";
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
