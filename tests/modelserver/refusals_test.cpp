// What the server refuses and how, once on SQLite and once on PostgreSQL:
// absurd numbers and dates, NUL characters, operations it would not carry
// out, over-long logins; applies sent again with their request key, also
// through two server processes on one database; many applies of one user at
// once through two processes. No answer may carry a number JSON has not, nor
// SQL or a driver's message.
#include "testserver.h"

#include <QDateTime>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

using namespace zt;

namespace {

// Every raw apply in these tests goes to this one path. A case therefore differs from its
// neighbours only in its body, its token and the port it is posted to.
const std::string kApply = "/datasnap/db/0/providers/dspUsuario/apply";
const std::string kFetchUser = "/datasnap/db/0/providers/dspUser/fetch";
std::string method(const std::string& name) {
    return "/datasnap/db/0/methods/TsmModulo." + name;
}

// Words that only leak out of a C library or a database driver.
void expectClean(const std::string& body) {
    // The search is by substring and respects case, over the whole raw body. Any text that ends up
    // in an answer counts, not just the error message, so a name or message holding "inf", as
    // "información" does, would fail here.
    for (const char* word : {"inf", "nan", "SELECT", "INSERT", "UPDATE ", "ERROR:", "QPSQL"})
        EXPECT_EQ(body.find(word), std::string::npos) << word << " in " << body;
}

// Gives the decoded error text, or an empty string when the body is not JSON, is not an object, or
// has no string under "error". An empty result then fails the caller's search for its fragment, so
// a malformed refusal shows up as a failed expectation and not as an exception.
std::string errorOf(const RawReply& r) {
    try {
        const json j = json::parse(r.body);
        if (j.is_object() && j.contains("error") && j["error"].is_string()) return j["error"];
    } catch (const json::exception&) {
    }
    return {};
}

json param(const char* name, const char* kind, json value) {
    return {{"name", name}, {"kind", kind}, {"value", std::move(value)}};
}

// The demo grower's ids, for requests that name a sowing or a crop type.
struct Demo {
    std::string token, userId, sowingId, tipoId;
};

// A delta under the user's root: a valid new plot that must not be kept, and
// the part under test.
std::string applyBody(const Demo& d, json part, json extra = json::object()) {
    // The valid plot is record 1 and the root is record 0, so the part under test starts at 2. Its
    // name is what the tests count in parcela afterwards: if the server kept the good half of a
    // refused delta, this row would show it.
    json plot = insert(1, {{"ID_PARCELA", guid()}, {"NOMBRE", "NO DEBE QUEDAR"}});
    json body = {{"maxErrors", -1},
                 {"delta",
                  {{"rows",
                    {none(0, {{"ID_USUARIO", d.userId}},
                          {{"dtsParcelas", {std::move(plot), std::move(part)}}})}}}}};
    // The extra members go in at the top level, beside "maxErrors" and "delta", and replace a
    // member of the same name. The request key cases add "requestKey" this way.
    for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
    return body.dump();
}

// A plot with one sowing and, under it, `riego`.
json plotWithIrrigation(json riego) {
    // The numbering is fixed: plot 2, sowing 3, and the irrigation passed in is expected to be 4.
    // The messages under test quote these numbers, as in "registro 4 de riego", so changing them
    // here breaks the expected texts.
    return insert(2, {{"ID_PARCELA", guid()}, {"NOMBRE", "Con riego"}},
                  {{"dtsSiembras",
                    {insert(3, {{"ID_SIEMBRA", guid()}, {"FECHA", "2024-02-15"}},
                            {{"dtsRiegos", {std::move(riego)}}})}}});
}

// The NUL is added with push_back because a string built from a C literal would end at it.
// withNul("a", "b") is three characters long and withNul("", "") is a single NUL, so not empty.
// Dumped as JSON the character becomes an escape, which leaves the request itself valid JSON.
std::string withNul(const std::string& before, const std::string& after) {
    std::string s = before;
    s.push_back('\0');
    return s + after;
}

// One row of the table of bad requests. The body is a function because it needs ids that exist
// only once the demo grower has logged in, and because each call makes new guids, so the run on
// one backend shares no made-up ids with the run on the other.
struct RefusalCase {
    const char* what;
    std::function<std::string()> path;
    std::function<std::string(const Demo&)> body;
    int status;
    const char* fragment;  // of the error text, or of the body for a 200
};

// Each row has a single thing wrong, so that the fragment can only come from the check it is meant
// for. Record numbers run down the tree: 0 the user, 1 the valid plot, 2 the plot under test, 3
// its sowing, 4 its irrigation. The last two rows expect 200 and an empty packet instead of an
// error.
const RefusalCase kCases[] = {
    {"1e308 in a delta", [] { return kApply; },
     [](const Demo& d) {
         // 1e308 is a finite double and valid JSON, so it gets through parsing and has to be
         // stopped by a range check. Ten times that value would already overflow to infinity.
         return applyBody(d,
                          plotWithIrrigation(insert(4, {{"ID_RIEGO", guid()}, {"LAMINA", 1e308}})));
     },
     400, "LAMINA debe ser un número entre"},
    {"a negative 1e13 in a delta", [] { return kApply; },
     [](const Demo& d) {
         // The negative sign tries the lower end of the range; a check on the upper end alone
         // would let this through.
         return applyBody(d, insert(2, {{"ID_PARCELA", guid()}, {"SUPERFICIE", -1e13}}));
     },
     400, "SUPERFICIE debe ser un número entre"},
    {"year 9999 in a delta", [] { return kApply; },
     [](const Demo& d) {
         // The date is well formed, so only the range of years can refuse it.
         return applyBody(d, plotWithIrrigation(insert(
                                 4, {{"ID_RIEGO", guid()}, {"INI", "9999-12-31T00:00:00"}})));
     },
     400, "INI debe ser una fecha entre los años 1900 y 2200"},
    {"year 1899 in a delta", [] { return kApply; },
     [](const Demo& d) {
         // The last day before the range opens in 1900, placed in a sowing, one level below the
         // plot.
         return applyBody(
             d, insert(2, {{"ID_PARCELA", guid()}, {"NOMBRE", "Lote"}},
                       {{"dtsSiembras",
                         {insert(3, {{"ID_SIEMBRA", guid()}, {"FECHA", "1899-12-31"}})}}}));
     },
     400, "FECHA debe ser una fecha entre"},
    {"NUL in a text of a delta", [] { return kApply; },
     [](const Demo& d) {
         return applyBody(d, insert(2, {{"ID_PARCELA", guid()}, {"NOMBRE", withNul("a", "b")}}));
     },
     400, "NOMBRE contiene un carácter nulo"},
    {"NUL in a note of a delta", [] { return kApply; },
     [](const Demo& d) {
         // The note is one NUL and nothing else. Its length is 1, so it must be refused as a bad
         // character and not taken for an empty note.
         return applyBody(
             d, plotWithIrrigation(insert(4, {{"ID_RIEGO", guid()}, {"NOTAS", withNul("", "")}})));
     },
     400, "NOTAS contiene un carácter nulo"},
    {"NUL in an original key", [] { return kApply; },
     [](const Demo& d) {
         // Here the NUL sits in the key that says which row to delete, not in a new value, so the
         // check has to cover the values that identify a record too.
         return applyBody(d, remove(2, {{"ID_PARCELA", withNul("{", "}")}}));
     },
     400, "ID_PARCELA contiene un carácter nulo"},
    {"unknown operation below a plot", [] { return kApply; },
     [](const Demo& d) {
         json s = insert(3, {{"ID_SIEMBRA", guid()}});
         // The record is built as an insert and only its operation is overwritten, so the word
         // "merge" is all that is wrong with it. The message must quote the word, the record
         // number 3 and the kind of record.
         s["op"] = "merge";
         return applyBody(
             d, insert(2, {{"ID_PARCELA", guid()}, {"NOMBRE", "Lote"}}, {{"dtsSiembras", {s}}}));
     },
     400, "Operación desconocida \"merge\" en el registro 3 de siembra"},
    {"unknown operation below a deleted plot", [] { return kApply; },
     [](const Demo& d) {
         json s = insert(3, {{"ID_SIEMBRA", guid()}});
         s["op"] = "merge";
         json p = remove(2, {{"ID_PARCELA", guid()}, {"NOMBRE", "Lote"}});
         // The nested rows are attached by hand after the removal is built. Two complaints could
         // apply here, the unknown operation and the change below a deleted plot; the expected
         // fragment asks for the first.
         p["nested"] = {{"dtsSiembras", {s}}};
         return applyBody(d, p);
     },
     400, "Operación desconocida \"merge\""},
    {"change below a deleted plot", [] { return kApply; },
     [](const Demo& d) {
         json p = remove(2, {{"ID_PARCELA", guid()}, {"NOMBRE", "Lote"}});
         p["nested"] = {{"dtsSiembras", {update(3, {{"ID_SIEMBRA", guid()}}, {{"NOMBRE", "x"}})}}};
         return applyBody(d, p);
     },
     400, "el registro 2 de parcela se elimina y lleva cambios en el registro 3 de siembra"},
    {"insert two levels below a deleted plot", [] { return kApply; },
     [](const Demo& d) {
         // The sowing itself is unchanged and only the irrigation under it is an insert. A check
         // that looked no further than the deleted plot's direct children would miss it.
         json s = none(3, {{"ID_SIEMBRA", guid()}},
                       {{"dtsRiegos", {insert(4, {{"ID_RIEGO", guid()}})}}});
         json p = remove(2, {{"ID_PARCELA", guid()}, {"NOMBRE", "Lote"}});
         p["nested"] = {{"dtsSiembras", {s}}};
         return applyBody(d, p);
     },
     400, "se elimina y lleva cambios"},
    {"request key too long", [] { return kApply; },
     [](const Demo& d) {
         // 65 characters, one more than the 64 the message allows.
         return applyBody(d, insert(2, {{"ID_PARCELA", guid()}, {"NOMBRE", "Lote"}}),
                          {{"requestKey", std::string(65, 'a')}});
     },
     400, "\"requestKey\" debe ser un texto de 1 a 64"},
    {"empty request key", [] { return kApply; },
     [](const Demo& d) {
         return applyBody(d, insert(2, {{"ID_PARCELA", guid()}, {"NOMBRE", "Lote"}}),
                          {{"requestKey", ""}});
     },
     400, "\"requestKey\""},
    {"request key with a blank", [] { return kApply; },
     [](const Demo& d) {
         // Three characters, so the length is within 1 to 64 and the blank is the reason for the
         // refusal.
         return applyBody(d, insert(2, {{"ID_PARCELA", guid()}, {"NOMBRE", "Lote"}}),
                          {{"requestKey", "a b"}});
     },
     400, "\"requestKey\""},
    {"numeric request key", [] { return kApply; },
     [](const Demo& d) {
         // Written out as text, 42 would be an acceptable length. It is refused because it is a
         // number and the key must be a text.
         return applyBody(d, insert(2, {{"ID_PARCELA", guid()}, {"NOMBRE", "Lote"}}),
                          {{"requestKey", 42}});
     },
     400, "\"requestKey\""},
    {"1e308 as a plan's available water", [] { return method("GetPlan"); },
     [](const Demo& d) {
         // Every other parameter is plausible, so the refusal must name ha. The text says
         // "parámetro" here, where a delta's message names the field alone.
         return json{
             {"params",
              {param("idTipo", "widetext", d.tipoId), param("idEstacion", "widetext", "301"),
               param("fechaSiembra", "datetime", "2019-03-01T00:00:00"),
               param("ha", "double", 1e308), param("humedad", "double", 70.0)}}}
             .dump();
     },
     400, "El parámetro ha debe ser un número entre"},
    {"1e308 as a lower threshold", [] { return method("GetClima"); },
     [](const Demo& d) {
         return json{
             {"params",
              {param("idTipo", "widetext", d.tipoId), param("idEstacion", "widetext", "301"),
               param("ini", "datetime", "2020-03-01T00:00:00"),
               param("fin", "datetime", "2020-03-31T00:00:00"), param("tmin", "double", 1e308),
               param("tmax", "double", 30.0)}}}
             .dump();
     },
     400, "El parámetro tmin debe ser un número entre"},
    {"sowing in year 9999 for a plan", [] { return method("GetPlan"); },
     [](const Demo& d) {
         return json{
             {"params",
              {param("idTipo", "widetext", d.tipoId), param("idEstacion", "widetext", "301"),
               param("fechaSiembra", "datetime", "9999-12-31T00:00:00"),
               param("ha", "double", 0.14)}}}
             .dump();
     },
     400, "El parámetro fechaSiembra debe ser una fecha entre los años 1900 y 2200"},
    {"NUL in a method's text parameter", [] { return method("GetFechaCosecha"); },
     [](const Demo& d) {
         // The id is the demo grower's real sowing with a NUL at its end. Code that stopped
         // reading at the NUL would find that sowing and answer as if nothing were wrong.
         return json{{"params", {param("idSiembra", "widetext", withNul(d.sowingId, ""))}}}.dump();
     },
     400, "El parámetro idSiembra contiene un carácter nulo"},
    {"NUL in a login", [] { return kFetchUser; },
     [](const Demo&) {
         // Cut at the NUL, this would be the demo grower's own login, and the password is the
         // right one. A refusal proves the whole text was looked at.
         return json{{"params",
                      {param("LOGIN", "text", withNul("DEMO", "")),
                       param("PASSWORD", "text", "demo clave")}}}
             .dump();
     },
     400, "El parámetro LOGIN contiene un carácter nulo"},
    // As a wrong password: an empty user packet, and no session.
    {"login longer than any stored one", [] { return kFetchUser; },
     [](const Demo&) {
         // 31 characters. The expected fragment is searched for in the raw body, so it also relies
         // on the packet being written without blanks after the colon.
         return json{{"params",
                      {param("LOGIN", "text", std::string(31, 'D')),
                       param("PASSWORD", "text", "demo clave")}}}
             .dump();
     },
     200, "\"rows\":[]"},
    {"very long login", [] { return kFetchUser; },
     [](const Demo&) {
         // 5004 characters that begin with a real login and come with that login's password. The
         // answer must be the same empty packet as for the shorter one.
         return json{{"params",
                      {param("LOGIN", "text", "DEMO" + std::string(5000, 'X')),
                       param("PASSWORD", "text", "demo clave")}}}
             .dump();
     },
     200, "\"rows\":[]"},
};

// The fixture runs each test once per backend. Servers and their databases are shared by all the
// tests, so rows left by one are there for the next; tests keep apart by using new guids, new
// growers and names of their own.
class Refusals : public ::testing::TestWithParam<Backend> {
  protected:
    // Both backends belong to the one suite Backends/Refusals, so this runs once, after the last
    // test of either. Clearing here drops the servers at a known moment instead of during static
    // destruction at exit.
    static void TearDownTestSuite() { servers.clear(); }
    static inline SuiteServers servers;

