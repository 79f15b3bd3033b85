#include "observe.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

namespace zs {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// ---- request lines --------------------------------------------------------------------------

thread_local RequestNote note;
thread_local std::chrono::steady_clock::time_point started;

void writeAll(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// ---- routes ---------------------------------------------------------------------------------

enum Route {
    kDatabases,
    kConnect,
    kFetch,
    kApply,
    kMethod,
    kLogout,
    kHealth,
    kMetrics,
    kOther,
    kRoutes
};

const char* const kRouteLabels[kRoutes] = {
    "/datasnap/databases",
    "/datasnap/connect",
    "/datasnap/db/{n}/providers/{provider}/fetch",
    "/datasnap/db/{n}/providers/{provider}/apply",
    "/datasnap/db/{n}/methods/{method}",
    "/datasnap/db/{n}/logout",
    "/datasnap/health",
    "/metrics",
    "other",
};

bool allDigits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// ---- counters -------------------------------------------------------------------------------

// Upper bounds in seconds; one more bucket holds the rest (+Inf).
constexpr std::array<double, 14> kLatencyBounds = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                                   1,     2.5,  5,     10,   30,  60,   120};
constexpr std::array<long long, 11> kRowBounds = {1,    5,    10,    50,    100,   500,
                                                  1000, 5000, 10000, 50000, 100000};
constexpr int kFirstStatus = 100, kStatuses = 500;  // 100..599

struct Histogram {
    std::array<std::atomic<unsigned long long>, 16> buckets{};  // not cumulative
    std::atomic<unsigned long long> count{0};
    std::atomic<unsigned long long> sumMicros{0};  // seconds, or rows, times a million
};

struct Counters {
    std::array<std::array<std::atomic<unsigned long long>, kStatuses>, kRoutes> requests{};
    std::array<Histogram, kRoutes> latency;
    Histogram applyRows;
    std::atomic<unsigned long long> failedLogins{0};
    std::atomic<unsigned long long> throttledLogins{0};
};

Counters& counters() {
    static Counters c;
    return c;
}

template <std::size_t N, class T>
void observe(Histogram& h, const std::array<T, N>& bounds, T value, unsigned long long micros) {
    std::size_t i = 0;
    while (i < N && value > bounds[i]) ++i;
    h.buckets[i].fetch_add(1, std::memory_order_relaxed);
    h.count.fetch_add(1, std::memory_order_relaxed);
    h.sumMicros.fetch_add(micros, std::memory_order_relaxed);
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// A bucket's bound as written in its label: "0.005", not the double's every digit.
std::string bound(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

template <std::size_t N, class T>
void writeHistogram(std::string& out, const std::string& name, const std::string& labels,
                    const Histogram& h, const std::array<T, N>& bounds) {
    unsigned long long cumulative = 0;
    const std::string open = "{" + labels + (labels.empty() ? "" : ",");
    for (std::size_t i = 0; i <= N; ++i) {
        cumulative += h.buckets[i].load(std::memory_order_relaxed);
        const std::string le = i < N ? bound(static_cast<double>(bounds[i])) : "+Inf";
        out += name + "_bucket" + open + "le=\"" + le + "\"} " + std::to_string(cumulative) + "\n";
    }
    const std::string plain = labels.empty() ? "" : "{" + labels + "}";
    out += name + "_sum" + plain + " " +
           number(static_cast<double>(h.sumMicros.load(std::memory_order_relaxed)) / 1e6) + "\n";
    out += name + "_count" + plain + " " + std::to_string(h.count.load(std::memory_order_relaxed)) +
           "\n";
}

void header(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// ---- who may read the metrics ---------------------------------------------------------------

bool loopback(const std::string& address) {
    unsigned char b[16];
    if (inet_pton(AF_INET, address.c_str(), b) == 1) return b[0] == 127;
    if (inet_pton(AF_INET6, address.c_str(), b) != 1) return false;
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(b, b + 16, one)) return true;
    return std::equal(b, b + 12, mapped) && b[12] == 127;
}

// An address within an entry of [metrics] allow: an address, or a network as address/bits.
bool within(const std::string& address, const std::string& entry) {
    const std::size_t slash = entry.find('/');
    const std::string net = entry.substr(0, slash);
    unsigned char a[16], n[16];
    int family = AF_INET, size = 4;
    if (inet_pton(AF_INET, net.c_str(), n) != 1) {
        family = AF_INET6;
        size = 16;
        if (inet_pton(AF_INET6, net.c_str(), n) != 1) return false;
    }
    if (inet_pton(family, address.c_str(), a) != 1) return false;
    const int bits = slash == std::string::npos ? size * 8 : std::stoi(entry.substr(slash + 1));
    for (int i = 0; i < size; ++i) {
        const int keep = std::clamp(bits - i * 8, 0, 8);
        const unsigned char mask = static_cast<unsigned char>(0xff00 >> keep);
        if ((a[i] & mask) != (n[i] & mask)) return false;
    }
    return true;
}

}  // namespace

const char* levelName(Level level) {
    switch (level) {
        case Level::Info:
            return "info";
        case Level::Warning:
            return "warning";
        case Level::Error:
            return "error";
    }
    return "info";
}

std::string utcTimestamp() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    gmtime_r(&ts.tv_sec, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ts.tv_nsec / 1000000);
    return buf;
}

std::string jsonLine(Level level, const ordered_json& fields) {
    ordered_json line;
    line["time"] = utcTimestamp();
    line["level"] = levelName(level);
    for (const auto& [key, value] : fields.items()) line[key] = value;
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

void logLine(Level level, const ordered_json& fields) {
    writeAll(jsonLine(level, fields));
}

void installQtMessageHandler() {
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        const Level level = type == QtDebugMsg || type == QtInfoMsg ? Level::Info
                            : type == QtWarningMsg                  ? Level::Warning
                                                                    : Level::Error;
        logLine(level, {{"msg", text.toStdString()}, {"source", "qt"}});
    });
}

