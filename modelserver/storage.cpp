#include "storage.h"

#include "observe.h"
#include "util.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QThread>

#include <libpq-fe.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <vector>

namespace zs {
namespace {

std::atomic<int> nextDatabaseId{0};

// Dialect words of the one schema: {TS} timestamp, {DATE} day, {DOUBLE} double.
std::string dialect(std::string sql, bool pg) {
    auto replace = [&](const std::string& from, const std::string& to) {
        for (size_t p = sql.find(from); p != std::string::npos; p = sql.find(from, p + to.size()))
            sql.replace(p, from.size(), to);
    };
    replace("{TS}", pg ? "TIMESTAMP(3)" : "TEXT");
    replace("{DATE}", pg ? "DATE" : "TEXT");
    replace("{DOUBLE}", pg ? "DOUBLE PRECISION" : "REAL");
    return sql;
}

struct Migration {
    int version;
    std::vector<const char*> statements;
    void (*step)(QSqlDatabase&) = nullptr;  // work SQL alone cannot do, after the statements
};

// The client sends every login upper-cased (a-z only), so a row kept in another
// case could never log in. Two rows that differ only in case stay as they are
// and are reported: choosing which one keeps the name is the operator's call.
void upperCaseLogins(QSqlDatabase& db) {
    std::map<std::string, std::vector<std::pair<QString, std::string>>> byLogin;
    {
        QSqlQuery q = prepare(db, "SELECT ID_USUARIO, LOGIN FROM usuario ORDER BY ID_USUARIO");
        exec(q);
        while (q.next()) {
            const std::string login = q.value(1).toString().toStdString();
            byLogin[asciiUpper(login)].emplace_back(q.value(0).toString(), login);
        }
    }
    for (const auto& [upper, rows] : byLogin) {
        if (rows.size() > 1) {
            std::string names;
            for (const auto& r : rows) names += (names.empty() ? "" : ", ") + r.second;
            logMessage(Level::Warning,
                       "aviso: los usuarios " + names +
                           " solo difieren en mayúsculas y minúsculas; se"
                           " dejaron como estaban y el cliente entra siempre como " +
                           upper);
            continue;
        }
        if (rows[0].second == upper) continue;
        QSqlQuery u = prepare(db, "UPDATE usuario SET LOGIN = ? WHERE ID_USUARIO = ?");
        u.addBindValue(QString::fromStdString(upper));
        u.addBindValue(rows[0].first);
        exec(u);
    }
}

// The columns of the station feeds, each added unless it is there already (a database whose
// migration record was set back runs this again).
void addFeedColumns(QSqlDatabase& db) {
    const bool pg = db.driverName() == QLatin1String("QPSQL");
    const struct {
        const char *table, *column, *type;
    } columns[] = {
        {"estado", "ACTIVO", "SMALLINT NOT NULL DEFAULT 1"},
        {"estacion", "FUENTE", "VARCHAR(10)"},
        {"estacion", "FUENTE_REF", "VARCHAR(500)"},
        {"estacion", "PRONOSTICO", "VARCHAR(20)"},
        {"clima", "SUBIDA", "BIGINT"},
    };
    for (const auto& c : columns) {
        QSqlQuery q = prepare(db, std::string("SELECT * FROM ") + c.table + " WHERE 1 = 0");
        exec(q);
        if (q.record().indexOf(QString::fromLatin1(c.column)) >= 0) continue;
        q.finish();
        execSql(db, dialect(std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.column +
                                " " + c.type,
                            pg));
    }
}

// Numbered migrations; never edit one that has shipped, add the next number.
const std::vector<Migration> kMigrations = {
    {1,
     {
         "CREATE TABLE usuario (ID_USUARIO VARCHAR(38) PRIMARY KEY, NOMBRE VARCHAR(50),"
         " LOGIN VARCHAR(30) NOT NULL UNIQUE, PASSWORD_HASH VARCHAR(255) NOT NULL, ACTIVO INTEGER)",
         "CREATE TABLE sesion (TOKEN_HASH VARCHAR(64) PRIMARY KEY,"
         " ID_USUARIO VARCHAR(38) NOT NULL REFERENCES usuario(ID_USUARIO) ON DELETE CASCADE,"
         " BASE INTEGER NOT NULL, CREADA BIGINT NOT NULL, EXPIRA BIGINT NOT NULL)",
         "CREATE INDEX sesion_usuario ON sesion(ID_USUARIO)",
         "CREATE TABLE estado (ID_ESTADO SMALLINT PRIMARY KEY, NOMBRE VARCHAR(20))",
         "CREATE TABLE estacion (ID_ESTACION INTEGER PRIMARY KEY,"
         " ID_ESTADO SMALLINT REFERENCES estado(ID_ESTADO) ON DELETE CASCADE,"
         " NOMBRE VARCHAR(50), ACTIVO SMALLINT, LATITUD {DOUBLE}, LONGITUD {DOUBLE},"
         " ALTITUD {DOUBLE}, ALTURA_ANEMOMETRO {DOUBLE} DEFAULT 2, COSTERA SMALLINT DEFAULT 0,"
         " ANGSTROM_A {DOUBLE} DEFAULT 0.25, ANGSTROM_B {DOUBLE} DEFAULT 0.5,"
         " METODO_ETO VARCHAR(10) DEFAULT 'FAO56')",
         "CREATE TABLE clima (ID_ESTACION INTEGER NOT NULL REFERENCES estacion(ID_ESTACION)"
         " ON DELETE CASCADE, FECHA {DATE} NOT NULL, TMAX {DOUBLE}, TMIN {DOUBLE}, TDEW {DOUBLE},"
         " RHMAX {DOUBLE}, RHMIN {DOUBLE}, RHMEAN {DOUBLE}, RS {DOUBLE}, SUNSHINE {DOUBLE},"
         " WIND {DOUBLE}, RAIN {DOUBLE}, PRIMARY KEY (ID_ESTACION, FECHA))",
         "CREATE TABLE ciclo (ID_CICLO VARCHAR(38) PRIMARY KEY, NOMBRE VARCHAR(50))",
         "CREATE TABLE suelo (ID_SUELO VARCHAR(38) PRIMARY KEY, ARCILLA {DOUBLE}, ARENA {DOUBLE},"
         " NOMBRE VARCHAR(50), MO {DOUBLE}, DA {DOUBLE})",
         "CREATE TABLE sistema (ID_SISTEMA VARCHAR(38) PRIMARY KEY, NOMBRE VARCHAR(50))",
         "CREATE TABLE subsistema (ID_SUBSISTEMA VARCHAR(38) PRIMARY KEY, NOMBRE VARCHAR(50),"
         " PROMEDIO {DOUBLE}, MAXIMO {DOUBLE}, UD {DOUBLE},"
         " ID_SISTEMA VARCHAR(38) NOT NULL REFERENCES sistema(ID_SISTEMA) ON DELETE CASCADE)",
         "CREATE TABLE cultivo (ID_CULTIVO VARCHAR(38) PRIMARY KEY, NOMBRE VARCHAR(50))",
         // PARAMETROS: the crop type's model parameters as a JSON object.
         "CREATE TABLE tipo (ID_TIPO VARCHAR(38) PRIMARY KEY,"
         " ID_CULTIVO VARCHAR(38) NOT NULL REFERENCES cultivo(ID_CULTIVO) ON DELETE CASCADE,"
         " NOMBRE VARCHAR(50), TUMIN {DOUBLE}, TUMAX {DOUBLE}, PRMAX {DOUBLE},"
         " ID_SISTEMA VARCHAR(38), PARAMETROS TEXT)",
         "CREATE TABLE variedad (ID_VARIEDAD VARCHAR(38) PRIMARY KEY, NOMBRE VARCHAR(50),"
         " ID_TIPO VARCHAR(38) NOT NULL REFERENCES tipo(ID_TIPO) ON DELETE CASCADE)",
         "CREATE TABLE parcela (ID_PARCELA VARCHAR(38) PRIMARY KEY, ID_ESTADO SMALLINT,"
         " ID_ESTACION VARCHAR(38), NOMBRE VARCHAR(50), SUPERFICIE {DOUBLE},"
         " ID_PLUVIOMETRO VARCHAR(38), UBICACION VARCHAR(50), HA {DOUBLE},"
         " ID_USUARIO VARCHAR(38) NOT NULL REFERENCES usuario(ID_USUARIO) ON DELETE CASCADE)",
         "CREATE INDEX parcela_usuario ON parcela(ID_USUARIO)",
         "CREATE TABLE siembra (ID_SIEMBRA VARCHAR(38) PRIMARY KEY, ID_CULTIVO VARCHAR(38),"
         " FECHA {TS}, NOMBRE VARCHAR(50), RENDIMIENTO {DOUBLE}, ID_TIPO VARCHAR(38),"
         " SUPERFICIE {DOUBLE},"
         " ID_PARCELA VARCHAR(38) NOT NULL REFERENCES parcela(ID_PARCELA) ON DELETE CASCADE,"
         " ID_VARIEDAD VARCHAR(38), GASTO {DOUBLE}, HUMEDAD INTEGER, COSECHADA SMALLINT,"
         " EFICIENCIA {DOUBLE}, ID_CICLO VARCHAR(38))",
         "CREATE INDEX siembra_parcela ON siembra(ID_PARCELA)",
         "CREATE TABLE riego (ID_RIEGO VARCHAR(38) PRIMARY KEY,"
         " ID_SIEMBRA VARCHAR(38) NOT NULL REFERENCES siembra(ID_SIEMBRA) ON DELETE CASCADE,"
         " INI {TS}, HORAS {DOUBLE}, AVANCE {DOUBLE}, GASTO {DOUBLE}, LAMINA {DOUBLE}, NOTAS TEXT)",
         "CREATE INDEX riego_siembra ON riego(ID_SIEMBRA)",
         "CREATE TABLE pluviometro (ID_PLUVIOMETRO VARCHAR(38) PRIMARY KEY, ALTITUD {DOUBLE},"
         " ALTURA {DOUBLE}, LATITUD {DOUBLE}, LONGITUD {DOUBLE}, NOMBRE VARCHAR(50),"
         " UBICACION VARCHAR(50),"
         " ID_USUARIO VARCHAR(38) NOT NULL REFERENCES usuario(ID_USUARIO) ON DELETE CASCADE)",
         "CREATE INDEX pluviometro_usuario ON pluviometro(ID_USUARIO)",
         "CREATE TABLE lluvia (ID_LLUVIA VARCHAR(38) PRIMARY KEY, FECHA {TS},"
         " ID_PLUVIOMETRO VARCHAR(38) NOT NULL REFERENCES pluviometro(ID_PLUVIOMETRO)"
         " ON DELETE CASCADE, PP {DOUBLE})",
         "CREATE INDEX lluvia_pluviometro ON lluvia(ID_PLUVIOMETRO)",
     }},
    // Bumped by every weather import, so servers can keep a station's series
    // in memory and still see another process's import.
    {2, {"ALTER TABLE estacion ADD COLUMN CLIMA_VERSION INTEGER NOT NULL DEFAULT 0"}},
    // The outcome of each committed apply that carried a request key, so a
    // client that lost the answer can ask again without applying twice.
    // HUELLA: SHA-256 of the request's delta and maxErrors; RESPUESTA: the answer.
    {3,
     {"CREATE TABLE peticion (ID_USUARIO VARCHAR(38) NOT NULL REFERENCES usuario(ID_USUARIO)"
      " ON DELETE CASCADE, BASE INTEGER NOT NULL, CLAVE VARCHAR(64) NOT NULL,"
      " HUELLA VARCHAR(64) NOT NULL, RESPUESTA TEXT NOT NULL, CREADA BIGINT NOT NULL,"
      " PRIMARY KEY (ID_USUARIO, BASE, CLAVE))",
      "CREATE INDEX peticion_creada ON peticion(CREADA)"}},
    {4, {}, upperCaseLogins},
    // Stations an operator keeps: states can be retired, a station names where its
    // daily weather comes from (FUENTE: "azmet" or "csv"; FUENTE_REF: AZMET's station
    // number or the CSV's URL) and whether a forecast is fetched for it (PRONOSTICO).
    // SUBIDA: when the upload that delivered a day was made upstream (Unix seconds),
    // so a day is replaced only by a newer upload of it; empty for a hand import.
    {5,
     // Up to a week ahead per station, replaced whole by each fetch.
     {"CREATE TABLE IF NOT EXISTS pronostico (ID_ESTACION INTEGER NOT NULL"
      " REFERENCES estacion(ID_ESTACION) ON DELETE CASCADE, FECHA {DATE} NOT NULL, ETO {DOUBLE},"
      " RAIN {DOUBLE}, PROB {DOUBLE}, TMAX {DOUBLE}, TMIN {DOUBLE}, EMITIDO BIGINT NOT NULL,"
      " PRIMARY KEY (ID_ESTACION, FECHA))"},
     addFeedColumns},
};

[[noreturn]] void fail(const QSqlError& e, const std::string& what, const QSqlDriver* driver) {
    logDatabaseError(what, e);
    throw DatabaseError(classify(e, driver));
}

// A PostgreSQL connection whose socket broke: libpq marks it bad on the first
// statement that fails for it, which Qt still reports as open.
bool broken(const QSqlDriver* driver) {
    if (!driver || driver->dbmsType() != QSqlDriver::PostgreSQL) return false;
    const QVariant handle = driver->handle();
    // Qt names the type after libpq's struct, "pg_conn*" (PGconn is its typedef).
    const char* type = handle.typeName();
    if (!handle.isValid() || (qstrcmp(type, "pg_conn*") != 0 && qstrcmp(type, "PGconn*") != 0))
        return false;
    PGconn* conn = *static_cast<PGconn* const*>(handle.constData());
    return conn && PQstatus(conn) == CONNECTION_BAD;
}

}  // namespace

Database::Database(DatabaseConfig config)
    : config_(std::move(config)),
      prefix_(QStringLiteral("zs%1_").arg(nextDatabaseId.fetch_add(1))) {}

QSqlDatabase Database::connection() {
    const QString name =
        prefix_ + QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()), 16);
    if (QSqlDatabase::contains(name)) {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isOpen() && !broken(db.driver())) return db;
            db.close();
        }
        // No handle may outlive this scope: Qt warns that a connection removed
        // while held is "still in use" and leaves it half torn down.
        QSqlDatabase::removeDatabase(name);
    }
    QSqlDatabase db;
    if (postgres()) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(config_.host);
        db.setPort(config_.port);
        db.setDatabaseName(config_.dbname);
        db.setUserName(config_.user);
        db.setPassword(config_.password);
        db.setConnectOptions(config_.options);
    } else {
        // A new installation names a file in a folder that may not exist yet.
        QDir().mkpath(QFileInfo(config_.path).absolutePath());
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(config_.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=15000"));
    }
    if (!db.open()) {
        logDatabaseError("abrir la base de datos " + std::to_string(config_.index), db.lastError());
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw ServiceError(503, "No se puede abrir la base de datos " +
                                    std::to_string(config_.index) +
                                    "; el detalle quedó en el registro del servidor");
    }
    if (postgres()) {
        // libpq writes the server's notices ("already exists, skipping") on
        // stderr as bare text, between the log's JSON lines.
        execSql(db, "SET client_min_messages TO WARNING");
    } else {
        execSql(db, "PRAGMA journal_mode=WAL");
        execSql(db, "PRAGMA synchronous=NORMAL");
        execSql(db, "PRAGMA foreign_keys=ON");
    }
    return db;
}

