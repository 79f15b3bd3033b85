// The contract between the client and the model server, declared once: the
// providers and server methods by name, the parameters each takes, and the
// fields of every packet they deliver. The server dispatches and checks from
// these tables, the client calls by these names, and docs/protocol.md is held
// to them by a test. Everything here is constant data, usable during static
// initialisation.
#pragma once

#include "dataset/field.h"

#include <span>
#include <string_view>

namespace protocol {

using Kind = ds::FieldKind;

struct Record;

// One field of a packet, as the server writes it in the packet's "fields".
struct Field {
    std::string_view name;
    Kind kind = Kind::Text;
    int size = 0;           // text(n)
    bool required = false;  // no delta may leave it empty
    bool key = false;
    const Record* nested = nullptr;  // the rows' fields of a Nested field
};

struct Record {
    std::span<const Field> fields;
    const Field* field(std::string_view name) const;
};

// A typed parameter of a provider or a method.
struct Param {
    std::string_view name;
    std::string_view kind;  // the wire's kind: "text", "int32", "double", "datetime"
    int size = 0;           // text(n); 0 = any length
};

struct Provider {
    std::string_view name;
    std::span<const Param> params;
    const Record* packet;
};

struct Method {
    std::string_view name;
    std::span<const Param> params;
    const Record* result;         // the packet it answers; null for a scalar
    std::string_view scalarKind;  // the scalar's kind when result is null
};

// Provider and method names as they travel.
namespace name {
inline constexpr std::string_view dspUser = "dspUser";
inline constexpr std::string_view dspUsuario = "dspUsuario";
inline constexpr std::string_view dspConsultaUsuario = "dspConsultaUsuario";
inline constexpr std::string_view dspEstado = "dspEstado";
inline constexpr std::string_view dspCiclos = "dspCiclos";
inline constexpr std::string_view dspSuelos = "dspSuelos";
inline constexpr std::string_view dspSistemas = "dspSistemas";
inline constexpr std::string_view dspCultivo = "dspCultivo";

// The connection's choice of crop database, followed by its index ("...Data0").
inline constexpr std::string_view GetConnectionData = "TsmModulo.GetConnectionData";
inline constexpr std::string_view GetFechaCosecha = "TsmModulo.GetFechaCosecha";
inline constexpr std::string_view GetLamina = "TsmModulo.GetLamina";
inline constexpr std::string_view GetClima = "TsmModulo.GetClima";
inline constexpr std::string_view GetHoy = "TsmModulo.GetHoy";
inline constexpr std::string_view GetPlan = "TsmModulo.GetPlan";
inline constexpr std::string_view GetBalance = "TsmModulo.GetBalance";
inline constexpr std::string_view GetBalanceEventos = "TsmModulo.GetBalanceEventos";
}  // namespace name

// Parameter names.
namespace param {
inline constexpr std::string_view LOGIN = "LOGIN";
inline constexpr std::string_view PASSWORD = "PASSWORD";
inline constexpr std::string_view ID_USUARIO = "ID_USUARIO";
inline constexpr std::string_view idSiembra = "idSiembra";
inline constexpr std::string_view dias = "dias";
inline constexpr std::string_view idTipo = "idTipo";
inline constexpr std::string_view idEstacion = "idEstacion";
inline constexpr std::string_view ini = "ini";
inline constexpr std::string_view fin = "fin";
inline constexpr std::string_view tmin = "tmin";
inline constexpr std::string_view tmax = "tmax";
inline constexpr std::string_view fechaSiembra = "fechaSiembra";
inline constexpr std::string_view ha = "ha";
inline constexpr std::string_view humedad = "humedad";
inline constexpr std::string_view idParcela = "idParcela";
}  // namespace param

// The packets' fields, in packet order.
namespace record {
extern const Record riego, siembra, parcela, lluvia, pluviometro, usuario, user, consultaUsuario;
extern const Record estacion, estado, ciclo, suelo, subsistema, sistema, variedad, tipo, cultivo;
extern const Record lamina, clima, balance, balanceEventos;
}  // namespace record

// A name of the contract as the client's Qt code holds it.
inline QString qname(std::string_view name) {
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

std::span<const Provider> providers();
std::span<const Method> methods();
const Provider* findProvider(std::string_view name);  // null when none has that name
const Method* findMethod(std::string_view name);

}  // namespace protocol