    // One server per backend for the suite, with the demo grower and the station files.
    TestServer& server() {
        // The options are the same on every call, and the tests call this again for each port and
        // each count. They need the same server back each time, since they post through one call
        // and look into the database through another.
        ServerOptions o;
        o.backend = GetParam();
        o.demoUser = true;
        o.weather = true;
        return servers.get(o);
    }

    // Logs in once and collects what the request bodies need. Rows arrive as arrays whose
    // positions are given by "fields", so each value is found by looking up its field's index at
    // its own level: the user's fields, then the plot's, then the sowing's. The token goes on
    // being used after this client is gone.
    Demo demo() {
        Client c(server().port());
        c.login("DEMO", "demo clave");
        Demo d{c.connection.sessionToken().toStdString(), c.userId, {}, {}};
        const json tree = c.tree();
        const json& f = tree["fields"];
        const json& pf = f[fieldIndex(f, "dtsParcelas")]["fields"];
        const json& sf = pf[fieldIndex(pf, "dtsSiembras")]["fields"];
        for (const json& plot : tree["rows"][0][fieldIndex(f, "dtsParcelas")]) {
            // The plot is found by name and not by position because other tests add plots to the
            // demo grower. If it is not there, sowingId and tipoId stay empty.
            if (plot[fieldIndex(pf, "NOMBRE")] != "Lote Norte") continue;
            const json& sowing = plot[fieldIndex(pf, "dtsSiembras")][0];
            d.sowingId = sowing[fieldIndex(sf, "ID_SIEMBRA")];
            d.tipoId = sowing[fieldIndex(sf, "ID_TIPO")];
        }
        return d;
    }

