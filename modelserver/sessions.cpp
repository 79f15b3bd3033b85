#include "sessions.h"

#include "util.h"

#include <arpa/inet.h>
#include <sodium.h>

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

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

// How far an expiry must move before it is written again.
long long renewStep(long long lifetimeSeconds) {
    return std::clamp(lifetimeSeconds / 4, 1LL, 60LL);
}

const char* const kTable = "sesion_abierta";

// Numbered steps of the session store; never edit one that has shipped, add the next.
// CERRADA = 1: closed when the administrator deactivated the user. ORDEN: when
// it was opened, in milliseconds, so the cap on a user's sessions ends the
// oldest even of logins made within one second (0 for sessions opened before).
const std::vector<std::vector<const char*>> kSteps = {
    {
        "CREATE TABLE sesion_abierta (TOKEN_HASH VARCHAR(64) PRIMARY KEY,"
        " ID_USUARIO VARCHAR(38) NOT NULL, BASE INTEGER NOT NULL, CREADA BIGINT NOT NULL,"
        " EXPIRA BIGINT NOT NULL, CERRADA SMALLINT NOT NULL DEFAULT 0)",
        "CREATE INDEX sesion_abierta_usuario ON sesion_abierta(ID_USUARIO)",
        "CREATE INDEX sesion_abierta_expira ON sesion_abierta(EXPIRA)",
    },
    {
        "ALTER TABLE sesion_abierta ADD COLUMN ORDEN BIGINT NOT NULL DEFAULT 0",
    },
};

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

// ---- session store ---------------------------------------------------------------------------

void prepareSessionStore(Database& database) {
    QSqlDatabase db = database.sessionConnection();
    const bool pg = database.postgres();
    // Several processes may start together on one PostgreSQL database.
    if (pg) execSql(db, "SELECT pg_advisory_lock(7041961)");
    try {
        Transaction tx(database, db);
        execSql(db, "CREATE TABLE IF NOT EXISTS sesion_esquema (VERSION INTEGER NOT NULL)");
        int current = 0;
        {
            QSqlQuery q = prepare(db, "SELECT MAX(VERSION) FROM sesion_esquema");
            exec(q);
            if (q.next() && !q.value(0).isNull()) current = q.value(0).toInt();
        }
        for (size_t i = static_cast<size_t>(current); i < kSteps.size(); ++i) {
            for (const char* s : kSteps[i]) execSql(db, s);
            QSqlQuery q = prepare(db, "INSERT INTO sesion_esquema (VERSION) VALUES (?)");
            q.addBindValue(static_cast<int>(i + 1));
            exec(q);
        }
        tx.commit();
    } catch (...) {
        if (pg) execSql(db, "SELECT pg_advisory_unlock(7041961)");
        throw;
    }
    if (pg) execSql(db, "SELECT pg_advisory_unlock(7041961)");
}

std::string createSession(Database& database, const std::string& userId, long long lifetimeSeconds,
                          int maxLive) {
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    const std::string token = hex(raw, sizeof raw);
    QSqlDatabase db = database.sessionConnection();
    const long long t = now();
    {
        // Expired sessions go when new ones come, so the table stays small.
        QSqlQuery q = prepare(db, "DELETE FROM sesion_abierta WHERE EXPIRA < ?");
        q.addBindValue(t);
        exec(q);
    }
    QSqlQuery q =
        prepare(db,
                "INSERT INTO sesion_abierta (TOKEN_HASH, ID_USUARIO, BASE, CREADA, EXPIRA, ORDEN)"
                " VALUES (?, ?, ?, ?, ?, ?)");
    q.addBindValue(QString::fromStdString(tokenHash(token)));
    q.addBindValue(QString::fromStdString(userId));
    q.addBindValue(database.config().index);
    q.addBindValue(t);
    q.addBindValue(t + lifetimeSeconds);
    q.addBindValue(QDateTime::currentMSecsSinceEpoch());
    exec(q);
    // The newest maxLive stay (this one first); the rest end as a logout would.
    QSqlQuery old =
        prepare(db,
                "SELECT TOKEN_HASH FROM sesion_abierta WHERE ID_USUARIO = ? AND BASE = ?"
                " AND CERRADA = 0 AND EXPIRA >= ?"
                " ORDER BY TOKEN_HASH = ? DESC, ORDEN DESC LIMIT 1000000 OFFSET ?");
    old.addBindValue(QString::fromStdString(userId));
    old.addBindValue(database.config().index);
    old.addBindValue(t);
    old.addBindValue(QString::fromStdString(tokenHash(token)));
    old.addBindValue(std::max(maxLive, 1));
    exec(old);
    QStringList ended;
    while (old.next()) ended << old.value(0).toString();
    for (const QString& hash : ended) {
        QSqlQuery d = prepare(db, "DELETE FROM sesion_abierta WHERE TOKEN_HASH = ?");
        d.addBindValue(hash);
        exec(d);
    }
    return token;
}

