// A provider of the remote model server (dspUser, dspUsuario, dspEstado, ...)
// seen through the record-set engine's Provider seam: packets and deltas pass
// through as JSON bytes, unchanged.
#pragma once

#include "connection.h"

#include "dataset/provider.h"

#include <optional>

namespace remote {

class RemoteProvider : public ds::Provider {
  public:
    RemoteProvider(Connection& connection, const QString& providerName);

    QByteArray fetch(const ds::Params& params) override;
    // `read` runs on the exchange's worker when the connection has a waiter.
    void fetchInto(const ds::Params& params,
                   const std::function<void(const QByteArray&)>& read) override;
    // Every send carries a request key. A send that got no answer leaves its
    // key and body in doubt; sending the same body again reuses the key, so the
    // server answers what it did the first time instead of doing it twice.
    QByteArray apply(const QByteArray& delta, int maxErrors) override;

    const QString& name() const { return name_; }

    struct Duda {
        QString clave;
        QByteArray delta;
        int maxErrors = 0;
    };
    // The send in doubt, if any; set again from a copy kept on disk.
    const std::optional<Duda>& duda() const { return duda_; }
    void setDuda(std::optional<Duda> duda) { duda_ = std::move(duda); }

  private:
    // Posts a fetch and takes up the session its answer may start.
    Connection::Reply postFetch(const ds::Params& params, const Connection::Reader& read);

    Connection& connection_;
    QString name_;
    std::optional<Duda> duda_;
};

// The wire form of typed parameters: [{"name","kind","value"}...]. Throws
// ds::DataError for a value that does not fit its kind.
QByteArray encodeParams(const ds::Params& params);

}  // namespace remote