    // A new grower (unique login, password "clave") logged in on a client of its own.
    std::unique_ptr<Client> newUser(TestServer& through) {
        // One counter serves both backends, so no login is given out twice within a run: REHUSOS0,
        // REHUSOS1 and so on.
        static std::atomic<int> n{0};
        const std::string login = "REHUSOS" + std::to_string(n.fetch_add(1));
        // The user is created through the suite's own server even when the client then logs in
        // through another process. That works because the second process uses the same database.
        server().addUser(login, "clave");
        auto c = std::make_unique<Client>(through.port());
        c->login(login, "clave");
        return c;
    }
};

TEST_P(Refusals, BadInputIsRefusedNamingWhatIsWrong) {
    const Demo d = demo();
    // With an empty id some cases could be refused for a reason other than the one they test, so
    // the table is not run at all.
    ASSERT_FALSE(d.sowingId.empty());
    for (const RefusalCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const RawReply r = rawPost(server().port(), c.path(), c.body(d), d.token);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 200) {
            EXPECT_NE(r.body.find(c.fragment), std::string::npos) << r.body;
        } else {
            // The fragment is looked for in the decoded message. In the raw body the quotes around
            // "requestKey" are escaped with backslashes, and the fragment would not match.
            const std::string message = errorOf(r);
            EXPECT_NE(message.find(c.fragment), std::string::npos) << r.body;
        }
        expectClean(r.body);
        // Counted after each case, so the trace names the case that let a plot through.
        EXPECT_EQ(server().count("SELECT COUNT(*) FROM parcela WHERE NOMBRE = 'NO DEBE QUEDAR'"),
                  0);
    }
    // Refused applies leave no request key behind.
    EXPECT_EQ(server().count("SELECT COUNT(*) FROM peticion WHERE ID_USUARIO = '" + d.userId + "'"),
              0);
}

