// The mail window as a person meets it: the contact list typed into the real
// grid, the real message, question and password boxes answered with clicks
// and keys, under the program's quit rules, sending to a real SMTP server
// (aiosmtpd with STARTTLS and AUTH LOGIN, trusting a test authority made
// here). No keyring service runs in these tests, so the password is asked at
// every send. With ZANJETA_CAPTURAS set to a folder, the window is also
// saved there as correos.png and its password box as correos-clave.png.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QToolButton>

#include "app/ufrmLogin.h"
#include "camino.h"
#include "data/udmData.h"
#include "dataset/datasetmodel.h"
#include "dataset/values.h"
#include "guion.h"
#include "mail/ajustes.h"
#include "mail/listacorreos.h"
#include "mail/ufrmClaveCorreo.h"
#include "mail/ufrmCorreos.h"
#include "moduloprueba.h"
#include "persona.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/ribbon.h"
#include "smtppeer.h"
#include "testserver.h"
#include "ui/interaccionqt.h"
#include "ui/ufrmMain.h"

// Stays in the global namespace, where QString lives, because gtest finds PrintTo through the
// argument's own namespace. Without it a failed comparison would list the string's characters one
// by one instead of showing readable UTF-8 text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using namespace prueba;

// Made in SetUpTestSuite and deleted in TearDownTestSuite, so it is null between suites. Each
// suite built on Correos, the parameterized ones included, makes a set of its own.
zt::TestCertificates* certs = nullptr;

// The account logs in, sends the mail and stands in its To line; the contacts appear only as blind
// copies. The password has characters outside ASCII, so each login with it also tests its
// encoding.
const QString kCuenta = QStringLiteral("riego@zanjeta.test");
const QString kClave = QStringLiteral("clave ñandú");
const QString ana = QStringLiteral("ana@example.org");
const QString luis = QStringLiteral("luis@example.org");

