// The mail window's parts without the window: the contact list and its file,
// the value texts and the two reports composed from a real data module on a
// real model server, and the [mail] settings of config.ini.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <csignal>

#include "data/udmData.h"
#include "dataset/dataerror.h"
#include "dataset/values.h"
#include "guion.h"
#include "mail/ajustes.h"
#include "mail/desenlace.h"
#include "mail/informes.h"
#include "mail/listacorreos.h"
#include "moduloprueba.h"
#include "smtp/smtp.h"
#include "testserver.h"

// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the global
// namespace beside QString; inside the unnamed namespace below it would not be picked up. Without
// it a failed comparison would not show the string as readable quoted text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The empty contact list as every program that keeps one writes it.
const char* kListaVacia =
    "9619e0bd0100000018000000040000000000030000007900064e6f6d627265010049000000010005574944544802"
    "000200320005436172676f0100490000000100055749445448020002001e0006436f7272656f01004900000001"
    "00055749445448020002001e0006456e7669617202000300000000000000";

// The result of open is not checked: a file that is missing or cannot be opened reads as an empty
// array, so a comparison with the expected bytes fails instead of the helper stopping the test.
QByteArray leer(const QString& ruta) {
    QFile f(ruta);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// WriteOnly truncates what was there. The bytes reach the disk when f goes out of scope, so the
// file is complete once this returns. ASSERT_TRUE leaves just this helper on failure, not the
// calling test, and that is also why the return type must be void.
void escribir(const QString& ruta, const QByteArray& bytes) {
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A contact list held in memory and ready for rows: the constructor creates the dataset's
// structure, so agregar and the load and save functions can be used on it at once.
struct Lista {
    ds::Dataset cds{correos::cdsCorreos};
    Lista() { CrearListaCorreos(cds); }
    // The arguments are variants so that a test can store a null in a field, which differs from an
    // empty string. Each call posts its row, leaving no edit pending when the list is saved or
    // read.
    void agregar(const QVariant& nombre, const QVariant& cargo, const QVariant& correo,
                 const QVariant& enviar) {
        cds.append();
        cds.setValue(correos::Nombre, nombre);
        cds.setValue(correos::Cargo, cargo);
        cds.setValue(correos::Correo, correo);
        cds.setValue(correos::Enviar, enviar);
        cds.post();
    }
};

// ---------------------------------------------------------------- the list file

TEST(ListaCorreos, TheEmptyListIsWrittenByteForByte) {
    QTemporaryDir dir;
    const QString ruta = dir.filePath("sub/carpeta/zanjeta.lst");  // the folder is made too
    Lista l;
    GuardarListaCorreos(l.cds, ruta);
    EXPECT_EQ(leer(ruta).toHex().toStdString(), kListaVacia);
    // This list starts with a row so that the empty result below proves that loading replaces what
    // the dataset held. On a fresh list the check would pass even if nothing had been read.
    Lista otra;
    otra.agregar("Queda", "", "q@example.org", true);
    LeerListaCorreos(otra.cds, ruta);
    EXPECT_TRUE(otra.cds.isEmpty());
}

// The four rows cover the choices made by Destinatarios: an ordinary ticked contact, one that is
// not ticked, one ticked with no address, and one whose address has spaces around it. The text
// fields also carry accents and nulls through the file.
TEST(ListaCorreos, RowsWrittenReadBackAndChooseTheRecipients) {
    QTemporaryDir dir;
    const QString ruta = dir.filePath("zanjeta.lst");
    Lista l;
    l.agregar("José Núñez", "Técnico de riego", "jose@example.org", true);
    l.agregar("Ana", QVariant(), "ana@example.org", false);
    l.agregar(QVariant(), QVariant(), QVariant(), true);  // ticked without an address
    l.agregar("Luis", "Productor", " luis@example.org ", true);
    GuardarListaCorreos(l.cds, ruta);
    Lista r;
    LeerListaCorreos(r.cds, ruta);
    ASSERT_EQ(r.cds.recordCount(), 4);
    for (int fila = 0; fila < 4; ++fila)
        for (int campo = 0; campo < 4; ++campo)
            EXPECT_EQ(r.cds.valueAt(fila, campo), l.cds.valueAt(fila, campo)) << fila << campo;
    // Ana is left out because she is not ticked, and the third row because it has no address. Luis
    // appears trimmed although the comparison above shows his address stored with its spaces, so
    // the trimming belongs to choosing recipients and not to saving or reading. Row order is kept.
    EXPECT_EQ(Destinatarios(r.cds), (QStringList{"jose@example.org", "luis@example.org"}));
}

TEST(ListaCorreos, ACorruptFileIsRefusedNamingItAndTheListStaysEmpty) {
    QTemporaryDir dir;
    const QString ruta = dir.filePath("zanjeta.lst");
    Lista buena;
    buena.agregar("Ana", "", "ana@example.org", true);
    GuardarListaCorreos(buena.cds, ruta);
    const QByteArray bytes = leer(ruta);
    // The bad contents are a valid file cut at 60 bytes, the same file short of its last three
    // bytes, plain text, and a file of no bytes. The last one matters: a list without contacts
    // still has a header, so a zero-length file counts as corrupt and not as an empty list.
    for (const QByteArray& malo : {bytes.left(60), bytes.left(bytes.size() - 3),
                                   QByteArray("no es una lista"), QByteArray()}) {
        escribir(ruta, malo);
        // A new list for each content, so rows left by one attempt cannot hide or cause a failure
        // in the next. The nearly complete file is the demanding case: its row must not remain in
        // the dataset when the error arrives at the very end.
        Lista l;
        try {
            LeerListaCorreos(l.cds, ruta);
            ADD_FAILURE() << "read " << malo.toHex().toStdString();
        } catch (const ds::DataError& e) {
            EXPECT_TRUE(e.message().startsWith("No se pudo leer la lista de contactos "))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(ruta)) << e.message().toStdString();
        }
        EXPECT_TRUE(l.cds.isEmpty());
        EXPECT_EQ(leer(ruta), malo) << "reading never writes";
    }
}

// A write cut short by the file-size limit: the old list stays whole.
TEST(ListaCorreos, AFailedWriteKeepsTheOldFile) {
    QTemporaryDir dir;
    const QString ruta = dir.filePath("zanjeta.lst");
    Lista vieja;
    vieja.agregar("Ana", "", "ana@example.org", true);
    GuardarListaCorreos(vieja.cds, ruta);
    // Taken before the limit is lowered, as the reference that the file must still match after the
    // failed save.
    const QByteArray antes = leer(ruta);

    Lista grande;
    // Two hundred rows take far more than the 512 bytes allowed below, so the write is certain to
    // hit the limit.
    for (int i = 0; i < 200; ++i)
        grande.agregar(QStringLiteral("Contacto %1").arg(i), "Técnico",
                       QStringLiteral("c%1@example.org").arg(i), true);
    rlimit previo{};
    getrlimit(RLIMIT_FSIZE, &previo);
    // Copying the previous limits and changing just the soft one leaves the hard limit alone, so
    // an unprivileged process can raise the soft limit again afterwards.
    rlimit corto = previo;
    corto.rlim_cur = 512;  // root is bound by it too
    // Going over the limit raises SIGXFSZ, whose default action ends the process. With the signal
    // ignored the write call fails with an error instead, and that is the failure the save has to
    // report.
    auto senal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &corto), 0);
    bool fallo = false;
    try {
        GuardarListaCorreos(grande.cds, ruta);
    } catch (const ds::DataError& e) {
        fallo = true;
        EXPECT_TRUE(e.message().startsWith("No se pudo guardar la lista de contactos "))
            << e.message().toStdString();
    }
    // The limit belongs to the whole process. It is put back before the checks so that later
    // tests, and whatever the test runner writes to files, are not cut at 512 bytes.
    setrlimit(RLIMIT_FSIZE, &previo);
    std::signal(SIGXFSZ, senal);
    EXPECT_TRUE(fallo);
    EXPECT_EQ(leer(ruta), antes);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"zanjeta.lst"})
        << "no half-written file left beside it";
}

