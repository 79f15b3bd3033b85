// What the server tells its operator while it runs: one JSON line per request
// (and per internal error) on stderr, which systemd puts in the journal, and the
// counters behind GET /metrics. The routes call beginRequest() and
// finishRequest() around every request; the services below them only fill in
// this thread's RequestNote (who the user is, how a login went), so nothing
// below the routes writes request lines of its own.
//
// Counters are plain atomics indexed by route and status, so the request path
// takes no lock; the exposition text is put together only when it is asked for.
#pragma once

#include "config.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zs {

enum class Level { Info, Warning, Error };
const char* levelName(Level level);

// "2026-12-15T13:00:00.123Z"
std::string utcTimestamp();

// {"time": ..., "level": ..., then `fields` in their order} as one line on
// stderr, written with one call so lines of several threads never mix.
// nlohmann escapes every text, so a value cannot break the line or forge another.
void logLine(Level level, const nlohmann::ordered_json& fields);
// The same line as text, ending in a newline, for a stream other than stderr.
std::string jsonLine(Level level, const nlohmann::ordered_json& fields);
// Qt's own warnings (drivers, removeDatabase) become log lines too, so every
// line the server writes reads as JSON.
void installQtMessageHandler();
// A line with just a message, for start-up notes and errors outside a request.
void logMessage(Level level, const std::string& message);

// What the services learned about the request this thread is answering.
struct RequestNote {
    std::string user;   // the session's user key
    std::string login;  // the login name tried, for a login
    std::string event;  // what happened, for the operator: "login fallido", ...
    int database = -1;
    int waitSeconds = 0;       // a barred login's remaining wait
    long long applyRows = -1;  // records in an apply's delta
    int refusedRecords = 0;    // of an apply, refused one by one
    long long bytesOut = -1;   // of an answer streamed, not held in the response
    Level level = Level::Info;
    void raise(Level l) {
        if (l > level) level = l;
    }
};
RequestNote& requestNote();

// Route patterns as labels: every path maps to one of a fixed few.
int routeOf(const std::string& path);
const char* routeLabel(int route);

// Called by the routes before and after every request (on the worker thread).
void beginRequest();
void finishRequest(const httplib::Request& req, const httplib::Response& res,
                   const ServerConfig& config, const std::string& clientAddress);

// Counted by the services.
void countFailedLogin(bool throttled);
void countApplyRows(long long rows);

// What the metrics show that is read when they are asked for, not kept on the
// request path: connections open now, and each database's live sessions
// (nullopt when the database cannot be read).
struct Gauges {
    long long connections = 0;
    std::vector<std::pair<int, std::optional<long long>>> sessions;
};
// The exposition text (Prometheus text format 0.0.4).
std::string metricsText(const Gauges& gauges);

// Whether a request may read /metrics: its peer must be loopback, or it (or,
// through a trusted proxy, the client it names) must be in [metrics] allow. A
// request carrying forwarding headers is never taken as local, so a proxy on
// the same host cannot pass a remote client off as loopback.
bool metricsAllowed(const httplib::Request& req, const ServerConfig& config,
                    const std::string& clientAddress);

}  // namespace zs
