// A farm's installation, whole: two zanjeta-server processes on one
// PostgreSQL database behind nginx, which holds the certificate and runs with
// the shipped example configuration (deploy/nginx/zanjeta.conf) given spare
// ports and a folder of its own. A client session goes on through the other
// process when one is killed in the middle of it, and is not held up by one
// that stops answering. Also: whose address a server takes from a proxy's
// headers.
#include "connection.h"
#include "servermethod.h"
#include "testca.h"
#include "testserver.h"

#include "dataset/dataerror.h"

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace zt;

namespace {

bool accepts(int port) {
    const int fd = connectLoopback(port);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// nginx with the shipped site configuration, as an unprivileged instance
// would run it: its pid file, logs and buffers in a folder of its own.
class Nginx {
  public:
    Nginx(const std::vector<int>& upstreams, const TestCa::ServerCertificate& certificate) {
        if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
        QFile example(ZANJETA_NGINX_SITE);
        if (!example.open(QIODevice::ReadOnly)) throw std::runtime_error("no nginx example");
        QString site = QString::fromUtf8(example.readAll());
        port_ = zt::freePort();
        // The example's values for a real host, each replaced by the test's own.
        int upstream = 0;
        QRegularExpression server(R"(server 127\.0\.0\.1:\d+)");
        for (auto m = server.match(site); m.hasMatch();
             m = server.match(site, m.capturedStart() + 1)) {
            if (upstream >= static_cast<int>(upstreams.size()))
                throw std::runtime_error("the example has more upstream servers than the test");
            site.replace(m.capturedStart(), m.capturedLength(),
                         QString("server 127.0.0.1:%1").arg(upstreams[upstream++]));
        }
        if (upstream != static_cast<int>(upstreams.size()))
            throw std::runtime_error("the example's upstream servers changed");
        replaceOnce(site, R"(listen 443 ssl;)", QString("listen 127.0.0.1:%1 ssl;").arg(port_));
        replaceOnce(site, R"(ssl_certificate /\S+;)",
                    "ssl_certificate " + certificate.certificate + ";");
        replaceOnce(site, R"(ssl_certificate_key /\S+;)",
                    "ssl_certificate_key " + certificate.key + ";");
        write("zanjeta.conf", site.toUtf8());

        // Its workers run as nobody when nginx is started by root: they must
        // reach their buffer folders.
        QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ExeGroup | QFile::ExeOther);
        QString temps;
        for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            const QString path = dir_.filePath(QString("tmp/") + t);
            QDir().mkpath(path);
            QFile::setPermissions(path, QFileDevice::Permissions(0x7777));
            temps += QString("    %1_temp_path %2;\n").arg(t, path);
        }
        write("nginx.conf",
              QString("daemon off;\nworker_processes 1;\npid %1;\n"
                      "error_log %2 info;\nevents { worker_connections 256; }\n"
                      "http {\n    access_log %3;\n%4    include %5;\n}\n")
                  .arg(dir_.filePath("nginx.pid"), dir_.filePath("error.log"),
                       dir_.filePath("access.log"), temps, dir_.filePath("zanjeta.conf"))
                  .toUtf8());
        process_.setProgram(ZANJETA_NGINX);
        process_.setArguments({"-p", dir_.path(), "-c", dir_.filePath("nginx.conf"), "-e",
                               dir_.filePath("error.log")});
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start();
        if (!process_.waitForStarted(10000)) throw std::runtime_error("nginx did not start");
        // Ready once it accepts connections.
        while (!accepts(port_)) {
            if (process_.waitForFinished(50))
                throw std::runtime_error("nginx stopped: " + process_.readAll().toStdString() +
                                         errorLog().toStdString());
        }
    }
    ~Nginx() {
        process_.terminate();
        if (!process_.waitForFinished(10000)) process_.kill();
        process_.waitForFinished(5000);
    }

    int port() const { return port_; }
    QByteArray errorLog() const { return read("error.log"); }
    QByteArray accessLog() const { return read("access.log"); }

