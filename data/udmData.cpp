#include "udmData.h"

#include "configuracion.h"
#include "proveedormetodo.h"

#include <ini.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "dataset/dataerror.h"

using ds::FieldKind;

namespace {

constexpr const char* kFormato = "#,##0.00";

ds::FieldDef texto(const QString& name, int size, const char* label = "", bool required = false) {
    return ds::textField(name, size, required, QString::fromUtf8(label));
}
ds::FieldDef clave(const QString& name) {  // a key for updates: in update, in where, key
    ds::FieldDef f = ds::textField(name, 38, true);
    f.providerFlags = ds::KeyProviderFlags;
    return f;
}
ds::FieldDef numero(const QString& name, const char* label = "", const char* format = "",
                    FieldKind kind = FieldKind::Double) {
    return ds::field(name, kind, false, QString::fromUtf8(label), QString::fromUtf8(format));
}
ds::FieldDef fecha(const QString& name, const char* label = "",
                   FieldKind kind = FieldKind::Timestamp) {
    return ds::field(name, kind, false, QString::fromUtf8(label));
}
ds::FieldDef calculado(const QString& name, const char* label = "") {
    return ds::calcField(name, FieldKind::Double, QString::fromUtf8(label),
                         QString::fromUtf8(kFormato));
}
ds::FieldDef anidado(const QString& name) {
    return ds::field(name, FieldKind::Nested);
}
ds::FieldDef requerido(ds::FieldDef f) {
    f.required = true;
    return f;
}

void declarar(ds::Dataset& set, std::initializer_list<ds::FieldDef> fields) {
    for (const ds::FieldDef& f : fields) set.addField(f);
}

// Upper-cases a to z only: accented letters and ñ go to the server as typed.
QString mayusculasAscii(const QString& s) {
    QString r = s;
    for (QChar& c : r)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - (u'a' - u'A'));
    return r;
}

// The key field a record set's name points to: cdsParcela gives ID_Parcela,
// which the case-blind field lookup finds as ID_PARCELA.
QString campoClave(const QString& nombre) {
    QString campo = nombre;
    const int at = campo.indexOf(QLatin1String("cds"));  // case-sensitive, first occurrence only
    if (at >= 0) campo.replace(at, 3, QStringLiteral("ID_"));
    return campo;
}

// Asks again for the rows of `sets`, each with the parameters `parametros`
// gives it, and shows them only once every answer arrived: a consultation the
// person cancelled leaves each set with its rows and parameters; one that
// failed leaves them closed.
void reconsultar(std::initializer_list<ds::Dataset*> sets,
                 const std::function<void(ds::Dataset&)>& parametros) {
    std::vector<ds::Params> antes;
    std::vector<QByteArray> paquetes;
    for (ds::Dataset* set : sets) antes.push_back(set->params());
    try {
        for (ds::Dataset* set : sets) {
            parametros(*set);
            paquetes.push_back(set->provider()->fetch(set->params()));
        }
    } catch (const remote::CancelledError&) {
        size_t i = 0;
        for (ds::Dataset* set : sets) set->params() = antes[i++];
        throw;
    } catch (...) {
        // A consultation that failed shows nothing rather than rows of other dates.
        for (ds::Dataset* set : sets) set->close();
        throw;
    }
    size_t i = 0;
    for (ds::Dataset* set : sets) {
        set->close();
        set->openPacket(paquetes[i++]);
    }
}

}  // namespace

TdmData::TdmData(Interaccion& ui, QObject* parent) : QObject(parent), ui_(ui) {
    setObjectName(QStringLiteral("dmData"));
    // Each exchange with the server runs off this thread; the person's side
    // waits for it, and a failure names what was being done.
    cntConexion.setWaiter([this](remote::Call& llamada) { ui_.esperar(llamada); });
    cntConexion.setActivity([this] { return ui_.tarea(); });
    envios_ = std::make_unique<Envios>(
        cntConexion, ui_, cdsUsuario,
        std::vector<ds::Dataset*>{&cdsRiego, &cdsSiembra, &cdsParcela, &cdsLluvia, &cdsPluviometro,
                                  &cdsUsuario});
    declareLayouts();
}

TdmData::~TdmData() = default;

