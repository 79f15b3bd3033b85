// A change log that lived outside the tree: put back after a crash, or
// accepted after a send whose answer was lost. Records are matched by the
// value of their key field, since row positions mean nothing across fetches.
#include <nlohmann/json.hpp>

#include <QHash>

#include "dataerror.h"
#include "dataset.h"
#include "table.h"
#include "values.h"

namespace ds {

using json = nlohmann::json;

namespace {

int keyIndex(const Layout& layout) {
    for (int i = 0; i < layout.fields.size(); ++i)
        if (layout.fields[i].isKey()) return i;
    return 0;
}

QString keyText(const QVariant& v) {
    return v.isValid() ? v.toString().trimmed() : QString();
}

QVariant fromJson(const FieldDef& f, const json& v) {
    if (v.is_null()) return {};
    if (v.is_boolean()) return coerce(f, v.get<bool>());
    if (v.is_number_integer()) return coerce(f, qint64(v.get<long long>()));
    if (v.is_number()) return coerce(f, v.get<double>());
    if (!v.is_string())
        throw DataError(QStringLiteral("Valor inválido para el campo %1").arg(f.name));
    const QString text = QString::fromStdString(v.get<std::string>());
    if (f.kind == FieldKind::Timestamp || f.kind == FieldKind::DateTime) {
        const QDateTime dt = parseWallClock(text);
        if (!dt.isValid())
            throw DataError(QStringLiteral("Fecha inválida para el campo %1").arg(f.name));
        return dt;
    }
    return coerce(f, text);
}

// `over` with the named values of `obj` written on it; unknown names are refused.
std::vector<QVariant> withValues(const Layout& layout, std::vector<QVariant> over,
                                 const json& obj) {
    if (obj.is_null()) return over;
    if (!obj.is_object()) throw DataError(QStringLiteral("Registro de cambios inválido"));
    for (const auto& [name, v] : obj.items()) {
        const int i = layout.indexOf(QString::fromStdString(name));
        if (i < 0 || !layout.fields[i].isStored() || layout.fields[i].kind == FieldKind::Nested)
            throw DataError(QStringLiteral("Registro de cambios inválido: campo %1 desconocido")
                                .arg(QString::fromStdString(name)));
        over[size_t(i)] = fromJson(layout.fields[i], v);
    }
    return over;
}

bool sameStored(const Layout& layout, const std::vector<QVariant>& a,
                const std::vector<QVariant>& b) {
    for (int i = 0; i < layout.fields.size(); ++i)
        if (layout.fields[i].isStored() && layout.fields[i].kind != FieldKind::Nested &&
            a[size_t(i)] != b[size_t(i)])
            return false;
    return true;
}

// The stored values of `from` with the calculated and nested slots of `shape`.
std::vector<QVariant> storedOver(const Layout& layout, const std::vector<QVariant>& from,
                                 const std::vector<QVariant>& shape) {
    std::vector<QVariant> v = shape;
    for (int i = 0; i < layout.fields.size(); ++i)
        if (layout.fields[i].isStored() && layout.fields[i].kind != FieldKind::Nested)
            v[size_t(i)] = from[size_t(i)];
    return v;
}

const json& rowsOf(const json& parent) {
    if (!parent.is_array()) throw DataError(QStringLiteral("Registro de cambios inválido"));
    return parent;
}

std::string opOf(const json& rec) {
    if (!rec.is_object() || !rec.contains("op") || !rec["op"].is_string())
        throw DataError(QStringLiteral("Registro de cambios inválido"));
    return rec["op"].get<std::string>();
}

const json* nestedOf(const json& rec, const FieldDef& nf) {
    if (!rec.contains("nested")) return nullptr;
    const json& n = rec["nested"];
    const std::string name = nf.name.toStdString();
    return n.is_object() && n.contains(name) ? &n[name] : nullptr;
}

// The live rows of a table by key text; rows added later are registered by the caller.
struct Index {
    QHash<QString, Row*> live;
    Index(const Table& t, int k) {
        for (const auto& r : t.rows) live.insert(keyText(r->values[size_t(k)]), r.get());
    }
    Row* find(const QString& key) const { return live.value(key, nullptr); }
};

void eraseFrom(std::vector<std::unique_ptr<Row>>& rows, Row* row) {
    for (auto it = rows.begin(); it != rows.end(); ++it)
        if (it->get() == row) {
            rows.erase(it);
            return;
        }
}

void restoreInto(const Layout& layout, Table& table, const json& recs) {
    const int k = keyIndex(layout);
    Index index(table, k);
    const std::vector<QVariant> blank(size_t(layout.fields.size()));
    for (const json& rec : rowsOf(recs)) {
        const std::string op = opOf(rec);
        Row* row = nullptr;
        if (op == "insert") {
            std::vector<QVariant> values =
                withValues(layout, blank, rec.contains("values") ? rec["values"] : json());
            const QString key = keyText(values[size_t(k)]);
            // The server may hold it already (the send before the crash went
            // through): the new record stands in for the fetched one.
            if (Row* old = index.find(key)) eraseFrom(table.rows, old);
            auto fresh = makeRow(layout);
            fresh->values = std::move(values);
            fresh->status = UpdateStatus::Inserted;
            row = fresh.get();
            table.rows.push_back(std::move(fresh));
            index.live.insert(key, row);
        } else if (op == "update" || op == "none" || op == "delete") {
            const std::vector<QVariant> original =
                withValues(layout, blank, rec.contains("original") ? rec["original"] : json());
            const QString key = keyText(original[size_t(k)]);
            row = index.find(key);
            if (op == "delete") {
                auto gone = makeRow(layout);
                gone->values = original;
                gone->status = UpdateStatus::Deleted;
                if (row) {
                    index.live.remove(key);
                    eraseFrom(table.rows, row);
                }
                table.deleted.push_back(std::move(gone));
                continue;
            }
            if (!row) {
                auto back = makeRow(layout);
                back->values = original;
                row = back.get();
                table.rows.push_back(std::move(back));
                index.live.insert(key, row);
            }
            if (op == "update") {
                // The send must carry the originals the change was made on, so
                // the server can tell whether someone changed the record since.
                row->original = std::make_unique<std::vector<QVariant>>(
                    storedOver(layout, original, row->values));
                row->values = withValues(layout, *row->original,
                                         rec.contains("values") ? rec["values"] : json());
                row->status = UpdateStatus::Modified;
            }
        } else {
            throw DataError(QStringLiteral("Registro de cambios inválido: operación %1")
                                .arg(QString::fromStdString(op)));
        }
        row->calcValid = false;
        for (size_t n = 0; n < layout.nestedFields.size(); ++n) {
            const FieldDef& nf = layout.fields[layout.nestedFields[n]];
            if (const json* child = nestedOf(rec, nf))
                restoreInto(*nf.nested, *row->children[n], *child);
        }
    }
}

// The server now holds `server` for this row: it becomes the original, and
// the row stays pending only for what differs from it.
void settle(const Layout& layout, Row& row, const std::vector<QVariant>& server) {
    if (sameStored(layout, row.values, server)) {
        row.original.reset();
        row.status = UpdateStatus::Unmodified;
    } else {
        row.original =
            std::make_unique<std::vector<QVariant>>(storedOver(layout, server, row.values));
        row.status = UpdateStatus::Modified;
    }
    row.calcValid = false;
}

void acceptInto(const Layout& layout, Table& table, const json& recs) {
    const int k = keyIndex(layout);
    Index index(table, k);
    const std::vector<QVariant> blank(size_t(layout.fields.size()));
    for (const json& rec : rowsOf(recs)) {
        const std::string op = opOf(rec);
        std::vector<QVariant> server;
        if (op == "insert") {
            server = withValues(layout, blank, rec.contains("values") ? rec["values"] : json());
        } else if (op == "update" || op == "none" || op == "delete") {
            server = withValues(layout, blank, rec.contains("original") ? rec["original"] : json());
            if (op == "update")
                server =
                    withValues(layout, server, rec.contains("values") ? rec["values"] : json());
        } else {
            throw DataError(QStringLiteral("Registro de cambios inválido: operación %1")
                                .arg(QString::fromStdString(op)));
        }
        const QString key = keyText(server[size_t(k)]);
        auto deletedHere = [&]() -> Row* {
            for (auto& d : table.deleted)
                if (keyText(d->values[size_t(k)]) == key) return d.get();
            return nullptr;
        };
        if (op == "delete") {
            if (Row* d = deletedHere()) eraseFrom(table.deleted, d);
            continue;
        }
        Row* row = index.find(key);
        if (!row) {
            // Deleted here since: the delete still has to reach the server,
            // on the values the server now holds.
            if (Row* d = deletedHere()) {
                d->values = storedOver(layout, server, d->values);
            } else if (op == "insert") {
                auto gone = makeRow(layout);
                gone->values = server;
                gone->status = UpdateStatus::Deleted;
                table.deleted.push_back(std::move(gone));
            }
            continue;
        }
        if (op != "none") settle(layout, *row, server);
        for (size_t n = 0; n < layout.nestedFields.size(); ++n) {
            const FieldDef& nf = layout.fields[layout.nestedFields[n]];
            if (const json* child = nestedOf(rec, nf))
                acceptInto(*nf.nested, *row->children[n], *child);
        }
    }
}

json parseLog(const QByteArray& delta) {
    try {
        json d = json::parse(delta.constData(), delta.constData() + delta.size());
        if (!d.is_object() || !d.contains("rows")) throw DataError(QString());
        return d;
    } catch (const json::exception&) {
        throw DataError(QStringLiteral("Registro de cambios inválido"));
    } catch (const DataError&) {
        throw DataError(QStringLiteral("Registro de cambios inválido"));
    }
}

}  // namespace

void Dataset::restoreChanges(const QByteArray& delta) {
    if (master_) return root()->restoreChanges(delta);
    if (!own_) throw DataError(QStringLiteral("%1: el conjunto de datos está cerrado").arg(name_));
    checkBrowseMode();
    const json d = parseLog(delta);
    restoreInto(*layout_, *own_, d["rows"]);
    notifyTree();
    for (Dataset* detail : details_) detail->followMaster();
}

void Dataset::acceptDelta(const QByteArray& delta) {
    if (master_) return root()->acceptDelta(delta);
    if (!own_) throw DataError(QStringLiteral("%1: el conjunto de datos está cerrado").arg(name_));
    const json d = parseLog(delta);
    acceptInto(*layout_, *own_, d["rows"]);
    notifyTree();
    for (Dataset* detail : details_) detail->followMaster();
}

}  // namespace ds
