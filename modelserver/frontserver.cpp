#include "frontserver.h"

#include "observe.h"
#include "taskqueue.h"
#include "tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zs {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A request head larger than this is refused before it is parsed.
constexpr std::size_t kHeadLimit = 64 * 1024;
// Bodies up to this size are small: they count in no budget. Larger ones are
// read whole by the reactor too, but only within the body budget.
constexpr std::size_t kAwaitedBody = 64 * 1024;
// A large body must bring this many bytes a second, measured over the last
// kBodyWindow (not since its start: a fast start buys no long stall).
constexpr double kMinBodyRate = 8 * 1024;
constexpr milliseconds kBodyWindow{10000};
// A client refused for the body budget is told to try again after this many seconds.
constexpr int kBusyRetry = 5;
// A connection younger than this is never evicted to make room for another.
constexpr milliseconds kEvictableAge{1000};
constexpr int kBacklog = 1024;
// A connection closed under a request still arriving is read out and
// discarded this long first: closing with unread input would reset it and
// could take the answer with it.
constexpr milliseconds kLinger{2000};

std::atomic<std::size_t> liveConnections{0};

bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> decimal(std::string_view s) {
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// Where the request at the start of `buffered` ends, as far as can be told
// before parsing it: its head ends at the first empty line (the parser takes
// lines up to '\n' and stops at a line that is just "\r\n"); a valid
// Content-Length small enough to be awaited says how many body bytes follow.
struct HeadScan {
    enum class State { Incomplete, Complete, TooLarge } state = State::Incomplete;
    std::size_t headLength = 0;
    // The body's length when it is framed the one way admit() accepts (a
    // single valid Content-Length, no coding), else 0: admit() refuses the
    // request before any body is read.
    std::uint64_t awaitedBody = 0;
    // A field line the HTTP parser behind us would misread, named for the answer:
    // whitespace before the colon (RFC 9112 5.1: must be refused, a request-smuggling
    // ingredient), or an empty forwarding header, which the parser drops and which
    // would then let a forwarded request pass for the proxy's own.
    std::string malformed;
};

bool forwardingField(std::string_view name) {
    return sameText(name, "x-forwarded-for") || sameText(name, "x-real-ip") ||
           sameText(name, "forwarded");
}

HeadScan scanHead(std::string_view buffered) {
    HeadScan scan;
    const std::size_t firstLine = buffered.find('\n');
    const std::size_t blank =
        firstLine == std::string_view::npos ? firstLine : buffered.find("\n\r\n", firstLine);
    if (blank == std::string_view::npos) {
        if (buffered.size() > kHeadLimit) scan.state = HeadScan::State::TooLarge;
        return scan;
    }
    scan.headLength = blank + 3;
    if (scan.headLength > kHeadLimit) {
        scan.state = HeadScan::State::TooLarge;
        return scan;
    }
    scan.state = HeadScan::State::Complete;
    std::optional<std::uint64_t> length;
    int lengths = 0;
    bool coded = false;
    std::string_view rest = buffered.substr(firstLine + 1, blank - firstLine);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        if (scan.malformed.empty()) {
            if (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
                scan.malformed = "La cabecera \"" + std::string(trimmed(name).substr(0, 64)) +
                                 "\" tiene espacios antes de los dos puntos";
            else if (forwardingField(name) && trimmed(line.substr(colon + 1)).empty())
                scan.malformed = "La cabecera " + std::string(name) + " está vacía";
        }
        if (sameText(trimmed(name), "content-length")) {
            ++lengths;
            length = decimal(trimmed(line.substr(colon + 1)));
        } else if (sameText(trimmed(name), "transfer-encoding") ||
                   (sameText(trimmed(name), "content-encoding") &&
                    !sameText(trimmed(line.substr(colon + 1)), "identity"))) {
            coded = true;
        }
    }
    if (lengths == 1 && length && !coded) scan.awaitedBody = *length;
    return scan;
}

std::string errorBody(const std::string& message) {
    return nlohmann::json{{"error", message}}.dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace);
}

// A whole answer for a request refused before it reached the parser; the connection closes after
// it.
std::string answerBody(int status, const char* reason, const std::string& body,
                       int retryAfter = 0) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           (retryAfter > 0 ? "Retry-After: " + std::to_string(retryAfter) + "\r\n" : "") + "\r\n" +
           body;
}

std::string answerText(int status, const char* reason, const std::string& message,
                       int retryAfter = 0) {
    return answerBody(status, reason, errorBody(message), retryAfter);
}

// The request line's method and path (without its query), when it came whole.
std::pair<std::string_view, std::string_view> requestLine(std::string_view pending) {
    const std::string_view line = pending.substr(0, pending.find('\n'));
    const std::size_t a = line.find(' ');
    const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (b == std::string_view::npos) return {};
    std::string_view path = line.substr(a + 1, b - a - 1);
    path = path.substr(0, path.find('?'));
    return {line.substr(0, a), path};
}

