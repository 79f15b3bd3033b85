// The seam between a record set and whatever feeds it: the model server's
// transport implements it for remote providers, tests implement it in process.
// Packets and deltas cross it in their JSON form (docs/packets.md), so the
// transport never needs to know a record set's layout.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>

namespace ds {

// A named, typed input of a provider or a server method. An empty (invalid)
// QVariant is the empty value.
struct Param {
    enum class Kind { Text, WideText, Int32, Double, DateTime };
    QString name;
    Kind kind = Kind::Text;
    QVariant value;
};
using Params = QList<Param>;

class Provider {
  public:
    virtual ~Provider() = default;
    // Returns a data packet (JSON) for the given parameters; throws DataError.
    virtual QByteArray fetch(const Params& params) = 0;
    // Fetches a packet and hands it to `read`. A provider whose answers arrive
    // on a thread of their own runs `read` there, so a large packet is decoded
    // off the caller's thread; `read` must own everything it touches and keep
    // its errors for the caller, since an abandoned call may still run it.
    // Throws DataError as fetch does.
    virtual void fetchInto(const Params& params,
                           const std::function<void(const QByteArray&)>& read) {
        read(fetch(params));
    }
    // Sends a delta (JSON) and returns the apply answer (JSON); throws DataError
    // when the call itself fails (nothing was applied then).
    virtual QByteArray apply(const QByteArray& delta, int maxErrors) = 0;
};

}  // namespace ds
