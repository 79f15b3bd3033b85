// The widget kit over local record sets: commands, editors, lookups, grids,
// navigators. Questions and errors go through scripted handlers.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <deque>

#include "dataset/dataerror.h"

#include "dataset/datasetmodel.h"
#include "dataset/values.h"
#include "widgets/command.h"
#include "widgets/dateedit.h"
#include "widgets/dbeditors.h"
#include "widgets/dbgrid.h"
#include "widgets/guard.h"
#include "widgets/lookup.h"
#include "widgets/ribbon.h"

// QString lives in the global namespace, and gtest finds a PrintTo overload by argument-dependent
// lookup, so this one has to stay outside the anonymous namespace below. It makes a failed
// comparison print the quoted text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using ds::FieldKind;

// Spins a nested event loop until a single-shot timer quits it after ms milliseconds, so queued
// events and short timers get their turn. Call it between an action and a check whenever the kit
// puts the effect off until the program is idle; checks on immediate effects go without it.
void ocioso(int ms = 5) {
    QEventLoop l;
    QTimer::singleShot(ms, &l, &QEventLoop::quit);
    l.exec();
}

// Records what the kit reports and asks, answering from a queue.
struct Guion {
    // Both lists grow in call order, so a test can compare a whole list and thereby also prove
    // that nothing was reported twice.
    QStringList errores, preguntas;
    std::deque<bool> respuestas;
    // The two lambdas capture this and write into the members above, so a Guion must stay where it
    // was built: a copy would still write into the first one. The tests hand this object to no
    // widget; they rely on a Guion being alive while the widgets work.
    wg::Handlers handlers{[this](const std::function<void()>& fn) {
                              // The guard runs the kit's action and turns a std::exception into a
                              // recorded message, so a refusal inside an event handler does not
                              // unwind through Qt. An exception thrown by a record set that the
                              // test calls directly does not pass through here, which is why such
                              // calls use EXPECT_THROW.
                              try {
                                  fn();
                              } catch (const std::exception& e) {
                                  errores << QString::fromUtf8(e.what());
                              }
                          },
                          [this](const QString& t) {
                              preguntas << t;
                              // With the queue empty the answer is no. With {false, true} queued,
                              // the first question gets no, the second yes, and a third would get
                              // no again.
                              const bool r = !respuestas.empty() && respuestas.front();
                              if (!respuestas.empty()) respuestas.pop_front();
                              return r;
                          }};
};

// Regions with their towns nested, and farms naming a region and a town.
struct Datos {
    // Members are destroyed in reverse order, so pueblo, which is given a pointer to region as its
    // master, goes before region does. Keep the master declared first.
    ds::Dataset region{"cdsRegion"}, pueblo{"cdsPueblo"}, granja{"cdsGranja"};
    Datos() {
        region.addField(ds::field("ID_REGION", FieldKind::Int32));
        region.addField(ds::textField("NOMBRE", 30));
        region.addField(ds::field("dtsPueblos", FieldKind::Nested));
        // The name given here must match the nested field added to region just above. The link is
        // made before region.createDataSet(), and pueblo gets no createDataSet call of its own: it
        // comes into being as part of its master.
        pueblo.setMaster(&region, "dtsPueblos");
        pueblo.addField(ds::field("ID_PUEBLO", FieldKind::Int32));
        pueblo.addField(ds::textField("NOMBRE", 30));
        region.createDataSet();
        const std::pair<const char*, std::vector<const char*>> regiones[] = {
            {"Norte", {"Alamos", "Bacum"}}, {"Sur", {"Cerro", "Dzilam", "Ejido"}}};
        int id = 1;
        for (const auto& [r, pueblos] : regiones) {
            region.append();
            region.setValue("ID_REGION", id);
            region.setValue("NOMBRE", r);
            for (const char* p : pueblos) {
                pueblo.append();
                // The row being inserted already counts in recordCount(), so numbering starts at 1
                // within a region: Norte gets 11 and 12, Sur gets 21, 22 and 23. The tests rely on
                // these keys, for example 23 for Ejido.
                pueblo.setValue("ID_PUEBLO", id * 10 + int(pueblo.recordCount()));
                pueblo.setValue("NOMBRE", p);
                pueblo.post();
            }
            // The towns were appended and posted while their region was still being inserted;
            // posting the region last closes the whole group.
            region.post();
            ++id;
        }
        granja.addField(ds::textField("NOMBRE", 20, false, "Granja"));
        granja.addField(ds::field("REGION", FieldKind::Int32, false, "Región"));
        // PUEBLO is a text field although ID_PUEBLO is an integer, so a lookup between them has to
        // convert the key in both directions.
        granja.addField(ds::textField("PUEBLO", 38, false, "Pueblo"));
        granja.addField(ds::field("AREA", FieldKind::Double, false, "Área", "#,##0.00"));
        granja.addField(ds::field("ACTIVA", FieldKind::Int16, false, "Activa"));
        granja.createDataSet();
        // Leaves the region list on Norte, record 0, which is the starting point the tests count
        // on.
        region.first();
    }
    // Appends and posts one farm, which is then the current record. An invalid QVariant leaves
    // AREA empty. REGION, PUEBLO and ACTIVA are not set, so they start out empty too.
    void agregarGranja(const char* nombre, QVariant area) {
        granja.append();
        granja.setValue("NOMBRE", nombre);
        granja.setValue("AREA", area);
        granja.post();
    }
};

// The rule is a function that the command list asks when the program is idle, so changing puede
// has no effect on the button by itself; each check waits for ocioso() first.
TEST(Comandos, EnabledRulesAreEvaluatedWhenTheProgramIsIdle) {
    wg::CommandList lista;
    bool puede = false;
    wg::Command* c = lista.add("actProbar", "Probar algo largo", "Prueba",
                               wg::themeIcon({"no-such-icon"}, "Probar"));
    c->setEnabledRule([&] { return puede; });
    wg::Command* roto = lista.add("actRoto", "Roto", "", QIcon());
    // The exception must be contained where the rules are evaluated, since it is raised from the
    // event loop and this test has no scripted handler. The outcome wanted is a disabled command,
    // with the other command's rule still being evaluated.
    roto->setEnabledRule([]() -> bool { throw std::runtime_error("x"); });
    wg::Ribbon ribbon;
    wg::RibbonGroup* g = ribbon.addPage("Acciones")->addGroup("Datos");
    wg::RibbonButton* b = g->addLargeButton(c, "Otra leyenda");
    ribbon.show();
    ocioso();
    EXPECT_FALSE(b->isEnabled());
    EXPECT_FALSE(roto->isEnabled()) << "a rule that fails disables";
    puede = true;
    ocioso();
    EXPECT_TRUE(b->isEnabled());
    // A large button may break its caption over two lines, so the line break is turned into a
    // space before comparing. text() returns a copy, so the button itself is not altered.
    EXPECT_EQ(b->text().replace('\n', ' '), "Otra leyenda") << "the button keeps its own caption";
    EXPECT_EQ(b->iconSize(), QSize(32, 32));
    EXPECT_FALSE(c->icon().isNull()) << "a drawn icon stands in for a missing theme icon";
    EXPECT_EQ(ribbon.group("Datos"), g);
    int veces = 0;
    // The action is attached after the button was made from the command, so the click has to reach
    // it through the command and not through something copied at creation.
    c->onExecute([&] { ++veces; });
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(veces, 1);
}

