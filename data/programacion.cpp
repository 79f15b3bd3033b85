#include "programacion.h"

#include <vector>

#include "calculos.h"
#include "dataset/dataerror.h"
#include "dataset/values.h"
#include "udmData.h"

using State = ds::Dataset::State;

namespace {

// Appending puts the masters that were browsing into editing; dropping the
// appended record must put them back, or the next command would ask to save
// a change that never happened.
class Agregado {
  public:
    explicit Agregado(ds::Dataset& d) : d_(d) {
        for (ds::Dataset* m = d.master(); m && m->state() == State::Browse; m = m->master())
            masters_.push_back(m);
        d_.append();
    }
    void descartar() {
        d_.cancel();
        for (ds::Dataset* m : masters_)
            if (m->state() == State::Edit) m->cancel();
    }

  private:
    ds::Dataset& d_;
    std::vector<ds::Dataset*> masters_;
};

}  // namespace

// ---------------------------------------------------------------- the commands

void Programacion::ConfirmarCambios() {
    if (!dm_.cdsParcela.isEditing()) return;
    // An edit that was undone, or a master left in editing by a child's edit,
    // holds nothing to save: asking would only make the person wonder what.
    if (!dm_.cdsParcela.editModified()) {
        dm_.cdsParcela.cancel();
        return;
    }
    if (dm_.ui().pregunta(QStringLiteral("¿Desea guardar los cambios?")))
        dm_.cdsAfterPost(dm_.cdsParcela);  // posts nested edits first, then sends the whole tree
    else
        dm_.cdsParcela.cancel();
}

// A zero or empty efficiency or flow would divide the hours by zero and leave
// a half-filled irrigation behind; say what is missing and touch nothing.
bool Programacion::faltanDatosDeRiego() {
    const ds::Field ef = dm_.cdsSiembra.field(campos::siembra::EFICIENCIA);
    const ds::Field gasto = dm_.cdsSiembra.field(campos::siembra::GASTO);
    const bool sinEf = ef.asFloat() == 0, sinGasto = gasto.asFloat() == 0;
    if (!sinEf && !sinGasto) return false;
    QString falta;
    if (sinEf && sinGasto)
        falta = QStringLiteral("eficiencia (%) ni gasto (lps)");
    else if (sinEf)
        falta = QStringLiteral("eficiencia (%)");
    else
        falta = QStringLiteral("gasto (lps)");
    dm_.ui().mensaje(
        QStringLiteral("La siembra no tiene %1; no se puede calcular el riego").arg(falta));
    return true;
}

void Programacion::ponerHoras() {
    ds::Dataset& s = dm_.cdsSiembra;
    dm_.cdsRiego.field(campos::riego::HORAS)
        .setValue(calculos::horasDeRiego(s.field(campos::siembra::SUPERFICIE).asFloat(),
                                         dm_.cdsRiego.field(campos::riego::LAMINA).asFloat(),
                                         s.field(campos::siembra::EFICIENCIA).asFloat(),
                                         s.field(campos::siembra::GASTO).asFloat()));
}

void Programacion::actAgregarRiegoInicialExecute() {
    ConfirmarCambios();
    if (sinSiembra() || faltanDatosDeRiego()) return;
    ds::Dataset& riego = dm_.cdsRiego;
    ds::Dataset& siembra = dm_.cdsSiembra;
    Agregado nuevo(riego);
    const double propuesta = dm_.cdsParcela.field(campos::parcela::HA).asFloat() *
                             dm_.cdsTipo.field(campos::tipo::PRMAX).asFloat() * 100;
    const QString texto = programacion::textoNumero(propuesta);
    const std::optional<QString> respuesta =
        dm_.ui().entrada(QStringLiteral("Mensaje"), QStringLiteral("Lamina (cm)"), texto);
    if (!respuesta) {
        nuevo.descartar();  // Cancelar, Esc or closing the box: nothing is added
        return;
    }
    const QString tecleado = *respuesta;
    riego.field(campos::riego::AVANCE)
        .setValue(siembra.field(campos::siembra::SUPERFICIE).asFloat());
    riego.field(campos::riego::GASTO).setValue(siembra.field(campos::siembra::GASTO).asFloat());
    double lamina = 0;
    try {
        lamina = programacion::leerNumero(tecleado);
    } catch (const ds::DataError&) {
        nuevo.descartar();  // a half-filled irrigation must not reach the server
        throw;
    }
    riego.field(campos::riego::LAMINA).setValue(lamina);
    ponerHoras();
}

