// The model server's HTTP front against hostile and careless clients, on a
// real zanjeta-server process over real sockets: bodies in every framing and
// size, JSON built to eat memory, broken JSON, authorization headers as other
// clients write them, and connections that are opened and never used. Every
// refusal must be a 4xx with a Spanish text, must not cost the server more
// memory than ten times what was sent, and must leave it answering.
#include "testserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace zt;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr int kMaxBodyMb = 32;
const std::string kCatalogue = "/datasnap/db/0/providers/dspCiclos/fetch";

class Http : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ServerOptions o;
        o.maxBodyMb = kMaxBodyMb;
        server_ = new TestServer(o);
        server_->start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static TestServer& server() { return *server_; }

    // The server still answers an ordinary request.
    static void expectServing() {
        httplib::Client c("127.0.0.1", server().port());
        c.set_read_timeout(60, 0);
        auto res = c.Get("/datasnap/databases");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
    }

  private:
    static TestServer* server_;
};
TestServer* Http::server_ = nullptr;

// ---- raw exchanges -------------------------------------------------------------------------

struct Reply {
    int status = 0;
    std::string head, body;
    bool closed = false;  // the server ended the connection after answering
};

// Length of the first whole answer in `in`, 0 while incomplete.
std::size_t answerLength(const std::string& in) {
    const std::size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    std::size_t body = 0;
    std::string head = in.substr(0, end);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t cl = head.find("content-length:");
    if (cl != std::string::npos) body = std::stoul(head.substr(cl + 15));
    return in.size() >= end + 4 + body ? end + 4 + body : 0;
}

Reply parse(const std::string& in, std::size_t length) {
    Reply r;
    const std::size_t end = in.find("\r\n\r\n");
    r.head = in.substr(0, end);
    r.body = in.substr(end + 4, length - end - 4);
    r.status = std::stoi(in.substr(9, 3));
    return r;
}

// Sends `bytes` and reads answers until `answers` have come (and then, with
// `untilClosed`, until the server closes) or a minute passes; sending stops
// without complaint when the server has stopped reading.
std::vector<Reply> exchange(int port, const std::string& bytes, int answers = 1,
                            bool untilClosed = false) {
    std::vector<Reply> replies;
    const int fd = connectLoopback(port);
    if (fd < 0) return replies;
    std::string in;
    std::size_t sent = 0;
    bool sending = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until &&
           (static_cast<int>(replies.size()) < answers || untilClosed)) {
        pollfd p{fd, static_cast<short>(POLLIN | (sending && sent < bytes.size() ? POLLOUT : 0)),
                 0};
        if (poll(&p, 1, 200) <= 0) continue;
        if (p.revents & POLLOUT) {
            const ssize_t n =
                send(fd, bytes.data() + sent, std::min<std::size_t>(bytes.size() - sent, 1 << 16),
                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN)
                sending = false;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char b[65536];
            const ssize_t n = recv(fd, b, sizeof(b), MSG_DONTWAIT);
            if (n > 0) in.append(b, static_cast<std::size_t>(n));
            for (std::size_t len; (len = answerLength(in)) > 0;) {
                replies.push_back(parse(in, len));
                in.erase(0, len);
            }
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                if (!replies.empty()) replies.back().closed = true;
                break;
            }
        }
    }
    close(fd);
    return replies;
}

std::string post(const std::string& path, const std::string& body,
                 const std::string& extraHeaders = {}, bool withLength = true) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           (withLength ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "") +
           extraHeaders + "\r\n" + body;
}

// ---- memory --------------------------------------------------------------------------------

