// Storage: one crop database (SQLite file or PostgreSQL database) reached through
// Qt SQL. Qt SQL connections belong to the thread that opened them, and the HTTP
// server answers on a pool of threads, so each thread opens its own connection.
// Everything here binds its values; no text from a request is ever spliced in.
#pragma once

#include "config.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <functional>
#include <string>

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
    // A timestamp value bound as text: SQLite keeps the canonical text, PostgreSQL casts it.
    std::string tsParam() const { return postgres() ? "CAST(? AS TIMESTAMP)" : "?"; }

  private:
    DatabaseConfig config_;
    QString prefix_;
};

// Prepares and runs; throws ServiceError(500) with the driver's text on failure.
QSqlQuery prepare(QSqlDatabase& db, const std::string& sql);
void exec(QSqlQuery& q);
void execSql(QSqlDatabase& db, const std::string& sql);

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
