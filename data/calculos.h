// Calculated fields of the data module's record sets: irrigation volume,
// gross depth, application efficiency and water productivity of the
// irrigation sets, and the soil water properties of soil textures and strata.
// Each handler is meant to be set as the set's onCalcFields; it reads and
// writes the row being calculated and raises nothing.
#pragma once

#include <functional>

#include "dataset/dataset.h"

namespace calculos {

// The irrigation sets' handlers run for every row a consultation brings, so
// each set gets its own, which finds its fields by name once per layout
// rather than once per row: set.onCalcFields = cdsRiegoCalcFields().
// cdsRiego: VOLUMEN (m³), LAMINA_BRUTA (cm) and EA (%) from INI, HORAS,
// GASTO (lps), AVANCE (ha) and LAMINA (cm).
std::function<void(ds::Dataset&)> cdsRiegoCalcFields();
// cdsConsultaUsuario: as cdsRiego, plus ProdAgua from RENDIMIENTO.
std::function<void(ds::Dataset&)> cdsConsultaUsuarioCalcFields();
// cdsSuelo: LIMO, CC, PMP, SATURACION and HA from ARCILLA, ARENA, MO and DA.
void cdsSueloCalcFields(ds::Dataset& d);
// cdsEstratos: HA from the stratum's CC and PMP.
void cdsEstratosCalcFields(ds::Dataset& d);

// The four aggregates of cdsEstratos: thickness-weighted means over every
// stratum of the table. With the engine's rules for aggregates:
// - no strata at all: all four are empty;
// - thicknesses adding up to 0 (none, or positive and negative cancelling):
//   all four are empty rather than an infinity or NaN;
// - a stratum with an empty ESPESOR weighs nothing: it is left out of both
//   sums, whatever its other values;
// - a stratum with a thickness but an empty CC, PMP or SATURACION counts
//   that value as 0 at its full weight, pulling the mean towards 0. HA_POND
//   uses CC and PMP as stored, so a stratum with CC and no PMP adds its whole
//   CC there, although its own HA shows 0.
struct Agregado {
    QString nombre;  // a name of campos::estratos
    const char* expresion;
};
extern const Agregado kAgregadosEstratos[4];

// Hours of irrigation that apply a net depth (cm) at an efficiency (%) over an
// area (ha) with a flow (lps): the gross depth net ÷ eff × 100 spread over the
// area, at 1 ha·cm = 100 m³ and 1 lps = 3.6 m³/h, so area × gross ÷ flow ×
// 1000/36. Feeding the result back through cdsRiegoCalcFields gives the same
// gross depth and the efficiency as EA. Plain IEEE arithmetic: a zero
// efficiency or flow gives an infinity, or NaN when the dividend is 0 as
// well; callers that must refuse those check their divisors first.
double horasDeRiego(double areaHa, double laminaNetaCm, double eficienciaPct, double gastoLps);

}  // namespace calculos