TEST(Editores, WriteEveryChangeAndFollowTheCurrentRecord) {
    Guion guion;
    Datos d;
    d.agregarGranja("uno", 1.5);
    d.agregarGranja("dos", QVariant());
    d.granja.first();
    QWidget w;
    // These editors are stack objects with w as parent. Being declared after w they are destroyed
    // first and drop out of its child list; declared the other way round, w would try to delete
    // them itself.
    wg::DBTextEdit nombre(&w), area(&w);
    nombre.setUpperCase(true);
    nombre.bind(&d.granja, "NOMBRE");
    area.bind(&d.granja, "AREA");
    wg::DBCheckBox activa("Activa", &w);
    activa.bind(&d.granja, "ACTIVA");
    w.show();
    // Focus, and the focus changes that commit an editor, need an active window, so the test stops
    // here if the window does not become active.
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_EQ(area.text(), ds::formatNumber(1.5, "#,##0.00"));
    nombre.setFocus();
    QTest::keyClick(&nombre, Qt::Key_End);
    QTest::keyClicks(&nombre, "x");
    // No edit() call was made: the first typed key took the record from Browse to Edit and wrote
    // the whole text. The record held "uno", and typing x at the end stores "UNOX", so upper case
    // covers the old letters as well as the new one.
    EXPECT_EQ(d.granja.state(), ds::Dataset::State::Edit);
    EXPECT_EQ(d.granja.value("NOMBRE").toString(), "UNOX");
    EXPECT_EQ(nombre.text(), "UNOX");
    area.setFocus();
    area.selectAll();
    QTest::keyClicks(&area, "2.25");
    EXPECT_DOUBLE_EQ(d.granja.value("AREA").toDouble(), 2.25);
    QTest::mouseClick(&activa, Qt::LeftButton);
    EXPECT_EQ(d.granja.value("ACTIVA").toInt(), 1);
    QTest::mouseClick(&activa, Qt::LeftButton);
    // Clearing the box stores 0 and not an empty value, although ACTIVA was empty before the first
    // click.
    EXPECT_EQ(d.granja.value("ACTIVA").toInt(), 0);
    area.selectAll();
    QTest::keyClicks(&area, "abc");
    QTest::keyClick(&area, Qt::Key_Return);
    // The letters alone reported nothing; the message comes with Enter, when the text is read for
    // good. Had each key been checked aloud, the list would hold more than one entry.
    ASSERT_EQ(guion.errores.size(), 1) << "a bad number is refused when the editor is left";
    EXPECT_EQ(guion.errores[0], "'abc' no es un número válido (el separador decimal es '.')");
    EXPECT_EQ(area.text(), "abc") << "kept on screen, to be corrected";
    // next() has to post the pending edit before it can move, and the unreadable text in the bound
    // editor makes that post fail. The error reaches the caller directly, so it is not added to
    // guion.errores, and the record stays at 0.
    EXPECT_THROW(d.granja.next(), ds::DataError) << "the record cannot be posted without it";
    EXPECT_EQ(d.granja.recNo(), 0);
    EXPECT_EQ(area.text(), "abc");
    QTest::keyClick(&area, Qt::Key_Escape);  // undoes the field: what it held before
    EXPECT_NE(area.text(), "abc");
    // Esc goes back to 1.5, the value from before this record was edited, and not to the 2.25 that
    // was written on the way.
    EXPECT_DOUBLE_EQ(d.granja.value("AREA").toDouble(), 1.5);
    d.granja.next();  // posts, and the editors follow the record
    // The stored "dos" is shown as it is: upper case is applied to what is typed, not to what a
    // record already holds.
    EXPECT_EQ(nombre.text(), "dos");
    EXPECT_EQ(area.text(), "");
    EXPECT_FALSE(activa.isChecked());
    d.granja.prior();
    EXPECT_EQ(nombre.text(), "UNOX");
    // The farm was appended after createDataSet() and edited later. It still counts as Inserted,
    // because an edit does not turn a new row into a modified one.
    EXPECT_EQ(d.granja.updateStatus(), ds::UpdateStatus::Inserted);
}

TEST(Lookups, CascadeThroughNestedListsAndStayInStep) {
    Guion guion;
    Datos d;
    d.agregarGranja("uno", 1);
    wg::DBLookupCombo region, pueblo;
    region.setList(&d.region, "ID_REGION", "NOMBRE");
    region.bind(&d.granja, "REGION");
    pueblo.setList(&d.pueblo, "ID_PUEBLO", "NOMBRE");
    pueblo.bind(&d.granja, "PUEBLO");
    // The testers stay attached for the rest of the test and check both list models as they are
    // reset and refilled, which happens to the towns whenever the region changes.
    QAbstractItemModelTester t1(region.model()), t2(pueblo.model());
    region.showPopup();
    // Row 1 of the list is Sur, whose key is 2. Enter is sent to the popup's view, so the choice
    // takes the same path as a user's and not that of a programmatic index change.
    region.view()->setCurrentIndex(region.model()->index(1, 0));
    QTest::keyClick(region.view(), Qt::Key_Return);
    EXPECT_EQ(d.region.value("NOMBRE").toString(), "Sur") << "choosing makes the entry current";
    EXPECT_EQ(d.granja.value("REGION").toInt(), 2);
    // Choosing Sur made it the current region, and the towns are nested in it, so the second
    // lookup's list changed from two entries to three with no call on it.
    EXPECT_EQ(pueblo.count(), 3) << "the towns of the chosen region";
    pueblo.showPopup();
    pueblo.view()->setCurrentIndex(pueblo.model()->index(2, 0));
    QTest::keyClick(pueblo.view(), Qt::Key_Return);
    EXPECT_EQ(d.granja.value("PUEBLO").toString(), "23") << "an integer key stored in a text field";
    EXPECT_EQ(pueblo.currentText(), "Ejido");
    // Opening a list moves it to the edited key first; following does the same when idle.
    d.region.first();
    // The farm still names town 23, but the list now holds 11 and 12 only. A key that is not in
    // the list is shown as an empty text.
    EXPECT_EQ(pueblo.currentText(), "") << "Ejido is not among the towns of Norte";
    // Opening looks up the farm's region, 2, and moves the list to Sur before it is shown. Closing
    // without choosing leaves it there, which is what brings the towns of Sur back for the next
    // checks.
    region.showPopup();
    region.hidePopup();
    EXPECT_EQ(d.region.value("NOMBRE").toString(), "Sur");
    // The town lookup catches up when idle: its key is in the list again, so both its text and the
    // current record of the town list return to Ejido.
    ocioso();
    EXPECT_EQ(pueblo.currentText(), "Ejido");
    EXPECT_EQ(d.pueblo.value("NOMBRE").toString(), "Ejido");
    EXPECT_TRUE(guion.errores.isEmpty());
}

TEST(Lookups, ShowTheirListInUpperCaseWhenAskedAndFindWhatTheyShow) {
    Datos d;
    d.agregarGranja("uno", 1);
    wg::DBLookupCombo region;
    region.setList(&d.region, "ID_REGION", "NOMBRE");
    region.bind(&d.granja, "REGION");
    EXPECT_EQ(region.itemText(1), "Sur");
    region.setUpperCase(true);
    EXPECT_EQ(region.itemText(1), "SUR");
    EXPECT_EQ(region.findText("SUR"), 1);
    // displayFor takes a key while itemText and findText deal in rows, so here 2 is the ID_REGION
    // of Sur and the 1 above is its position.
    EXPECT_EQ(region.displayFor(2), "SUR");
    EXPECT_EQ(d.region.valueAt(1, d.region.fieldIndex("NOMBRE")).toString(), "Sur")
        << "the record set keeps its texts";
}

// Someone else (another window) puts the region list on Sur; what the lookup
// over farms does with it next.
// A lookup may drop its list down as a table, every column shown whole.
TEST(Lookups, DropDownFurtherColumnsAsATable) {
    Guion guion;
    Datos d;
    QWidget w;
    wg::LookupCombo c(&w);
    c.setList(&d.region, "ID_REGION", "NOMBRE");
    c.setUpperCase(true);
    // The extra column comes after the display column, so the table has NOMBRE at 0 and ID_REGION
    // at 1.
    c.setListColumns({"ID_REGION"});
    c.setKeyValue(2);
    w.show();
    c.showPopup();
    auto* t = qobject_cast<QTableView*>(c.view());
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->isVisible());
    const QAbstractItemModel* m = t->model();
    ASSERT_EQ(m->columnCount(), 2);
    QStringList vistos;
    for (int col = 0; col < 2; ++col) {
        const QModelIndex i = m->index(1, col);
        vistos << i.data().toString();
        // The cell's rectangle must lie wholly inside the viewport, and the next check wants the
        // column at least as wide as its text. Together they catch a popup that is too narrow as
        // well as a column that is.
        EXPECT_TRUE(t->viewport()->rect().contains(t->visualRect(i))) << col << " is cut off";
        EXPECT_GE(t->columnWidth(col), t->fontMetrics().horizontalAdvance(vistos.last()));
    }
    c.hidePopup();
    EXPECT_EQ(vistos, (QStringList{"SUR", "2"}));
    EXPECT_EQ(c.currentText(), "SUR");
    // Emitting activated imitates a user's choice of row 0, which the earlier setKeyValue call
    // does not. The list must move to Norte and the key become 1.
    emit c.activated(0);
    EXPECT_EQ(d.region.recNo(), 0) << "choosing moves the list";
    EXPECT_EQ(c.keyValue().toInt(), 1);
}

