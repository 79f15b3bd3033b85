// A record set fed by a server method instead of a provider (the climate
// series, the irrigation forecast, the preliminary calendar): opening the set
// runs the method with the set's parameters and copies the table it returns.
#pragma once

#include "dataset/dataerror.h"
#include "dataset/provider.h"
#include "server/servermethod.h"

class ProveedorMetodo : public ds::Provider {
  public:
    ProveedorMetodo(remote::Connection& c, const QString& method) : method_(c, method) {}
    QByteArray fetch(const ds::Params& params) override {
        method_.setParams(params);
        const remote::ServerMethod::Result r = method_.execute();
        if (!r.isTable())
            throw ds::DataError(QStringLiteral("%1 no devolvió una tabla").arg(method_.name()));
        return r.packet;
    }
    QByteArray apply(const QByteArray&, int) override {
        throw ds::DataError(QStringLiteral("%1 no admite cambios").arg(method_.name()));
    }

  private:
    remote::ServerMethod method_;
};
