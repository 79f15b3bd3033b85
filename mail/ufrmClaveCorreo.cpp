#include "ufrmClaveCorreo.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmClaveCorreo::TfrmClaveCorreo(const QString& cuenta, bool hayLlavero, QWidget* parent)
    : QDialog(parent), hayLlavero_(hayLlavero) {
    setObjectName(QStringLiteral("frmClaveCorreo"));
    setWindowTitle(QStringLiteral("Contraseña del correo"));
    auto* v = new QVBoxLayout(this);
    lblCuenta =
        new QLabel(QStringLiteral("Contraseña de la cuenta de correo %1:").arg(cuenta), this);
    lblCuenta->setObjectName(QStringLiteral("lblCuenta"));
    lblCuenta->setWordWrap(true);
    v->addWidget(lblCuenta);
    txtClave = new QLineEdit(this);
    txtClave->setObjectName(QStringLiteral("txtClave"));
    txtClave->setEchoMode(QLineEdit::Password);
    lblCuenta->setBuddy(txtClave);
    v->addWidget(txtClave);
    chkRecordar =
        new QCheckBox(QStringLiteral("Recordar la contraseña en el llavero del sistema"), this);
    chkRecordar->setObjectName(QStringLiteral("chkRecordar"));
    chkRecordar->setVisible(hayLlavero);
    v->addWidget(chkRecordar);
    lblSinLlavero = new QLabel(
        QStringLiteral("No hay llavero del sistema: la contraseña se pedirá en cada envío."), this);
    lblSinLlavero->setObjectName(QStringLiteral("lblSinLlavero"));
    lblSinLlavero->setWordWrap(true);
    lblSinLlavero->setVisible(!hayLlavero);
    v->addWidget(lblSinLlavero);
    auto* botones = new QDialogButtonBox(this);
    btnAceptar = botones->addButton(QStringLiteral("Aceptar"), QDialogButtonBox::AcceptRole);
    btnAceptar->setObjectName(QStringLiteral("btnAceptar"));
    btnAceptar->setDefault(true);
    btnCancelar = botones->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    btnCancelar->setObjectName(QStringLiteral("btnCancelar"));
    connect(botones, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(botones, &QDialogButtonBox::rejected, this, &QDialog::reject);
    v->addWidget(botones);
    setMinimumWidth(380);
    txtClave->setFocus();
}

QString TfrmClaveCorreo::clave() const {
    return txtClave->text();
}

bool TfrmClaveCorreo::recordar() const {
    return hayLlavero_ && chkRecordar->isChecked();
}