// One case of a region list that was moved away from the farm's region: what happens next, and
// which region the list must then end on.
struct CasoSeguir {
    const char* nombre;
    std::function<void(Datos&)> despues;
    const char* region;  // where the region list ends
};
class Seguir : public ::testing::TestWithParam<CasoSeguir> {};

TEST_P(Seguir, ALookupFollowsItsRecordButLeavesAListMovedElsewhere) {
    Guion guion;
    Datos d;
    for (const char* nombre : {"uno", "dos"}) {  // both of Norte
        d.granja.append();
        d.granja.setValue("NOMBRE", nombre);
        d.granja.setValue("REGION", 1);
        d.granja.post();
    }
    // The list starts on Sur on purpose. Had it stayed on Norte, the check below would pass even
    // if the lookup did not follow the farm at all.
    d.region.last();
    wg::DBLookupCombo region;
    region.setList(&d.region, "ID_REGION", "NOMBRE");
    region.bind(&d.granja, "REGION");
    ocioso();
    ASSERT_EQ(d.region.value("NOMBRE").toString(), "Norte") << "it follows the farm's region";
    // The current farm is "dos", whose region is still 1. The list now disagrees with it, and the
    // lookup must not fight that until the farm itself gives a reason.
    d.region.last();  // by someone else
    GetParam().despues(d);
    ocioso();
    EXPECT_EQ(d.region.value("NOMBRE").toString(), GetParam().region);
    EXPECT_TRUE(guion.errores.isEmpty());
}

// The last argument builds the end of each test name from nombre, which is why the case names are
// unique and made of letters alone, as gtest requires of such names.
INSTANTIATE_TEST_SUITE_P(Casos, Seguir,
                         ::testing::Values(CasoSeguir{"NadaMas", [](Datos&) {}, "Sur"},
                                           CasoSeguir{"ElMismoRegistroSeRefresca",
                                                      [](Datos& d) {
                                                          // The same farm is edited in a field the lookup does
                                                          // not show. That refreshes the record without moving
                                                          // to another or changing its key, so the list stays
                                                          // on Sur.
                                                          d.granja.edit();
                                                          d.granja.setValue("AREA", 3.0);
                                                          d.granja.post();
                                                      },
                                                      "Sur"},
                                           CasoSeguir{"OtraGranjaConLaMismaRegion",
                                                      [](Datos& d) { d.granja.first(); }, "Norte"},
                                           CasoSeguir{"OtraRegionEnLaGranja",
                                                      [](Datos& d) {
                                                          // REGION begins and ends at 1 but is empty in
                                                          // between, so its value does change on the way. That
                                                          // is enough for the list to go back to Norte.
                                                          d.granja.edit();
                                                          d.granja.setValue("REGION", 1);
                                                          d.granja.setValue("REGION", QVariant());
                                                          d.granja.setValue("REGION", 1);
                                                          d.granja.post();
                                                      },
                                                      "Norte"},
                                           CasoSeguir{"LaListaEnEdicion",
                                                      [](Datos& d) {
                                                          // The farm moves to another record, which would
                                                          // normally pull the list along. The list is being
                                                          // edited, though, and moving it would post someone
                                                          // else's unfinished edit, so it stays on Sur.
                                                          d.region.edit();
                                                          d.granja.first();
                                                      },
                                                      "Sur"}),
                         [](const auto& info) { return std::string(info.param.nombre); });

// An invalid QVariant among valores is an empty cell, and as esperado it means the column has no
// summary value.
struct CasoResumen {
    wg::Summary tipo;
    std::vector<QVariant> valores;
    QVariant esperado;
};

class Resumen : public ::testing::TestWithParam<CasoResumen> {};

TEST_P(Resumen, FootersSummariseTheColumnOverEveryRow) {
    Datos d;
    const CasoResumen& c = GetParam();
    int n = 0;
    // The farms are named "1", "2" and so on. The temporary byte array lives until the call has
    // returned, so passing its pointer is enough.
    for (const QVariant& v : c.valores) d.agregarGranja(QByteArray::number(++n).constData(), v);
    wg::DBGrid g;
    g.setDataset(&d.granja);
    g.setColumns({{"NOMBRE"}, {"AREA"}});
    g.setSummary("AREA", c.tipo);
    // Empty cells are skipped, not read as zero: Count over 1, empty, 3 is 2, and Max over -1, -4,
    // empty is -1, where a zero would have won. With no rows Sum is 0.0, and Max over nothing but
    // empty cells is itself empty.
    EXPECT_EQ(g.summaryValue("AREA"), c.esperado);
    EXPECT_EQ(g.summaryTextOfColumn(0), QString());
    // A column with a summary returns a non-null text even when the summary has no value, as in
    // the last Max case. Column 0 has none and compares equal to a null string.
    EXPECT_FALSE(g.summaryTextOfColumn(1).isNull());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Resumen,
    ::testing::Values(CasoResumen{wg::Summary::Sum, {10.0, 5.5, 0.0}, 15.5},
                      CasoResumen{wg::Summary::Sum, {}, 0.0},
                      CasoResumen{wg::Summary::Count, {1.0, QVariant(), 3.0}, 2},
                      CasoResumen{wg::Summary::Max, {-1.0, -4.0, QVariant()}, -1.0},
                      CasoResumen{wg::Summary::Max, {QVariant()}, QVariant()}));

// The window is declared after the record sets and the handlers, so it is destroyed before them.
// The grid is a child of the window and goes with it, while the record set it shows still exists.
class Rejilla : public ::testing::Test {
  protected:
    Guion guion;
    Datos d;
    QWidget w;
    wg::DBGrid* g = new wg::DBGrid(&w);
    // A failed ASSERT in SetUp keeps gtest from running the test body, so the tests below can take
    // an active window for granted.
    void SetUp() override {
        g->setDataset(&d.granja);
        wg::GridColumn nombre{"NOMBRE"};
        nombre.upperCase = true;
        wg::GridColumn activa{"ACTIVA"};
        activa.editor = wg::GridColumn::Editor::Check;
        // The tests address cells by these positions: 0 is NOMBRE, 1 is AREA and 2 is ACTIVA.
        g->setColumns({nombre, {"AREA"}, activa});
        g->setAllowAppend(true);
        g->setAllowDelete(true);
        // With this on, moving to a cell opens its editor, so the tests can type into
        // QApplication::focusWidget() after a short wait instead of opening cells themselves.
        g->setAlwaysShowEditors(true);
        g->setEnterMovesToNextCell(true);
        g->setNavigatorButtons(wg::NavButton::Append | wg::NavButton::Delete);
        g->resize(400, 300);
        w.resize(420, 320);
        w.show();
        QApplication::setActiveWindow(&w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    }
};

TEST_F(Rejilla, TypingEnterAndLeavingRowsEditAndPostThroughTheRecordSet) {
    QAbstractItemModelTester tester(g->model());
    EXPECT_EQ(g->model()->headerData(1, Qt::Horizontal).toString(), "Área");
    QToolButton* agregar = g->navigator()->button(wg::NavButton::Append);
    ASSERT_NE(agregar, nullptr);
    EXPECT_EQ(g->navigator()->button(wg::NavButton::Cancel), nullptr) << "only the named buttons";
    for (const char* fila : {"norte", "sur"}) {
        // On the second pass this click also leaves the first row, which posts it; the loop itself
        // does not post a finished row successfully.
        QTest::mouseClick(agregar, Qt::LeftButton);
        ocioso();
        auto* e = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(e, nullptr) << "a new row puts the focus on its first cell";
        EXPECT_EQ(g->view()->currentIndex().column(), 0);
        QTest::keyClicks(e, fila);
        EXPECT_EQ(d.granja.state(), ds::Dataset::State::Insert);
        QTest::keyClick(e, Qt::Key_Return);
        ocioso();
        EXPECT_EQ(g->view()->currentIndex().column(), 1) << "Enter moves to the next cell";
        QTest::keyClicks(QApplication::focusWidget(), "2,5");
        // "2,5" is refused here once per row, which accounts for the two messages counted further
        // down. The post() below throws straight to the test and adds none.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ocioso();
        // Refused: the text stays in its cell, and the record cannot be left
        // until it is corrected.
        auto* n = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->text(), "2,5");
        // The record set alone would have no complaint. What stops the post is the open cell,
        // which still holds a text that could not be read.
        EXPECT_THROW(d.granja.post(), ds::DataError);
        n->selectAll();
        QTest::keyClicks(n, "2.5");
        QTest::keyClick(n, Qt::Key_Return);
        ocioso();
    }
    EXPECT_EQ(d.granja.recordCount(), 2);
    EXPECT_EQ(d.granja.value("NOMBRE").toString(), "SUR");
    g->view()->setCurrentIndex(g->model()->index(0, 0));  // leaving the row posts it
    ocioso();
    EXPECT_EQ(d.granja.state(), ds::Dataset::State::Browse);
    EXPECT_EQ(d.granja.recNo(), 0);
    EXPECT_EQ(guion.errores.size(), 2) << "2,5 is not a number here";

