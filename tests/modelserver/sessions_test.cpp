// Sessions and logins against a real zanjeta-server process, on SQLite and on
// PostgreSQL: the sliding expiry, a user deactivated under a live session, the
// throttle on failed logins per name and per client address (clients on other
// loopback addresses), the bound on password checks running at once, a login
// while a large apply holds the crop database, and nonsense in the
// configuration refused at start.
#include "testserver.h"

#include <httplib.h>

#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <vector>

using namespace zt;

namespace {

const char* const kSessionText = "La sesión no es válida o ha vencido; inicie sesión de nuevo";
const char* const kInactiveText =
    "Su usuario está desactivado; consulte al administrador del servidor";

struct Reply {
    int status = 0;
    json body;
    std::string retryAfter;
    std::string token;  // X-Session-Token
};

// One request on its own connection; `from` binds the client to that local address.
Reply post(int port, const std::string& path, const json& body, const std::string& token = {},
           const std::string& from = {}) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(300, 0);
    c.set_write_timeout(300, 0);
    if (!from.empty()) c.set_interface(from);
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    auto res = c.Post(path, h, body.dump(), "application/json");
    Reply r;
    if (!res) {
        r.body = httplib::to_string(res.error());
        return r;
    }
    r.status = res->status;
    r.body = json::parse(res->body, nullptr, false);
    r.retryAfter = res->get_header_value("Retry-After");
    r.token = res->get_header_value("X-Session-Token");
    return r;
}

Reply login(int port, const std::string& name, const std::string& password,
            const std::string& from = {}) {
    return post(port, "/datasnap/db/0/providers/dspUser/fetch",
                {{"params",
                  {{{"name", "LOGIN"}, {"kind", "text"}, {"value", name}},
                   {{"name", "PASSWORD"}, {"kind", "text"}, {"value", password}}}}},
                {}, from);
}

// An authenticated call: the user's own tree.
Reply tree(int port, const std::string& token, const std::string& userId) {
    return post(port, "/datasnap/db/0/providers/dspUsuario/fetch",
                {{"params", {{{"name", "ID_USUARIO"}, {"kind", "text"}, {"value", userId}}}}},
                token);
}

json underRoot(const std::string& userId, json plots) {
    return {{"rows", {none(0, {{"ID_USUARIO", userId}}, {{"dtsParcelas", std::move(plots)}})}}};
}

// A new plot with one sowing of `irrigations` irrigations.
json bigPlot(const std::string& plotId, int irrigations) {
    json rs = json::array();
    for (int i = 0; i < irrigations; ++i)
        rs.push_back(insert(10 + i, {{"ID_RIEGO", guid()},
                                     {"INI", "2024-03-01T06:30:00"},
                                     {"HORAS", 10.0},
                                     {"LAMINA", 5.0}}));
    json sowing = insert(2, {{"ID_SIEMBRA", guid()}, {"NOMBRE", "Maíz"}, {"FECHA", "2024-02-15"}},
                         {{"dtsRiegos", std::move(rs)}});
    return insert(1, {{"ID_PARCELA", plotId}, {"NOMBRE", "Grande"}, {"ID_ESTADO", 1}},
                  {{"dtsSiembras", {std::move(sowing)}}});
}

class Sessions : public ::testing::TestWithParam<Backend> {
  protected:
    TestServer& start(const std::string& serverIni = {}, int maxBodyMb = 32) {
        ServerOptions o;
        o.backend = GetParam();
        o.serverIni = serverIni;
        o.maxBodyMb = maxBodyMb;
        server = std::make_unique<TestServer>(o);
        server->start();
        return *server;
    }
    int port() const { return server->port(); }
    std::unique_ptr<TestServer> server;
};

void expectSessionRefused(const Reply& r) {
    EXPECT_EQ(r.status, 401) << r.body.dump();
    EXPECT_EQ(r.body.value("error", ""), kSessionText);
    EXPECT_EQ(r.body.value("code", ""), "sesion");
}

// ---- sliding expiry --------------------------------------------------------------------------