// main sets the application name to Zanjeta, yet the expected file is test_correo.lst, so the name
// cannot come from applicationName. The folder check depends on main having pointed XDG_DATA_HOME
// at a temporary directory.
TEST(ListaCorreos, TheFileIsTheProgramsNameInItsDataFolder) {
    const QString ruta = ArchivoListaCorreos();
    EXPECT_TRUE(ruta.endsWith("/test_correo.lst")) << ruta.toStdString();
    EXPECT_TRUE(ruta.startsWith(qEnvironmentVariable("XDG_DATA_HOME"))) << ruta.toStdString();
}

// ---------------------------------------------------------------- value texts

struct CasoValor {
    // Becomes the last part of the test's name, so it must be unique in the suite and made of
    // letters, digits or underscores.
    const char* nombre;
    const char* locale;
    QVariant valor;
    const char* texto;
};

// Within its tests this fixture's name hides the function of the same name, which is why the call
// below is qualified with informes.
class TextoDeValor : public ::testing::TestWithParam<CasoValor> {};

TEST_P(TextoDeValor, IsThePlainTextOfTheValue) {
    const CasoValor& c = GetParam();
    EXPECT_EQ(informes::TextoDeValor(c.valor, QLocale(QString::fromLatin1(c.locale))),
              QString::fromUtf8(c.texto));
}

