// A provider of the remote model server (dspUser, dspUsuario, dspEstado, ...)
// seen through the record-set engine's Provider seam: packets and deltas pass
// through as JSON bytes, unchanged.
#pragma once

#include "connection.h"

#include "dataset/provider.h"

namespace remote {

class RemoteProvider : public ds::Provider {
  public:
    RemoteProvider(Connection& connection, const QString& providerName);

    QByteArray fetch(const ds::Params& params) override;
    QByteArray apply(const QByteArray& delta, int maxErrors) override;

    const QString& name() const { return name_; }

  private:
    Connection& connection_;
    QString name_;
};

// The wire form of typed parameters: [{"name","kind","value"}...]. Throws
// ds::DataError for a value that does not fit its kind.
QByteArray encodeParams(const ds::Params& params);

}  // namespace remote
