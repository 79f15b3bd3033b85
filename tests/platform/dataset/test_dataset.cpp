#include <gtest/gtest.h>

#include "dataset/dataerror.h"
#include "dataset/values.h"
#include "fixtures.h"

using ds::Dataset;
using State = ds::Dataset::State;
using fx::json;

namespace {

class TreeTest : public ::testing::Test {
  protected:
    fx::Tree t;
    void SetUp() override { t.usuario.open(); }
};

std::vector<std::string> opsOf(const json& rows) {
    std::vector<std::string> ops;
    for (const json& r : rows) ops.push_back(r["op"].get<std::string>());
    return ops;
}

}  // namespace

TEST_F(TreeTest, NestedSetsShowTheChildrenOfTheMastersCurrentRecord) {
    EXPECT_EQ(t.parcela.recordCount(), 2);
    EXPECT_EQ(t.siembra.recordCount(), 2);
    EXPECT_EQ(t.riego.recordCount(), 2);
    EXPECT_EQ(t.riego.value("ID_RIEGO").toString(), "R1");

    t.siembra.next();  // S2 has no irrigations
    EXPECT_TRUE(t.riego.isEmpty());
    t.parcela.next();  // P2 has no sowings
    EXPECT_TRUE(t.siembra.isEmpty());
    EXPECT_TRUE(t.riego.isEmpty());
    EXPECT_EQ(t.riego.state(), State::Browse);
    t.parcela.first();
    EXPECT_EQ(t.siembra.value("nombre").toString(), "Maíz") << "lookup ignores letter case";
}

TEST_F(TreeTest, InsertingInANestedSetPutsEveryMasterIntoEditingButDeletingDoesNot) {
    t.riego.append();
    EXPECT_EQ(t.riego.state(), State::Insert);
    EXPECT_EQ(t.siembra.state(), State::Edit);
    EXPECT_EQ(t.parcela.state(), State::Edit);
    EXPECT_EQ(t.usuario.state(), State::Edit);
    EXPECT_FALSE(t.riego.field("ID_RIEGO").isNull()) << "the key comes before anything is typed";
    t.riego.post();
    t.usuario.post();
    EXPECT_EQ(t.parcela.state(), State::Browse);
    EXPECT_EQ(t.riego.state(), State::Browse) << "posting a master posts its open details";

    t.riego.first();
    t.riego.remove();
    EXPECT_EQ(t.siembra.state(), State::Browse);
    EXPECT_EQ(t.parcela.state(), State::Browse);
}

TEST_F(TreeTest, CancellingAMasterCancelsOpenEditsBelowButKeepsPostedOnes) {
    t.riego.append();
    t.riego.setValue("HORAS", 3);
    t.riego.post();  // posted and pending
    t.riego.append();
    t.riego.setValue("HORAS", 9);  // still open
    EXPECT_EQ(t.riego.recordCount(), 4);

    t.parcela.cancel();
    EXPECT_EQ(t.parcela.state(), State::Browse);
    EXPECT_EQ(t.riego.state(), State::Browse);
    EXPECT_EQ(t.riego.recordCount(), 3) << "the open insert is gone, the posted one stays";
    EXPECT_EQ(t.usuario.changeCount(), 1);
}

TEST_F(TreeTest, CancelRestoresAnEditedRecord) {
    t.parcela.edit();
    t.parcela.setValue("NOMBRE", "Otro");
    t.parcela.cancel();
    EXPECT_EQ(t.parcela.value("NOMBRE").toString(), "Norte");
    EXPECT_EQ(t.usuario.changeCount(), 0);
}

TEST_F(TreeTest, MovingAMasterPostsTheOpenEditBelow) {
    t.riego.edit();
    t.riego.setValue("HORAS", 7);
    t.parcela.next();
    EXPECT_EQ(t.riego.state(), State::Browse);
    EXPECT_EQ(t.parcela.state(), State::Browse);
    t.parcela.first();
    EXPECT_DOUBLE_EQ(t.riego.field("HORAS").asFloat(), 7);
    EXPECT_EQ(t.riego.updateStatus(), ds::UpdateStatus::Modified);
}

