// Test support: a real SMTP server (aiosmtpd, smtp_server.py) on a free
// loopback port, throwaway certificates made with openssl, and Python's own
// e-mail parser to read what was delivered. Shared by the SMTP layer's tests
// and the mail window's.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#ifndef SMTP_TEST_DIR
#error "SMTP_TEST_DIR names the folder of smtp_server.py"
#endif

namespace zt {

// A private certificate authority, a server certificate it signed for
// 127.0.0.1 and localhost, one it signed for another name, and one signed by
// nobody. Made once per test program; valid for two days.
class TestCertificates {
  public:
    QString caPem() const { return path("ca.pem"); }
    QString serverCert() const { return path("servidor.pem"); }
    QString serverKey() const { return path("servidor.key"); }
    QString otherNameCert() const { return path("otro.pem"); }
    QString otherNameKey() const { return path("otro.key"); }
    QString selfSignedCert() const { return path("propio.pem"); }
    QString selfSignedKey() const { return path("propio.key"); }

    // Empty on success, else what openssl said.
    QString make() {
        if (!dir_.isValid()) return QStringLiteral("no temporary folder");
        write("ca.cnf",
              "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = Zanjeta prueba CA\n"
              "[v3]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
              "subjectKeyIdentifier = hash\n");
        const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-nodes"};
        QString e = openssl(QStringList{"req", "-x509", "-new"} + ec +
                            QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                                        "-config", "ca.cnf", "-extensions", "v3"});
        if (!e.isEmpty()) return e;
        for (auto [nombre, san] : {std::pair{"servidor", "DNS:localhost,IP:127.0.0.1"},
                                   std::pair{"otro", "DNS:otro.example"}}) {
            const QString n = QString::fromLatin1(nombre);
            write(n + ".ext", QStringLiteral("basicConstraints = CA:FALSE\nkeyUsage = critical,"
                                             "digitalSignature\nextendedKeyUsage = serverAuth\n"
                                             "subjectAltName = %1\n")
                                  .arg(QString::fromLatin1(san)));
            e = openssl(
                QStringList{"req", "-new"} + ec +
                QStringList{"-keyout", n + ".key", "-out", n + ".csr", "-subj", "/CN=" + n});
            if (!e.isEmpty()) return e;
            e = openssl({"x509", "-req", "-in", n + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                         "-set_serial", QString::number(qHash(n) & 0xFFFFFF), "-out", n + ".pem",
                         "-days", "2", "-extfile", n + ".ext"});
            if (!e.isEmpty()) return e;
        }
        return openssl(QStringList{"req", "-x509", "-new"} + ec +
                       QStringList{"-keyout", "propio.key", "-out", "propio.pem", "-days", "2",
                                   "-subj", "/CN=127.0.0.1", "-addext",
                                   "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    }

  private:
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    void write(const QString& name, const QString& text) {
        QFile f(dir_.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(text.toUtf8());
    }
    QString openssl(const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir_.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0)
            return QStringLiteral("openssl %1: %2")
                .arg(args.join(' '), QString::fromLocal8Bit(p.readAll()));
        return {};
    }
    QTemporaryDir dir_;
};

// One message as the server received it.
struct Delivered {
    QString mailFrom;
    QStringList rcptTo;  // the recipients the server accepted
    QByteArray raw;
    QJsonObject read;  // what Python's e-mail parser made of it (read_mail.py)
};

class SmtpPeer {
  public:
    struct Options {
        QString cert, key;  // no certificate: no STARTTLS offered
        QString user = QStringLiteral("riego@zanjeta.test");
        QString password = QStringLiteral("clave ñandú");
        QStringList refuse;  // recipients answered with 550
        bool refuseQuit = false;
        QString hold;  // DATA is answered only once this file exists
    };

    explicit SmtpPeer(Options o) : o_(std::move(o)) {}
    ~SmtpPeer() {
        if (p_.state() != QProcess::NotRunning) {
            p_.kill();
            p_.waitForFinished(10000);
        }
    }

    // Empty on success, else why the server did not start.
    QString start() {
        QStringList args{QStringLiteral(SMTP_TEST_DIR "/smtp_server.py"),
                         "--out",
                         out_.path(),
                         "--user",
                         o_.user,
                         "--password",
                         o_.password};
        if (!o_.cert.isEmpty()) args << "--cert" << o_.cert << "--key" << o_.key;
        for (const QString& r : o_.refuse) args << "--refuse" << r;
        if (o_.refuseQuit) args << "--refuse-quit";
        if (!o_.hold.isEmpty()) args << "--hold" << o_.hold;
        p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p_.start(QStringLiteral("/usr/bin/python3"), args);
        if (!p_.waitForStarted(20000)) return QStringLiteral("python3 did not start");
        while (!p_.canReadLine())
            if (!p_.waitForReadyRead(20000))
                return QStringLiteral("the SMTP server never said its port");
        port_ = p_.readLine().trimmed().toInt();
        return port_ > 0 ? QString() : QStringLiteral("the SMTP server said no port");
    }
    int port() const { return port_; }

    std::vector<Delivered> delivered() const {
        std::vector<Delivered> r;
        for (int n = 1;; ++n) {
            QFile eml(out_.filePath(QString::number(n) + ".eml"));
            QFile rcpt(out_.filePath(QString::number(n) + ".rcpt"));
            if (!eml.open(QIODevice::ReadOnly) || !rcpt.open(QIODevice::ReadOnly)) break;
            Delivered d;
            d.raw = eml.readAll();
            QStringList env = QString::fromUtf8(rcpt.readAll()).split('\n', Qt::SkipEmptyParts);
            d.mailFrom = env.value(0);
            d.rcptTo = env.mid(1);
            d.read = readMail(eml.fileName());
            r.push_back(std::move(d));
        }
        return r;
    }

    static QJsonObject readMail(const QString& file) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(SMTP_TEST_DIR "/read_mail.py"), file});
        p.waitForFinished(30000);
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }

    // A loopback port where nothing listens: taken and given back at once.
    static int closedPort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), n);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        ::close(fd);
        return ntohs(a.sin_port);
    }

  private:
    Options o_;
    QProcess p_;
    QTemporaryDir out_;
    int port_ = 0;
};

}  // namespace zt