// The server needs a sowing to answer for; a plot without one gets a word
// about it rather than the server's complaint about a missing parameter.
bool Programacion::sinSiembra() {
    ds::Dataset& s = dm_.cdsSiembra;
    if (s.isActive() && !s.isEmpty() && !s.field(campos::siembra::ID_SIEMBRA).asString().isEmpty())
        return false;
    const QString parcela = dm_.cdsParcela.isActive() && !dm_.cdsParcela.isEmpty()
                                ? dm_.cdsParcela.field(campos::parcela::NOMBRE).asString().trimmed()
                                : QString();
    dm_.ui().mensaje(parcela.isEmpty()
                         ? QStringLiteral("Elija una parcela con una siembra.")
                         : QStringLiteral("La parcela «%1» no tiene siembras: agregue una "
                                          "siembra antes de programar sus riegos.")
                               .arg(parcela));
    return true;
}

void Programacion::consultarLamina(int dias, bool recalcular) {
    ConfirmarCambios();
    if (sinSiembra() || faltanDatosDeRiego()) return;
    Tarea espera(dm_.ui(), recalcular ? QStringLiteral("Recalculando la lámina del riego…")
                                      : QStringLiteral("Pronosticando el próximo riego…"));
    ds::Dataset& lam = dm_.cdsLamina;
    ds::Dataset& siembra = dm_.cdsSiembra;
    ds::Dataset& riego = dm_.cdsRiego;
    lam.close();
    lam.setParam(protocol::qname(protocol::param::idSiembra),
                 siembra.field(campos::siembra::ID_SIEMBRA).asString());
    lam.setParam(protocol::qname(protocol::param::dias), dias);
    lam.open();
    const double l = lam.field(campos::lamina::LAMINA).asFloat();
    const QString m = lam.field(campos::lamina::MENSAJE).asString();
    if (!m.isEmpty()) {
        dm_.ui().mensaje(m);
        return;
    }
    if (l <= 0) {
        dm_.ui().mensaje(QStringLiteral("No existen suficientes datos para el calculo"));
        return;
    }
    if (recalcular) {
        riego.last();
        riego.edit();
    } else {
        riego.append();
        riego.field(campos::riego::INI).setValue(lam.field(campos::lamina::FECHA_RIEGO).value());
    }
    riego.field(campos::riego::LAMINA).setValue(l / 10);  // the server answers in mm
    ponerHoras();
    riego.field(campos::riego::AVANCE)
        .setValue(siembra.field(campos::siembra::SUPERFICIE).asFloat());
    riego.field(campos::riego::GASTO).setValue(siembra.field(campos::siembra::GASTO).asFloat());
}

void Programacion::actPronosticarExecute() {
    consultarLamina(365, false);
}

void Programacion::actRecalcularExecute() {
    consultarLamina(0, true);
}

bool Programacion::actRecalcularUpdate() const {
    return dm_.cdsRiego.recordCount() > 0;
}