TEST_P(Sessions, ASessionInUseOutlivesItsLifetimeWhileAnIdleOneExpires) {
    const int lifetime = 6;
    start("session_seconds = " + std::to_string(lifetime) + "\n");
    const std::string id = server->addUser("USADA", "clave");
    const Reply busy = login(port(), "USADA", "clave");
    const Reply idle = login(port(), "USADA", "clave");
    ASSERT_FALSE(busy.token.empty());
    ASSERT_FALSE(idle.token.empty());
    const auto begin = std::chrono::steady_clock::now();
    // Used every second until the idle one's lifetime is well past.
    while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(lifetime + 3)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const Reply r = tree(port(), busy.token, id);
        ASSERT_EQ(r.status, 200) << r.body.dump();
    }
    expectSessionRefused(tree(port(), idle.token, id));
    EXPECT_EQ(tree(port(), busy.token, id).status, 200);
    // Nor is any other token or a missing one taken.
    expectSessionRefused(tree(port(), std::string(64, 'a'), id));
    expectSessionRefused(tree(port(), "", id));
    // Logging out ends the busy one at once.
    EXPECT_EQ(post(port(), "/datasnap/db/0/logout", json::object(), busy.token).status, 200);
    expectSessionRefused(tree(port(), busy.token, id));
}

// A user's live sessions are capped: each login past the cap ends that user's
// oldest, and no other user's.
TEST_P(Sessions, ALoginPastTheCapEndsTheUsersOldestSession) {
    start("sessions_per_user = 3\n");
    const std::string id = server->addUser("MUCHAS", "clave");
    const std::string otherId = server->addUser("OTRA", "clave");
    const Reply other = login(port(), "OTRA", "clave");
    std::vector<std::string> tokens;
    for (int i = 0; i < 5; ++i) {
        const Reply r = login(port(), "MUCHAS", "clave");
        ASSERT_FALSE(r.token.empty()) << r.body.dump();
        tokens.push_back(r.token);
    }
    expectSessionRefused(tree(port(), tokens[0], id));
    expectSessionRefused(tree(port(), tokens[1], id));
    for (int i = 2; i < 5; ++i) EXPECT_EQ(tree(port(), tokens[i], id).status, 200) << i;
    EXPECT_EQ(tree(port(), other.token, otherId).status, 200);
}

TEST_P(Sessions, ABusyClientDoesNotWriteItsExpiryOnEveryCall) {
    start();
    const std::string id = server->addUser("FRECUENTE", "clave");
    const Reply r = login(port(), "FRECUENTE", "clave");
    ASSERT_FALSE(r.token.empty());
    QSqlDatabase db;
    if (GetParam() == Backend::Sqlite) {
        db = QSqlDatabase::addDatabase("QSQLITE", "sesiones_check");
        db.setDatabaseName(server->path("base0.sesiones.db"));
        ASSERT_TRUE(db.open());
    } else {
        db = server->sql();
    }
    auto expiries = [&] {
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec("SELECT EXPIRA - CREADA FROM sesion_abierta"))
            << q.lastError().text().toStdString();
        std::vector<long long> out;
        while (q.next()) out.push_back(q.value(0).toLongLong());
        return out;
    };
    const auto before = expiries();
    ASSERT_EQ(before, std::vector<long long>{12 * 3600});
    for (int i = 0; i < 5; ++i) ASSERT_EQ(tree(port(), r.token, id).status, 200);
    // Well under a minute since the login: not moved, so not written.
    EXPECT_EQ(expiries(), before);
    if (GetParam() == Backend::Sqlite) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("sesiones_check");
        // The crop file has no say in sessions any more.
        EXPECT_EQ(server->count("SELECT COUNT(*) FROM sesion"), 0);
    }
}

// ---- deactivated users -----------------------------------------------------------------------

struct Deactivation {
    const char* what;
    bool byCommand;         // user-deactivate / user-activate, else SQL behind the server's back
    int afterReactivation;  // what the old token gets once the user is active again
};