    // The check column stores 1 and 0.
    const QRect r = g->view()->visualRect(g->model()->index(1, 2));
    // One click does two things: it makes row 1 the current record, and it ticks the box. ACTIVA
    // was empty, so the first tick stores 1.
    QTest::mouseClick(g->view()->viewport(), Qt::LeftButton, {}, r.center());
    ocioso();
    EXPECT_EQ(d.granja.recNo(), 1);
    EXPECT_EQ(d.granja.value("ACTIVA").toInt(), 1);

    // The first Delete is answered no and leaves both rows, the second is answered yes and leaves
    // one. Both questions must appear in preguntas.
    guion.respuestas = {false, true};
    QToolButton* borrar = g->navigator()->button(wg::NavButton::Delete);
    QTest::mouseClick(borrar, Qt::LeftButton);
    EXPECT_EQ(d.granja.recordCount(), 2);
    QTest::mouseClick(borrar, Qt::LeftButton);
    EXPECT_EQ(d.granja.recordCount(), 1);
    EXPECT_EQ(guion.preguntas, (QStringList{"¿Eliminar registro?", "¿Eliminar registro?"}));
}

TEST_F(Rejilla, TheFocusedRowIsTheCurrentRecordBothWays) {
    for (const char* n : {"a", "b", "c"}) d.agregarGranja(n, 1);
    // No wait follows: the grid moves to the record set's row at once, and the opposite direction
    // just below is immediate as well.
    d.granja.moveTo(2);
    EXPECT_EQ(g->view()->currentIndex().row(), 2);
    g->view()->setCurrentIndex(g->model()->index(0, 1));
    EXPECT_EQ(d.granja.recNo(), 0);
    // A record set that refuses to leave its row keeps the grid there.
    d.granja.beforePost = [](ds::Dataset&) { throw ds::DataError("no"); };
    d.granja.edit();
    d.granja.setValue("NOMBRE", "z");
    g->view()->setCurrentIndex(g->model()->index(1, 1));
    // The view has already been told to go to row 1 when the post is refused. Once idle it must be
    // back on row 0, with the refusal reported a single time.
    ocioso();
    EXPECT_EQ(d.granja.recNo(), 0);
    EXPECT_EQ(g->view()->currentIndex().row(), 0);
    EXPECT_EQ(guion.errores, QStringList{"no"});
}

TEST_F(Rejilla, ADetailGridShowsUnderTheExpandedCurrentRow) {
    d.granja.close();
    // This master grid is a local child of the fixture's window, so it is destroyed at the end of
    // the test body, before the window and before the record sets.
    wg::DBGrid maestro(&w);
    maestro.setDataset(&d.region);
    maestro.setColumns({{"NOMBRE"}});
    auto* detalle = new wg::DBGrid;
    detalle->setDataset(&d.pueblo);
    detalle->setColumns({{"NOMBRE"}});
    maestro.setDetail(detalle);
    maestro.resize(400, 400);
    maestro.show();
    ocioso();
    EXPECT_FALSE(detalle->isVisible());
    maestro.setExpanded(true);
    ocioso();
    ASSERT_TRUE(detalle->isVisible());
    EXPECT_EQ(maestro.expandedRow(), 0);
    // The expanded row grows to make room for the detail, while rowHeight() without an argument
    // stays the height of a plain row. The detail starts at least that far below the top of its
    // row, so the row's own cells remain visible.
    EXPECT_GT(maestro.view()->rowHeight(0), maestro.rowHeight());
    EXPECT_GE(detalle->y(), maestro.view()->rowViewportPosition(0) + maestro.rowHeight());
    EXPECT_EQ(detalle->model()->rowCount(), 2);
    // Only the record set is moved. The expansion goes with it: row 0 shrinks to the plain height,
    // row 1 opens, and the detail changes from the two towns of Norte to the three of Sur.
    d.region.moveTo(1);
    ocioso();
    EXPECT_EQ(maestro.expandedRow(), 1);
    EXPECT_EQ(maestro.view()->rowHeight(0), maestro.rowHeight());
    EXPECT_EQ(detalle->model()->rowCount(), 3) << "the detail holds the current row's children";
    EXPECT_GE(detalle->y(), maestro.view()->rowViewportPosition(1) + maestro.rowHeight());
}

// ------------------------------------------------------------------ dates

// One rainfall-like row: a date, a date-time and a number.
struct Fechas {
    ds::Dataset set{"cdsLluvia"};
    // Takes one date-time per row and puts it in both FECHA and INI, leaving PP empty. An invalid
    // QDateTime gives a row whose two fields are empty. The set is left on the first row.
    explicit Fechas(const std::vector<QDateTime>& filas) {
        set.addField(ds::field("FECHA", FieldKind::Timestamp, false, "Fecha"));
        set.addField(ds::field("INI", FieldKind::DateTime, false, "Inicio"));
        set.addField(ds::field("PP", FieldKind::Double, false, "PP (mm)"));
        set.createDataSet();
        for (const QDateTime& v : filas) {
            set.append();
            set.setValue("FECHA", v);
            set.setValue("INI", v);
            set.post();
        }
        set.first();
    }
};

// A grid over Fechas: a Date column, a DateTime column and PP.
void columnasDeFechas(wg::DBGrid& g, ds::Dataset& set) {
    wg::GridColumn fecha{"FECHA"}, ini{"INI"};
    fecha.editor = wg::GridColumn::Editor::Date;
    ini.editor = wg::GridColumn::Editor::DateTime;
    g.setDataset(&set);
    // The positions matter to the tests: 0 is FECHA, 1 is INI and 2 is PP. PP also gives Enter a
    // cell to go to after the date-time.
    g.setColumns({fecha, ini, {"PP"}});
    g.setAllowAppend(true);
    g.setAlwaysShowEditors(true);
    g.setEnterMovesToNextCell(true);
    g.resize(560, 260);
}