long statusKb(qint64 pid, const std::string& key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

// Clears the process's peak resident size, so VmHWM afterwards is the peak of
// what came since.
void resetPeak(qint64 pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

std::string repeated(const std::string& piece, std::size_t bytes, const char* open,
                     const char* close) {
    std::string s = open;
    while (s.size() + piece.size() + 1 < bytes) {
        if (s.size() > 1) s += ',';
        s += piece;
    }
    return s + close;
}

// ---- hostile bodies ------------------------------------------------------------------------

struct HostileCase {
    const char* what;
    std::function<std::string()> request;
    int status;
    const char* message;  // part of the Spanish text
};

const HostileCase kHostile[] = {
    {"a chunked body larger than the limit",
     [] {
         std::string r = post(kCatalogue, "", "Transfer-Encoding: chunked\r\n", false);
         const std::string chunk(4 << 20, ' ');
         for (int i = 0; i < (kMaxBodyMb / 4) + 2; ++i) r += "400000\r\n" + chunk + "\r\n";
         return r + "0\r\n\r\n";
     },
     411, "Content-Length"},
    {"a Content-Length over the limit",
     [] {
         return "POST " + kCatalogue + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                std::to_string((kMaxBodyMb + 1) << 20) + "\r\n\r\n" + std::string(1 << 20, ' ');
     },
     413, "excede el tamaño"},
    {"a Content-Length that is not a number",
     [] { return "POST " + kCatalogue + " HTTP/1.1\r\nHost: x\r\nContent-Length: 1e9\r\n\r\n{}"; },
     400, "Content-Length"},
    {"two Content-Lengths",
     [] {
         return "POST " + kCatalogue +
                " HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 9\r\n\r\n{}";
     },
     400, "Content-Length"},
    {"a compressed body",
     [] {
         return post(kCatalogue, std::string("\x1f\x8b\x08\0\0\0\0\0", 8),
                     "Content-Encoding: gzip\r\n");
     },
     415, "comprimido"},
    {"a Transfer-Encoding with a space before the colon",
     [] {
         return post(kCatalogue, "", "Transfer-Encoding : chunked\r\n", false) +
                "2\r\n{}\r\n0\r\n\r\n";
     },
     400, "espacios antes de los dos puntos"},
    {"an empty X-Forwarded-For asking for the metrics",
     [] { return std::string("GET /metrics HTTP/1.1\r\nHost: x\r\nX-Forwarded-For:\r\n\r\n"); },
     400, "X-Forwarded-For"},
    {"a head larger than 64 KB",
     [] {
         return "GET /datasnap/databases HTTP/1.1\r\nX-Relleno: " + std::string(70000, 'a') +
                "\r\n\r\n";
     },
     431, "cabeceras"},
    {"16 MB of empty arrays", [] { return post(kCatalogue, repeated("[]", 16 << 20, "[", "]")); },
     413, "demasiados elementos"},
    {"16 MB of zeros", [] { return post(kCatalogue, repeated("0", 16 << 20, "[", "]")); }, 413,
     "demasiados elementos"},
    {"16 MB of short members",
     [] {
         std::string s = "{";
         for (long i = 0; s.size() < (16 << 20); ++i)
             s += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
         return post(kCatalogue, s + "}");
     },
     413, "demasiados elementos"},
    {"arrays nested a million deep",
     [] { return post(kCatalogue, std::string(1000000, '[') + std::string(1000000, ']')); }, 400,
     "anida demasiados niveles"},
    {"text that is not JSON", [] { return post(kCatalogue, "{\"params\": [ {"); }, 400,
     "no es JSON válido"},
    {"a number too large to read", [] { return post(kCatalogue, "{\"params\": 1e999999}"); }, 400,
     "no es JSON válido"},
    {"text cut inside a string", [] { return post(kCatalogue, "{\"params\": \"abc"); }, 400,
     "no es JSON válido"},
    {"params that are not a list", [] { return post(kCatalogue, "{\"params\": 5}"); }, 400,
     "debe ser una lista"},
    {"a parameter name that is a number",
     [] { return post(kCatalogue, "{\"params\": [{\"name\": 5, \"kind\": \"text\"}]}"); }, 400, ""},
    {"a database connection that is a number",
     [] { return post("/datasnap/connect", "{\"serverConnection\": 5}"); }, 400,
     "serverConnection"},
    // An apply is refused for its missing session before its body is decoded:
    // the session is in a header, the body may be megabytes built to be costly.
    {"an apply body that is a list, without a session",
     [] { return post("/datasnap/db/0/providers/dspUsuario/apply", "[1,2]"); }, 401, "sesión"},
    {"an apply of 16 MB of empty arrays, without a session",
     [] {
         return post("/datasnap/db/0/providers/dspUsuario/apply",
                     repeated("[]", 16 << 20, "{\"delta\":[", "]}"));
     },
     401, "sesión"},
    {"an apply that is not JSON, with a session token nobody holds",
     [] {
         return post("/datasnap/db/0/providers/dspUsuario/apply", "{\"delta\": [ {",
                     "Authorization: Bearer " + std::string(64, 'a') + "\r\n");
     },
     401, "sesión"},
};

TEST_F(Http, HostileBodiesAreRefusedWithSpanishTextsAndBoundedMemory) {
    const qint64 pid = server().pid();
    ASSERT_GT(pid, 0);
    for (const HostileCase& c : kHostile) {
        SCOPED_TRACE(c.what);
        const std::string request = c.request();
        const long before = statusKb(pid, "VmRSS");
        resetPeak(pid);
        const std::vector<Reply> replies = exchange(server().port(), request);
        const long peak = statusKb(pid, "VmHWM");
        ASSERT_EQ(replies.size(), 1u) << "no answer";
        const Reply& r = replies[0];
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_GE(r.status, 400);
        EXPECT_LT(r.status, 500);
        std::string message;
        try {
            message = json::parse(r.body).at("error").get<std::string>();
        } catch (const json::exception&) {
            ADD_FAILURE() << "not a JSON error: " << r.body;
        }
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
        EXPECT_EQ(message.find("parse error"), std::string::npos) << message;
        // A new worker thread's stack and heap come on top of the request's share.
        // Under AddressSanitizer every allocation carries red zones and freed
        // memory is held in quarantine, so resident figures say nothing there.
        const long allowedKb = 10 * static_cast<long>(request.size() / 1024) + 8 * 1024;
        if (!kSanitized) {
            EXPECT_LE(peak - before, allowedKb)
                << "resident grew from " << before << " kB to a peak of " << peak << " kB";
        }
        expectServing();
    }
}

// A delta as large as a season of irrigations for many plots still goes through
// the bounded decoder: it is refused for its content, not its size. (Sent with
// a live session: without one it is refused before it is decoded.)
TEST_F(Http, ALargeRealisticDeltaIsNotTakenForABomb) {
    server().addUser("GRANDE", "clave grande");
    httplib::Client login("127.0.0.1", server().port());
    auto in =
        login.Post("/datasnap/db/0/providers/dspUser/fetch",
                   json{{"params",
                         {{{"name", "LOGIN"}, {"kind", "text"}, {"value", "GRANDE"}},
                          {{"name", "PASSWORD"}, {"kind", "text"}, {"value", "clave grande"}}}}}
                       .dump(),
                   "application/json");
    ASSERT_TRUE(in);
    const std::string token = in->get_header_value("X-Session-Token");
    ASSERT_FALSE(token.empty()) << in->body;
    json rows = json::array();
    for (int i = 0; rows.size() < 60000; ++i)
        rows.push_back(insert(100 + i, {{"ID_RIEGO", guid()},
                                        {"INI", "2024-03-01T06:30:00"},
                                        {"HORAS", 10.0},
                                        {"AVANCE", 4.0},
                                        {"GASTO", 110.0},
                                        {"LAMINA", 5.0},
                                        {"NOTAS", "línea 1\nlínea 2"}}));
    const std::string body = json{{"maxErrors", 0}, {"delta", {{"rows", rows}}}}.dump();
    ASSERT_GT(body.size(), 10u << 20);
    const std::vector<Reply> replies =
        exchange(server().port(), post("/datasnap/db/0/providers/dspUsuario/apply", body,
                                       "Authorization: Bearer " + token + "\r\n"));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 400) << replies[0].body.substr(0, 300);
    EXPECT_EQ(replies[0].body.find("demasiados elementos"), std::string::npos) << replies[0].body;
}

// ---- framing -------------------------------------------------------------------------------

TEST_F(Http, RequestsOnOneConnectionStayInStep) {
    struct Step {
        const char* what;
        std::string bytes;
        std::vector<int> statuses;
        bool closes;
    };
    const std::string get = "GET /datasnap/databases HTTP/1.1\r\nHost: x\r\n\r\n";
    const Step steps[] = {
        {"two requests sent together", post(kCatalogue, "{}") + get, {200, 200}, false},
        {"a POST without Content-Length has no body",
         post(kCatalogue, "", "", false) + get,
         {200, 200},
         false},
        {"a GET with a body the route does not read",
         "GET /datasnap/databases HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello" + get,
         {200, 200},
         false},
        {"bad JSON does not end the connection", post(kCatalogue, "{") + get, {400, 200}, false},
        {"a refused framing ends it",
         post(kCatalogue, "", "Transfer-Encoding: chunked\r\n", false) + "2\r\n{}\r\n0\r\n\r\n" +
             get,
         {411},
         true},
        {"a client that says close",
         "GET /datasnap/databases HTTP/1.1\r\nConnection: close\r\n\r\n",
         {200},
         true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const std::vector<Reply> replies =
            exchange(server().port(), s.bytes, static_cast<int>(s.statuses.size()), s.closes);
        std::vector<int> statuses;
        for (const Reply& r : replies) statuses.push_back(r.status);
        EXPECT_EQ(statuses, s.statuses);
        // An open connection shows itself by answering the request sent last.
        if (s.closes && !replies.empty()) {
            EXPECT_TRUE(replies.back().closed);
        }
    }
}

// ---- authorization -------------------------------------------------------------------------

TEST_F(Http, TheBearerSchemeIsReadWhateverItsCaseAndSpacing) {
    static int n = 0;
    const std::string login = "ESQUEMA" + std::to_string(n++);
    const std::string user = server().addUser(login, "clave");
    Client client(server().port());
    client.login(login, "clave");
    const std::string token = client.connection.sessionToken().toStdString();
    ASSERT_FALSE(token.empty());
    const std::string body =
        json{{"params", {{{"name", "ID_USUARIO"}, {"kind", "text"}, {"value", user}}}}}.dump();
    struct Variant {
        std::string header;
        int status;
    };
    const Variant variants[] = {
        {"Bearer " + token, 200},
        {"bearer " + token, 200},
        {"BEARER " + token, 200},
        {"bEaReR " + token, 200},
        {"Bearer    " + token, 200},
        {"Bearer\t" + token, 200},
        {"Bearer " + token + "  ", 200},
        {"Basic " + token, 401},
        {"Bearer" + token, 401},
        {"Bearer", 401},
        {"Bearer ", 401},
        {token, 401},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.header);
        const std::vector<Reply> replies =
            exchange(server().port(), post("/datasnap/db/0/providers/dspUsuario/fetch", body,
                                           "Authorization: " + v.header + "\r\n"));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].status, v.status) << replies[0].body;
    }
}