void address(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                        : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0) return;
    if (addr.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    else if (addr.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    else
        return;
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof(host), nullptr, 0,
                    NI_NUMERICHOST) == 0)
        ip = host;
}

// A TLS record carrying a handshake (a ClientHello) where plain HTTP was
// expected: nothing this port could answer would be understood.
bool tlsHello(std::string_view pending) {
    return pending.size() >= 3 && pending[0] == 0x16 && pending[1] == 0x03 && pending[2] <= 0x04;
}

// listen_internal hands each accepted socket to the task queue; ours only
// passes it to the reactor, which takes no time, so it runs in place.
class HandOver : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

}  // namespace

// ---- connection ---------------------------------------------------------------------------

// What every client holds at once: connections per address, and the bytes of
// large bodies being read or handled, per address and in all. Shared by the
// reactor, which takes, and the workers, which give back.
class FrontServer::Ledger {
  public:
    explicit Ledger(const FrontOptions& o)
        : budget_(std::max(o.bodyBudget, o.maxBodyBytes)),
          perAddressBytes_(o.maxBodyBytes),
          perAddressConnections_(o.connectionsPerAddress),
          exempt_(o.exemptAddresses) {}

    // The key a connection from `ip` is counted under; empty for a trusted
    // proxy, which carries many clients' requests.
    std::string keyOf(const std::string& ip) const {
        return std::find(exempt_.begin(), exempt_.end(), ip) != exempt_.end() ? std::string() : ip;
    }
    bool open(const std::string& key) {
        if (key.empty()) return true;
        std::lock_guard<std::mutex> lock(mutex_);
        Entry& e = entries_[key];
        if (perAddressConnections_ > 0 && e.connections >= perAddressConnections_) {
            if (e.connections == 0 && e.bytes == 0) entries_.erase(key);
            return false;
        }
        ++e.connections;
        return true;
    }
    void close(const std::string& key) {
        if (key.empty()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = entries_.find(key);
        if (it == entries_.end()) return;
        if (it->second.connections > 0) --it->second.connections;
        if (it->second.connections == 0 && it->second.bytes == 0) entries_.erase(it);
    }
    enum class Refusal { None, Address, Budget };
    Refusal reserve(const std::string& key, std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!key.empty()) {
            const auto it = entries_.find(key);
            const std::size_t held = it == entries_.end() ? 0 : it->second.bytes;
            if (held + bytes > perAddressBytes_) return Refusal::Address;
        }
        if (inFlight_ + bytes > budget_) return Refusal::Budget;
        inFlight_ += bytes;
        if (!key.empty()) entries_[key].bytes += bytes;
        return Refusal::None;
    }
    void release(const std::string& key, std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        inFlight_ -= std::min(inFlight_, bytes);
        if (key.empty()) return;
        const auto it = entries_.find(key);
        if (it == entries_.end()) return;
        it->second.bytes -= std::min(it->second.bytes, bytes);
        if (it->second.connections == 0 && it->second.bytes == 0) entries_.erase(it);
    }

  private:
    struct Entry {
        std::size_t connections = 0;
        std::size_t bytes = 0;
    };
    const std::size_t budget_, perAddressBytes_, perAddressConnections_;
    const std::vector<std::string> exempt_;
    std::mutex mutex_;
    std::size_t inFlight_ = 0;
    std::unordered_map<std::string, Entry> entries_;
};

