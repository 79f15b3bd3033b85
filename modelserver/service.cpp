#include "service.h"

#include "apply.h"
#include "fetch.h"
#include "layouts.h"
#include "methods.h"
#include "observe.h"
#include "params.h"
#include "seed.h"
#include "sessions.h"
#include "util.h"
#include "weatherfetch.h"

#include <sqlite3.h>

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>

namespace zs {

using nlohmann::json;

namespace {

// Opens the database afresh and reads from it. A SQLite file is opened on its
// own, read-only (a worker's open connection would still read a file removed
// from under it, and a plain open would create an empty one).
std::string probe(Database& d) {
    const DatabaseConfig& c = d.config();
    if (!d.postgres()) {
        sqlite3* db = nullptr;
        const QByteArray path = QFile::encodeName(c.path);
        std::string problem;
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            problem = db ? sqlite3_errmsg(db) : "sin memoria";
        } else {
            sqlite3_busy_timeout(db, 5000);
            if (sqlite3_exec(db, "SELECT MAX(VERSION) FROM schema_version", nullptr, nullptr,
                             nullptr) != SQLITE_OK)
                problem = sqlite3_errmsg(db);
        }
        sqlite3_close(db);
        return problem;
    }
    try {
        QSqlDatabase db = d.connection();
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("SELECT MAX(VERSION) FROM schema_version"))) return {};
        const std::string problem = q.lastError().text().toStdString();
        // The next request opens a new connection instead of this broken one.
        db.close();
        return problem;
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

Service::Service(ServerConfig config) : config_(std::move(config)) {
    initCrypto();
    for (const DatabaseConfig& d : config_.databases) {
        inUse_.emplace_back(d);
        auto db = std::make_unique<Database>(d);
        db->migrate([this](Database& fresh) {
            if (config_.demoSeed) seedDemo(fresh, config_);
        });
        prepareSessionStore(*db);
        databases_.push_back(std::move(db));
    }
}

Database& Service::database(int index) {
    if (index < 0 || index >= static_cast<int>(databases_.size()))
        throw ServiceError(
            404, "La base de datos " + std::to_string(index) + " no existe en este servidor");
    return *databases_[static_cast<size_t>(index)];
}

json Service::databases() const {
    json list = json::array();
    for (const auto& d : databases_)
        list.push_back({{"index", d->config().index}, {"name", d->config().name.toStdString()}});
    return {{"databases", list}};
}

json Service::connect(const std::string& sc) {
    static const std::string prefix{protocol::name::GetConnectionData};
    const std::string digits =
        sc.substr(0, prefix.size()) == prefix ? sc.substr(prefix.size()) : "";
    const bool numeric = !digits.empty() && digits.size() <= 3 &&
                         digits.find_first_not_of("0123456789") == std::string::npos &&
                         (digits.size() == 1 || digits[0] != '0');
    if (!numeric)
        throw ServiceError(400, "Conexión de servidor inválida: \"" + sc.substr(0, 80) +
                                    "\"; se espera " + prefix +
                                    " seguido del número de base de datos");
    Database& d = database(std::stoi(digits));
    d.connection();  // an unreachable database is refused now, not at the first fetch
    return {{"database", d.config().index},
            {"name", d.config().name.toStdString()},
            {"server", "TsmModulo"}};
}

std::string Service::sessionUser(Database& database, const std::string& token) {
    const SessionCheck s = checkSession(database, token, config_.sessionLifetime());
    requestNote().database = database.config().index;
    switch (s.state) {
        case SessionCheck::State::Valid:
            requestNote().user = s.userId;
            return s.userId;
        case SessionCheck::State::UserInactive:
            throw ServiceError(
                403, "Su usuario está desactivado; consulte al administrador del servidor",
                "usuario-inactivo");
        case SessionCheck::State::Unknown:
            break;
    }
    throw ServiceError(401, "La sesión no es válida o ha vencido; inicie sesión de nuevo",
                       "sesion");
}

Service::Fetched Service::fetch(int index, const std::string& name, const json& params,
                                const std::string& token, const std::string& clientAddress) {
    const ProviderDef* p = findProvider(name);
    if (!p) throw ServiceError(404, "El proveedor " + name.substr(0, 60) + " no existe");
    Database& d = database(index);
    Fetched out;
    if (p->catalogue) {
        readParams(params, p->params, name);
        out.tree = std::make_shared<TreeStream>(d, *p->root, QVariant());
        return out;
    }
    if (p->userScoped) {
        const auto values = readParams(params, p->params, name);
        const std::string user = sessionUser(d, token);
        const json& id = values[protocol::param::ID_USUARIO];
        if (!id.is_string() || id.get<std::string>() != user)
            throw ServiceError(403, "Solo puede consultar sus propios datos");
        out.tree = std::make_shared<TreeStream>(d, *p->root, QString::fromStdString(user));
        return out;
    }
    return login(d, *p, params, clientAddress);
}

namespace {

// "30 segundos", "2 minutos": how long to wait, as a person would say it.
std::string waitText(int seconds) {
    if (seconds < 120) return std::to_string(seconds) + (seconds == 1 ? " segundo" : " segundos");
    return std::to_string((seconds + 59) / 60) + " minutos";
}

// A login attempt's outcome, for the request's line (observe.h), which names the
// login tried and the client's address; the password never. Anything but a
// correct login is a warning, written even when `log` is off.
void logLogin(const char* outcome, int database, const std::string& login, bool warning) {
    RequestNote& n = requestNote();
    n.event = std::string("login ") + outcome;
    n.database = database;
    n.login = login;
    if (warning) n.raise(Level::Warning);
}

// Records of a delta at every depth: rows, and the rows nested under them.
long long deltaRecords(const json& delta) {
    long long n = 0;
    const auto count = [&n](const auto& self, const json& rows) -> void {
        if (!rows.is_array()) return;
        for (const json& r : rows) {
            ++n;
            if (!r.is_object()) continue;
            const auto nested = r.find("nested");
            if (nested == r.end() || !nested->is_object()) continue;
            for (const auto& child : nested->items()) self(self, child.value());
        }
    };
    if (delta.is_object() && delta.contains("rows")) count(count, delta["rows"]);
    return n;
}

}  // namespace

// dspUser: the login check.
Service::Fetched Service::login(Database& d, const ProviderDef& p, const json& params,
                                const std::string& address) {
    const auto values = readParams(params, p.params, p.name);
    std::string login = values[protocol::param::LOGIN].is_string()
                            ? values[protocol::param::LOGIN].get<std::string>()
                            : "";
    // No stored login is longer than 30 characters, so a longer one finds
    // nobody, as a wrong password does; it is cut so a huge name cannot grow
    // the throttle's books or the log.
    if (login.size() > 120) login.resize(120);
    const std::string password = values[protocol::param::PASSWORD].is_string()
                                     ? values[protocol::param::PASSWORD].get<std::string>()
                                     : "";
    const int index = d.config().index;
    // Refused before any password work: a barred guesser costs next to nothing.
    if (const int wait = throttle_.waitSeconds(index, login, address); wait > 0) {
        logLogin("rechazado por demasiados intentos", index, login, true);
        requestNote().waitSeconds = wait;
        countFailedLogin(true);
        throw ServiceError(429,
                           "Demasiados intentos fallidos de inicio de sesión; espere " +
                               waitText(wait) + " antes de intentarlo de nuevo",
                           "demasiados-intentos", wait);
    }
    std::vector<std::vector<QVariant>> rows;
    std::string sessionFor;
    {
        std::optional<PasswordGate::Pass> pass;
        try {
            pass.emplace(passwords_.enter());
        } catch (const ServiceError&) {
            logLogin("no atendido por servidor ocupado", index, login, true);
            throw;
        }
        QSqlDatabase db = d.connection();
        QSqlQuery q = prepare(db,
                              "SELECT ID_USUARIO, NOMBRE, LOGIN, PASSWORD_HASH, ACTIVO FROM usuario"
                              " WHERE LOGIN = ? ORDER BY ID_USUARIO");
        q.addBindValue(QString::fromStdString(login));
        exec(q);
        bool any = false;
        while (q.next()) {
            any = true;
            if (!verifyPassword(q.value(3).toString().toStdString(), password)) continue;
            rows.push_back({q.value(0), q.value(1), q.value(2), QVariant(), q.value(4)});
            // Only an active user gets a session; the others only learn their state.
            if (sessionFor.empty() && !q.value(4).isNull() && q.value(4).toInt() == 1)
                sessionFor = q.value(0).toString().toStdString();
        }
        if (!any) verifyDummy(password);
    }
    if (rows.empty()) {
        throttle_.failed(index, login, address);
        logLogin("fallido", index, login, true);
        countFailedLogin(false);
    } else {
        throttle_.succeeded(index, login);
        logLogin(sessionFor.empty() ? "correcto de usuario inactivo" : "correcto", index, login,
                 false);
        if (!sessionFor.empty()) requestNote().user = sessionFor;
    }
    Fetched out;
    out.packet = flatPacket(*p.root, rows);
    if (!sessionFor.empty())
        out.sessionToken =
            createSession(d, sessionFor, config_.sessionLifetime(), config_.sessionsPerUser);
    return out;
}

std::string Service::apply(int index, const std::string& name, const std::function<json()>& decode,
                           const std::string& token) {
    const ProviderDef* p = findProvider(name);
    if (!p) throw ServiceError(404, "El proveedor " + name.substr(0, 60) + " no existe");
    Database& d = database(index);
    if (!p->writable)
        throw ServiceError(403, p->catalogue ? "Los catálogos son de solo lectura"
                                             : "El proveedor " + name + " es de solo lectura");
    const std::string user = sessionUser(d, token);
    const json body = decode();
    if (!body.is_object()) throw ServiceError(400, "El cuerpo debe ser un objeto JSON");
    int maxErrors = 0;
    if (body.contains("maxErrors")) {
        const json& m = body["maxErrors"];
        if (!m.is_number_integer() || m.get<long long>() < -1 || m.get<long long>() > INT32_MAX)
            throw ServiceError(400, "\"maxErrors\" debe ser un entero desde -1");
        maxErrors = m.get<int>();
    }
    if (!body.contains("delta")) throw ServiceError(400, "Falta \"delta\"");
    std::optional<RequestKey> key;
    if (body.contains("requestKey") && !body["requestKey"].is_null()) {
        checkRequestKey(body["requestKey"]);
        key = RequestKey{body["requestKey"].get<std::string>(),
                         requestHash(body["delta"], maxErrors), config_.requestKeyDays};
    }
    countApplyRows(deltaRecords(body["delta"]));
    std::string answer = applyUserTree(d, user, body["delta"], maxErrors, key,
                                       config_.today.value_or(QDate::currentDate()));
    // Records refused one by one, or the whole apply, make the request's line a warning.
    const json outcome = json::parse(answer, nullptr, false);
    if (outcome.is_object()) {
        const auto errors = outcome.find("errors");
        if (errors != outcome.end() && errors->is_array())
            requestNote().refusedRecords = static_cast<int>(errors->size());
        if (!outcome.value("committed", true)) requestNote().raise(Level::Warning);
    }
    return answer;
}

std::string Service::method(int index, const std::string& name, const json& params,
                            const std::string& token) {
    Database& d = database(index);
    const protocol::Method* m = protocol::findMethod(name);
    if (!m) throw ServiceError(404, "El método " + name.substr(0, 60) + " no existe");
    const std::string user = sessionUser(d, token);
    MethodContext ctx{d, config_, user};
    return runMethod(ctx, *m, params);
}

Service::Health Service::health() {
    json bases = json::array();
    json late = json::array();
    std::string failed;
    const QDate today = config_.today.value_or(QDate::currentDate());
    for (const DatabaseConfig& d : config_.databases) {
        const std::string problem = probe(database(d.index));
        bases.push_back({{"index", d.index},
                         {"name", d.name.toStdString()},
                         {"estado", problem.empty() ? "ok" : "error"}});
        if (problem.empty()) {
            // Stations whose feed fell behind: the weather-fetch timer needs a look.
            try {
                for (const StationLag& s : stationsBehind(database(d.index), today))
                    late.push_back(
                        {{"base", d.index},
                         {"estacion", s.station},
                         {"nombre", s.name},
                         {"ultimo_dia", s.lastDay.isValid()
                                            ? json(s.lastDay.toString(Qt::ISODate).toStdString())
                                            : json(nullptr)}});
            } catch (const std::exception& e) {
                logLine(Level::Error, {{"msg", "no se pudo revisar el clima de las estaciones"},
                                       {"base", d.index},
                                       {"detail", e.what()}});
            }
            continue;
        }
        // The driver's words stay in the log; the answer names the database only.
        logLine(Level::Error,
                {{"msg", "la base de datos no responde"}, {"base", d.index}, {"detail", problem}});
        if (failed.empty())
            failed = "No se puede consultar la base de datos " + std::to_string(d.index) + " (" +
                     d.name.toStdString() + ")";
    }
    Health h{failed.empty() ? 200 : 503,
             {{"estado", failed.empty() ? "ok" : "error"},
              {"bases", bases},
              {"estaciones_atrasadas", late}}};
    if (!failed.empty()) h.body["error"] = failed;
    return h;
}

std::vector<std::pair<int, std::optional<long long>>> Service::openSessions() {
    std::vector<std::pair<int, std::optional<long long>>> out;
    const long long now = QDateTime::currentSecsSinceEpoch();
    for (const DatabaseConfig& d : config_.databases) {
        std::optional<long long> open;
        try {
            QSqlDatabase db = database(d.index).sessionConnection();
            QSqlQuery q = prepare(db,
                                  "SELECT COUNT(*) FROM sesion_abierta"
                                  " WHERE BASE = ? AND EXPIRA >= ? AND CERRADA = 0");
            q.addBindValue(d.index);
            q.addBindValue(now);
            exec(q);
            if (q.next()) open = q.value(0).toLongLong();
        } catch (const std::exception&) {
        }
        out.emplace_back(d.index, open);
    }
    return out;
}

void Service::logout(int index, const std::string& token) {
    Database& d = database(index);
    if (!token.empty()) endSession(d, token);
}

}  // namespace zs
