// Backups of the crop databases and putting one back: the `backup` and
// `restore` administration commands.
//
// A backup is taken while the server keeps serving. A SQLite database is
// copied with SQLite's online backup API inside one read transaction, so the
// copy is the database as it was when that transaction began, and writers
// (WAL mode) go on meanwhile; the copy is then marked as ours and as a copy of
// that database. A PostgreSQL database is dumped by pg_dump (custom format),
// which reads one snapshot too. Either is written under a temporary name in
// the folder, flushed to disk and only then renamed to
// "<database>-<YYYYMMDDTHHMMSSZ>.sqlite" or ".pgdump".
//
// A restore needs the database out of use. Every server process, and every
// command that opens a SQLite database, holds a shared lock (flock) on
// "<file>.lock" beside it for as long as it runs; restore takes it exclusively
// or refuses. On PostgreSQL it refuses while any other session is connected to
// the database. The file is checked whole before anything is touched, restored
// into a new database beside the live one, and that one is renamed into place;
// the database it replaces is kept under a "reemplazada" name.
#pragma once

#include "config.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace zs {

// Writes one backup of each database (or of `only`) into `dir`, then, when
// keep > 0, removes that database's older backups beyond the newest `keep`.
// Returns the files written. Throws std::runtime_error with a Spanish message.
std::vector<QString> backupDatabases(const ServerConfig& config, const QString& dir, int keep,
                                     std::optional<int> only = std::nullopt);

// Puts a backup file back as database `into`, or as the database whose backup
// it is. Returns the index of the restored database. Throws std::runtime_error.
int restoreDatabase(const ServerConfig& config, const QString& file,
                    std::optional<int> into = std::nullopt);

// The file name stem of a database's backups: its name in lower-case ASCII.
std::string backupStem(const ServerConfig& config, int index);

// The shared lock of a SQLite database in use; nothing for PostgreSQL.
class UseLock {
  public:
    // Throws std::runtime_error when a restore holds the database.
    explicit UseLock(const DatabaseConfig& database);
    UseLock(UseLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UseLock(const UseLock&) = delete;
    UseLock& operator=(const UseLock&) = delete;
    UseLock& operator=(UseLock&&) = delete;
    ~UseLock();

  private:
    int fd_ = -1;
};

}  // namespace zs
