// Writes data packets (docs/packets.md) straight from SQL results: rows become
// JSON text as they are read, children are placed under their parent as the
// cursors of all levels advance together, and no JSON document is ever built
// in memory.
#pragma once

#include "layouts.h"
#include "storage.h"

#include <QVariant>

#include <memory>
#include <string>
#include <vector>

namespace zs {

void appendFields(std::string& out, const Table& table);

// A provider's tree, read in one snapshot and handed out a piece at a time.
//
// Every level is read by its own cursor in the order its rows appear in the
// packet (a nested table's tree order sorts by its ancestors first), so
// writing the packet only ever holds a few rows of each level, however large
// the tree. On PostgreSQL each level is a server-side cursor read in batches;
// on SQLite a statement stepped row by row. The snapshot (a read transaction)
// lasts until the packet is written or the stream is dropped.
class TreeStream {
  public:
    // Opens the snapshot and the cursors. Every "?" in the tables' FROM takes
    // `scope`. Throws DatabaseError / ServiceError like any query.
    TreeStream(Database& database, const Table& root, const QVariant& scope);
    ~TreeStream();
    TreeStream(const TreeStream&) = delete;
    TreeStream& operator=(const TreeStream&) = delete;

    // Appends the packet's next text to `out` until it holds at least `want`
    // bytes or the packet ends; returns false once the packet is complete
    // (the snapshot is then closed). Throws on a database error, and on rows
    // that fit nowhere in the tree, which would otherwise be lost silently.
    bool next(std::string& out, std::size_t want);
    bool finished() const;

    struct Level;

  private:
    struct Frame;
    void close(bool commit);

    Database& database_;
    QSqlDatabase db_;
    const Table& root_;
    std::unique_ptr<Level> top_;
    std::vector<Frame> stack_;
    bool started_ = false, open_ = false, done_ = false;
};

// The whole packet of a provider's tree, for callers that want it in one piece.
std::string fetchTree(Database& database, const Table& root, const QVariant& scope);
// A packet of a flat layout from values in field order (null QVariant = null).
std::string flatPacket(const Table& table, const std::vector<std::vector<QVariant>>& rows);

}  // namespace zs
