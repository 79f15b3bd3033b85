#include "backup.h"

#include "storage.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <tuple>

namespace zs {
namespace {

using std::runtime_error;

// PRAGMA application_id of our backup copies: "ZJTA".
constexpr int kApplicationId = 0x5A4A5441;
// The table a backup copy carries to say which database it is a copy of.
constexpr const char* kMarker = "zanjeta_respaldo";

std::string text(const QString& s) {
    return s.toStdString();
}

QString lockPath(const DatabaseConfig& d) {
    return d.path + ".lock";
}

// "20261215T130000Z"
QString stamp() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

QString slug(const QString& name) {
    QString out;
    for (const QChar c : name.normalized(QString::NormalizationForm_KD).toLower()) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
        else if (c.unicode() < 128 && !out.isEmpty() && !out.endsWith('-'))
            out += '-';
        // Accents and other marks left by the decomposition are dropped.
    }
    while (out.endsWith('-')) out.chop(1);
    return out;
}

// ---- files ---------------------------------------------------------------------------------

void syncPath(const QString& path, bool folder) {
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) throw runtime_error("No se puede abrir " + text(path) + ": " + strerror(errno));
    const int rc = ::fsync(fd);
    const int saved = errno;
    ::close(fd);
    if (rc != 0)
        throw runtime_error("No se puede escribir en disco " + text(path) + ": " + strerror(saved));
}

void renameInto(const QString& from, const QString& to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw runtime_error("No se puede renombrar " + text(from) + " a " + text(to) + ": " +
                            strerror(errno));
    syncPath(QFileInfo(to).absolutePath(), true);
}

void removeWithJournals(const QString& path) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) QFile::remove(path + suffix);
}

// ---- SQLite --------------------------------------------------------------------------------

struct Sqlite {
    sqlite3* db = nullptr;
    Sqlite() = default;
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;
    ~Sqlite() { close(); }
    void close() {
        sqlite3_close(db);
        db = nullptr;
    }
};

void openSqlite(Sqlite& s, const QString& path, int flags) {
    const QByteArray p = QFile::encodeName(path);
    if (sqlite3_open_v2(p.constData(), &s.db, flags, nullptr) != SQLITE_OK)
        throw runtime_error("No se puede abrir " + text(path) + ": " +
                            (s.db ? sqlite3_errmsg(s.db) : "sin memoria"));
    sqlite3_busy_timeout(s.db, 15000);
}

