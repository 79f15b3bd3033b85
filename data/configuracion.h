// The client's config.ini as its readers hand it to inih.
#pragma once

#include <QByteArray>
#include <QString>

// The file's text with every line's leading blanks removed: inih reads an
// indented line as the continuation of the entry above it, and here every
// line is an entry of its own. Lines keep their numbers, so an error still
// names the line of the file. Raises ds::DataError when it cannot be read.
QByteArray TextoDeConfiguracion(const QString& path);
