// Test support: a certificate authority made by the test itself with the
// openssl command, and the server certificates it signs for chosen names.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace zt {

class TestCa {
  public:
    explicit TestCa(const QString& commonName = QStringLiteral("Autoridad de prueba de Zanjeta"));

    // The authority's certificate (PEM), what a client is told to trust.
    QString certificate() const { return dir_.filePath(QStringLiteral("ca.pem")); }

    struct ServerCertificate {
        QString certificate;  // PEM: the server's certificate
        QString key;          // PEM: its private key, unencrypted
    };
    // A server certificate named `file` for the given names: host names, or
    // IP addresses (written as such, e.g. "127.0.0.1").
    ServerCertificate certify(const QString& file, const QStringList& names) const;

  private:
    void openssl(const QStringList& args) const;

    QTemporaryDir dir_;
};

}  // namespace zt