// A delta under a new rain gauge of the user's: the part under test is a reading.
std::string gaugeBody(const Demo& d, json reading) {
    // Gauge and plot hang side by side under the user, with the reading as record 3. An empty
    // field in the reading must therefore also stop the plot, which lies in another branch of the
    // tree; the plot is what the test counts.
    json gauge = insert(2, {{"ID_PLUVIOMETRO", guid()}, {"NOMBRE", "NO DEBE QUEDAR"}},
                        {{"dtsLluvias", {std::move(reading)}}});
    json plot = insert(1, {{"ID_PARCELA", guid()}, {"NOMBRE", "NO DEBE QUEDAR"}});
    return json{
        {"maxErrors", -1},
        {"delta",
         {{"rows",
           {none(0, {{"ID_USUARIO", d.userId}},
                 {{"dtsParcelas", {std::move(plot)}}, {"dtsPluviometros", {std::move(gauge)}}})}}}}}
        .dump();
}

// Adds a new key and the record number that plotWithIrrigation leaves free, so a case lists only
// the fields it is about. The values must be an object.
json irrigation(json values) {
    values["ID_RIEGO"] = guid();
    return insert(4, std::move(values));
}
json reading(json values) {
    values["ID_LLUVIA"] = guid();
    return insert(3, std::move(values));
}

// Unlike the fragments of the table above, the message is compared whole, record number and kind
// included.
struct RequiredCase {
    const char* what;
    std::function<std::string(const Demo&)> body;
    const char* message;  // empty: the delta is whole and is kept
};

// What no grower could mean is refused whole, naming the record and the
// field; the same records with their fields are kept.
TEST_P(Refusals, ARequiredFieldLeftEmptyRefusesTheDeltaNamingRecordAndField) {
    const Demo d = demo();
    const json ini = {{"INI", "2020-03-02T07:00:00"}, {"LAMINA", 3.5}};
    const RequiredCase cases[] = {
        {"irrigation without its start",
         [](const Demo& d) {
             return applyBody(d, plotWithIrrigation(irrigation({{"LAMINA", 3.5}})));
         },
         "El campo obligatorio INI queda vacío en el registro 4 de riego"},
        {"irrigation whose start is null",
         [](const Demo& d) {
             // A field sent as null gives the same message as one left out. LAMINA is missing here
             // as well, but the message expected is the one about INI.
             return applyBody(d, plotWithIrrigation(irrigation({{"INI", nullptr}})));
         },
         "El campo obligatorio INI queda vacío en el registro 4 de riego"},
        {"an update that empties an irrigation's start",
         [](const Demo& d) {
             // None of these ids is stored, so the refusal has to come from reading the delta,
             // before any row is looked up. The records above the irrigation are unchanged, so the
             // check must go down through them.
             return applyBody(
                 d, none(2, {{"ID_PARCELA", guid()}, {"NOMBRE", "Lote"}},
                         {{"dtsSiembras",
                           {none(3, {{"ID_SIEMBRA", guid()}},
                                 {{"dtsRiegos",
                                   {update(4, {{"ID_RIEGO", guid()}}, {{"INI", nullptr}})}}})}}}));
         },
         "El campo obligatorio INI queda vacío en el registro 4 de riego"},
        {"reading without its date",
         [](const Demo& d) {
             return gaugeBody(d, reading({{"PP", 4.5}}));
         },
         "El campo obligatorio FECHA queda vacío en el registro 3 de lluvia"},
        {"reading without its depth",
         [](const Demo& d) {
             return gaugeBody(d, reading({{"FECHA", "2020-03-02T00:00:00"}}));
         },
         "El campo obligatorio PP queda vacío en el registro 3 de lluvia"},
        {"plot without a name",
         [](const Demo& d) {
             return applyBody(d, insert(2, {{"ID_PARCELA", guid()}, {"SUPERFICIE", 3.0}}));
         },
         "El campo obligatorio NOMBRE queda vacío en el registro 2 de parcela"},
        {"plot named with blanks",
         [](const Demo& d) {
             // The text has three characters, but blanks alone count as empty for a name.
             return applyBody(d, insert(2, {{"ID_PARCELA", guid()}, {"NOMBRE", "   "}}));
         },
         "El campo obligatorio NOMBRE queda vacío en el registro 2 de parcela"},
        {"an update that empties a plot's name",
         [](const Demo& d) {
             return applyBody(
                 d, update(2, {{"ID_PARCELA", guid()}, {"NOMBRE", "Lote"}}, {{"NOMBRE", nullptr}}));
         },
         "El campo obligatorio NOMBRE queda vacío en el registro 2 de parcela"},
        {"a whole irrigation",
         [ini](const Demo& d) { return applyBody(d, plotWithIrrigation(irrigation(ini))); }, ""},
        {"a whole reading",
         [](const Demo& d) {
             // A depth of 0.0 is a value, not an empty field, so the reading is whole and must be
             // kept.
             return gaugeBody(d, reading({{"FECHA", "2020-03-02T00:00:00"}, {"PP", 0.0}}));
         },
         ""},
    };
    for (const RequiredCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string body = c.body(d);
        const bool whole = std::string_view(c.message).empty();
        // The replacement changes the name of the plot and, in a gauge body, of the gauge too.
        if (whole) {  // kept: under a name of its own, so the check below still means something
            body = std::regex_replace(body, std::regex("NO DEBE QUEDAR"), "QUEDA");
        }
        const RawReply r = rawPost(server().port(), kApply, body, d.token);
        if (whole) {
            EXPECT_EQ(r.status, 200) << r.body;
            EXPECT_EQ(json::parse(r.body)["errors"], json::array()) << r.body;
        } else {
            EXPECT_EQ(r.status, 400) << r.body;
            EXPECT_EQ(errorOf(r), c.message);
        }
        EXPECT_EQ(server().count("SELECT COUNT(*) FROM parcela WHERE NOMBRE = 'NO DEBE QUEDAR'"),
                  0);
        // The count covers the whole table, not just this user's rows. No other test may store an
        // irrigation without its start on this server.
        EXPECT_EQ(server().count("SELECT COUNT(*) FROM riego WHERE INI IS NULL"), 0);
        EXPECT_EQ(server().count("SELECT COUNT(*) FROM lluvia WHERE FECHA IS NULL OR PP IS NULL"),
                  0);
    }
}