TEST_F(TreeTest, AChangeLogOverThreeLevelsGoesInOneCallAndARefusedRecordStaysPending) {
    // A new irrigation (level 3), an edited sowing (level 2), a deleted plot (level 1).
    t.riego.append();
    t.riego.setValue("HORAS", 4);
    t.riego.post();
    const QString newRiego = t.riego.value("ID_RIEGO").toString();
    t.siembra.edit();
    t.siembra.setValue("NOMBRE", "Maíz tardío");
    t.siembra.post();
    t.parcela.last();
    t.parcela.remove();
    ASSERT_EQ(t.usuario.changeCount(), 3);

    // The server refuses the sowing's change.
    t.provider.answers.push_back(
        json{{"committed", true},
             {"errors",
              json::array({{{"id", 0}, {"message", "Modificado por otro"}, {"action", "skip"}}})}});
    const json delta = json::parse(t.usuario.delta().toStdString());
    const json& user = delta["rows"][0];
    ASSERT_EQ(user["op"], "none");
    const json& plots = user["nested"]["dtsParcelas"];
    ASSERT_EQ(opsOf(plots), (std::vector<std::string>{"none", "delete"}));
    const json& sowing = plots[0]["nested"]["dtsSiembras"][0];
    EXPECT_EQ(sowing["op"], "update");
    EXPECT_EQ(sowing["original"]["NOMBRE"], "Maíz");
    EXPECT_EQ(sowing["values"], (json{{"NOMBRE", "Maíz tardío"}}));
    const json& irrigation = sowing["nested"]["dtsRiegos"][0];
    EXPECT_EQ(irrigation["op"], "insert");
    EXPECT_EQ(irrigation["values"]["ID_RIEGO"], newRiego.toStdString());
    EXPECT_FALSE(irrigation["values"].contains("VOLUMEN")) << "calculated fields never travel";
    t.provider.answers.back()["errors"][0]["id"] = sowing["id"];

    std::vector<QString> shown;
    ds::ReconcileAction seen = ds::ReconcileAction::Cancel;
    t.siembra.onReconcileError = [&](Dataset& d, const ds::ReconcileError& e, ds::UpdateStatus kind,
                                     ds::ReconcileAction& action) {
        shown.push_back(d.name() + ": " + e.message);
        EXPECT_EQ(kind, ds::UpdateStatus::Modified);
        seen = action;
    };
    EXPECT_EQ(t.riego.applyUpdates(0), 1);
    EXPECT_EQ(t.provider.deltas.size(), 1u) << "one call for the whole tree";
    EXPECT_EQ(t.provider.maxErrors.back(), 0);
    EXPECT_EQ(shown, (std::vector<QString>{"cdsSiembra: Modificado por otro"}));
    EXPECT_EQ(seen, ds::ReconcileAction::Skip);
    EXPECT_EQ(t.usuario.changeCount(), 1) << "only the refused change is left";
    EXPECT_EQ(t.siembra.updateStatus(), ds::UpdateStatus::Modified);

    // The next send carries it again.
    t.usuario.applyUpdates(0);
    ASSERT_EQ(t.provider.deltas.size(), 2u);
    const json& again = t.provider.deltas.back()["rows"][0]["nested"]["dtsParcelas"];
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]["nested"]["dtsSiembras"][0]["op"], "update");
    EXPECT_EQ(t.usuario.changeCount(), 0);
}

