// The small box that asks for the mail account's password before a send,
// with the offer to keep it in the system keyring. Without a keyring the
// offer is not made, and the box says the password will be asked again.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfrmClaveCorreo : public QDialog {
    Q_OBJECT
  public:
    // cuenta: the account and server, as the person knows them.
    TfrmClaveCorreo(const QString& cuenta, bool hayLlavero, QWidget* parent = nullptr);

    QString clave() const;
    bool recordar() const;  // ticked, and a keyring runs

    QLabel* lblCuenta = nullptr;
    QLineEdit* txtClave = nullptr;
    QCheckBox* chkRecordar = nullptr;
    QLabel* lblSinLlavero = nullptr;
    QPushButton* btnAceptar = nullptr;
    QPushButton* btnCancelar = nullptr;

  private:
    bool hayLlavero_;
};
