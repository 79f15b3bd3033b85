// The client over HTTPS against a real server holding a certificate of an
// authority made by the test: a whole session, why a connection is refused
// when it must be, and that the server goes on serving after each refusal.
#include "connection.h"
#include "remoteprovider.h"
#include "servermethod.h"
#include "testca.h"
#include "testserver.h"

#include "dataset/dataerror.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDateTime>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace zt;

namespace {

TestCa* authority = nullptr;  // signs the server's certificate
TestCa* stranger = nullptr;   // a valid authority that did not
// Servers and authorities live from SetUpTestSuite to TearDownTestSuite and are null outside that
// span, which includes the moment when the parameter lists below are built.
TestServer* secure = nullptr;
TestServer* plain = nullptr;

// Gives two lines for ServerOptions::serverIni, which puts them in the [server] section.
std::string serverTls(const TestCa::ServerCertificate& certificate) {
    return "tls_cert = " + certificate.certificate.toStdString() +
           "\ntls_key = " + certificate.key.toStdString() + "\n";
}

// A client as config.ini with protocolo=https and ca= sets it up.
void useHttps(remote::Connection& c, const QString& caFile) {
    c.setParam("CommunicationProtocol", "https");
    c.setParam("CAFile", caFile);
}

// Each suite derived from this fixture runs the set-up again, so it gets new authorities and
// servers of its own. Within a suite the tests share them, and their logs and data add up.
class Tls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        authority = new TestCa;
        stranger = new TestCa("Otra autoridad");
        ServerOptions o;
        o.demoUser = true;
        // The harvest date asked for in the session test is computed for a sowing that has
        // weather, so the station files are needed.
        o.weather = true;
        o.serverIni = serverTls(authority->certify("servidor", {"127.0.0.1", "zanjeta.prueba"}));
        secure = new TestServer(o);
        secure->start();
        plain = new TestServer(ServerOptions{});
        plain->start();
    }
    static void TearDownTestSuite() {
        // The servers go first, while the authority that made the certificate still exists.
        // Deleting them also checks that their logs are all JSON.
        delete secure;
        delete plain;
        delete authority;
        delete stranger;
        secure = plain = nullptr;
        authority = stranger = nullptr;
    }

    // The server still answers a well set-up client.
    static void stillServes() {
        // Uses new clients, so nothing carries over from the refused connection. Both servers are
        // asked, since a refusal may have involved either. The four rows are there without a
        // login, and also on the plain server, which has no demo user.
        Client c(secure->port());
        useHttps(c.connection, authority->certificate());
        EXPECT_EQ(c.fetch("dspCiclos")["rows"].size(), 4u);
        Client p(plain->port());
        EXPECT_EQ(p.fetch("dspCiclos")["rows"].size(), 4u);
    }
};

TEST_F(Tls, ASessionRunsEndToEnd) {
    Client c(secure->port());
    useHttps(c.connection, authority->certificate());
    ASSERT_EQ(c.login("DEMO", "demo clave")["rows"].size(), 1u);
    const json before = c.tree();
    const std::string sowing = demoSowing(before);
    ASSERT_FALSE(sowing.empty());

    // Bodies and answers much larger than one TLS record, both ways.
    const json answer = c.apply(newPlotDelta(c.userId, "Parcela cifrada", 1500));
    EXPECT_EQ(answer["committed"], true) << answer.dump();
    // The tree is fetched again, so the count proves what the server stored and not what was sent.
    // A TLS record carries at most 16 KB; the 38-character keys of 1500 irrigations alone come to
    // 57,000 characters.
    EXPECT_EQ(irrigationsByPlot(c.tree())["Parcela cifrada"], 1500);

    remote::ServerMethod harvest(c.connection, "TsmModulo.GetFechaCosecha");
    harvest.setParam("idSiembra", ds::Param::Kind::WideText, QString::fromStdString(sowing));
    const auto result = harvest.execute();
    // A result that is no date converts to a null date, which sorts before any real one, so that
    // fails here as well.
    EXPECT_GT(result.scalar.toDateTime().date(), QDate(2020, 3, 2));

    // Copied before the close so that the same token can be tried afterwards from another
    // connection.
    const QString token = c.connection.sessionToken();
    c.connection.close();
    // The token is dead on the server: a new client using it is told so.
    Client again(secure->port());
    useHttps(again.connection, authority->certificate());
    again.connection.setSessionToken(token);
    // The exact type is checked: a session that has ended must be distinguishable from other
    // errors, and the refusals below check the opposite.
    EXPECT_THROW(
        again.fetch("dspUsuario", json::array({{{"name", "ID_USUARIO"}, {"value", c.userId}}})),
        remote::SessionError);
}

