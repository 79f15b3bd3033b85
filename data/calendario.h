// The preliminary irrigation calendar of the current sowing: the server's
// planned irrigations, each with the gross depth for the chosen subsystem
// and the irrigation time for the sowing's area and flow, with the
// irrigations already recorded laid over the first rows. The record set is
// the calendar window's own (TfrmPlan); nothing here is sent back.
#pragma once

#include <QDateTime>
#include <optional>

#include "dataset/dataset.h"
#include "proveedormetodo.h"

class TdmData;

namespace calendario {

// Hours that 1 litre per second takes to deliver one hectare-centimetre
// (100 m³ = 100 000 l): kept in extended precision until the last product.
inline constexpr long double kHorasPorHaCmPorLps = 1000.0L / 36.0L;

// The sowing date the calendar is asked with: the same day a year earlier,
// clipped to the month's length (29 February gives 28 February), with its
// time of day. The server plans on last season's weather.
QDateTime FechaSiembraPlan(const QDateTime& fechaSiembra);

// Gross depth (cm) from the net depth (cm) and the subsystem's maximum
// application efficiency (%). Empty without either, and for a zero
// efficiency, which would give no finite depth.
std::optional<double> LaminaBruta(std::optional<double> lamina, std::optional<double> maximo);

// Irrigation time (h) = area (ha) × gross depth (cm) ÷ flow (lps) × 1000/36.
// An empty area or gross depth counts as 0; with no flow (empty or 0) there
// is no time to give, so it is empty rather than infinite.
std::optional<double> Tiempo(std::optional<double> superficie, std::optional<double> laminaBruta,
                             std::optional<double> gasto);

// The available water sent with the request: the plot's own when it has
// one, else the soil's last chosen in the available-water dialog.
std::optional<double> HumedadAprovechable(std::optional<double> parcela,
                                          std::optional<double> suelo);

}  // namespace calendario

class Calendario {
  public:
    explicit Calendario(TdmData& dm);

    ds::Dataset cdsPredicciones{QStringLiteral("cdsPredicciones")};

    // Refills the calendar from the server with the parameters of the current
    // records, then lays the current sowing's irrigations over its rows (see
    // Superponer). Leaves the calendar on its first row and cdsRiego on its
    // last irrigation. Raises ds::DataError; what was filled before a failure
    // stays.
    void Llenar();

    // The k-th recorded irrigation replaces date and net depth of the k-th
    // row, its message emptied. Irrigations past the last row get rows of
    // their own after it, numbered on, so none recorded goes unseen.
    void Superponer();

    void cdsPrediccionesCalcFields(ds::Dataset& set);

  private:
    TdmData& dm_;
    ProveedorMetodo dspPlan_;  // over TsmModulo.GetPlan on the data module's connection
};
