#include "config.h"

#include <ini.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <arpa/inet.h>

#include <map>
#include <stdexcept>
#include <string>

namespace zs {
namespace {

struct Parse {
    ServerConfig cfg;
    std::map<int, DatabaseConfig> dbs;
    QDir base;
    std::string error;
};

bool truthy(const QString& v) {
    const QString s = v.trimmed().toLower();
    return s == "1" || s == "on" || s == "yes" || s == "true" || s == "si" || s == "sí";
}

int toInt(const QString& v, const char* key) {
    bool ok = false;
    const int n = v.trimmed().toInt(&ok);
    if (!ok) throw std::runtime_error(std::string("valor no numérico en ") + key);
    return n;
}

// A whole number within [lo, hi]; the message names the key and what was read.
int toInt(const QString& v, const char* key, int lo, int hi) {
    bool ok = false;
    const int n = v.trimmed().toInt(&ok);
    if (!ok || n < lo || n > hi)
        throw std::runtime_error(std::string(key) + " debe ser un número entero entre " +
                                 std::to_string(lo) + " y " + std::to_string(hi) + "; se leyó \"" +
                                 v.trimmed().toStdString() + "\"");
    return n;
}

int handler(void* user, const char* section, const char* name, const char* value) {
    auto* p = static_cast<Parse*>(user);
    const QString sec = QString::fromUtf8(section).trimmed().toLower();
    const QString key = QString::fromUtf8(name).trimmed().toLower();
    const QString val = QString::fromUtf8(value);
    try {
        ServerConfig& c = p->cfg;
        if (sec == "server") {
            if (key == "listen")
                c.listen = val.trimmed();
            else if (key == "port")
                c.port = toInt(val, "port", 0, 65535);
            else if (key == "log")
                c.log = truthy(val);
            else if (key == "threads")
                c.threads = toInt(val, "threads", 1, 1024);
            else if (key == "keep_alive_seconds")
                c.keepAliveSeconds = toInt(val, "keep_alive_seconds", 1, 3600);
            else if (key == "request_timeout_seconds")
                c.requestTimeoutSeconds = toInt(val, "request_timeout_seconds", 1, 3600);
            else if (key == "max_connections")
                c.maxConnections = toInt(val, "max_connections", 16, 1000000);
            else if (key == "connections_per_address")
                c.connectionsPerAddress = toInt(val, "connections_per_address", 0, 1000000);
            else if (key == "body_budget_mb")
                c.bodyBudgetBytes = toInt(val, "body_budget_mb", 1, 65536) * (1LL << 20);
            else if (key == "session_hours")
                c.sessionHours = toInt(val, "session_hours", 1, 24 * 365);
            else if (key == "sessions_per_user")
                c.sessionsPerUser = toInt(val, "sessions_per_user", 1, 10000);
            else if (key == "session_seconds")
                c.sessionSeconds = toInt(val, "session_seconds", 1, 24 * 365 * 3600);
            else if (key == "request_key_days")
                c.requestKeyDays = toInt(val, "request_key_days", 1, 3650);
            else if (key == "max_body_mb")
                c.maxBodyBytes = toInt(val, "max_body_mb", 1, 4096) * (1LL << 20);
            else if (key == "today") {
                if (!val.trimmed().isEmpty()) {
                    const QDate d = QDate::fromString(val.trimmed(), Qt::ISODate);
                    if (!d.isValid()) throw std::runtime_error("fecha inválida en today");
                    c.today = d;
                }
            } else if (key == "azmet_url") {
                c.azmetUrl = val.trimmed();
            } else if (key == "forecast_url") {
                c.forecastUrl = val.trimmed();
            } else if (key == "fetch_timeout_seconds") {
                c.fetchTimeoutSeconds = toInt(val, "fetch_timeout_seconds", 1, 600);
            } else if (key == "weather_dir") {
                c.weatherDir =
                    val.trimmed().isEmpty() ? QString() : p->base.absoluteFilePath(val.trimmed());
            } else if (key == "trusted_proxies") {
                c.trustedProxies.clear();
                for (const QString& item :
                     val.split(QRegularExpression("[,\\s]+"), Qt::SkipEmptyParts)) {
                    const std::string address = canonicalAddress(item.toStdString());
                    if (address.empty())
                        throw std::runtime_error(
                            "trusted_proxies debe ser una lista de "
                            "direcciones IP; se leyó \"" +
                            item.toStdString() + "\"");
                    c.trustedProxies.push_back(address);
                }
            } else if (key == "tls_cert" || key == "tls_key") {
                const QString file =
                    val.trimmed().isEmpty() ? QString() : p->base.absoluteFilePath(val.trimmed());
                (key == "tls_cert" ? c.tlsCert : c.tlsKey) = file;
            } else
                throw std::runtime_error("clave desconocida " + key.toStdString());
        } else if (sec == "metrics") {
            if (key == "allow") {
                c.metricsAllow.clear();
                for (const QString& item :
                     val.split(QRegularExpression("[,\\s]+"), Qt::SkipEmptyParts)) {
                    const QString address = item.section('/', 0, 0);
                    const QString bits = item.contains('/') ? item.section('/', 1) : QString();
                    const std::string canonical = canonicalAddress(address.toStdString());
                    const int most = canonical.find(':') == std::string::npos ? 32 : 128;
                    bool ok = !canonical.empty();
                    const int n = bits.isEmpty() ? most : bits.toInt(&ok);
                    if (!ok || n < 0 || n > most)
                        throw std::runtime_error(
                            "allow debe ser una lista de direcciones IP o redes (dirección/bits); "
                            "se leyó \"" +
                            item.toStdString() + "\"");
                    c.metricsAllow.push_back(canonical + "/" + std::to_string(n));
                }
            } else
                throw std::runtime_error("clave desconocida " + key.toStdString());
        } else if (sec == "backup") {
            if (key == "dir")
                c.backupDir =
                    val.trimmed().isEmpty() ? QString() : p->base.absoluteFilePath(val.trimmed());
            else if (key == "keep")
                c.backupKeep = toInt(val, "keep", 0, 100000);
            else
                throw std::runtime_error("clave desconocida " + key.toStdString());
        } else if (sec == "demo") {
            if (key == "seed")
                c.demoSeed = truthy(val);
            else if (key == "login")
                c.demoLogin = val;
            else if (key == "password")
                c.demoPassword = val;
            else if (key == "name")
                c.demoName = val;
            else
                throw std::runtime_error("clave desconocida " + key.toStdString());
        } else if (sec.startsWith("database.")) {
            const int n = toInt(sec.mid(9), "el número de la sección");
            if (n < 0 || n > 255)
                throw std::runtime_error("índice de base de datos fuera de 0..255");
            DatabaseConfig& d = p->dbs[n];
            d.index = n;
            if (key == "name")
                d.name = val.trimmed();
            else if (key == "driver") {
                const QString v = val.trimmed().toLower();
                if (v == "sqlite")
                    d.driver = Driver::Sqlite;
                else if (v == "postgres" || v == "postgresql")
                    d.driver = Driver::Postgres;
                else
                    throw std::runtime_error("driver desconocido " + v.toStdString());
            } else if (key == "path")
                d.path = p->base.absoluteFilePath(val.trimmed());
            else if (key == "host")
                d.host = val.trimmed();
            else if (key == "port")
                d.port = toInt(val, "port", 1, 65535);
            else if (key == "dbname")
                d.dbname = val.trimmed();
            else if (key == "user")
                d.user = val.trimmed();
            else if (key == "password")
                d.password = val;
            else if (key == "options")
                d.options = val.trimmed();
            else
                throw std::runtime_error("clave desconocida " + key.toStdString());
        } else {
            throw std::runtime_error("sección desconocida [" + sec.toStdString() + "]");
        }
    } catch (const std::exception& e) {
        if (p->error.empty()) p->error = e.what();
        return 0;
    }
    return 1;
}

}  // namespace

std::string canonicalAddress(const std::string& text) {
    unsigned char bytes[16];
    char out[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1)
        return inet_ntop(AF_INET, bytes, out, sizeof(out)) ? out : std::string();
    if (inet_pton(AF_INET6, text.c_str(), bytes) == 1)
        return inet_ntop(AF_INET6, bytes, out, sizeof(out)) ? out : std::string();
    return {};
}

ServerConfig loadConfig(const QString& path) {
    Parse p;
    const QFileInfo info(path);
    p.base = info.absoluteDir();
    const QByteArray file = QFile::encodeName(info.absoluteFilePath());
    const int rc = ini_parse(file.constData(), handler, &p);
    const std::string where = "configuración " + path.toStdString();
    if (rc == -1) throw std::runtime_error("No se puede abrir el archivo de " + where);
    if (rc != 0)
        throw std::runtime_error("Error en el archivo de " + where + ", línea " +
                                 std::to_string(rc) + (p.error.empty() ? "" : ": " + p.error));
    int expected = 0;
    for (auto& [n, d] : p.dbs) {
        if (n != expected)
            throw std::runtime_error("Falta la sección [database." + std::to_string(expected) +
                                     "] en " + where);
        if (d.driver == Driver::Sqlite && d.path.isEmpty())
            throw std::runtime_error("La base de datos " + std::to_string(n) + " no indica path");
        if (d.driver == Driver::Postgres && d.dbname.isEmpty())
            throw std::runtime_error("La base de datos " + std::to_string(n) + " no indica dbname");
        p.cfg.databases.push_back(d);
        ++expected;
    }
    if (p.cfg.tlsCert.isEmpty() != p.cfg.tlsKey.isEmpty())
        throw std::runtime_error("El archivo de " + where +
                                 " debe indicar tls_cert y tls_key juntos, o ninguno de los dos");
    if (p.cfg.databases.empty())
        throw std::runtime_error("El archivo de " + where + " no declara ninguna base de datos");
    // Without weather_dir, station files are looked for beside the configuration.
    if (p.cfg.weatherDir.isEmpty()) p.cfg.weatherDir = p.base.absoluteFilePath("weather");
    return p.cfg;
}

}  // namespace zs
