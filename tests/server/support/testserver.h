// Test support: a real zanjeta-server process on a free loopback port with its
// own temporary configuration and databases (SQLite files, or a fresh database
// in the throwaway PostgreSQL cluster that the ctest fixture starts), plus small
// helpers to talk to it through the client library.
#pragma once

#include "connection.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QProcess>
#include <QSqlDatabase>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zt {

using nlohmann::json;

enum class Backend { Sqlite, Postgres };
const char* backendName(Backend backend);

struct ServerOptions {
    Backend backend = Backend::Sqlite;
    bool demoUser = false;  // seed the demo user DEMO / "demo clave"
    bool weather = false;   // import the station files on creation
    int databases = 1;
    int maxBodyMb = 32;
    std::string serverIni;  // more "key = value" lines for [server], after the defaults
};

class TestServer {
  public:
    explicit TestServer(ServerOptions options = {});
    ~TestServer();

    void start();  // launches the process and waits for its "listening" line
    void stop();   // SIGTERM, waits for the exit
    void kill();   // SIGKILL, as a crash
    // Starts again after stop() or kill(), on the port it had, as an operator's restart.
    void restart();
    bool running() const;
    int port() const { return port_; }
    qint64 pid() const;  // of the running process; 0 when stopped
    // A file in the server's folder (its configuration, SQLite files, log).
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Another server process on the same configuration, so on the same databases,
    // as stateless servers behind one PostgreSQL are run. It has its own port
    // and log; check the data through the first one's sql(). Destroy it first.
    std::unique_ptr<TestServer> secondProcess() const;

    // Runs an administration command on the same configuration.
    int cli(const QStringList& args, const QByteArray& input = {},
            QByteArray* output = nullptr) const;
    // user-add with the password on standard input; returns the new user's key.
    std::string addUser(const std::string& login, const std::string& password, int activo = 1,
                        const std::string& name = "Usuario de prueba") const;

    // A direct connection to database 0 for checks behind the server's back.
    QSqlDatabase sql();
    long long count(const std::string& sqlText);
    // Closes the sql() connection (a restore needs the database to itself); sql() opens it again.
    void closeSql();
    // The PostgreSQL database of [database.N]; empty on SQLite.
    QString pgDatabase(int index = 0) const;

    // The server's stderr so far (its request log).
    QByteArray log() const;
    // The log's lines read as JSON; a line that is not JSON fails the test.
    std::vector<json> logLines() const;
    // Waits until the log holds at least `n` request lines (those with a "status"):
    // a request's line is written just after its answer. False when they never come.
    bool awaitRequestLines(int n) const;

  private:
    TestServer(ServerOptions options, QString config);

    ServerOptions options_;
    QTemporaryDir dir_;
    QString config_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
    QString sqlName_;
};

// A suite's servers, one per backend, started on first use and kept for the
// suite's tests; TearDownTestSuite clears them.
class SuiteServers {
  public:
    TestServer& get(ServerOptions options) {
        auto& s = servers_[options.backend];
        if (!s) {
            s = std::make_unique<TestServer>(options);
            s->start();
        }
        return *s;
    }
    void clear() { servers_.clear(); }

  private:
    std::map<Backend, std::unique_ptr<TestServer>> servers_;
};

// An open connection to the throwaway cluster's maintenance database, for
// what a test does around the server: dropping a database, listing them.
QSqlDatabase pgAdmin();

// A desktop client's connection and the user it logged in as.
struct Client {
    explicit Client(int port, int database = 0);
    remote::Connection connection;
    std::string userId;
    std::string loginName;  // of the last login that found a user

    // dspUser with LOGIN and PASSWORD as the login window sends them; returns the packet.
    json login(const std::string& login, const std::string& password);
    json fetch(const std::string& provider, const json& params = json::array());
    json tree();  // dspUsuario of userId
    json apply(const json& delta, int maxErrors = 0, const std::string& provider = "dspUsuario");
};

// A loopback port that nothing listens on: bound for a moment, then closed.
int freePort();
// A plain socket connected to `port` on loopback, -1 when refused. A small
// `receiveBuffer` (bytes) makes a server that writes soon wait for its reader.
int connectLoopback(int port, int receiveBuffer = 0);

// Raw HTTP for malformed requests the client library would never send.
struct RawReply {
    int status = 0;
    std::string body;
};
RawReply rawPost(int port, const std::string& path, const std::string& body,
                 const std::string& token = {});

// "NAME:kind[size][*]" per field, nested layouts in parentheses; * marks a key.
std::string layoutOf(const json& fields);
// Index of a field in a packet's field list; -1 when absent.
int fieldIndex(const json& fields, const std::string& name);

// Delta pieces.
std::string guid();
json insert(long long id, json values, json nested = json::object());
json none(long long id, json original, json nested);
json update(long long id, json original, json values);
json remove(long long id, json original);
// The original values of a packet row (stored fields only, nested left out).
json originalOf(const json& fields, const json& row);

// A delta adding to the user's tree a plot named `name` with one sowing and
// `irrigations` irrigations under it, as the client sends one.
json newPlotDelta(const std::string& userId, const std::string& name, int irrigations);
// The plots of a dspUsuario packet with their names, and how many
// irrigations each one's sowings hold.
std::map<std::string, int> irrigationsByPlot(const json& tree);
// The key of the demo user's sowing on "Lote Norte", which has weather to forecast with.
std::string demoSowing(const json& tree);

}  // namespace zt
