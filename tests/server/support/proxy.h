// Test support: a TCP relay between a client and a zanjeta-server that can
// lose the server's answer to the next apply after delivering its request,
// as a dropped connection does: the server carries the apply out, the client
// never hears of it. It also counts the bytes the server sent, as they went
// on the wire. As a slow link, it can hold every answer a while before it
// passes, and pass answers at a given rate.
#pragma once

#include <atomic>
#include <memory>

namespace zt {

class LossyRelay {
  public:
    explicit LossyRelay(int serverPort);  // listens on a free loopback port
    ~LossyRelay();
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    int port() const;
    // The answer to the next request whose path holds "/apply" is dropped and
    // the connection closed; later ones pass.
    void loseNextApplyAnswer();
    int answersLost() const;
    // Each answer waits this long before its first byte passes (0: none).
    void holdAnswers(int ms);
    // Answers pass at most this many bytes a second (0: as fast as they come).
    void limitRate(int bytesPerSecond);
    // Answers that were held so far, and those whose first bytes reached the client.
    int answersHeld() const;
    int answersPassed() const;
    // Bytes from the server to the client so far, headers included.
    long long bytesFromServer() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zt