// Values an older server let in stay readable, and the model's answers made
// from them carry no number JSON has not.
TEST_P(Refusals, AbsurdStoredValuesNeverReachAnAnswerAsInfinity) {
    // A grower of its own takes the spoiled rows, so the demo grower's tree stays usable by the
    // other tests.
    auto c = newUser(server());
    const std::string plot = guid(), sowing = guid(), riego = guid();
    const Demo d = demo();
    // The rows are first stored with ordinary values through the server, which would refuse the
    // absurd ones. SQL then spoils them directly in the database.
    json r = insert(4, {{"ID_RIEGO", riego}, {"INI", "2020-04-01T07:00:00"}, {"LAMINA", 9.0}});
    json s = insert(3,
                    {{"ID_SIEMBRA", sowing},
                     {"FECHA", "2020-03-02T00:00:00"},
                     {"ID_TIPO", d.tipoId},
                     {"HUMEDAD", 70}},
                    {{"dtsRiegos", {r}}});
    json p = insert(2,
                    {{"ID_PARCELA", plot},
                     {"NOMBRE", "Lote"},
                     {"ID_ESTACION", "301"},
                     {"HA", 0.14},
                     {"SUPERFICIE", 20.0}},
                    {{"dtsSiembras", {s}}});
    ASSERT_TRUE(c->apply(
        {{"rows", {none(0, {{"ID_USUARIO", c->userId}}, {{"dtsParcelas", {p}}})}}})["committed"]);
    const std::string token = c->connection.sessionToken().toStdString();
    // The same sowing is asked about with 0 days and with 365, so both the recalculated and the
    // forecast part of the answer meet the stored value.
    auto lamina = [&](int dias) {
        return json{
            {"params", {param("idSiembra", "widetext", sowing), param("dias", "int32", dias)}}}
            .dump();
    };
    // The period is the single day 2020-03-01 at station 101, the very row that the last case
    // inserts. That row stays in the shared database; the requests in the table above name station
    // 301.
    const std::string clima = json{
        {"params",
         {param("idTipo", "widetext", d.tipoId), param("idEstacion", "widetext", "101"),
          param("ini", "datetime", "2020-03-01T00:00:00"),
          param("fin", "datetime", "2020-03-01T00:00:00"), param("tmin", "double", 10.0),
          param("tmax", "double",
                30.0)}}}.dump();

    // Each step adds its absurd value to those before it.
    struct Stored {
        const char* what;
        std::vector<std::string> sql;
        std::string method, body;
        int status;
    };
    // The order counts. The second case runs no SQL and relies on the irrigation spoiled by the
    // first; from the third on the available water is spoiled too. Where the model cannot give a
    // sound number the answer is 422, an error the client can read, and not a 200 with infinity in
    // it.
    const Stored cases[] = {
        // The soil cannot hold more than its capacity: the model's answers stay sound.
        {"an irrigation of 1e308 cm, recalculated",
         {"UPDATE riego SET LAMINA = 1e308 WHERE ID_RIEGO = '" + riego + "'"},
         "GetLamina",
         lamina(0),
         200},
        {"an irrigation of 1e308 cm, forecast", {}, "GetLamina", lamina(365), 200},
        {"available water of 1e308",
         {"UPDATE parcela SET HA = 1e308 WHERE ID_PARCELA = '" + plot + "'"},
         "GetLamina",
         lamina(0),
         422},
        {"a maximum temperature of 1e308",
         {"INSERT INTO clima (ID_ESTACION, FECHA, TMAX, TMIN) VALUES (101, '2020-03-01', 1e308, "
          "10)",
          "UPDATE estacion SET CLIMA_VERSION = CLIMA_VERSION + 1 WHERE ID_ESTACION = 101"},
         "GetClima",
         clima,
         422},
    };
    for (const Stored& st : cases) {
        SCOPED_TRACE(st.what);
        for (const std::string& sql : st.sql) {
            QSqlQuery q(server().sql());
            ASSERT_TRUE(q.exec(QString::fromStdString(sql))) << sql;
        }
        // The grower's tree is fetched at every step, so the spoiled row must still be readable
        // even when the model refuses to calculate with it.
        const RawReply tree =
            rawPost(server().port(), "/datasnap/db/0/providers/dspUsuario/fetch",
                    json{{"params", {param("ID_USUARIO", "text", c->userId)}}}.dump(), token);
        EXPECT_EQ(tree.status, 200);
        // Parsing is the check itself: bare inf or nan is not JSON and makes the parser throw,
        // while 1e308 still fits a double and passes.
        EXPECT_NO_THROW(json::parse(tree.body));
        const RawReply r = rawPost(server().port(), method(st.method), st.body, token);
        EXPECT_EQ(r.status, st.status) << r.body;
        EXPECT_NO_THROW(json::parse(r.body)) << r.body;
        expectClean(r.body);
    }
}

