// The plain base of the program's windows: a dialog that owners create when
// they open it, run modally and destroy when it closes.
#pragma once

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

class TfrmBase : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmBase(QWidget* parent = nullptr) : QDialog(parent) {
        setWindowTitle(QStringLiteral("Base"));
    }

  protected:
    // The window opens centred on the screen rather than on its owner.
    void centrarEnPantalla() { centrar_ = true; }

    void showEvent(QShowEvent* e) override {
        QDialog::showEvent(e);
        if (!centrar_) return;
        centrar_ = false;  // once: a window moved by the person stays where it was put
        if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
            QRect r = frameGeometry();
            r.moveCenter(s->availableGeometry().center());
            move(r.topLeft());
        }
    }

  private:
    bool centrar_ = false;
};