TEST_F(TreeTest, AnUncommittedCallLeavesEverythingPending) {
    t.riego.append();
    t.riego.post();
    t.parcela.edit();
    t.parcela.setValue("NOMBRE", "Norte 2");
    t.parcela.post();
    t.provider.answers.push_back(
        json{{"committed", false}, {"errors", json::array({{{"id", 1}, {"message", "x"}}})}});
    int calls = 0;
    t.usuario.onReconcileError = [&](Dataset&, const ds::ReconcileError&, ds::UpdateStatus,
                                     ds::ReconcileAction& a) {
        ++calls;
        EXPECT_EQ(a, ds::ReconcileAction::Abort);
    };
    EXPECT_EQ(t.usuario.applyUpdates(0), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(t.usuario.changeCount(), 2);
}

TEST_F(TreeTest, AFailedCallChangesNothing) {
    t.parcela.edit();
    t.parcela.setValue("NOMBRE", "Norte 2");
    t.parcela.post();
    t.provider.failCall = true;
    EXPECT_THROW(t.usuario.applyUpdates(0), ds::DataError);
    EXPECT_EQ(t.usuario.changeCount(), 1);
}

TEST_F(TreeTest, AFailingNewRecordHandlerCancelsTheInsert) {
    t.parcela.next();
    t.siembra.onNewRecord = [](Dataset& d) { d.field("ID_NO_EXISTE").setValue(1); };
    try {
        t.siembra.insert();
        FAIL() << "expected the field-not-found error";
    } catch (const ds::DataError& e) {
        EXPECT_EQ(e.message(), "cdsSiembra: Field 'ID_NO_EXISTE' not found");
    }
    EXPECT_EQ(t.siembra.state(), State::Browse);
    EXPECT_TRUE(t.siembra.isEmpty());
    EXPECT_EQ(t.parcela.state(), State::Browse)
        << "the masters this insert put in editing are released";
    EXPECT_EQ(t.parcela.value("ID_PARCELA").toString(), "P2");
    EXPECT_EQ(t.usuario.changeCount(), 0);
}

TEST_F(TreeTest, ARequiredFieldLeftEmptyRefusesThePost) {
    t.parcela.append();
    t.parcela.setValue("ID_PARCELA", QVariant());
    try {
        t.parcela.post();
        FAIL();
    } catch (const ds::DataError& e) {
        EXPECT_EQ(e.message(), "El campo 'ID_PARCELA' debe tener un valor");
    }
    EXPECT_EQ(t.parcela.state(), State::Insert);
}

TEST_F(TreeTest, CalculatedFieldsFollowEveryEditBeforePost) {
    EXPECT_DOUBLE_EQ(t.riego.field("VOLUMEN").asFloat(), 360.0);
    std::vector<int> changed;
    QObject::connect(&t.riego, &Dataset::rowChanged, [&](int row) { changed.push_back(row); });
    t.riego.edit();
    t.riego.setValue("HORAS", 1);
    EXPECT_DOUBLE_EQ(t.riego.field("VOLUMEN").asFloat(), 72.0);
    EXPECT_FALSE(changed.empty());
    t.riego.setValue("GASTO", QVariant());
    EXPECT_TRUE(t.riego.field("VOLUMEN").isNull()) << "each calculation starts from all-empty";
    t.riego.cancel();
    EXPECT_DOUBLE_EQ(t.riego.field("VOLUMEN").asFloat(), 360.0);
    EXPECT_DOUBLE_EQ(t.riego.valueAt(1, t.riego.fieldIndex("VOLUMEN")).toDouble(), 72.0);
}

// One handler's field positions used on sets whose fields lie in other
// orders, one of them taken from its packet: each row is calculated from its
// own set's fields, however the calculations interleave, and a set without a
// named field is told so.
TEST(FieldPositions, FollowEachSetsLayout) {
    using ds::FieldKind;
    ds::FieldPositions posiciones{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    auto diferencia = [&](Dataset& d) {
        const std::vector<int>& p = posiciones.in(d);
        d.field(p[2]).setFloat(d.field(p[0]).asFloat() - d.field(p[1]).asFloat());
    };
    Dataset ab(QStringLiteral("ab")), ba(QStringLiteral("ba")), tomado(QStringLiteral("tomado"));
    ab.addField(ds::field("A", FieldKind::Double));
    ab.addField(ds::field("B", FieldKind::Double));
    ab.addField(ds::calcField("C", FieldKind::Double));
    ba.addField(ds::calcField("C", FieldKind::Double));
    ba.addField(ds::field("B", FieldKind::Double));
    ba.addField(ds::field("X", FieldKind::Text));
    ba.addField(ds::field("A", FieldKind::Double));
    for (Dataset* d : {&ab, &ba, &tomado}) d->onCalcFields = diferencia;
    ab.openPacket(R"({"fields":[{"name":"A","kind":"double"},{"name":"B","kind":"double"}],
                      "rows":[[10,1],[20,2]]})");
    ba.openPacket(R"({"fields":[{"name":"B","kind":"double"},{"name":"X","kind":"text"},
                                {"name":"A","kind":"double"}],
                      "rows":[[3,"x",30],[4,"y",40]]})");

    // Fields taken from the packet, without C until one is added.
    const QByteArray paquete =
        R"({"fields":[{"name":"Z","kind":"text"},{"name":"B","kind":"double"},
                      {"name":"A","kind":"double"}],
            "rows":[["z",5,50]]})";
    tomado.openPacket(paquete);
    try {
        posiciones.in(tomado);
        ADD_FAILURE() << "a set without C must be refused";
    } catch (const ds::DataError& e) {
        EXPECT_EQ(e.message(), "tomado: Field 'C' not found");
    }
    tomado.close();
    tomado.addField(ds::calcField("C", FieldKind::Double));
    tomado.openPacket(paquete);

    // Each row is calculated as it is first read, turn about between the sets.
    struct Caso {
        Dataset* set;
        int fila;
        double c;
    };
    const Caso casos[] = {{&ab, 0, 9},  {&ba, 0, 27}, {&tomado, 0, 45},
                          {&ab, 1, 18}, {&ba, 1, 36}, {&ab, 0, 9}};
    for (const Caso& k : casos)
        EXPECT_DOUBLE_EQ(k.set->valueAt(k.fila, k.set->fieldIndex("C")).toDouble(), k.c)
            << qPrintable(k.set->name()) << " fila " << k.fila;
}