// ---- request keys --------------------------------------------------------------------------

json rootDelta(const std::string& userId, json plots) {
    return {{"rows", {none(0, {{"ID_USUARIO", userId}}, {{"dtsParcelas", std::move(plots)}})}}};
}

// The key stands beside the changes, not inside the delta. maxErrors is part of what the server
// compares when a key comes again, so a repeat has to send the same value.
std::string keyed(const std::string& key, const json& delta, int maxErrors = 0) {
    return json{{"requestKey", key}, {"maxErrors", maxErrors}, {"delta", delta}}.dump();
}

// A plot may name only a rain gauge of its own user's. Another grower's gauge
// is refused at apply, for a new plot and for a changed one; a gauge created
// in the same change set, or not yet stored, is the grower's own.
TEST_P(Refusals, APlotNamingAnotherUsersRainGaugeIsRefused) {
    const Demo d = demo();
    auto other = newUser(server());
    const std::string foreign = guid();
    {
        const json body = {
            {"maxErrors", -1},
            {"delta",
             {{"rows",
               {none(0, {{"ID_USUARIO", other->userId}},
                     {{"dtsPluviometros",
                       {insert(1, {{"ID_PLUVIOMETRO", foreign}, {"NOMBRE", "Ajeno"}})}}})}}}}};
        // Sent with the other grower's token, since the gauge must belong to that user for the
        // cases below to mean anything.
        const RawReply r = rawPost(server().port(), kApply, body.dump(),
                                   other->connection.sessionToken().toStdString());
        ASSERT_EQ(r.status, 200) << r.body;
        ASSERT_TRUE(json::parse(r.body)["errors"].empty()) << r.body;
    }
    const std::string plotId = guid();
    {
        const json body = {
            {"maxErrors", -1},
            {"delta",
             {{"rows",
               {none(0, {{"ID_USUARIO", d.userId}},
                     {{"dtsParcelas",
                       {insert(1, {{"ID_PARCELA", plotId}, {"NOMBRE", "Propia"}})}}})}}}}};
        ASSERT_EQ(rawPost(server().port(), kApply, body.dump(), d.token).status, 200);
    }
    const std::string ownGauge = guid();
    struct Case {
        const char* what;
        json plot;
        json gauges;
        bool refused;
    };
    // The order matters: the third case creates the gauge that the fourth one names. The second
    // and fourth change the same plot, so the count at the end shows that only the permitted
    // change took hold.
    const std::vector<Case> cases = {
        {"a new plot on another user's gauge",
         insert(
             1,
             {{"ID_PARCELA", guid()}, {"NOMBRE", "NO DEBE QUEDAR"}, {"ID_PLUVIOMETRO", foreign}}),
         json::array(), true},
        {"a plot changed to another user's gauge",
         update(1, {{"ID_PARCELA", plotId}}, {{"ID_PLUVIOMETRO", foreign}}), json::array(), true},
        {"a new plot on a gauge created beside it",
         insert(1, {{"ID_PARCELA", guid()},
                    {"NOMBRE", "Con su pluviómetro"},
                    {"ID_PLUVIOMETRO", ownGauge}}),
         json::array({insert(2, {{"ID_PLUVIOMETRO", ownGauge}, {"NOMBRE", "Propio"}})}), false},
        {"a plot changed to the grower's own gauge",
         update(1, {{"ID_PARCELA", plotId}}, {{"ID_PLUVIOMETRO", ownGauge}}), json::array(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json nested = {{"dtsParcelas", {c.plot}}};
        // In the third case the plot is listed before the gauge it names, so the server has to
        // look for the gauge in the delta as well as in the database.
        if (!c.gauges.empty()) nested["dtsPluviometros"] = c.gauges;
        const json body = {{"maxErrors", -1},
                           {"delta", {{"rows", {none(0, {{"ID_USUARIO", d.userId}}, nested)}}}}};
        const RawReply r = rawPost(server().port(), kApply, body.dump(), d.token);
        // This refusal belongs to one record, not to the request: the status is 200 and the reason
        // stands in "errors". The malformed deltas of the earlier tests get a 400 instead.
        ASSERT_EQ(r.status, 200) << r.body;
        const json errors = json::parse(r.body)["errors"];
        if (c.refused) {
            ASSERT_EQ(errors.size(), 1u) << r.body;
            EXPECT_EQ(errors[0]["message"],
                      "El pluviómetro indicado para la parcela no es uno de sus pluviómetros");
        } else {
            EXPECT_TRUE(errors.empty()) << r.body;
        }
        expectClean(r.body);
    }
    EXPECT_EQ(server().count("SELECT COUNT(*) FROM parcela WHERE NOMBRE = 'NO DEBE QUEDAR'"), 0);
    EXPECT_EQ(
        server().count("SELECT COUNT(*) FROM parcela WHERE ID_PLUVIOMETRO = '" + foreign + "'"), 0);
    EXPECT_EQ(server().count("SELECT COUNT(*) FROM parcela WHERE ID_PARCELA = '" + plotId +
                             "' AND ID_PLUVIOMETRO = '" + ownGauge + "'"),
              1);
}

TEST_P(Refusals, AnApplySentAgainWithItsKeyIsAnsweredAsBeforeAndAppliedOnce) {
    auto c = newUser(server());
    const std::string token = c->connection.sessionToken().toStdString();
    const std::string key = guid(), plot = guid();
    const json delta =
        rootDelta(c->userId, {insert(1, {{"ID_PARCELA", plot}, {"NOMBRE", "Una vez"}})});
    const RawReply first = rawPost(server().port(), kApply, keyed(key, delta), token);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(json::parse(first.body), json::parse(R"({"committed":true,"errors":[]})"));
    // As a client whose answer was lost: the same key and the same changes.
    const RawReply again = rawPost(server().port(), kApply, keyed(key, delta), token);
    EXPECT_EQ(again.status, 200);
    // The two answers are compared as raw text. Applied a second time, the insert would meet its
    // own ID_PARCELA and come back with committed false, as the clash further down does.
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(server().count("SELECT COUNT(*) FROM parcela WHERE ID_PARCELA = '" + plot + "'"), 1);

    // The same key with other changes is a client's mistake, not a repeat.
    const json other =
        rootDelta(c->userId, {insert(1, {{"ID_PARCELA", guid()}, {"NOMBRE", "Lote"}})});
    // Two ways to differ under one key: another delta with the same maxErrors, and the same delta
    // with maxErrors 3 in place of 0. Both count as other changes.
    for (const std::string& body : {keyed(key, other), keyed(key, delta, 3)}) {
        const RawReply r = rawPost(server().port(), kApply, body, token);
        EXPECT_EQ(r.status, 409) << r.body;
        EXPECT_EQ(errorOf(r), "La clave de petición ya se usó con otros cambios");
    }
    // Keys are the user's own: another grower's same key is another request.
    auto stranger = newUser(server());
    const RawReply theirs =
        rawPost(server().port(), kApply,
                keyed(key, rootDelta(stranger->userId,
                                     {insert(1, {{"ID_PARCELA", guid()}, {"NOMBRE", "Lote"}})})),
                stranger->connection.sessionToken().toStdString());
    EXPECT_EQ(theirs.status, 200) << theirs.body;
    EXPECT_TRUE(json::parse(theirs.body)["committed"]);

    // An apply that kept nothing is not remembered: once fixed it goes through.
    const std::string later = guid();
    // The insert reuses the id of the plot stored above, so it must fail. The request is well
    // formed, so the answer is a 200 that says committed false.
    const json clash =
        rootDelta(c->userId, {insert(1, {{"ID_PARCELA", plot}, {"NOMBRE", "Lote"}})});
    const RawReply refused = rawPost(server().port(), kApply, keyed(later, clash), token);
    ASSERT_EQ(refused.status, 200);
    EXPECT_FALSE(json::parse(refused.body)["committed"]);
    EXPECT_EQ(server().count("SELECT COUNT(*) FROM peticion WHERE CLAVE = '" + later + "'"), 0);
}

TEST_P(Refusals, OldRequestKeysAreForgotten) {
    auto c = newUser(server());
    const long long now = QDateTime::currentSecsSinceEpoch();
    // CREADA holds seconds, so the ages become 31 * 86400 = 2678400 and 29 * 86400 = 2505600
    // seconds before now. The two lie on either side of the age at which keys are dropped, with a
    // day or so to spare.
    for (const auto& [key, age] :
         {std::pair<std::string, long long>{"VIEJA", 31}, {"RECIENTE", 29}}) {
        QSqlQuery q(server().sql());
        q.prepare(
            "INSERT INTO peticion (ID_USUARIO, BASE, CLAVE, HUELLA, RESPUESTA, CREADA)"
            " VALUES (?, 0, ?, 'x', '{}', ?)");
        q.addBindValue(QString::fromStdString(c->userId));
        q.addBindValue(QString::fromStdString(key));
        q.addBindValue(now - age * 86400);
        ASSERT_TRUE(q.exec());
    }
    // A process that has not cleaned yet does so at its first keyed apply.
    auto second = server().secondProcess();
    second->start();
    Client through(second->port());
    through.login(c->loginName, "clave");
    const RawReply r = rawPost(
        second->port(), kApply,
        keyed(guid(),
              rootDelta(c->userId, {insert(1, {{"ID_PARCELA", guid()}, {"NOMBRE", "Lote"}})})),
        through.connection.sessionToken().toStdString());
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(server().count("SELECT COUNT(*) FROM peticion WHERE CLAVE = 'VIEJA'"), 0);
    EXPECT_EQ(server().count("SELECT COUNT(*) FROM peticion WHERE CLAVE = 'RECIENTE'"), 1);
}

// Sends every body at once from its own thread, half through each server.
std::vector<RawReply> together(const std::vector<int>& ports,
                               const std::vector<std::string>& bodies,
                               const std::vector<std::string>& tokens, int repeat = 1) {
    // The vector has its full size before any thread starts, and each thread writes only its own
    // slots, so no lock is needed. Slot i * repeat + k holds answer k of body i: with repeat 6,
    // the fourth answer of body 2 is slot 15. Replies thus come back in the order of the bodies,
    // not of arrival.
    std::vector<RawReply> replies(bodies.size() * static_cast<size_t>(repeat));
    std::mutex m;
    std::condition_variable go;
    bool started = false;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < bodies.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds only because every thread is joined before this
        // function returns.
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(m);
                // The condition lets a thread that arrives after the notification go straight on,
                // and sends one that woke for no reason back to waiting.
                go.wait(lock, [&] { return started; });
            }
            // The port depends on the body's index, not on the repeat: even bodies stay with the
            // first port and odd ones with the second when there are two. Callers must line up
            // their tokens with this.
            for (int k = 0; k < repeat; ++k)
                replies[i * static_cast<size_t>(repeat) + static_cast<size_t>(k)] =
                    rawPost(ports[i % ports.size()], kApply, bodies[i], tokens[i]);
        });
    }
    {
        std::lock_guard<std::mutex> lock(m);
        // Set under the mutex, so no thread can check the flag and then miss the notification that
        // follows.
        started = true;
    }
    go.notify_all();
    for (std::thread& t : threads) t.join();
    return replies;
}