// Shows the window and waits until it can hold the focus. The ASSERT returns from this function
// alone: the failure is recorded, but the calling test carries on.
void activar(QWidget& w) {
    w.resize(600, 300);
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

// Gives null when the focus is on something other than a date editor, so callers assert on the
// result before using it.
wg::DateEdit* fechaEnFoco() {
    return qobject_cast<wg::DateEdit*>(QApplication::focusWidget());
}

// Expected values are built through ds::wallClock, as the kit's own helper for plain dates and
// times, so that they compare equal to what the record set returns.
QDateTime reloj(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
    return ds::wallClock(QDate(y, m, d), QTime(h, mi, s));
}

// The same typed texts are tried in a grid cell and in an editor bound to the field on its own.
enum class Donde { Celda, Editor };

// When error is set, esperado is not looked at: the field must still hold antes. When error is
// null, an invalid esperado means that the field must have been cleared.
struct Tecleo {
    const char* nombre;
    QDateTime antes;  // what the field holds before typing
    const char* texto;
    bool conHora;        // a date-time cell or editor
    QDateTime esperado;  // invalid: the field is cleared
    const char* error = nullptr;
    Qt::Key tecla = Qt::Key_Return;
};

class FechaTecleada : public ::testing::TestWithParam<std::tuple<Tecleo, Donde>> {};

TEST_P(FechaTecleada, IsReadWhenCommittedOrRefusedInSpanishKeepingTheText) {
    const auto& [c, donde] = GetParam();
    Guion guion;
    Fechas f({c.antes});
    const char* campo = c.conHora ? "INI" : "FECHA";
    QWidget w;
    wg::DBGrid* g = nullptr;
    if (donde == Donde::Celda) {
        g = new wg::DBGrid(&w);
        columnasDeFechas(*g, f.set);
    } else {
        auto* e = new wg::DBDateEdit(&w);
        e->setWithTime(c.conHora);
        e->bind(&f.set, campo);
        (new QLineEdit(&w))->move(0, 40);  // where Tab goes
    }
    activar(w);
    if (g) {
        g->view()->setFocus();
        const QModelIndex celda = g->model()->index(0, c.conHora ? 1 : 0);
        g->view()->setCurrentIndex(celda);
        // Making the cell current may already have opened its editor, since the grid shows editors
        // at all times. Opening by hand covers the case where it did not.
        if (!g->view()->editing()) g->view()->openEditor(celda);
    } else {
        w.findChild<wg::DBDateEdit*>()->setFocus();
    }
    wg::DateEdit* e = fechaEnFoco();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text(), e->textOf(c.antes));
    e->selectAll();
    // keyClicks with an empty string would send nothing, so clearing is done by pressing Delete on
    // the selected text.
    if (*c.texto)
        QTest::keyClicks(e, c.texto);
    else
        QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClick(e, c.tecla);
    const QDateTime ahora = ds::toDateTime(f.set.value(campo));
    if (c.error) {
        EXPECT_EQ(guion.errores, QStringList{QString::fromUtf8(c.error)});
        EXPECT_EQ(e->text(), c.texto) << "the text stays, to be corrected";
        // The value is read from the record after the commit key, so anything written while the
        // text was still being typed must have been taken back.
        EXPECT_EQ(ahora, c.antes) << "the record keeps its value";
        if (g) {
            EXPECT_EQ(QApplication::focusWidget(), e) << "the cell's editor stays open";
        }
    } else {
        EXPECT_TRUE(guion.errores.isEmpty()) << guion.errores.join(" | ").toStdString();
        EXPECT_EQ(ahora, c.esperado) << ahora.toString(Qt::ISODate).toStdString();
        if (g) {
            EXPECT_NE(QApplication::focusWidget(), e) << "Enter and Tab go to the next cell";
            // Focus went one column to the right: from FECHA at 0 to 1, or from INI at 1 to 2.
            EXPECT_EQ(g->view()->currentIndex().column(), c.conHora ? 2 : 1);
        } else {
            // The text is rewritten from the stored value, so "1-3-20" ends up as "01/03/2020".
            EXPECT_EQ(e->text(), e->textOf(c.esperado)) << "shown as the field holds it";
        }
    }
}

// An invalid date-time stands for an empty field throughout the date tests.
const QDateTime kNada;
const QDateTime kMayo = reloj(2019, 5, 5);

// Combine runs each typed text in both places. Dates read day first, so 01/03 is the 1st of March.
// A date typed in a date column keeps the time the field had: 08:15 stays 08:15. In a date-time
// column a missing time means midnight, even if the field held 09:00. A bad time after a good date
// is named alone, as '25:00'; otherwise the message quotes the whole text.
INSTANTIATE_TEST_SUITE_P(
    Casos, FechaTecleada,
    ::testing::Combine(
        ::testing::Values(Tecleo{"IntoAnEmptyCell", kNada, "01/03/2020", false, reloj(2020, 3, 1)},
                          Tecleo{"OneDigitDayAndMonth", kMayo, "1/3/2020", false, reloj(2020, 3, 1),
                                 nullptr, Qt::Key_Tab},
                          Tecleo{"DashesAndATwoDigitYear", kNada, "1-3-20", false,
                                 reloj(2020, 3, 1)},
                          Tecleo{"Dots", kNada, "01.03.2020", false, reloj(2020, 3, 1)},
                          Tecleo{"DigitsOnly", kNada, "01032020", false, reloj(2020, 3, 1)},
                          Tecleo{"ADateKeepsTheFieldsTimeOfDay", reloj(2019, 5, 5, 8, 15),
                                 "01/03/2020", false, reloj(2020, 3, 1, 8, 15)},
                          Tecleo{"ADateTimeKeepsItsTime", kNada, "01/03/2020 14:30", true,
                                 reloj(2020, 3, 1, 14, 30)},
                          Tecleo{"ADateTimeWithSeconds", kMayo, "1/3/2020 7:05:09", true,
                                 reloj(2020, 3, 1, 7, 5, 9), nullptr, Qt::Key_Tab},
                          Tecleo{"ADateTimeWithoutATimeIsMidnight", reloj(2019, 5, 5, 9, 0),
                                 "01/03/2020", true, reloj(2020, 3, 1)},
                          Tecleo{"AnEmptyTextClears", kMayo, "", false, kNada},
                          Tecleo{"AnEmptyTextClearsADateTime", reloj(2019, 5, 5, 9, 0), "", true,
                                 kNada, nullptr, Qt::Key_Tab},
                          Tecleo{"AnImpossibleDate", kMayo, "31/02/2020", false, kNada,
                                 "'31/02/2020' no es una fecha válida"},
                          Tecleo{"AnImpossibleDateInADateTime", kNada, "31/02/2020 10:00", true,
                                 kNada, "'31/02/2020 10:00' no es una fecha válida", Qt::Key_Tab},
                          Tecleo{"AnImpossibleTimeAfterAGoodDate", kMayo, "01/03/2020 25:00", true,
                                 kNada, "'25:00' no es una hora válida"},
                          Tecleo{"ATimeInADateCell", kMayo, "01/03/2020 14:30", false, kNada,
                                 "'01/03/2020 14:30' no es una fecha válida"},
                          Tecleo{"NotADate", kNada, "marzo", false, kNada,
                                 "'marzo' no es una fecha válida", Qt::Key_Tab}),
        ::testing::Values(Donde::Celda, Donde::Editor)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).nombre) +
               (std::get<1>(info.param) == Donde::Celda ? "_Celda" : "_Editor");
    });

// The calendar button of a date editor, as the user clicks it.
QWidget* botonCalendario(wg::DateEdit* e) {
    // The calendar action is associated with the line edit itself and with the small button that
    // shows it. Skipping the edit leaves the button; null comes back if there is none.
    for (QObject* o : e->calendarButton()->associatedObjects())
        if (auto* b = qobject_cast<QWidget*>(o); b && b != e) return b;
    return nullptr;
}

// The offscreen platform leaves no window active once a popup has closed
// (a desktop gives the activation back to the window under it).
void volverAlGrid(QWidget& w, wg::DBGrid* g) {
    // Pending events are handled first so that the popup has really closed before the window is
    // activated again. The focus then goes to the view, from where the next cell can be opened.
    QCoreApplication::processEvents();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    g->view()->setFocus();
}

TEST(Calendario, OpensOnTheCellsDateOrTodayAndSetsTheDateAndTheTime) {
    Guion guion;
    Fechas f({reloj(2020, 3, 1, 6, 0), kNada});
    QWidget w;
    auto* g = new wg::DBGrid(&w);
    columnasDeFechas(*g, f.set);
    activar(w);
    g->view()->setFocus();

    // A date cell: Alt+Down opens on its date; the arrow and Enter choose the next day.
    g->view()->openEditor(g->model()->index(0, 0));
    wg::DateEdit* e = fechaEnFoco();
    ASSERT_NE(e, nullptr);
    QTest::keyClick(e, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(e->isPopupVisible());
    EXPECT_EQ(e->calendar()->selectedDate(), QDate(2020, 3, 1));
    EXPECT_EQ(e->calendar()->yearShown(), 2020);
    EXPECT_EQ(e->calendar()->monthShown(), 3);
    EXPECT_EQ(e->timeEditor(), nullptr) << "a date cell has no time to set";
    // The keys go to whatever has the focus, because the open popup takes it from the editor.
    // Right moves from the 1st to the 2nd of March and Enter takes that day.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(e->isPopupVisible());
    EXPECT_EQ(QApplication::focusWidget(), e) << "the cell's editor has the focus again";
    EXPECT_EQ(e->text(), "02/03/2020");
    // The calendar changed the day and left the field's 06:00 alone, although a date cell does not
    // show a time.
    EXPECT_EQ(ds::toDateTime(f.set.value("FECHA")), reloj(2020, 3, 2, 6, 0));

    // A date-time cell: the button opens it; the time editor sets the hour.
    volverAlGrid(w, g);
    g->view()->setCurrentIndex(g->model()->index(0, 1));
    ocioso();
    e = fechaEnFoco();
    ASSERT_NE(e, nullptr);
    QWidget* boton = botonCalendario(e);
    ASSERT_NE(boton, nullptr);
    QTest::mouseClick(boton, Qt::LeftButton);
    ASSERT_TRUE(e->isPopupVisible());
    // INI still says the 1st: the day chosen before was written to FECHA, and the two fields share
    // nothing but their starting value.
    EXPECT_EQ(e->calendar()->selectedDate(), QDate(2020, 3, 1));
    QTimeEdit* hora = e->timeEditor();
    ASSERT_NE(hora, nullptr);
    ASSERT_TRUE(hora->isVisible());
    EXPECT_EQ(hora->time(), QTime(6, 0));
    hora->setFocus();
    // Up changes the selected section, so the hour has to be chosen first. Two presses take 06:00
    // to 08:00, and Enter then closes the popup and writes the value.
    hora->setSelectedSection(QDateTimeEdit::HourSection);
    QTest::keyClick(hora, Qt::Key_Up);
    QTest::keyClick(hora, Qt::Key_Up);
    QTest::keyClick(hora, Qt::Key_Return);
    EXPECT_FALSE(e->isPopupVisible());
    EXPECT_EQ(e->text(), "01/03/2020 08:00");
    EXPECT_EQ(ds::toDateTime(f.set.value("INI")), reloj(2020, 3, 1, 8, 0));

    // An empty cell opens on today; Esc closes the calendar and leaves the cell empty.
    volverAlGrid(w, g);
    g->view()->setCurrentIndex(g->model()->index(1, 0));
    ocioso();
    e = fechaEnFoco();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text(), "");
    QTest::keyClick(e, Qt::Key_F4);
    ASSERT_TRUE(e->isPopupVisible());
    EXPECT_EQ(e->calendar()->selectedDate(), QDate::currentDate());
    // The selection is moved to tomorrow before Esc, so that an editor which wrote the calendar's
    // day on closing would be caught by the checks below.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(e->isPopupVisible());
    EXPECT_EQ(e->text(), "");
    EXPECT_FALSE(f.set.value("FECHA").isValid());
    EXPECT_TRUE(guion.errores.isEmpty()) << guion.errores.join(" | ").toStdString();
}