struct Refusal {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* what;
    // Runs inside the test body, where stranger, plain and secure exist. Their values could not be
    // stored here directly, as the list is built before the suite is set up.
    std::function<void(remote::Connection&)> setup;
    const char* message;    // the whole text; %1 stands for "host:port", %2 for the CAFile
    const char* serverLog;  // a line the refused server writes, or nullptr
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second Test base
// beside the one that Tls already has.
class Refusals : public Tls, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, SayWhyAndTheServerGoesOn) {
    const Refusal& r = GetParam();
    Client c(secure->port());
    // Begins with settings that work, so the one that setup() then changes is the sole cause of
    // the refusal.
    useHttps(c.connection, authority->certificate());
    r.setup(c.connection);
    // Read after setup(), which may have changed the host or the port that the message must name.
    const QString where = c.connection.param("HostName") + ":" + c.connection.param("Port");
    try {
        c.connection.open();
        FAIL() << "open() succeeded";
    } catch (const ds::DataError& e) {
        const QString expected = QString::fromUtf8(r.message)
                                     .replace("%1", where)
                                     .replace("%2", c.connection.param("CAFile"));
        EXPECT_EQ(e.message(), expected);
        // A connection that could not be made is not a lost session, so it must not arrive as the
        // type that reports one.
        EXPECT_FALSE(dynamic_cast<const remote::SessionError*>(&e));
    }
    EXPECT_FALSE(c.connection.isOpen());
    if (r.serverLog) {
        // The refusing server may be either one, so both logs are searched. The search is on raw
        // bytes, which means the accented letters must stand in the log as UTF-8 and not as JSON
        // escapes.
        const QByteArray log = secure->log() + plain->log();
        EXPECT_TRUE(log.contains(r.serverLog)) << log.right(2000).toStdString();
    }
    stillServes();
}

// Each case changes a single connection setting. The last one points CAFile at server.ini, a file
// that exists but holds no certificate, to tell an unreadable authority file from an absent one.
INSTANTIATE_TEST_SUITE_P(
    All, Refusals,
    ::testing::Values(
        Refusal{"another_authority",
                [](remote::Connection& c) { c.setParam("CAFile", stranger->certificate()); },
                "Imposible conectar con el servidor %1: el certificado del servidor no es de "
                "confianza: no lo firmó la autoridad certificadora de %2",
                nullptr},
        Refusal{"only_the_systems_authorities",
                [](remote::Connection& c) { c.setParam("CAFile", ""); },
                "Imposible conectar con el servidor %1: el certificado del servidor no es de "
                "confianza",
                nullptr},
        Refusal{"a_name_the_certificate_does_not_hold",
                [](remote::Connection& c) { c.setParam("HostName", "localhost"); },
                "Imposible conectar con el servidor %1: el certificado del servidor no "
                "corresponde al nombre localhost",
                nullptr},
        Refusal{"plain_http_to_the_https_server",
                [](remote::Connection& c) { c.setParam("CommunicationProtocol", "http"); },
                "El servidor solo atiende conexiones cifradas (HTTPS); indique protocolo=https en "
                "la sección [connection] de config.ini",
                "petición sin TLS desde 127.0.0.1 en el puerto HTTPS: 400"},
        Refusal{"https_to_a_plain_server",
                [](remote::Connection& c) { c.setParam("Port", QString::number(plain->port())); },
                "Imposible conectar con el servidor %1: no se pudo establecer una conexión cifrada "
                "(HTTPS); compruebe que el servidor atiende HTTPS en ese puerto",
                "conexión TLS desde 127.0.0.1 en un puerto sin TLS: cerrada"},
        Refusal{"an_authority_file_that_is_not_there",
                [](remote::Connection& c) { c.setParam("CAFile", "/no/existe/ca.pem"); },
                "No se encontró el archivo de autoridades certificadoras /no/existe/ca.pem",
                nullptr},
        Refusal{"an_authority_file_without_certificates",
                [](remote::Connection& c) { c.setParam("CAFile", secure->path("server.ini")); },
                "Imposible conectar con el servidor %1: no se pudo leer el archivo de autoridades "
                "certificadoras %2",
                nullptr}),
    [](const auto& info) { return std::string(info.param.what); });

// What a raw TLS 1.2 client offering only `ciphers` gets: the handshake's outcome
// and, when it succeeds, the head of the answer to a plain GET.
struct Offer {
    const char* what;
    // An OpenSSL cipher list, with names separated by colons. It governs TLS 1.2 and earlier only.
    const char* ciphers;
    bool accepted;
};

class Suites : public Tls, public ::testing::WithParamInterface<Offer> {};

TEST_P(Suites, OnlyAuthenticatedEncryptionAndStrictTransport) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    // TLS 1.3 suites are not ruled by the cipher list. Without this cap a handshake could succeed
    // on one of them, and the list under test would decide nothing.
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    // OpenSSL returns 1 when it knows at least one of the names. A failure here is about the local
    // library, not about the server.
    ASSERT_EQ(SSL_CTX_set_cipher_list(ctx, GetParam().ciphers), 1);
    const int fd = connectLoopback(secure->port());
    ASSERT_GE(fd, 0);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // A client context does not verify the peer unless told to, so no authority is needed and the
    // outcome depends on the ciphers offered.
    const bool handshake = SSL_connect(ssl) == 1;
    EXPECT_EQ(handshake, GetParam().accepted);
    if (handshake) {
        // "Connection: close" makes the server end the stream after its answer, which is what ends
        // the read loop below; with keep-alive it would go on waiting for more.
        const std::string get =
            "GET /datasnap/databases HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        ASSERT_EQ(SSL_write(ssl, get.data(), static_cast<int>(get.size())),
                  static_cast<int>(get.size()));
        std::string answer;
        char buffer[4096];
        for (int n; (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
        EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
        EXPECT_NE(answer.find("Strict-Transport-Security: max-age=31536000"), std::string::npos)
            << answer;
    }
    // SSL_set_fd() leaves the descriptor with its owner, so freeing the SSL object does not close
    // it and close() is still needed.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
    stillServes();
}