// ---- connections that do nothing ------------------------------------------------------------

TEST_F(Http, IdleSocketsAndSlowSendersDoNotKeepOthersWaiting) {
    std::vector<int> held;
    for (int i = 0; i < 300; ++i) held.push_back(connectLoopback(server().port()));
    // Slow senders: a head without its end, and a head whose body never completes.
    for (int i = 0; i < 40; ++i) {
        const int fd = connectLoopback(server().port());
        const std::string part = i % 2 ? post(kCatalogue, std::string(100, ' ')).substr(0, 150)
                                       : std::string("POST ") + kCatalogue;
        send(fd, part.data(), part.size(), MSG_NOSIGNAL);
        held.push_back(fd);
    }
    // Enough fresh clients to have needed every thread of a pool of one per connection.
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const std::vector<Reply> replies = exchange(server().port(), post(kCatalogue, "{}"));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].status, 200);
    }
    Client c(server().port());
    EXPECT_EQ(c.fetch("dspCiclos")["rows"].size(), 4u);
    for (int fd : held)
        if (fd >= 0) close(fd);
}

// ---- many clients at once ------------------------------------------------------------------

// A server short of everything, so that a few hostile connections reach its
// limits: two workers, 64 connections, 40 per address, 4 MB bodies and 8 MB
// of large bodies at once.
class Crowded : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ServerOptions o;
        o.maxBodyMb = 4;
        o.serverIni =
            "threads = 2\nmax_connections = 64\nconnections_per_address = 40\n"
            "body_budget_mb = 8\n";
        server_ = new TestServer(o);
        server_->start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static int port() { return server_->port(); }

  private:
    static TestServer* server_;
};
TestServer* Crowded::server_ = nullptr;