// The date is fixed on a day above 12, so the order of day and month can be told from the text:
// 15/06/2020 in es_MX against 6/15/2020 in en_US.
QDateTime reloj(int h, int m, int s) {
    return ds::wallClock(QDate(2020, 6, 15), QTime(h, m, s));
}

// Numbers carry at most 15 significant digits, so 0.1 + 0.2, held as 0.30000000000000004, gives
// 0.3. The locale supplies the decimal mark but no grouping: 1234567.25 becomes 1234567,25 in
// de_DE. A whole number has no decimals and a null gives an empty text. A time of exactly midnight
// is dropped, leaving the date alone, while one second later the full time appears.
INSTANTIATE_TEST_SUITE_P(
    Casos, TextoDeValor,
    ::testing::Values(CasoValor{"UnTercio", "C", 1.0 / 3, "0.333333333333333"},
                      CasoValor{"UnTercioConComa", "de_DE", 1.0 / 3, "0,333333333333333"},
                      CasoValor{"SinAgrupar", "C", 1234.5, "1234.5"},
                      CasoValor{"SinAgruparConComa", "de_DE", 1234567.25, "1234567,25"},
                      CasoValor{"SinAgruparMexico", "es_MX", 1234567.25, "1234567.25"},
                      CasoValor{"QuinceCifras", "C", 0.1 + 0.2, "0.3"},
                      CasoValor{"Entero", "de_DE", 12000.0, "12000"},
                      CasoValor{"EnteroDeCampo", "es_MX", QVariant(4200), "4200"},
                      CasoValor{"Negativo", "es_ES", -2.5, "-2,5"},
                      CasoValor{"Vacio", "C", QVariant(), ""},
                      CasoValor{"Texto", "C", QVariant(QStringLiteral("CAÑADA")), "CAÑADA"},
                      CasoValor{"FechaYHora", "es_MX", reloj(13, 5, 9), "15/06/2020 13:05:09"},
                      CasoValor{"MedianocheSinHora", "es_MX", reloj(0, 0, 0), "15/06/2020"},
                      CasoValor{"UnSegundoDespues", "es_MX", reloj(0, 0, 1), "15/06/2020 00:00:01"},
                      CasoValor{"FechaAlemana", "de_DE", reloj(6, 30, 0), "15.06.2020 06:30:00"},
                      CasoValor{"FechaEspanola", "es_ES", reloj(6, 30, 0), "15/6/2020 6:30:00"},
                      CasoValor{"FechaEstadounidense", "en_US", reloj(13, 5, 9),
                                "6/15/2020 1:05:09 PM"}),
    [](const auto& info) { return std::string(info.param.nombre); });