TEST_P(Sessions, ADeactivatedUserWithALiveSessionIsToldSo) {
    start();
    const Deactivation cases[] = {
        {"by the command", true, 401},
        {"behind the server's back", false, 200},
    };
    int n = 0;
    for (const Deactivation& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "BAJA" + std::to_string(n++);
        const std::string id = server->addUser(name, "clave");
        const Reply in = login(port(), name, "clave");
        ASSERT_EQ(tree(port(), in.token, id).status, 200);
        auto setActivo = [&](int activo) {
            if (c.byCommand) {
                ASSERT_EQ(server->cli({activo ? "user-activate" : "user-deactivate",
                                       QString::fromStdString(name)}),
                          0);
            } else {
                QSqlQuery q(server->sql());
                ASSERT_TRUE(q.exec(QString("UPDATE usuario SET ACTIVO = %1 WHERE LOGIN = '%2'")
                                       .arg(activo)
                                       .arg(QString::fromStdString(name))));
            }
        };
        setActivo(0);
        const Reply calls[] = {
            tree(port(), in.token, id),
            post(port(), "/datasnap/db/0/providers/dspUsuario/apply",
                 {{"delta", underRoot(id, json::array())}}, in.token),
            post(port(), "/datasnap/db/0/methods/TsmModulo.GetFechaCosecha",
                 {{"params", {{{"name", "idSiembra"}, {"kind", "text"}, {"value", guid()}}}}},
                 in.token),
        };
        for (const Reply& r : calls) {
            EXPECT_EQ(r.status, 403) << r.body.dump();
            EXPECT_EQ(r.body.value("error", ""), kInactiveText);
            EXPECT_EQ(r.body.value("code", ""), "usuario-inactivo");
        }
        // The login itself still tells the state, without a session.
        const Reply again = login(port(), name, "clave");
        EXPECT_EQ(again.status, 200);
        EXPECT_EQ(again.body["rows"][0][4], 0);
        EXPECT_TRUE(again.token.empty());

        setActivo(1);
        const Reply old = tree(port(), in.token, id);
        EXPECT_EQ(old.status, c.afterReactivation) << old.body.dump();
        if (c.afterReactivation == 401) expectSessionRefused(old);
        const Reply fresh = login(port(), name, "clave");
        EXPECT_EQ(tree(port(), fresh.token, id).status, 200);
    }
}

// ---- throttling failed logins ----------------------------------------------------------------

struct Attempt {
    const char* what;
    const char* from;
    const char* login;
    const char* password;
    int status;    // 200 or 429
    bool session;  // for 200: whether a session came back
};

void expectBarred(const Reply& r) {
    EXPECT_EQ(r.status, 429) << r.body.dump();
    EXPECT_EQ(r.body.value("code", ""), "demasiados-intentos");
    const int wait = std::atoi(r.retryAfter.c_str());
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, 30);
    EXPECT_EQ(r.body.value("error", ""),
              "Demasiados intentos fallidos de inicio de sesión; espere " + std::to_string(wait) +
                  " segundos antes de intentarlo de nuevo");
}