TEST_P(Refusals, TwoServersGivenOneKeyAtOnceApplyItOnce) {
    auto second = server().secondProcess();
    second->start();
    auto c = newUser(server());
    Client other(second->port());
    other.login(c->loginName, "clave");
    const std::string key = guid(), plot = guid();
    const std::string body = keyed(
        key, rootDelta(c->userId, {insert(1, {{"ID_PARCELA", plot}, {"NOMBRE", "Carrera"}})}));
    const std::vector<std::string> tokens = {c->connection.sessionToken().toStdString(),
                                             other.connection.sessionToken().toStdString()};
    std::vector<std::string> bodies(8, body), each;
    // The same i % 2 as in together, so each request carries the token obtained from the server it
    // is sent to.
    for (size_t i = 0; i < bodies.size(); ++i) each.push_back(tokens[i % 2]);
    const auto replies = together({server().port(), second->port()}, bodies, each);
    for (const RawReply& r : replies) {
        EXPECT_EQ(r.status, 200) << r.body;
        // All eight get the answer of a success, including the seven whose changes were not the
        // ones applied. None may see a clash over the plot's id or a message about the key.
        EXPECT_EQ(r.body, R"({"committed":true,"errors":[]})");
    }
    EXPECT_EQ(server().count("SELECT COUNT(*) FROM parcela WHERE ID_PARCELA = '" + plot + "'"), 1);
    EXPECT_EQ(server().count("SELECT COUNT(*) FROM peticion WHERE CLAVE = '" + key + "'"), 1);
}