void run(Sqlite& s, const std::string& sql, const QString& file) {
    if (sqlite3_exec(s.db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw runtime_error(text(file) + ": " + sqlite3_errmsg(s.db));
}

// The first column of every row of a statement, as text.
std::vector<std::string> column(Sqlite& s, const std::string& sql, const QString& file) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(s.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw runtime_error(text(file) + ": " + sqlite3_errmsg(s.db));
    std::vector<std::string> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const auto* v = sqlite3_column_text(st, 0);
        out.emplace_back(v ? reinterpret_cast<const char*>(v) : "");
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw runtime_error(text(file) + ": " + sqlite3_errmsg(s.db));
    return out;
}

// Copies `from` into a new file `to` a step at a time. The caller may hold a
// read transaction on `from`: the copy is then that transaction's snapshot,
// never restarted by the writers that go on in the meantime.
void copyPages(Sqlite& from, const QString& to) {
    removeWithJournals(to);
    Sqlite dest;
    openSqlite(dest, to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_backup* b = sqlite3_backup_init(dest.db, "main", from.db, "main");
    if (!b) throw runtime_error(text(to) + ": " + sqlite3_errmsg(dest.db));
    int rc;
    while ((rc = sqlite3_backup_step(b, 256)) == SQLITE_OK || rc == SQLITE_BUSY ||
           rc == SQLITE_LOCKED)
        if (rc != SQLITE_OK) sqlite3_sleep(20);
    const int finished = sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE || finished != SQLITE_OK)
        throw runtime_error("La copia de la base de datos falló: " +
                            std::string(sqlite3_errstr(rc != SQLITE_DONE ? rc : finished)));
    // A copy of a WAL database is one too; ours are single files.
    run(dest, "PRAGMA journal_mode=DELETE", to);
}

void backupSqlite(const DatabaseConfig& d, const QString& tmp) {
    if (!QFileInfo::exists(d.path))
        throw runtime_error("La base de datos " + std::to_string(d.index) + " (" + text(d.path) +
                            ") no existe");
    Sqlite src;
    openSqlite(src, d.path, SQLITE_OPEN_READONLY);
    // One read transaction for the whole copy: its snapshot is the backup.
    run(src, "BEGIN", d.path);
    column(src, "SELECT COUNT(*) FROM sqlite_master", d.path);
    copyPages(src, tmp);
    run(src, "COMMIT", d.path);
    src.close();

    Sqlite dest;
    openSqlite(dest, tmp, SQLITE_OPEN_READWRITE);
    run(dest, "PRAGMA application_id=" + std::to_string(kApplicationId), tmp);
    run(dest,
        std::string("CREATE TABLE ") + kMarker +
            " (NOMBRE TEXT NOT NULL, BASE INTEGER NOT NULL, CREADO TEXT NOT NULL)",
        tmp);
    sqlite3_stmt* st = nullptr;
    const QByteArray name = d.name.toUtf8();
    const QByteArray when = stamp().toUtf8();
    const std::string insert = std::string("INSERT INTO ") + kMarker + " VALUES (?, ?, ?)";
    if (sqlite3_prepare_v2(dest.db, insert.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw runtime_error(text(tmp) + ": " + sqlite3_errmsg(dest.db));
    sqlite3_bind_text(st, 1, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, d.index);
    sqlite3_bind_text(st, 3, when.constData(), static_cast<int>(when.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw runtime_error(text(tmp) + ": " + sqlite3_errmsg(dest.db));
}

unsigned long bigEndian(const unsigned char* p, int n) {
    unsigned long v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

struct SqliteBackup {
    std::string name;
    int index = -1;
};

// Refuses a file that is not a whole, sound backup copy of ours; returns whose copy it is.
SqliteBackup checkSqliteBackup(const QString& file) {
    const std::string what = "El archivo " + text(file);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) throw runtime_error(what + " no se puede leer");
    const QByteArray head = f.read(100);
    const qint64 size = f.size();
    f.close();
    if (head.size() < 100 || !head.startsWith(QByteArray("SQLite format 3\0", 16)))
        throw runtime_error(what + " no es una base de datos SQLite");
    const auto* h = reinterpret_cast<const unsigned char*>(head.constData());
    unsigned long pageSize = bigEndian(h + 16, 2);
    if (pageSize == 1) pageSize = 65536;
    const unsigned long pages = bigEndian(h + 28, 4);
    // The page count in the header holds when the change counter matches its
    // check copy, as it does in every file SQLite itself finished writing.
    if (pages > 0 && bigEndian(h + 24, 4) == bigEndian(h + 92, 4) &&
        static_cast<qint64>(pageSize) * static_cast<qint64>(pages) != size)
        throw runtime_error(what + " está incompleto: mide " + std::to_string(size) +
                            " bytes y debería medir " + std::to_string(pageSize * pages));
    Sqlite s;
    openSqlite(s, file, SQLITE_OPEN_READONLY);
    const auto id = column(s, "PRAGMA application_id", file);
    if (id.empty() || id[0] != std::to_string(kApplicationId))
        throw runtime_error(what +
                            " no es un respaldo de Zanjeta (no lo escribió la orden backup)");
    std::vector<std::string> integrity;
    try {
        integrity = column(s, "PRAGMA integrity_check", file);
    } catch (const std::exception& e) {
        throw runtime_error(what + " está dañado: " + e.what());
    }
    if (integrity.size() != 1 || integrity[0] != "ok")
        throw runtime_error(what + " está dañado: " + (integrity.empty() ? "" : integrity[0]));
    SqliteBackup out;
    try {
        out.name = column(s, std::string("SELECT NOMBRE FROM ") + kMarker, file).at(0);
        out.index = std::stoi(column(s, std::string("SELECT BASE FROM ") + kMarker, file).at(0));
        column(s, "SELECT MAX(VERSION) FROM schema_version", file);
        column(s, "SELECT COUNT(*) FROM usuario", file);
    } catch (const std::exception&) {
        throw runtime_error(what + " no tiene el esquema de una base de datos de Zanjeta");
    }
    return out;
}

// The shared locks of the users of a database; an exclusive one while it is restored.
int lockFile(const DatabaseConfig& d, int how) {
    QDir().mkpath(QFileInfo(d.path).absolutePath());
    const QByteArray p = QFile::encodeName(lockPath(d));
    const int fd = ::open(p.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0)
        throw runtime_error("No se puede abrir " + text(lockPath(d)) + ": " + strerror(errno));
    if (::flock(fd, how | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void restoreSqlite(const DatabaseConfig& d, const QString& file) {
    const int lock = lockFile(d, LOCK_EX);
    if (lock < 0)
        throw runtime_error("La base de datos " + std::to_string(d.index) +
                            " está en uso: detenga el servidor (y toda otra orden sobre ella) "
                            "antes de restaurar");
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock};

    const QString tmp = d.path + ".restaurando";
    {
        Sqlite src;
        openSqlite(src, file, SQLITE_OPEN_READONLY);
        copyPages(src, tmp);
    }
    {
        Sqlite copy;
        openSqlite(copy, tmp, SQLITE_OPEN_READWRITE);
        run(copy, std::string("DROP TABLE ") + kMarker, tmp);
        run(copy, "PRAGMA application_id=0", tmp);
    }
    syncPath(tmp, false);

    if (QFileInfo::exists(d.path)) {
        // Everything the old database holds goes into its file first: a log
        // left beside the new file would be played into it at the next open.
        {
            Sqlite old;
            openSqlite(old, d.path, SQLITE_OPEN_READWRITE);
            run(old, "PRAGMA wal_checkpoint(TRUNCATE)", d.path);
            run(old, "PRAGMA journal_mode=DELETE", d.path);
        }
        const QString aside = d.path + ".reemplazada-" + stamp();
        if (::link(QFile::encodeName(d.path).constData(), QFile::encodeName(aside).constData()) !=
            0)
            throw runtime_error("No se puede guardar la base de datos anterior como " +
                                text(aside) + ": " + strerror(errno));
        std::fprintf(stderr, "La base de datos anterior queda en %s\n", qPrintable(aside));
    }
    QFile::remove(d.path + "-wal");
    QFile::remove(d.path + "-shm");
    renameInto(tmp, d.path);
    // Sessions belong to the data they were opened on: everyone logs in again.
    Database database(d);
    removeWithJournals(database.sessionPath());
}

// ---- PostgreSQL ----------------------------------------------------------------------------

// A libpq connection string; the password is never part of it (PGPASSWORD
// carries it, in the tool's environment only).
QString conninfo(const DatabaseConfig& d, const QString& dbname) {
    const auto quoted = [](QString v) {
        v.replace('\\', "\\\\").replace('\'', "\\'");
        return "'" + v + "'";
    };
    QStringList parts;
    if (!d.host.isEmpty()) parts << "host=" + quoted(d.host);
    parts << "port=" + QString::number(d.port) << "dbname=" + quoted(dbname);
    if (!d.user.isEmpty()) parts << "user=" + quoted(d.user);
    // Qt's connect options are libpq keywords separated by semicolons.
    for (const QString& o : d.options.split(';', Qt::SkipEmptyParts)) {
        const QString key = o.section('=', 0, 0).trimmed();
        if (!key.isEmpty()) parts << key + "=" + quoted(o.section('=', 1).trimmed());
    }
    return parts.join(' ');
}

struct Outcome {
    int code = -1;
    QByteArray out, err;
};

// Runs a PostgreSQL tool from an argument list, no shell in between.
Outcome tool(const DatabaseConfig& d, const QString& program, const QStringList& args) {
    const QString exe = QStandardPaths::findExecutable(program);
    if (exe.isEmpty())
        throw runtime_error("No se encontró " + text(program) +
                            "; instale el paquete postgresql-client");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("PGPASSWORD");
    if (!d.password.isEmpty()) env.insert("PGPASSWORD", d.password);
    p.setProcessEnvironment(env);
    p.start(exe, args);
    if (!p.waitForStarted(30000)) throw runtime_error("No se pudo ejecutar " + text(exe));
    p.closeWriteChannel();
    p.waitForFinished(-1);
    Outcome o;
    o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    o.out = p.readAllStandardOutput();
    o.err = p.readAllStandardError().trimmed();
    return o;
}

void backupPostgres(const DatabaseConfig& d, const QString& tmp) {
    QFile::remove(tmp);
    const Outcome o = tool(
        d, "pg_dump",
        {"--format=custom", "--no-password", "--file=" + tmp, "--dbname=" + conninfo(d, d.dbname)});
    if (o.code != 0) {
        QFile::remove(tmp);
        throw runtime_error("pg_dump no pudo respaldar la base de datos " +
                            std::to_string(d.index) + ": " + o.err.toStdString());
    }
}

// The database a custom-format dump was taken from; refuses one that is not
// whole (every entry and its data are read through).
std::string checkPgDump(const DatabaseConfig& d, const QString& file) {
    const std::string what = "El archivo " + text(file);
    if (!QFileInfo(file).isFile()) throw runtime_error(what + " no existe");
    const Outcome list = tool(d, "pg_restore", {"--list", file});
    if (list.code != 0)
        throw runtime_error(what + " no es un respaldo de PostgreSQL: " + list.err.toStdString());
    const QRegularExpression named(QStringLiteral("^;\\s+dbname:\\s*(.+)$"),
                                   QRegularExpression::MultilineOption);
    const auto m = named.match(QString::fromUtf8(list.out));
    if (!m.hasMatch()) throw runtime_error(what + " no indica de qué base de datos es");
    const Outcome whole = tool(d, "pg_restore", {"--file=/dev/null", file});
    if (whole.code != 0)
        throw runtime_error(what + " está incompleto o dañado: " + whole.err.toStdString());
    return m.captured(1).trimmed().toStdString();
}

QString identifier(const QString& name) {
    return "\"" + QString(name).replace('"', "\"\"") + "\"";
}

void restorePostgres(const DatabaseConfig& d, const QString& file) {
    const QString connection = QStringLiteral("zs_restore");
    struct Drop {
        QString name;
        ~Drop() { QSqlDatabase::removeDatabase(name); }
    } drop{connection};
    QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    admin.setHostName(d.host);
    admin.setPort(d.port);
    admin.setUserName(d.user);
    admin.setPassword(d.password);
    admin.setConnectOptions(d.options);
    admin.setDatabaseName(QStringLiteral("postgres"));
    if (!admin.open())
        throw runtime_error("No se puede conectar con PostgreSQL: " +
                            text(admin.lastError().text()));
    // Statements on databases themselves cannot be prepared; they take names only.
    const auto sql = [&admin](const QString& statement, const QVariantList& values = {}) {
        QSqlQuery q(admin);
        bool ok;
        if (values.isEmpty()) {
            ok = q.exec(statement);
        } else {
            q.prepare(statement);
            for (const QVariant& v : values) q.addBindValue(v);
            ok = q.exec();
        }
        if (!ok) throw runtime_error(text(q.lastError().text()));
        return q;
    };
    // Restoring makes a database beside the live one and renames both, which
    // takes CREATEDB; without it PostgreSQL's own refusal would name no remedy.
    {
        QSqlQuery right =
            sql("SELECT rolcreatedb OR rolsuper FROM pg_roles WHERE rolname = "
                "current_user");
        if (right.next() && !right.value(0).toBool())
            throw runtime_error("El usuario " + text(d.user) +
                                " de PostgreSQL no tiene el permiso CREATEDB, que restaurar "
                                "necesita; concédalo como administrador de PostgreSQL: ALTER "
                                "ROLE " +
                                text(d.user) + " CREATEDB");
    }
    // Only clients count: an autovacuum worker visits a database that was just
    // written, and PostgreSQL ends it by itself for the rename.
    const auto othersOn = [&](const QString& db) {
        QSqlQuery q =
            sql("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = ? AND pid <> "
                "pg_backend_pid() AND backend_type = 'client backend'",
                {db});
        return q.next() ? q.value(0).toLongLong() : 0;
    };
    if (othersOn(d.dbname) > 0)
        throw runtime_error("La base de datos " + std::to_string(d.index) + " (" + text(d.dbname) +
                            ") está en uso: detenga los servidores (y toda otra conexión a ella) "
                            "antes de restaurar");
    const QString tmp = (d.dbname + "_restaurando").left(63);
    sql("DROP DATABASE IF EXISTS " + identifier(tmp));
    sql("CREATE DATABASE " + identifier(tmp) + " TEMPLATE template0");
    const Outcome o = tool(d, "pg_restore",
                           {"--no-owner", "--no-acl", "--exit-on-error", "--single-transaction",
                            "--no-password", "--dbname=" + conninfo(d, tmp), file});
    if (o.code != 0) {
        sql("DROP DATABASE IF EXISTS " + identifier(tmp));
        throw runtime_error("pg_restore no pudo restaurar " + text(file) + ": " +
                            o.err.toStdString());
    }
    QSqlQuery exists = sql("SELECT 1 FROM pg_database WHERE datname = ?", {d.dbname});
    if (exists.next()) {
        const QString aside = (d.dbname + "_reemplazada_" + stamp().toLower()).left(63);
        if (othersOn(d.dbname) > 0) {
            sql("DROP DATABASE IF EXISTS " + identifier(tmp));
            throw runtime_error("La base de datos " + text(d.dbname) +
                                " se empezó a usar durante la restauración; no se reemplazó");
        }
        sql("ALTER DATABASE " + identifier(d.dbname) + " RENAME TO " + identifier(aside));
        try {
            sql("ALTER DATABASE " + identifier(tmp) + " RENAME TO " + identifier(d.dbname));
        } catch (...) {
            sql("ALTER DATABASE " + identifier(aside) + " RENAME TO " + identifier(d.dbname));
            throw;
        }
        std::fprintf(stderr, "La base de datos anterior queda como %s\n", qPrintable(aside));
    } else {
        sql("ALTER DATABASE " + identifier(tmp) + " RENAME TO " + identifier(d.dbname));
    }
}

// ---- naming and pruning --------------------------------------------------------------------

QString extension(const DatabaseConfig& d) {
    return d.driver == Driver::Postgres ? QStringLiteral("pgdump") : QStringLiteral("sqlite");
}

// A database's backups in `dir`, oldest first: by time, then by the number
// that follows it (none counts as 1).
std::vector<std::tuple<QString, int, QString>> backupsIn(const QString& dir, const QString& stem,
                                                         const QString& ext) {
    const QRegularExpression pattern("^" + QRegularExpression::escape(stem) +
                                     "-(\\d{8}T\\d{6}Z)(?:-(\\d+))?\\." + ext + "$");
    std::vector<std::tuple<QString, int, QString>> found;
    for (const QString& name : QDir(dir).entryList(QDir::Files)) {
        const auto m = pattern.match(name);
        if (m.hasMatch())
            found.emplace_back(m.captured(1), m.captured(2).isEmpty() ? 1 : m.captured(2).toInt(),
                               QDir(dir).filePath(name));
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::string backupStem(const ServerConfig& config, int index) {
    const DatabaseConfig& d = config.databases.at(static_cast<std::size_t>(index));
    QString stem = slug(d.name);
    if (stem.isEmpty()) stem = QStringLiteral("base");
    // Two databases whose names read alike keep their backups apart.
    for (const DatabaseConfig& other : config.databases)
        if (other.index != index && slug(other.name) == slug(d.name)) {
            stem += "-" + QString::number(index);
            break;
        }
    return stem.toStdString();
}

std::vector<QString> backupDatabases(const ServerConfig& config, const QString& dirText, int keep,
                                     std::optional<int> only) {
    if (dirText.isEmpty())
        throw runtime_error("Indique la carpeta de los respaldos, o dir en la sección [backup]");
    if (only && (*only < 0 || *only >= static_cast<int>(config.databases.size())))
        throw runtime_error("La base de datos " + std::to_string(*only) + " no existe");
    const QString dir = QFileInfo(dirText).absoluteFilePath();
    if (!QDir().mkpath(dir)) throw runtime_error("No se puede crear la carpeta " + text(dir));
    std::vector<QString> written;
    for (const DatabaseConfig& d : config.databases) {
        if (only && d.index != *only) continue;
        const QString stem = QString::fromStdString(backupStem(config, d.index));
        const QString ext = extension(d);
        // A second backup within the same second gets the next number, also
        // when older ones of that second were pruned: names never go back.
        const QString when = stamp();
        int last = 0;
        for (const auto& [time, n, path] : backupsIn(dir, stem, ext))
            if (time == when) last = std::max(last, n);
        const QString final = QDir(dir).filePath(
            stem + "-" + when + (last == 0 ? QString() : "-" + QString::number(last + 1)) + "." +
            ext);
        // A hidden name until the copy is whole: pruning and restore never see a part.
        const QString tmp = QDir(dir).filePath("." + QFileInfo(final).fileName() + ".parte");
        try {
            if (d.driver == Driver::Postgres)
                backupPostgres(d, tmp);
            else
                backupSqlite(d, tmp);
            syncPath(tmp, false);
            renameInto(tmp, final);
        } catch (...) {
            removeWithJournals(tmp);
            throw;
        }
        written.push_back(final);
        if (keep > 0) {
            const auto all = backupsIn(dir, stem, ext);
            for (std::size_t i = 0; i + static_cast<std::size_t>(keep) < all.size(); ++i)
                QFile::remove(std::get<2>(all[i]));
        }
    }
    return written;
}

int restoreDatabase(const ServerConfig& config, const QString& file, std::optional<int> into) {
    if (into && (*into < 0 || *into >= static_cast<int>(config.databases.size())))
        throw runtime_error("La base de datos " + std::to_string(*into) + " no existe");
    QFile f(file);
    if (!QFileInfo(file).isFile() || !f.open(QIODevice::ReadOnly))
        throw runtime_error("El archivo " + text(file) + " no existe o no se puede leer");
    const bool dump = f.read(5) == "PGDMP";  // pg_dump's custom format
    f.close();
    // Whose backup the file is, and where it goes: the database named, or the one it was taken of.
    const DatabaseConfig* target =
        into ? &config.databases[static_cast<std::size_t>(*into)] : nullptr;
    if (dump) {
        const DatabaseConfig* pg = target;
        if (!pg)
            for (const DatabaseConfig& d : config.databases)
                if (d.driver == Driver::Postgres) {
                    pg = &d;
                    break;
                }
        if (!pg || pg->driver != Driver::Postgres)
            throw runtime_error("El archivo " + text(file) +
                                " es un respaldo de PostgreSQL y la base de datos de destino no "
                                "es de PostgreSQL");
        const std::string from = checkPgDump(*pg, file);
        if (!target)
            for (const DatabaseConfig& d : config.databases)
                if (d.driver == Driver::Postgres && d.dbname.toStdString() == from) target = &d;
        if (!target || target->dbname.toStdString() != from)
            throw runtime_error("El archivo " + text(file) +
                                " es un respaldo de la base de datos " + from + ", no de " +
                                (target ? text(target->dbname) : "ninguna de esta configuración"));
        restorePostgres(*target, file);
        return target->index;
    }
    if (target && target->driver == Driver::Postgres)
        throw runtime_error("El archivo " + text(file) +
                            " no es un respaldo de PostgreSQL (pg_dump en formato custom)");
    const SqliteBackup from = checkSqliteBackup(file);
    if (!target)
        for (const DatabaseConfig& d : config.databases)
            if (d.driver == Driver::Sqlite && d.name.toStdString() == from.name) target = &d;
    if (!target || target->driver != Driver::Sqlite || target->name.toStdString() != from.name)
        throw runtime_error("El archivo " + text(file) + " es un respaldo de la base de datos \"" +
                            from.name + "\", no de " +
                            (target ? "\"" + text(target->name) + "\""
                                    : std::string("ninguna de esta configuración")));
    restoreSqlite(*target, file);
    return target->index;
}

UseLock::UseLock(const DatabaseConfig& database) {
    if (database.driver != Driver::Sqlite) return;
    fd_ = lockFile(database, LOCK_SH);
    if (fd_ < 0)
        throw runtime_error("La base de datos " + std::to_string(database.index) +
                            " se está restaurando; espere a que termine");
}

UseLock::~UseLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace zs