TEST_P(Sessions, FailedLoginsAreThrottledPerLoginAndPerAddress) {
    start();
    server->addUser("ANA", "clave de ana");
    server->addUser("LUIS", "clave de luis");
    std::vector<Attempt> steps;
    auto repeat = [&](int times, Attempt a) {
        for (int i = 0; i < times; ++i) steps.push_back(a);
    };
    repeat(4, {"ANA mistypes", "127.0.0.2", "ANA", "clave de ama", 200, false});
    steps.push_back({"ANA gets it right", "127.0.0.2", "ANA", "clave de ana", 200, true});
    // The success cleared ANA's count: five more failures before she is barred.
    repeat(5, {"ANA mistypes again", "127.0.0.2", "ANA", "clave de ama", 200, false});
    steps.push_back({"ANA barred, right password", "127.0.0.2", "ANA", "clave de ana", 429, false});
    steps.push_back({"ANA barred elsewhere too", "127.0.0.3", "ANA", "clave de ana", 429, false});
    steps.push_back({"LUIS from elsewhere", "127.0.0.3", "LUIS", "clave de luis", 200, true});
    steps.push_back({"LUIS from ANA's address", "127.0.0.2", "LUIS", "clave de luis", 200, true});
    // One address guessing many names.
    for (int i = 0; i < 20; ++i)
        steps.push_back({"guessing names", "127.0.0.4", nullptr, "clave de luis", 200, false});
    steps.push_back({"guesser's address barred", "127.0.0.4", "LUIS", "clave de luis", 429, false});
    steps.push_back({"LUIS elsewhere still", "127.0.0.5", "LUIS", "clave de luis", 200, true});

    int guess = 0, failures = 0;
    for (const Attempt& a : steps) {
        SCOPED_TRACE(a.what);
        const std::string name = a.login ? a.login : "NADIE" + std::to_string(guess++);
        const Reply r = login(port(), name, a.password, a.from);
        if (a.status == 429) {
            expectBarred(r);
            continue;
        }
        ASSERT_EQ(r.status, 200) << r.body.dump();
        EXPECT_EQ(!r.token.empty(), a.session);
        EXPECT_EQ(r.body["rows"].size(), a.session ? 1u : 0u);
        if (!a.session) ++failures;
    }

    // One line per attempt, with address and login, failure or success; never a password.
    ASSERT_TRUE(server->awaitRequestLines(static_cast<int>(steps.size())));
    const QString log = QString::fromUtf8(server->log());
    EXPECT_FALSE(log.contains("clave de"));
    EXPECT_FALSE(log.contains("clave de ama"));
    std::map<std::string, int> outcomes;
    std::set<std::string> seen;  // "outcome login client level"
    for (const json& line : server->logLines()) {
        if (!line.contains("login")) continue;
        const std::string outcome = line.value("msg", "");
        ++outcomes[outcome];
        seen.insert(outcome + " " + line.value("login", "") + " " + line.value("client", "") + " " +
                    line.value("level", ""));
        EXPECT_EQ(line.value("base", -1), 0);
        if (outcome == "login rechazado por demasiados intentos") {
            EXPECT_GT(line.value("wait_s", 0), 0);
        }
    }
    EXPECT_EQ(outcomes["login fallido"], failures);
    EXPECT_EQ(outcomes["login correcto"], 4);
    EXPECT_EQ(outcomes["login rechazado por demasiados intentos"], 3);
    for (const char* line :
         {"login fallido ANA 127.0.0.2 warning", "login fallido NADIE7 127.0.0.4 warning",
          "login correcto LUIS 127.0.0.3 info",
          "login rechazado por demasiados intentos ANA 127.0.0.3 warning"})
        EXPECT_TRUE(seen.count(line)) << line;
}

TEST_P(Sessions, ALoginNameCannotForgeLogLines) {
    start();
    const Reply r = login(port(), "X\nlogin correcto: base 0", "nada", "127.0.0.6");
    EXPECT_EQ(r.status, 200);
    // Every line is still one JSON object, and the name is a value inside one of them.
    ASSERT_TRUE(server->awaitRequestLines(1));
    int correct = 0, failed = 0;
    for (const json& line : server->logLines()) {
        if (line.value("msg", "") == "login correcto") ++correct;
        if (line.value("msg", "") == "login fallido") {
            ++failed;
            EXPECT_EQ(line.value("login", ""), "X\nlogin correcto: base 0");
            EXPECT_EQ(line.value("client", ""), "127.0.0.6");
        }
    }
    EXPECT_EQ(correct, 0);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(server->log().count("login correcto"), 1);
}

// ---- password checks at once -----------------------------------------------------------------

long long vmHwmKb(qint64 pid) {
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ')[0].toLongLong();
    return -1;
}

TEST_P(Sessions, ManyLoginsAtOnceKeepThePasswordChecksBounded) {
    // As many workers as logins, so only the bound stands between them and the memory.
    start("threads = 16\n");
    server->addUser("MULTITUD", "clave");
    constexpr int kLogins = 16;
    std::vector<std::future<Reply>> replies;
    std::atomic<bool> go{false};
    for (int i = 0; i < kLogins; ++i)
        replies.push_back(std::async(std::launch::async, [&] {
            while (!go) std::this_thread::yield();
            return login(port(), "MULTITUD", "clave");
        }));
    go = true;
    int ok = 0;
    for (auto& f : replies) {
        const Reply r = f.get();
        if (r.status == 200) {
            ++ok;
            EXPECT_FALSE(r.token.empty());
        } else {
            EXPECT_EQ(r.status, 503) << r.body.dump();
            EXPECT_EQ(r.body.value("code", ""), "servidor-ocupado");
            EXPECT_FALSE(r.retryAfter.empty());
        }
    }
    EXPECT_GT(ok, 0);
    // Each argon2id check holds 64 MB while it runs; the server gives one slot per
    // core (at most 8), and needs well under another 64 MB besides.
    const long long cores = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    const long long boundKb = (cores + 2) * 64 * 1024;
    const long long hwm = vmHwmKb(server->pid());
    ASSERT_GT(hwm, 0);
    EXPECT_LT(hwm, boundKb) << "peak resident memory " << hwm / 1024 << " MB";
}