// The result of open is not looked at: a file that cannot be opened reads as empty bytes.
QByteArray leer(const QString& ruta) {
    QFile f(ruta);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Types a contact into the grid as a person does: the navigator's append,
// the three texts with Tab between them, a click on the check box, and the
// navigator's post.
void agregarContacto(TfrmCorreos& frm, const QString& nombre, const QString& cargo,
                     const QString& correo, bool enviar) {
    wg::DBGrid* g = hijo<wg::DBGrid>(frm, "grdContactos");
    // The append has to leave the keyboard in the new row's first column, since the loop below
    // types into whatever widget has the focus and names no cell.
    pulsar(g->navigator()->button(wg::NavButton::Append));
    for (const QString& texto : {nombre, cargo, correo}) {
        // A failed ASSERT leaves only this function; the calling step goes on.
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        teclear(QApplication::focusWidget(), texto);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The pause lets the grid move on before the next turn asks again for the focus widget,
        // which by then must be the next column's editor.
        ocioso(10);
    }
    if (enviar) {
        // The row is the dataset's current record and the column is looked up by field, so the
        // click still lands on the right cell if the columns are reordered.
        const QModelIndex i =
            g->model()->index(frm.cdsCorreos.recNo(), g->columnOfField(correos::Enviar));
        // The click goes to the viewport, because visualRect() answers in viewport coordinates and
        // an item view takes its mouse events there. An unticked contact gets no click and relies
        // on a new record starting unticked, which the last check confirms.
        QTest::mouseClick(g->view()->viewport(), Qt::LeftButton, {},
                          g->view()->visualRect(i).center());
    }
    pulsar(g->navigator()->button(wg::NavButton::Post));
    // Read back after the post, with the new record still current: this shows that the keystrokes
    // and the click reached the dataset and not just the editors.
    EXPECT_EQ(frm.cdsCorreos.field(correos::Correo).asString(), correo);
    EXPECT_EQ(frm.cdsCorreos.field(correos::Enviar).asBoolean(), enviar);
}

void capturar(QWidget& w, const char* nombre) {
    const QString dir = qEnvironmentVariable("ZANJETA_CAPTURAS");
    if (dir.isEmpty()) return;
    // Waits a moment before the grab, so that the picture shows the window after its pending
    // events. The folder is not created here, and a failed save goes unnoticed by the test.
    ocioso(50);
    w.grab().save(dir + QLatin1Char('/') + QString::fromLatin1(nombre) + QStringLiteral(".png"));
}

// The password box: its text, the keyring offer (there is no keyring here),
// and the password typed.
void teclearClave(const QString& clave) {
    // Must run while the password box is in front, so the callers queue it behind a step that
    // waits for TfrmClaveCorreo.
    auto* c = enFrente<TfrmClaveCorreo>();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->lblCuenta->text().contains(kCuenta)) << c->lblCuenta->text().toStdString();
    EXPECT_EQ(c->txtClave->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(c->chkRecordar->isVisible()) << "nothing to remember it in";
    EXPECT_TRUE(c->lblSinLlavero->isVisible());
    teclear(c->txtClave, clave);
    // Taken after the typing and before OK, so the picture shows the box filled in, with the
    // password masked by the echo mode checked above.
    capturar(*c, "correos-clave");
    pulsar(c->btnAceptar);
}

// Fixture for the mail window. A test calls servidorDeCorreo() and, if it needs one,
// listaGuardada(), then escenario() with ventana() inside it; the outcome is read from cerrada,
// archivo and peer once the window has closed. The steps are queued on persona and have to be
// queued in the order in which their windows will appear.
class Correos : public CaminoDeVentana<> {
  protected:
    static void SetUpTestSuite() {
        // The certificates come before the base suite's own set-up and go after its tear-down.
        // make() answers with an error text, empty on success.
        certs = new zt::TestCertificates;
        const QString e = certs->make();
        ASSERT_TRUE(e.isEmpty()) << e.toStdString();
        CaminoDeVentana::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        CaminoDeVentana::TearDownTestSuite();
        delete certs;
        certs = nullptr;
    }

    void SetUp() override {
        // A data folder of its own: the list file starts absent.
        qputenv("XDG_DATA_HOME", datos.path().toUtf8());
        // Asked for only once XDG_DATA_HOME points to the temporary folder. The check on the next
        // line stops the test if the path falls elsewhere, so that no test writes over the contact
        // list of whoever runs it.
        archivo = ArchivoListaCorreos();
        ASSERT_TRUE(archivo.startsWith(datos.path()));
        CaminoDeVentana::SetUp();
    }
    void TearDown() override {
        // The base closes down first; then the default locale and the mail settings, which belong
        // to the whole process, are put back so that the next test does not inherit them.
        CaminoDeVentana::TearDown();
        QLocale::setDefault(QLocale::c());
        InstalarAjustesCorreo({});
    }

    // Starts an SMTP server and makes it the installation's mail server.
    void servidorDeCorreo(zt::SmtpPeer::Options o = {}, bool escucha = true) {
        // A caller's own certificate is kept, which is how the self-signed case gets through. With
        // sinTls no certificate is filled in, so that flag must be set before this call. The comma
        // keeps both assignments under the one if.
        if (o.cert.isEmpty() && !sinTls) o.cert = certs->serverCert(), o.key = certs->serverKey();
        peer = std::make_unique<zt::SmtpPeer>(o);
        // Stays in use when escucha is false: the settings then name a port where nothing listens,
        // and connecting fails. Otherwise the port of the started server replaces it.
        int puerto = zt::SmtpPeer::closedPort();
        if (escucha) {
            const QString e = peer->start();
            ASSERT_TRUE(e.isEmpty()) << e.toStdString();
            puerto = peer->port();
        }
        smtp::Settings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = puerto;
        s.user = kCuenta;
        // The only authority the client is told to trust is the test one. A server certificate
        // signed by it passes, while the self-signed one is refused.
        s.caFile = certs->caPem();
        InstalarAjustesCorreo(s);
    }

    // Runs the scenario inside the application's loop, as the program runs.
    void escenario(const std::function<void()>& pasos) { enElBucle(pasos, persona, vigia); }

    // The mail window over a window of its caller, with a report composed,
    // run modally; the steps queued before drive it.
    void ventana(const std::function<void(TfrmCorreos&)>& pasos) {
        // Owner and mail window both live on this stack frame, so the references that the steps
        // hold to the form are good only until exec() returns.
        QWidget duena;
        duena.setWindowTitle(QStringLiteral("Parcelas"));
        duena.resize(800, 600);
        duena.show();
        TfrmCorreos frm(ui, &duena);
        frm.Mensaje.clear();
        frm.Mensaje.setSubject(QStringLiteral("Riego"));
        frm.Mensaje.addLine(QStringLiteral("Parcela: CAÑADA"));
        // Queued before exec(), which does not return until the window closes. The steps run
        // inside its loop, once the window is in front.
        persona.luego(
            "la ventana Correos", [] { return enFrente<TfrmCorreos>() != nullptr; },
            [&] { pasos(*enFrente<TfrmCorreos>()); });
        frm.exec();
        // Read before the form is destroyed at the end of the function. The tests check it
        // afterwards to know that the window really went away.
        cerrada = !frm.isVisible();
    }

    // A list file with these contacts, as a previous session saved it.
    void listaGuardada(const std::vector<std::pair<QString, bool>>& contactos) {
        ds::Dataset l(correos::cdsCorreos);
        CrearListaCorreos(l);
        for (const auto& [correo, enviar] : contactos) {
            l.append();
            l.setValue(correos::Nombre, correo.section('@', 0, 0));
            l.setValue(correos::Correo, correo);
            l.setValue(correos::Enviar, enviar);
            l.post();
        }
        GuardarListaCorreos(l, archivo);
    }

    // An OK to the plain box that says this.
    void aceptarMensaje(const QString& texto) {
        persona.luego(
            QStringLiteral("el mensaje «%1»").arg(texto), [texto] { return caja(texto); },
            [texto] {
                // caja() also finds a box by a part of its text, as the list error tests do, so
                // the whole text is compared here. A message with an extra line would otherwise
                // pass.
                QMessageBox* b = caja(texto);
                EXPECT_EQ(b->text(), texto);
                EXPECT_EQ(b->windowTitle(), "Zanjeta");
                pulsar(b->button(QMessageBox::Ok));
            });
    }

    // A new folder for each test, removed with the fixture object; a list saved by one test is
    // never seen by another.
    QTemporaryDir datos;
    QString archivo;
    // Lives as long as the fixture, so that the deliveries can still be read after the window is
    // gone.
    std::unique_ptr<zt::SmtpPeer> peer;
    // Read by servidorDeCorreo(), so it has to be set before that call.
    bool sinTls = false;
    // Written by ventana() when exec() returns; with several windows in a test it tells of the
    // last one.
    bool cerrada = false;
};

// ---------------------------------------------------------------- from the main window

// "Enviar por correo" in the main window: the contacts typed, saved when
// asked, the password typed, and the irrigation report delivered to the one
// contact the server takes while it refuses the other.
TEST_F(Correos, TheIrrigationReportGoesFromTheMainWindowToTheContactsTheServerTakes) {
    // German number format: a comma for decimals and a dot for thousands, which is why the texts
    // below expect 2.250,00. Set before any window opens and put back in TearDown().
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    zt::SmtpPeer::Options o;
    // The server refuses the first of the two contacts, so the test also shows that one refusal
    // does not stop the delivery to the other.
    o.refuse = {ana};
    servidorDeCorreo(o);

    const std::string login = nuevoLogin("CORREOS");
    {
        // The block ends the module and its script before the session below opens the same login,
        // which then finds the data already saved.
        Guion g;
        auto m = moduloDe(g, login);
        // moduloDe() may fail fatally inside itself, and that does not end this function; without
        // the check the lines below would use a module that was never set up.
        ASSERT_FALSE(HasFatalFailure());
        m->cdsParcela.append();
        m->cdsParcela.setValue(campos::parcela::NOMBRE, "CAÑADA");
        m->cdsSiembra.append();
        m->cdsSiembra.setValue(campos::siembra::NOMBRE, "MAÍZ");
        m->cdsSiembra.setValue(campos::siembra::SUPERFICIE, 2.0);
        m->cdsSiembra.setValue(campos::siembra::GASTO, 50.0);
        m->cdsRiego.append();
        m->cdsRiego.setValue(campos::riego::INI, ds::wallClock(QDate(2020, 6, 15), QTime(6, 30)));
        m->cdsRiego.setValue(campos::riego::HORAS, 12.5);
        m->cdsRiego.setValue(campos::riego::GASTO, 50.0);
        m->cdsRiego.setValue(campos::riego::AVANCE, 2.0);
        m->cdsRiego.setValue(campos::riego::LAMINA, 7.5);
        ASSERT_TRUE(m->GuardarSesion());
    }

    sesion(
        login,
        [&](TfrmMain& main) {
            // Everything the person will meet is queued here first, in order of appearance: mail
            // window, save question, password, result message, main window. The press that starts
            // it all comes last.
            persona.luego(
                "la ventana Correos", [] { return enFrente<TfrmCorreos>() != nullptr; },
                [&] {
                    TfrmCorreos& c = *enFrente<TfrmCorreos>();
                    EXPECT_EQ(c.windowTitle(), "Correos");
                    EXPECT_TRUE(c.cdsCorreos.isEmpty()) << "no list file yet";
                    agregarContacto(c, "Ana Núñez", "Técnica", ana, true);
                    agregarContacto(c, "Luis", "Productor", luis, true);
                    // The message as it will go, before it goes.
                    const QString vista = hijo<QPlainTextEdit>(c, "txtMensaje")->toPlainText();
                    EXPECT_TRUE(hijo<QPlainTextEdit>(c, "txtMensaje")->isVisible());
                    EXPECT_TRUE(hijo<QPlainTextEdit>(c, "txtMensaje")->isReadOnly());
                    // Contacts show up under CCO in the order they were typed. The one the server
                    // will refuse is there too, as nothing has been sent yet.
                    EXPECT_TRUE(vista.startsWith("De: " + kCuenta + "\nPara: " + kCuenta +
                                                 "\nCCO: " + ana + ", " + luis +
                                                 "\nAsunto: Riego — CAÑADA, MAÍZ\n\n"
                                                 "Parcela: CAÑADA\nSiembra: MAÍZ\n"))
                        << vista.toStdString();
                    EXPECT_TRUE(vista.contains("Volumen: 2.250,00 m³")) << vista.toStdString();
                    capturar(c, "correos");
                    // The contacts are typed but not saved, so sending first brings up the save
                    // question and only then the password box.
                    pulsar(boton(c, "actEnviar"));
                });
            persona.luego(
                "la pregunta de guardar", [] { return caja("¿Desea guardar los cambios?"); },
                [] {
                    QMessageBox* b = caja("¿Desea guardar los cambios?");
                    EXPECT_EQ(b->windowTitle(), "Advertencia");
                    pulsar(b->button(QMessageBox::Yes));
                });
            persona.luego(
                "la contraseña", [] { return enFrente<TfrmClaveCorreo>() != nullptr; },
                [] { teclearClave(kClave); });
            aceptarMensaje("El correo se entregó a 1 destinatario.\nEl servidor rechazó a " + ana +
                           ".");
            persona.luego(
                "la ventana principal otra vez", [] { return enFrente<TfrmMain>() != nullptr; },
                [] { pulsar(boton(*enFrente<TfrmMain>(), "actSalir")); });
            pulsar(boton(main, "actEnviar"));
        },
        "clave", 120000);

    const auto d = peer->delivered();
    // ASSERT and not EXPECT, because the lines below index the first delivery.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].mailFrom, kCuenta);
    // The envelope holds just the contact the server took, although the preview named both.
    EXPECT_EQ(d[0].rcptTo, QStringList{luis});
    const QJsonObject& r = d[0].read;
    EXPECT_EQ(r["subject"].toString(), "Riego — CAÑADA, MAÍZ");
    EXPECT_EQ(r["from"].toString(), kCuenta);
    EXPECT_EQ(r["to"].toString(), kCuenta) << "contacts are blind copies";
    EXPECT_TRUE(r["date_parses"].toBool());
    // The part after the @ matches the domain of the sending account.
    EXPECT_TRUE(r["message_id"].toString().endsWith("@zanjeta.test>"));
    EXPECT_EQ(r["charset"].toString(), "utf-8");
    // The figures follow from the data entered above: 50 l/s for 12.5 h is 50 × 45,000 s =
    // 2,250,000 l, or 2,250 m³. Spread over 2 ha (20,000 m²) that is 0.1125 m, the gross 11.25 cm;
    // the net 7.5 cm divided by it gives 66.67 %.
    EXPECT_EQ(r["body"].toString(),
              "Parcela: CAÑADA\nSiembra: MAÍZ\nInicio: 15.06.2020 06:30:00\nHoras: 12,50 h\n"
              "Gasto: 50,00 lps\nSuperficie: 2,00 ha\nVolumen: 2.250,00 m³\n"
              "Lamina neta: 7,50 cm\nLamina bruta: 11,25 cm\nEficiencia: 66,67 %\n");

    ds::Dataset l(correos::cdsCorreos);
    CrearListaCorreos(l);
    LeerListaCorreos(l, archivo);
    // Both addresses are still ticked in the file: the refusal of one by the server does not touch
    // the saved list.
    EXPECT_EQ(Destinatarios(l), (QStringList{ana, luis})) << "the Sí saved the list";
    EXPECT_EQ(l.valueAt(0, 0).toString(), "Ana Núñez");
}

// ---------------------------------------------------------------- outcomes

struct CasoDesenlace {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores. The cases below fill these fields by name, which C++ accepts only in the order
    // of declaration; fields left out keep the defaults given here.
    const char* nombre;
    std::vector<std::pair<QString, bool>> contactos{};  // address, ticked
    bool escucha = true;
    bool sinTls = false;
    bool autofirmado = false;
    // The server refuses the closing QUIT, which comes after it has taken the message, so the mail
    // still counts as delivered.
    bool quitRechazado = false;
    QStringList rechazados{};  // by the server
    QString clave = kClave;
    QString mensaje{};  // the box shown; %1 stands for the server's host:port
    // Empty means that the send is expected to fail; the test derives from this whether the window
    // closes by itself or stays.
    QStringList entregados{};
};

class Desenlaces : public Correos, public ::testing::WithParamInterface<CasoDesenlace> {};

// The person sees what came of it in words: delivered, the window closes;
// failed, the headline and the cause, and the window stays for another try.
TEST_P(Desenlaces, ShowTheirMessageAndCloseOnlyWhenDelivered) {
    const CasoDesenlace& c = GetParam();
    // Before servidorDeCorreo(), which reads it to decide whether to give the server a
    // certificate.
    sinTls = c.sinTls;
    zt::SmtpPeer::Options o;
    if (c.autofirmado) o.cert = certs->selfSignedCert(), o.key = certs->selfSignedKey();
    o.refuseQuit = c.quitRechazado;
    o.refuse = c.rechazados;
    servidorDeCorreo(o, c.escucha);
    listaGuardada(c.contactos);
    // The bytes as saved, kept to compare after the window closes: sending must not rewrite a list
    // nobody edited.
    const QByteArray lista = leer(archivo);
    // With no contact ticked the password box never appears, and a step queued for it would hold
    // back the ones behind it.
    bool hayDestinatario = false;
    for (const auto& [correo, enviar] : c.contactos) hayDestinatario |= enviar;
    const QString servidorSmtp = QStringLiteral("127.0.0.1:%1").arg(AjustesCorreo().port);
    const QString mensaje = c.mensaje.contains("%1") ? c.mensaje.arg(servidorSmtp) : c.mensaje;
    const bool entregado = !c.entregados.isEmpty();
    bool abiertaTrasElMensaje = false;

    escenario([&] {
        ventana([&](TfrmCorreos& frm) {
            EXPECT_EQ(frm.cdsCorreos.recordCount(), int(c.contactos.size()));
            if (hayDestinatario)
                persona.luego(
                    "la contraseña", [] { return enFrente<TfrmClaveCorreo>() != nullptr; },
                    [&] { teclearClave(c.clave); });
            aceptarMensaje(mensaje);
            // After a delivery the window closes on its own and this step would wait in vain.
            // After a failure the test has to close the window itself, or exec() would not return;
            // the list is unedited, so no question comes up.
            if (!entregado)
                persona.luego(
                    "la ventana Correos otra vez",
                    [] { return enFrente<TfrmCorreos>() != nullptr; },
                    [&] {
                        abiertaTrasElMensaje = frm.isVisible();
                        frm.close();
                    });
            pulsar(boton(frm, "actEnviar"));
        });
    });
    EXPECT_TRUE(cerrada);
    EXPECT_EQ(abiertaTrasElMensaje, !entregado);
    EXPECT_EQ(leer(archivo), lista) << "nothing was edited: nothing written";
    // A server that was never started is not asked for its deliveries.
    const auto d = c.escucha ? peer->delivered() : std::vector<zt::Delivered>{};
    if (c.entregados.isEmpty()) {
        EXPECT_TRUE(d.empty());
    } else {
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].rcptTo, c.entregados);
        // The one line that ventana() composes, ended by a line break.
        EXPECT_EQ(d[0].read["body"].toString(), "Parcela: CAÑADA\n");
        EXPECT_EQ(d[0].read["to"].toString(), kCuenta);
    }
}

