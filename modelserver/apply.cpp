#include "apply.h"

#include "layouts.h"
#include "util.h"

#include <sodium.h>

#include <QDateTime>
#include <QSqlError>

#include <cmath>
#include <map>
#include <mutex>

namespace zs {
namespace {

using nlohmann::json;

const char* const kModified = "El registro fue modificado por otro usuario";
const char* const kDeleted = "El registro fue eliminado por otro usuario";
const char* const kParentRefused = "No se aplicó porque su registro superior fue rechazado";
const char* const kForeignGauge =
    "El pluviómetro indicado para la parcela no es uno de sus pluviómetros";

struct Abort {};

struct Refusal {
    long long id;
    std::string message;
};

[[noreturn]] void bad(const std::string& message) {
    throw ServiceError(400, message);
}

std::string where(const Table& t) {
    return " en " + t.sqlTable;
}

std::string record(long long id, const Table& t) {
    return "el registro " + std::to_string(id) + " de " + t.sqlTable;
}

long long rowId(const json& row) {
    if (!row.is_object()) bad("Cada registro del delta debe ser un objeto");
    auto it = row.find("id");
    if (it == row.end() || !it->is_number_integer()) bad("Registro del delta sin \"id\" numérico");
    return it->get<long long>();
}

std::string rowOp(const json& row) {
    auto it = row.find("op");
    if (it == row.end() || !it->is_string()) bad("Registro del delta sin \"op\"");
    return *it;
}

const json& member(const json& row, const char* name) {
    static const json empty = json::object();
    auto it = row.find(name);
    if (it == row.end()) return empty;
    if (!it->is_object()) bad(std::string("\"") + name + "\" debe ser un objeto");
    return *it;
}

// A value of the field's kind. New values must also be sane (finite numbers of
// a sensible size, dates in a sensible range); originals are only compared, and
// may hold whatever an older server stored. No text may hold a NUL.
void checkKind(const Field& f, const json& v, bool newValue) {
    if (v.is_null()) return;
    switch (f.kind) {
        case Kind::Text:
        case Kind::Blob:
            if (!v.is_string()) bad("El campo " + f.name + " debe ser un texto");
            if (hasNul(v.get_ref<const std::string&>()))
                bad("El campo " + f.name + " contiene un carácter nulo");
            break;
        case Kind::Int16:
        case Kind::Int32: {
            if (!v.is_number_integer()) bad("El campo " + f.name + " debe ser un número entero");
            const long long n = v.get<long long>();
            const long long lim = f.kind == Kind::Int16 ? 32767 : 2147483647LL;
            if (n > lim || n < -lim - 1 ||
                (v.is_number_unsigned() &&
                 v.get<unsigned long long>() > static_cast<unsigned long long>(lim)))
                bad("El valor de " + f.name + " está fuera de rango");
            break;
        }
        case Kind::Double:
            if (!v.is_number()) bad("El campo " + f.name + " debe ser un número");
            if (newValue && !saneNumber(v.get<double>()))
                bad("El campo " + f.name + " " + numberRangeText());
            break;
        case Kind::Timestamp:
        case Kind::DateTime: {
            if (!v.is_string())
                bad("El campo " + f.name + " debe ser una fecha AAAA-MM-DDTHH:MM:SS");
            const auto t = parseTimestamp(v.get_ref<const std::string&>());
            if (!t) bad("El campo " + f.name + " debe ser una fecha AAAA-MM-DDTHH:MM:SS");
            if (newValue && !saneDate(*t)) bad("El campo " + f.name + " " + dateRangeText());
            break;
        }
        case Kind::Boolean:
            if (!v.is_boolean()) bad("El campo " + f.name + " debe ser verdadero o falso");
            break;
        case Kind::Nested:
            bad("El campo " + f.name + " es una tabla anidada");
    }
}

// Every name must be a field of the layout, with a value of its kind. Fields
// that are not stored (the user's PASSWORD) may appear in originals and are
// then not compared.
void checkFields(const Table& t, const json& values, const char* part) {
    const bool newValues = std::string_view(part) == "values";
    for (auto it = values.begin(); it != values.end(); ++it) {
        const Field* f = t.field(it.key());
        if (!f || f->kind == Kind::Nested)
            bad("El campo " + it.key() + " no existe" + where(t) + " (" + part + ")");
        checkKind(*f, *it, newValues);
    }
}

// A record no grower could mean (an irrigation without its start, a reading
// without its date or depth, a plot without a name): a required field that an
// insert leaves out or empty, or that an update empties, refuses the delta.
void checkRequired(const Table& t, const json& row, long long id, const std::string& op) {
    if (op != "insert" && op != "update") return;
    const json& values = member(row, "values");
    for (const Field& f : t.fields) {
        if (!f.required || f.key || !t.stored(f)) continue;
        auto v = values.find(f.name);
        if (v == values.end() && op == "update") continue;  // not touched
        bool empty = v == values.end() || v->is_null();
        if (!empty && v->is_string())
            empty =
                v->get_ref<const std::string&>().find_first_not_of(" \t\r\n") == std::string::npos;
        if (empty) bad("El campo obligatorio " + f.name + " queda vacío en " + record(id, t));
    }
}

// After the shape and the values: a delta that is wrong in several ways is
// first told the more basic one.
void checkRequiredRows(const Table& t, const json& rows) {
    for (const json& row : rows) {
        checkRequired(t, row, rowId(row), rowOp(row));
        auto it = row.find("nested");
        if (it == row.end()) continue;
        for (auto n = it->begin(); n != it->end(); ++n)
            checkRequiredRows(*t.field(n.key())->nested, *n);
    }
}

// Whether a row or anything below it asks for a change.
bool changes(const Table& t, const json& row) {
    if (rowOp(row) != "none") return true;
    auto it = row.find("nested");
    if (it == row.end()) return false;
    for (auto n = it->begin(); n != it->end(); ++n)
        for (const json& child : *n)
            if (changes(*t.field(n.key())->nested, child)) return true;
    return false;
}

// The whole delta is checked before anything is written: its shape, its
// operations and every value. A change the apply would not carry out (an
// unknown operation, a change below a record being deleted) is refused rather
// than dropped, so "committed" never hides a lost edit.
// A gauge reading of a day that has not come yet would count as rain the plot never got.
void checkReadingDay(const Table& t, const json& values, QDate today) {
    if (t.sqlTable != "lluvia") return;
    const auto it = values.find("FECHA");
    if (it == values.end() || !it->is_string()) return;
    const auto when = parseTimestamp(it->get_ref<const std::string&>());
    if (when && when->date() > today)
        bad("La lectura del pluviómetro del " +
            when->date().toString(QStringLiteral("dd/MM/yyyy")).toStdString() +
            " es posterior a hoy (" + today.toString(QStringLiteral("dd/MM/yyyy")).toStdString() +
            "); registre la lluvia cuando haya caído");
}

void validateRows(const Table& t, const json& rows, bool root, QDate today) {
    if (!rows.is_array())
        bad(root ? "El delta debe tener una lista \"rows\""
                 : "Las tablas anidadas deben ser listas" + where(t));
    for (const json& row : rows) {
        const long long id = rowId(row);
        const std::string op = rowOp(row);
        if (op != "insert" && op != "update" && op != "delete" && op != "none")
            bad("Operación desconocida \"" + op.substr(0, 40) + "\" en " + record(id, t));
        const json& original = member(row, "original");
        checkFields(t, original, "original");
        checkFields(t, member(row, "values"), "values");
        checkReadingDay(t, member(row, "values"), today);
        if (!root && op != "insert") {
            auto k = original.find(t.keyField);
            if (k == original.end() || k->is_null()) bad("Registro sin clave original" + where(t));
        }
        auto it = row.find("nested");
        if (it == row.end()) continue;
        if (!it->is_object()) bad("\"nested\" debe ser un objeto");
        for (auto n = it->begin(); n != it->end(); ++n) {
            const Field* f = t.field(n.key());
            if (!f || f->kind != Kind::Nested)
                bad("La tabla anidada " + n.key() + " no existe" + where(t));
            validateRows(*f->nested, *n, false, today);
            if (op != "delete") continue;
            for (const json& child : *n)
                if (changes(*f->nested, child))
                    bad("No se pueden enviar cambios debajo de un registro que se elimina: " +
                        record(id, t) + " se elimina y lleva cambios en " +
                        record(rowId(child), *f->nested));
        }
    }
}

class Applier {
  public:
    Applier(Database& database, QSqlDatabase& db, Transaction& tx, const std::string& user,
            int maxErrors)
        : database_(database), db_(db), tx_(tx), user_(user), maxErrors_(maxErrors) {}

