// The server's own configuration file (INI): listening address, the ordered list
// of crop databases and the demo settings. Format in docs/protocol.md
// ("Server configuration") and modelserver/demo/zanjeta-server.ini.
#pragma once

#include <QDate>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace zs {

enum class Driver { Sqlite, Postgres };

struct DatabaseConfig {
    int index = 0;
    QString name;  // shown in the client's chooser
    Driver driver = Driver::Sqlite;
    QString path;                                   // SQLite file
    QString host, dbname, user, password, options;  // PostgreSQL
    int port = 5432;
};

struct ServerConfig {
    QString listen = QStringLiteral("127.0.0.1");
    int port = 8080;
    bool log = true;
    int threads = 32;  // the most worker threads at once; started on demand
    int keepAliveSeconds = 10;
    int requestTimeoutSeconds = 30;
    int maxConnections = 2000;
    int connectionsPerAddress = 256;         // 0: any number; trusted proxies are exempt
    long long bodyBudgetBytes = 64LL << 20;  // large bodies being read or handled at once
    int sessionHours = 12;
    int sessionsPerUser =
        20;  // live sessions of one user in one database; a new one ends the oldest
    int requestKeyDays = 30;  // how long an apply's answer is kept for its request key
    int sessionSeconds = 0;   // when set, overrides sessionHours (short lifetimes for tests)
    long long maxBodyBytes = 32LL << 20;
    std::optional<QDate> today;  // fixed "today" for demos and tests
    QString weatherDir;          // station CSV files for the demo seed ("weather" beside the file)
    // HTTPS when both are set: the PEM certificate chain and its private key.
    QString tlsCert, tlsKey;
    // Reverse proxies (IP addresses, as written by inet_ntop) whose X-Real-IP,
    // or else the last address of X-Forwarded-For, names the client.
    std::vector<std::string> trustedProxies;
    // Addresses or networks (address/bits) besides loopback that may read /metrics.
    std::vector<std::string> metricsAllow;
    // Where `backup` writes when no folder is given, and how many copies of
    // each database it keeps there (0: all).
    // Daily weather feeds (weather-fetch): where AZMET's daily files and the
    // forecast API answer, and how long a source may take to answer.
    QString azmetUrl = QStringLiteral("https://cals.arizona.edu/azmet/data/");
    QString forecastUrl = QStringLiteral("https://api.open-meteo.com/v1/forecast");
    int fetchTimeoutSeconds = 30;
    QString backupDir;
    int backupKeep = 0;
    bool demoSeed = true;
    QString demoLogin, demoPassword, demoName;
    std::vector<DatabaseConfig> databases;

    // Seconds a session lives after its last use.
    long long sessionLifetime() const {
        return sessionSeconds > 0 ? sessionSeconds : sessionHours * 3600LL;
    }
};

// An IPv4 or IPv6 address in the one form inet_ntop writes; empty when the text is not one.
std::string canonicalAddress(const std::string& text);

// Throws std::runtime_error with a Spanish message naming the file and line.
// Relative paths in the file are taken from the file's folder.
ServerConfig loadConfig(const QString& path);

}  // namespace zs
