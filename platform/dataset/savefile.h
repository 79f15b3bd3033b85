// Writing a whole file so that a failure never leaves a cut one in its place.
#pragma once

#include <QByteArray>
#include <QString>

namespace ds {

// Writes `data` to a temporary file beside `path` and renames it into place.
// Raises DataError, with the old file untouched, when anything fails.
void saveWholeFile(const QString& path, const QByteArray& data);

}  // namespace ds