QString Database::sessionPath() const {
    if (postgres()) return {};
    const QFileInfo crop(config_.path);
    const QString suffix = crop.suffix().isEmpty() ? QString() : "." + crop.suffix();
    return crop.absoluteDir().filePath(crop.completeBaseName() + ".sesiones" + suffix);
}

QSqlDatabase Database::sessionConnection() {
    if (postgres()) return connection();
    const QString name =
        prefix_ + "s" + QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()), 16);
    if (QSqlDatabase::contains(name)) {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isOpen()) return db;
        }
        QSqlDatabase::removeDatabase(name);
    }
    QDir().mkpath(QFileInfo(config_.path).absolutePath());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(sessionPath());
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        const std::string why = db.lastError().text().toStdString();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        // The driver's words go to the log, not to the client.
        logLine(Level::Error,
                {{"msg", "No se puede abrir " + sessionPath().toStdString()}, {"detail", why}});
        throw ServiceError(503, "No se puede abrir el archivo de sesiones de la base de datos " +
                                    std::to_string(config_.index));
    }
    execSql(db, "PRAGMA journal_mode=WAL");
    execSql(db, "PRAGMA synchronous=NORMAL");
    return db;
}

std::string Database::selectExpr(const std::string& expr, bool timestamp) const {
    if (timestamp && postgres()) return "to_char(" + expr + ", 'YYYY-MM-DD\"T\"HH24:MI:SS.MS')";
    return expr;
}

