/*
 * Writes a configuration into a temporary folder, launches the server executable on it and lets
 * tests watch and drive the process. The constructor prepares the file and any PostgreSQL
 * databases; start() then launches the server and learns its port from the first line on standard
 * output. The configuration file is the shared state: restart() rewrites it, cli() and
 * secondProcess() reuse it, and on PostgreSQL the database names are read back from it. Standard
 * error collects in one log file that logLines() parses. The free functions build and read the
 * JSON packets that Client exchanges with the server.
 */
#include "testserver.h"

#include <QRegularExpression>

#include "dataset/dataerror.h"
#include "remoteprovider.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <stdexcept>

namespace zt {
namespace {

// Shared by the constructor, for PostgreSQL database names, and sql(), for Qt connection names, so
// that several servers in one test process never collide. Atomic, so two threads cannot draw the
// same number.
std::atomic<int> counter{0};

// The folder serves twice: it holds the port file, and it is passed as the host name, which libpq
// takes as a Unix socket directory when it begins with a slash. Tests on SQLite never get here, so
// they run without the variable.
QString pgDir() {
    const QByteArray d = qgetenv("ZANJETA_PG_DIR");
    if (d.isEmpty())
        throw std::runtime_error(
            "ZANJETA_PG_DIR is not set: run through ctest, whose fixture "
            "starts the PostgreSQL cluster");
    return QString::fromLocal8Bit(d);
}

// Read again on each call. Content that is not a number gives 0 rather than an exception; only a
// file that cannot be opened throws.
int pgPort() {
    QFile f(pgDir() + "/port");
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("no PostgreSQL port file");
    return f.readAll().trimmed().toInt();
}

}  // namespace

const char* backendName(Backend b) {
    return b == Backend::Sqlite ? "sqlite" : "postgres";
}

// Leaves everything ready but starts nothing. With PostgreSQL the databases are created here, one
// per [database.N] section, so the cluster must be up already; the destructor does not drop them.
TestServer::TestServer(ServerOptions o) : options_(o) {
    if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
    config_ = dir_.filePath("server.ini");
    // Port 0 lets the system choose a free port, which start() reads back. The request log has to
    // be on for awaitRequestLines() to find anything.
    QString ini = QString(
                      "[server]\nlisten = 127.0.0.1\nport = 0\nlog = on\nthreads = 8\n"
                      "today = 2020-06-15\nmax_body_mb = %1\n")
                      .arg(o.maxBodyMb);
    // The extra lines must go in before the [demo] header, or they would belong to another
    // section. The line break added when missing keeps the weather_dir key below from joining the
    // last of them.
    ini += QString::fromStdString(o.serverIni);
    if (!ini.endsWith('\n')) ini += '\n';
    // An empty folder stands in for the station files when they are not wanted.
    if (!o.weather) {
        QDir(dir_.path()).mkdir("noweather");
        ini += "weather_dir = noweather\n";
    } else {
        ini += "weather_dir = " ZANJETA_WEATHER_DATA "\n";
    }
    ini += "[demo]\nseed = on\n";
    if (o.demoUser) ini += "login = DEMO\npassword = demo clave\nname = Demostración\n";
    // Drawn once per server, while i tells its databases apart. The process id keeps test programs
    // running at the same time on one cluster apart: process 4321 with n = 2 and i = 1 gives
    // zt_4321_2_1.
    const int n = counter.fetch_add(1);
    for (int i = 0; i < o.databases; ++i) {
        ini += QString("[database.%1]\nname = Base %1\n").arg(i);
        if (o.backend == Backend::Sqlite) {
            // sql() opens base0.db inside the temporary folder, so this relative path has to
            // resolve to the folder of server.ini, and the file name must match the one used
            // there.
            ini += QString("driver = sqlite\npath = base%1.db\n").arg(i);
        } else {
            const QString name =
                QString("zt_%1_%2_%3").arg(QCoreApplication::applicationPid()).arg(n).arg(i);
            {
                // The new database does not exist yet, so the connection goes to the maintenance
                // database. It carries the new database's name in its own, which keeps it unique.
                QSqlDatabase admin = QSqlDatabase::addDatabase("QPSQL", "zt_admin_" + name);
                admin.setHostName(pgDir());
                admin.setPort(pgPort());
                admin.setUserName("postgres");
                admin.setDatabaseName("postgres");
                if (!admin.open())
                    throw std::runtime_error("PostgreSQL: " +
                                             admin.lastError().text().toStdString());
                QSqlQuery q(admin);
                // The name goes in unquoted, which works because it holds only lower-case letters,
                // digits and underscores: PostgreSQL would fold capitals, and the dbname written
                // below would no longer match.
                if (!q.exec("CREATE DATABASE " + name))
                    throw std::runtime_error("CREATE DATABASE: " +
                                             q.lastError().text().toStdString());
            }
            // Must come after the block above has ended: Qt wants no QSqlDatabase or QSqlQuery of
            // a connection alive when it is removed.
            QSqlDatabase::removeDatabase("zt_admin_" + name);
            // sql() and pgDatabase() look for lines beginning with exactly "dbname = ", so the
            // spacing here is part of a format they share.
            ini +=
                QString("driver = postgres\nhost = %1\nport = %2\ndbname = %3\nuser = postgres\n")
                    .arg(pgDir())
                    .arg(pgPort())
                    .arg(name);
        }
    }
    // The QFile is flushed and closed when it goes out of scope at the end of the constructor, so
    // the whole text is on disk before start() can launch a reader.
    QFile f(config_);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the configuration");
    f.write(ini.toUtf8());
}

// Takes over the path of an existing configuration instead of writing one. The object still has a
// temporary folder of its own, which keeps its stderr.log apart, but config_ points into the first
// server's folder and is valid only while that one lives.
TestServer::TestServer(ServerOptions o, QString config) : options_(o), config_(std::move(config)) {
    if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
}

// Uses new because make_unique cannot reach the private constructor. The result is not started;
// the caller does that. The file must still say port = 0 for the second process to get its own
// port, since restart() writes a fixed one there.
std::unique_ptr<TestServer> TestServer::secondProcess() const {
    return std::unique_ptr<TestServer>(new TestServer(options_, config_));
}

TestServer::~TestServer() {
    // Stopping comes first so that the log read below is complete and the process is gone before
    // dir_ deletes the folder.
    if (running()) stop();
    // Every line a server writes is JSON, whatever the test made it do; logLines()
    // fails the test on any other line.
    logLines();
    // Looks the connection up without opening it. The temporary handle dies at the end of its
    // statement, before the removal; tests must have let go of their own copies by then.
    if (!sqlName_.isEmpty()) {
        QSqlDatabase::database(sqlName_, false).close();
        QSqlDatabase::removeDatabase(sqlName_);
    }
}

// Blocks until the server has reported its port, and throws when it does not. A server that exits
// early ends the wait, which is how a test sees a rejected configuration. After a throw process_
// stays set, so running() looks at the process state too.
void TestServer::start() {
    process_ = std::make_unique<QProcess>();
    process_->setProgram(ZANJETA_SERVER_EXE);
    process_->setArguments({"--config", config_});
    // Appending keeps the lines of earlier runs across a restart, so log() covers the object's
    // whole life. Standard output stays on the pipe for the port line.
    process_->setStandardErrorFile(dir_.filePath("stderr.log"), QIODevice::Append);
    process_->start();
    if (!process_->waitForStarted(10000)) throw std::runtime_error("zanjeta-server did not start");
    QByteArray line;
    // The line may arrive in pieces, so output is gathered until a line break shows up. The 60
    // seconds apply to each piece, not to the whole wait.
    while (!line.contains('\n')) {
        if (!process_->waitForReadyRead(60000))
            throw std::runtime_error("zanjeta-server did not report its port: " +
                                     log().toStdString());
        line += process_->readAllStandardOutput();
    }
    const QByteArray first = line.left(line.indexOf('\n'));
    // The last argument turns exceptions off: bad text gives a discarded value, and the check
    // below reports the offending line itself.
    const auto note = nlohmann::json::parse(first.toStdString(), nullptr, false);
    if (note.is_discarded() || !note.contains("port") || !note["port"].is_number_integer())
        throw std::runtime_error("unexpected first line " + first.toStdString());
    // Kept after stop() and kill(), because restart() needs it to come back on the same port.
    port_ = note["port"].get<int>();
}

// Pins the port by rewriting the file before it starts the process again. Needs an earlier
// successful start(), as port_ is 0 until then.
void TestServer::restart() {
    if (running()) stop();
    QFile f(config_);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the configuration");
    QString ini = QString::fromUtf8(f.readAll());
    f.close();
    // The [server] port only: a PostgreSQL database has a port line of its own.
    const QRegularExpressionMatch m = QRegularExpression("\\nport = \\d+\\n").match(ini);
    // The first match is the one in [server], which the constructor writes before the database
    // sections. With port_ 41873, "port = 0" becomes "port = 41873"; a second restart matches that
    // line again and writes the same number.
    if (m.hasMatch())
        ini.replace(m.capturedStart(), m.capturedLength(), QString("\nport = %1\n").arg(port_));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write the configuration");
    f.write(ini.toUtf8());
    f.close();
    start();
}

// Asks politely, then kills the process if it has not ended within 10 seconds, so a hung server
// cannot block the test run. Does nothing when there is no process.
void TestServer::stop() {
    if (!process_) return;
    process_->terminate();
    if (!process_->waitForFinished(10000)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
    process_.reset();
}

// The call below is written ::kill because this method hides the C function of that name. Waiting
// for the exit means a restart() that follows finds the port and the databases released.
void TestServer::kill() {
    if (!process_) return;
    ::kill(static_cast<pid_t>(process_->processId()), SIGKILL);
    process_->waitForFinished(10000);
    process_.reset();
}

qint64 TestServer::pid() const {
    return running() ? process_->processId() : 0;
}

// A process object can outlive its process, for instance after a failed start(), so its mere
// presence is not enough.
bool TestServer::running() const {
    return process_ && process_->state() == QProcess::Running;
}

// Runs the same executable as a separate short-lived process, whether or not the server is up. Its
// errors are printed only when the exit code is not 0; a null output discards what it wrote.
int TestServer::cli(const QStringList& args, const QByteArray& input, QByteArray* output) const {
    QProcess p;
    p.setProgram(ZANJETA_SERVER_EXE);
    p.setArguments(QStringList{"--config", config_} + args);
    p.start();
    p.waitForStarted(10000);
    p.write(input);
    // Closes standard input once the data has been written, so a command that reads to the end of
    // its input does not wait forever.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    if (output) *output = p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    if (p.exitCode() != 0)
        std::fprintf(stderr, "cli %s: %s\n", qPrintable(args.join(' ')), err.constData());
    return p.exitCode();
}

std::string TestServer::addUser(const std::string& login, const std::string& password, int activo,
                                const std::string& name) const {
    QByteArray out;
    // The line break ends the password line. Passing it on standard input keeps the password out
    // of the argument list, which cli() prints on failure.
    const int rc = cli({"user-add", QString::fromStdString(login), "--name",
                        QString::fromStdString(name), "--activo", QString::number(activo)},
                       QByteArray::fromStdString(password + "\n"), &out);
    if (rc != 0) throw std::runtime_error("user-add failed for " + login);
    return out.trimmed().toStdString();
}

// Opened on first use and then found again by name. Copies share one connection, which Qt allows
// only in the thread that created it.
QSqlDatabase TestServer::sql() {
    if (sqlName_.isEmpty()) {
        sqlName_ = "zt_check_" + QString::number(counter.fetch_add(1));
        QSqlDatabase db;
        if (options_.backend == Backend::Sqlite) {
            db = QSqlDatabase::addDatabase("QSQLITE", sqlName_);
            db.setDatabaseName(dir_.filePath("base0.db"));
        } else {
            // The server's configuration names the database; read it back from there.
            QFile f(config_);
            f.open(QIODevice::ReadOnly);
            QString dbname;
            // The first dbname line belongs to database 0 because the constructor writes the
            // sections in order. The prefix is 9 characters long, so "dbname = zt_4321_2_0" yields
            // zt_4321_2_0.
            for (const QByteArray& l : f.readAll().split('\n'))
                if (l.startsWith("dbname = ") && dbname.isEmpty())
                    dbname = QString::fromUtf8(l.mid(9));
            db = QSqlDatabase::addDatabase("QPSQL", sqlName_);
            db.setHostName(pgDir());
            db.setPort(pgPort());
            db.setUserName("postgres");
            db.setDatabaseName(dbname);
        }
        if (!db.open())
            throw std::runtime_error("check connection: " + db.lastError().text().toStdString());
    }
    return QSqlDatabase::database(sqlName_);
}

// Clearing the name makes the next sql() register a new connection. Copies and queries held by the
// test must be gone before this call.
void TestServer::closeSql() {
    if (sqlName_.isEmpty()) return;
    QSqlDatabase::database(sqlName_, false).close();
    QSqlDatabase::removeDatabase(sqlName_);
    sqlName_.clear();
}

QString TestServer::pgDatabase(int index) const {
    QFile f(config_);
    f.open(QIODevice::ReadOnly);
    int seen = 0;
    // The counter moves only on dbname lines, because && skips the second test on others. For
    // index 1 the first such line compares 0 and the second compares 1 and is returned. An index
    // past the last gives an empty string.
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("dbname = ") && seen++ == index) return QString::fromUtf8(l.mid(9));
    return {};
}

// Reads the whole file again on each call, including the lines of earlier runs. A bad line marks
// the test as failed but does not stop it, and is left out of the result.
std::vector<json> TestServer::logLines() const {
    std::vector<json> lines;
    for (const QByteArray& line : log().split('\n')) {
        if (line.isEmpty()) continue;
        try {
            lines.push_back(json::parse(line.constData(), line.constData() + line.size()));
        } catch (const json::exception&) {
            ADD_FAILURE() << "a log line that is not JSON: " << line.toStdString();
        }
    }
    return lines;
}

// Polls up to 400 times with 25 ms between, so it gives up after a little over 10 seconds. The
// count starts at the server's first run, so n is a running total and not the number of new
// requests.
bool TestServer::awaitRequestLines(int n) const {
    for (int i = 0; i < 400; ++i) {
        int lines = 0;
        for (const json& line : logLines()) lines += line.contains("status") ? 1 : 0;
        if (lines >= n) return true;
        QThread::msleep(25);
    }
    return false;
}

QSqlDatabase pgAdmin() {
    const QString name = QStringLiteral("zt_pg_admin");
    // Registered once for the whole test program; adding the same name again would replace a
    // connection still in use.
    if (!QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", name);
        db.setHostName(pgDir());
        db.setPort(pgPort());
        db.setUserName("postgres");
        db.setDatabaseName("postgres");
    }
    // This lookup also opens the connection when it is closed, so a later call tries again after a
    // failure.
    QSqlDatabase db = QSqlDatabase::database(name);
    if (!db.isOpen())
        throw std::runtime_error("PostgreSQL: " + db.lastError().text().toStdString());
    return db;
}

// Takes the first column of the first row. A statement that returns no row throws, just like one
// that fails; NULL counts as 0.
long long TestServer::count(const std::string& text) {
    QSqlQuery q(sql());
    if (!q.exec(QString::fromStdString(text)) || !q.next())
        throw std::runtime_error("count failed: " + q.lastError().text().toStdString());
    return q.value(0).toLongLong();
}

QByteArray TestServer::log() const {
    QFile f(dir_.filePath("stderr.log"));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

Client::Client(int port, int database) {
    connection.setParam("HostName", "127.0.0.1");
    connection.setParam("Port", QString::number(port));
    connection.setParam("ServerConnection", QString("TsmModulo.GetConnectionData%1").arg(database));
}

// Expects an array of objects with "name" and "value". Each value is sent as text, so a number has
// to come as a string or the conversion throws; null leaves the parameter without a value.
json Client::fetch(const std::string& provider, const json& params) {
    ds::Params list;
    for (const json& p : params) {
        ds::Param param;
        param.name = QString::fromStdString(p.at("name").get<std::string>());
        param.kind = ds::Param::Kind::Text;
        if (!p.at("value").is_null())
            param.value = QString::fromStdString(p.at("value").get<std::string>());
        list.append(param);
    }
    remote::RemoteProvider rp(connection, QString::fromStdString(provider));
    const QByteArray bytes = rp.fetch(list);
    return json::parse(bytes.constData(), bytes.constData() + bytes.size());
}

json Client::login(const std::string& login, const std::string& password) {
    const json packet =
        fetch("dspUser", json::array({{{"name", "LOGIN"}, {"value", login}},
                                      {{"name", "PASSWORD"}, {"value", password}}}));
    // The user's key is the first column of the first row. With no rows, userId and loginName keep
    // the values of the last login that succeeded.
    if (!packet.at("rows").empty()) {
        userId = packet["rows"][0][0].get<std::string>();
        loginName = login;
    }
    return packet;
}

json Client::tree() {
    return fetch("dspUsuario", json::array({{{"name", "ID_USUARIO"}, {"value", userId}}}));
}

json Client::apply(const json& delta, int maxErrors, const std::string& provider) {
    remote::RemoteProvider rp(connection, QString::fromStdString(provider));
    const QByteArray answer = rp.apply(QByteArray::fromStdString(delta.dump()), maxErrors);
    return json::parse(answer.constData(), answer.constData() + answer.size());
}

RawReply rawPost(int port, const std::string& path, const std::string& body,
                 const std::string& token) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    auto res = c.Post(path, h, body, "application/json");
    // Status 0 means that no HTTP answer arrived; the body then holds the library's error text, so
    // a failing test can show it.
    if (!res) return {0, httplib::to_string(res.error())};
    return {res->status, res->body};
}

// Calls itself for nested fields. A key A of kind text and size 38, followed by a nested B holding
// C of kind float, gives "A:text38*,B:nested(C:float)".
std::string layoutOf(const json& fields) {
    std::string out;
    for (const json& f : fields) {
        if (!out.empty()) out += ",";
        out += f.at("name").get<std::string>() + ":" + f.at("kind").get<std::string>();
        if (f.contains("size")) out += std::to_string(f["size"].get<int>());
        if (f.value("key", false)) out += "*";
        if (f.at("kind") == "nested") out += "(" + layoutOf(f.at("fields")) + ")";
    }
    return out;
}

int fieldIndex(const json& fields, const std::string& name) {
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].at("name") == name) return static_cast<int>(i);
    return -1;
}

