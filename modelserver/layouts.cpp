/*
 * Builds, at program start, the constant tables that tie the contract's records to the SQL that
 * reads them, and answers lookups over them. fieldsOf turns a record into a field list and links
 * nested fields to child tables by address, so a tree is written leaf first, each child above its
 * parent. makeProviders then joins the root tables to the contract's providers, giving the list
 * that providers() and findProvider() serve. resultLayout() keeps a separate set for method
 * results, built on its first call. No query runs here, and the data is const once built, so
 * readers need no lock.
 */
#include "layouts.h"

#include <map>
#include <stdexcept>

namespace zs {

// Linear search by exact, case-sensitive name; null when the layout has no such field, which can
// be so even for a real column such as the one in parentColumn. The pointer is into `fields` and
// lives as long as the table.
const Field* Table::field(const std::string& n) const {
    for (const Field& f : fields)
        if (f.name == n) return &f;
    return nullptr;
}

namespace {

namespace rec = protocol::record;
using Select = std::pair<std::string_view, const char*>;

// The contract's fields of `r`, each nested one pointing at the next of
// `nested`, and `selects` giving the SQL of those not read from their own column.
std::vector<Field> fieldsOf(const protocol::Record& r,
                            std::initializer_list<const Table*> nested = {},
                            std::initializer_list<Select> selects = {}) {
    std::vector<Field> out;
    // Nested fields take their tables by position, not by name: the first Nested field gets the
    // first pointer, and so on. Too few tables throws, which for the tables below ends the program
    // at startup; a surplus one is ignored.
    auto next = nested.begin();
    for (const protocol::Field& f : r.fields) {
        Field g{std::string(f.name), f.kind, f.size, f.required, f.key, nullptr, {}};
        if (f.kind == Kind::Nested) {
            if (next == nested.end()) throw std::logic_error("no table for nested field " + g.name);
            g.nested = *next++;
        }
        // A select whose name matches no field is silently dropped, so its spelling must be the
        // contract's. A match makes `select` non-empty, and stored() is then false for that field.
        for (const Select& sel : selects)
            if (sel.first == f.name) g.select = sel.second;
        out.push_back(std::move(g));
    }
    return out;
}

// PASSWORD is never read back.
const Select kNoPassword{"PASSWORD", "NULL"};

// Begins with a space because it is appended straight after the alias "t". Only tables carrying
// ID_USUARIO themselves use it; deeper ones filter on the ancestor they join. It must stay above
// them, as these objects are initialized in the order written.
const std::string kUserScope = " WHERE t.ID_USUARIO = ?";

// Orders: comma-separated terms; "{BIN}" marks a text term, compared by code
// points on both databases, and every term sorts its nulls first (fetch.cpp).
// Each ends with the key, so equal values still come in one fixed order.

// User tree ------------------------------------------------------------------

const Table riego{"riego",
                  fieldsOf(rec::riego),
                  "ID_RIEGO",
                  "ID_SIEMBRA",
                  "riego t JOIN siembra s ON s.ID_SIEMBRA = t.ID_SIEMBRA"
                  " JOIN parcela p ON p.ID_PARCELA = s.ID_PARCELA WHERE p.ID_USUARIO = ?",
                  "t.ID_SIEMBRA {BIN}, t.INI, t.ID_RIEGO {BIN}",
                  "p.NOMBRE {BIN}, p.ID_PARCELA {BIN}, s.FECHA, s.ID_SIEMBRA {BIN}, t.INI, "
                  "t.ID_RIEGO {BIN}"};

// The tree order starts with parcela's own order, its "t." written here as "p.". ID_PARCELA
// matters there: with two parcelas both named "A", ordering by name and then FECHA would mix their
// siembras instead of giving one parcela's and then the other's. A change to parcela's order has
// to be repeated here and in riego.
const Table siembra{
    "siembra",
    fieldsOf(rec::siembra, {&riego}),
    "ID_SIEMBRA",
    "ID_PARCELA",
    "siembra t JOIN parcela p ON p.ID_PARCELA = t.ID_PARCELA WHERE p.ID_USUARIO = ?",
    "t.ID_PARCELA {BIN}, t.FECHA, t.ID_SIEMBRA {BIN}",
    "p.NOMBRE {BIN}, p.ID_PARCELA {BIN}, t.FECHA, t.ID_SIEMBRA {BIN}"};

// The user tree has one root row (the scope's user), so its children's tree
// order need not begin with the user.
const Table parcela{"parcela",
                    fieldsOf(rec::parcela, {&siembra}),
                    "ID_PARCELA",
                    "ID_USUARIO",
                    "parcela t" + kUserScope,
                    "t.NOMBRE {BIN}, t.ID_PARCELA {BIN}",
                    "t.NOMBRE {BIN}, t.ID_PARCELA {BIN}"};

// Reaches the user through its pluviometro, since the scope value is compared with g.ID_USUARIO.
const Table lluvia{
    "lluvia",
    fieldsOf(rec::lluvia),
    "ID_LLUVIA",
    "ID_PLUVIOMETRO",
    "lluvia t JOIN pluviometro g ON g.ID_PLUVIOMETRO = t.ID_PLUVIOMETRO WHERE g.ID_USUARIO = ?",
    "t.ID_PLUVIOMETRO {BIN}, t.FECHA, t.ID_LLUVIA {BIN}",
    "g.NOMBRE {BIN}, g.ID_PLUVIOMETRO {BIN}, t.FECHA, t.ID_LLUVIA {BIN}"};

const Table pluviometro{"pluviometro",
                        fieldsOf(rec::pluviometro, {&lluvia}),
                        "ID_PLUVIOMETRO",
                        "ID_USUARIO",
                        "pluviometro t" + kUserScope,
                        "t.NOMBRE {BIN}, t.ID_PLUVIOMETRO {BIN}",
                        "t.NOMBRE {BIN}, t.ID_PLUVIOMETRO {BIN}"};

// parcela and pluviometro must be listed in the order the contract's record has its nested fields;
// swapped, they would still compile but each would hang under the wrong field.
const Table usuario{"usuario",
                    fieldsOf(rec::usuario, {&parcela, &pluviometro}, {kNoPassword}),
                    "ID_USUARIO",
                    "",
                    "usuario t" + kUserScope,
                    "t.ID_USUARIO {BIN}",
                    {}};

// The login check: the rows are chosen by the service (password verification),
// so its FROM is only used for the layout.
const Table user{"usuario", fieldsOf(rec::user, {}, {kNoPassword}), "ID_USUARIO",
                 "",        "usuario t WHERE t.ID_USUARIO = ?",     "t.ID_USUARIO {BIN}",
                 {}};

// A flat layout: one row per riego, with its ancestors' values beside it, so it has no key field,
// parent or nested table. The catalogues are LEFT JOINed so that a riego whose siembra has no
// matching cultivo, ciclo, variedad or tipo still appears, with nulls; a plain JOIN would drop it.
const Table consulta{
    "riego",
    fieldsOf(rec::consultaUsuario, {},
             {{"USUARIO", "u.LOGIN"},
              {"PARCELA", "p.NOMBRE"},
              {"UBICACION", "p.UBICACION"},
              {"SIEMBRA", "s.NOMBRE"},
              {"FECHA", "s.FECHA"},
              {"RENDIMIENTO", "s.RENDIMIENTO"},
              {"CULTIVO", "cu.NOMBRE"},
              {"CICLO", "ci.NOMBRE"},
              {"VARIEDAD", "va.NOMBRE"},
              {"TIPO", "ti.NOMBRE"},
              {"INI", "t.INI"},
              {"HORAS", "t.HORAS"},
              {"AVANCE", "t.AVANCE"},
              {"GASTO", "t.GASTO"},
              {"LAMINA", "t.LAMINA"}}),
    "",
    "",
    "riego t JOIN siembra s ON s.ID_SIEMBRA = t.ID_SIEMBRA"
    " JOIN parcela p ON p.ID_PARCELA = s.ID_PARCELA"
    " JOIN usuario u ON u.ID_USUARIO = p.ID_USUARIO"
    " LEFT JOIN cultivo cu ON cu.ID_CULTIVO = s.ID_CULTIVO"
    " LEFT JOIN ciclo ci ON ci.ID_CICLO = s.ID_CICLO"
    " LEFT JOIN variedad va ON va.ID_VARIEDAD = s.ID_VARIEDAD"
    " LEFT JOIN tipo ti ON ti.ID_TIPO = s.ID_TIPO"
    " WHERE p.ID_USUARIO = ?",
    "p.NOMBRE {BIN}, p.ID_PARCELA {BIN}, s.FECHA, s.ID_SIEMBRA {BIN}, t.INI, t.ID_RIEGO {BIN}",
    {}};

// Catalogues -----------------------------------------------------------------

const Table estacion{"estacion",
                     fieldsOf(rec::estacion),
                     "ID_ESTACION",
                     "ID_ESTADO",
                     "estacion t JOIN estado e ON e.ID_ESTADO = t.ID_ESTADO",
                     "t.ID_ESTADO, t.NOMBRE {BIN}, t.ID_ESTACION",
                     "t.ID_ESTADO, t.NOMBRE {BIN}, t.ID_ESTACION"};

// Ordered by its key alone, which is why estacion's tree order can begin with t.ID_ESTADO and
// equal its plain order. Ordering by name here would mean putting that name first in estacion's
// tree order too.
const Table estado{
    "estado", fieldsOf(rec::estado, {&estacion}), "ID_ESTADO", "", "estado t", "t.ID_ESTADO", {}};

const Table ciclo{
    "ciclo", fieldsOf(rec::ciclo), "ID_CICLO", "", "ciclo t", "t.NOMBRE {BIN}, t.ID_CICLO {BIN}",
    {}};

const Table suelo{
    "suelo", fieldsOf(rec::suelo), "ID_SUELO", "", "suelo t", "t.NOMBRE {BIN}, t.ID_SUELO {BIN}",
    {}};

const Table subsistema{"subsistema",
                       fieldsOf(rec::subsistema),
                       "ID_SUBSISTEMA",
                       "ID_SISTEMA",
                       "subsistema t JOIN sistema s ON s.ID_SISTEMA = t.ID_SISTEMA",
                       "t.ID_SISTEMA {BIN}, t.NOMBRE {BIN}, t.ID_SUBSISTEMA {BIN}",
                       "s.NOMBRE {BIN}, s.ID_SISTEMA {BIN}, t.NOMBRE {BIN}, t.ID_SUBSISTEMA {BIN}"};

const Table sistema{"sistema",
                    fieldsOf(rec::sistema, {&subsistema}),
                    "ID_SISTEMA",
                    "",
                    "sistema t",
                    "t.NOMBRE {BIN}, t.ID_SISTEMA {BIN}",
                    {}};

// Two levels down, so the tree order is cultivo's, then tipo's, then its own. The alias "p" is
// tipo here, not parcela as in the user tree.
const Table variedad{
    "variedad",
    fieldsOf(rec::variedad),
    "ID_VARIEDAD",
    "ID_TIPO",
    "variedad t JOIN tipo p ON p.ID_TIPO = t.ID_TIPO JOIN cultivo c ON c.ID_CULTIVO = p.ID_CULTIVO",
    "t.ID_TIPO {BIN}, t.NOMBRE {BIN}, t.ID_VARIEDAD {BIN}",
    "c.NOMBRE {BIN}, c.ID_CULTIVO {BIN}, p.NOMBRE {BIN}, p.ID_TIPO {BIN}, t.NOMBRE {BIN}, "
    "t.ID_VARIEDAD {BIN}"};

const Table tipo{"tipo",
                 fieldsOf(rec::tipo, {&variedad}),
                 "ID_TIPO",
                 "ID_CULTIVO",
                 "tipo t JOIN cultivo c ON c.ID_CULTIVO = t.ID_CULTIVO",
                 "t.ID_CULTIVO {BIN}, t.NOMBRE {BIN}, t.ID_TIPO {BIN}",
                 "c.NOMBRE {BIN}, c.ID_CULTIVO {BIN}, t.NOMBRE {BIN}, t.ID_TIPO {BIN}"};

const Table cultivo{"cultivo",
                    fieldsOf(rec::cultivo, {&tipo}),
                    "ID_CULTIVO",
                    "",
                    "cultivo t",
                    "t.NOMBRE {BIN}, t.ID_CULTIVO {BIN}",
                    {}};

// Each provider of the contract and its table.
std::vector<ProviderDef> makeProviders() {
    struct Served {
        std::string_view name;
        const Table* root;
        bool catalogue, userScoped, writable;
    };
    namespace n = protocol::name;
    // The flags are catalogue, userScoped, writable, in that order: dspUsuario's false, true, true
    // means limited to the session's user and open to deltas. It is the one writable entry.
    const Served served[] = {
        {n::dspUser, &user, false, false, false},
        {n::dspUsuario, &usuario, false, true, true},
        {n::dspConsultaUsuario, &consulta, false, true, false},
        {n::dspEstado, &estado, true, false, false},
        {n::dspCiclos, &ciclo, true, false, false},
        {n::dspSuelos, &suelo, true, false, false},
        {n::dspSistemas, &sistema, true, false, false},
        {n::dspCultivo, &cultivo, true, false, false},
    };
    std::vector<ProviderDef> out;
    // The outer loop makes the result follow the contract's order, not that of `served`. A
    // contract provider with no entry in `served` is left out without an error, and findProvider()
    // then returns null for it.
    for (const protocol::Provider& p : protocol::providers())
        for (const Served& s : served)
            if (s.name == p.name)
                out.push_back(
                    {std::string(p.name), p.params, s.root, s.catalogue, s.userScoped, s.writable});
    return out;
}

// Must stay below every table, whose addresses it holds. Being initialized at startup, it is not
// to be read from another file's static initializers, which may run earlier.
const std::vector<ProviderDef> kProviders = makeProviders();

}  // namespace

const std::vector<ProviderDef>& providers() {
    return kProviders;
}

// Null for an unknown name, so callers check before use. The pointer stays valid for the rest of
// the run, as the vector never changes.
const ProviderDef* findProvider(const std::string& name) {
    for (const ProviderDef& p : kProviders)
        if (p.name == name) return &p;
    return nullptr;
}

const Table& resultLayout(const protocol::Method& method) {
    // Keyed by the record's address, so methods sharing a record share one layout: emplace keeps
    // the first. The static is built once, even if several threads make the first call together.
    // No nested tables are passed, so a result record with a nested field would throw.
    static const std::map<const protocol::Record*, Table> layouts = [] {
        std::map<const protocol::Record*, Table> out;
        for (const protocol::Method& m : protocol::methods())
            if (m.result) out.emplace(m.result, Table{"", fieldsOf(*m.result), "", "", "", "", {}});
        return out;
    }();
    // Throws std::out_of_range for a method without a result, since null is never a key; call it
    // only for methods that return one.
    return layouts.at(method.result);
}

}  // namespace zs
