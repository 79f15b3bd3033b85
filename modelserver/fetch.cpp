#include "fetch.h"

#include "util.h"

#include "dataset/jsontext.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>

#include <deque>
#include <memory>
#include <stdexcept>

namespace zs {
namespace {

void appendValue(std::string& out, Kind kind, const QVariant& v, bool postgres) {
    // PostgreSQL's to_char always writes the milliseconds; drop ".000".
    if (postgres && (kind == Kind::Timestamp || kind == Kind::DateTime) &&
        v.typeId() == QMetaType::QString) {
        QString s = v.toString();
        if (s.size() == 23 && s.endsWith(QLatin1String(".000"))) {
            s.chop(4);
            ds::appendPacketValue(out, kind, s);
            return;
        }
    }
    ds::appendPacketValue(out, kind, v);
}

// A layout's order as SQL that sorts alike on both databases: every term puts
// its nulls first (PostgreSQL would put them last, SQLite first), and a term
// marked {BIN} is a text compared by code points, whatever the database's locale.
// The client takes "the last irrigation" from this order.
std::string orderBy(const Database& database, const std::string& terms) {
    static const std::string mark = "{BIN}";
    std::string out;
    size_t from = 0;
    while (from <= terms.size()) {
        size_t to = terms.find(',', from);
        if (to == std::string::npos) to = terms.size();
        std::string term = terms.substr(from, to - from);
        while (!term.empty() && term.front() == ' ') term.erase(0, 1);
        while (!term.empty() && term.back() == ' ') term.pop_back();
        const bool text = term.size() > mark.size() &&
                          term.compare(term.size() - mark.size(), mark.size(), mark) == 0;
        if (text) {
            term.resize(term.size() - mark.size());
            while (!term.empty() && term.back() == ' ') term.pop_back();
            term += database.byCodePoint();
        }
        if (!out.empty()) out += ", ";
        out += term + " NULLS FIRST";
        from = to + 1;
    }
    return out;
}

int placeholderCount(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '?';
    return n;
}

// Rows a PostgreSQL cursor hands over per round trip: a few hundred kilobytes
// of packet at most, and few enough trips that a large tree is not slower
// than one read whole.
constexpr int kBatch = 1000;
// Rows an SQLite statement is stepped ahead by.
constexpr int kAhead = 64;

struct Row {
    std::string key, parent;
    std::vector<std::string> parts;  // text around the nested tables
};

}  // namespace

struct TreeStream::Level {
    const Table* table = nullptr;
    std::vector<std::unique_ptr<Level>> children;  // one per nested field, in field order
    QSqlQuery query;                               // SQLite: the statement being stepped
    std::string cursor;                            // PostgreSQL: the cursor's name
    std::deque<Row> rows;                          // read, not yet written
    bool exhausted = false;
    int keyIndex = -1, parentIndex = -1;
};

struct TreeStream::Frame {
    Level* level = nullptr;
    std::string parentKey;
    bool scoped = false;  // only the rows under parentKey; the root takes all
    bool first = true;
    bool inRow = false;
    std::size_t part = 0;  // of `row`, the next to write
    Row row;
};

namespace {

std::string sqlOf(const Database& database, TreeStream::Level& level, const Table& t, bool nested) {
    std::string sql = "SELECT ";
    int col = 0;
    for (const Field& f : t.fields) {
        if (f.kind == Kind::Nested) continue;
        if (col) sql += ", ";
        const bool ts = f.kind == Kind::Timestamp || f.kind == Kind::DateTime;
        sql += database.selectExpr(f.select.empty() ? "t." + f.name : f.select, ts);
        if (f.name == t.keyField) level.keyIndex = col;
        ++col;
    }
    if (nested) {
        // Without the tree's order the children of one parent could not be
        // taken as they come.
        if (t.treeOrder.empty() || t.parentColumn.empty())
            throw std::logic_error("nested table " + t.sqlTable + " without its tree order");
        level.parentIndex = col;
        sql += ", t." + t.parentColumn;
    }
    return sql + " FROM " + t.from + " ORDER BY " +
           orderBy(database, nested ? t.treeOrder : t.orderBy);
}

// The scope as an SQL literal, quoted by the driver, for a cursor's
// declaration (PostgreSQL takes no bound values there).
QString literal(QSqlDatabase& db, const QVariant& scope) {
    QSqlField field(QString(), scope.metaType());
    field.setValue(scope);
    return db.driver()->formatValue(field);
}

void open(Database& database, QSqlDatabase& db, TreeStream::Level& level, const Table& t,
          const QVariant& scope, bool nested, int& cursors) {
    level.table = &t;
    for (const Field& f : t.fields)
        if (f.kind == Kind::Nested) {
            level.children.push_back(std::make_unique<TreeStream::Level>());
            open(database, db, *level.children.back(), *f.nested, scope, true, cursors);
        }
    const std::string sql = sqlOf(database, level, t, nested);
    if (database.postgres()) {
        std::string declared;
        const std::string value = placeholderCount(sql) ? literal(db, scope).toStdString() : "";
        for (char c : sql) {
            if (c == '?')
                declared += value;
            else
                declared += c;
        }
        level.cursor = "zs_tree" + std::to_string(cursors++);
        execSql(db, "DECLARE " + level.cursor + " NO SCROLL CURSOR FOR " + declared);
        return;
    }
    level.query = prepare(db, sql);
    for (int i = placeholderCount(t.from); i > 0; --i) level.query.addBindValue(scope);
    exec(level.query);
}

Row render(const TreeStream::Level& level, const QSqlQuery& q, bool postgres) {
    Row row;
    std::string part = "[";
    int c = 0;
    bool first = true;
    for (const Field& f : level.table->fields) {
        if (!first) part += ',';
        first = false;
        if (f.kind == Kind::Nested) {
            row.parts.push_back(std::move(part));
            part.clear();
            continue;
        }
        appendValue(part, f.kind, q.value(c), postgres);
        ++c;
    }
    part += ']';
    row.parts.push_back(std::move(part));
    if (level.keyIndex >= 0) row.key = q.value(level.keyIndex).toString().toStdString();
    if (level.parentIndex >= 0) row.parent = q.value(level.parentIndex).toString().toStdString();
    return row;
}

// The level's next row, read when none is waiting; null past its last.
Row* peek(Database& database, QSqlDatabase& db, TreeStream::Level& level) {
    if (level.rows.empty() && !level.exhausted) {
        const bool pg = database.postgres();
        if (pg) {
            // Each batch is read whole before another level's is asked for:
            // a connection carries one result at a time.
            QSqlQuery q(db);
            q.setForwardOnly(true);
            const std::string sql =
                "FETCH FORWARD " + std::to_string(kBatch) + " FROM " + level.cursor;
            if (!q.exec(QString::fromStdString(sql))) execFailed(q, sql);
            while (q.next()) level.rows.push_back(render(level, q, pg));
            level.exhausted = level.rows.size() < static_cast<std::size_t>(kBatch);
        } else {
            for (int i = 0; i < kAhead; ++i) {
                if (!level.query.next()) {
                    if (level.query.lastError().isValid())
                        execFailed(level.query, level.query.lastQuery().toStdString());
                    level.exhausted = true;
                    level.query.finish();
                    break;
                }
                level.rows.push_back(render(level, level.query, pg));
            }
        }
    }
    return level.rows.empty() ? nullptr : &level.rows.front();
}

// A level, or one below it, with rows that found no parent.
bool leftover(Database& database, QSqlDatabase& db, TreeStream::Level& level) {
    if (peek(database, db, level)) return true;
    for (const auto& c : level.children)
        if (leftover(database, db, *c)) return true;
    return false;
}

void finishQueries(TreeStream::Level& level) {
    level.query.finish();
    for (const auto& c : level.children) finishQueries(*c);
}

}  // namespace

void appendFields(std::string& out, const Table& t) {
    out += '[';
    bool first = true;
    for (const Field& f : t.fields) {
        if (!first) out += ',';
        first = false;
        ds::appendFieldEntry(out, QString::fromStdString(f.name), f.kind, f.size, f.required,
                             f.key);
        if (f.kind == Kind::Nested) {
            out += ",\"fields\":";
            appendFields(out, *f.nested);
        }
        out += '}';
    }
    out += ']';
}

TreeStream::TreeStream(Database& database, const Table& root, const QVariant& scope)
    : database_(database), db_(database.connection()), root_(root), top_(new Level) {
    // One snapshot for all the levels, so a change committed while the packet
    // is written cannot show a child without its parent.
    execSql(db_, database.postgres() ? "BEGIN TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY"
                                     : "BEGIN");
    open_ = true;
    try {
        int cursors = 0;
        open(database_, db_, *top_, root, scope, false, cursors);
    } catch (...) {
        close(false);
        throw;
    }
}

TreeStream::~TreeStream() {
    close(false);
}

bool TreeStream::finished() const {
    return done_;
}

void TreeStream::close(bool commit) {
    if (!open_) return;
    open_ = false;
    stack_.clear();
    if (top_) finishQueries(*top_);
    top_.reset();
    if (commit) {
        execSql(db_, "COMMIT");
        return;
    }
    QSqlQuery(db_).exec(QStringLiteral("ROLLBACK"));
}

bool TreeStream::next(std::string& out, std::size_t want) {
    if (done_) return false;
    if (!open_) throw std::logic_error("tree stream used after an error");
    try {
        if (!started_) {
            started_ = true;
            out += "{\"fields\":";
            appendFields(out, root_);
            out += ",\"rows\":[";
            Frame root;
            root.level = top_.get();
            stack_.push_back(std::move(root));
        }
        while (!stack_.empty()) {
            if (out.size() >= want) return true;
            Frame& f = stack_.back();
            if (!f.inRow) {
                Row* r = peek(database_, db_, *f.level);
                if (!r || (f.scoped && r->parent != f.parentKey)) {
                    stack_.pop_back();
                    if (!stack_.empty()) out += ']';
                    continue;
                }
                if (!f.first) out += ',';
                f.first = false;
                f.row = std::move(*r);
                f.level->rows.pop_front();
                f.part = 0;
                f.inRow = true;
            }
            out += f.row.parts[f.part];
            if (f.part + 1 == f.row.parts.size()) {
                f.inRow = false;
                continue;
            }
            Frame inner;
            inner.level = f.level->children[f.part].get();
            inner.parentKey = f.row.key;
            inner.scoped = true;
            ++f.part;
            out += '[';
            stack_.push_back(std::move(inner));
        }
        // Every row has found its place: one left over means the levels' orders
        // disagree, and the packet would silently lack it.
        if (leftover(database_, db_, *top_))
            throw std::logic_error("rows of " + root_.sqlTable +
                                   "'s tree out of their parents' order");
        out += "]}";
        close(true);
        done_ = true;
        return false;
    } catch (...) {
        close(false);
        throw;
    }
}

std::string fetchTree(Database& database, const Table& root, const QVariant& scope) {
    TreeStream stream(database, root, scope);
    std::string out;
    while (stream.next(out, std::string::npos)) {
    }
    return out;
}

std::string flatPacket(const Table& t, const std::vector<std::vector<QVariant>>& rows) {
    std::string out = "{\"fields\":";
    appendFields(out, t);
    out += ",\"rows\":[";
    for (size_t r = 0; r < rows.size(); ++r) {
        if (r) out += ',';
        out += '[';
        for (size_t i = 0; i < t.fields.size(); ++i) {
            if (i) out += ',';
            ds::appendPacketValue(out, t.fields[i].kind,
                                  i < rows[r].size() ? rows[r][i] : QVariant());
        }
        out += ']';
    }
    out += "]}";
    return out;
}

}  // namespace zs
