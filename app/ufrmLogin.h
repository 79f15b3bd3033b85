// The login window: the application's main window. A successful check runs
// the main window of the session modally; closing it brings this back.
#pragma once

#include "ui/ufrmBase.h"

class QLineEdit;
class QPushButton;
class TdmData;

class TfrmLogin : public TfrmBase {
    Q_OBJECT
  public:
    TfrmLogin(TdmData& dm, QWidget* parent = nullptr);

    // The program ends only through this window ("Cancelar", Esc, its close
    // button). While a session runs this window is hidden and the main window
    // is its child, so Qt's default rule would end the program as soon as any
    // box of its own closed: that rule is switched off.
    static void ReglasDeSalida();

  public slots:
    void btnOKClick();
    void btnCancelarClick();

  signals:
    void sesionIniciada();  // the main window of a new session is on screen

  private:
    TdmData& dm_;
    QLineEdit* txtUsuario = nullptr;
    QLineEdit* txtContrasenia = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancelar = nullptr;
};