SessionCheck checkSession(Database& database, const std::string& token, long long lifetimeSeconds) {
    using State = SessionCheck::State;
    SessionCheck out;
    if (token.size() != 64) return out;
    const QString hash = QString::fromStdString(tokenHash(token));
    const long long t = now();
    QSqlDatabase sdb = database.sessionConnection();
    QString userId;
    long long expira = 0;
    bool closed = false;
    {
        QSqlQuery q = prepare(sdb,
                              "SELECT ID_USUARIO, EXPIRA, CERRADA FROM sesion_abierta"
                              " WHERE TOKEN_HASH = ? AND BASE = ?");
        q.addBindValue(hash);
        q.addBindValue(database.config().index);
        exec(q);
        if (!q.next()) return out;
        userId = q.value(0).toString();
        expira = q.value(1).toLongLong();
        closed = q.value(2).toInt() != 0;
    }
    if (expira <= t) return out;
    {
        // A plain read: neither SQLite's WAL nor PostgreSQL makes it wait for a writer.
        QSqlDatabase db = database.connection();
        QSqlQuery q = prepare(db, "SELECT ACTIVO FROM usuario WHERE ID_USUARIO = ?");
        q.addBindValue(userId);
        exec(q);
        if (!q.next()) return out;
        const QVariant activo = q.value(0);
        // The user's state first: a deactivated user is told so, whatever closed the session.
        if (activo.isNull() || activo.toInt() != 1) {
            out.state = State::UserInactive;
            return out;
        }
    }
    if (closed) return out;
    const long long renewed = t + lifetimeSeconds;
    if (renewed - expira >= renewStep(lifetimeSeconds)) {
        // The stored expiry itself says when it was last moved, so every process
        // sharing the store writes at most once per step for a session.
        QSqlQuery q = prepare(sdb,
                              "UPDATE sesion_abierta SET EXPIRA = ?"
                              " WHERE TOKEN_HASH = ? AND EXPIRA < ? AND CERRADA = 0");
        q.addBindValue(renewed);
        q.addBindValue(hash);
        q.addBindValue(renewed);
        exec(q);
    }
    out.state = State::Valid;
    out.userId = userId.toStdString();
    return out;
}

void endSession(Database& database, const std::string& token) {
    QSqlDatabase db = database.sessionConnection();
    QSqlQuery q = prepare(db, "DELETE FROM sesion_abierta WHERE TOKEN_HASH = ?");
    q.addBindValue(QString::fromStdString(tokenHash(token)));
    exec(q);
}

void endUserSessions(Database& database, const std::string& userId) {
    // No store yet means no server has opened a session here: nothing to close.
    // (Creating it now could commit a caller's open PostgreSQL transaction early.)
    if (!database.postgres() && !QFile::exists(database.sessionPath())) return;
    QSqlDatabase db = database.sessionConnection();
    if (!db.tables().contains(QString::fromLatin1(kTable))) return;
    QSqlQuery q = prepare(db, "UPDATE sesion_abierta SET CERRADA = 1 WHERE ID_USUARIO = ?");
    q.addBindValue(QString::fromStdString(userId));
    exec(q);
}