// The ECDHE cases name both an ECDSA and an RSA form, so the result does not hang on the kind of
// key in the certificate. The RSA key exchange case includes a GCM suite, which shows that
// authenticated encryption alone is not enough without an ephemeral exchange.
INSTANTIATE_TEST_SUITE_P(
    All, Suites,
    ::testing::Values(
        Offer{"cbc_with_sha1", "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA", false},
        Offer{"cbc_with_sha384", "ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES256-SHA384", false},
        Offer{"rsa_key_exchange", "AES128-GCM-SHA256:AES256-SHA256:AES128-SHA", false},
        Offer{"aes_gcm", "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256", true},
        Offer{"chacha20", "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305", true}),
    [](const auto& info) { return std::string(info.param.what); });

// Handshakes are carried by the reactor: clients that connect and say
// nothing, or stop halfway through their hello, hold no worker. The server
// has two workers and waits an hour for a request; were a handshake a
// worker's job, the session below would wait behind them for that hour.
TEST_F(Tls, SilentAndHalfwayClientsHoldNoWorker) {
    ServerOptions o;
    o.demoUser = true;
    // These lines follow the constructor's threads = 8, and the test relies on the later value:
    // eight workers could take six idle clients without showing anything. The hour-long limits
    // keep a timeout from freeing a held worker during the test.
    o.serverIni = serverTls(authority->certify("lento", {"127.0.0.1"})) +
                  "threads = 1\nrequest_timeout_seconds = 3600\nkeep_alive_seconds = 3600\n";
    TestServer server(o);
    server.start();
    std::vector<int> idle;
    for (int i = 0; i < 6; ++i) {
        const int fd = connectLoopback(server.port());
        ASSERT_GE(fd, 0);
        // Clients 1, 3 and 5 send the start of a hello; 0, 2 and 4 send nothing at all.
        if (i % 2 == 1) {
            // A record header announcing a ClientHello, and only a little of it.
            const unsigned char hello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc};
            ASSERT_EQ(::send(fd, hello, sizeof hello, 0), static_cast<ssize_t>(sizeof hello));
        }
        // Kept open until both sessions below are over, as a closed socket would no longer be an
        // idle client.
        idle.push_back(fd);
    }
    // The second session has to get through after the first has closed, with the same six clients
    // still waiting.
    for (int round = 0; round < 2; ++round) {
        Client c(server.port());
        useHttps(c.connection, authority->certificate());
        ASSERT_EQ(c.login("DEMO", "demo clave")["rows"].size(), 1u);
        EXPECT_EQ(c.tree()["rows"].size(), 1u);
        c.connection.close();
    }
    for (int fd : idle) close(fd);
}

struct BadSetting {
    const char* what;
    // A function because certify() needs the authority, which does not exist yet when the list of
    // cases is built.
    std::function<std::string()> lines;  // for [server]
    const char* message;                 // part of what the server says before it stops
};

class BadSettings : public Tls, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(BadSettings, StopTheServerAtStart) {
    ServerOptions o;
    o.serverIni = GetParam().lines();
    TestServer server(o);
    // The server ends without reporting a port, so start() stops waiting and throws.
    EXPECT_THROW(server.start(), std::runtime_error);
    EXPECT_FALSE(server.running());
    // The text is looked for in standard error, and the destructor afterwards requires each line
    // there to be JSON, so even a fatal message has to be written in that form.
    EXPECT_TRUE(server.log().contains(GetParam().message)) << server.log().toStdString();
}

// In the last case the certificate and the key each come from a proper pair made by the same
// authority; only their combination is wrong, so checking that both files can be read would not
// catch it.
INSTANTIATE_TEST_SUITE_P(
    All, BadSettings,
    ::testing::Values(
        BadSetting{"a_certificate_without_its_key",
                   [] {
                       return "tls_cert = " +
                              authority->certify("solo", {"127.0.0.1"}).certificate.toStdString() +
                              "\n";
                   },
                   "debe indicar tls_cert y tls_key juntos"},
        BadSetting{"a_certificate_file_that_is_not_there",
                   [] { return std::string("tls_cert = no-esta.pem\ntls_key = no-esta.key\n"); },
                   "No se puede usar el certificado "},
        BadSetting{"the_key_of_another_certificate",
                   [] {
                       const auto a = authority->certify("uno", {"127.0.0.1"});
                       const auto b = authority->certify("dos", {"127.0.0.1"});
                       return "tls_cert = " + a.certificate.toStdString() +
                              "\ntls_key = " + b.key.toStdString() + "\n";
                   },
                   "no corresponde al certificado"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
