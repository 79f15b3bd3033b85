// Small helpers shared by the server's layers: the error that carries an HTTP
// status and a Spanish message, GUID keys, and the pieces of JSON text that the
// packet writer builds by hand.
#pragma once

#include "dataset/jsontext.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zs {

// A refusal of the whole request: the routes turn it into {"error": message}.
class ServiceError : public std::runtime_error {
  public:
    ServiceError(int status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

// A new random key "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (version 4, upper-case hex).
std::string newGuid();
bool isGuid(std::string_view text);

using ds::appendJsonString;  // the engine's, so both ends escape alike
// Shortest text that reads back as the same double.
void appendJsonDouble(std::string& out, double value);

// Accepts "YYYY-MM-DD", "YYYY-MM-DDTHH:MM:SS" and the same with ".zzz" (a blank
// may stand for the T). Wall-clock times: no zone is read or applied.
std::optional<QDateTime> parseTimestamp(std::string_view text);
// "YYYY-MM-DDTHH:MM:SS", with ".zzz" only when the milliseconds are not zero.
QString formatTimestamp(const QDateTime& value);
// Canonical form of a stored timestamp text (SQLite text or PostgreSQL to_char output).
QString canonicalTimestamp(const QString& stored);

// Count of characters (code points), the measure of a text(n) field.
qsizetype characterCount(const QString& text);

}  // namespace zs
