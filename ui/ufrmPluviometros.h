// The rain-gauge window: the user's rain gauges and the rainfall read at the
// current one. Opened modally from the main window's "Pluviómetro" button.
#pragma once

#include "ufrmCatalogo.h"

namespace wg {
class DBTextEdit;
}

class TfrmPluviometros : public TfrmCatalogo {
    Q_OBJECT
  public:
    explicit TfrmPluviometros(TdmData& dm, QWidget* parent = nullptr);

  protected:
    // A gauge that serves plots names them before it goes.
    QString preguntaEliminar() const override;

  private:
    wg::DBTextEdit* txtNombre = nullptr;
    wg::DBGrid* grdLluvias = nullptr;
};