// A connection from a loopback address of our choosing (all of 127/8 is ours).
int connectFrom(int port, const std::string& source) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void sendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// The first answer on `fd` within `limit`; status 0 when none came.
Reply awaitReply(int fd, std::chrono::milliseconds limit) {
    std::string in;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char b[65536];
        const ssize_t n = recv(fd, b, sizeof(b), MSG_DONTWAIT);
        if (n > 0) in.append(b, static_cast<std::size_t>(n));
        if (const std::size_t len = answerLength(in); len > 0) return parse(in, len);
        if (n == 0) break;
    }
    return {};
}

std::string headOf(const std::string& path, std::size_t bodyLength) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(bodyLength) + "\r\n\r\n";
}

const std::string kApplyPath = "/datasnap/db/0/providers/dspUsuario/apply";

// Large bodies sent slowly and without a session hold no worker (the server has
// two), are cut off once they stall however fast they began, and beyond a
// client's share or everyone's budget are refused before they are read.
TEST_F(Crowded, SlowLargeBodiesHoldNoWorkerAndStayWithinTheirShare) {
    constexpr std::size_t kDeclared = 3500 * 1024;
    // Two senders from two addresses take 7 of the 8 MB: a fast start, then a
    // byte every two seconds, well inside any single wait's limit.
    std::vector<int> slow;
    for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
        const int fd = connectFrom(port(), source);
        ASSERT_GE(fd, 0);
        sendAll(fd, headOf(kApplyPath, kDeclared) + std::string(256 * 1024, ' '));
        slow.push_back(fd);
    }
    const auto stalledFrom = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    struct Case {
        const char* what;
        const char* source;
        std::size_t declared;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"a second large body from an address already sending one", "127.0.0.2", kDeclared, 429,
         "Demasiados datos en curso desde esta dirección"},
        {"a large body past everyone's budget", "127.0.0.4", kDeclared, 503,
         "El servidor está recibiendo demasiados datos a la vez"},
        {"a smaller large body still past the budget", "127.0.0.5", 1536 * 1024, 503,
         "El servidor está recibiendo demasiados datos a la vez"},
        {"a body larger than allowed", "127.0.0.6", 5u << 20, 413,
         "La petición excede el tamaño permitido"},
        {"a small body meanwhile", "127.0.0.4", 0, 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = connectFrom(port(), c.source);
        ASSERT_GE(fd, 0);
        // Only the head and a little: a refusal must come before the body is read.
        sendAll(fd, c.declared ? headOf(kApplyPath, c.declared) + std::string(1024, ' ')
                               : post(kCatalogue, "{}"));
        const Reply r = awaitReply(fd, std::chrono::seconds(5));
        close(fd);
        ASSERT_EQ(r.status, c.status) << r.head << r.body;
        if (c.status == 200) continue;
        EXPECT_NE(r.body.find(c.message), std::string::npos) << r.body;
        if (c.status != 413) {
            EXPECT_NE(r.head.find("Retry-After: "), std::string::npos) << r.head;
        }
    }
    // Fresh clients are served at once while the stalled bodies are still held.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const std::vector<Reply> replies = exchange(port(), post(kCatalogue, "{}"));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].status, 200);
    }
    // The trickle does not keep them: each is cut off well before its fast start
    // would have paid for at the average rate (30 s + 32 s).
    std::vector<Reply> cut(slow.size());
    while (std::chrono::steady_clock::now() - stalledFrom < std::chrono::seconds(25)) {
        bool all = true;
        for (std::size_t i = 0; i < slow.size(); ++i) {
            if (cut[i].status) continue;
            send(slow[i], " ", 1, MSG_NOSIGNAL);
            cut[i] = awaitReply(slow[i], std::chrono::milliseconds(1000));
            all = all && cut[i].status;
        }
        if (all) break;
    }
    for (std::size_t i = 0; i < slow.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cut[i].status, 408) << cut[i].body;
        EXPECT_NE(cut[i].body.find("El cuerpo de la petición llega demasiado despacio"),
                  std::string::npos)
            << cut[i].body;
        close(slow[i]);
    }
    // With the budget given back, a large body is read and answered.
    const int fd = connectFrom(port(), "127.0.0.4");
    sendAll(fd, headOf(kCatalogue, kDeclared) + "{}" + std::string(kDeclared - 2, ' '));
    const Reply r = awaitReply(fd, std::chrono::seconds(30));
    close(fd);
    EXPECT_EQ(r.status, 200) << r.body;
}