std::string guid() {
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper().toStdString();
}

// The nested part is left out when empty, so a record without children carries no such key.
json insert(long long id, json values, json nested) {
    json r = {{"id", id}, {"op", "insert"}, {"values", std::move(values)}};
    if (!nested.empty()) r["nested"] = std::move(nested);
    return r;
}

// An unchanged record, there to lead to changes further down: its original values say which record
// the nested rows belong to.
json none(long long id, json original, json nested) {
    return {{"id", id},
            {"op", "none"},
            {"original", std::move(original)},
            {"nested", std::move(nested)}};
}

json update(long long id, json original, json values) {
    return {{"id", id},
            {"op", "update"},
            {"original", std::move(original)},
            {"values", std::move(values)}};
}

json remove(long long id, json original) {
    return {{"id", id}, {"op", "delete"}, {"original", std::move(original)}};
}

// A packet row is an array in the order of the field list, so the two are walked with the same
// index. The result has the named form that update() and remove() take as original.
json originalOf(const json& fields, const json& row) {
    json o = json::object();
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].at("kind") != "nested") o[fields[i].at("name").get<std::string>()] = row[i];
    return o;
}

// The user's row goes in as unchanged, since only its plots differ. Record ids are distinct
// throughout: 0 for the user, 1 for the plot, 2 for the sowing and from 100 up for irrigations.
// These fall one day apart, so number 31 is dated 2024-04-01T06:30:00.
json newPlotDelta(const std::string& userId, const std::string& name, int irrigations) {
    json riegos = json::array();
    for (int i = 0; i < irrigations; ++i)
        riegos.push_back(insert(100 + i, {{"ID_RIEGO", guid()},
                                          {"INI", QDateTime(QDate(2024, 3, 1), QTime(6, 30))
                                                      .addDays(i)
                                                      .toString(Qt::ISODate)
                                                      .toStdString()},
                                          {"HORAS", 10.0},
                                          {"GASTO", 110.0},
                                          {"LAMINA", 5.0},
                                          {"NOTAS", "Riego de auxilio"}}));
    const json sowing = insert(
        2, {{"ID_SIEMBRA", guid()}, {"FECHA", "2024-02-15"}, {"SUPERFICIE", 4.0}, {"GASTO", 110.0}},
        {{"dtsRiegos", riegos}});
    // The braces round sowing here, and round plot below, make arrays of one row, the form nested
    // data has in a delta.
    const json plot = insert(1, {{"ID_PARCELA", guid()}, {"NOMBRE", name}, {"SUPERFICIE", 12.5}},
                             {{"dtsSiembras", {sowing}}});
    return {{"rows", {none(0, {{"ID_USUARIO", userId}}, {{"dtsParcelas", {plot}}})}}};
}

