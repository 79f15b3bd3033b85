#include "data/calculos.h"

#include "data/campos.h"

namespace calculos {

namespace c = campos::consultaUsuario;
namespace e = campos::estratos;
namespace r = campos::riego;
namespace s = campos::suelo;

namespace {

// The fields the irrigation handlers read and write, in the order
// posicionesRiego() and posicionesConsulta() name them: the consultation's
// rows name the first eight as cdsRiego does.
enum Campo : size_t {
    kIni,
    kHoras,
    kGasto,
    kAvance,
    kLamina,
    kVolumen,
    kBruta,
    kEa,
    kRendimiento,
    kProdAgua
};

ds::FieldPositions posicionesRiego() {
    return {r::INI, r::HORAS, r::GASTO, r::AVANCE, r::LAMINA, r::VOLUMEN, r::LAMINA_BRUTA, r::EA};
}

ds::FieldPositions posicionesConsulta() {
    return {c::INI,     c::HORAS,        c::GASTO, c::AVANCE,      c::LAMINA,
            c::VOLUMEN, c::LAMINA_BRUTA, c::EA,    c::RENDIMIENTO, c::ProdAgua};
}

// Volume and gross depth, then efficiency: the part both irrigation sets
// share. Each field is read once. Returns the volume (0 when none).
double volumenYEficiencia(ds::Dataset& d, const std::vector<int>& p) {
    // INI takes no part in the arithmetic, but an irrigation without a start
    // has not happened yet and shows nothing.
    const ds::Field horas = d.field(p[kHoras]), gasto = d.field(p[kGasto]),
                    avance = d.field(p[kAvance]);
    double volumen = 0, bruta = 0;
    if (!d.field(p[kIni]).isNull() && !horas.isNull() && !gasto.isNull() && !avance.isNull()) {
        const double ha = avance.asFloat();
        if (ha > 0) {
            // lps × h × 3600 s/h ÷ 1000 L/m³
            volumen = horas.asFloat() * gasto.asFloat() * 3.6;
            // m³ over ha: 1 ha = 10 000 m², 1 m = 100 cm
            bruta = volumen / (ha * 100);
            d.field(p[kVolumen]).setFloat(volumen);
            d.field(p[kBruta]).setFloat(bruta);
        }
    }
    if (bruta > 0) d.field(p[kEa]).setFloat(d.field(p[kLamina]).asFloat() / bruta * 100);
    return volumen;
}

}  // namespace

std::function<void(ds::Dataset&)> cdsRiegoCalcFields() {
    return [posiciones = posicionesRiego()](ds::Dataset& d) mutable {
        volumenYEficiencia(d, posiciones.in(d));
    };
}

std::function<void(ds::Dataset&)> cdsConsultaUsuarioCalcFields() {
    return [posiciones = posicionesConsulta()](ds::Dataset& d) mutable {
        const std::vector<int>& p = posiciones.in(d);
        const double volumen = volumenYEficiencia(d, p);
        const double avance = volumen > 0 ? d.field(p[kAvance]).asFloat() : 0;
        // Never blank: a row without a volume shows a productivity of 0.
        double prodAgua = 0;
        if (volumen > 0 && avance > 0)
            prodAgua = d.field(p[kRendimiento]).asFloat() * 1000 / (volumen / avance);
        d.field(p[kProdAgua]).setFloat(prodAgua);
    };
}

void cdsSueloCalcFields(ds::Dataset& d) {
    if (d.field(s::ARCILLA).isNull()) return;
    if (d.field(s::ARENA).isNull()) return;
    const double arcilla = d.field(s::ARCILLA).asFloat();
    const double arena = d.field(s::ARENA).asFloat();
    d.field(s::LIMO).setValue(100 - (arena + arcilla));
    if (d.field(s::DA).isNull()) return;
    if (d.field(s::MO).isNull()) return;
    const double mo = d.field(s::MO).asFloat();
    const double da = d.field(s::DA).asFloat();

    // Summed term by term from the constant, in the order the regressions are
    // published: other orders round differently in the last bit.
    double cc = 0.3486;
    cc -= 0.0018 * arena;
    cc += 0.0039 * arcilla;
    cc += 0.0228 * mo;
    cc -= 0.0738 * da;
    d.field(s::CC).setValue(cc);

    double pmp = 0.0854;
    pmp -= 0.0004 * arena;
    pmp += 0.0044 * arcilla;
    pmp += 0.0122 * mo;
    pmp -= 0.0182 * da;
    d.field(s::PMP).setValue(pmp);

    // Total porosity for a particle density of 2.65 g/cm³.
    d.field(s::SATURACION).setValue(1 - da / 2.65);
    d.field(s::HA).setValue(d.field(s::CC).asFloat() - d.field(s::PMP).asFloat());
}

void cdsEstratosCalcFields(ds::Dataset& d) {
    // A stratum missing either value shows 0 available water, not a blank.
    if (d.field(e::CC).isNull() || d.field(e::PMP).isNull()) {
        d.field(e::HA).setValue(0.0);
        return;
    }
    d.field(e::HA).setValue(d.field(e::CC).asFloat() - d.field(e::PMP).asFloat());
}

const Agregado kAgregadosEstratos[4] = {
    {e::CC_POND, "SUM(ESPESOR * CC) / SUM(ESPESOR)"},
    {e::PMP_POND, "SUM(ESPESOR * PMP) / SUM(ESPESOR)"},
    {e::SAT_POND, "SUM(ESPESOR * SATURACION) / SUM(ESPESOR)"},
    {e::HA_POND, "SUM(ESPESOR * (CC - PMP)) / SUM(ESPESOR)"},
};

double horasDeRiego(double areaHa, double laminaNetaCm, double eficienciaPct, double gastoLps) {
    const double bruta = laminaNetaCm / eficienciaPct * 100;
    // 1 ha·cm is 100 000 L; 1 lps delivers it in 100 000 ÷ 3600 h.
    return areaHa * bruta / gastoLps * (1000.0 / 36.0);
}

}  // namespace calculos