    std::vector<Refusal> refusals;

    void applyRoot(const Table& t, const json& rows) {
        if (!rows.is_array()) bad("El delta debe tener una lista \"rows\"");
        for (const json& row : rows) {
            const long long id = rowId(row);
            const std::string op = rowOp(row);
            if (op == "insert" || op == "delete")
                throw ServiceError(403, "No se permite crear ni eliminar usuarios");
            const json& original = member(row, "original");
            const json& key = original.contains(t.keyField) ? original[t.keyField] : json();
            if (!key.is_string() || key.get<std::string>() != user_)
                throw ServiceError(403, "Solo puede modificar sus propios datos");
            if (op == "update" && !member(row, "values").empty())
                refuse(id, "Los datos del usuario no pueden modificarse aquí");
            applyNested(t, row, key);
        }
    }

  private:
    Database& database_;
    QSqlDatabase& db_;
    Transaction& tx_;
    const std::string& user_;
    int maxErrors_;

    void refuse(long long id, const std::string& message) {
        refusals.push_back({id, message});
        if (maxErrors_ >= 0 && static_cast<long long>(refusals.size()) > maxErrors_) throw Abort{};
    }

    // A value to bind; an empty message when it fits its field.
    static QVariant toBind(const Field& f, const json& v, std::string& tooLong) {
        if (v.is_null()) return QVariant();
        switch (f.kind) {
            case Kind::Text:
            case Kind::Blob: {
                const QString s = QString::fromStdString(v.get<std::string>());
                if (f.kind == Kind::Text && characterCount(s) > f.size && tooLong.empty())
                    tooLong = "El texto de " + f.name + " excede los " + std::to_string(f.size) +
                              " caracteres permitidos";
                return s;
            }
            case Kind::Int16:
            case Kind::Int32:
                return QVariant(v.get<qlonglong>());
            case Kind::Double:
                return QVariant(v.get<double>());
            case Kind::Timestamp:
            case Kind::DateTime:
                return formatTimestamp(*parseTimestamp(v.get_ref<const std::string&>()));
            case Kind::Boolean:
                return QVariant(v.get<bool>() ? 1 : 0);
            case Kind::Nested:
                break;
        }
        return QVariant();
    }