// Logins waiting for a password check hold no worker: with two workers and a
// burst of logins in flight, a catalogue fetch is answered at once, not after
// the logins ahead of it (each check takes a core for a good part of a second,
// so most logins are still unanswered when it comes back). Those that wait too
// long are told the server is busy, with Retry-After, as before.
TEST_P(Sessions, WaitingLoginsLeaveTheWorkersToOtherRoutes) {
    start("threads = 2\n");
    server->addUser("RAFAGA", "clave");
    constexpr int kLogins = 12;
    std::atomic<int> answered{0};
    std::vector<std::future<Reply>> logins;
    for (int i = 0; i < kLogins; ++i)
        logins.push_back(std::async(std::launch::async, [&] {
            Reply r = login(port(), "RAFAGA", "clave");
            ++answered;
            return r;
        }));
    // Every login has reached the server (its line is in the accept queue or beyond).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Reply catalogue =
        post(port(), "/datasnap/db/0/providers/dspCiclos/fetch", json::object());
    const int loginsDone = answered.load();
    EXPECT_EQ(catalogue.status, 200) << catalogue.body.dump();
    EXPECT_LE(loginsDone, kLogins / 2) << "the catalogue waited behind the logins";
    int ok = 0;
    for (auto& f : logins) {
        const Reply r = f.get();
        if (r.status == 200) {
            ++ok;
            continue;
        }
        EXPECT_EQ(r.status, 503) << r.body.dump();
        EXPECT_EQ(r.body.value("code", ""), "servidor-ocupado");
        EXPECT_EQ(r.retryAfter, "2");
    }
    EXPECT_GT(ok, 0);
}

// ---- logins beside a large apply -------------------------------------------------------------

// Whether the crop database is in the middle of a write transaction right now.
class ApplyProbe {
  public:
    ApplyProbe(TestServer& server, Backend backend) : backend_(backend) {
        if (backend == Backend::Sqlite) {
            db_ = QSqlDatabase::addDatabase("QSQLITE", "apply_probe");
            db_.setDatabaseName(server.path("base0.db"));
            db_.setConnectOptions("QSQLITE_BUSY_TIMEOUT=0");
            db_.open();
        } else {
            db_ = server.sql();
        }
    }
    ~ApplyProbe() {
        if (backend_ == Backend::Sqlite) {
            db_ = QSqlDatabase();
            QSqlDatabase::removeDatabase("apply_probe");
        }
    }
    bool writing() {
        QSqlQuery q(db_);
        if (backend_ == Backend::Sqlite) {
            // Busy means another connection holds the write lock.
            if (!q.exec("BEGIN IMMEDIATE")) return true;
            q.exec("ROLLBACK");
            return false;
        }
        q.exec(
            "SELECT COUNT(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation"
            " WHERE c.relname = 'riego' AND l.mode = 'RowExclusiveLock'"
            " AND l.pid <> pg_backend_pid()");
        return q.next() && q.value(0).toInt() > 0;
    }

  private:
    Backend backend_;
    QSqlDatabase db_;
};