// Rows hold no names, so the column positions are first worked out from the nested field lists. A
// plot with two sowings of 3 and 2 irrigations gives 5, and one without sowings gives 0. Plots of
// the same name overwrite each other, and a packet without rows throws.
std::map<std::string, int> irrigationsByPlot(const json& tree) {
    std::map<std::string, int> out;
    const json& f = tree.at("fields");
    const int plots = fieldIndex(f, "dtsParcelas");
    const json& pf = f[plots]["fields"];
    const int sowings = fieldIndex(pf, "dtsSiembras");
    const int riegos = fieldIndex(pf[sowings]["fields"], "dtsRiegos");
    for (const json& plot : tree.at("rows").at(0)[plots]) {
        int n = 0;
        for (const json& sowing : plot[sowings]) n += static_cast<int>(sowing[riegos].size());
        out[plot[fieldIndex(pf, "NOMBRE")].get<std::string>()] = n;
    }
    return out;
}

// Skips a plot of that name with no sowings and takes the first sowing of the next match. Gives an
// empty string when there is none, which the caller should check.
std::string demoSowing(const json& tree) {
    const json& f = tree.at("fields");
    const int plots = fieldIndex(f, "dtsParcelas");
    const json& pf = f[plots]["fields"];
    const int sowings = fieldIndex(pf, "dtsSiembras");
    for (const json& plot : tree.at("rows").at(0)[plots])
        if (plot[fieldIndex(pf, "NOMBRE")] == "Lote Norte" && !plot[sowings].empty())
            return plot[sowings][0][fieldIndex(pf[sowings]["fields"], "ID_SIEMBRA")];
    return {};
}

int connectLoopback(int port, int receiveBuffer) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Set before connecting, because TCP agrees on the window scale during the handshake. With 0
    // the system's default stays. The caller owns the descriptor returned and must close it.
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Binding to port 0 makes the system pick one, and getsockname() tells which. The socket never
// listens, and nothing reserves the port after the close.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

}  // namespace zt