// Headline shared by the failures after the connection is made. Failing to connect and failing to
// disconnect have headlines of their own, written out in their cases.
const QString kFallo = QStringLiteral("Fallo en el envio de email\n");

INSTANTIATE_TEST_SUITE_P(
    Casos, Desenlaces,
    ::testing::Values(
        CasoDesenlace{.nombre = "Entregado",
                      .contactos = {{ana, true}, {luis, false}},
                      .mensaje = "El correo se entregó a 1 destinatario.",
                      .entregados = {ana}},
        CasoDesenlace{.nombre = "DosEntregados",
                      .contactos = {{ana, true}, {luis, true}},
                      .mensaje = "El correo se entregó a 2 destinatarios.",
                      .entregados = {ana, luis}},
        CasoDesenlace{.nombre = "UnDestinatarioRechazado",
                      .contactos = {{ana, true}, {luis, true}},
                      .rechazados = {luis},
                      .mensaje = "El correo se entregó a 1 destinatario.\nEl servidor rechazó a "
                                 "luis@example.org.",
                      .entregados = {ana}},
        CasoDesenlace{.nombre = "TodosRechazados",
                      .contactos = {{ana, true}, {luis, true}},
                      .rechazados = {ana, luis},
                      .mensaje = kFallo + "El servidor rechazó a todos los destinatarios: "
                                          "ana@example.org, luis@example.org."},
        CasoDesenlace{.nombre = "NingunContactoMarcado",
                      .contactos = {{ana, false}},
                      .mensaje = kFallo + "Ningún contacto tiene marcada la casilla «Enviar»."},
        CasoDesenlace{.nombre = "ServidorSinStartTls",
                      .contactos = {{ana, true}},
                      .sinTls = true,
                      .mensaje = kFallo + "El servidor no ofrece cifrado (STARTTLS); la "
                                          "contraseña no se envió."},
        CasoDesenlace{
            .nombre = "ClaveEquivocada",
            .contactos = {{ana, true}},
            .clave = QStringLiteral("otra"),
            .mensaje = kFallo + "El servidor rechazó la contraseña de riego@zanjeta.test."},
        CasoDesenlace{.nombre = "NadieEscucha",
                      .contactos = {{ana, true}},
                      .escucha = false,
                      .mensaje = "Error al conectar con el servidor.\nNo se pudo llegar al "
                                 "servidor %1."},
        CasoDesenlace{.nombre = "CertificadoNoConfiable",
                      .contactos = {{ana, true}},
                      .autofirmado = true,
                      .mensaje = kFallo + "El certificado del servidor %1 no es de confianza."},
        CasoDesenlace{.nombre = "QuitRechazado",
                      .contactos = {{ana, true}},
                      .quitRechazado = true,
                      .mensaje = "Error al desconectar del servidor.\nEl correo se entregó a 1 "
                                 "destinatario.",
                      .entregados = {ana}}),
    [](const auto& info) { return std::string(info.param.nombre); });

