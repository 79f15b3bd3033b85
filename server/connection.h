// The client's connection to the remote model server (cntConexion): name=value
// parameters, the chosen crop database and the session token of the login.
// Used by RemoteProvider and ServerMethod; one thread (the UI thread) only.
#pragma once

#include "dataset/dataerror.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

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

    struct Reply {
        QByteArray body;
        QByteArray sessionToken;  // X-Session-Token of the answer, if any
    };
    // POST to a path below the database ("providers/dspUser/fetch"), opening
    // the connection first when needed. Throws ds::DataError with the server's
    // text, TransportError when no answer came, SessionError as said above.
    Reply post(const QString& path, const QByteArray& body);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace remote