// ---------------------------------------------------------------- the reports

class Informes : public prueba::ConServidor<> {
  protected:
    // Each test starts from a new login with one plot and one sowing saved through the server, and
    // no irrigation. The wrapped login stops the setup if entrar fails fatally, since a fatal
    // failure inside a called function would not by itself end this one.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(prueba::entrar(*dm, prueba::nuevoLogin("CORREO")));
        dm->cdsParcela.append();
        dm->cdsParcela.setValue(campos::parcela::NOMBRE, "CAÑADA");
        dm->cdsSiembra.append();
        dm->cdsSiembra.setValue(campos::siembra::NOMBRE, "MAÍZ");
        dm->cdsSiembra.setValue(campos::siembra::FECHA,
                                ds::wallClock(QDate(2020, 3, 1), QTime(0, 0)));
        dm->cdsSiembra.setValue(campos::siembra::SUPERFICIE, 2.0);
        dm->cdsSiembra.setValue(campos::siembra::GASTO, 50.0);
        ASSERT_TRUE(dm->GuardarSesion());
    }
    // Stores the inputs of an irrigation. Volume, gross depth and efficiency are not set here, so
    // the figures the reports show for them are derived. The hours are a variant so that a test
    // can leave them null and see what the derived figures do.
    void riego(const QVariant& horas) {
        dm->cdsRiego.append();
        dm->cdsRiego.setValue(campos::riego::INI, reloj(6, 30, 0));
        dm->cdsRiego.setValue(campos::riego::HORAS, horas);
        dm->cdsRiego.setValue(campos::riego::GASTO, 50.0);
        dm->cdsRiego.setValue(campos::riego::AVANCE, 2.0);
        dm->cdsRiego.setValue(campos::riego::LAMINA, 7.5);
        dm->cdsRiego.post();
    }

    // Must stay declared before dm: members are built in order and destroyed in reverse, so the
    // object passed to moduloConectado exists before the module and outlives it. The port is read
    // at construction too, so the server must already be running by then.
    Guion ui;
    std::unique_ptr<TdmData> dm = moduloConectado(ui, prueba::servidor->port());
};

// Numbers as the grid shows them (two decimals, thousands grouped, in the
// locale) with their units; the subject names the plot and the sowing.
TEST_F(Informes, TheIrrigationReportHasItsTenLinesInTheLocale) {
    // The derived figures follow from these hours. 50 l/s for 12.5 h is 50 × 3600 × 12.5 / 1000 =
    // 2250 m³; over 2 ha (20000 m²) that is 0.1125 m, or 11.25 cm gross; and the net 7.5 cm over
    // 11.25 cm is 66.67 %.
    riego(12.5);
    const QStringList esperadas = {
        "Parcela: CAÑADA",      "Siembra: MAÍZ",        "Inicio: 15.06.2020 06:30:00",
        "Horas: 12,50 h",       "Gasto: 50,00 lps",     "Superficie: 2,00 ha",
        "Volumen: 2.250,00 m³", "Lamina neta: 7,50 cm", "Lamina bruta: 11,25 cm",
        "Eficiencia: 66,67 %"};
    const informes::Informe i =
        informes::InformeRiego(dm->cdsParcela, dm->cdsSiembra, dm->cdsRiego, QLocale("de_DE"));
    EXPECT_EQ(i.asunto, "Riego — CAÑADA, MAÍZ");
    EXPECT_EQ(informes::InformeRiego(dm->cdsParcela, dm->cdsSiembra, dm->cdsRiego, QLocale::c())
                  .lineas.mid(3, 5),
              (QStringList{"Horas: 12.50 h", "Gasto: 50.00 lps", "Superficie: 2.00 ha",
                           "Volumen: 2,250.00 m³", "Lamina neta: 7.50 cm"}));
    EXPECT_EQ(i.lineas, esperadas);

    // The message is filled beforehand so that leftovers would show. Because composing also drops
    // the recipients, a caller has to add them after Componer, not before.
    smtp::Message m;
    m.addRecipient("queda@fuera.org");
    m.setSubject("otro");
    m.addLine("vieja");
    informes::Componer(m, i);
    EXPECT_EQ(m.subject(), "Riego — CAÑADA, MAÍZ");
    EXPECT_EQ(m.body(), esperadas);
    EXPECT_TRUE(m.recipients().isEmpty()) << "composing starts from a cleared message";
}