    static bool same(const Field& f, const QVariant& stored, const json& original) {
        if (original.is_null() || stored.isNull()) return original.is_null() && stored.isNull();
        switch (f.kind) {
            case Kind::Text:
            case Kind::Blob:
                return stored.toString() == QString::fromStdString(original.get<std::string>());
            case Kind::Int16:
            case Kind::Int32:
            case Kind::Boolean:
                return stored.toLongLong() == (original.is_boolean()
                                                   ? (original.get<bool>() ? 1 : 0)
                                                   : original.get<long long>());
            case Kind::Double: {
                // Values travel as shortest round-trip text, but the client may have
                // computed them; a relative tolerance of 1e-9 is "the same number".
                const double a = stored.toDouble(), b = original.get<double>();
                return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
            }
            case Kind::Timestamp:
            case Kind::DateTime: {
                const QByteArray s = stored.toString().toLatin1();
                const auto a =
                    parseTimestamp(std::string_view(s.constData(), static_cast<size_t>(s.size())));
                const auto b = parseTimestamp(original.get_ref<const std::string&>());
                return a && b && *a == *b;
            }
            case Kind::Nested:
                break;
        }
        return false;
    }

    std::vector<const Field*> storedFields(const Table& t) const {
        std::vector<const Field*> out;
        for (const Field& f : t.fields)
            if (t.stored(f)) out.push_back(&f);
        return out;
    }

