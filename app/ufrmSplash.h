// The crop-database chooser, which stays on screen afterwards as the start-up
// status window.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

class TfrmSplash : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmSplash(QWidget* parent = nullptr);

    // Lists the crop databases, widening the window so every name reads whole.
    void setItems(const QStringList& items);
    // Shows a status text at once, even while no event loop runs.
    void setLoad(const QString& texto);
    // The entry chosen, from 0.
    int elegida() const;
    // Once chosen the choice is over: the list and "Elegir" take no more input.
    void cerrarEleccion();

  private slots:
    void btnElegirClick();

  private:
    QComboBox* cmbName = nullptr;
    QPushButton* btnElegir = nullptr;
    QLabel* lblLoad = nullptr;
};