struct FrontServer::Connection {
    Connection(int socket, std::shared_ptr<Ledger> l) : fd(socket), ledger(std::move(l)) {
        liveConnections.fetch_add(1);
    }
    ~Connection() {
        if (ssl) {
            closeNotify();
            SSL_free(ssl);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        releaseBody();
        if (counted) ledger->close(ledgerKey);
        liveConnections.fetch_sub(1);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const int fd;
    std::string in;  // bytes read and not yet taken, from `taken` on
    std::size_t taken = 0;
    Clock::time_point since;  // idle since, or the current request's first byte
    bool registered = false;  // known to epoll
    bool accepted = true;     // not yet past the connection limit check
    bool lingering = false;   // answered and shut for writing; input is discarded
    std::size_t served = 0;
    std::string remoteIp, localIp;
    int remotePort = -1, localPort = -1;
    // TLS, when the server has a certificate; the socket is then non-blocking.
    SSL* ssl = nullptr;
    bool handshaking = false;  // the handshake is still going on, in the reactor
    bool wantWrite = false;    // the handshake waits for room to write
    bool tlsFailed = false;    // after a fatal TLS error nothing more may be sent
    bool closeNotified = false;
    // The client's share in the ledger: its connection once counted, and the
    // body budget taken for the large body now arriving or being answered.
    std::shared_ptr<Ledger> ledger;
    std::string ledgerKey;
    bool counted = false;
    std::size_t reserved = 0;
    std::size_t headLength = 0;  // of the request whose large body is reserved
    // (time, request bytes held) about once a second while a large body
    // arrives, as far back as the rate window reaches.
    std::deque<std::pair<Clock::time_point, std::size_t>> marks;

    void releaseBody() {
        if (reserved == 0) return;
        ledger->release(ledgerKey, reserved);
        reserved = 0;
        marks.clear();
    }
    // How much the reactor reads ahead for this connection: a whole reserved
    // body, else a head and a small body.
    std::size_t room() const {
        return reserved ? headLength + reserved + kHeadLimit : kHeadLimit + kAwaitedBody + 1;
    }

    // Whether OpenSSL holds bytes already read from the socket: epoll will
    // not say so, they must be taken before waiting on the socket again.
    bool tlsBuffered() const { return ssl && SSL_has_pending(ssl) == 1; }
    // The TLS end of the connection (close_notify), once and only while it can be sent.
    void closeNotify() {
        if (!ssl || handshaking || tlsFailed || closeNotified) return;
        closeNotified = true;
        ERR_clear_error();
        SSL_shutdown(ssl);
        ERR_clear_error();
    }

    std::string_view pending() const { return std::string_view(in).substr(taken); }
    void consume(std::size_t n) {
        taken += n;
        if (taken == in.size()) {
            in.clear();
            taken = 0;
            if (in.capacity() > 2 * kHeadLimit) in.shrink_to_fit();
        }
    }
    enum class Read { Some, Nothing, Ended };
    // Takes what the socket has without waiting, up to about `room` bytes held.
    Read readAvailable(std::size_t room) {
        Read result = Read::Nothing;
        char buffer[16384];
        while (pending().size() < room) {
            if (ssl) {
                ERR_clear_error();
                const int n = SSL_read(ssl, buffer, sizeof(buffer));
                if (n > 0) {
                    in.append(buffer, static_cast<std::size_t>(n));
                    result = Read::Some;
                    continue;
                }
                const int e = SSL_get_error(ssl, n);
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
                if (e != SSL_ERROR_ZERO_RETURN) tlsFailed = true;
                ERR_clear_error();
                return Read::Ended;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n > 0) {
                in.append(buffer, static_cast<std::size_t>(n));
                result = Read::Some;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            return Read::Ended;
        }
        return result;
    }
    // Reads and drops what the socket has, below TLS: for a connection that is
    // only waiting for the client to close.
    Read discardAvailable() {
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::Nothing;
            return Read::Ended;
        }
    }
    // Sends what fits now, without waiting; for the short refusals of the reactor.
    void sendNow(const std::string& data) {
        if (ssl) {
            ERR_clear_error();
            if (SSL_write(ssl, data.data(), static_cast<int>(data.size())) <= 0) tlsFailed = true;
            ERR_clear_error();
            return;
        }
        [[maybe_unused]] const ssize_t n =
            ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
};

// ---- the worker's stream -------------------------------------------------------------------

class FrontServer::Stream : public httplib::Stream {
  public:
    Stream(Connection& c, const FrontOptions& o) : c_(c), o_(o) {}

    void begin(std::size_t headLength) {
        head_ = headLength;
        body_ = 0;
        delivered_ = 0;
        admitted_ = false;
    }
    void allowBody(std::uint64_t bytes) {
        body_ = bytes;
        admitted_ = true;
        bodyStart_ = Clock::now();
    }
    void closeAfterAnswer() { close_ = true; }
    bool mustClose() const { return close_ || broken_; }
    bool broken() const { return broken_; }

    // Skips what the handlers left of this request (a body nobody read), so
    // the next request starts where it should. False when the connection
    // cannot go on.
    bool finish() {
        if (broken_ || !admitted_) return false;
        const std::uint64_t left = head_ + body_ - delivered_;
        if (left > kAwaitedBody) return false;
        char sink[4096];
        while (delivered_ < head_ + body_)
            if (read(sink, sizeof(sink)) <= 0) return false;
        return true;
    }

    bool is_readable() const override {
        return !c_.pending().empty() || c_.tlsBuffered() || wait(POLLIN);
    }
    bool is_writable() const override { return wait(POLLOUT); }

    ssize_t read(char* ptr, std::size_t size) override {
        const std::uint64_t limit = head_ + body_;
        if (delivered_ >= limit) return 0;  // the end of this request's bytes
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit - delivered_));
        if (c_.pending().empty() && !fill()) return -1;
        const std::size_t n = std::min(size, c_.pending().size());
        std::memcpy(ptr, c_.pending().data(), n);
        c_.consume(n);
        delivered_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        if (c_.ssl) return writeTls(ptr, size);
        if (!is_writable()) {
            broken_ = true;
            return -1;
        }
        for (;;) {
            const ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) broken_ = true;
            return n;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.remoteIp;
        port = c_.remotePort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.localIp;
        port = c_.localPort;
    }
    socket_t socket() const override { return c_.fd; }

  private:
    // The socket is non-blocking under TLS: a write that finds no room waits
    // for it, as long as the I/O timeout allows, and is made again.
    ssize_t writeTls(const char* ptr, std::size_t size) {
        if (size == 0) return 0;
        const int chunk = static_cast<int>(std::min<std::size_t>(size, 1u << 30));
        for (;;) {
            ERR_clear_error();
            const int n = SSL_write(c_.ssl, ptr, chunk);
            if (n > 0) return n;
            const int e = SSL_get_error(c_.ssl, n);
            if ((e == SSL_ERROR_WANT_WRITE && wait(POLLOUT)) ||
                (e == SSL_ERROR_WANT_READ && wait(POLLIN)))
                continue;
            ERR_clear_error();
            c_.tlsFailed = true;
            broken_ = true;
            return -1;
        }
    }

    bool wait(short what) const {
        pollfd p{c_.fd, what, 0};
        for (;;) {
            const int r = ::poll(&p, 1, static_cast<int>(o_.ioTimeout.count()));
            if (r < 0 && errno == EINTR) continue;
            return r > 0 && (p.revents & what);
        }
    }

    // Waits for more of the request: each wait is bounded by the I/O timeout
    // and, inside a body, by the minimum average rate.
    bool fill() {
        for (;;) {
            const auto now = Clock::now();
            auto due = now + o_.ioTimeout;
            if (admitted_ && delivered_ >= head_) {
                const double seconds = static_cast<double>(delivered_ - head_) / kMinBodyRate;
                due = std::min(due, bodyStart_ + o_.requestTimeout +
                                        std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds)));
            }
            const auto wait = std::chrono::duration_cast<milliseconds>(due - now).count();
            if (wait <= 0) break;
            if (c_.ssl) {
                // What OpenSSL already holds, or a record completed since, before waiting.
                const Connection::Read got = c_.readAvailable(256 * 1024);
                if (!c_.pending().empty()) return true;
                if (got == Connection::Read::Ended) break;
            }
            pollfd p{c_.fd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(wait));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            const Connection::Read got = c_.readAvailable(256 * 1024);
            if (!c_.pending().empty()) return true;
            if (got == Connection::Read::Ended) break;
        }
        broken_ = true;
        return false;
    }

    Connection& c_;
    const FrontOptions& o_;
    std::size_t head_ = 0;
    std::uint64_t body_ = 0;
    std::uint64_t delivered_ = 0;
    bool admitted_ = false;
    bool close_ = false;
    bool broken_ = false;
    Clock::time_point bodyStart_;
};

