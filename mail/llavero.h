// The mail account's password in the system keyring (QtKeychain: the Secret
// Service, KWallet, the Windows credential store or the macOS keychain).
// Where no keyring service runs, nothing is kept: never a file of our own.
#pragma once

#include <QString>

class Llavero {
  public:
    enum class Estado {
        Guardada,     // the keyring holds a password for the account
        NoGuardada,   // a keyring runs and holds none
        SinServicio,  // no keyring service answers: the password cannot be kept
    };
    struct Lectura {
        Estado estado = Estado::SinServicio;
        QString clave;
    };

    explicit Llavero(QString servicio = QStringLiteral("Zanjeta"))
        : servicio_(std::move(servicio)) {}

    // "usuario@servidor:puerto": one entry per account and server.
    static QString Cuenta(const QString& usuario, const QString& servidor, int puerto);

    // Each call waits for the keyring's answer.
    Lectura leer(const QString& cuenta) const;
    bool guardar(const QString& cuenta, const QString& clave) const;
    void olvidar(const QString& cuenta) const;

  private:
    QString servicio_;
};