TEST_F(TreeTest, CancelUpdatesRestoresTheFetchedTree) {
    t.parcela.edit();
    t.parcela.setValue("NOMBRE", "X");
    t.parcela.post();
    t.riego.append();
    t.riego.post();
    t.siembra.last();
    t.siembra.remove();
    t.usuario.cancelUpdates();
    EXPECT_EQ(t.usuario.changeCount(), 0);
    t.parcela.first();
    EXPECT_EQ(t.parcela.value("NOMBRE").toString(), "Norte");
    EXPECT_EQ(t.siembra.recordCount(), 2);
    t.siembra.first();
    EXPECT_EQ(t.riego.recordCount(), 2);
}

TEST_F(TreeTest, CursorAndLocate) {
    t.parcela.last();
    EXPECT_TRUE(t.parcela.eof());
    EXPECT_EQ(t.parcela.recNo(), 1);
    t.parcela.next();
    EXPECT_EQ(t.parcela.recNo(), 1);
    t.parcela.first();
    EXPECT_TRUE(t.parcela.bof());
    int visited = 0;
    for (t.parcela.first(); !t.parcela.eof(); t.parcela.next()) ++visited;
    EXPECT_EQ(visited, 2);
    EXPECT_TRUE(t.parcela.locate("nombre", "Sur"));
    EXPECT_EQ(t.parcela.recNo(), 1);
    EXPECT_FALSE(t.parcela.locate("NOMBRE", "sur")) << "values compare exactly";
    EXPECT_TRUE(t.parcela.locate("SUPERFICIE", "12.5")) << "the value is read as the field's kind";
    EXPECT_EQ(t.parcela.recNo(), 0);
}

