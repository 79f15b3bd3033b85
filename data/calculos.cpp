#include "data/calculos.h"

namespace calculos {

namespace {

// Volume and gross depth, then efficiency: the part both irrigation sets share.
void volumenYEficiencia(ds::Dataset& d) {
    // INI takes no part in the arithmetic, but an irrigation without a start
    // has not happened yet and shows nothing.
    if (!d.field("INI").isNull() && !d.field("HORAS").isNull() && !d.field("GASTO").isNull() &&
        !d.field("AVANCE").isNull() && d.field("AVANCE").asFloat() > 0) {
        // lps × h × 3600 s/h ÷ 1000 L/m³
        d.field("VOLUMEN").setValue(d.field("HORAS").asFloat() * d.field("GASTO").asFloat() * 3.6);
        // m³ over ha: 1 ha = 10 000 m², 1 m = 100 cm
        d.field("LAMINA_BRUTA")
            .setValue(d.field("VOLUMEN").asFloat() / (d.field("AVANCE").asFloat() * 100));
    }
    const double bruta = d.field("LAMINA_BRUTA").asFloat();
    if (bruta > 0) d.field("EA").setValue(d.field("LAMINA").asFloat() / bruta * 100);
}

}  // namespace

void cdsRiegoCalcFields(ds::Dataset& d) {
    volumenYEficiencia(d);
}

void cdsConsultaUsuarioCalcFields(ds::Dataset& d) {
    volumenYEficiencia(d);
    const double volumen = d.field("VOLUMEN").asFloat();
    const double avance = d.field("AVANCE").asFloat();
    // Never blank: a row without a volume shows a productivity of 0.
    double prodAgua = 0;
    if (volumen > 0 && avance > 0)
        prodAgua = d.field("RENDIMIENTO").asFloat() * 1000 / (volumen / avance);
    d.field("ProdAgua").setValue(prodAgua);
}

void cdsSueloCalcFields(ds::Dataset& d) {
    if (d.field("ARCILLA").isNull()) return;
    if (d.field("ARENA").isNull()) return;
    const double arcilla = d.field("ARCILLA").asFloat();
    const double arena = d.field("ARENA").asFloat();
    d.field("LIMO").setValue(100 - (arena + arcilla));
    if (d.field("DA").isNull()) return;
    if (d.field("MO").isNull()) return;
    const double mo = d.field("MO").asFloat();
    const double da = d.field("DA").asFloat();

    // Summed term by term from the constant, in the order the regressions are
    // published: other orders round differently in the last bit.
    double cc = 0.3486;
    cc -= 0.0018 * arena;
    cc += 0.0039 * arcilla;
    cc += 0.0228 * mo;
    cc -= 0.0738 * da;
    d.field("CC").setValue(cc);

    double pmp = 0.0854;
    pmp -= 0.0004 * arena;
    pmp += 0.0044 * arcilla;
    pmp += 0.0122 * mo;
    pmp -= 0.0182 * da;
    d.field("PMP").setValue(pmp);

    // Total porosity for a particle density of 2.65 g/cm³.
    d.field("SATURACION").setValue(1 - da / 2.65);
    d.field("HA").setValue(d.field("CC").asFloat() - d.field("PMP").asFloat());
}

void cdsEstratosCalcFields(ds::Dataset& d) {
    // A stratum missing either value shows 0 available water, not a blank.
    if (d.field("CC").isNull() || d.field("PMP").isNull()) {
        d.field("HA").setValue(0.0);
        return;
    }
    d.field("HA").setValue(d.field("CC").asFloat() - d.field("PMP").asFloat());
}

const Agregado kAgregadosEstratos[4] = {
    {"CC_POND", "SUM(ESPESOR * CC) / SUM(ESPESOR)"},
    {"PMP_POND", "SUM(ESPESOR * PMP) / SUM(ESPESOR)"},
    {"SAT_POND", "SUM(ESPESOR * SATURACION) / SUM(ESPESOR)"},
    {"HA_POND", "SUM(ESPESOR * (CC - PMP)) / SUM(ESPESOR)"},
};

double horasDeRiego(double areaHa, double laminaNetaCm, double eficienciaPct, double gastoLps) {
    const double bruta = laminaNetaCm / eficienciaPct * 100;
    // 1 ha·cm is 100 000 L; 1 lps delivers it in 100 000 ÷ 3600 h.
    return areaHa * bruta / gastoLps * (1000.0 / 36.0);
}

}  // namespace calculos