// At the connection limit, partial requests arriving a byte at a time make room
// for fresh ones; and one address cannot hold more than its share of connections.
TEST_F(Crowded, SlowPartialRequestsMakeRoomForFreshOnes) {
    std::vector<int> held;
    for (int a = 0; a < 4; ++a)
        for (int i = 0; i < 20; ++i) {
            const int fd = connectFrom(port(), "127.0.1." + std::to_string(10 + a));
            if (fd < 0) continue;
            send(fd, "P", 1, MSG_NOSIGNAL);
            held.push_back(fd);
        }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (int fd : held) send(fd, "O", 1, MSG_NOSIGNAL);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const std::vector<Reply> replies = exchange(port(), post(kCatalogue, "{}"));
        ASSERT_EQ(replies.size(), 1u) << "a fresh request went unanswered";
        EXPECT_EQ(replies[0].status, 200);
    }
    for (int fd : held) close(fd);
    held.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // An address at its share of connections (forty) makes room among its own:
    // the forty-first is served, and one of the forty is closed, though the
    // server is far from its limit of 64.
    for (int i = 0; i < 40; ++i) {
        const int fd = connectFrom(port(), "127.0.2.1");
        ASSERT_GE(fd, 0);
        send(fd, "P", 1, MSG_NOSIGNAL);
        held.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int extra = connectFrom(port(), "127.0.2.1");
    ASSERT_GE(extra, 0);
    sendAll(extra, post(kCatalogue, "{}"));
    const Reply r = awaitReply(extra, std::chrono::seconds(5));
    close(extra);
    EXPECT_EQ(r.status, 200) << r.body;
    int closed = 0;
    for (int fd : held) {
        char b;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && recv(fd, &b, 1, MSG_DONTWAIT) <= 0) ++closed;
    }
    EXPECT_EQ(closed, 1);
    // Other addresses are not barred by it.
    const std::vector<Reply> replies = exchange(port(), post(kCatalogue, "{}"));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 200);
    for (int fd : held) close(fd);
}

}  // namespace
