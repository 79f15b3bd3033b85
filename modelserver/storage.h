// Storage: one crop database (SQLite file or PostgreSQL database) reached through
// Qt SQL. Qt SQL connections belong to the thread that opened them, and the HTTP
// server answers on a pool of threads, so each thread opens its own connection.
// Everything here binds its values; no text from a request is ever spliced in.
#pragma once

#include "config.h"
#include "util.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

namespace zs {

class Database {
  public:
    explicit Database(DatabaseConfig config);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const DatabaseConfig& config() const { return config_; }
    bool postgres() const { return config_.driver == Driver::Postgres; }

    // This thread's connection, opened on first use. Throws ServiceError(503).
    QSqlDatabase connection();
    // This thread's connection to where the sessions live. On PostgreSQL that is
    // connection() itself: row locks keep logins clear of a running apply. On
    // SQLite it is a file of its own beside the crop file (sessionPath()), so a
    // long apply holding the crop file's write lock does not hold up logins.
    QSqlDatabase sessionConnection();
    QString sessionPath() const;  // empty on PostgreSQL

    // Runs the numbered migrations that are missing. Returns true when the
    // database was empty (no schema at all) before the call. Safe when several
    // server processes start together on one PostgreSQL database.
    bool migrate(const std::function<void(Database&)>& seedWhenFresh = {});

    // SQL text helpers for the two dialects.
    std::string selectExpr(const std::string& expr, bool timestamp) const;
    std::string forUpdate() const { return postgres() ? " FOR UPDATE" : ""; }
    // Texts compared by code points, so both databases sort them alike whatever
    // PostgreSQL's locale (SQLite compares the UTF-8 bytes, which is the same order).
    std::string byCodePoint() const { return postgres() ? " COLLATE \"C\"" : " COLLATE BINARY"; }
    // A timestamp value bound as text: SQLite keeps the canonical text, PostgreSQL casts it.
    std::string tsParam() const { return postgres() ? "CAST(? AS TIMESTAMP)" : "?"; }

  private:
    DatabaseConfig config_;
    QString prefix_;
};

// What a caller can do about a failed statement. Retry: a deadlock, a
// serialisation failure or a busy SQLite file; the whole transaction may run
// again. Duplicate: a unique key was already taken. Lost: the connection to
// PostgreSQL broke (the server restarted or went away); a new connection may
// serve the request once more.
enum class Failure { Other, Retry, Duplicate, Lost };
Failure classify(const QSqlError& error, const QSqlDriver* driver = nullptr);

// The statement and the driver's text, on the server's stderr: never in an answer.
void logDatabaseError(const std::string& what, const QSqlError& error);

inline const char* const kDatabaseAway =
    "La base de datos no está disponible en este momento; intente de nuevo en unos momentos";
inline const char* const kInternalError =
    "Error interno del servidor; el detalle quedó en el registro del servidor";

// A failed statement. A client reads only the generic text; the detail was logged.
class DatabaseError : public ServiceError {
  public:
    explicit DatabaseError(Failure failure)
        : ServiceError(failure == Failure::Lost ? 503 : 500,
                       failure == Failure::Lost ? kDatabaseAway : kInternalError),
          failure_(failure) {}
    Failure failure() const { return failure_; }

  private:
    Failure failure_;
};

// Prepares and runs; throws DatabaseError (the detail logged) on failure.
QSqlQuery prepare(QSqlDatabase& db, const std::string& sql);
void exec(QSqlQuery& q);
void execSql(QSqlDatabase& db, const std::string& sql);
// For a query run by other means: throws as exec() does for its error.
[[noreturn]] void execFailed(const QSqlQuery& q, const std::string& sql);

// Runs `request` once more when its connection to PostgreSQL broke under it
// (the pooled connection outlived a database restart): the second run opens a
// new one. Safe for every route: reads repeat, an apply that broke was rolled
// back (or, committed, is answered from its request key), a login opens one
// session more.
template <class Request>
void onceMoreIfLost(Request&& request) {
    try {
        request();
    } catch (const DatabaseError& e) {
        if (e.failure() != Failure::Lost) throw;
        request();
    }
}

// Runs `attempt` (which opens its own transaction) again when it fails with
// Failure::Retry, after a short random pause, a few times at most; then 503.
template <class Attempt>
auto retrying(Attempt&& attempt) -> decltype(attempt()) {
    constexpr int kTries = 8;
    thread_local std::minstd_rand random{std::random_device{}()};
    for (int i = 1;; ++i) {
        try {
            return attempt();
        } catch (const DatabaseError& e) {
            if (e.failure() != Failure::Retry) throw;
            if (i == kTries)
                throw ServiceError(503,
                                   "La base de datos está ocupada; intente de nuevo en "
                                   "unos momentos");
        }
        // Spread the tries so two transactions that collided do not collide again.
        std::uniform_int_distribution<int> pause(1, 10 * i);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    }
}

// One transaction. SQLite takes the write lock at BEGIN so two writers never
// deadlock upgrading a read lock; the destructor rolls back unless committed.
class Transaction {
  public:
    Transaction(Database& database, QSqlDatabase& db);
    ~Transaction();
    void commit();
    // Per-record undo inside the transaction.
    void savepoint();
    void release();
    void rollbackToSavepoint();

  private:
    QSqlDatabase& db_;
    bool open_ = true;
};

}  // namespace zs