// ---- reactor ------------------------------------------------------------------------------

class FrontServer::Reactor {
  public:
    Reactor(FrontServer& server, const FrontOptions& o)
        : server_(server),
          o_(o),
          epoll_(::epoll_create1(EPOLL_CLOEXEC)),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
        thread_ = std::thread([this] { run(); });
    }
    ~Reactor() {
        stop();
        ::close(epoll_);
        ::close(wake_);
    }

    // A new connection, or one a worker is done with (lingering when it is to be closed).
    void add(std::shared_ptr<Connection> c) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;  // dropped, so closed
            incoming_.push_back(std::move(c));
        }
        signal();
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
        }
        signal();
        thread_.join();
    }

  private:
    void signal() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof(one));
    }

    void run() {
        epoll_event events[256];
        auto nextSweep = Clock::now();
        for (;;) {
            const int n = ::epoll_wait(epoll_, events, 256, 100);
            const auto now = Clock::now();
            std::vector<std::shared_ptr<Connection>> arrived;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_) break;
                arrived.swap(incoming_);
            }
            for (int i = 0; i < n; ++i) {
                if (events[i].data.ptr == nullptr) {
                    std::uint64_t count;
                    [[maybe_unused]] const ssize_t r = ::read(wake_, &count, sizeof(count));
                    continue;
                }
                const auto it = parked_.find(static_cast<Connection*>(events[i].data.ptr));
                if (it == parked_.end()) continue;
                std::shared_ptr<Connection> c = std::move(it->second);
                parked_.erase(it);
                if (c->lingering) {
                    if (c->discardAvailable() != Connection::Read::Ended) park(std::move(c));
                    continue;
                }
                if (c->handshaking) {
                    handshake(std::move(c));
                    continue;
                }
                const bool wasIdle = c->pending().empty();
                const Connection::Read got = c->readAvailable(c->room());
                if (wasIdle && !c->pending().empty()) c->since = now;
                take(std::move(c), got == Connection::Read::Ended);
            }
            for (std::shared_ptr<Connection>& c : arrived) {
                if (c->accepted) {
                    c->accepted = false;
                    c->ledgerKey = server_.ledger_->keyOf(c->remoteIp);
                    // An address at its cap makes room among its own connections first.
                    if (!server_.ledger_->open(c->ledgerKey) &&
                        !(evict(now, &c->ledgerKey) && server_.ledger_->open(c->ledgerKey))) {
                        // Closed at once: lingering would keep the descriptor it is short of.
                        c->sendNow(answerText(429, "Too Many Requests",
                                              "Demasiadas conexiones abiertas desde esta "
                                              "dirección; vuelva a intentarlo en unos segundos",
                                              kBusyRetry));
                        if (o_.log)
                            logLine(Level::Warning,
                                    {{"msg", "demasiadas conexiones desde " + c->remoteIp},
                                     {"client", c->remoteIp},
                                     {"status", 429}});
                        continue;
                    }
                    c->counted = true;
                    if (liveConnections.load() > o_.maxConnections && !evict(now)) continue;
                }
                take(std::move(c), false);
            }
            if (now >= nextSweep) {
                expire(now);
                nextSweep = now + milliseconds(100);
            }
        }
        parked_.clear();
    }

    // Gives the connection to a worker when a request is in hand, else waits on it.
    void take(std::shared_ptr<Connection> c, bool ended) {
        if (c->lingering) {
            park(std::move(c));
            return;
        }
        if (c->handshaking) {
            handshake(std::move(c));
            return;
        }
        if (c->tlsBuffered() && c->readAvailable(c->room()) == Connection::Read::Ended)
            ended = true;
        std::string_view pending = c->pending();
        if (!c->ssl && c->served == 0 && tlsHello(pending)) {
            if (o_.log)
                logLine(Level::Warning, {{"msg", "conexión TLS desde " + c->remoteIp +
                                                     " en un puerto sin TLS: cerrada"},
                                         {"client", c->remoteIp}});
            return;  // closed: the client's handshake fails at once
        }
        const HeadScan scan = scanHead(pending);
        if (scan.state == HeadScan::State::Complete && !scan.malformed.empty()) {
            refuse(std::move(c), 400, "Bad Request", scan.malformed);
            return;
        }
        if (scan.state == HeadScan::State::Complete && scan.awaitedBody > kAwaitedBody &&
            c->reserved == 0) {
            // A large body: refused before it is read when it is too large, or
            // when this client or all of them together already send as much as
            // may be held at once; else read here, however slowly it comes, so
            // that no worker waits for it.
            if (scan.awaitedBody > o_.maxBodyBytes) {
                refuse(std::move(c), 413, "Payload Too Large",
                       "La petición excede el tamaño permitido");
                return;
            }
            const auto bytes = static_cast<std::size_t>(scan.awaitedBody);
            switch (server_.ledger_->reserve(c->ledgerKey, bytes)) {
                case Ledger::Refusal::Address:
                    refuse(std::move(c), 429, "Too Many Requests",
                           "Demasiados datos en curso desde esta dirección; vuelva a intentarlo "
                           "en unos segundos",
                           kBusyRetry);
                    return;
                case Ledger::Refusal::Budget:
                    refuse(std::move(c), 503, "Service Unavailable",
                           "El servidor está recibiendo demasiados datos a la vez; vuelva a "
                           "intentarlo en unos segundos",
                           kBusyRetry);
                    return;
                case Ledger::Refusal::None:
                    break;
            }
            c->reserved = bytes;
            c->headLength = scan.headLength;
            if (c->taken > 0) {
                c->in.erase(0, c->taken);
                c->taken = 0;
            }
            // Pages are only resident once written, so a body that stops early costs what came.
            c->in.reserve(scan.headLength + bytes + 1);
            c->marks.assign(1, {Clock::now(), c->pending().size()});
            if (!ended && c->readAvailable(c->room()) == Connection::Read::Ended) ended = true;
            pending = c->pending();
        }
        if (scan.state == HeadScan::State::Complete &&
            pending.size() >= scan.headLength + scan.awaitedBody) {
            server_.dispatch(std::move(c));
            return;
        }
        if (ended) return;  // the client left before completing a request
        if (scan.state == HeadScan::State::TooLarge) {
            refuse(std::move(c), 431, "Request Header Fields Too Large",
                   "Las cabeceras de la petición exceden el tamaño permitido");
            return;
        }
        park(std::move(c));
    }

    // The TLS handshake, a step at a time as the client's messages arrive, so a
    // client that connects and sends nothing, or sends slowly, holds no worker.
    void handshake(std::shared_ptr<Connection> c) {
        ERR_clear_error();
        const int r = SSL_do_handshake(c->ssl);
        if (r == 1) {
            c->handshaking = false;
            c->wantWrite = false;
            c->since = Clock::now();
            const Connection::Read got = c->readAvailable(c->room());
            take(std::move(c), got == Connection::Read::Ended);
            return;
        }
        const int e = SSL_get_error(c->ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            c->wantWrite = e == SSL_ERROR_WANT_WRITE;
            park(std::move(c));
            return;
        }
        c->tlsFailed = true;
        const unsigned long first = ERR_peek_error();
        if (ERR_GET_LIB(first) == ERR_LIB_SSL && ERR_GET_REASON(first) == SSL_R_HTTP_REQUEST) {
            ERR_clear_error();
            plainRequest(std::move(c));
            return;
        }
        // A client that left in the middle (a port probe, a health check) is
        // not worth a line; one that refused our certificate, or spoke no TLS, is.
        const std::string why = takeTlsErrors();
        if (o_.log && e == SSL_ERROR_SSL)
            logLine(Level::Warning,
                    {{"msg", "conexión TLS rechazada desde " + c->remoteIp + ": " + why},
                     {"client", c->remoteIp}});
    }

    // Plain HTTP on the HTTPS port: answered in plain HTTP, so the client
    // shows why instead of a broken connection.
    void plainRequest(std::shared_ptr<Connection> c) {
        const std::string body = errorBody(
            "El servidor solo atiende conexiones cifradas (HTTPS); indique protocolo=https en la "
            "sección [connection] de config.ini");
        const std::string answer =
            "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        if (o_.log)
            logLine(Level::Warning,
                    {{"msg", "petición sin TLS desde " + c->remoteIp + " en el puerto HTTPS: 400"},
                     {"client", c->remoteIp}});
        [[maybe_unused]] const ssize_t n =
            ::send(c->fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        linger(std::move(c));
    }

    void park(std::shared_ptr<Connection> c) {
        if (c->lingering) c->consume(c->pending().size());
        epoll_event ev{};
        ev.events = (c->wantWrite ? EPOLLOUT : EPOLLIN) | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.ptr = c.get();
        if (::epoll_ctl(epoll_, c->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->fd, &ev) != 0)
            return;
        c->registered = true;
        parked_.emplace(c.get(), std::move(c));
    }

    // Whether a large body still arrives at the least rate over the last window.
    static bool keepsPace(Connection& c, Clock::time_point now) {
        const std::size_t held = c.pending().size();
        if (c.marks.empty() || now - c.marks.back().first >= std::chrono::seconds(1))
            c.marks.emplace_back(now, held);
        while (c.marks.size() > 2 && now - c.marks[1].first >= kBodyWindow) c.marks.pop_front();
        const auto elapsed = now - c.marks.front().first;
        if (elapsed < kBodyWindow) return true;
        const double seconds = std::chrono::duration<double>(elapsed).count();
        return static_cast<double>(held - c.marks.front().second) >= kMinBodyRate * seconds;
    }

    void expire(Clock::time_point now) {
        std::vector<Connection*> late, slow;
        for (const auto& [key, c] : parked_) {
            if (c->reserved && !c->lingering) {
                if (!keepsPace(*c, now)) slow.push_back(key);
                continue;
            }
            // A TLS handshake is the start of the first request.
            const auto limit = c->lingering                              ? kLinger
                               : c->pending().empty() && !c->handshaking ? o_.keepAlive
                                                                         : o_.requestTimeout;
            if (now - c->since > limit) late.push_back(key);
        }
        for (Connection* key : late) {
            const auto it = parked_.find(key);
            std::shared_ptr<Connection> c = std::move(it->second);
            parked_.erase(it);
            if (!c->lingering && !c->handshaking && !c->pending().empty())
                refuse(std::move(c), 408, "Request Timeout",
                       "La petición no terminó de llegar a tiempo");
        }
        for (Connection* key : slow) {
            const auto it = parked_.find(key);
            std::shared_ptr<Connection> c = std::move(it->second);
            parked_.erase(it);
            c->releaseBody();
            refuse(std::move(c), 408, "Request Timeout",
                   "El cuerpo de la petición llega demasiado despacio");
        }
    }

    // Past the connection limit a waiting connection makes room: one already
    // answered and closing, else the longest idle, else the partial request
    // arriving slowest (bytes a second since it began; a TLS handshake brings
    // none). Connections younger than kEvictableAge are spared, so a flood of
    // new ones cannot push out a request that just came.
    // With `address`, only among that client address's connections, of any
    // age: an address at its cap only pushes out its own.
    bool evict(Clock::time_point now, const std::string* address = nullptr) {
        auto chosen = parked_.end();
        int chosenRank = 3;
        double chosenScore = 0;
        for (auto it = parked_.begin(); it != parked_.end(); ++it) {
            const Connection& c = *it->second;
            if (address && c.ledgerKey != *address) continue;
            const auto age = now - c.since;
            if (!address && age < kEvictableAge) continue;
            const double seconds = std::chrono::duration<double>(age).count();
            int rank;
            double score;
            if (c.lingering) {
                rank = 0;
                score = -seconds;
            } else if (c.pending().empty() && !c.handshaking) {
                rank = 1;
                score = -seconds;
            } else {
                rank = 2;
                score = static_cast<double>(c.pending().size()) / seconds;
            }
            if (rank < chosenRank || (rank == chosenRank && score < chosenScore)) {
                chosen = it;
                chosenRank = rank;
                chosenScore = score;
            }
        }
        if (chosen == parked_.end()) return false;
        parked_.erase(chosen);
        return true;
    }

    // A connection whose answer is out: no more is read from it, only discarded
    // until the client closes or kLinger passes.
    void linger(std::shared_ptr<Connection> c) {
        c->closeNotify();
        ::shutdown(c->fd, SHUT_WR);
        c->lingering = true;
        c->since = Clock::now();
        park(std::move(c));
    }

    // Answers a request that never reached the parser, then the connection is closed.
    void refuse(std::shared_ptr<Connection> connection, int status, const char* reason,
                const std::string& message, int retryAfter = 0) {
        Connection& c = *connection;
        c.releaseBody();
        c.sendNow(answerText(status, reason, message, retryAfter));
        if (o_.log) {
            // Method and path when the request line came whole, as the request log shows them.
            std::string_view line = c.pending().substr(0, c.pending().find('\n'));
            const std::size_t a = line.find(' ');
            const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
            std::string method = "-", path = "-";
            if (b != std::string_view::npos && b - a - 1 <= 256) {
                method = std::string(line.substr(0, std::min<std::size_t>(a, 16)));
                path = std::string(line.substr(a + 1, b - a - 1));
                path = path.substr(0, path.find('?'));
            }
            // Refused before routing: a request line of its own, without a route.
            logLine(Level::Warning, {{"client", c.remoteIp},
                                     {"method", method},
                                     {"route", routeLabel(routeOf(path))},
                                     {"path", path},
                                     {"status", status},
                                     {"msg", reason}});
        }
        linger(std::move(connection));
    }

    FrontServer& server_;
    const FrontOptions& o_;
    const int epoll_;
    const int wake_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Connection>> incoming_;
    bool stopping_ = false;
    std::unordered_map<Connection*, std::shared_ptr<Connection>> parked_;  // run() only
};