ds::Dataset* TdmData::own(ds::Dataset& set, const QString& dataSource) {
    sets_.push_back(&set);
    if (!dataSource.isEmpty()) sources_.emplace_back(dataSource, &set);
    return &set;
}

ds::Dataset* TdmData::dataSource(const QString& name) const {
    for (const auto& [n, set] : sources_)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return set;
    return nullptr;
}

void TdmData::declareLayouts() {
    auto provider = [this](ds::Dataset& set, std::string_view name) {
        providers_.push_back(
            std::make_unique<remote::RemoteProvider>(cntConexion, protocol::qname(name)));
        set.setProvider(providers_.back().get());
    };
    auto enviaAlGuardar = [this](ds::Dataset& set) {
        set.afterPost = [this](ds::Dataset& s) { cdsAfterPost(s); };
    };
    auto enviaAlBorrar = [this](ds::Dataset& set) {
        set.afterDelete = [this](ds::Dataset& s) { cdsAfterPost(s); };
    };

    // ---- the user tree
    {
        using namespace campos::usuario;
        own(cdsUsuario);
        declarar(cdsUsuario, {texto(ID_USUARIO, 38, "Clave", true), texto(NOMBRE, 50, "Nombre"),
                              texto(LOGIN, 30, "Login"), texto(PASSWORD, 250, "Contraseña"),
                              numero(ACTIVO, "Activo", "", FieldKind::Int32), anidado(dtsParcelas),
                              anidado(dtsPluviometros)});
        provider(cdsUsuario, protocol::name::dspUsuario);
        cdsUsuario.setParam(ID_USUARIO, QVariant());
    }
    {
        using namespace campos::parcela;
        own(cdsParcela, fuentes::dsParcela);
        cdsParcela.setMaster(&cdsUsuario, campos::usuario::dtsParcelas);
        declarar(cdsParcela,
                 {texto(ID_PARCELA, 38, "", true), numero(ID_ESTADO, "", "", FieldKind::Int16),
                  texto(ID_ESTACION, 38), texto(NOMBRE, 50, "Nombre", true),
                  numero(SUPERFICIE, "Superficie", kFormato), texto(ID_PLUVIOMETRO, 38),
                  texto(UBICACION, 50, "Ubicación"), anidado(dtsSiembras),
                  numero(HA, "Humedad Aprovechable", kFormato), texto(ID_USUARIO, 38)});
        enviaAlGuardar(cdsParcela);
        enviaAlBorrar(cdsParcela);
    }
    {
        using namespace campos::siembra;
        own(cdsSiembra, fuentes::dsSiembra);
        cdsSiembra.setMaster(&cdsParcela, campos::parcela::dtsSiembras);
        declarar(cdsSiembra,
                 {texto(ID_SIEMBRA, 38, "", true), texto(ID_CULTIVO, 38, "Cultivo"),
                  fecha(FECHA, "F. de siembra"), texto(NOMBRE, 50, "Siembra"),
                  numero(RENDIMIENTO, "Rendimiento", kFormato), texto(ID_TIPO, 38, "Tipo"),
                  numero(SUPERFICIE, "Superficie (ha)", kFormato), texto(ID_PARCELA, 38),
                  texto(ID_VARIEDAD, 38, "Variedad"), numero(GASTO, "Gasto", kFormato),
                  numero(HUMEDAD, "Humedad", kFormato, FieldKind::Int32),
                  numero(COSECHADA, "Cosechada", "", FieldKind::Int16),
                  numero(EFICIENCIA, "Eficiencia (%)"), texto(ID_CICLO, 38, "Ciclo"),
                  anidado(dtsRiegos)});
        enviaAlBorrar(cdsSiembra);
    }
    {
        using namespace campos::riego;
        own(cdsRiego, fuentes::dsRiego);
        cdsRiego.setMaster(&cdsSiembra, campos::siembra::dtsRiegos);
        declarar(cdsRiego, {texto(ID_RIEGO, 38, "", true), texto(ID_SIEMBRA, 38),
                            requerido(fecha(INI, "Inicio")), numero(HORAS, "Horas", kFormato),
                            numero(AVANCE, "Superficie (ha)", kFormato),
                            numero(GASTO, "Q (lps)", kFormato), numero(LAMINA, "Ln (cm)", kFormato),
                            ds::field(NOTAS, FieldKind::Blob, false, QStringLiteral("Notas")),
                            calculado(VOLUMEN, "Vol (m³)"), calculado(LAMINA_BRUTA, "Lb (cm)"),
                            calculado(EA, "EA (%)")});
        enviaAlBorrar(cdsRiego);
    }
    {
        using namespace campos::pluviometro;
        own(cdsPluviometro, fuentes::dsPluviometro);
        cdsPluviometro.setMaster(&cdsUsuario, campos::usuario::dtsPluviometros);
        declarar(cdsPluviometro,
                 {clave(ID_PLUVIOMETRO), numero(ALTITUD), numero(ALTURA), numero(LATITUD),
                  numero(LONGITUD), texto(NOMBRE, 50, "Nombre"), texto(UBICACION, 50),
                  texto(ID_USUARIO, 38), anidado(dtsLluvias)});
        enviaAlGuardar(cdsPluviometro);
        enviaAlBorrar(cdsPluviometro);
    }
    {
        using namespace campos::lluvia;
        own(cdsLluvia, fuentes::dsLluvia);
        cdsLluvia.setMaster(&cdsPluviometro, campos::pluviometro::dtsLluvias);
        declarar(cdsLluvia,
                 {clave(ID_LLUVIA), requerido(fecha(FECHA, "Fecha")), texto(ID_PLUVIOMETRO, 38),
                  requerido(numero(PP, "PP (mm)", kFormato))});
        enviaAlBorrar(cdsLluvia);
    }

    // ---- catalogues
    {
        using namespace campos::estado;
        own(cdsEstado, fuentes::dsEstado);
        declarar(cdsEstado, {requerido(numero(ID_ESTADO, "", "", FieldKind::Int16)),
                             texto(NOMBRE, 20), anidado(dtsEstacion)});
        provider(cdsEstado, protocol::name::dspEstado);
        enviaAlGuardar(cdsEstado);
        enviaAlBorrar(cdsEstado);
    }
    {
        using namespace campos::estacion;
        own(cdsEstacion, fuentes::dsEstacion);
        cdsEstacion.setMaster(&cdsEstado, campos::estado::dtsEstacion);
        declarar(cdsEstacion, {requerido(numero(ID_ESTACION, "", "", FieldKind::Int32)),
                               numero(ID_ESTADO, "", "", FieldKind::Int16), texto(NOMBRE, 50),
                               numero(ACTIVO, "", "", FieldKind::Int16)});
    }
    {
        using namespace campos::ciclo;
        own(cdsCiclo, fuentes::dsCiclo);
        declarar(cdsCiclo, {clave(ID_CICLO), texto(NOMBRE, 50, "Nombre")});
        provider(cdsCiclo, protocol::name::dspCiclos);
        enviaAlGuardar(cdsCiclo);
        enviaAlBorrar(cdsCiclo);
    }
    {
        using namespace campos::suelo;
        own(cdsSuelo, fuentes::dsSuelo);
        declarar(
            cdsSuelo,
            {clave(ID_SUELO), numero(ARCILLA), numero(ARENA), texto(NOMBRE, 50, "Nombre"),
             numero(MO), numero(DA), ds::calcField(LIMO, FieldKind::Double),
             ds::calcField(CC, FieldKind::Double), ds::calcField(PMP, FieldKind::Double),
             ds::calcField(HA, FieldKind::Double), ds::calcField(SATURACION, FieldKind::Double)});
        provider(cdsSuelo, protocol::name::dspSuelos);
    }
    {
        using namespace campos::sistema;
        own(cdsSistema);
        declarar(cdsSistema,
                 {clave(ID_SISTEMA), texto(NOMBRE, 50, "Nombre"), anidado(dtsSubsistemas)});
        provider(cdsSistema, protocol::name::dspSistemas);
        enviaAlGuardar(cdsSistema);
        enviaAlBorrar(cdsSistema);
    }
    {
        using namespace campos::subsistema;
        own(cdsSubsistema, fuentes::dsSubsistema);
        cdsSubsistema.setMaster(&cdsSistema, campos::sistema::dtsSubsistemas);
        declarar(cdsSubsistema, {clave(ID_SUBSISTEMA), texto(NOMBRE, 50, "Nombre"),
                                 numero(PROMEDIO, "EA prom (%)"), numero(MAXIMO, "EA max (%)"),
                                 numero(UD, "UD prom (%)"), texto(ID_SISTEMA, 38)});
    }
    {
        using namespace campos::cultivo;
        own(cdsCultivo, fuentes::dsCultivo);
        declarar(cdsCultivo, {clave(ID_CULTIVO), texto(NOMBRE, 50, "Nombre"), anidado(dtsTipo)});
        provider(cdsCultivo, protocol::name::dspCultivo);
        enviaAlGuardar(cdsCultivo);
        enviaAlBorrar(cdsCultivo);
    }
    {
        using namespace campos::tipo;
        own(cdsTipo, fuentes::dsTipo);
        cdsTipo.setMaster(&cdsCultivo, campos::cultivo::dtsTipo);
        declarar(
            cdsTipo,
            {clave(ID_TIPO), texto(NOMBRE, 50, "Nombre"), numero(TUMIN, "Tc-min (°C)", kFormato),
             numero(TUMAX, "Tc-máx (°C)", kFormato), numero(PRMAX, "Prmáx (m)", kFormato),
             texto(ID_SISTEMA, 38, "Sistema"), anidado(dtsVariedad)});
    }
    {
        using namespace campos::variedad;
        own(cdsVariedad, fuentes::dsVariedad);
        cdsVariedad.setMaster(&cdsTipo, campos::tipo::dtsVariedad);
        declarar(cdsVariedad,
                 {clave(ID_VARIEDAD), texto(NOMBRE, 50, "Nombre"), texto(ID_TIPO, 38)});
    }

    // ---- login check, consultations, forecasts
    {
        using namespace campos::user;
        own(cdsUser);
        declarar(cdsUser, {texto(ID_USUARIO, 38, "", true), texto(NOMBRE, 50), texto(LOGIN, 30),
                           texto(PASSWORD, 250), numero(ACTIVO, "", "", FieldKind::Int32)});
        provider(cdsUser, protocol::name::dspUser);
        cdsUser.setParam(LOGIN, QVariant());
        cdsUser.setParam(PASSWORD, QVariant());
    }
    {
        using namespace campos::consultaUsuario;
        own(cdsConsultaUsuario, fuentes::dsConsultaUsuario);
        declarar(cdsConsultaUsuario,
                 {texto(USUARIO, 30, "Usuario"), texto(PARCELA, 50, "Parcela"),
                  texto(UBICACION, 50, "Ubicación"), texto(SIEMBRA, 50, "Siembra"),
                  fecha(FECHA, "Fecha de siembra"), numero(RENDIMIENTO, "Rendimiento"),
                  texto(CULTIVO, 50, "Cultivo"), texto(CICLO, 50, "Ciclo agrícola"),
                  texto(VARIEDAD, 50, "Variedad"), texto(TIPO, 50, "Tipo"), fecha(INI, "Inicio"),
                  numero(HORAS, "Horas", kFormato), numero(AVANCE, "Superficie (ha)", kFormato),
                  numero(GASTO, "Q (lps)", kFormato), calculado(VOLUMEN, "Volumen"),
                  numero(LAMINA, "Ln (cm)", kFormato), calculado(LAMINA_BRUTA, "Lb (cm)"),
                  calculado(EA), calculado(ProdAgua)});
        provider(cdsConsultaUsuario, protocol::name::dspConsultaUsuario);
        // The provider's parameter is named after the user's key.
        cdsConsultaUsuario.setParam(campos::usuario::ID_USUARIO, QVariant());
    }
    {
        using namespace campos::clima;
        own(cdsClima, fuentes::dsClima);
        declarar(cdsClima, {requerido(fecha(FECHA, "Fecha", FieldKind::DateTime)),
                            requerido(numero(ETO, "Eto (mm/día)", kFormato)),
                            requerido(numero(TEMP, "Temperatura (°C)", kFormato)),
                            requerido(numero(DGC, "°D", kFormato)),
                            requerido(numero(ACUMULADO, "Σ °D", kFormato)),
                            texto(ETAPA, 51, "Etapa Fenológica", true),
                            requerido(numero(ESTIMADO, "Estimado", "", FieldKind::Boolean))});
        providers_.push_back(std::make_unique<ProveedorMetodo>(
            cntConexion, protocol::qname(protocol::name::GetClima)));
        cdsClima.setProvider(providers_.back().get());
        declararParametros(cdsClima, protocol::name::GetClima);
    }
    {
        using namespace campos::lamina;
        own(cdsLamina);
        declarar(cdsLamina, {requerido(numero(NUMERO_RIEGO, "", "", FieldKind::Int32)),
                             requerido(fecha(FECHA_RIEGO, "", FieldKind::DateTime)),
                             requerido(numero(LAMINA)), requerido(numero(DGCA)),
                             texto(ETAPA, 51, "", true), texto(MENSAJE, 256, "", true)});
        providers_.push_back(std::make_unique<ProveedorMetodo>(
            cntConexion, protocol::qname(protocol::name::GetLamina)));
        cdsLamina.setProvider(providers_.back().get());
        declararParametros(cdsLamina, protocol::name::GetLamina);
    }
    {
        using namespace campos::balance;
        own(cdsBalance, fuentes::dsBalance);
        declarar(
            cdsBalance,
            {requerido(fecha(FECHA, "Fecha", FieldKind::DateTime)),
             requerido(numero(ETO, "ETo (mm)", kFormato)), requerido(numero(KC, "Kc", kFormato)),
             requerido(numero(KS, "Ks", kFormato)), requerido(numero(ETC, "ETc (mm)", kFormato)),
             requerido(numero(ETA, "ETc ajustada (mm)", kFormato)),
             requerido(numero(LLUVIA, "Lluvia efectiva (mm)", kFormato)),
             texto(FUENTE_LLUVIA, 12, "Fuente de la lluvia", true),
             requerido(numero(RIEGO, "Riego neto (mm)", kFormato)),
             requerido(numero(RAIZ, "Raíz (m)", kFormato)),
             requerido(numero(ADT, "ADT (mm)", kFormato)),
             requerido(numero(AFA, "AFA (mm)", kFormato)),
             requerido(numero(AGOTAMIENTO, "Agotamiento (mm)", kFormato)),
             requerido(numero(PERCOLACION, "Percolación (mm)", kFormato)),
             texto(ETAPA, 51, "Etapa", true),
             requerido(numero(PRONOSTICO, "Pronóstico", "", FieldKind::Boolean)),
             requerido(numero(PROXIMO, "Próximo riego", "", FieldKind::Boolean))});
        providers_.push_back(std::make_unique<ProveedorMetodo>(
            cntConexion, protocol::qname(protocol::name::GetBalance)));
        cdsBalance.setProvider(providers_.back().get());
        declararParametros(cdsBalance, protocol::name::GetBalance);
    }
    {
        using namespace campos::balanceEventos;
        own(cdsBalanceEventos, fuentes::dsBalanceEventos);
        declarar(cdsBalanceEventos,
                 {texto(TIPO, 12, "Tipo", true), fecha(INI, "Desde", FieldKind::DateTime),
                  fecha(FIN, "Hasta", FieldKind::DateTime), numero(MM, "mm", kFormato),
                  numero(DIAS, "Días", "", FieldKind::Int32),
                  fecha(FECHA_SIN, "Riego sin el evento", FieldKind::DateTime),
                  texto(TEXTO, 256, "Qué movió la fecha", true)});
        providers_.push_back(std::make_unique<ProveedorMetodo>(
            cntConexion, protocol::qname(protocol::name::GetBalanceEventos)));
        cdsBalanceEventos.setProvider(providers_.back().get());
        declararParametros(cdsBalanceEventos, protocol::name::GetBalanceEventos);
    }
    {
        using namespace campos::estratos;
        own(cdsEstratos, fuentes::dsEstratos);
        declarar(cdsEstratos, {texto(ID_ESTRATOS, 38), numero(ESPESOR, "Espesor"), numero(CC),
                               numero(PMP), numero(SATURACION),
                               ds::calcField(HA, FieldKind::Double, "Humedad Aprovechable")});
        for (const calculos::Agregado& a : calculos::kAgregadosEstratos)
            cdsEstratos.addAggregate(a.nombre, QString::fromUtf8(a.expresion));
    }

    ssmFechaCosecha.setParam(protocol::qname(protocol::param::idSiembra), ds::Param::Kind::WideText,
                             QVariant());

    // Every post and delete of the user's tree reaches the disk copy before
    // any send, including those that wait for their master to be posted.
    for (ds::Dataset* s :
         {&cdsUsuario, &cdsParcela, &cdsSiembra, &cdsRiego, &cdsPluviometro, &cdsLluvia}) {
        connect(s, &ds::Dataset::posted, this, [this] { envios_->GuardarPendientes(); });
        connect(s, &ds::Dataset::removed, this, [this] { envios_->GuardarPendientes(); });
    }

    cdsRiego.onCalcFields = calculos::cdsRiegoCalcFields();
    cdsConsultaUsuario.onCalcFields = calculos::cdsConsultaUsuarioCalcFields();
    cdsSuelo.onCalcFields = calculos::cdsSueloCalcFields;
    cdsEstratos.onCalcFields = calculos::cdsEstratosCalcFields;
}

