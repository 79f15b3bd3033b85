#include "savefile.h"

#include <QSaveFile>

#include "dataerror.h"

namespace ds {

void saveWholeFile(const QString& path, const QByteArray& data) {
    QSaveFile f(path);
    // Unbuffered, so a short write (a full disk, a file-size limit) shows in
    // write()'s count: QSaveFile's commit does not see a failure of the
    // buffer's last flush, and would rename the cut file over the old one.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || f.write(data) != data.size() ||
        !f.commit())
        throw DataError(QStringLiteral("No se puede escribir el archivo \"%1\". %2")
                            .arg(path, f.errorString()));
}

}  // namespace ds