// ---- server -------------------------------------------------------------------------------

FrontServer::FrontServer(FrontOptions options)
    : options_(std::move(options)), ledger_(std::make_shared<Ledger>(options_)) {
    ElasticTaskQueue::Options q;
    q.maxThreads = std::max<std::size_t>(1, options_.maxThreads);
    q.keptThreads = std::min<std::size_t>(2, q.maxThreads);
    q.onThreadExit = options_.onThreadExit;
    workers_ = std::make_unique<ElasticTaskQueue>(q);
    if (options_.costly) {
        ElasticTaskQueue::Options c = q;
        c.maxThreads = std::max<std::size_t>(1, options_.costlyWorkers);
        c.keptThreads = 1;
        costlyWorkers_ = std::make_unique<ElasticTaskQueue>(c);
    }
    reactor_ = std::make_unique<Reactor>(*this, options_);
    new_task_queue = [] { return new HandOver; };
    const auto io = std::chrono::duration_cast<std::chrono::seconds>(options_.ioTimeout);
    set_read_timeout(io.count(), 0);
    set_write_timeout(io.count(), 0);
    set_keep_alive_max_count(options_.requestsPerConnection);
    set_keep_alive_timeout(
        std::chrono::duration_cast<std::chrono::seconds>(options_.keepAlive).count());
    set_payload_max_length(options_.maxBodyBytes);
}

