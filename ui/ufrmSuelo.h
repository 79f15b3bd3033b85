// The soil dialog: picks a soil texture of the catalogue, shows its texture
// and derived water contents, and copies them into the current stratum.
#pragma once

#include "ufrmBase.h"

class TdmData;
class QComboBox;
class QLineEdit;
class QPushButton;

class TfrmSuelo : public TfrmBase {
    Q_OBJECT
  public:
    explicit TfrmSuelo(TdmData& dm, QWidget* parent = nullptr);

    QComboBox* cmbSuelos = nullptr;
    QPushButton* btnCalcularHA = nullptr;
    // The editor bound to a field of the current soil ("ARCILLA", "CC", ...).
    QLineEdit* editor(const QString& campo) const;

    void btnCalcularHAClick();

  private:
    TdmData& dm_;
};