// With null hours the volume cannot be worked out, nor the gross depth and efficiency that rest on
// it. Those lines keep their prefix and lose both number and unit, so a reader does not see a zero
// or a lone unit.
TEST_F(Informes, AnIrrigationWithoutEfficiencyLeavesItsLinesBare) {
    riego(QVariant());
    const QStringList l =
        informes::InformeRiego(dm->cdsParcela, dm->cdsSiembra, dm->cdsRiego, QLocale::c()).lineas;
    // A fatal check, because the indexes below would run past the end of a shorter list.
    ASSERT_EQ(l.size(), 10);
    EXPECT_EQ(l[3], "Horas: ");
    EXPECT_EQ(l.mid(6, 1), QStringList{"Volumen: "});
    EXPECT_EQ(l[8], "Lamina bruta: ");
    EXPECT_EQ(l[9], "Eficiencia: ");
}

// The sowing holds an area of 2.0 and a flow of 50.0, yet both lines come out blank: the report
// does not fall back on the sowing's figures when there is no irrigation row. The number of lines
// does not change with missing data.
TEST_F(Informes, ASowingWithoutIrrigationsGivesThePrefixesAlone) {
    const QStringList l =
        informes::InformeRiego(dm->cdsParcela, dm->cdsSiembra, dm->cdsRiego, QLocale::c()).lineas;
    EXPECT_EQ(l, (QStringList{"Parcela: CAÑADA", "Siembra: MAÍZ",
                              "Inicio: ", "Horas: ", "Gasto: ", "Superficie: ", "Volumen: ",
                              "Lamina neta: ", "Lamina bruta: ", "Eficiencia: "}));
}

// The initial date is handed over as text and appears unchanged in its line. The climate dataset
// has no consultation yet, so the lines from the consultation date onwards are bare prefixes.
TEST_F(Informes, TheClimateReportBeforeAnyConsultationHasItsNineLines) {
    const informes::Informe i = informes::InformeClima(dm->cdsParcela, dm->cdsSiembra, "01/03/2020",
                                                       dm->cdsClima, QLocale("es_MX"));
    EXPECT_EQ(i.asunto, "Clima — CAÑADA, MAÍZ");
    EXPECT_EQ(i.lineas, (QStringList{"Parcela: CAÑADA", "Siembra: MAÍZ",
                                     "Fecha inicial: 01/03/2020", "Fecha consulta: ", "Eto: ",
                                     "Temp: ", "DGC: ", "DGC Acumulados: ", "Etapa: "}));
}

// ---------------------------------------------------------------- what the window says