TEST(Calendario, ABoundEditorOpensOnTodayWhenEmptyAndWritesTheDayChosen) {
    Guion guion;
    Fechas f({kNada});
    QWidget w;
    auto* e = new wg::DBDateEdit(&w);
    e->bind(&f.set, "FECHA");
    activar(w);
    e->setFocus();
    QTest::mouseClick(botonCalendario(e), Qt::LeftButton);
    ASSERT_TRUE(e->isPopupVisible());
    EXPECT_EQ(e->calendar()->selectedDate(), QDate::currentDate());
    // Enter with no movement accepts the day the calendar opened on. The field was empty, so there
    // is no time to keep and midnight is stored.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(ds::toDateTime(f.set.value("FECHA")), ds::wallClock(QDate::currentDate()));
    // Choosing a day starts an edit but does not post it.
    EXPECT_EQ(f.set.state(), ds::Dataset::State::Edit);
    e->setText("15/08/2021");
    // There is no Enter or Tab between setting the text and opening, so the calendar has to read
    // the text on screen and not wait for a committed value.
    QTest::keyClick(e, Qt::Key_F4);
    EXPECT_EQ(e->calendar()->selectedDate(), QDate(2021, 8, 15)) << "opens on the date typed";
    EXPECT_TRUE(guion.errores.isEmpty());
}

TEST(Rejillas, ClickingAnotherRowWithAnImpossibleDateReportsItOnceAndKeepsTheValue) {
    Guion guion;
    Fechas f({kMayo, kNada});
    QWidget w;
    auto* g = new wg::DBGrid(&w);
    columnasDeFechas(*g, f.set);
    activar(w);
    g->view()->setFocus();
    g->view()->openEditor(g->model()->index(0, 0));
    wg::DateEdit* e = fechaEnFoco();
    ASSERT_NE(e, nullptr);
    e->selectAll();
    QTest::keyClicks(e, "31/02/2020");
    const QRect otra = g->view()->visualRect(g->model()->index(1, 2));
    // The click takes the focus from the cell and also changes the row, so the bad date could be
    // met along both paths. The error list must nonetheless hold one message.
    QTest::mouseClick(g->view()->viewport(), Qt::LeftButton, {}, otra.center());
    ocioso();
    EXPECT_EQ(guion.errores, QStringList{"'31/02/2020' no es una fecha válida"});
    // The click goes through to row 1 and the refused text is dropped. Row 0 is no longer current,
    // so its date is read with valueAt.
    EXPECT_EQ(f.set.recNo(), 1);
    EXPECT_EQ(ds::toDateTime(f.set.valueAt(0, f.set.fieldIndex("FECHA"))), kMayo);
}

// Esc undoes the cell first; with nothing left there it cancels the record.
TEST_F(Rejilla, EscUndoesTheCellAndKeepsAnAppendedRecord) {
    QTest::mouseClick(g->navigator()->button(wg::NavButton::Append), Qt::LeftButton);
    ocioso();
    QTest::keyClicks(QApplication::focusWidget(), "norte");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ocioso();
    auto* area = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(area, nullptr);
    QTest::keyClicks(area, "2.5");
    EXPECT_DOUBLE_EQ(d.granja.value("AREA").toDouble(), 2.5);
    // The 2.5 has already reached the record, so Esc has to undo the field as well as the text. It
    // goes back to empty, which is what the cell held when its editor opened.
    QTest::keyClick(area, Qt::Key_Escape);
    EXPECT_FALSE(d.granja.value("AREA").isValid())
        << "the cell is as it was when its editor opened";
    EXPECT_EQ(area->text(), "");
    EXPECT_EQ(QApplication::focusWidget(), area) << "the editor stays";
    EXPECT_EQ(d.granja.state(), ds::Dataset::State::Insert) << "the record stays";
    EXPECT_EQ(d.granja.recordCount(), 1);
    EXPECT_EQ(d.granja.value("NOMBRE").toString(), "NORTE");
    // The cell now has nothing to undo, so this Esc acts on the record: the insertion is cancelled
    // and its row disappears, NORTE included.
    QTest::keyClick(area, Qt::Key_Escape);
    EXPECT_EQ(d.granja.recordCount(), 0) << "a second Esc cancels the insertion";
    EXPECT_TRUE(guion.errores.isEmpty()) << guion.errores.join(" | ").toStdString();
}

// Cancelling an insertion removes its row from under the view, which moves
// its current row to a neighbour: that is no move of the record set, and the
// record being cancelled must be neither posted nor refused on the way out.
TEST_F(Rejilla, CancellingAnInsertionAmongRowsPostsNothing) {
    d.agregarGranja("Uno", 1.0);
    d.agregarGranja("Dos", 2.0);
    // Counting starts after the two farms were posted, so any count above zero comes from the
    // cancelled insertions.
    int posts = 0;
    QObject::connect(&d.granja, &ds::Dataset::posted, [&] { ++posts; });
    for (const bool alFinal : {true, false}) {
        SCOPED_TRACE(alFinal ? "appended" : "inserted at the first row");
        d.granja.first();
        ocioso();
        if (alFinal)
            d.granja.append();
        else
            d.granja.insert();
        d.granja.setValue("NOMBRE", "tres");
        ocioso();
        // The new row is 2 when appended and 0 when inserted at the top. The view must already
        // stand on it, otherwise the cancel below would not remove the row from under the view's
        // current index.
        ASSERT_EQ(g->view()->currentIndex().row(), d.granja.recNo());
        d.granja.cancel();
        ocioso();
        EXPECT_EQ(posts, 0);
        EXPECT_EQ(d.granja.recordCount(), 2);
        EXPECT_EQ(d.granja.state(), ds::Dataset::State::Browse);
        EXPECT_EQ(g->view()->currentIndex().row(), d.granja.recNo());
        EXPECT_TRUE(guion.errores.isEmpty()) << guion.errores.join(" | ").toStdString();
    }
}