void Programacion::actCosechaExecute() {
    ConfirmarCambios();
    if (sinSiembra()) return;
    Tarea espera(dm_.ui(), QStringLiteral("Calculando la fecha de cosecha…"));
    dm_.ssmFechaCosecha.setParam(protocol::qname(protocol::param::idSiembra),
                                 ds::Param::Kind::WideText,
                                 dm_.cdsSiembra.field(campos::siembra::ID_SIEMBRA).asString());
    const remote::ServerMethod::Result r = dm_.ssmFechaCosecha.execute();
    QString texto = programacion::textoFechaCosecha(r.scalar.toDateTime().date());
    // Already ripe, or a date on the station's climatology: the server says so beside it.
    if (!r.message.isEmpty()) texto += QLatin1Char('\n') + r.message;
    dm_.ui().mensaje(texto);
}

// ---------------------------------------------------------------- the dialogs

namespace programacion {

void aceptarEstratos(TdmData& dm) {
    ds::Dataset& e = dm.cdsEstratos;
    if (e.isEditing()) e.post();  // so that the weighted values include it
    // A stratum without its soil has no water contents: it would weigh the
    // plot's available water down to nothing.
    const int cc = e.fieldIndex(campos::estratos::CC), pmp = e.fieldIndex(campos::estratos::PMP);
    for (int r = 0; r < e.recordCount(); ++r) {
        if (e.valueAt(r, cc).isValid() && e.valueAt(r, pmp).isValid()) continue;
        e.moveTo(r);
        throw ds::DataError(
            QStringLiteral("El estrato %1 no tiene suelo: elija su textura con el "
                           "botón de la columna de humedad aprovechable, o bórrelo.")
                .arg(r + 1));
    }
    dm.cdsParcela.edit();
    const double ha = ds::variantToDouble(e.aggregateValue(campos::estratos::HA_POND));
    dm.cdsParcela.field(campos::parcela::HA).setValue(ha);
}

void aceptarSuelo(TdmData& dm) {
    ds::Dataset& e = dm.cdsEstratos;
    ds::Dataset& s = dm.cdsSuelo;
    e.edit();
    namespace es = campos::estratos;
    namespace su = campos::suelo;
    e.field(es::CC).setValue(s.field(su::CC).asFloat());
    e.field(es::PMP).setValue(s.field(su::PMP).asFloat());
    e.field(es::SATURACION).setValue(s.field(su::SATURACION).asFloat());
}

void localizarSistema(TdmData& dm) {
    dm.cdsSistema.locate(campos::sistema::ID_SISTEMA,
                         dm.cdsTipo.field(campos::tipo::ID_SISTEMA).value());
}

void elegirSubsistema(TdmData& dm) {
    const double maximo = dm.cdsSubsistema.field(campos::subsistema::MAXIMO).asFloat();
    dm.cdsSiembra.edit();
    dm.cdsSiembra.field(campos::siembra::EFICIENCIA).setValue(maximo);
}

QString textoNumero(double v, const QLocale& locale) {
    return ds::formatNumber(v, QString(), locale);
}

double leerNumero(const QString& texto, const QLocale& locale) {
    // Read as the grid's cells read it, so the box and the cells agree.
    double v = 0;
    if (!ds::readTypedNumber(texto, &v, locale))
        throw ds::DataError(ds::badNumberText(texto, locale));
    return v;
}

QChar separadorDeFecha(const QLocale& locale) {
    const QString f = locale.dateFormat(QLocale::ShortFormat);
    bool enComillas = false;
    for (QChar c : f) {
        if (c == QLatin1Char('\'')) {
            enComillas = !enComillas;
            continue;
        }
        if (!enComillas && !c.isLetter() && !c.isSpace()) return c;
    }
    return QLatin1Char('/');
}

QString textoFechaCosecha(const QDate& fecha, const QLocale& locale) {
    const QChar sep = separadorDeFecha(locale);
    return QStringLiteral("Fecha estimanda de cosecha: ") + fecha.toString(QStringLiteral("dd")) +
           sep + fecha.toString(QStringLiteral("MM")) + sep +
           fecha.toString(QStringLiteral("yyyy"));
}

}  // namespace programacion