bool Database::migrate(const std::function<void(Database&)>& seedWhenFresh) {
    QSqlDatabase db = connection();
    const bool pg = postgres();
    if (pg) {
        // Several processes may start together; one migrates, the others wait.
        execSql(db, "SELECT pg_advisory_lock(7041960)");
    }
    bool fresh = false;
    try {
        {
            Transaction tx(*this, db);
            execSql(db, "CREATE TABLE IF NOT EXISTS schema_version (VERSION INTEGER NOT NULL)");
            int current = 0;
            {
                QSqlQuery q = prepare(db, "SELECT MAX(VERSION) FROM schema_version");
                exec(q);
                if (q.next() && !q.value(0).isNull()) current = q.value(0).toInt();
            }
            fresh = current == 0;
            for (const Migration& m : kMigrations) {
                if (m.version <= current) continue;
                for (const char* s : m.statements) execSql(db, dialect(s, pg));
                if (m.step) m.step(db);
                QSqlQuery q = prepare(db, "INSERT INTO schema_version (VERSION) VALUES (?)");
                q.addBindValue(m.version);
                exec(q);
            }
            tx.commit();
        }
        if (fresh && seedWhenFresh) seedWhenFresh(*this);
    } catch (...) {
        if (pg) execSql(db, "SELECT pg_advisory_unlock(7041960)");
        throw;
    }
    if (pg) execSql(db, "SELECT pg_advisory_unlock(7041960)");
    return fresh;
}

