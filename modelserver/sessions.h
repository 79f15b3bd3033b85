// Passwords, sessions and the guards around logins. Passwords are kept only as
// argon2id hashes; a session is a random token whose hash is stored with its
// user, crop database and expiry, so any number of server processes sharing the
// database accept the same token. Sessions live where Database::sessionConnection()
// says: beside the crop data on PostgreSQL, in a file of their own on SQLite.
#pragma once

#include "storage.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <semaphore>
#include <string>

namespace zs {

// Calls sodium_init once; throws when libsodium cannot start.
void initCrypto();

std::string hashPassword(const std::string& password);
bool verifyPassword(const std::string& hash, const std::string& password);
// Spends about the time of one verification, so an unknown login name answers
// as slowly as a wrong password.
void verifyDummy(const std::string& password);

// Creates or brings up to date the session tables. The server calls it at start.
void prepareSessionStore(Database& database);

// Creates a session for the user; returns the token to hand to the client.
// Ends the user's oldest live sessions in this database beyond `maxLive`, so one
// login looping (or a leaked script) cannot pile up tokens.
std::string createSession(Database& database, const std::string& userId, long long lifetimeSeconds,
                          int maxLive);

struct SessionCheck {
    enum class State { Valid, Unknown, UserInactive };
    State state = State::Unknown;
    std::string userId;  // set when Valid
};
// What a token is worth on this database. A valid session's expiry slides to
// now + lifetime, written only when it would move by a minute or more (less for
// lifetimes shorter than four minutes), so a busy client does not write on
// every call.
SessionCheck checkSession(Database& database, const std::string& token, long long lifetimeSeconds);
void endSession(Database& database, const std::string& token);
// Closes the user's sessions for good (they never come back, even if the user
// is activated again). On PostgreSQL it runs on this thread's connection, so
// inside the caller's open transaction; on SQLite in the session file.
void endUserSessions(Database& database, const std::string& userId);

// Bounds the password checks running at once: each argon2id check takes 64 MB
// for its duration, and a burst of logins must not take the memory of the host.
class PasswordGate {
  public:
    // capacity <= 0: one slot per two cores (at least 1, at most 8): the other
    // cores stay free for everyone else's requests during a burst of logins.
    explicit PasswordGate(int capacity = 0);
    // Holds one slot while alive.
    class Pass {
      public:
        explicit Pass(std::counting_semaphore<>* s) : s_(s) {}
        Pass(Pass&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        Pass& operator=(Pass&&) = delete;
        ~Pass() {
            if (s_) s_->release();
        }

      private:
        std::counting_semaphore<>* s_;
    };
    // Waits up to `wait` for a slot; throws ServiceError(503) when none frees up.
    // Shorter than the front's 3 s for a silent process (deploy/nginx), so a
    // process busy with logins answers "ocupado" rather than being taken out.
    // Logins reach it on the front's own login workers, one per slot, so
    // they seldom wait here; should more come, only as many wait as there
    // are slots, and one more is answered "ocupado" at once.
    Pass enter(std::chrono::milliseconds wait = std::chrono::seconds(2));
    int capacity() const { return capacity_; }
    // The refusal's words and code, also for the front's own "busy" answer.
    static const char* busyText();
    static const char* busyCode();

  private:
    int capacity_;
    std::counting_semaphore<> free_;
    std::atomic<int> waiting_{0};
};

// Failed logins counted per login name and per client address, in this
// process's memory. Each key may fail a few times freely; once its allowance is
// used, every further failure bars it for a wait that doubles, up to a ceiling.
// A key with no failure for an hour starts afresh; a correct password clears the
// count of its login name.
class LoginThrottle {
  public:
    struct Policy {
        int loginAllowance = 5;
        int addressAllowance = 20;  // larger: an office may share one address
        int firstWaitSeconds = 30;
        int maxWaitSeconds = 15 * 60;
        int forgetSeconds = 60 * 60;
    };
    LoginThrottle() : LoginThrottle(Policy{}) {}
    explicit LoginThrottle(Policy policy) : policy_(policy) {}

    // Seconds this login or address must still wait; 0 when it may try now.
    int waitSeconds(int database, const std::string& login, const std::string& address);
    void failed(int database, const std::string& login, const std::string& address);
    void succeeded(int database, const std::string& login);

  private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        int failures = 0;
        Clock::time_point last{};
        Clock::time_point barredUntil{};
    };
    void note(const std::string& key, int allowance, Clock::time_point now);
    int remaining(const std::string& key, Clock::time_point now);
    void prune(Clock::time_point now);

    Policy policy_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

// The throttle's key for a client address: IPv4 as is (also when it comes
// IPv4-mapped), IPv6 by its /64 network, since one host usually holds a whole /64.
std::string addressKey(const std::string& address);

}  // namespace zs
