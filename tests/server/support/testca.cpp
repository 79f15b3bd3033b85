#include "testca.h"

#include <QFile>
#include <QProcess>

#include <arpa/inet.h>

#include <stdexcept>

namespace zt {
namespace {

bool isAddress(const QString& name) {
    unsigned char buffer[16];
    const QByteArray text = name.toLatin1();
    return inet_pton(AF_INET, text.constData(), buffer) == 1 ||
           inet_pton(AF_INET6, text.constData(), buffer) == 1;
}

void write(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(text);
}

}  // namespace

TestCa::TestCa(const QString& commonName) {
    if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
    write(dir_.filePath("ca.cnf"),
          "[req]\ndistinguished_name = dn\nprompt = no\n"
          "[dn]\nCN = " +
              commonName.toUtf8() +
              "\n[ca]\nbasicConstraints = critical,CA:TRUE\n"
              "keyUsage = critical,keyCertSign,cRLSign\n"
              "subjectKeyIdentifier = hash\n");
    openssl({"req", "-x509", "-config", dir_.filePath("ca.cnf"), "-extensions", "ca", "-utf8",
             "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             dir_.filePath("ca.key"), "-out", certificate(), "-days", "30"});
}

TestCa::ServerCertificate TestCa::certify(const QString& file, const QStringList& names) const {
    QByteArray alt;
    int dns = 0, ip = 0;
    for (const QString& n : names) {
        if (!isAddress(n))
            alt += "DNS." + QByteArray::number(++dns) + " = " + n.toUtf8() + "\n";
        else
            alt += "IP." + QByteArray::number(++ip) + " = " + n.toUtf8() + "\n";
    }
    const QString cnf = dir_.filePath(file + ".cnf");
    write(cnf, "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = " +
                   (names.isEmpty() ? QByteArray("servidor") : names.first().toUtf8()) +
                   "\n[server]\nbasicConstraints = CA:FALSE\n"
                   "keyUsage = critical,digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage = serverAuth\nauthorityKeyIdentifier = keyid\n"
                   "subjectAltName = @alt\n[alt]\n" +
                   alt);
    ServerCertificate out{dir_.filePath(file + ".pem"), dir_.filePath(file + ".key")};
    const QString csr = dir_.filePath(file + ".csr");
    openssl({"req", "-new", "-config", cnf, "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-nodes", "-keyout", out.key, "-out", csr});
    openssl({"x509", "-req", "-in", csr, "-CA", certificate(), "-CAkey", dir_.filePath("ca.key"),
             "-CAcreateserial", "-CAserial", dir_.filePath("ca.srl"), "-out", out.certificate,
             "-days", "30", "-extfile", cnf, "-extensions", "server"});
    return out;
}

void TestCa::openssl(const QStringList& args) const {
    QProcess p;
    p.setProgram("openssl");
    p.setArguments(args);
    p.start();
    if (!p.waitForStarted(10000)) throw std::runtime_error("openssl did not start");
    p.waitForFinished(60000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("openssl " + args.first().toStdString() + ": " +
                                 p.readAllStandardError().toStdString());
}

}  // namespace zt