TEST_F(TreeTest, ClosingTheRootDropsRowsAndChanges) {
    t.parcela.edit();
    t.parcela.setValue("NOMBRE", "X");
    t.parcela.post();
    t.usuario.close();
    EXPECT_FALSE(t.parcela.isActive());
    EXPECT_EQ(t.riego.recordCount(), 0);
    t.usuario.open();
    EXPECT_EQ(t.usuario.changeCount(), 0);
    EXPECT_EQ(t.parcela.value("NOMBRE").toString(), "Norte");
}

TEST_F(TreeTest, WritingOutsideEditingIsRefused) {
    EXPECT_THROW(t.parcela.setValue("NOMBRE", "x"), ds::DataError);
    EXPECT_THROW(t.parcela.field("NO_EXISTE"), ds::DataError);
}

// ---------------------------------------------------------------- aggregates

TEST(Aggregates, WeightedStrataOfTheWorkedExample) {
    fx::Strata s;
    // Texture with clay 30, sand 40, OM 2, bulk density 1.3 as the first stratum.
    const double cc = 0.3486 - 0.0018 * 40 + 0.0039 * 30 + 0.0228 * 2 - 0.0738 * 1.3;
    const double pmp = 0.0854 - 0.0004 * 40 + 0.0044 * 30 + 0.0122 * 2 - 0.0182 * 1.3;
    s.add(30.0, cc, pmp, 1 - 1.3 / 2.65);
    s.add(70.0, 0.25, 0.12, 0.45);
    const double ccPond = ds::variantToDouble(s.set.aggregateValue("CC_POND"));
    const double pmpPond = ds::variantToDouble(s.set.aggregateValue("PMP_POND"));
    EXPECT_NEAR(ccPond, 0.278, 0.0005);
    EXPECT_NEAR(pmpPond, 0.145, 0.0005);
    EXPECT_NEAR(ds::variantToDouble(s.set.aggregateValue("SAT_POND")), 0.468, 0.0005);
    const double haPond = ds::variantToDouble(s.set.aggregateValue("HA_POND"));
    EXPECT_NEAR(haPond, 0.133, 0.0005);
    EXPECT_NEAR(haPond, ccPond - pmpPond, 1e-12);
}

TEST(Aggregates, EmptyTableZeroThicknessAndEmptyOperands) {
    fx::Strata s;
    EXPECT_FALSE(s.set.aggregateValue("HA_POND").isValid()) << "no rows, no value";
    try {
        ds::variantToDouble(s.set.aggregateValue("HA_POND"));
        FAIL();
    } catch (const ds::DataError& e) {
        EXPECT_EQ(e.message(), "Falta un valor numérico");
    }
    s.add(0.0, 0.3, 0.1, 0.5);
    EXPECT_FALSE(s.set.aggregateValue("CC_POND").isValid()) << "a zero divisor gives no value";
    s.add(QVariant(), 0.3, 0.1, 0.5);
    EXPECT_FALSE(s.set.aggregateValue("CC_POND").isValid()) << "an empty thickness weighs nothing";
    s.add(50.0, 0.3, QVariant(), 0.5);
    EXPECT_NEAR(s.set.aggregateValue("CC_POND").toDouble(), 0.3, 1e-12);
    EXPECT_NEAR(s.set.aggregateValue("PMP_POND").toDouble(), 0.0, 1e-12)
        << "an empty operand reads as 0";
}

TEST(Aggregates, FollowPostsAndDeletesNotOpenEdits) {
    fx::Strata s;
    s.add(10.0, 0.2, 0.1, 0.4);
    EXPECT_NEAR(s.set.aggregateValue("CC_POND").toDouble(), 0.2, 1e-12);
    s.set.edit();
    s.set.setValue("CC", 0.4);
    EXPECT_NEAR(s.set.aggregateValue("CC_POND").toDouble(), 0.2, 1e-12);
    s.set.post();
    EXPECT_NEAR(s.set.aggregateValue("CC_POND").toDouble(), 0.4, 1e-12);
    s.set.append();
    s.set.setValue("ESPESOR", 10.0);
    EXPECT_NEAR(s.set.aggregateValue("CC_POND").toDouble(), 0.4, 1e-12);
    s.set.post();
    EXPECT_NEAR(s.set.aggregateValue("CC_POND").toDouble(), 0.2, 1e-12);
    s.set.remove();
    EXPECT_NEAR(s.set.aggregateValue("CC_POND").toDouble(), 0.4, 1e-12);
}