    static QVariant keyValue(const json& k) {
        return k.is_string() ? QVariant(QString::fromStdString(k.get<std::string>()))
                             : QVariant(k.get<qlonglong>());
    }

    // The current row of `key` under `parent`, or empty when there is none.
    std::optional<std::vector<QVariant>> current(const Table& t, const json& key,
                                                 const json& parent) {
        const auto fields = storedFields(t);
        std::string sql = "SELECT ";
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i) sql += ", ";
            const bool ts = fields[i]->kind == Kind::Timestamp || fields[i]->kind == Kind::DateTime;
            sql += database_.selectExpr(fields[i]->name, ts);
        }
        sql += " FROM " + t.sqlTable + " WHERE " + t.keyField + " = ? AND " + t.parentColumn +
               " = ?" + database_.forUpdate();
        QSqlQuery q = prepare(db_, sql);
        q.addBindValue(keyValue(key));
        q.addBindValue(keyValue(parent));
        exec(q);
        if (!q.next()) return std::nullopt;
        std::vector<QVariant> row;
        for (size_t i = 0; i < fields.size(); ++i) row.push_back(q.value(static_cast<int>(i)));
        return row;
    }

    // A plot may name only its own user's rain gauge (or one not stored yet,
    // such as a gauge created in the same change set): another user's gauge
    // would be read by nobody and would tell that user's key to a stranger.
    bool foreignGauge(const Table& t, const json& values) {
        if (t.sqlTable != "parcela") return false;
        const auto g = values.find("ID_PLUVIOMETRO");
        if (g == values.end() || !g->is_string() || g->get_ref<const std::string&>().empty())
            return false;
        QSqlQuery q = prepare(db_, "SELECT ID_USUARIO FROM pluviometro WHERE ID_PLUVIOMETRO = ?");
        q.addBindValue(QString::fromStdString(g->get<std::string>()));
        exec(q);
        return q.next() && q.value(0).toString().toStdString() != user_;
    }

    bool existsAnywhere(const Table& t, const json& key) {
        QSqlQuery q = prepare(db_, "SELECT 1 FROM " + t.sqlTable + " WHERE " + t.keyField + " = ?");
        q.addBindValue(keyValue(key));
        exec(q);
        return q.next();
    }

    // Runs one statement under a savepoint; on failure the record is refused,
    // in words of our own: the driver's text goes to the log only. A deadlock
    // or a busy database is no fault of the record: the whole apply runs again.
    bool run(QSqlQuery& q, long long id, const char* what, const json& key) {
        tx_.savepoint();
        if (q.exec()) {
            tx_.release();
            return true;
        }
        const QSqlError error = q.lastError();
        const Failure failure = classify(error, q.driver());
        if (failure != Failure::Duplicate) logDatabaseError(q.lastQuery().toStdString(), error);
        if (failure == Failure::Retry || failure == Failure::Lost) throw DatabaseError(failure);
        q.finish();
        tx_.rollbackToSavepoint();
        tx_.release();
        // Another server inserted the same key since this one looked.
        if (failure == Failure::Duplicate && key.is_string())
            refuse(id, "Ya existe un registro con la clave " + key.get<std::string>());
        else
            refuse(id, std::string("No se pudo ") + what +
                           " el registro; el detalle quedó en el registro del servidor");
        return false;
    }