FrontServer::~FrontServer() {
    // Workers give connections back to the reactor, so it goes last.
    reactor_->stop();
    workers_->shutdown();
    if (costlyWorkers_) costlyWorkers_->shutdown();
    workers_.reset();
    costlyWorkers_.reset();
    reactor_.reset();
}

int FrontServer::bindTo(const std::string& host, int port) {
    const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
    if (bound < 0) return -1;
    // Listening again only changes the backlog; the library's is 5, and
    // connections beyond it wait for SYN retries, a second or more each.
    ::listen(svr_sock_, kBacklog);
    return bound;
}

bool FrontServer::serve() {
    const bool ok = listen_after_bind();
    reactor_->stop();
    workers_->shutdown();
    if (costlyWorkers_) costlyWorkers_->shutdown();
    return ok;
}

void FrontServer::stop() {
    httplib::Server::stop();
}

std::size_t FrontServer::connections() {
    return liveConnections.load();
}

thread_local FrontServer::Stream* FrontServer::current_ = nullptr;
thread_local bool FrontServer::largeAnswer_ = false;

void FrontServer::largeAnswer() {
    largeAnswer_ = true;
}

bool FrontServer::process_and_close_socket(socket_t sock) {
    auto c = std::make_shared<Connection>(sock, ledger_);
    if (options_.tls) {
        ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
        c->ssl = SSL_new(options_.tls.get());
        if (!c->ssl || SSL_set_fd(c->ssl, sock) != 1) {
            ERR_clear_error();
            return true;  // closed
        }
        SSL_set_accept_state(c->ssl);
        c->handshaking = true;
    }
    const int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(
        std::chrono::duration_cast<std::chrono::seconds>(options_.ioTimeout).count());
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    address(sock, true, c->remoteIp, c->remotePort);
    address(sock, false, c->localIp, c->localPort);
    c->since = Clock::now();
    reactor_->add(std::move(c));
    return true;
}