void logMessage(Level level, const std::string& message) {
    logLine(level, {{"msg", message}});
}

RequestNote& requestNote() {
    return note;
}

int routeOf(const std::string& path) {
    if (path == "/datasnap/databases") return kDatabases;
    if (path == "/datasnap/connect") return kConnect;
    if (path == "/datasnap/health") return kHealth;
    if (path == "/metrics") return kMetrics;
    // /datasnap/db/{n}/...
    constexpr std::string_view db = "/datasnap/db/";
    const std::string_view p(path);
    if (p.substr(0, db.size()) != db) return kOther;
    std::vector<std::string_view> parts;
    for (std::size_t from = db.size(); from <= p.size();) {
        const std::size_t slash = p.find('/', from);
        const std::size_t to = slash == std::string_view::npos ? p.size() : slash;
        parts.push_back(p.substr(from, to - from));
        from = to + 1;
    }
    if (!allDigits(parts[0])) return kOther;
    if (parts.size() == 2 && parts[1] == "logout") return kLogout;
    if (parts.size() == 3 && parts[1] == "methods" && !parts[2].empty()) return kMethod;
    if (parts.size() == 4 && parts[1] == "providers" && !parts[2].empty()) {
        if (parts[3] == "fetch") return kFetch;
        if (parts[3] == "apply") return kApply;
    }
    return kOther;
}

const char* routeLabel(int route) {
    return kRouteLabels[route >= 0 && route < kRoutes ? route : kOther];
}

void beginRequest() {
    note = RequestNote{};
    started = std::chrono::steady_clock::now();
}

void finishRequest(const httplib::Request& req, const httplib::Response& res,
                   const ServerConfig& config, const std::string& clientAddress) {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const int route = routeOf(req.path);
    Counters& c = counters();
    if (res.status >= kFirstStatus && res.status < kFirstStatus + kStatuses)
        c.requests[route][res.status - kFirstStatus].fetch_add(1, std::memory_order_relaxed);
    observe(c.latency[route], kLatencyBounds, seconds,
            static_cast<unsigned long long>(
                std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));

    RequestNote& n = note;
    if (res.status >= 500)
        n.raise(Level::Error);
    else if (route == kApply && (res.status >= 400 || n.refusedRecords > 0))
        n.raise(Level::Warning);  // a refused apply: the grower's changes were not all kept
    else if (res.status == 429)
        n.raise(Level::Warning);
    if (!config.log && n.level == Level::Info) {
        n = RequestNote{};
        return;
    }

    // The path only (no query), the route's pattern, sizes and the user: never
    // a header, a body, a password, a token or SQL text.
    ordered_json line = {
        {"client", clientAddress},
        {"method", req.method},
        {"route", routeLabel(route)},
        {"path", req.path},
        {"status", res.status},
        {"ms", std::round(seconds * 1e4) / 10},
        {"bytes_in", req.get_header_value<std::uint64_t>("Content-Length")},
        {"bytes_out", n.bytesOut >= 0 ? static_cast<std::uint64_t>(n.bytesOut) : res.body.size()}};
    if (!n.user.empty()) line["user"] = n.user;
    if (!n.login.empty()) line["login"] = n.login;
    if (n.database >= 0) line["base"] = n.database;
    if (!n.event.empty()) line["msg"] = n.event;
    if (n.waitSeconds > 0) line["wait_s"] = n.waitSeconds;
    if (n.applyRows >= 0) line["apply_rows"] = n.applyRows;
    if (n.refusedRecords > 0) line["refused_records"] = n.refusedRecords;
    logLine(n.level, line);
    // A request the parser refuses never reaches beginRequest(): it must not
    // inherit this one's user.
    n = RequestNote{};
}