    // The delta was validated whole before the transaction began, so the walk
    // below takes its shape for granted.
    void applyNested(const Table& t, const json& row, const json& key) {
        auto it = row.find("nested");
        if (it == row.end()) return;
        for (auto n = it->begin(); n != it->end(); ++n)
            applyRows(*t.field(n.key())->nested, *n, key);
    }

    // Names every change below a record that could not be applied.
    void refuseNested(const Table& t, const json& row, const std::string& message) {
        auto it = row.find("nested");
        if (it == row.end()) return;
        for (auto n = it->begin(); n != it->end(); ++n) {
            const Field* f = t.field(n.key());
            for (const json& child : *n) {
                const long long id = rowId(child);
                if (rowOp(child) != "none") refuse(id, message);
                refuseNested(*f->nested, child, message);
            }
        }
    }

    void applyRows(const Table& t, const json& rows, const json& parent) {
        for (const json& row : rows) {
            const long long id = rowId(row);
            const std::string op = rowOp(row);
            if (op == "insert")
                insert(t, row, id, parent);
            else
                change(t, row, id, op, parent);
        }
    }

    void insert(const Table& t, const json& row, long long id, const json& parent) {
        const json& values = member(row, "values");
        auto k = values.find(t.keyField);
        if (k == values.end() || !k->is_string() || !isGuid(k->get<std::string>())) {
            refuse(id, "El registro nuevo no tiene una clave válida" + where(t));
            return refuseNested(t, row, kParentRefused);
        }
        std::string message;
        std::string cols, marks;
        std::vector<QVariant> binds;
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (it.key() == t.parentColumn) continue;  // taken from the nesting below
            const Field* f = t.field(it.key());
            binds.push_back(toBind(*f, *it, message));
            cols += f->name + ", ";
            marks += (f->kind == Kind::Timestamp || f->kind == Kind::DateTime)
                         ? database_.tsParam() + ", "
                         : "?, ";
        }
        cols += t.parentColumn;
        marks += "?";
        binds.push_back(keyValue(parent));
        if (message.empty() && foreignGauge(t, values)) message = kForeignGauge;
        if (!message.empty()) {
            refuse(id, message);
            return refuseNested(t, row, kParentRefused);
        }
        if (existsAnywhere(t, *k)) {
            refuse(id, "Ya existe un registro con la clave " + k->get<std::string>());
            return refuseNested(t, row, kParentRefused);
        }
        QSqlQuery q =
            prepare(db_, "INSERT INTO " + t.sqlTable + " (" + cols + ") VALUES (" + marks + ")");
        for (const QVariant& b : binds) q.addBindValue(b);
        if (!run(q, id, "guardar", *k)) return refuseNested(t, row, kParentRefused);
        applyNested(t, row, *k);
    }

    void change(const Table& t, const json& row, long long id, const std::string& op,
                const json& parent) {
        const json& original = member(row, "original");
        auto k = original.find(t.keyField);
        const auto stored = current(t, *k, parent);
        if (!stored) {
            if (existsAnywhere(t, *k))
                throw ServiceError(403, "El registro no pertenece al usuario de la sesión");
            if (op != "none") refuse(id, kDeleted);
            return refuseNested(t, row, kDeleted);
        }
        if (op == "none") return applyNested(t, row, *k);

        const auto fields = storedFields(t);
        bool unchanged = true;
        for (size_t i = 0; i < fields.size(); ++i) {
            // The parent link is the nesting's business (checked above): a record
            // created on a client keeps it empty there until the next fetch.
            if (fields[i]->name == t.parentColumn) continue;
            auto o = original.find(fields[i]->name);
            if (o != original.end() && !same(*fields[i], (*stored)[i], *o)) unchanged = false;
        }
        if (op == "delete") {
            if (!unchanged) return refuse(id, kModified);
            QSqlQuery q =
                prepare(db_, "DELETE FROM " + t.sqlTable + " WHERE " + t.keyField + " = ?");
            q.addBindValue(keyValue(*k));
            run(q, id, "eliminar", *k);
            return;  // what hangs below goes with it; validation refused changes there
        }
        // update
        const json& values = member(row, "values");
        std::string message;
        if (!unchanged) message = kModified;
        std::string sets;
        std::vector<QVariant> binds;
        for (auto it = values.begin(); it != values.end(); ++it) {
            const Field* f = t.field(it.key());
            if (f->name == t.keyField || f->name == t.parentColumn) {
                if (message.empty()) message = "El campo " + f->name + " no puede modificarse";
                continue;
            }
            binds.push_back(toBind(*f, *it, message));
            if (!sets.empty()) sets += ", ";
            sets += f->name + " = " +
                    ((f->kind == Kind::Timestamp || f->kind == Kind::DateTime) ? database_.tsParam()
                                                                               : "?");
        }
        if (message.empty() && foreignGauge(t, values)) message = kForeignGauge;
        if (!message.empty()) {
            refuse(id, message);
        } else if (!sets.empty()) {
            QSqlQuery q = prepare(
                db_, "UPDATE " + t.sqlTable + " SET " + sets + " WHERE " + t.keyField + " = ?");
            for (const QVariant& b : binds) q.addBindValue(b);
            q.addBindValue(keyValue(*k));
            run(q, id, "modificar", *k);
        }
        // The record exists, so its children's changes stand on their own.
        applyNested(t, row, *k);
    }
};