struct BadExpr {
    const char* text;
};
class AggregateSyntax : public ::testing::TestWithParam<BadExpr> {};
TEST_P(AggregateSyntax, IsRefusedWithAClearError) {
    fx::Strata s;
    EXPECT_THROW(s.set.addAggregate("X", GetParam().text), ds::DataError);
}
INSTANTIATE_TEST_SUITE_P(Cases, AggregateSyntax,
                         ::testing::Values(BadExpr{"SUM(ESPESOR"}, BadExpr{"SUM(NOPE)"},
                                           BadExpr{"ESPESOR + 1"}, BadExpr{"SUM(SUM(CC))"},
                                           BadExpr{"SUM(CC) +"}, BadExpr{"SUM(CC) $ 2"},
                                           BadExpr{""}));

TEST(Aggregates, ArithmeticAndPrecedence) {
    fx::Strata s;
    s.add(2.0, 3.0, 1.0, 0.0);
    s.add(4.0, 5.0, 1.0, 0.0);
    s.set.addAggregate("A", "SUM(ESPESOR) * 2 + -SUM(CC) / (1 + 1)");
    EXPECT_DOUBLE_EQ(s.set.aggregateValue("A").toDouble(), 12.0 - 4.0);
    s.set.addAggregate("B", "sum(ESPESOR * CC - PMP)");
    EXPECT_DOUBLE_EQ(s.set.aggregateValue("B").toDouble(), 2 * 3 - 1 + 4 * 5 - 1);
}

// Any number of listeners hear a post or a delete, before the owner's hook
// runs, so a hook that fails (a send to a server that is down) cannot keep
// them from knowing the record changed.
TEST_F(TreeTest, PostedAndRemovedReachEveryListenerBeforeTheHook) {
    std::vector<std::string> oidos;
    QObject::connect(&t.riego, &Dataset::posted, [&] { oidos.push_back("a:posted"); });
    QObject::connect(&t.riego, &Dataset::posted, [&] { oidos.push_back("b:posted"); });
    QObject::connect(&t.riego, &Dataset::removed, [&] { oidos.push_back("a:removed"); });
    t.riego.afterPost = [&](Dataset&) {
        oidos.push_back("hook:post");
        throw ds::DataError("servidor caído");
    };
    t.riego.afterDelete = [&](Dataset&) { oidos.push_back("hook:delete"); };
    t.riego.edit();
    t.riego.setValue("HORAS", 7.0);
    EXPECT_THROW(t.riego.post(), ds::DataError);
    t.riego.remove();
    EXPECT_EQ(oidos, (std::vector<std::string>{"a:posted", "b:posted", "hook:post", "a:removed",
                                               "hook:delete"}));
    EXPECT_EQ(t.riego.state(), State::Browse) << "posted, whatever the hook did";
}

// ---- a change log kept outside the tree