// A server that holds its answer holds the send, not the window: its loop
// runs under the hourglass, and closing it is refused until the answer comes.
TEST_F(Correos, ASlowServerNeverFreezesTheWindow) {
    QTemporaryDir senal;
    // Only a path for now. The server holds its answer until a file appears here, and the watcher
    // below creates it.
    const QString suelta = senal.filePath("suelta");
    zt::SmtpPeer::Options o;
    o.hold = suelta;
    servidorDeCorreo(o);
    listaGuardada({{ana, true}});
    bool visto = false;
    // The person's steps wait for a box in front; this watcher needs none.
    QTimer vigilante;
    vigilante.setInterval(20);
    QObject::connect(&vigilante, &QTimer::timeout, [&] {
        const QCursor* c = QApplication::overrideCursor();
        // Ticks before the hourglass appears do nothing, and once it has been seen the rest are
        // ignored, so the checks below run a single time.
        if (visto || !c || c->shape() != Qt::WaitCursor) return;
        visto = true;
        auto* frm = enFrente<TfrmCorreos>();
        ASSERT_NE(frm, nullptr);
        // Must be refused while the server still holds its answer; a window that closed here would
        // leave a send running without it.
        frm->close();
        EXPECT_TRUE(frm->isVisible()) << "a send under way keeps the window";
        frm->repaint();
        // Creating the file releases the server. It comes last, so that the close attempt and the
        // repaint happen with the send surely still waiting.
        QFile f(suelta);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    });
    escenario([&] {
        ventana([&](TfrmCorreos& frm) {
            persona.luego(
                "la contraseña", [] { return enFrente<TfrmClaveCorreo>() != nullptr; },
                [] { teclearClave(kClave); });
            aceptarMensaje("El correo se entregó a 1 destinatario.");
            // Started before the press, because the send runs within that press and the watcher
            // has to be ticking by then.
            vigilante.start();
            pulsar(boton(frm, "actEnviar"));
        });
    });
    // Without this the test could pass with the hourglass never shown and the checks in the
    // watcher never run.
    EXPECT_TRUE(visto);
    EXPECT_TRUE(cerrada);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the hourglass is gone";
    const auto d = peer->delivered();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].rcptTo, QStringList{ana});
}

