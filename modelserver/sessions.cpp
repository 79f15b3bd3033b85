#include "sessions.h"

#include "util.h"

#include <sodium.h>

#include <QDateTime>

#include <mutex>
#include <stdexcept>

namespace zs {
namespace {

std::string hex(const unsigned char* bytes, size_t n) {
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, n);
    out.pop_back();
    return out;
}

std::string tokenHash(const std::string& token) {
    unsigned char h[32];
    crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), nullptr, 0);
    return hex(h, sizeof h);
}

long long now() {
    return QDateTime::currentSecsSinceEpoch();
}

}  // namespace

void initCrypto() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = sodium_init() >= 0; });
    if (!ok) throw std::runtime_error("No se pudo iniciar libsodium");
}

std::string hashPassword(const std::string& password) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw ServiceError(503, "Memoria insuficiente para cifrar la contraseña");
    return out;
}

bool verifyPassword(const std::string& hash, const std::string& password) {
    if (hash.size() >= crypto_pwhash_STRBYTES) return false;
    char buf[crypto_pwhash_STRBYTES] = {};
    hash.copy(buf, hash.size());
    return crypto_pwhash_str_verify(buf, password.data(), password.size()) == 0;
}

void verifyDummy(const std::string& password) {
    static const std::string dummy = hashPassword("zanjeta-sin-usuario");
    verifyPassword(dummy, password);
}

std::string createSession(Database& database, const std::string& userId, int hours) {
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    const std::string token = hex(raw, sizeof raw);
    QSqlDatabase db = database.connection();
    const long long t = now();
    {
        // Expired sessions go when new ones come, so the table stays small.
        QSqlQuery q = prepare(db, "DELETE FROM sesion WHERE EXPIRA < ?");
        q.addBindValue(t);
        exec(q);
    }
    QSqlQuery q = prepare(db,
                          "INSERT INTO sesion (TOKEN_HASH, ID_USUARIO, BASE, CREADA, EXPIRA)"
                          " VALUES (?, ?, ?, ?, ?)");
    q.addBindValue(QString::fromStdString(tokenHash(token)));
    q.addBindValue(QString::fromStdString(userId));
    q.addBindValue(database.config().index);
    q.addBindValue(t);
    q.addBindValue(t + static_cast<long long>(hours) * 3600);
    exec(q);
    return token;
}

std::optional<Session> findSession(Database& database, const std::string& token) {
    if (token.size() != 64) return std::nullopt;
    QSqlDatabase db = database.connection();
    QSqlQuery q = prepare(db,
                          "SELECT s.ID_USUARIO FROM sesion s JOIN usuario u"
                          " ON u.ID_USUARIO = s.ID_USUARIO WHERE s.TOKEN_HASH = ? AND s.BASE = ?"
                          " AND s.EXPIRA > ? AND u.ACTIVO = 1");
    q.addBindValue(QString::fromStdString(tokenHash(token)));
    q.addBindValue(database.config().index);
    q.addBindValue(now());
    exec(q);
    if (!q.next()) return std::nullopt;
    return Session{q.value(0).toString().toStdString()};
}

void endSession(Database& database, const std::string& token) {
    QSqlDatabase db = database.connection();
    QSqlQuery q = prepare(db, "DELETE FROM sesion WHERE TOKEN_HASH = ?");
    q.addBindValue(QString::fromStdString(tokenHash(token)));
    exec(q);
}

void endUserSessions(QSqlDatabase& db, const std::string& userId) {
    QSqlQuery q = prepare(db, "DELETE FROM sesion WHERE ID_USUARIO = ?");
    q.addBindValue(QString::fromStdString(userId));
    exec(q);
}

}  // namespace zs