namespace {

// Every kind of pending change over the three levels: an edited plot, a new
// sowing under the unchanged P2 with an irrigation of its own, a new
// irrigation under S1 and a deleted one.
void editEverything(fx::Tree& t) {
    t.parcela.first();
    t.parcela.edit();
    t.parcela.setValue("SUPERFICIE", 13.75);
    t.parcela.post();
    t.riego.append();
    t.riego.setValue("HORAS", 4);
    t.riego.post();
    t.riego.first();
    t.riego.remove();
    t.parcela.last();
    t.siembra.append();
    t.siembra.setValue("NOMBRE", "Sorgo");
    t.siembra.post();
    t.riego.append();
    t.riego.setValue("HORAS", 1.5);
    t.riego.post();
}

// The fetched sample with the rows a committed send of editEverything left on the server.
json packetAfter(const json& delta) {
    json p = fx::Tree::samplePacket();
    json& plots = p["rows"][0][2];
    plots[0][2] = 13.75;
    json& riegosS1 = plots[0][3][0][2];
    riegosS1.erase(riegosS1.begin());
    const json& s1New = delta["rows"][0]["nested"]["dtsParcelas"][0]["nested"]["dtsSiembras"][0]
                             ["nested"]["dtsRiegos"][0]["values"];
    riegosS1.push_back(json::array({s1New["ID_RIEGO"], 4.0, nullptr}));
    const json& sowing = delta["rows"][0]["nested"]["dtsParcelas"][1]["nested"]["dtsSiembras"][0];
    const json& itsRiego = sowing["nested"]["dtsRiegos"][0]["values"];
    plots[1][3].push_back(
        json::array({sowing["values"]["ID_SIEMBRA"], "Sorgo",
                     json::array({json::array({itsRiego["ID_RIEGO"], 1.5, nullptr})})}));
    return p;
}

}  // namespace

TEST_F(TreeTest, ARestoredChangeLogSendsWhatTheLostSessionWouldHaveSent) {
    editEverything(t);
    const QByteArray lost = t.usuario.delta();
    const int pending = t.usuario.changeCount();

    struct Case {
        const char* name;
        bool serverHasIt;  // the send before the crash went through
    };
    for (const Case c :
         {Case{"nothing reached the server", false}, Case{"the server holds it already", true}}) {
        SCOPED_TRACE(c.name);
        fx::Tree fresh;
        if (c.serverHasIt)
            fresh.provider.packet =
                QByteArray::fromStdString(packetAfter(json::parse(lost.toStdString())).dump());
        fresh.usuario.open();
        fresh.usuario.restoreChanges(lost);
        EXPECT_EQ(fresh.usuario.changeCount(), pending);
        EXPECT_EQ(json::parse(fresh.usuario.delta().toStdString()),
                  json::parse(lost.toStdString()));
        // No record shows twice, and the restored values are what the person typed.
        fresh.parcela.last();
        ASSERT_EQ(fresh.siembra.recordCount(), 1);
        EXPECT_EQ(fresh.siembra.value("NOMBRE").toString(), "Sorgo");
        EXPECT_EQ(fresh.siembra.updateStatus(), ds::UpdateStatus::Inserted);
        EXPECT_EQ(fresh.riego.recordCount(), 1);
        fresh.parcela.first();
        EXPECT_DOUBLE_EQ(fresh.parcela.value("SUPERFICIE").toDouble(), 13.75);
        fresh.siembra.first();
        EXPECT_EQ(fresh.riego.recordCount(), 2) << "R1 deleted, the new one added";
        EXPECT_DOUBLE_EQ(fresh.riego.field("VOLUMEN").asFloat(), 2.0 * 10.0 * 3.6)
            << "calculated fields follow the restored rows";
    }
}

TEST_F(TreeTest, AnEditedRecordTheServerNoLongerHasComesBackForTheSendToTell) {
    t.parcela.first();
    t.parcela.edit();
    t.parcela.setValue("NOMBRE", "Norte 2");
    t.parcela.post();
    const QByteArray lost = t.usuario.delta();

    fx::Tree fresh;
    json p = fx::Tree::samplePacket();
    p["rows"][0][2].erase(p["rows"][0][2].begin());  // P1 deleted by someone else
    fresh.provider.packet = QByteArray::fromStdString(p.dump());
    fresh.usuario.open();
    ASSERT_EQ(fresh.parcela.recordCount(), 1);
    fresh.usuario.restoreChanges(lost);
    EXPECT_EQ(fresh.parcela.recordCount(), 2);
    EXPECT_TRUE(fresh.parcela.locate("ID_PARCELA", "P1"));
    EXPECT_EQ(fresh.parcela.value("NOMBRE").toString(), "Norte 2");
    EXPECT_EQ(fresh.parcela.updateStatus(), ds::UpdateStatus::Modified);
    EXPECT_EQ(json::parse(fresh.usuario.delta().toStdString()), json::parse(lost.toStdString()));
}