TEST_P(Sessions, ALoginCompletesWhileALargeApplyIsRunning) {
    start({}, 64);
    const std::string big = server->addUser("GRANDE", "clave");
    const std::string other = server->addUser("OTRO", "clave");
    const Reply bigIn = login(port(), "GRANDE", "clave");
    ASSERT_FALSE(bigIn.token.empty());
    ApplyProbe probe(*server, GetParam());
    // A machine may apply faster than it checks a password: a round where the
    // apply ends first proves nothing, so the next one is larger.
    bool shown = false;
    for (int irrigations = 30000; irrigations <= 240000 && !shown; irrigations *= 2) {
        SCOPED_TRACE(irrigations);
        const std::string plot = guid();
        const json body = {{"maxErrors", 0},
                           {"delta", underRoot(big, {bigPlot(plot, irrigations)})}};
        std::atomic<bool> applied{false};
        auto apply = std::async(std::launch::async, [&] {
            Reply r = post(port(), "/datasnap/db/0/providers/dspUsuario/apply", body, bigIn.token);
            applied = true;
            return r;
        });
        while (!applied && !probe.writing())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!applied) {
            // Both a new session and the check of an existing one, for two users.
            const Reply in = login(port(), "OTRO", "clave");
            const bool loggedIn = !in.token.empty();
            const Reply read = tree(port(), in.token, other);
            const Reply own = tree(port(), bigIn.token, big);
            shown = !applied;
            EXPECT_TRUE(loggedIn) << in.body.dump();
            EXPECT_EQ(read.status, 200) << read.body.dump();
            EXPECT_EQ(own.status, 200) << own.body.dump();
        }
        const Reply done = apply.get();
        ASSERT_EQ(done.status, 200) << done.body.dump();
        EXPECT_EQ(done.body["committed"], true);
        EXPECT_EQ(server->count("SELECT COUNT(*) FROM parcela WHERE ID_PARCELA = '" + plot + "'"),
                  1);
    }
    EXPECT_TRUE(shown) << "no login finished before the apply did";
}

INSTANTIATE_TEST_SUITE_P(Backends, Sessions, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return std::string(backendName(info.param)); });

// ---- configuration checked at start ----------------------------------------------------------

struct ConfigCase {
    const char* line;  // goes in [server], or in [database.0] when inDatabase
    bool inDatabase;
    const char* refusal;  // nullptr: accepted
};

TEST(SessionConfig, NonsenseIsRefusedAtStartNamingFileLineAndKey) {
    const ConfigCase cases[] = {
        {"session_hours = 0", false, "session_hours debe ser un número entero entre 1 y 8760"},
        {"session_hours = -12", false, "session_hours debe ser un número entero entre 1 y 8760"},
        {"session_hours = doce", false, "session_hours debe ser un número entero entre 1 y 8760"},
        {"session_seconds = 0", false, "session_seconds debe ser un número entero entre 1 y"},
        {"threads = 0", false, "threads debe ser un número entero entre 1 y 1024"},
        {"threads = -4", false, "threads debe ser un número entero entre 1 y 1024"},
        {"port = 70000", false, "port debe ser un número entero entre 0 y 65535"},
        {"port = -1", false, "port debe ser un número entero entre 0 y 65535"},
        {"max_body_mb = 0", false, "max_body_mb debe ser un número entero entre 1 y 4096"},
        {"max_body_mb = -32", false, "max_body_mb debe ser un número entero entre 1 y 4096"},
        {"port = 0", true, "port debe ser un número entero entre 1 y 65535"},
        {"session_hours = 1", false, nullptr},
        {"threads = 1", false, nullptr},
        {"max_body_mb = 4096", false, nullptr},
        {"port = 5433", true, nullptr},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.line);
        QTemporaryDir dir;
        const QString path = dir.filePath("server.ini");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Line 4 is the line under test in either section.
        const QByteArray server = "[server]\nlisten = 127.0.0.1\nport = 0\n";
        const QByteArray database = "[database.0]\ndriver = sqlite\npath = base.db\n";
        const QByteArray line = QByteArray(c.line) + "\n";
        f.write(c.inDatabase ? database + line + server : server + line + database);
        f.close();
        QProcess p;
        p.setProgram(ZANJETA_SERVER_EXE);
        // Accepted files are only listed; refused ones must stop the server itself.
        p.setArguments(c.refusal ? QStringList{"--config", path}
                                 : QStringList{"--config", path, "databases"});
        p.start();
        ASSERT_TRUE(p.waitForFinished(30000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        if (!c.refusal) {
            EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
            continue;
        }
        EXPECT_EQ(p.exitCode(), 1);
        // One JSON line, like everything the server writes.
        const json said = json::parse(err.toStdString(), nullptr, false);
        EXPECT_EQ(said.value("level", ""), "error") << err.toStdString();
        EXPECT_TRUE(QString::fromStdString(said.value("msg", ""))
                        .startsWith("Error en el archivo de configuración " + path +
                                    ", línea 4: " + QString::fromUtf8(c.refusal)))
            << err.toStdString();
        EXPECT_FALSE(QFile::exists(dir.filePath("base.db")));
    }
}

}  // namespace