Failure classify(const QSqlError& e, const QSqlDriver* driver) {
    if (broken(driver)) return Failure::Lost;
    const QString code = e.nativeErrorCode();
    if (code.size() == 5) {  // PostgreSQL's SQLSTATE
        if (code == QLatin1String("40P01") || code == QLatin1String("40001")) return Failure::Retry;
        // Connection exceptions, and the administrator's or a crash's shutdown.
        if (code.startsWith(QLatin1String("08")) || code == QLatin1String("57P01") ||
            code == QLatin1String("57P02") || code == QLatin1String("57P03"))
            return Failure::Lost;
        if (code == QLatin1String("23505")) return Failure::Duplicate;
        return Failure::Other;
    }
    bool numeric = false;
    const int n = code.toInt(&numeric);  // SQLite's result code, maybe an extended one
    if (!numeric) return Failure::Other;
    const int primary = n & 0xff;
    if (primary == 5 || primary == 6) return Failure::Retry;  // SQLITE_BUSY, SQLITE_LOCKED
    if (primary == 19 && e.databaseText().contains(QLatin1String("UNIQUE")))
        return Failure::Duplicate;  // SQLITE_CONSTRAINT on a unique key
    return Failure::Other;
}

void logDatabaseError(const std::string& what, const QSqlError& e) {
    // Statements bind their values, so the SQL text carries no user data; the
    // driver's text names objects and codes, never a password.
    logLine(Level::Error, {{"msg", "error de la base de datos"},
                           {"code", e.nativeErrorCode().toStdString()},
                           {"sql", what},
                           {"detail", e.text().toStdString()}});
}

