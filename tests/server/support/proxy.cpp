#include "proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace zt {

struct LossyRelay::Impl {
    int serverPort = 0;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> loseNext{false};
    std::atomic<int> lost{0};
    std::atomic<long long> fromServer{0};
    std::atomic<int> holdMs{0};
    std::atomic<int> rate{0};
    std::atomic<int> held{0};
    std::atomic<int> passed{0};

    // Sleeps in short steps, so a stopping relay does not wait for it.
    void pause(int ms) {
        for (int slept = 0; slept < ms && !stopping; slept += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, ms - slept)));
    }
    // Passes an answer's bytes to the client, at the rate asked for.
    bool pass(int client, const char* data, ssize_t n) {
        const int r = rate;
        if (r <= 0) return send(client, data, size_t(n), MSG_NOSIGNAL) == n;
        const ssize_t step = std::max(1, r / 20);  // twenty pieces a second
        for (ssize_t at = 0; at < n && !stopping; at += step) {
            const ssize_t k = std::min(step, n - at);
            if (send(client, data + at, size_t(k), MSG_NOSIGNAL) != k) return false;
            pause(50);
        }
        return !stopping;
    }
    std::thread acceptor;
    std::mutex m;
    std::list<std::thread> pipes;

    void relay(int client) {
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(serverPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(client);
            close(server);
            return;
        }
        bool dropAnswer = false;
        std::string request;  // what the client sent since the last answer
        char buf[65536];
        for (;;) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(fds, 2, 200) < 0 || stopping) break;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = recv(client, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, size_t(n));
                if (request.find("/apply") != std::string::npos && loseNext.exchange(false))
                    dropAnswer = true;
                if (send(server, buf, size_t(n), MSG_NOSIGNAL) != n) break;
            }
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = recv(server, buf, sizeof buf, 0);
                if (n <= 0) break;
                if (dropAnswer) {
                    ++lost;
                    break;  // the answer goes nowhere, and the line with it
                }
                const bool first = !request.empty();  // the first bytes of an answer
                if (first && holdMs > 0) {
                    ++held;
                    pause(holdMs);
                }
                request.clear();
                fromServer += n;
                if (!pass(client, buf, n)) break;
                if (first) ++passed;
            }
        }
        close(client);
        close(server);
    }
};

LossyRelay::LossyRelay(int serverPort) : impl_(new Impl) {
    Impl& d = *impl_;
    d.serverPort = serverPort;
    d.listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(d.listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(d.listener, 64) != 0 ||
        getsockname(d.listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("relay: cannot listen");
    d.port = ntohs(a.sin_port);
    d.acceptor = std::thread([&d] {
        while (!d.stopping) {
            pollfd p{d.listener, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            const int c = accept(d.listener, nullptr, nullptr);
            if (c < 0) continue;
            std::lock_guard<std::mutex> lock(d.m);
            d.pipes.emplace_back([&d, c] { d.relay(c); });
        }
    });
}

LossyRelay::~LossyRelay() {
    impl_->stopping = true;
    impl_->acceptor.join();
    for (std::thread& t : impl_->pipes) t.join();
    close(impl_->listener);
}

int LossyRelay::port() const {
    return impl_->port;
}
void LossyRelay::loseNextApplyAnswer() {
    impl_->loseNext = true;
}
int LossyRelay::answersLost() const {
    return impl_->lost;
}
void LossyRelay::holdAnswers(int ms) {
    impl_->holdMs = ms;
}
void LossyRelay::limitRate(int bytesPerSecond) {
    impl_->rate = bytesPerSecond;
}
int LossyRelay::answersHeld() const {
    return impl_->held;
}
int LossyRelay::answersPassed() const {
    return impl_->passed;
}
long long LossyRelay::bytesFromServer() const {
    return impl_->fromServer;
}

}  // namespace zt