void countFailedLogin(bool throttled) {
    (throttled ? counters().throttledLogins : counters().failedLogins)
        .fetch_add(1, std::memory_order_relaxed);
}

void countApplyRows(long long rows) {
    note.applyRows = rows;
    observe(counters().applyRows, kRowBounds, rows,
            static_cast<unsigned long long>(rows) * 1000000);
}

std::string metricsText(const Gauges& gauges) {
    Counters& c = counters();
    std::string out;
    header(out, "zanjeta_http_requests_total", "counter",
           "Requests answered, by route pattern and status.");
    for (int r = 0; r < kRoutes; ++r)
        for (int s = 0; s < kStatuses; ++s)
            if (const auto n = c.requests[r][s].load(std::memory_order_relaxed))
                out += std::string("zanjeta_http_requests_total{route=\"") + kRouteLabels[r] +
                       "\",status=\"" + std::to_string(kFirstStatus + s) + "\"} " +
                       std::to_string(n) + "\n";
    header(out, "zanjeta_http_errors_total", "counter",
           "Requests answered with a server error (5xx), by route pattern and status.");
    for (int r = 0; r < kRoutes; ++r)
        for (int s = 500 - kFirstStatus; s < kStatuses; ++s)
            if (const auto n = c.requests[r][s].load(std::memory_order_relaxed))
                out += std::string("zanjeta_http_errors_total{route=\"") + kRouteLabels[r] +
                       "\",status=\"" + std::to_string(kFirstStatus + s) + "\"} " +
                       std::to_string(n) + "\n";
    header(out, "zanjeta_http_request_duration_seconds", "histogram",
           "Time from a request's head to its answer, by route pattern.");
    for (int r = 0; r < kRoutes; ++r)
        if (c.latency[r].count.load(std::memory_order_relaxed) > 0)
            writeHistogram(out, "zanjeta_http_request_duration_seconds",
                           std::string("route=\"") + kRouteLabels[r] + "\"", c.latency[r],
                           kLatencyBounds);
    header(out, "zanjeta_apply_rows", "histogram", "Records in each apply's delta.");
    writeHistogram(out, "zanjeta_apply_rows", "", c.applyRows, kRowBounds);
    header(out, "zanjeta_failed_logins_total", "counter",
           "Logins refused for an unknown name or a wrong password.");
    out += "zanjeta_failed_logins_total " + std::to_string(c.failedLogins.load()) + "\n";
    header(out, "zanjeta_throttled_logins_total", "counter",
           "Logins refused unchecked after too many failures.");
    out += "zanjeta_throttled_logins_total " + std::to_string(c.throttledLogins.load()) + "\n";
    header(out, "zanjeta_connections_open", "gauge", "Open client connections, idle or busy.");
    out += "zanjeta_connections_open " + std::to_string(gauges.connections) + "\n";
    header(out, "zanjeta_sessions_open", "gauge", "Sessions not expired nor closed, by database.");
    for (const auto& [database, open] : gauges.sessions)
        out += "zanjeta_sessions_open{database=\"" + std::to_string(database) + "\"} " +
               (open ? std::to_string(*open) : std::string("NaN")) + "\n";
    return out;
}

bool metricsAllowed(const httplib::Request& req, const ServerConfig& config,
                    const std::string& clientAddress) {
    const bool forwarded = req.has_header("X-Forwarded-For") || req.has_header("X-Real-IP") ||
                           req.has_header("Forwarded");
    if (!forwarded && loopback(canonicalAddress(req.remote_addr))) return true;
    // clientAddress is the peer's own unless the peer is a trusted proxy.
    for (const std::string& entry : config.metricsAllow)
        if (within(clientAddress, entry)) return true;
    return false;
}

}  // namespace zs