// ---------------------------------------------------------------- start-up

QStringList TdmData::LeerConfiguracion(const QString& path) {
    struct Entradas {
        QString host, protocolo, puerto, ca;  // null when the file does not name them
        QString tiempoConexion, tiempoRespuesta;
        std::vector<std::pair<QString, QString>> bases;  // name, value in file order
    } e;
    const QByteArray texto = TextoDeConfiguracion(path);
    const int rc = ini_parse_string(
        texto.constData(),
        [](void* user, const char* section, const char* name, const char* value) -> int {
            auto* e = static_cast<Entradas*>(user);
            const QString s = QString::fromUtf8(section);
            const QString clave = QString::fromUtf8(name).toLower();
            if (s.compare(QLatin1String("connection"), Qt::CaseInsensitive) == 0) {
                // The first of a repeated key counts.
                QString* destino = clave == QLatin1String("host")              ? &e->host
                                   : clave == QLatin1String("protocolo")       ? &e->protocolo
                                   : clave == QLatin1String("puerto")          ? &e->puerto
                                   : clave == QLatin1String("ca")              ? &e->ca
                                   : clave == QLatin1String("tiempo_conexion") ? &e->tiempoConexion
                                   : clave == QLatin1String("tiempo_respuesta")
                                       ? &e->tiempoRespuesta
                                       : nullptr;
                if (destino && destino->isNull()) *destino = QString::fromUtf8(value);
            } else if (s.compare(QLatin1String("databases"), Qt::CaseInsensitive) == 0) {
                e->bases.emplace_back(QString::fromUtf8(name), QString::fromUtf8(value));
            }
            return 1;
        },
        &e);
    if (rc < 0)
        throw ds::DataError(
            QStringLiteral("No se pudo leer el archivo de configuración %1").arg(path));
    if (rc > 0)
        throw ds::DataError(
            QStringLiteral("El archivo de configuración %1 tiene un error en la línea %2")
                .arg(path)
                .arg(rc));

    cntConexion.setParam(QStringLiteral("HostName"), e.host);
    // The server is reached over HTTP on port 8080 unless the file says otherwise:
    // protocolo=https for a server (or a proxy in front of it) with a
    // certificate, puerto= for another port, ca= for a farm's own authority.
    if (!e.protocolo.isNull()) {
        const QString protocolo = e.protocolo.trimmed().toLower();
        if (protocolo != QLatin1String("http") && protocolo != QLatin1String("https"))
            throw ds::DataError(
                QStringLiteral("El archivo de configuración %1: protocolo debe ser http o https; "
                               "se leyó \"%2\"")
                    .arg(path, e.protocolo.trimmed()));
        cntConexion.setParam(QStringLiteral("CommunicationProtocol"), protocolo);
    }
    if (!e.puerto.isNull()) {
        bool ok = false;
        const int puerto = e.puerto.trimmed().toInt(&ok);
        if (!ok || puerto < 1 || puerto > 65535)
            throw ds::DataError(QStringLiteral("El archivo de configuración %1: puerto debe ser un "
                                               "número entre 1 y 65535; se leyó \"%2\"")
                                    .arg(path, e.puerto.trimmed()));
        cntConexion.setParam(QStringLiteral("Port"), QString::number(puerto));
    }
    // A slow link (rural 3G, satellite) may need longer waits: tiempo_conexion
    // to reach the server, tiempo_respuesta for its answer, in seconds.
    const std::pair<const QString*, const char*> tiempos[] = {{&e.tiempoConexion, "ConnectTimeout"},
                                                              {&e.tiempoRespuesta, "ReadTimeout"}};
    for (const auto& [valor, parametro] : tiempos) {
        if (valor->isNull()) continue;
        bool ok = false;
        const int segundos = valor->trimmed().toInt(&ok);
        if (!ok || segundos < 1 || segundos > 3600)
            throw ds::DataError(
                QStringLiteral("El archivo de configuración %1: %2 debe ser un número de segundos "
                               "entre 1 y 3600; se leyó \"%3\"")
                    .arg(path,
                         valor == &e.tiempoConexion ? QStringLiteral("tiempo_conexion")
                                                    : QStringLiteral("tiempo_respuesta"),
                         valor->trimmed()));
        cntConexion.setParam(QString::fromLatin1(parametro), QString::number(segundos));
    }
    if (!e.ca.trimmed().isEmpty())
        cntConexion.setParam(QStringLiteral("CAFile"),
                             QFileInfo(path).absoluteDir().absoluteFilePath(e.ca.trimmed()));
    QStringList items;
    for (const auto& [name, value] : e.bases) {
        // An entry's value is looked up by its name, so a repeated name lists
        // the first value under that name again.
        QString found = value;
        for (const auto& [n2, v2] : e.bases)
            if (n2.compare(name, Qt::CaseInsensitive) == 0) {
                found = v2;
                break;
            }
        items.append(found);
    }
    if (items.isEmpty())
        throw ds::DataError(
            QStringLiteral("El archivo de configuración %1 no tiene bases de datos en [databases]")
                .arg(path));
    return items;
}

