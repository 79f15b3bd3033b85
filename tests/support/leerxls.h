// What xlrd (under Debian's /usr/bin/python3) reads from one of our .xls
// files, as the JSON that read_xls.py prints. READ_XLS names that script.
#pragma once

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#ifndef READ_XLS
#error "READ_XLS must name tests/platform/xls/read_xls.py (zanjeta_test_support defines it)"
#endif

inline QJsonObject leerXls(const QString& archivo) {
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(READ_XLS), archivo});
    EXPECT_TRUE(py.waitForFinished(30000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(py.readAllStandardOutput()).object();
}
