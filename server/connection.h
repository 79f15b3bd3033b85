// The client's connection to the remote model server (cntConexion): name=value
// parameters, the chosen crop database and the session token of the login.
// Used by RemoteProvider and ServerMethod from one thread (the UI thread).
//
// With a waiter set, each HTTP exchange runs on a worker thread of its own and
// the calling thread hands the waiter a Call to wait for: the UI waits in a
// local event loop, so its windows repaint and can cancel. Everything else
// (record sets, session renewal) stays on the calling thread, but for the
// decoding a post hands to its worker (a Reader). Without a waiter the
// exchange blocks the caller, as scripts and tests want it.
#pragma once

#include "dataset/dataerror.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace remote {

// No answer came: the server was not reached, or the answer was lost on the
// way, so a call that changes data may or may not have been carried out.
class TransportError : public ds::DataError {
  public:
    using ds::DataError::DataError;
};

// The server no longer knows the session (expired, or ended) and it was not renewed.
class SessionError : public ds::DataError {
  public:
    using ds::DataError::DataError;
};

// The call was abandoned by the person (or the program quit) before its
// answer came. Like a lost answer, a change sent may or may not be applied;
// the request key makes the next send of the same changes apply once.
class CancelledError : public TransportError {
  public:
    using TransportError::TransportError;
};

// One HTTP exchange in flight, as the thread waiting for it sees it.
class Call {
  public:
    struct State;
    explicit Call(std::shared_ptr<State> state) : state_(std::move(state)) {}

    bool finished() const;
    // Abandons the call: the wait ends at once and the answer, if it comes, is dropped.
    void cancel();
    bool cancelled() const;
    // Bytes of the answer's body received, and its announced length (0 when not known yet).
    qint64 received() const;
    qint64 total() const;
    // Runs `wake` on the worker's thread when the exchange ends (at once when it
    // already has); clear it with nullptr before what it wakes goes away.
    void onFinished(std::function<void()> wake);
    // Blocks the calling thread until the exchange ends or is cancelled.
    void wait();

  private:
    std::shared_ptr<State> state_;
};

// Waits for a call; it may return before the call finished, which abandons it.
using Waiter = std::function<void(Call&)>;

class Connection {
  public:
    Connection();  // with the fixed parameters: Port, CommunicationProtocol, ...
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Setting an empty value removes the parameter; a missing one reads as "".
    void setParam(const QString& name, const QString& value);
    QString param(const QString& name) const;
    QStringList paramNames() const;

    // Contacts the server and selects the database named by ServerConnection
    // (protocol::name::GetConnectionData + index). Without HostName the server is
    // looked for on "localhost". CommunicationProtocol "https" checks the
    // server's certificate against the system's authorities, or against the
    // PEM file of the CAFile parameter alone, and the host name against it.
    // Throws ds::DataError saying why it failed.
    void open();
    void close();  // ends the session on the server when there is one
    bool isOpen() const;

    int database() const;          // index chosen by open()
    QString databaseName() const;  // its display name

    QString sessionToken() const;
    void setSessionToken(const QString& token);

    // Called when the server answers that the session is no longer valid. It
    // returns true once it has logged in again (the token is then a new one),
    // and the call is repeated once; false ends the call with SessionError.
    // Not called for the calls it makes itself, nor when closing.
    void setSessionRenewal(std::function<bool()> renew);

    // Who waits for each exchange off this thread; none blocks the caller.
    void setWaiter(Waiter waiter);
    // What the program is doing, named in the message of a call that fails or
    // times out ("Consultando el balance hídrico…"); empty says nothing.
    void setActivity(std::function<QString()> activity);

    // Timeouts in seconds: ConnectTimeout (10) to reach the server, ReadTimeout
    // (60) for each wait of the answer; taken from the parameters of those names.
    static constexpr int kConnectTimeout = 10;
    static constexpr int kReadTimeout = 60;

    struct Reply {
        QByteArray body;
        QByteArray sessionToken;  // X-Session-Token of the answer, if any
    };
    // What reads a successful answer's body where it arrives (see post).
    using Reader = std::function<void(const QByteArray&)>;
    // POST to a path below the database ("providers/dspUser/fetch"), opening
    // the connection first when needed. Throws ds::DataError with the server's
    // text, TransportError when no answer came, CancelledError when the wait
    // was abandoned, SessionError as said above. A post while another exchange
    // of this connection is being waited for is refused with ds::DataError.
    // With `read`, a successful answer's body goes to it instead of the Reply,
    // on the worker's thread before the call ends (with a waiter), so a large
    // answer is decoded there; an exception it throws is raised here. An
    // abandoned call may still be running it: it must own what it touches.
    Reply post(const QString& path, const QByteArray& body, const Reader& read = {});

  private:
    int timeoutParam(const QString& name, int fallback) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace remote
