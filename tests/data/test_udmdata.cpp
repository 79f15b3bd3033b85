// The data module against a real model server: catalogues, login, keys and
// the send policy of the user tree.
#include <gtest/gtest.h>

#include <httplib.h>
#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "data/calendario.h"
#include "data/udmData.h"
#include "dataset/dataerror.h"
#include "guion.h"
#include "moduloprueba.h"
#include "protocol/contract.h"
#include "proxy.h"
#include "testserver.h"

namespace {

using namespace prueba;

// One server for the whole file: users are added per test with fresh names.
class Modulo : public ConServidor<> {
  protected:
    // Members are built in declaration order and dm's initializer uses both ui and estados, so
    // these two must stay above dm.
    Guion ui;
    QStringList estados;
    // Connected and loaded anew for each test, because gtest builds a new fixture object per test.
    // The server behind it is shared, so what a test sends is still there for the ones that
    // follow.
    std::unique_ptr<TdmData> dm = nuevoModulo(ui, &estados);

    // Static, so a test can also open a second or third client on the same server, with its own
    // Guion. Those clients usually leave estados null, since their loading messages are not
    // checked.
    static std::unique_ptr<TdmData> nuevoModulo(Guion& ui, QStringList* estados = nullptr) {
        return moduloConectado(ui, servidor->port(), estados);
    }

    // A fresh active user with one plot already on the server.
    static std::string nuevoUsuario(int activo = 1, const std::string& clave = "clave") {
        return nuevoLogin("USUARIO", activo, clave);
    }