// ---------------------------------------------------------------- the list

// Cancelar on the password box sends nothing and goes back to the list.
TEST_F(Correos, WithoutThePasswordNothingIsSentAndTheWindowStays) {
    servidorDeCorreo();
    listaGuardada({{ana, true}});
    escenario([&] {
        ventana([&](TfrmCorreos& frm) {
            // The password box is cancelled, so the send ends before anything reaches the server;
            // the step after it expects the same window again, with no message box in between.
            persona.luego(
                "la contraseña", [] { return enFrente<TfrmClaveCorreo>() != nullptr; },
                [] { pulsar(enFrente<TfrmClaveCorreo>()->btnCancelar); });
            persona.luego(
                "la ventana Correos otra vez", [] { return enFrente<TfrmCorreos>() != nullptr; },
                [&] {
                    EXPECT_TRUE(frm.isVisible());
                    frm.close();  // nothing edited: no question
                });
            pulsar(boton(frm, "actEnviar"));
        });
    });
    EXPECT_TRUE(cerrada);
    EXPECT_TRUE(peer->delivered().empty());
}

// Closing with typed contacts asks; Cancelar stays, No drops them, Sí writes them.
struct CasoCierre {
    const char* nombre;
    // Answers to the same question, in the order given. Cancel leaves the window open, so another
    // answer has to follow it; No or Yes ends the case.
    std::vector<QMessageBox::StandardButton> respuestas;
    // Whether the list file exists afterwards. It is absent at the start of each test, so its
    // presence proves that the window wrote it.
    bool escrito;
};
class Cierre : public Correos, public ::testing::WithParamInterface<CasoCierre> {};