// Each outcome in words: the historic headline, then what a person can act on.
TEST(Desenlace, EachCauseSaysWhatToDo) {
    using F = smtp::Outcome::Failure;
    using C = smtp::Outcome::Cause;
    // The host and port are joined as smtp.zanjeta.org:587 in the connection and certificate
    // messages, and the user names the account whose password was refused.
    smtp::Settings s;
    s.host = QStringLiteral("smtp.zanjeta.org");
    s.port = 587;
    s.user = QStringLiteral("riego@zanjeta.org");
    // The fields are copied one by one into an smtp::Outcome by the loop below; quit stands for
    // disconnectFailed.
    struct Caso {
        F fallo;
        C causa;
        QStringList rechazados;
        int entregados;
        bool quit;
        const char* texto;
    };
    // Failure selects the headline and cause the sentence after it. Failure None still covers a
    // partial delivery, where the refused addresses follow the count, and a failed disconnect,
    // whose headline precedes a count that remains valid because the mail had already gone out.
    // The count also chooses between destinatario and destinatarios.
    const Caso casos[] = {
        {F::None, C::None, {}, 3, false, "El correo se entregó a 3 destinatarios."},
        {F::None,
         C::None,
         {"a@b.org"},
         1,
         false,
         "El correo se entregó a 1 destinatario.\nEl servidor rechazó a a@b.org."},
        {F::None,
         C::None,
         {},
         1,
         true,
         "Error al desconectar del servidor.\nEl correo se entregó a 1 destinatario."},
        {F::Connect,
         C::Unreachable,
         {},
         0,
         false,
         "Error al conectar con el servidor.\nNo se pudo llegar al servidor smtp.zanjeta.org:587."},
        {F::Connect,
         C::NoGreeting,
         {},
         0,
         false,
         "Error al conectar con el servidor.\nEl servidor smtp.zanjeta.org:587 no respondió como "
         "un "
         "servidor de correo."},
        {F::Send,
         C::NoEncryption,
         {},
         0,
         false,
         "Fallo en el envio de email\nEl servidor no ofrece cifrado (STARTTLS); la contraseña no "
         "se envió."},
        {F::Send,
         C::UntrustedCertificate,
         {},
         0,
         false,
         "Fallo en el envio de email\nEl certificado del servidor smtp.zanjeta.org:587 no es de "
         "confianza."},
        {F::Send,
         C::PasswordRefused,
         {},
         0,
         false,
         "Fallo en el envio de email\nEl servidor rechazó la contraseña de riego@zanjeta.org."},
        {F::Send,
         C::RecipientsRefused,
         {"a@b.org", "c@d.org"},
         0,
         false,
         "Fallo en el envio de email\nEl servidor rechazó a todos los destinatarios: a@b.org, "
         "c@d.org."},
        {F::Send,
         C::NoRecipients,
         {},
         0,
         false,
         "Fallo en el envio de email\nNingún contacto tiene marcada la casilla «Enviar»."},
    };
    for (const Caso& c : casos) {
        smtp::Outcome r;
        r.failure = c.fallo;
        r.cause = c.causa;
        r.refused = c.rechazados;
        r.delivered = c.entregados;
        r.disconnectFailed = c.quit;
        EXPECT_EQ(correos::TextoDesenlace(r, s), QString::fromUtf8(c.texto));
    }
}

// The account is both sender and visible addressee, and the contacts go in the CCO line, so they
// do not see one another's addresses. No sender is set here, so the user takes its place. A blank
// line separates the headers from the body.
TEST(Desenlace, ThePreviewNamesSenderBlindCopiesAndSubject) {
    smtp::Message m;
    m.setSubject(QStringLiteral("Riego — NORTE, MAÍZ"));
    m.addLine(QStringLiteral("Parcela: NORTE"));
    smtp::Settings s;
    s.user = QStringLiteral("riego@zanjeta.org");
    EXPECT_EQ(correos::VistaPrevia(m, s, {"a@b.org", "c@d.org"}),
              "De: riego@zanjeta.org\nPara: riego@zanjeta.org\nCCO: a@b.org, c@d.org\n"
              "Asunto: Riego — NORTE, MAÍZ\n\nParcela: NORTE");
    // With no account or no ticked contact the preview still comes out, with a phrase in brackets
    // in place of the missing part.
    EXPECT_TRUE(correos::VistaPrevia(m, smtp::Settings{}, {})
                    .startsWith("De: (sin cuenta de correo en config.ini)\n"));
    EXPECT_TRUE(correos::VistaPrevia(m, s, {}).contains("CCO: (ningún contacto marcado)"));
}

// ---------------------------------------------------------------- settings

struct CasoAjustes {
    const char* nombre;
    const char* ini;
    smtp::Settings esperados;
    const char* error;  // the start of the error, when the file is refused
};

class Ajustes : public ::testing::TestWithParam<CasoAjustes> {};