    Contador contador;
    // The real provider has to be read before it is replaced: the other way round, contador would
    // get its own address as real. It runs after dm is connected, so the catalogue loading is not
    // counted.
    void SetUp() override {
        contador.real = dm->cdsUsuario.provider();
        dm->cdsUsuario.setProvider(&contador);
    }
    // A running total since SetUp, logins included if they send. Tests therefore note it just
    // before the step they measure and compare the difference.
    int envios() const { return contador.envios; }
};

TEST_F(Modulo, LoadsTheCataloguesInOrderAndCreatesTheStrataTable) {
    // The messages were collected while dm was being constructed. Comparing the whole list checks
    // the order and also fails on an extra message.
    EXPECT_EQ(estados, (QStringList{"Cargando distritos de riego", "Cargando ciclos agrícolas",
                                    "Cargando texturas de suelos", "Cargando sistemas de riego",
                                    "Cargando cultivos"}));
    for (ds::Dataset* s :
         {&dm->cdsEstado, &dm->cdsCiclo, &dm->cdsSuelo, &dm->cdsSistema, &dm->cdsCultivo})
        EXPECT_FALSE(s->isEmpty()) << s->name().toStdString();
    EXPECT_FALSE(dm->cdsEstacion.isEmpty());
    EXPECT_FALSE(dm->cdsTipo.isEmpty());
    EXPECT_TRUE(dm->cdsEstratos.isActive());
    EXPECT_TRUE(dm->cdsEstratos.isEmpty());
    // With no strata there is nothing to weight, and the aggregate is an invalid variant, not
    // zero. Callers must test isValid() before they use it as a number.
    EXPECT_FALSE(dm->cdsEstratos.aggregateValue(campos::estratos::HA_POND).isValid());
    EXPECT_EQ(dm->dataSource(fuentes::dsParcela), &dm->cdsParcela);
    // A name that was not registered gives a null pointer rather than an exception, so a lookup by
    // name needs a check.
    EXPECT_EQ(dm->dataSource("dsCoreos"), nullptr);
}

// Windows find their record sets by these names: a source registered for the
// wrong set would show one set's records under another's editors.
TEST_F(Modulo, EveryDataSourceNameFindsItsOwnRecordSet) {
    const std::pair<QString, ds::Dataset*> fuentesDelModulo[] = {
        {fuentes::dsParcela, &dm->cdsParcela},
        {fuentes::dsSiembra, &dm->cdsSiembra},
        {fuentes::dsRiego, &dm->cdsRiego},
        {fuentes::dsPluviometro, &dm->cdsPluviometro},
        {fuentes::dsLluvia, &dm->cdsLluvia},
        {fuentes::dsEstado, &dm->cdsEstado},
        {fuentes::dsEstacion, &dm->cdsEstacion},
        {fuentes::dsCiclo, &dm->cdsCiclo},
        {fuentes::dsSuelo, &dm->cdsSuelo},
        {fuentes::dsSubsistema, &dm->cdsSubsistema},
        {fuentes::dsCultivo, &dm->cdsCultivo},
        {fuentes::dsTipo, &dm->cdsTipo},
        {fuentes::dsVariedad, &dm->cdsVariedad},
        {fuentes::dsConsultaUsuario, &dm->cdsConsultaUsuario},
        {fuentes::dsClima, &dm->cdsClima},
        {fuentes::dsEstratos, &dm->cdsEstratos},
    };
    for (const auto& [nombre, set] : fuentesDelModulo) {
        // Addresses are compared, not contents, so two sets that happen to hold equal records
        // cannot stand in for one another.
        EXPECT_EQ(dm->dataSource(nombre), set) << nombre.toStdString();
        // A set is named as its source with "cds" for "ds": new keys and
        // refusals find the key field from that name.
        EXPECT_EQ(set->name(), QStringLiteral("c") + nombre) << nombre.toStdString();
    }
    EXPECT_EQ(dm->dataSource(QStringLiteral("DSPARCELA")), &dm->cdsParcela)
        << "names are found whatever their case";
}

// The stored fields of a layout as the contract gives them: name, kind, and size for texts.
std::vector<std::string> comoContrato(const ds::Layout& layout) {
    // One string per stored field, in declaration order, so a difference in order fails the
    // comparison too. A text field NOMBRE of size 30 gives "NOMBRE", its wire type name and
    // "(30)"; other kinds carry no size.
    std::vector<std::string> out;
    for (const ds::FieldDef& f : layout.fields) {
        if (f.calculated) continue;
        std::string d = f.name.toStdString() + ' ' + ds::wireNameLatin1(f.kind);
        if (f.kind == ds::FieldKind::Text) d += '(' + std::to_string(f.size) + ')';
        out.push_back(d);
        // A nested set follows its own field. The recursion adds two spaces on the way out of each
        // level, so a field two levels down ends up with four, and equal names at different depths
        // stay distinct.
        if (f.nested)
            for (const std::string& n : comoContrato(*f.nested)) out.push_back("  " + n);
    }
    return out;
}

// The same text built from the contract's side. Both overloads must format alike, indentation and
// size included, or the test below would report differences that are in the text and not in the
// fields.
std::vector<std::string> comoContrato(const protocol::Record& r) {
    std::vector<std::string> out;
    for (const protocol::Field& f : r.fields) {
        std::string d = std::string(f.name) + ' ' + ds::wireNameLatin1(f.kind);
        if (f.kind == ds::FieldKind::Text) d += '(' + std::to_string(f.size) + ')';
        out.push_back(d);
        if (f.nested)
            for (const std::string& n : comoContrato(*f.nested)) out.push_back("  " + n);
    }
    return out;
}

// The packet reader drops a field the module does not declare and refuses one of
// another kind, so a record set that drifts from the contract fails only once the
// server answers; here it fails at once, naming the field.
TEST_F(Modulo, EveryServedRecordSetDeclaresTheContractsFields) {
    // The plan's record set belongs to Calendario and not to the data module, so one is built here
    // just to reach its layout.
    Calendario calendario(*dm);
    namespace n = protocol::name;
    const std::pair<std::string_view, const ds::Dataset*> servidos[] = {
        {n::dspUser, &dm->cdsUser},
        {n::dspUsuario, &dm->cdsUsuario},
        {n::dspConsultaUsuario, &dm->cdsConsultaUsuario},
        {n::dspEstado, &dm->cdsEstado},
        {n::dspCiclos, &dm->cdsCiclo},
        {n::dspSuelos, &dm->cdsSuelo},
        {n::dspSistemas, &dm->cdsSistema},
        {n::dspCultivo, &dm->cdsCultivo},
        {n::GetLamina, &dm->cdsLamina},
        {n::GetClima, &dm->cdsClima},
        {n::GetPlan, &calendario.cdsPredicciones},
        {n::GetBalance, &dm->cdsBalance},
        {n::GetBalanceEventos, &dm->cdsBalanceEventos},
    };
    for (const auto& [nombre, set] : servidos) {
        // A served name is either a provider, with a packet, or a method, with a result record;
        // both tables are searched and the provider wins. The assertion protects the dereference
        // after it: when p is null, m and m->result must exist.
        const protocol::Provider* p = protocol::findProvider(nombre);
        const protocol::Method* m = protocol::findMethod(nombre);
        ASSERT_TRUE(p || (m && m->result)) << nombre;
        EXPECT_EQ(comoContrato(set->layout()), comoContrato(p ? *p->packet : *m->result))
            << nombre << " en " << set->name().toStdString();
    }
}

// One login attempt. In tecleado the mark "{}" is replaced by the stored name in lower case; a
// text without the mark, such as the empty one, is typed as it stands.
struct CasoLogin {
    const char* nombre;
    int activo;            // ACTIVO stored for the user
    const char* clave;     // password stored
    const char* tecleado;  // login as typed (a lower-case form of the stored name)
    const char* claveTecleada;
    int esperado;
};

class Login : public Modulo, public ::testing::WithParamInterface<CasoLogin> {};

// For the right password the result is the stored ACTIVO itself, be it 0, 1 or 2; a refused login
// gives -1. A user stored with -1 therefore looks the same as a wrong password.
TEST_P(Login, GivesTheResultCodeOfTheServersAnswer) {
    const CasoLogin& c = GetParam();
    const std::string login = "LOGIN" + std::string(c.nombre);
    servidor->addUser(login, c.clave, c.activo);
    QString tecleado = QString::fromUtf8(c.tecleado);
    // For the case ACTIVO the server stores LOGINACTIVO and the client is given "loginactivo", so
    // a result of 1 also shows that the client raised the letters before sending them.
    tecleado.replace("{}", QString::fromStdString(login).toLower());
    EXPECT_EQ(dm->VerificaLogin(tecleado, QString::fromUtf8(c.claveTecleada)), c.esperado);
}

INSTANTIATE_TEST_SUITE_P(Casos, Login,
                         ::testing::Values(CasoLogin{"ACTIVO", 1, "clave", "{}", "clave", 1},
                                           CasoLogin{"INACTIVO", 0, "clave", "{}", "clave", 0},
                                           CasoLogin{"DOS", 2, "clave", "{}", "clave", 2},
                                           CasoLogin{"MENOSUNO", -1, "clave", "{}", "clave", -1},
                                           CasoLogin{"MALACLAVE", 1, "clave", "{}", "otra", -1},
                                           CasoLogin{"MAYUSCULAS", 1, "Clave", "{}", "clave",
                                                     -1},  // the password is sent as typed
                                           CasoLogin{"BLANCOS", 1, "clave  ", "{}", "clave  ", 1},
                                           CasoLogin{"SINBLANCOS", 1, "clave  ", "{}", "clave", -1},
                                           CasoLogin{"VACIO", 1, "clave", "", "", -1},
                                           CasoLogin{"ACENTO", 1, "clave", "{}ñ", "clave",
                                                     -1}),  // ñ is not upper-cased
                         [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(Modulo, OnlyAsciiLettersAreUpperCased) {
    servidor->addUser("JOSÉñ", "clave", 1);
    // "josÉñ" becomes "JOSÉñ": j, o and s are raised, while É and ñ go through untouched and so
    // match the stored name. A full Unicode upper-casing would send "JOSÉÑ", which is another
    // login.
    EXPECT_EQ(dm->VerificaLogin("josÉñ", "clave"), 1);
    EXPECT_EQ(dm->VerificaLogin("josé", "clave"), -1);
}

TEST_F(Modulo, KeysAreFreshGuidsInRegistryForm) {
    const QRegularExpression forma(
        "^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
    const QString a = TdmData::GenerarClave(), b = TdmData::GenerarClave();
    EXPECT_TRUE(forma.match(a).hasMatch()) << a.toStdString();
    // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
    EXPECT_EQ(a.size(), 38);
    EXPECT_NE(a, b);

    entrar(*dm, nuevoUsuario());
    // The key is there as soon as the record is inserted, before a field is typed or the record is
    // posted, so children can be linked to it at once.
    dm->cdsParcela.insert();
    EXPECT_TRUE(
        forma.match(dm->cdsParcela.value(campos::parcela::ID_PARCELA).toString()).hasMatch());
    EXPECT_TRUE(dm->cdsParcela.field(campos::parcela::ID_USUARIO).isNull())
        << "the parent link stays empty";
    dm->cdsParcela.cancel();
    // The strata table is not one of the served sets, yet its new records get their key by the
    // same rule.
    dm->cdsEstratos.append();
    EXPECT_TRUE(
        forma.match(dm->cdsEstratos.value(campos::estratos::ID_ESTRATOS).toString()).hasMatch());
    dm->cdsEstratos.cancel();
}

TEST_F(Modulo, TheKeyRuleRefusesSetsWithoutATextKey) {
    entrar(*dm, "DEMO", "demo clave");
    dm->ConsultarRiegos();
    const int antes = dm->cdsConsultaUsuario.recordCount();
    // The key field's name is made from the set's name, with "ID_" in place of "cds":
    // cdsConsultaUsuario asks for ID_ConsultaUsuario, which it does not have. FAIL() returns from
    // the test rather than throwing, so the catch does not hide a missing exception.
    try {
        dm->cdsConsultaUsuario.insert();
        FAIL();
    } catch (const ds::DataError& e) {
        EXPECT_EQ(e.message(), "cdsConsultaUsuario: Field 'ID_ConsultaUsuario' not found");
    }
    // The rule throws in the middle of an insert. The set must come back to browsing with the same
    // number of records, not keep a half-made row without a key.
    EXPECT_EQ(dm->cdsConsultaUsuario.state(), ds::Dataset::State::Browse);
    EXPECT_EQ(dm->cdsConsultaUsuario.recordCount(), antes);
    // Here the refusal comes one step later: the key field exists but holds an integer, and the
    // text of a GUID cannot be stored in it.
    try {
        dm->cdsEstado.insert();
        FAIL();
    } catch (const ds::DataError& e) {
        EXPECT_TRUE(e.message().endsWith("no es un número entero válido"))
            << e.message().toStdString();
    }
    EXPECT_EQ(dm->cdsEstado.state(), ds::Dataset::State::Browse);
}

// Which post or delete sends the user's pending changes.
struct CasoEnvio {
    const char* nombre;
    const char* conjunto;
    bool borrar;
    bool envia;
};

class PoliticaDeEnvio : public Modulo, public ::testing::WithParamInterface<CasoEnvio> {};

// Deletes send at every level tried. Posts send for plots and gauges, while those of sowings,
// irrigations and rains wait in the change log for a later send.
TEST_P(PoliticaDeEnvio, SendsOnlyWhereTheSetSays) {
    const CasoEnvio& c = GetParam();
    entrar(*dm, "DEMO", "demo clave");
    ds::Dataset* set = nullptr;
    for (ds::Dataset* s : dm->recordSets())
        if (s->name() == QLatin1String(c.conjunto)) set = s;
    ASSERT_NE(set, nullptr);
    ASSERT_FALSE(set->isEmpty()) << "the demo user has records at every level";
    const int antes = envios();
    if (c.borrar) {
        set->remove();
    } else {
        set->edit();
        // Takes the first of the three names that the set has, which lets one body edit all five
        // sets. The field's kind then decides between a number and a text.
        int campo = -1;
        for (const char* nombre : {"NOMBRE", "PP", "HORAS"})
            if (campo < 0) campo = set->fieldIndex(nombre);
        if (set->fieldDef(campo).kind == ds::FieldKind::Double)
            set->field(campo).setValue(12.25);
        else
            set->field(campo).setValue("Cambiado");
        set->post();
    }
    EXPECT_EQ(envios() - antes, c.envia ? 1 : 0);
    // The two checks are opposites: a send that the server accepts empties the change log, and a
    // post that does not send leaves its change in it.
    EXPECT_EQ(dm->cdsUsuario.hasChanges(), !c.envia);
    EXPECT_TRUE(ui.errores.isEmpty()) << ui.errores.join('\n').toStdString();
}

// The demo user is the same in each case and the deletes reach the server, so records lost in one
// case are missing in the next. The deletes go from children to parents with the plot last;
// deleting the plot earlier would take the levels under it away from the following cases.
INSTANTIATE_TEST_SUITE_P(
    Casos, PoliticaDeEnvio,
    ::testing::Values(CasoEnvio{"GuardarParcela", "cdsParcela", false, true},
                      CasoEnvio{"GuardarSiembra", "cdsSiembra", false, false},
                      CasoEnvio{"GuardarRiego", "cdsRiego", false, false},
                      CasoEnvio{"GuardarPluviometro", "cdsPluviometro", false, true},
                      CasoEnvio{"GuardarLluvia", "cdsLluvia", false, false},
                      CasoEnvio{"BorrarRiego", "cdsRiego", true, true},
                      CasoEnvio{"BorrarSiembra", "cdsSiembra", true, true},
                      CasoEnvio{"BorrarLluvia", "cdsLluvia", true, true},
                      CasoEnvio{"BorrarPluviometro", "cdsPluviometro", true, true},
                      CasoEnvio{"BorrarParcela", "cdsParcela", true, true}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(Modulo, PostingAPlotSendsEveryPendingChangeOfTheTreeInOneCall) {
    const std::string login = nuevoUsuario();
    entrar(*dm, login);
    dm->cdsParcela.append();
    dm->cdsParcela.setValue(campos::parcela::NOMBRE, "Parcela nueva");
    dm->cdsParcela.post();  // sends the plot
    dm->cdsSiembra.append();
    dm->cdsSiembra.setValue(campos::siembra::NOMBRE, "Maíz 2020");
    dm->cdsSiembra.post();
    for (double horas : {4.0, 6.5}) {
        dm->cdsRiego.append();
        dm->cdsRiego.setValue(campos::riego::INI, QDateTime(QDate(2020, 3, 2), QTime(7, 0)));
        dm->cdsRiego.setValue(campos::riego::HORAS, horas);
        dm->cdsRiego.post();
    }
    // One sowing and two irrigations. The plot is not counted, because its own post already sent
    // it.
    EXPECT_EQ(dm->cdsUsuario.changeCount(), 3);
    const int antes = envios();
    dm->cdsParcela.edit();
    dm->cdsParcela.setValue(campos::parcela::UBICACION, "Junto al canal");
    // The plot's edit joins the three waiting changes, and the four leave in one call: envios()
    // rises by 1, not by 4.
    dm->cdsParcela.post();
    EXPECT_EQ(envios() - antes, 1);
    EXPECT_EQ(dm->cdsUsuario.changeCount(), 0) << ui.errores.join('\n').toStdString();

    // A fresh login sees all of it.
    Guion otro;
    // Read through a second client, because dm's own tree would show these records even if the
    // server had not stored them.
    auto dm2 = nuevoModulo(otro);
    entrar(*dm2, login);
    ASSERT_EQ(dm2->cdsParcela.recordCount(), 1);
    EXPECT_EQ(dm2->cdsParcela.value(campos::parcela::UBICACION).toString(), "Junto al canal");
    // The link that is empty on a newly inserted plot is filled in once the record has been to the
    // server.
    EXPECT_FALSE(dm2->cdsParcela.field(campos::parcela::ID_USUARIO).isNull());
    ASSERT_EQ(dm2->cdsSiembra.recordCount(), 1);
    EXPECT_EQ(dm2->cdsRiego.recordCount(), 2);
}

TEST_F(Modulo, ARefusedRecordShowsItsErrorStaysPendingAndGoesOutAgain) {
    const std::string login = nuevoUsuario();
    entrar(*dm, login);
    dm->cdsParcela.append();
    dm->cdsParcela.setValue(campos::parcela::NOMBRE, "Compartida");
    dm->cdsParcela.post();

    Guion ui2;
    // The second client logs in after the plot was sent, so both hold the same version. Once it
    // posts, the values dm remembers as original are out of date, which is what makes dm's next
    // post a conflict.
    auto dm2 = nuevoModulo(ui2);
    entrar(*dm2, login);
    dm2->cdsParcela.edit();
    dm2->cdsParcela.setValue(campos::parcela::NOMBRE, "Cambio del otro");
    dm2->cdsParcela.post();
    ASSERT_TRUE(ui2.errores.isEmpty());

    dm->cdsParcela.edit();
    dm->cdsParcela.setValue(campos::parcela::NOMBRE, "Mi cambio");
    // A refused record does not make post() throw; it is reported through the error box. Compare
    // the unreachable server further down, where post() does throw.
    dm->cdsParcela.post();
    ASSERT_EQ(ui.errores.size(), 1);
    EXPECT_TRUE(ui.errores[0].startsWith("Error: ")) << ui.errores[0].toStdString();
    EXPECT_EQ(dm->cdsParcela.updateStatus(), ds::UpdateStatus::Modified);
    EXPECT_EQ(dm->cdsParcela.value(campos::parcela::NOMBRE).toString(), "Mi cambio")
        << "nothing typed is lost";

    // Left for later (the harmless way out of the choice): it does not hold
    // back the next send, which carries the gauge alone.
    const int antes = envios();
    dm->cdsPluviometro.append();
    dm->cdsPluviometro.setValue(campos::pluviometro::NOMBRE, "Nuevo");
    dm->cdsPluviometro.post();
    EXPECT_EQ(envios() - antes, 1);
    EXPECT_EQ(ui.errores.size(), 1);
    EXPECT_EQ(dm->cdsUsuario.changeCount(), 1) << "only the refused plot waits";
    // CambiosEnEspera counts the refused changes set aside. changeCount still includes them, so it
    // being above zero does not mean that the next send carries something.
    EXPECT_EQ(dm->CambiosEnEspera(), 1);

    // Posted again, it goes out again, and is refused again.
    dm->cdsParcela.edit();
    dm->cdsParcela.setValue(campos::parcela::UBICACION, "Otra vez");
    dm->cdsParcela.post();
    // Counted from the same starting point: the gauge was the first send and the plot, released by
    // being posted again, is the second.
    EXPECT_EQ(envios() - antes, 2);
    EXPECT_EQ(ui.errores.size(), 2);
    EXPECT_EQ(dm->cdsUsuario.changeCount(), 1);
    EXPECT_EQ(dm->cdsParcela.value(campos::parcela::NOMBRE).toString(), "Mi cambio");
}

// A record another client changed or deleted meanwhile is named in its Error
// box, then settled as the person chooses; the unrelated change sent with it
// (a new sowing) gets through either way.
struct CasoConflicto {
    const char* nombre;
    const char* registro;  // "parcela" or "riego"
    bool otroBorra;        // the other client deletes the record instead of editing it
    int eleccion;          // 0 take the server's, 1 keep mine
    const char* local;     // what the record shows afterwards ("" when gone)
    const char* servidor;  // what the server holds afterwards ("" when gone)
};

class Conflicto : public Modulo, public ::testing::WithParamInterface<CasoConflicto> {};

TEST_P(Conflicto, IsNamedThenSettledAndTheOtherChangesGetThrough) {
    const CasoConflicto& c = GetParam();
    const bool riego = std::string(c.registro) == "riego";
    const QString campo = riego ? "NOTAS" : "NOMBRE";
    // Chooses the set under test as a function and not as a reference, because it is applied to
    // three different clients. The unary + turns each lambda into a plain function pointer;
    // without it the two branches of the conditional would have unrelated types and would not
    // compile.
    ds::Dataset& (*conjunto)(TdmData&) =
        riego ? +[](TdmData& m) -> ds::Dataset& { return m.cdsRiego; }
              : +[](TdmData& m) -> ds::Dataset& { return m.cdsParcela; };
    const std::string login = nuevoUsuario();
    entrar(*dm, login);
    dm->cdsParcela.append();
    dm->cdsParcela.setValue(campos::parcela::NOMBRE, "Compartida");
    dm->cdsSiembra.append();
    dm->cdsSiembra.setValue(campos::siembra::NOMBRE, "Primera");
    dm->cdsRiego.append();
    dm->cdsRiego.setValue(campos::riego::INI, QDateTime(QDate(2020, 3, 1), QTime(14, 30)));
    dm->cdsRiego.setValue(campos::riego::NOTAS, "Compartida");
    // The irrigation is still being edited at this point: GuardarSesion posts open records before
    // it sends. The edits made below rely on the same thing.
    ASSERT_TRUE(dm->GuardarSesion());

    Guion ui2;
    auto dm2 = nuevoModulo(ui2);
    entrar(*dm2, login);
    if (c.otroBorra) {
        conjunto(*dm2).remove();
        if (riego) dm2->cdsParcela.post();  // deleting an irrigation sends at once anyway
    } else {
        conjunto(*dm2).edit();
        conjunto(*dm2).setValue(campo, "Cambio del otro");
        ASSERT_TRUE(dm2->GuardarSesion());
    }
    ASSERT_TRUE(ui2.errores.isEmpty());
    ASSERT_FALSE(dm2->cdsUsuario.hasChanges());

    dm->cdsSiembra.append();
    dm->cdsSiembra.setValue(campos::siembra::NOMBRE, "Segunda");
    dm->cdsSiembra.post();
    // Appending "Segunda" left the cursor on it, and the irrigations shown are those of the
    // current sowing. Going back to the first sowing brings the shared irrigation into view again.
    if (riego) dm->cdsSiembra.first();
    conjunto(*dm).edit();
    conjunto(*dm).setValue(campo, "Mi cambio");
    // The scripted answer is an index into the options in the order checked below: 0 takes the
    // server's record, 1 keeps the local one.
    ui.elecciones = {c.eleccion};
    EXPECT_TRUE(dm->GuardarSesion());
    ASSERT_EQ(ui.errores.size(), 1) << ui.errores.join("\n---\n").toStdString();
    // A plot is named by its local, unsent name and an irrigation by its start. The date and time
    // are formatted here with the default locale, so the expected text follows the machine's
    // settings.
    EXPECT_TRUE(ui.errores[0].endsWith(
        riego ? "Registro: el riego del " +
                    QLocale().toString(QDate(2020, 3, 1), QLocale::ShortFormat) + " " +
                    QLocale().toString(QTime(14, 30), QLocale::ShortFormat)
              : QString("Registro: la parcela «Mi cambio»")))
        << ui.errores[0].toStdString();
    ASSERT_EQ(ui.opciones.size(), 1);
    EXPECT_TRUE(ui.opciones[0].endsWith("|Tomar la del servidor|Conservar la mía|Decidir después"));
    EXPECT_FALSE(dm->cdsUsuario.hasChanges()) << "nothing left pending";

    // What this window shows now, and what the server holds.
    dm->cdsParcela.first();
    dm->cdsSiembra.first();
    const bool hayLocal = !conjunto(*dm).isEmpty();
    // A record that is gone reads as a null QString, which Qt treats as equal to the "" of the
    // case table.
    EXPECT_EQ(hayLocal ? conjunto(*dm).value(campo).toString() : QString(), c.local);
    Guion ui3;
    auto dm3 = nuevoModulo(ui3);
    entrar(*dm3, login);
    // The plot is missing in just one combination: the other client deleted it and the person took
    // the server's side. Keeping the local one puts it back, and a conflict over an irrigation
    // leaves the plot alone.
    ASSERT_EQ(dm3->cdsParcela.recordCount(), c.otroBorra && !riego && c.eleccion == 0 ? 0 : 1);
    if (dm3->cdsParcela.isEmpty()) {
        EXPECT_STREQ(c.servidor, "");
        return;
    }
    EXPECT_EQ(dm3->cdsSiembra.recordCount(), 2) << "the unrelated sowing got through";
    // Looks the sowing up by name, as the order of the records after a new login is not relied on.
    // The break leaves the cursor on "Primera", so the irrigation read next is the one that was in
    // dispute.
    for (dm3->cdsSiembra.first(); !dm3->cdsSiembra.eof(); dm3->cdsSiembra.next())
        if (dm3->cdsSiembra.value(campos::siembra::NOMBRE).toString() == "Primera") break;
    EXPECT_EQ(conjunto(*dm3).isEmpty() ? QString() : conjunto(*dm3).value(campo).toString(),
              c.servidor);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Conflicto,
    ::testing::Values(
        CasoConflicto{"ParcelaTomarServidor", "parcela", false, 0, "Cambio del otro",
                      "Cambio del otro"},
        CasoConflicto{"ParcelaConservarMia", "parcela", false, 1, "Mi cambio", "Mi cambio"},
        CasoConflicto{"RiegoTomarServidor", "riego", false, 0, "Cambio del otro",
                      "Cambio del otro"},
        CasoConflicto{"RiegoConservarMio", "riego", false, 1, "Mi cambio", "Mi cambio"},
        CasoConflicto{"ParcelaBorradaTomarServidor", "parcela", true, 0, "", ""},
        CasoConflicto{"ParcelaBorradaConservarMia", "parcela", true, 1, "Mi cambio", "Mi cambio"},
        CasoConflicto{"RiegoBorradoConservarMio", "riego", true, 1, "Mi cambio", "Mi cambio"}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(Modulo, ASecondLoginDropsTheFirstUsersTreeAndUnsentChanges) {
    const std::string primero = nuevoUsuario(), segundo = nuevoUsuario();
    entrar(*dm, primero);
    dm->cdsParcela.append();
    dm->cdsParcela.setValue(campos::parcela::NOMBRE, "Enviada");
    dm->cdsParcela.post();
    // Posting a sowing does not send, so at the second login the plot is on the server and this
    // record is not. That is why the first user gets one plot back and no sowing.
    dm->cdsSiembra.append();
    dm->cdsSiembra.post();  // not sent
    ASSERT_TRUE(dm->cdsUsuario.hasChanges());
    entrar(*dm, segundo);
    EXPECT_FALSE(dm->cdsUsuario.hasChanges());
    EXPECT_TRUE(dm->cdsParcela.isEmpty());
    entrar(*dm, primero);
    ASSERT_EQ(dm->cdsParcela.recordCount(), 1);
    EXPECT_TRUE(dm->cdsSiembra.isEmpty());
}

TEST_F(Modulo, EndingTheSessionDropsTheConsultationResults) {
    entrar(*dm, "DEMO", "demo clave");
    dm->ConsultarRiegos();
    EXPECT_FALSE(dm->cdsConsultaUsuario.isEmpty());
    dm->TerminarSesion();
    // The results are closed, not just emptied: after the session ends these sets are inactive.
    EXPECT_FALSE(dm->cdsConsultaUsuario.isActive());
    EXPECT_FALSE(dm->cdsClima.isActive());
}

TEST_F(Modulo, AnUnreachableServerFailsTheSendAndKeepsTheChange) {
    const std::string login = nuevoUsuario();
    entrar(*dm, login);
    // The open connection is closed first so that the next call has to connect again, now to a
    // port where no server is expected.
    dm->cntConexion.close();
    dm->cntConexion.setParam("Port", "1");
    dm->cdsParcela.append();
    EXPECT_THROW(dm->cdsParcela.post(), ds::DataError);
    // The change enters the log before the send is tried, so the exception from post() does not
    // undo it.
    EXPECT_EQ(dm->cdsUsuario.changeCount(), 1);
}

// ---- sends that survive a lost answer, an ended session and a crash

// The names of a user's plots as the server holds them, behind its back.
QStringList parcelasEnServidor(const std::string& login) {
    // Reads the database directly, so the answer does not depend on what a client believes. The
    // ORDER BY lets callers compare whole lists. EXPECT is used because ASSERT needs a void
    // function; a failed query gives an empty list.
    QSqlQuery q(servidor->sql());
    q.prepare(
        "SELECT p.NOMBRE FROM parcela p JOIN usuario u ON u.ID_USUARIO = p.ID_USUARIO"
        " WHERE u.LOGIN = ? ORDER BY p.NOMBRE");
    q.addBindValue(QString::fromStdString(login));
    EXPECT_TRUE(q.exec());
    QStringList nombres;
    while (q.next()) nombres << q.value(0).toString();
    return nombres;
}

QStringList siembrasEnServidor(const std::string& login) {
    QSqlQuery q(servidor->sql());
    // A sowing has no user of its own here, so it is reached through its plot. ORDER BY 1 sorts by
    // the one selected column, the name.
    q.prepare(
        "SELECT s.NOMBRE FROM siembra s JOIN parcela p ON p.ID_PARCELA = s.ID_PARCELA"
        " JOIN usuario u ON u.ID_USUARIO = p.ID_USUARIO WHERE u.LOGIN = ? ORDER BY 1");
    q.addBindValue(QString::fromStdString(login));
    EXPECT_TRUE(q.exec());
    QStringList nombres;
    while (q.next()) nombres << q.value(0).toString();
    return nombres;
}

// Posting a plot sends, so this throws whatever the send throws, and callers expecting a failure
// wrap the whole call. Inside an EnvioDiferido it only posts.
void nuevaParcela(TdmData& m, const QString& nombre) {
    m.cdsParcela.append();
    m.cdsParcela.setValue(campos::parcela::NOMBRE, nombre);
    m.cdsParcela.post();
}

// What the user does after the lost answer: saves again unchanged, posts a different plot, or
// edits the plot whose fate is unknown.
enum class Despues { LoMismoOtraVez, OtraParcela, LaMismaEditada };
struct CasoPerdida {
    const char* nombre;
    Despues despues;
    QStringList enServidor;
};

class RespuestaPerdida : public Modulo, public ::testing::WithParamInterface<CasoPerdida> {};

TEST_P(RespuestaPerdida, NothingIsAppliedTwiceNorHeldBack) {
    const CasoPerdida& c = GetParam();
    // The client talks to the server through this relay. It is declared before the client so that
    // it is destroyed after it.
    zt::LossyRelay relay(servidor->port());
    Guion g;
    auto m = moduloConectado(g, relay.port());
    const std::string login = nuevoUsuario();
    entrar(*m, login);

    // The relay lets the request reach the server and drops the answer. The server has then stored
    // the plot while the client still counts it as pending, the state each case starts from.
    relay.loseNextApplyAnswer();
    EXPECT_THROW(nuevaParcela(*m, "Norte"), remote::TransportError);
    ASSERT_EQ(relay.answersLost(), 1);
    EXPECT_EQ(parcelasEnServidor(login), QStringList{"Norte"}) << "the server carried it out";
    EXPECT_EQ(m->cdsUsuario.changeCount(), 1) << "the client cannot know";

    switch (c.despues) {
        case Despues::LoMismoOtraVez:
            EXPECT_TRUE(m->GuardarSesion());
            break;
        case Despues::OtraParcela:
            nuevaParcela(*m, "Sur");
            break;
        // The hardest case: for the client the plot is still an unsent insert, now with another
        // name, while the server already holds it as "Norte". It must end as one row called "Norte
        // B", neither a second plot nor a refusal.
        case Despues::LaMismaEditada:
            m->cdsParcela.edit();
            m->cdsParcela.setValue(campos::parcela::NOMBRE, "Norte B");
            m->cdsParcela.post();
            break;
    }
    EXPECT_TRUE(g.errores.isEmpty()) << g.errores.join('\n').toStdString();
    EXPECT_EQ(m->cdsUsuario.changeCount(), 0);
    EXPECT_EQ(parcelasEnServidor(login), c.enServidor);

    // And the session goes on as usual.
    nuevaParcela(*m, "Zeta");
    EXPECT_EQ(m->cdsUsuario.changeCount(), 0);
    EXPECT_TRUE(g.errores.isEmpty()) << g.errores.join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(m->ArchivoPendientes()));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, RespuestaPerdida,
    ::testing::Values(CasoPerdida{"SentAgainUnchanged", Despues::LoMismoOtraVez, {"Norte"}},
                      CasoPerdida{"AnotherPlotFirst", Despues::OtraParcela, {"Norte", "Sur"}},
                      CasoPerdida{"TheSamePlotEditedFirst", Despues::LaMismaEditada, {"Norte B"}}),
    [](const auto& info) { return std::string(info.param.nombre); });

// A send in doubt stays with its user: the next user of the same program
// never sends it, and its owner's next login settles it from the disk copy.
TEST_F(Modulo, ASendInDoubtWaitsForItsOwnersNextLogin) {
    zt::LossyRelay relay(servidor->port());
    Guion g;
    auto m = moduloConectado(g, relay.port());
    const std::string ana = nuevoUsuario(), beto = nuevoUsuario();
    entrar(*m, ana);
    relay.loseNextApplyAnswer();
    EXPECT_THROW(nuevaParcela(*m, "De Ana"), remote::TransportError);

    // Ana's unsettled change is still waiting when another user logs in on the same module. Beto's
    // send must carry his plot alone.
    entrar(*m, beto);
    nuevaParcela(*m, "De Beto");
    EXPECT_TRUE(g.errores.isEmpty()) << g.errores.join('\n').toStdString();
    EXPECT_EQ(parcelasEnServidor(beto), QStringList{"De Beto"});

    // Answers yes to the offer to send the work left over. The server already holds the plot, so
    // sending it again must still leave a single row.
    g.respuestas = {true};
    entrar(*m, ana);
    EXPECT_EQ(g.preguntas.size(), 1);
    EXPECT_TRUE(g.errores.isEmpty()) << g.errores.join('\n').toStdString();
    EXPECT_EQ(parcelasEnServidor(ana), QStringList{"De Ana"}) << "applied once";
    EXPECT_EQ(m->cdsUsuario.changeCount(), 0);
    EXPECT_EQ(m->cdsParcela.recordCount(), 1);
}

// Ends the session on the server as an expiry would, behind the client's back.
void terminarSesionEnServidor(TdmData& m) {
    // Logs out with the client's own token but through a separate HTTP connection. The client goes
    // on holding a token it takes for good and finds out at its next send. A failed ASSERT here
    // leaves this helper, not the calling test.
    httplib::Client http("127.0.0.1", servidor->port());
    const auto r =
        http.Post("/datasnap/db/0/logout",
                  {{"Authorization", "Bearer " + m.cntConexion.sessionToken().toStdString()}}, "{}",
                  "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
}

struct CasoSesion {
    const char* nombre;
    // One entry for each time the password is asked; nullopt means that the person closes the
    // question without answering.
    std::vector<std::optional<QString>> claves;
    bool desactivado;
    bool llega;
};

class SesionTerminada : public Modulo, public ::testing::WithParamInterface<CasoSesion> {};

TEST_P(SesionTerminada, AsksForThePasswordInPlaceAndKeepsTheChange) {
    const CasoSesion& c = GetParam();
    // Takes the counting wrapper from SetUp out again, so envios() does not move in this test.
    dm->cdsUsuario.setProvider(contador.real);
    const std::string login = nuevoUsuario();
    entrar(*dm, login);
    nuevaParcela(*dm, "Antes");
    terminarSesionEnServidor(*dm);
    if (c.desactivado) {
        ASSERT_EQ(servidor->cli({"user-deactivate", QString::fromStdString(login)}), 0);
    }
    ui.claves.assign(c.claves.begin(), c.claves.end());

    if (c.llega) {
        nuevaParcela(*dm, "Después");
        EXPECT_EQ(dm->cdsUsuario.changeCount(), 0);
        EXPECT_EQ(parcelasEnServidor(login), (QStringList{"Antes", "Después"}));
        // The question is repeated until an entry is accepted: one notice for RightPassword, two
        // for WrongThenRight.
        EXPECT_EQ(ui.avisosDeClave.size(), qsizetype(c.claves.size()));
        EXPECT_TRUE(ui.avisosDeClave.first().contains(QString::fromStdString(login)));
        EXPECT_EQ(dm->cdsUsuario.value(campos::usuario::LOGIN).toString().toStdString(), login)
            << "the same user, the same tree";
    } else {
        // Without a new session the post throws, but the plot stays in the change log and in the
        // disk copy, so the next login can still offer it.
        EXPECT_THROW(nuevaParcela(*dm, "Después"), ds::DataError);
        EXPECT_EQ(dm->cdsUsuario.changeCount(), 1) << "kept, visibly pending";
        EXPECT_TRUE(QFile::exists(dm->ArchivoPendientes())) << "and on disk";
        EXPECT_EQ(parcelasEnServidor(login), QStringList{"Antes"});
        if (c.desactivado) {
            EXPECT_TRUE(ui.errores.join('\n').contains("Su usuario está desactivado"))
                << ui.errores.join('\n').toStdString();
        }
    }
    if (c.desactivado) servidor->cli({"user-activate", QString::fromStdString(login)});
}

INSTANTIATE_TEST_SUITE_P(
    Casos, SesionTerminada,
    ::testing::Values(CasoSesion{"RightPassword", {QString("clave")}, false, true},
                      CasoSesion{
                          "WrongThenRight", {QString("mala"), QString("clave")}, false, true},
                      CasoSesion{"Cancelled", {std::nullopt}, false, false},
                      CasoSesion{"UserDeactivated", {QString("clave")}, true, false}),
    [](const auto& info) { return std::string(info.param.nombre); });

// Posting a whole tree at once writes the disk copy when the batch ends, and
// that copy holds every post of the batch.
TEST_F(Modulo, ABatchOfPostsReachesTheDiskCopyWhenItEnds) {
    entrar(*dm, nuevoUsuario());
    const QString ruta = dm->ArchivoPendientes();
    {
        // While such an object lives, posts do not send. Batches may be nested: the end of the
        // inner one does not send either, so "Tres" is still posted into the same batch.
        TdmData::EnvioDiferido lote(*dm);
        nuevaParcela(*dm, "Uno");
        {
            TdmData::EnvioDiferido dentro(*dm);
            nuevaParcela(*dm, "Dos");
        }
        nuevaParcela(*dm, "Tres");
    }
    // Three inserts are still pending after the outer batch has ended, so closing it writes the
    // disk copy without sending.
    EXPECT_EQ(dm->cdsUsuario.changeCount(), 3) << "nothing sent inside the batch";
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << ruta.toStdString();
    const QByteArray copia = f.readAll();
    for (const char* nombre : {"Uno", "Dos", "Tres"}) EXPECT_TRUE(copia.contains(nombre)) << nombre;
}

TEST_F(Modulo, AnOverlongLoginIsAnUnknownUserNotAServerError) {
    // A login that is too long gives the same -1 as one that does not exist, and no exception
    // reaches the caller.
    EXPECT_EQ(dm->VerificaLogin(QString(31, 'A'), "clave"), -1);
    EXPECT_EQ(dm->VerificaLogin(QString(30, 'A'), "clave"), -1);
}

// A client that posts a sowing under a plot left in editing (so it is not
// sent yet) and is then killed, as a crash or a power cut would end it.
struct CasoCaida {
    const char* nombre;
    // The answer given to the question about the unsent work: true sends it, false throws it away.
    bool enviar;
    QStringList enServidor;
};

class ClienteCaido : public Modulo, public ::testing::WithParamInterface<CasoCaida> {};

TEST_P(ClienteCaido, TheNextLoginOffersThePostedWork) {
    const CasoCaida& c = GetParam();
    const std::string login = nuevoUsuario();
    QProcess cliente;
    cliente.start(CLIENTE_QUE_CAE, {QString::number(servidor->port()),
                                    QString::fromStdString(login), QStringLiteral("clave")});
    ASSERT_TRUE(cliente.waitForStarted());
    // The client prints "listo" once it is ready to be killed. Killing it earlier could end it
    // before the sowing is posted, and there would be nothing to recover.
    ASSERT_TRUE(cliente.waitForReadyRead(60000)) << cliente.readAllStandardError().toStdString();
    ASSERT_EQ(cliente.readLine().trimmed(), "listo")
        << cliente.readAllStandardError().toStdString();
    // kill() ends the process without running its cleanup, so what survives is what was already on
    // disk. Waiting for it to finish keeps the dead client from overlapping with the login below.
    cliente.kill();
    cliente.waitForFinished();
    EXPECT_TRUE(siembrasEnServidor(login).isEmpty());

    ui.respuestas = {c.enviar};
    entrar(*dm, login);
    // The one change is the posted sowing. A record still being edited has not entered the change
    // log, so the plot left open does not add to the count.
    EXPECT_EQ(ui.preguntas,
              QStringList{"Hay 1 cambio sin enviar de la sesión anterior. ¿Desea enviarlo?"});
    EXPECT_TRUE(ui.errores.isEmpty()) << ui.errores.join('\n').toStdString();
    EXPECT_EQ(siembrasEnServidor(login), c.enServidor);
    // Both answers settle the matter: whether sent or discarded, nothing stays pending and the
    // disk copy is removed.
    EXPECT_EQ(dm->cdsUsuario.changeCount(), 0);
    EXPECT_FALSE(QFile::exists(dm->ArchivoPendientes()));
    if (c.enviar) {
        ASSERT_EQ(dm->cdsSiembra.recordCount(), 1) << "the tree shows it";
        EXPECT_EQ(dm->cdsSiembra.value(campos::siembra::NOMBRE).toString(), "Sorgo");
    }

    // Asked once: the next login finds nothing.
    Guion otro;
    auto dm2 = nuevoModulo(otro);
    entrar(*dm2, login);
    EXPECT_TRUE(otro.preguntas.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Casos, ClienteCaido,
                         ::testing::Values(CasoCaida{"Sent", true, {"Sorgo"}},
                                           CasoCaida{"Discarded", false, {}}),
                         [](const auto& info) { return std::string(info.param.nombre); });

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Zanjeta"));
    // The copies of unsent changes go to a folder of this run, which the
    // killed clients it starts share.
    QTemporaryDir datos;
    // Has to be set before the tests run: the module looks for its data folder through it, and a
    // started client inherits the environment as it is at that moment. The folder is deleted when
    // main returns, after the last test.
    qputenv("XDG_DATA_HOME", datos.path().toUtf8());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