bool FrontServer::costlyRequest(std::string_view pending) const {
    return costlyWorkers_ && options_.costly(requestLine(pending).second);
}

bool FrontServer::dispatch(std::shared_ptr<Connection> connection) {
    if (costlyRequest(connection->pending())) {
        // Waits in the queue as a connection with its request in hand: no
        // thread is held until its turn comes.
        if (costlyWaiting_.fetch_add(1) >= options_.costlyQueue) {
            costlyWaiting_.fetch_sub(1);
            busy(std::move(connection));
            return true;
        }
        const auto queued = Clock::now();
        return costlyWorkers_->submit([this, connection, queued]() mutable {
            costlyWaiting_.fetch_sub(1);
            if (Clock::now() - queued > options_.costlyWait) {
                busy(std::move(connection));
                return;
            }
            serveConnection(std::move(connection), true);
        });
    }
    return workers_->submit([this, connection] { serveConnection(connection, false); });
}

void FrontServer::busy(std::shared_ptr<Connection> c) {
    c->sendNow(answerBody(503, "Service Unavailable", options_.costlyBusy, options_.costlyRetry));
    if (options_.log) {
        const auto [method, path] = requestLine(c->pending());
        logLine(Level::Warning, {{"client", c->remoteIp},
                                 {"method", std::string(method.substr(0, 16))},
                                 {"route", routeLabel(routeOf(std::string(path.substr(0, 256))))},
                                 {"path", std::string(path.substr(0, 256))},
                                 {"status", 503},
                                 {"msg", "servidor ocupado"}});
    }
    c->closeNotify();
    ::shutdown(c->fd, SHUT_WR);
    c->lingering = true;
    c->since = Clock::now();
    reactor_->add(std::move(c));
}