TEST(Rejillas, EscInADateCellOfAnAppendedRowRestoresItAndThenAStoredRowsEdit) {
    Guion guion;
    Fechas f({kMayo});
    QWidget w;
    auto* g = new wg::DBGrid(&w);
    columnasDeFechas(*g, f.set);
    activar(w);
    // Appends through the grid instead of the navigator; the result tells whether the row could be
    // added.
    ASSERT_TRUE(g->appendRow());
    ocioso();
    wg::DateEdit* e = fechaEnFoco();
    ASSERT_NE(e, nullptr);
    QTest::keyClicks(e, "01/03/2020");
    EXPECT_EQ(ds::toDateTime(f.set.value("FECHA")), reloj(2020, 3, 1));
    QTest::keyClick(e, Qt::Key_Escape);
    EXPECT_EQ(e->text(), "");
    EXPECT_FALSE(f.set.value("FECHA").isValid());
    EXPECT_EQ(f.set.state(), ds::Dataset::State::Insert);
    // Row 0 is the stored one and row 1 the new one, which Esc emptied but did not cancel.
    EXPECT_EQ(f.set.recordCount(), 2);

    // A stored row: a refused date is undone too, then the record's edit.
    g->view()->setCurrentIndex(g->model()->index(0, 0));
    ocioso();
    EXPECT_EQ(f.set.recordCount(), 2) << "leaving the new row posts it";
    e = fechaEnFoco();
    ASSERT_NE(e, nullptr);
    e->selectAll();
    QTest::keyClicks(e, "31/02");
    // "31/02" is not a date, yet typing it was enough to start an edit. That is why two steps back
    // are needed: the first Esc restores the text and leaves the edit open, the second ends the
    // edit.
    EXPECT_EQ(f.set.state(), ds::Dataset::State::Edit);
    QTest::keyClick(e, Qt::Key_Escape);
    EXPECT_EQ(e->text(), "05/05/2019");
    EXPECT_EQ(f.set.state(), ds::Dataset::State::Edit);
    QTest::keyClick(e, Qt::Key_Escape);
    EXPECT_EQ(f.set.state(), ds::Dataset::State::Browse);
    EXPECT_EQ(ds::toDateTime(f.set.value("FECHA")), kMayo);
    EXPECT_TRUE(guion.errores.isEmpty()) << guion.errores.join(" | ").toStdString();
}

// ------------------------------------------------------------------ numbers

// Reads with a point only and refuses with its own words, as a program's
// number rule would.
double leerConPunto(const QString& t) {
    // The C locale takes a point as decimal separator whatever the system's settings are. An empty
    // text would fail here too, so the case that clears a cell depends on the kit storing an empty
    // value without asking the reader.
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (!ok) throw ds::DataError(QStringLiteral("'%1' no vale").arg(t));
    return v;
}

// decimales is an upper limit on the digits shown, and -1 leaves the choice to the field's own
// format.
struct CasoFormato {
    QVariant valor;
    int decimales;
    const char* celda;   // the grid's cell, and a bound editor without the focus
    const char* editor;  // the open cell's editor
};
class FormatoDeNumero : public ::testing::TestWithParam<CasoFormato> {};

TEST_P(FormatoDeNumero, CellsEditorsAndBoundEditorsShowTheColumnsDecimals) {
    const CasoFormato& c = GetParam();
    Guion guion;
    Datos d;
    d.agregarGranja("uno", c.valor);
    QWidget w;
    auto* g = new wg::DBGrid(&w);
    g->setDataset(&d.granja);
    wg::GridColumn area{"AREA"};
    area.number.decimals = c.decimales;
    g->setColumns({{"NOMBRE"}, area});
    wg::DBTextEdit enlazado(&w);
    enlazado.bind(&d.granja, "AREA");
    // The bound editor is given the very format object the column uses, so cell and editor should
    // agree on the text.
    enlazado.setNumberFormat(area.number);
    w.show();
    const QModelIndex i = g->model()->index(0, 1);
    auto* delegado = qobject_cast<wg::GridDelegate*>(g->view()->itemDelegate());
    ASSERT_NE(delegado, nullptr);
    // cellText is what the grid paints for a closed cell, so it can be compared without looking at
    // pixels.
    EXPECT_EQ(delegado->cellText(i), c.celda);
    EXPECT_EQ(enlazado.text(), c.celda);
    ASSERT_TRUE(g->view()->openEditor(i));
    auto* e = qobject_cast<QLineEdit*>(g->view()->indexWidget(i));
    ASSERT_NE(e, nullptr);
    // The open editor shows a number that can be typed back: where the cell has 1,234.50 the
    // editor has 1234.5, with no thousands separator. In the other cases both texts are equal.
    EXPECT_EQ(e->text(), c.editor);
}

// Trailing zeros are not added, so 18.0 with four decimals is "18", while a third is "0.3333".
// With no decimals 2.5 becomes "3": a half is rounded up and not to the even digit.
INSTANTIATE_TEST_SUITE_P(
    Casos, FormatoDeNumero,
    ::testing::Values(CasoFormato{1.0 / 3, 4, "0.3333", "0.3333"}, CasoFormato{18.0, 4, "18", "18"},
                      CasoFormato{0.50944, 2, "0.51", "0.51"}, CasoFormato{2.5, 0, "3", "3"},
                      CasoFormato{1234.5, -1, "1,234.50", "1234.5"},  // the field's own format
                      CasoFormato{QVariant(), 4, "", ""}));

struct CasoLectura {
    const char* tecleado;
    QVariant guardado;  // what AREA holds after the cell is committed
    const char* error;  // "" when accepted
};
class LecturaDeNumero : public ::testing::TestWithParam<CasoLectura> {};

// A column's own reader decides what a number is; committing the open cell
// from outside the grid (a dialog's button) writes it and closes the cell, or
// reports the reader's refusal and leaves the text in the open cell.
TEST_P(LecturaDeNumero, CommitOpenEditorWritesOrReportsTheColumnsReading) {
    const CasoLectura& c = GetParam();
    Guion guion;
    Datos d;
    d.agregarGranja("uno", 7.0);
    QWidget w;
    auto* g = new wg::DBGrid(&w);
    g->setDataset(&d.granja);
    wg::GridColumn area{"AREA"};
    // Replacing the reader changes both what is accepted and the words of the refusal, so the
    // messages expected below are those of leerConPunto.
    area.number.read = leerConPunto;
    g->setColumns({{"NOMBRE"}, area});
    w.show();
    EXPECT_TRUE(g->commitOpenEditor()) << "nothing open, nothing refused";
    const QModelIndex i = g->model()->index(0, 1);
    ASSERT_TRUE(g->view()->openEditor(i));
    auto* e = qobject_cast<QLineEdit*>(g->view()->indexWidget(i));
    ASSERT_NE(e, nullptr);
    e->setText(c.tecleado);
    // The result says whether the grid is free of refused text: true after writing or with nothing
    // open, false when the reader threw. A dialog's button can use it to decide whether to go on.
    EXPECT_EQ(g->commitOpenEditor(), QString(c.error).isEmpty());
    // A refused text stays in its open cell, to be corrected.
    EXPECT_EQ(g->view()->editing(), !QString(c.error).isEmpty());
    // The cell began at 7.0. An accepted text replaces it, an empty one clears the field, and a
    // refused one leaves the 7.0.
    EXPECT_EQ(d.granja.value("AREA"), c.guardado);
    EXPECT_EQ(guion.errores, QString(c.error).isEmpty() ? QStringList() : QStringList{c.error});
}

INSTANTIATE_TEST_SUITE_P(Casos, LecturaDeNumero,
                         ::testing::Values(CasoLectura{"2.5", 2.5, ""},
                                           CasoLectura{"", QVariant(), ""},
                                           CasoLectura{"2,5", 7.0, "'2,5' no vale"},
                                           CasoLectura{"dos", 7.0, "'dos' no vale"}));

// "3,5" where the decimal point is '.': typed key by key, "3" went into the
// record; the refusal must not leave that 3 behind. The cell stays open with
// what was typed, and the record holds what it held before.
TEST(Rejillas, ARefusedNumberKeepsItsTextAndLeavesTheRecordAsItWas) {
    Guion guion;
    Datos d;
    d.agregarGranja("uno", 7.0);
    QWidget w;
    auto* g = new wg::DBGrid(&w);
    g->setDataset(&d.granja);
    wg::GridColumn area{"AREA"};
    area.number.read = leerConPunto;
    g->setColumns({{"NOMBRE"}, area});
    g->setEnterMovesToNextCell(true);
    activar(w);
    g->view()->setFocus();
    const QModelIndex i = g->model()->index(0, 1);
    g->view()->setCurrentIndex(i);
    ASSERT_TRUE(g->view()->openEditor(i));
    auto* e = qobject_cast<QLineEdit*>(g->view()->indexWidget(i));
    ASSERT_NE(e, nullptr);
    e->selectAll();
    QTest::keyClicks(e, "3,5");
    // Both ways of leaving are tried on the same refused text. Each adds one message, giving 1 and
    // then 2, and neither may close the cell or change the record.
    for (const Qt::Key tecla : {Qt::Key_Return, Qt::Key_Tab}) {
        QTest::keyClick(e, tecla);
        EXPECT_EQ(guion.errores.size(), tecla == Qt::Key_Return ? 1 : 2);
        EXPECT_EQ(d.granja.value("AREA").toDouble(), 7.0) << "not the 3 typed on the way";
        ASSERT_EQ(g->view()->indexWidget(i), e) << "the cell stays open for correcting";
        EXPECT_EQ(e->text(), "3,5");
    }
    // Correcting the text in the same editor must work after two refusals, so nothing of them may
    // linger in the cell.
    e->selectAll();
    QTest::keyClicks(e, "3.5");
    QTest::keyClick(e, Qt::Key_Return);
    EXPECT_EQ(d.granja.value("AREA").toDouble(), 3.5);
}