TEST_P(Refusals, OneNewKeyInsertedThroughTwoServersAtOnceIsKeptOnce) {
    auto second = server().secondProcess();
    second->start();
    // Different growers, so nothing but the key's uniqueness stands between them.
    std::vector<std::unique_ptr<Client>> growers;
    // Growers alternate between the two processes in the order together uses, so each one posts to
    // the server it logged in to.
    for (int i = 0; i < 8; ++i) growers.push_back(newUser(i % 2 ? *second : server()));
    const std::string plot = guid();
    std::vector<std::string> bodies, tokens;
    for (const auto& g : growers) {
        // No request key is sent. The key that all eight fight over is the ID_PARCELA of the new
        // plot.
        bodies.push_back(json{
            {"maxErrors", 0},
            {"delta", rootDelta(g->userId, {insert(1, {{"ID_PARCELA", plot}, {"NOMBRE", "Mía"}})})}}
                             .dump());
        tokens.push_back(g->connection.sessionToken().toStdString());
    }
    const auto replies = together({server().port(), second->port()}, bodies, tokens);
    int kept = 0;
    for (const RawReply& r : replies) {
        SCOPED_TRACE(r.body);
        ASSERT_EQ(r.status, 200);
        expectClean(r.body);
        const json a = json::parse(r.body);
        // Exactly one of the eight commits. The other seven each get a single readable error
        // naming the id, even where the clash is noticed only when the database rejects the
        // insert.
        if (a["committed"]) {
            ++kept;
            continue;
        }
        ASSERT_EQ(a["errors"].size(), 1u);
        EXPECT_EQ(a["errors"][0]["message"], "Ya existe un registro con la clave " + plot);
    }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(server().count("SELECT COUNT(*) FROM parcela WHERE ID_PARCELA = '" + plot + "'"), 1);
}

// One grower on two computers, each sending changes to the same two plots in
// the opposite order, through two server processes.
TEST_P(Refusals, ConcurrentAppliesOfOneUserNeverFailInternally) {
    auto second = server().secondProcess();
    second->start();
    auto c = newUser(server());
    Client other(second->port());
    other.login(c->loginName, "clave");
    const std::string a = guid(), b = guid();
    ASSERT_TRUE(c->apply(
        rootDelta(c->userId, {insert(1, {{"ID_PARCELA", a}, {"NOMBRE", "A"}}),
                              insert(2, {{"ID_PARCELA", b}, {"NOMBRE", "B"}})}))["committed"]);
    std::vector<std::string> bodies, tokens;
    for (int i = 0; i < 8; ++i) {
        json first = update(1, {{"ID_PARCELA", a}}, {{"NOMBRE", "A" + std::to_string(i)}});
        json then = update(2, {{"ID_PARCELA", b}}, {{"NOMBRE", "B" + std::to_string(i)}});
        // Requests 0, 1, 4 and 5 change A and then B; 2, 3, 6 and 7 change B and then A. As odd
        // numbers go to the second process, each process gets both orders. Two transactions taking
        // the same rows in opposite order can block each other, which is the situation wanted
        // here.
        if (i % 4 >= 2) std::swap(first, then);
        bodies.push_back(json{{"maxErrors", 0},
                              {"delta", rootDelta(c->userId, {std::move(first), std::move(then)})}}
                             .dump());
        tokens.push_back((i % 2 ? other.connection : c->connection).sessionToken().toStdString());
    }
    // Eight threads of six requests each give 48 replies, so the two orders have many chances to
    // meet.
    const auto replies = together({server().port(), second->port()}, bodies, tokens, 6);
    for (const RawReply& r : replies) {
        SCOPED_TRACE(r.body);
        EXPECT_EQ(r.status, 200);
        expectClean(r.body);
        // The names the plots end up with are not checked, since which request comes last is not
        // determined.
        EXPECT_EQ(r.body, R"({"committed":true,"errors":[]})");
    }
}

// The backend's name becomes part of the test's name, where GoogleTest accepts only letters,
// digits and underscores and needs each name to be unique.
INSTANTIATE_TEST_SUITE_P(Backends, Refusals, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return std::string(backendName(info.param)); });

}  // namespace
