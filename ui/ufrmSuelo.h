// The soil dialog: picks a soil texture of the catalogue, shows its texture
// and derived water contents, and copies them into the current stratum.
#pragma once

#include "platform/widgets/guard.h"
#include "ufrmBase.h"

class TdmData;
class QComboBox;
class QLineEdit;
class QPushButton;

class TfrmSuelo : public TfrmBase {
    Q_OBJECT
  public:
    explicit TfrmSuelo(TdmData& dm, QWidget* parent = nullptr);

    // The editor bound to a field of the current soil ("ARCILLA", "CC", ...).
    QLineEdit* editor(const QString& campo) const;

  private:
    void btnCalcularHAClick();

    QComboBox* cmbSuelos = nullptr;
    QPushButton* btnCalcularHA = nullptr;
    TdmData& dm_;
    wg::Handlers handlers_;  // the editors' and the buttons' errors
};