struct CasoEnter {
    bool pulsaElBoton;
    // A QDialog that has not been closed reports Rejected, so that value in the second case means
    // accept() did not run, not that the dialog was dismissed.
    int resultado;
};
class EnterEnEditor : public ::testing::TestWithParam<CasoEnter> {};

// Enter always commits the typed number; whether it also presses the
// dialog's default button is the editor's choice.
TEST_P(EnterEnEditor, CommitsAndPressesTheDefaultButtonOnlyWhenAsked) {
    Guion guion;
    Datos d;
    d.agregarGranja("uno", 1.0);
    // The dialog is declared before the editor and the button that have it as parent, so they are
    // destroyed first and it does not delete them itself.
    QDialog dlg;
    wg::DBTextEdit area(&dlg);
    area.bind(&d.granja, "AREA");
    area.setEnterPressesDefault(GetParam().pulsaElBoton);
    QPushButton aceptar("Aceptar", &dlg);
    aceptar.setDefault(true);
    QObject::connect(&aceptar, &QPushButton::clicked, &dlg, &QDialog::accept);
    // show() returns at once, unlike exec(), so the test can go on sending keys to the open
    // dialog.
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    area.setFocus();
    area.selectAll();
    QTest::keyClicks(&area, "3.5");
    QTest::keyClick(&area, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(d.granja.value("AREA").toDouble(), 3.5);
    EXPECT_EQ(dlg.result(), GetParam().resultado);
}

INSTANTIATE_TEST_SUITE_P(Casos, EnterEnEditor,
                         ::testing::Values(CasoEnter{true, QDialog::Accepted},
                                           CasoEnter{false, QDialog::Rejected}));

// ------------------------------------------------------------------ rows

TEST_F(Rejilla, TheRowMarkFollowsTheCurrentRecordAndItsState) {
    for (const char* n : {"a", "b"}) d.agregarGranja(n, 1);
    d.granja.first();
    using M = wg::RowMark;
    // The steps build on one another, so their order matters: the post needs the edit before it
    // and the cancel needs the append. The vector has one mark per row, so the append step expects
    // three.
    const std::pair<std::function<void()>, std::vector<M>> pasos[] = {
        {[] {}, {M::Current, M::None}},
        {[this] { d.granja.next(); }, {M::None, M::Current}},
        {[this] { d.granja.edit(); }, {M::None, M::Editing}},
        {[this] { d.granja.post(); }, {M::None, M::Current}},
        {[this] { d.granja.append(); }, {M::None, M::None, M::Inserting}},
        {[this] { d.granja.cancel(); }, {M::None, M::Current}},
    };
    int paso = 0;
    for (const auto& [hacer, marcas] : pasos) {
        hacer();
        std::vector<M> vistas;
        for (int r = 0; r < g->model()->rowCount(); ++r) vistas.push_back(g->rowMark(r));
        EXPECT_EQ(vistas, marcas) << "step " << paso++;
    }
}

// A button column's ellipsis acts on its own row; the rest of the cell does not.
TEST_F(Rejilla, AnEllipsisRunsOnItsRowOnlyWhenTheRowCanBeLeft) {
    for (const char* n : {"a", "b"}) d.agregarGranja(n, 1);
    d.granja.first();
    std::vector<int> filas;
    wg::GridColumn area{"AREA"};
    // The callback notes the record number at the moment it runs, which shows that the record set
    // had already moved to the clicked row.
    area.onButton = [this, &filas] { filas.push_back(d.granja.recNo()); };
    g->setColumns({{"NOMBRE"}, area});
    // Clicks a cell of the AREA column, either four pixels in from its right edge, where the
    // ellipsis is, or at its centre, which is beside it.
    auto pulsar = [this](int fila, bool enElBoton) {
        const QRect r = g->view()->visualRect(g->model()->index(fila, 1));
        QTest::mouseClick(g->view()->viewport(), Qt::LeftButton, {},
                          enElBoton ? QPoint(r.right() - 4, r.center().y()) : r.center());
    };
    pulsar(1, true);
    EXPECT_EQ(filas, std::vector<int>{1});
    // A click on the cell proper still goes to row 0 but does not run the callback, so the list
    // keeps its single entry.
    pulsar(0, false);
    EXPECT_EQ(filas, std::vector<int>{1}) << "beside the button";
    // A row that refuses to be posted keeps the button of another row from acting.
    d.granja.moveTo(0);
    d.granja.beforePost = [](ds::Dataset&) { throw ds::DataError("no"); };
    d.granja.edit();
    d.granja.setValue("NOMBRE", "z");
    // Using the button on row 1 means leaving row 0 first, and the hook refuses that. The callback
    // must be skipped, since it would otherwise act while row 0 is still the current record.
    pulsar(1, true);
    EXPECT_EQ(filas, std::vector<int>{1});
    EXPECT_EQ(d.granja.recNo(), 0);
    EXPECT_FALSE(guion.errores.isEmpty());
}

// Every grid keeps its own guard against its detail's relayout: a detail that
// is itself a master lays out its own detail while its master lays it out.
TEST(Rejillas, ANestedMasterLaysOutItsDetailWhileItsMasterLaysItOut) {
    ds::Dataset region{"cdsRegion"}, pueblo{"cdsPueblo"}, calle{"cdsCalle"};
    region.addField(ds::textField("NOMBRE", 30));
    region.addField(ds::field("dtsPueblos", FieldKind::Nested));
    pueblo.setMaster(&region, "dtsPueblos");
    pueblo.addField(ds::textField("NOMBRE", 30));
    pueblo.addField(ds::field("dtsCalles", FieldKind::Nested));
    calle.setMaster(&pueblo, "dtsCalles");
    calle.addField(ds::textField("NOMBRE", 30));
    // Creating the outermost set is enough for all three levels, which is why both nested links
    // are made before it.
    region.createDataSet();
    region.append();
    region.setValue("NOMBRE", "Norte");
    pueblo.append();
    pueblo.setValue("NOMBRE", "Alamos");
    calle.append();
    calle.setValue("NOMBRE", "Centro");
    // All three records were open at once. They are posted from the innermost outwards, so each
    // one is complete before the record that contains it is stored.
    calle.post();
    pueblo.post();
    region.post();
    QWidget w;
    wg::DBGrid arriba(&w);
    arriba.setDataset(&region);
    arriba.setColumns({{"NOMBRE"}});
    auto* medio = new wg::DBGrid;
    medio->setDataset(&pueblo);
    medio->setColumns({{"NOMBRE"}});
    auto* abajo = new wg::DBGrid;
    abajo->setDataset(&calle);
    abajo->setColumns({{"NOMBRE"}});
    medio->setDetail(abajo);
    // The middle grid is already expanded when it becomes a detail itself, so expanding the top
    // grid has to lay out both levels in one go.
    medio->setExpanded(true);
    arriba.setDetail(medio);
    arriba.resize(600, 700);
    w.resize(620, 720);
    w.show();
    arriba.setExpanded(true);
    // There is no wait after expanding: the whole layout must be finished when setExpanded
    // returns.
    ASSERT_TRUE(medio->isVisible());
    EXPECT_TRUE(abajo->isVisible());
    // The detail is 20 pixels narrower than its master's viewport but at least 100 wide: a
    // viewport of 500 gives 480, one of 90 gives 100. A middle grid that skipped its own layout
    // would leave this width out of date.
    EXPECT_EQ(abajo->width(), std::max(100, medio->view()->viewport()->width() - 20))
        << "the grandchild fits the width its master was given";
}

}  // namespace