void FrontServer::serveConnection(std::shared_ptr<Connection> c, bool costly) {
    Stream stream(*c, options_);
    current_ = &stream;
    for (;;) {
        stream.begin(scanHead(c->pending()).headLength);
        const bool last = ++c->served >= options_.requestsPerConnection;
        bool clientCloses = false;
        bool ok = false;
        try {
            ok = process_request(stream, last, clientCloses, nullptr);
        } catch (...) {
        }
        // The body and what was made of it are gone with the answer. The
        // allocator keeps freed memory for reuse; after a large request or
        // answer it is given back, else a few big fetches leave the process
        // holding gigabytes it no longer uses.
        if (c->reserved > 0 || largeAnswer_) malloc_trim(0);
        largeAnswer_ = false;
        c->releaseBody();
        if (!ok || clientCloses || last || stream.mustClose() || !stream.finish() ||
            svr_sock_ == INVALID_SOCKET) {
            if (!stream.broken()) {
                c->closeNotify();
                ::shutdown(c->fd, SHUT_WR);
                c->lingering = true;
                c->since = Clock::now();
                current_ = nullptr;
                reactor_->add(std::move(c));
                return;
            }
            break;
        }
        c->since = Clock::now();
        // A request the client sent right behind this one is served at once.
        const HeadScan next = scanHead(c->pending());
        // (a malformed one goes back to the reactor, which refuses it)
        // (a large body goes back too: it is read there, within the body budget)
        // (a costly one goes back too, to wait in its own queue; and a costly
        // request's worker serves no other)
        if (next.state == HeadScan::State::Complete && next.malformed.empty() &&
            next.awaitedBody <= kAwaitedBody &&
            c->pending().size() >= next.headLength + next.awaitedBody && !costly &&
            !costlyRequest(c->pending()))
            continue;
        current_ = nullptr;
        reactor_->add(std::move(c));
        return;
    }
    current_ = nullptr;
}

bool FrontServer::admit(const httplib::Request& req, httplib::Response& res) const {
    Stream* stream = current_;
    auto refuse = [&](int status, const std::string& message) {
        res.status = status;
        res.set_content(errorBody(message), "application/json; charset=utf-8");
        res.set_header("Connection", "close");
        if (stream) stream->closeAfterAnswer();
        return false;
    };
    // Our client never sends these; a chunked or compressed body could not be
    // held to the size limit before it is read (and inflated).
    if (req.has_header("Transfer-Encoding"))
        return refuse(411,
                      "El cuerpo de la petición debe enviarse con Content-Length; no se acepta "
                      "Transfer-Encoding");
    const std::string encoding = req.get_header_value("Content-Encoding");
    if (!encoding.empty() && !sameText(trimmed(encoding), "identity"))
        return refuse(415, "No se acepta un cuerpo comprimido (Content-Encoding)");
    std::uint64_t length = 0;
    const std::size_t lengths = req.get_header_value_count("Content-Length");
    if (lengths > 1) return refuse(400, "La petición repite la cabecera Content-Length");
    if (lengths == 1) {
        const auto n = decimal(trimmed(req.get_header_value("Content-Length")));
        if (!n) return refuse(400, "La cabecera Content-Length no es válida");
        length = *n;
    }
    if (length > options_.maxBodyBytes)
        return refuse(413, "La petición excede el tamaño permitido");
    if (stream) stream->allowBody(length);
    return true;
}

}  // namespace zs
