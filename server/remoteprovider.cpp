#include "remoteprovider.h"

#include "dataset/dataerror.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QUuid>

namespace remote {

using nlohmann::json;

QByteArray encodeParams(const ds::Params& params) {
    json list = json::array();
    for (const ds::Param& p : params) {
        json v;
        const char* kind = "text";
        bool ok = true;
        switch (p.kind) {
            case ds::Param::Kind::Text:
            case ds::Param::Kind::WideText:
                kind = p.kind == ds::Param::Kind::Text ? "text" : "widetext";
                if (p.value.isValid() && !p.value.isNull()) v = p.value.toString().toStdString();
                break;
            case ds::Param::Kind::Int32:
                kind = "int32";
                if (p.value.isValid() && !p.value.isNull()) v = p.value.toInt(&ok);
                break;
            case ds::Param::Kind::Double:
                kind = "double";
                if (p.value.isValid() && !p.value.isNull()) v = p.value.toDouble(&ok);
                break;
            case ds::Param::Kind::DateTime: {
                kind = "datetime";
                if (!p.value.isValid() || p.value.isNull()) break;
                const QDateTime dt = p.value.typeId() == QMetaType::QDate
                                         ? QDateTime(p.value.toDate(), QTime(0, 0))
                                         : p.value.toDateTime();
                ok = dt.isValid();
                if (ok)
                    v = dt.toString(dt.time().msec() ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                                                     : QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                            .toStdString();
                break;
            }
        }
        if (!ok)
            throw ds::DataError(QStringLiteral("Valor inválido para el parámetro %1").arg(p.name));
        list.push_back({{"name", p.name.toStdString()}, {"kind", kind}, {"value", v}});
    }
    return QByteArray::fromStdString(json{{"params", list}}.dump());
}

RemoteProvider::RemoteProvider(Connection& connection, const QString& providerName)
    : connection_(connection), name_(providerName) {}

Connection::Reply RemoteProvider::postFetch(const ds::Params& params,
                                            const Connection::Reader& read) {
    auto reply = connection_.post(QStringLiteral("providers/%1/fetch").arg(name_),
                                  encodeParams(params), read);
    // A successful login starts the session that every later call carries.
    if (!reply.sessionToken.isEmpty())
        connection_.setSessionToken(QString::fromLatin1(reply.sessionToken));
    return reply;
}

QByteArray RemoteProvider::fetch(const ds::Params& params) {
    return postFetch(params, {}).body;
}

void RemoteProvider::fetchInto(const ds::Params& params,
                               const std::function<void(const QByteArray&)>& read) {
    postFetch(params, read);
}

QByteArray RemoteProvider::apply(const QByteArray& delta, int maxErrors) {
    const bool repeat = duda_ && duda_->delta == delta && duda_->maxErrors == maxErrors;
    const QString key = repeat ? duda_->clave : QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The delta is spliced in as it is: the server checks it, and re-encoding a
    // large change set here would only cost time.
    QByteArray body = "{\"requestKey\":\"" + key.toLatin1() +
                      "\",\"maxErrors\":" + QByteArray::number(maxErrors) + ",\"delta\":";
    body += delta.trimmed().isEmpty() ? QByteArray("null") : delta;
    body += '}';
    try {
        QByteArray answer =
            connection_.post(QStringLiteral("providers/%1/apply").arg(name_), body).body;
        if (repeat) duda_.reset();
        return answer;
    } catch (const TransportError&) {
        if (!repeat) duda_ = Duda{key, delta, maxErrors};
        throw;
    }
}

}  // namespace remote
