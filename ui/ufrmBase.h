// The plain base of the program's windows: a dialog that owners create when
// they open it, run modally and destroy when it closes.
#pragma once

#include <QDialog>

class TfrmBase : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmBase(QWidget* parent = nullptr) : QDialog(parent) {
        setWindowTitle(QStringLiteral("Base"));
    }
};