// Applies of one user wait for each other: they touch the same rows, so
// letting them run side by side only trades waiting for deadlocks.
void lockUser(Database& database, QSqlDatabase& db, const std::string& userId) {
    if (!database.postgres()) return;  // SQLite's BEGIN IMMEDIATE already serialises writers
    // NO KEY UPDATE leaves logins free: a new session only needs the row's key.
    QSqlQuery q =
        prepare(db, "SELECT ID_USUARIO FROM usuario WHERE ID_USUARIO = ? FOR NO KEY UPDATE");
    q.addBindValue(QString::fromStdString(userId));
    exec(q);
}

long long now() {
    return QDateTime::currentSecsSinceEpoch();
}

// Claims the request key inside the apply's transaction. Returns the answer
// stored for it when the key was used before (nothing is applied then). A
// second server holding the same key in a transaction not yet ended makes
// this wait for it: its answer is read once it commits, and the key is
// claimed here if it rolled back.
std::optional<std::string> claim(Database& database, QSqlDatabase& db, const std::string& userId,
                                 const RequestKey& k) {
    const QVariant user = QString::fromStdString(userId);
    const QVariant key = QString::fromStdString(k.key);
    QSqlQuery in =
        prepare(db,
                "INSERT INTO peticion (ID_USUARIO, BASE, CLAVE, HUELLA, RESPUESTA, CREADA)"
                " VALUES (?, ?, ?, ?, '', ?) ON CONFLICT DO NOTHING");
    in.addBindValue(user);
    in.addBindValue(database.config().index);
    in.addBindValue(key);
    in.addBindValue(QString::fromStdString(k.hash));
    in.addBindValue(now());
    exec(in);
    if (in.numRowsAffected() == 1) return std::nullopt;
    in.finish();
    QSqlQuery q = prepare(db,
                          "SELECT HUELLA, RESPUESTA FROM peticion WHERE ID_USUARIO = ? AND BASE = ?"
                          " AND CLAVE = ?");
    q.addBindValue(user);
    q.addBindValue(database.config().index);
    q.addBindValue(key);
    exec(q);
    // Gone between the two statements (forgotten as too old): claim it afresh.
    if (!q.next()) throw DatabaseError(Failure::Retry);
    if (q.value(0).toString().toStdString() != k.hash)
        throw ServiceError(409, "La clave de petición ya se usó con otros cambios",
                           "clave-repetida");
    return q.value(1).toString().toStdString();
}