QSqlQuery prepare(QSqlDatabase& db, const std::string& sql) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QString::fromStdString(sql))) fail(q.lastError(), sql, db.driver());
    return q;
}

void exec(QSqlQuery& q) {
    if (!q.exec()) fail(q.lastError(), q.lastQuery().toStdString(), q.driver());
}

void execFailed(const QSqlQuery& q, const std::string& sql) {
    fail(q.lastError(), sql, q.driver());
}

void execSql(QSqlDatabase& db, const std::string& sql) {
    QSqlQuery q(db);
    if (!q.exec(QString::fromStdString(sql))) fail(q.lastError(), sql, db.driver());
}

Transaction::Transaction(Database& database, QSqlDatabase& db) : db_(db) {
    execSql(db_, database.postgres() ? "BEGIN" : "BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (!open_) return;
    QSqlQuery q(db_);
    q.exec(QStringLiteral("ROLLBACK"));
}

void Transaction::commit() {
    execSql(db_, "COMMIT");
    open_ = false;
}

void Transaction::savepoint() {
    execSql(db_, "SAVEPOINT rec");
}
void Transaction::release() {
    execSql(db_, "RELEASE SAVEPOINT rec");
}
void Transaction::rollbackToSavepoint() {
    execSql(db_, "ROLLBACK TO SAVEPOINT rec");
}

}  // namespace zs
