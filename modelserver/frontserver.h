// The HTTP transport under the routes: cpp-httplib parses requests and calls
// the handlers, but connections are carried here instead of one thread each.
//
// A connection waits in one epoll thread while it is idle and while its
// request is still arriving; only a request whose head and whole body are in
// hand is given to a worker, and the worker gives the connection back when the
// answer is written. So idle keep-alive connections and slow senders hold no
// thread, and workers, started on demand up to a cap, only ever do work. Every
// request is also held to its own size: the head to 64 KB, the body to its
// Content-Length, which must be present, uncompressed and within the
// configured maximum. Bodies over 64 KB are read only within a budget for all
// of them and a share per client address, and must keep a least rate over
// the last seconds; past the connection limit the idlest or slowest
// connection is closed to make room.
//
// HTTPS works the same way: the TLS handshake is stepped in the reactor on a
// non-blocking socket as the client's messages arrive, so a client that
// connects and says nothing, or handshakes slowly, holds no worker either; only
// the handshake's cryptography (a millisecond or two) runs on the reactor thread.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

class ElasticTaskQueue;

struct FrontOptions {
    std::size_t maxThreads = 32;
    std::size_t maxBodyBytes = 32u << 20;
    std::size_t maxConnections = 2000;
    std::size_t requestsPerConnection = 1000;
    // An idle connection is closed after this long.
    std::chrono::milliseconds keepAlive{10000};
    // A request's head and small body must arrive within this; a larger body
    // gets it as a head start, then must keep coming at 8 KB/s on average.
    std::chrono::milliseconds requestTimeout{30000};
    // Longest wait for the next bytes of a body being read, or for room to write.
    std::chrono::milliseconds ioTimeout{10000};
    // Bodies larger than 64 KB being read or handled, in bytes, at most at
    // once; past it a new one is refused (503, Retry-After) before it is read.
    std::size_t bodyBudget = 64u << 20;
    // One client address may hold this many connections (0: any number) and
    // maxBodyBytes of large bodies at once; a trusted proxy is exempt.
    std::size_t connectionsPerAddress = 256;
    std::vector<std::string> exemptAddresses;
    bool log = true;  // refusals made before a request is parsed go to stderr
    // HTTPS when set: every connection begins with a TLS handshake, carried
    // step by step in the reactor like a request still arriving.
    std::shared_ptr<SSL_CTX> tls;
    std::function<void()> onThreadExit;
    // Requests of a costly kind (logins: a password check takes a core for
    // half a second) go to workers of their own, `costlyWorkers` of them, and
    // wait for one in a queue holding no other worker: a burst of them leaves
    // every other route served. At most `costlyQueue` wait; one more, or one
    // that waited longer than `costlyWait`, is answered 503 with `costlyBusy`
    // (a JSON error body) and Retry-After.
    std::function<bool(std::string_view path)> costly;
    std::size_t costlyWorkers = 1;
    std::size_t costlyQueue = 32;
    std::chrono::milliseconds costlyWait{2000};
    std::string costlyBusy;
    int costlyRetry = 2;
};

class FrontServer : public httplib::Server {
  public:
    explicit FrontServer(FrontOptions options);
    ~FrontServer() override;

    // Binds (port 0 picks one) with a listen backlog fit for hundreds of
    // clients connecting at once. Returns the port or -1.
    int bindTo(const std::string& host, int port);
    // Serves until stop(); then closes every connection and ends the workers.
    bool serve();
    void stop();

    // For the pre-routing handler: checks how the request's body is framed and
    // tells the connection how many body bytes belong to it. On a refusal
    // fills `res` with the Spanish error, marks the connection to be closed
    // after the answer and returns false.
    bool admit(const httplib::Request& req, httplib::Response& res) const;

    // Open connections, idle or busy.
    static std::size_t connections();
    // Tells the front that the request this thread answers built a large
    // answer: once it is written, the allocator hands its free memory back.
    static void largeAnswer();

  private:
    struct Connection;
    class Stream;
    class Reactor;
    class Ledger;

    bool process_and_close_socket(socket_t sock) override;
    // The stream of the request this worker thread is answering, for admit().
    static thread_local Stream* current_;
    static thread_local bool largeAnswer_;
    // `costly`: on a costly request's worker, which serves that one request only.
    void serveConnection(std::shared_ptr<Connection> connection, bool costly);
    bool dispatch(std::shared_ptr<Connection> connection);
    bool costlyRequest(std::string_view pending) const;
    // Answers the costly request waiting on `connection` "busy", and closes it.
    void busy(std::shared_ptr<Connection> connection);

    FrontOptions options_;
    std::shared_ptr<Ledger> ledger_;
    std::unique_ptr<ElasticTaskQueue> workers_;
    std::unique_ptr<ElasticTaskQueue> costlyWorkers_;
    std::atomic<std::size_t> costlyWaiting_{0};
    std::unique_ptr<Reactor> reactor_;
};

}  // namespace zs