void keepAnswer(Database& database, QSqlDatabase& db, const std::string& userId,
                const RequestKey& k, const std::string& answer) {
    QSqlQuery q = prepare(db,
                          "UPDATE peticion SET RESPUESTA = ? WHERE ID_USUARIO = ? AND BASE = ?"
                          " AND CLAVE = ?");
    q.addBindValue(QString::fromStdString(answer));
    q.addBindValue(QString::fromStdString(userId));
    q.addBindValue(database.config().index);
    q.addBindValue(QString::fromStdString(k.key));
    exec(q);
}

// Keys older than their keeping time go now and then (at most once an hour
// per process and database), outside any apply's transaction.
void forgetOldKeys(Database& database, QSqlDatabase& db, int keepDays) {
    static std::mutex mutex;
    static std::map<const Database*, long long> last;
    const long long t = now();
    {
        std::lock_guard<std::mutex> lock(mutex);
        long long& previous = last[&database];
        if (previous && t - previous < 3600) return;
        previous = t;
    }
    try {
        QSqlQuery q = prepare(db, "DELETE FROM peticion WHERE CREADA < ?");
        q.addBindValue(t - static_cast<long long>(keepDays) * 86400);
        exec(q);
    } catch (const DatabaseError&) {
        // Logged; the next time will do.
    }
}

}  // namespace

void checkRequestKey(const json& key) {
    const char* const form =
        "\"requestKey\" debe ser un texto de 1 a 64 caracteres: letras sin acento, dígitos, "
        "llaves o guiones";
    if (!key.is_string()) bad(form);
    const std::string& k = key.get_ref<const std::string&>();
    if (k.empty() || k.size() > 64) bad(form);
    for (char c : k)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '{' || c == '}' || c == '-'))
            bad(form);
}

std::string requestHash(const json& delta, int maxErrors) {
    // nlohmann's objects keep their keys sorted, so equal deltas dump alike.
    const std::string text = delta.dump() + "\n" + std::to_string(maxErrors);
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char hex[2 * sizeof h + 1];
    sodium_bin2hex(hex, sizeof hex, h, sizeof h);
    return hex;
}

std::string applyUserTree(Database& database, const std::string& userId, const json& delta,
                          int maxErrors, const std::optional<RequestKey>& requestKey, QDate today) {
    if (!delta.is_object()) bad("El delta debe ser un objeto JSON");
    auto rows = delta.find("rows");
    if (rows == delta.end()) bad("El delta debe tener una lista \"rows\"");
    const Table& root = *findProvider("dspUsuario")->root;
    validateRows(root, *rows, true, today.isValid() ? today : QDate::currentDate());
    checkRequiredRows(root, *rows);
    QSqlDatabase db = database.connection();
    if (requestKey) forgetOldKeys(database, db, requestKey->keepDays);
    return retrying([&]() -> std::string {
        Transaction tx(database, db);
        lockUser(database, db, userId);
        if (requestKey)
            if (auto stored = claim(database, db, userId, *requestKey)) return *stored;
        Applier a(database, db, tx, userId, maxErrors);
        bool committed = true;
        try {
            a.applyRoot(root, *rows);
        } catch (const Abort&) {
            committed = false;
        }
        json answer = {{"committed", committed}, {"errors", json::array()}};
        for (const Refusal& r : a.refusals)
            answer["errors"].push_back({{"id", r.id}, {"message", r.message}, {"action", "skip"}});
        std::string text = answer.dump();
        // Only a committed apply is remembered: one that kept nothing may be sent again.
        if (committed) {
            if (requestKey) keepAnswer(database, db, userId, *requestKey, text);
            tx.commit();
        }
        return text;
    });
}

}  // namespace zs
