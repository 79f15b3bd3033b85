// The preliminary irrigation calendar of the current sowing: one row per
// planned irrigation with its gross depth and time, the recorded
// irrigations laid over the first rows, and a footer with the count, the
// two depths' sums and the largest degree days, and under it the sowing's
// efficiency, flow and area the depths and times were figured with. The window owns its record
// set (data/calendario.h) and fills it from the server each time it is
// shown, once it is on screen, so the wait shows in this window and can be
// cancelled there; start-up makes one that is never shown, so it never calls.
#pragma once

#include "data/calendario.h"
#include "ufrmBase.h"

class QLabel;
class TdmData;
namespace wg {
class DBGrid;
}

class TfrmPlan : public TfrmBase {
    Q_OBJECT
  public:
    explicit TfrmPlan(TdmData& dm, QWidget* parent = nullptr);

    Calendario& calendario() { return calendario_; }
    ds::Dataset& cdsPredicciones() { return calendario_.cdsPredicciones; }
    void FormShow();  // the calendar again from the server, the irrigations over it
    // Shown, and its calendar not yet asked for and answered (or abandoned).
    bool abriendo() const { return abriendo_; }

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    wg::DBGrid* grdPlan = nullptr;
    QLabel* lblPie = nullptr;  // which efficiency, flow and area the rows used
    TdmData& dm_;
    Calendario calendario_;
    bool abriendo_ = false;
};