// Both outcomes are checked against error: a file that should be refused but is read fails at the
// first assertion after the call, and an unexpected refusal fails in the handler, which prints the
// message.
TEST_P(Ajustes, AreReadFromTheMailSection) {
    const CasoAjustes& c = GetParam();
    QTemporaryDir dir;
    const QString ruta = dir.filePath("config.ini");
    escribir(ruta, QByteArray(c.ini));
    try {
        const smtp::Settings s = LeerAjustesCorreo(ruta);
        ASSERT_EQ(c.error, nullptr);
        EXPECT_EQ(s.host, c.esperados.host);
        EXPECT_EQ(s.port, c.esperados.port);
        EXPECT_EQ(s.user, c.esperados.user);
        // Compared through effectiveSender because the sender may be absent, in which case the
        // user is the address that counts.
        EXPECT_EQ(s.effectiveSender(), c.esperados.effectiveSender());
        // A relative ca_file is resolved against the folder of config.ini, not the working
        // directory. An absent one has to stay empty; joining it to the folder would yield a path
        // to a directory.
        EXPECT_EQ(s.caFile,
                  c.esperados.caFile.isEmpty() ? QString() : dir.filePath(c.esperados.caFile));
        EXPECT_TRUE(s.password.isEmpty());
    } catch (const ds::DataError& e) {
        ASSERT_NE(c.error, nullptr) << e.message().toStdString();
        EXPECT_TRUE(e.message().startsWith(QString::fromUtf8(c.error)))
            << e.message().toStdString();
    }
}

// Together the cases fix the reading rules: the section name ignores case, spaces around keys and
// values are dropped, text from a semicolon on is a comment, and the port is 587 when absent. A
// file with no mail section is not an error and gives default settings. A port must be a number
// that fits the range, so 70000, above 65535, is refused just like letters.
INSTANTIATE_TEST_SUITE_P(
    Casos, Ajustes,
    ::testing::Values(
        CasoAjustes{"Completa",
                    "[connection]\nhost=x\n[mail]\nhost=smtp.zanjeta.org\nport=2525\n"
                    "user=riego\nsender=riego@zanjeta.org\nca_file=privada.pem\n",
                    {.host = "smtp.zanjeta.org",
                     .port = 2525,
                     .user = "riego",
                     .sender = "riego@zanjeta.org",
                     .caFile = "privada.pem"},
                    nullptr},
        CasoAjustes{"SinPuertoNiRemitente",
                    "[MAIL]\n  host = smtp.zanjeta.org\n  user = riego@zanjeta.org\n",
                    {.host = "smtp.zanjeta.org", .port = 587, .user = "riego@zanjeta.org"},
                    nullptr},
        CasoAjustes{"ComoEnElLeeme",  // the README's example, comments and all
                    "[mail]\nhost=smtp.ejemplo.org\nport=587                     ; the default\n"
                    "user=riego@ejemplo.org       ; the account that logs in\n"
                    "sender=riego@ejemplo.org     ; From and envelope sender; the user when "
                    "absent\nca_file=autoridad.pem        ; optional: trusted roots for a "
                    "private server,\n                             ; relative to config.ini's "
                    "folder\n",
                    {.host = "smtp.ejemplo.org",
                     .port = 587,
                     .user = "riego@ejemplo.org",
                     .sender = "riego@ejemplo.org",
                     .caFile = "autoridad.pem"},
                    nullptr},
        CasoAjustes{"SinSeccion", "[connection]\nhost=x\n[databases]\na=b\n", {}, nullptr},
        CasoAjustes{
            "PuertoConLetras", "[mail]\nport=veinticinco\n", {}, "El archivo de configuración"},
        CasoAjustes{
            "PuertoFueraDeRango", "[mail]\nport=70000\n", {}, "El archivo de configuración"}),
    [](const auto& info) { return std::string(info.param.nombre); });

}  // namespace

// The tests need their own main because the application object and the data folder must be in
// place before any test runs.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Zanjeta"));
    // Declared here so that it outlives RUN_ALL_TESTS; the folder is deleted when main returns.
    // The variable is set before the tests ask for a path, which keeps them out of the user's real
    // data folder.
    QTemporaryDir datos;  // the application-data folder of this run
    qputenv("XDG_DATA_HOME", datos.path().toUtf8());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