TEST_P(Cierre, WithUnsavedContactsAsksFirst) {
    const CasoCierre& c = GetParam();
    escenario([&] {
        ventana([&](TfrmCorreos& frm) {
            agregarContacto(frm, "Ana", "Técnica", ana, true);
            // All the answers are queued before the first close. For Cancel and then Yes: the
            // close asks, Cancel returns to the list with its one contact, Escape asks again, and
            // Yes writes the file.
            for (QMessageBox::StandardButton r : c.respuestas) {
                persona.luego(
                    "la pregunta", [] { return caja("¿Desea guardar los cambios?"); },
                    [r] { pulsar(caja("¿Desea guardar los cambios?")->button(r)); });
                if (r == QMessageBox::Cancel)
                    persona.luego(
                        "la ventana con la lista",
                        [] { return enFrente<TfrmCorreos>() != nullptr; },
                        [&] {
                            EXPECT_EQ(frm.cdsCorreos.recordCount(), 1);
                            // The second try leaves by Escape instead of the close button, so both
                            // ways out are seen to ask.
                            QTest::keyClick(&frm, Qt::Key_Escape);
                        });
            }
            frm.close();  // the title bar's close button
        });
    });
    EXPECT_TRUE(cerrada);
    EXPECT_EQ(QFile::exists(archivo), c.escrito);
    if (c.escrito) {
        ds::Dataset l(correos::cdsCorreos);
        CrearListaCorreos(l);
        LeerListaCorreos(l, archivo);
        EXPECT_EQ(Destinatarios(l), QStringList{ana});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Cierre,
    ::testing::Values(CasoCierre{"No", {QMessageBox::No}, false},
                      CasoCierre{"Si", {QMessageBox::Yes}, true},
                      CasoCierre{"CancelarYLuegoNo", {QMessageBox::Cancel, QMessageBox::No}, false},
                      CasoCierre{
                          "CancelarYLuegoSi", {QMessageBox::Cancel, QMessageBox::Yes}, true}),
    [](const auto& info) { return std::string(info.param.nombre); });

// A list file that cannot be read is reported as the window opens, which
// opens on an empty list and leaves the file alone until "Guardar lista".
TEST_F(Correos, AnUnreadableListIsReportedAndKeptUntilTheUserSaves) {
    // The data folder starts empty, so the list's own folder has to be made before a file can be
    // put in it.
    QDir().mkpath(QFileInfo(archivo).absolutePath());
    const QByteArray basura("esto no es una lista de contactos");
    {
        // The inner block closes the file, so its bytes are on disk before the window reads them.
        QFile f(archivo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(basura);
    }
    // Used once for each opening: the file is still unreadable the second time, so the error has
    // to come up again.
    auto errorDeLectura = [&] {
        persona.luego(
            "el error de lectura", [] { return caja("No se pudo leer la lista de contactos"); },
            [&] {
                QMessageBox* b = caja("No se pudo leer la lista de contactos");
                EXPECT_EQ(b->icon(), QMessageBox::Critical);
                EXPECT_TRUE(b->text().contains(QDir::toNativeSeparators(archivo)));
                pulsar(b->button(QMessageBox::Ok));
            });
    };
    escenario([&] {
        // Queued ahead of ventana(), whose own first step waits for the window: the error box
        // comes before that.
        errorDeLectura();
        ventana([&](TfrmCorreos& frm) {
            EXPECT_TRUE(frm.cdsCorreos.isEmpty());
            frm.close();
        });
        EXPECT_TRUE(cerrada);
        // Opening and closing without an edit leaves the unreadable file byte for byte as it was.
        EXPECT_EQ(leer(archivo), basura);

        errorDeLectura();
        ventana([&](TfrmCorreos& frm) {
            agregarContacto(frm, "Ana", "Técnica", ana, false);
            pulsar(boton(frm, "actGuardar"));
            ocioso(20);
            EXPECT_FALSE(frm.ListaModificada());
            frm.close();  // saved: no question
        });
        EXPECT_TRUE(cerrada);
    });
    ds::Dataset l(correos::cdsCorreos);
    CrearListaCorreos(l);
    LeerListaCorreos(l, archivo);
    // Counts records and not Destinatarios(), because the contact was added unticked and would not
    // be among the recipients.
    EXPECT_EQ(l.recordCount(), 1);
}

// A list that cannot be written is reported and the window stays with it.
TEST_F(Correos, AListThatCannotBeWrittenIsReportedAndTheWindowStays) {
    // The list's folder is taken by a file: nothing can be made inside it.
    const QString carpeta = QFileInfo(archivo).absolutePath();
    // Makes only the parent. The name of the list's folder is then taken by a plain file, so
    // creating the folder fails whatever the rights of the user running the test.
    QDir().mkpath(QFileInfo(carpeta).absolutePath());
    {
        QFile f(carpeta);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    escenario([&] {
        ventana([&](TfrmCorreos& frm) {
            agregarContacto(frm, "Ana", "Técnica", ana, true);
            persona.luego(
                "el error de escritura",
                [] { return caja("No se pudo guardar la lista de contactos"); },
                [] {
                    QMessageBox* b = caja("No se pudo guardar la lista de contactos");
                    EXPECT_EQ(b->icon(), QMessageBox::Critical);
                    pulsar(b->button(QMessageBox::Ok));
                });
            persona.luego(
                "la ventana con la lista", [] { return enFrente<TfrmCorreos>() != nullptr; },
                [&] {
                    EXPECT_TRUE(frm.isVisible());
                    EXPECT_EQ(frm.cdsCorreos.recordCount(), 1);
                    // A failed save must leave the list marked as modified; otherwise closing
                    // would drop the contact without a question.
                    EXPECT_TRUE(frm.ListaModificada());
                    // Queued just before the close that brings the question up. Answering No lets
                    // the window go without trying the impossible write again.
                    persona.luego(
                        "la pregunta", [] { return caja("¿Desea guardar los cambios?"); },
                        [] {
                            pulsar(caja("¿Desea guardar los cambios?")->button(QMessageBox::No));
                        });
                    frm.close();
                });
            pulsar(boton(frm, "actGuardar"));
        });
    });
    EXPECT_TRUE(cerrada);
}

TEST_F(Correos, TheWindowIsAsDescribed) {
    servidorDeCorreo({}, false);  // the account's settings; nothing is sent
    escenario([&] {
        ventana([&](TfrmCorreos& frm) {
            EXPECT_EQ(frm.windowTitle(), "Correos");
            EXPECT_EQ(frm.size(), QSize(690, 600));
            // With nobody ticked the CCO line says so instead of staying empty. The last line has
            // no line break here, while the delivered body ends with one.
            EXPECT_EQ(hijo<QPlainTextEdit>(frm, "txtMensaje")->toPlainText(),
                      "De: " + kCuenta + "\nPara: " + kCuenta +
                          "\nCCO: (ningún contacto marcado)\nAsunto: Riego\n\nParcela: CAÑADA")
                << "the preview as the window opens";
            EXPECT_EQ(hijo<wg::Ribbon>(frm, "cinta")->tabText(0), "Envio de correos");
            QStringList botones;
            // The captions may be broken over two lines to fit the ribbon, so the breaks are
            // turned into spaces before comparing.
            for (wg::RibbonButton* b : hijo<wg::Ribbon>(frm, "cinta")->group("Acciones")->buttons())
                botones << b->text().replace(QLatin1Char('\n'), QLatin1Char(' '));
            EXPECT_EQ(botones, (QStringList{"Guardar lista", "Enviar correos"}));
            QStringList cabeceras;
            QList<int> anchos;
            for (int i = 0; i < 4; ++i) {
                cabeceras << hijo<wg::DBGrid>(frm, "grdContactos")
                                 ->model()
                                 ->headerData(i, Qt::Horizontal)
                                 .toString();
                anchos << hijo<wg::DBGrid>(frm, "grdContactos")->view()->columnWidth(i);
            }
            EXPECT_EQ(cabeceras, (QStringList{"Nombre", "Cargo", "Correo", "Enviar"}));
            // Only the three text columns have their width checked; that of the check box column
            // is left open.
            EXPECT_EQ(anchos.mid(0, 3), (QList<int>{200, 150, 150}));
            wg::DBNavigator* n = hijo<wg::DBGrid>(frm, "grdContactos")->navigator();
            for (wg::NavButton b :
                 {wg::NavButton::Append, wg::NavButton::Delete, wg::NavButton::Edit,
                  wg::NavButton::Post, wg::NavButton::Cancel})
                EXPECT_NE(n->button(b), nullptr);
            // Buttons that the navigator does not offer come back as null, so this also fixes that
            // the grid has no record-moving buttons and no insert.
            for (wg::NavButton b : {wg::NavButton::First, wg::NavButton::Prior, wg::NavButton::Next,
                                    wg::NavButton::Last, wg::NavButton::Insert})
                EXPECT_EQ(n->button(b), nullptr);
            frm.close();
        });
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before QApplication is built, which is when Qt picks its platform. A value
    // already in the environment wins, so the tests can also be watched on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // No keyring service here: the password is asked at every send.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zanjeta"));
    QIcon::setThemeName(QStringLiteral("breeze"));
    QTemporaryDir datos;  // copies of unsent changes of the sessions run here
    // Holds for what runs outside a single test, such as the suite set-up; each test's SetUp()
    // then points the variable to its own folder. Being local to main, this folder outlasts the
    // whole run.
    qputenv("XDG_DATA_HOME", datos.path().toUtf8());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