void TdmData::AsignarEventos() {
    for (ds::Dataset* set : sets_) {
        set->onNewRecord = [this](ds::Dataset& s) { cdsNewRecord(s); };
        set->onReconcileError = [this](ds::Dataset& s, const ds::ReconcileError& e,
                                       ds::UpdateStatus k,
                                       ds::ReconcileAction& a) { cdsReconcileError(s, e, k, a); };
    }
}

void TdmData::CargarCatalogos(const std::function<void(const QString&)>& status) {
    const std::pair<ds::Dataset*, const char*> catalogos[] = {
        {&cdsEstado, "Cargando distritos de riego"}, {&cdsCiclo, "Cargando ciclos agrícolas"},
        {&cdsSuelo, "Cargando texturas de suelos"},  {&cdsSistema, "Cargando sistemas de riego"},
        {&cdsCultivo, "Cargando cultivos"},
    };
    for (const auto& [set, texto] : catalogos) {
        {
            Tarea tarea(ui_, QString::fromUtf8(texto) + QChar(0x2026));
            set->open();
        }
        if (status) status(QString::fromUtf8(texto));
    }
    cdsEstratos.close();
    cdsEstratos.createDataSet();
}

// ---------------------------------------------------------------- keys and sending

QString TdmData::GenerarClave() {
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

void TdmData::cdsNewRecord(ds::Dataset& set) {
    set.field(campoClave(set.name())).setValue(GenerarClave());
}

void TdmData::cdsAfterPost(ds::Dataset& set) {
    envios_->Enviar(set);
}

void TdmData::cdsReconcileError(ds::Dataset& set, const ds::ReconcileError& e, ds::UpdateStatus,
                                ds::ReconcileAction&) {
    envios_->Rechazado(set, campoClave(set.name()), e);
}

// ---------------------------------------------------------------- login and session

int TdmData::VerificaLogin(const QString& TempUser, const QString& TempPassword) {
    // No login is longer: such a name is simply unknown, not a server error.
    if (TempUser.size() > 30) return -1;
    Tarea tarea(ui_, QStringLiteral("Iniciando sesión…"));
    cdsUser.close();
    cdsUser.setParam(campos::user::LOGIN, mayusculasAscii(TempUser));
    cdsUser.setParam(campos::user::PASSWORD, TempPassword);
    cdsUser.open();
    if (cdsUser.isEmpty()) return -1;
    cdsUser.first();
    return int(cdsUser.field(campos::user::ACTIVO).asInteger());
}

void TdmData::Login() {
    Tarea tarea(ui_, QStringLiteral("Abriendo sus parcelas…"));
    cdsUsuario.close();
    cdsUsuario.setParam(campos::usuario::ID_USUARIO, cdsUser.value(campos::user::ID_USUARIO));
    cdsUsuario.open();
    cntConexion.setSessionRenewal([this] { return RenovarSesion(); });
    envios_->AbrirSesion();
}

bool TdmData::RenovarSesion() {
    if (!cdsUsuario.isActive()) return false;
    const QString login = cdsUsuario.value(campos::usuario::LOGIN).toString();
    const QString id = cdsUsuario.value(campos::usuario::ID_USUARIO).toString();
    QString texto = QStringLiteral(
                        "Su sesión en el servidor terminó. Escriba la contraseña de %1 para "
                        "continuar; sus cambios se conservan.")
                        .arg(login);
    for (;;) {
        const std::optional<QString> clave = ui_.contrasena(texto);
        if (!clave) return false;
        const int activo = VerificaLogin(login, *clave);
        if (activo == 1 && cdsUser.value(campos::user::ID_USUARIO).toString() == id) return true;
        if (activo == 0) {
            ui_.error(QStringLiteral("Error"),
                      QStringLiteral("Su usuario está desactivado; consulte al administrador del "
                                     "servidor. Los cambios sin enviar se conservan en este "
                                     "equipo."));
            return false;
        }
        texto = QStringLiteral(
                    "Contraseña incorrecta. Escriba la contraseña de %1 para "
                    "continuar; sus cambios se conservan.")
                    .arg(login);
    }
}

void TdmData::TerminarSesion() {
    cdsClima.close();
    cdsConsultaUsuario.close();
    cdsBalance.close();
    cdsBalanceEventos.close();
}

void TdmData::ConsultarRiegos() {
    Tarea tarea(ui_, QStringLiteral("Consultando los riegos…"));
    reconsultar({&cdsConsultaUsuario}, [this](ds::Dataset& set) {
        set.setParam(campos::usuario::ID_USUARIO, cdsUsuario.value(campos::usuario::ID_USUARIO));
    });
}

void TdmData::ConsultarBalance(int dias) {
    const QString siembra = cdsSiembra.isActive() && !cdsSiembra.isEmpty()
                                ? cdsSiembra.field(campos::siembra::ID_SIEMBRA).asString()
                                : QString();
    if (siembra.isEmpty())
        throw ds::DataError(QStringLiteral("Elija una siembra para ver su balance hídrico"));
    Tarea tarea(ui_, QStringLiteral("Consultando el balance hídrico…"));
    reconsultar({&cdsBalance, &cdsBalanceEventos}, [&](ds::Dataset& set) {
        set.setParam(protocol::qname(protocol::param::idSiembra), siembra);
        set.setParam(protocol::qname(protocol::param::dias), dias);
    });
}

QDate TdmData::HoyDelServidor() {
    Tarea tarea(ui_, QStringLiteral("Consultando la fecha del servidor…"));
    remote::ServerMethod hoy(cntConexion, protocol::qname(protocol::name::GetHoy));
    return hoy.execute().scalar.toDateTime().date();
}

void TdmData::ConsultarClima(const QDateTime& ini, const QDateTime& fin) {
    Tarea tarea(ui_, QStringLiteral("Consultando el clima…"));
    reconsultar({&cdsClima}, [&](ds::Dataset& set) {
        set.setParam(protocol::qname(protocol::param::idTipo),
                     cdsSiembra.field(campos::siembra::ID_TIPO).asString());
        set.setParam(protocol::qname(protocol::param::idEstacion),
                     cdsParcela.field(campos::parcela::ID_ESTACION).asString());
        set.setParam(protocol::qname(protocol::param::ini), ini);
        set.setParam(protocol::qname(protocol::param::fin), fin);
        set.setParam(protocol::qname(protocol::param::tmin),
                     cdsTipo.field(campos::tipo::TUMIN).asFloat());
        set.setParam(protocol::qname(protocol::param::tmax),
                     cdsTipo.field(campos::tipo::TUMAX).asFloat());
    });
    cdsClima.last();
}