  private:
    static void replaceOnce(QString& text, const QString& pattern, const QString& with) {
        const QRegularExpression re(pattern);
        if (text.count(re) != 1)
            throw std::runtime_error("the example no longer has " + pattern.toStdString());
        text.replace(re, with);
    }
    void write(const QString& name, const QByteArray& text) const {
        QFile f(dir_.filePath(name));
        if (!f.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write " + name.toStdString());
        f.write(text);
    }
    QByteArray read(const QString& name) const {
        QFile f(dir_.filePath(name));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};

// Requests a server process wrote in its log (one line each). A line is
// written just after its answer, so the count of the last few calls is
// awaited rather than read at once.
int requestsServed(const TestServer& server) {
    int n = 0;
    for (const json& line : server.logLines())
        if (line.value("method", "") == "POST" &&
            line.value("path", "").rfind("/datasnap/", 0) == 0)
            ++n;
    return n;
}

// The last login line of these servers that says how the login went: "outcome login client".
std::string lastLogin(const std::vector<const TestServer*>& servers, const char* outcome) {
    std::string found;
    for (const TestServer* s : servers)
        for (const json& line : s->logLines())
            if (line.value("msg", "") == outcome)
                found = line.value("msg", "") + " " + line.value("login", "") + " " +
                        line.value("client", "") + " base " +
                        std::to_string(line.value("base", -1));
    return found;
}
bool served(const TestServer& server, int atLeast) {
    for (int i = 0; i < 200 && requestsServed(server) < atLeast; ++i) QThread::msleep(50);
    return requestsServed(server) >= atLeast;
}

// The installation the proxy tests run: two processes on one PostgreSQL
// database behind nginx holding a certificate of the test's authority, and a
// client speaking HTTPS to nginx.
struct Farm {
    static ServerOptions options() {
        ServerOptions o;
        o.backend = Backend::Postgres;
        o.demoUser = true;
        o.weather = true;
        o.serverIni = "trusted_proxies = 127.0.0.1\n";
        return o;
    }
    Farm() : first(options()) {
        first.start();
        second = first.secondProcess();
        second->start();
        nginx.emplace(std::vector<int>{first.port(), second->port()},
                      authority.certify("proxy", {"127.0.0.1"}));
        client.emplace(nginx->port());
        client->connection.setParam("CommunicationProtocol", "https");
        client->connection.setParam("CAFile", authority.certificate());
    }
    TestCa authority;
    TestServer first;
    std::unique_ptr<TestServer> second;
    std::optional<Nginx> nginx;
    std::optional<Client> client;
};

TEST(Proxy, ASessionGoesOnThroughTheOtherProcessWhenOneIsKilled) {
    Farm farm;
    TestCa& authority = farm.authority;
    TestServer& first = farm.first;
    std::unique_ptr<TestServer>& second = farm.second;
    Nginx& nginx = *farm.nginx;
    Client& c = *farm.client;
    ASSERT_EQ(c.login("DEMO", "demo clave")["rows"].size(), 1u);
    const QString token = c.connection.sessionToken();
    const std::string sowing = demoSowing(c.tree());
    ASSERT_FALSE(sowing.empty());
    // nginx compresses a JSON answer for a caller that asks (the processes
    // are asked for it plain).
    {
        httplib::SSLClient raw("127.0.0.1", nginx.port());
        raw.set_ca_cert_path(authority.certificate().toStdString());
        raw.set_decompress(false);
        const json params = {
            {"params", {{{"name", "ID_USUARIO"}, {"kind", "text"}, {"value", c.userId}}}}};
        auto res = raw.Post(
            "/datasnap/db/0/providers/dspUsuario/fetch",
            {{"Authorization", "Bearer " + token.toStdString()}, {"Accept-Encoding", "gzip"}},
            params.dump(), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Encoding"), "gzip");
    }
    EXPECT_EQ(c.apply(newPlotDelta(c.userId, "Antes", 300))["committed"], true);
    remote::ServerMethod harvest(c.connection, "TsmModulo.GetFechaCosecha");
    harvest.setParam("idSiembra", ds::Param::Kind::WideText, QString::fromStdString(sowing));
    const QDateTime before = harvest.execute().scalar.toDateTime();
    EXPECT_TRUE(before.isValid());
    // nginx spreads the calls over both processes.
    EXPECT_TRUE(served(first, 1));
    EXPECT_TRUE(served(*second, 1));

    const int killed = first.port();
    // At most its last line may still be missing: counting from here is safe.
    const int secondBefore = requestsServed(*second);
    first.kill();
    EXPECT_EQ(c.apply(newPlotDelta(c.userId, "Después", 300))["committed"], true);
    EXPECT_EQ(harvest.execute().scalar.toDateTime(), before);
    remote::ServerMethod forecast(c.connection, "TsmModulo.GetLamina");
    forecast.setParam("idSiembra", ds::Param::Kind::WideText, QString::fromStdString(sowing));
    forecast.setParam("dias", ds::Param::Kind::Int32, 365);
    EXPECT_TRUE(forecast.execute().isTable());
    const auto plots = irrigationsByPlot(c.tree());
    EXPECT_EQ(plots.at("Antes"), 300);
    EXPECT_EQ(plots.at("Después"), 300);
    EXPECT_EQ(c.connection.sessionToken(), token) << "the same session all along";
    EXPECT_TRUE(served(*second, secondBefore + 4)) << "the survivor answered the calls since";
    // nginx did try the killed process, and passed the call on.
    const QByteArray refused = QString("upstream: \"http://127.0.0.1:%1/").arg(killed).toUtf8();
    EXPECT_TRUE(nginx.errorLog().contains(refused)) << nginx.errorLog().toStdString();

    // Each change was applied once, though a call may have gone to both.
    second->stop();
    EXPECT_EQ(first.count("SELECT COUNT(*) FROM parcela WHERE NOMBRE IN ('Antes', 'Después')"), 2);
    EXPECT_EQ(first.count("SELECT COUNT(*) FROM riego r JOIN siembra s ON s.ID_SIEMBRA = "
                          "r.ID_SIEMBRA JOIN parcela p ON p.ID_PARCELA = s.ID_PARCELA "
                          "WHERE p.NOMBRE IN ('Antes', 'Después')"),
              600);
    // The client's address reached the servers through the proxy's header.
    EXPECT_EQ(lastLogin({&first, second.get()}, "login correcto"),
              "login correcto DEMO 127.0.0.1 base 0");
    EXPECT_TRUE(nginx.accessLog().contains("/datasnap/db/0/providers/dspUsuario/apply"));
}

// A process stopped with SIGSTOP still accepts connections (the kernel
// completes them) but never answers. nginx must give up on it within 3 s,
// pass the call to the other process and leave it out of rotation, while an
// apply that takes longer than that still succeeds; once it answers again it
// is back by itself.
TEST(Proxy, AStoppedProcessIsSkippedAndRejoinsOnceItAnswers) {
    Farm farm;
    TestServer& first = farm.first;
    std::unique_ptr<TestServer>& second = farm.second;
    Nginx& nginx = *farm.nginx;
    Client& c = *farm.client;
    ASSERT_EQ(c.login("DEMO", "demo clave")["rows"].size(), 1u);
    const std::string sowing = demoSowing(c.tree());
    ASSERT_FALSE(sowing.empty());
    remote::ServerMethod harvest(c.connection, "TsmModulo.GetFechaCosecha");
    harvest.setParam("idSiembra", ds::Param::Kind::WideText, QString::fromStdString(sowing));
    const QDateTime harvestDate = harvest.execute().scalar.toDateTime();
    ASSERT_TRUE(harvestDate.isValid());

    // An apply longer than the quick calls' timeout, both processes running.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(c.apply(newPlotDelta(c.userId, "Larga", 15000))["committed"], true);
    std::printf("[ figure ] apply of 15000 irrigations through nginx: %.1f s\n",
                clock.elapsed() / 1000.0);

    const qint64 stopped = second->pid();
    ASSERT_GT(stopped, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(stopped), SIGSTOP), 0);
    // Quick calls first (one of them meets the stopped process), then an
    // apply and more calls: none fails, none waits for more than the 3 s
    // timeout and its answer, and only one waits at all.
    std::vector<double> seconds;
    auto timed = [&](const auto& call) {
        clock.restart();
        call();
        seconds.push_back(clock.elapsed() / 1000.0);
    };
    for (int i = 0; i < 10; ++i) {
        if (i == 2)
            timed([&] {
                EXPECT_EQ(c.apply(newPlotDelta(c.userId, "Parada", 300))["committed"], true);
            });
        else if (i % 2 == 0)
            timed([&] { EXPECT_EQ(harvest.execute().scalar.toDateTime(), harvestDate); });
        else
            timed([&] { EXPECT_EQ(c.login("DEMO", "demo clave")["rows"].size(), 1u); });
    }
    const double slowest = *std::max_element(seconds.begin(), seconds.end());
    const auto waited =
        std::count_if(seconds.begin(), seconds.end(), [](double s) { return s > 2; });
    std::printf("[ figure ] with one process stopped: slowest call %.2f s, %d of %zu waited\n",
                slowest, static_cast<int>(waited), seconds.size());
    EXPECT_LT(slowest, 4.5);
    EXPECT_EQ(waited, 1) << "out of rotation after the first call it held up";
    const QByteArray timedOut =
        QString(
            "upstream timed out (110: Connection timed out) while reading response header "
            "from upstream")
            .toUtf8();
    EXPECT_TRUE(nginx.errorLog().contains(timedOut)) << nginx.errorLog().toStdString();

    // Answering again, it gets calls within nginx's fail_timeout (10 s) and a
    // few calls more. The call it held while stopped is answered (to nobody)
    // when it resumes: counting starts after that.
    ASSERT_EQ(::kill(static_cast<pid_t>(stopped), SIGCONT), 0);
    QThread::msleep(1000);
    const int resumedAt = requestsServed(*second);
    bool rejoined = false;
    for (int i = 0; i < 30 && !rejoined; ++i) {
        EXPECT_EQ(harvest.execute().scalar.toDateTime(), harvestDate);
        QThread::msleep(500);
        rejoined = requestsServed(*second) > resumedAt;
    }
    EXPECT_TRUE(rejoined) << "the resumed process gets calls again";

    // Each apply was applied once.
    const auto plots = irrigationsByPlot(c.tree());
    EXPECT_EQ(plots.at("Larga"), 15000);
    EXPECT_EQ(plots.at("Parada"), 300);
    second->stop();
    EXPECT_EQ(first.count("SELECT COUNT(*) FROM parcela WHERE NOMBRE IN ('Larga', 'Parada')"), 2);
}

// ---- the client's address behind a proxy ---------------------------------------------------

struct Forwarded {
    const char* what;
    bool trusted;  // the server lists 127.0.0.1 in trusted_proxies
    httplib::Headers headers;
    const char* address;  // what the login line says
};

class ForwardedAddress : public ::testing::TestWithParam<Forwarded> {
  protected:
    static void SetUpTestSuite() {
        for (bool trusted : {false, true}) {
            ServerOptions o;
            o.demoUser = true;
            if (trusted) o.serverIni = "trusted_proxies = ::1, 127.0.0.1\n";
            servers[trusted] = new TestServer(o);
            servers[trusted]->start();
        }
    }
    static void TearDownTestSuite() {
        for (TestServer*& s : servers) {
            delete s;
            s = nullptr;
        }
    }
    static TestServer* servers[2];
};
TestServer* ForwardedAddress::servers[2] = {nullptr, nullptr};

std::string login(int port, const httplib::Headers& headers, const std::string& name,
                  const std::string& password) {
    httplib::Client c("127.0.0.1", port);
    const json body = {{"params",
                        {{{"name", "LOGIN"}, {"kind", "text"}, {"value", name}},
                         {{"name", "PASSWORD"}, {"kind", "text"}, {"value", password}}}}};
    auto res =
        c.Post("/datasnap/db/0/providers/dspUser/fetch", headers, body.dump(), "application/json");
    return res ? std::to_string(res->status) : httplib::to_string(res.error());
}

TEST_P(ForwardedAddress, IsReadOnlyFromATrustedProxy) {
    const Forwarded& f = GetParam();
    TestServer& server = *servers[f.trusted];
    int before = 0;
    for (const json& line : server.logLines()) before += line.contains("status") ? 1 : 0;
    ASSERT_EQ(login(server.port(), f.headers, "DEMO", "demo clave"), "200");
    ASSERT_TRUE(server.awaitRequestLines(before + 1));
    EXPECT_EQ(lastLogin({&server}, "login correcto"),
              std::string("login correcto DEMO ") + f.address + " base 0");
}

INSTANTIATE_TEST_SUITE_P(
    All, ForwardedAddress,
    ::testing::Values(
        Forwarded{"real_ip", true, {{"X-Real-IP", "203.0.113.7"}}, "203.0.113.7"},
        Forwarded{"forwarded_for_takes_the_last",
                  true,
                  {{"X-Forwarded-For", "198.51.100.1, 203.0.113.8"}},
                  "203.0.113.8"},
        Forwarded{"ipv6_written_one_way", true, {{"X-Real-IP", "2001:DB8:0::1"}}, "2001:db8::1"},
        Forwarded{"not_an_address", true, {{"X-Real-IP", "10.0.0.1; DROP"}}, "127.0.0.1"},
        Forwarded{"no_header", true, {}, "127.0.0.1"},
        Forwarded{"untrusted_peer", false, {{"X-Real-IP", "203.0.113.7"}}, "127.0.0.1"},
        Forwarded{
            "untrusted_forwarded_for", false, {{"X-Forwarded-For", "203.0.113.8"}}, "127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.what); });

// Behind a proxy the failed-login count is kept per client, not for the proxy:
// one client's guessing bars that client only.
TEST_F(ForwardedAddress, OneClientsFailuresBarOnlyThatClient) {
    TestServer& server = *servers[true];
    const httplib::Headers guesser = {{"X-Real-IP", "198.51.100.66"}};
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(login(server.port(), guesser, "NADIE" + std::to_string(i), "x"), "200");
    EXPECT_EQ(login(server.port(), guesser, "DEMO", "demo clave"), "429");
    EXPECT_EQ(login(server.port(), {{"X-Real-IP", "198.51.100.67"}}, "DEMO", "demo clave"), "200");
}

}  // namespace