// ---- guards around logins --------------------------------------------------------------------

PasswordGate::PasswordGate(int capacity)
    : capacity_(capacity > 0
                    ? capacity
                    : std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 1, 8)),
      free_(capacity_) {}

PasswordGate::Pass PasswordGate::enter(std::chrono::milliseconds wait) {
    if (free_.try_acquire()) return Pass(&free_);
    bool got = false;
    if (waiting_.fetch_add(1) < capacity_) got = free_.try_acquire_for(wait);
    waiting_.fetch_sub(1);
    if (!got) throw ServiceError(503, busyText(), busyCode(), 2);
    return Pass(&free_);
}

const char* PasswordGate::busyText() {
    return "El servidor está ocupado comprobando otras contraseñas; intente de nuevo en unos "
           "segundos";
}

const char* PasswordGate::busyCode() {
    return "servidor-ocupado";
}

int LoginThrottle::remaining(const std::string& key, Clock::time_point t) {
    const auto it = entries_.find(key);
    if (it == entries_.end() || it->second.barredUntil <= t) return 0;
    const auto left = it->second.barredUntil - t;
    // Rounded up: waiting the seconds said is always enough.
    return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count());
}

int LoginThrottle::waitSeconds(int database, const std::string& login, const std::string& address) {
    const auto t = Clock::now();
    std::lock_guard lock(mutex_);
    return std::max(remaining(std::to_string(database) + "/" + login, t),
                    remaining("@" + addressKey(address), t));
}

void LoginThrottle::note(const std::string& key, int allowance, Clock::time_point t) {
    Entry& e = entries_[key];
    if (e.failures > 0 && t - e.last > std::chrono::seconds(policy_.forgetSeconds)) e.failures = 0;
    ++e.failures;
    e.last = t;
    if (e.failures < allowance) return;
    // The allowance's last failure bars for the first wait, each further one doubles it.
    const int doublings = std::min(e.failures - allowance, 20);
    const long long wait = std::min<long long>(
        static_cast<long long>(policy_.firstWaitSeconds) << doublings, policy_.maxWaitSeconds);
    e.barredUntil = t + std::chrono::seconds(wait);
}

void LoginThrottle::failed(int database, const std::string& login, const std::string& address) {
    const auto t = Clock::now();
    std::lock_guard lock(mutex_);
    prune(t);
    note(std::to_string(database) + "/" + login, policy_.loginAllowance, t);
    note("@" + addressKey(address), policy_.addressAllowance, t);
}

void LoginThrottle::succeeded(int database, const std::string& login) {
    std::lock_guard lock(mutex_);
    entries_.erase(std::to_string(database) + "/" + login);
}

void LoginThrottle::prune(Clock::time_point t) {
    // Keys are chosen by whoever calls, so the map is kept from growing without end.
    constexpr size_t kLimit = 100000;
    if (entries_.size() < kLimit) return;
    const auto forget = std::chrono::seconds(policy_.forgetSeconds);
    std::erase_if(entries_, [&](const auto& kv) {
        return kv.second.barredUntil <= t && t - kv.second.last > forget;
    });
    // Still full: those not barred now are the cheapest to lose.
    if (entries_.size() >= kLimit)
        std::erase_if(entries_, [&](const auto& kv) { return kv.second.barredUntil <= t; });
}

std::string addressKey(const std::string& address) {
    unsigned char v6[16];
    if (inet_pton(AF_INET6, address.c_str(), v6) != 1) return address;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    char text[INET6_ADDRSTRLEN] = {};
    if (std::equal(mapped, mapped + 12, v6)) {
        inet_ntop(AF_INET, v6 + 12, text, sizeof text);
        return text;
    }
    std::fill(v6 + 8, v6 + 16, 0);
    inet_ntop(AF_INET6, v6, text, sizeof text);
    return std::string(text) + "/64";
}

}  // namespace zs