TEST_F(TreeTest, AcceptingALostSendLeavesOnlyWhatChangedSince) {
    editEverything(t);
    const QByteArray sent = t.usuario.delta();
    const json sentJson = json::parse(sent.toStdString());
    const std::string newSowing = sentJson["rows"][0]["nested"]["dtsParcelas"][1]["nested"]
                                          ["dtsSiembras"][0]["values"]["ID_SIEMBRA"];
    // After the send whose answer never came: the new sowing renamed, a plot edited.
    t.parcela.last();
    t.siembra.first();
    t.siembra.edit();
    t.siembra.setValue("NOMBRE", "Sorgo forrajero");
    t.siembra.post();
    t.parcela.first();
    t.parcela.edit();
    t.parcela.setValue("NOMBRE", "Norte B");
    t.parcela.post();

    t.usuario.acceptDelta(sent);
    const json next = json::parse(t.usuario.delta().toStdString());
    const json& plots = next["rows"][0]["nested"]["dtsParcelas"];
    ASSERT_EQ(opsOf(plots), (std::vector<std::string>{"update", "none"}));
    EXPECT_EQ(plots[0]["values"], (json{{"NOMBRE", "Norte B"}}));
    EXPECT_EQ(plots[0]["original"]["SUPERFICIE"], 13.75) << "the accepted change is the original";
    EXPECT_FALSE(plots[0].contains("nested")) << "the irrigations reached the server";
    const json& sowings = plots[1]["nested"]["dtsSiembras"];
    ASSERT_EQ(opsOf(sowings), (std::vector<std::string>{"update"}));
    EXPECT_EQ(sowings[0]["original"]["ID_SIEMBRA"], newSowing);
    EXPECT_EQ(sowings[0]["values"], (json{{"NOMBRE", "Sorgo forrajero"}}));
    EXPECT_EQ(t.usuario.changeCount(), 2);

    // Accepted with nothing changed since: nothing is left.
    fx::Tree other;
    other.usuario.open();
    editEverything(other);
    other.usuario.acceptDelta(other.usuario.delta());
    EXPECT_EQ(other.usuario.changeCount(), 0);
}

TEST_F(TreeTest, ARecordDeletedAfterALostSendIsStillDeletedOnTheServer) {
    t.parcela.last();
    t.siembra.append();
    t.siembra.setValue("NOMBRE", "Sorgo");
    t.siembra.post();
    const QByteArray sent = t.usuario.delta();
    t.siembra.remove();  // gone from the log: it was only an insert here
    ASSERT_EQ(t.usuario.changeCount(), 0);
    t.usuario.acceptDelta(sent);
    const json next = json::parse(t.usuario.delta().toStdString());
    const json& sowings = next["rows"][0]["nested"]["dtsParcelas"][0]["nested"]["dtsSiembras"];
    ASSERT_EQ(opsOf(sowings), (std::vector<std::string>{"delete"}));
    EXPECT_EQ(sowings[0]["original"]["NOMBRE"], "Sorgo");
}

TEST_F(TreeTest, AMalformedChangeLogIsRefused) {
    for (const char* log : {"", "not json", "{}", R"({"rows":5})",
                            R"({"rows":[{"id":1,"op":"merge","original":{"ID_USUARIO":"U1"}}]})",
                            R"({"rows":[{"id":1,"op":"update","original":{"NOPE":1}}]})"}) {
        SCOPED_TRACE(log);
        fx::Tree fresh;
        fresh.usuario.open();
        EXPECT_THROW(fresh.usuario.restoreChanges(log), ds::DataError);
        EXPECT_THROW(fresh.usuario.acceptDelta(log), ds::DataError);
    }
}
