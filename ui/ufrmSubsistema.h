// The subsystem dialog: picks an irrigation subsystem of the current crop
// type's system and takes its maximum efficiency for the current sowing.
#pragma once

#include "platform/widgets/guard.h"
#include "ufrmBase.h"

class TdmData;
class QComboBox;
class QPushButton;

class TfrmSubsistema : public TfrmBase {
    Q_OBJECT
  public:
    explicit TfrmSubsistema(TdmData& dm, QWidget* parent = nullptr);

  private:
    void FormCreate();
    void btnElegirClick();

    QComboBox* cmbSubsistema = nullptr;
    QPushButton* btnElegir = nullptr;
    TdmData& dm_;
    wg::Handlers handlers_;  // the list's and the button's errors
};
