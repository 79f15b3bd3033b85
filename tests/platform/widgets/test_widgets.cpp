// The widget kit over local record sets: commands, editors, lookups, grids,
// navigators. Questions and errors go through scripted handlers.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <deque>

#include "dataset/dataerror.h"

#include "dataset/datasetmodel.h"
#include "dataset/values.h"
#include "widgets/command.h"
#include "widgets/dbeditors.h"
#include "widgets/dbgrid.h"
#include "widgets/guard.h"
#include "widgets/lookup.h"
#include "widgets/ribbon.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using ds::FieldKind;

void ocioso(int ms = 5) {
    QEventLoop l;
    QTimer::singleShot(ms, &l, &QEventLoop::quit);
    l.exec();
}

// Records what the kit reports and asks, answering from a queue.
struct Guion {
    QStringList errores, preguntas;
    std::deque<bool> respuestas;
    wg::Handlers handlers{[this](const std::function<void()>& fn) {
                              try {
                                  fn();
                              } catch (const std::exception& e) {
                                  errores << QString::fromUtf8(e.what());
                              }
                          },
                          [this](const QString& t) {
                              preguntas << t;
                              const bool r = !respuestas.empty() && respuestas.front();
                              if (!respuestas.empty()) respuestas.pop_front();
                              return r;
                          }};
};

// Regions with their towns nested, and farms naming a region and a town.
struct Datos {
    ds::Dataset region{"cdsRegion"}, pueblo{"cdsPueblo"}, granja{"cdsGranja"};
    Datos() {
        region.addField(ds::field("ID_REGION", FieldKind::Int32));
        region.addField(ds::textField("NOMBRE", 30));
        region.addField(ds::field("dtsPueblos", FieldKind::Nested));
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
                pueblo.setValue("ID_PUEBLO", id * 10 + int(pueblo.recordCount()));
                pueblo.setValue("NOMBRE", p);
                pueblo.post();
            }
            region.post();
            ++id;
        }
        granja.addField(ds::textField("NOMBRE", 20, false, "Granja"));
        granja.addField(ds::field("REGION", FieldKind::Int32, false, "Región"));
        granja.addField(ds::textField("PUEBLO", 38, false, "Pueblo"));
        granja.addField(ds::field("AREA", FieldKind::Double, false, "Área", "#,##0.00"));
        granja.addField(ds::field("ACTIVA", FieldKind::Int16, false, "Activa"));
        granja.createDataSet();
        region.first();
    }
    void agregarGranja(const char* nombre, QVariant area) {
        granja.append();
        granja.setValue("NOMBRE", nombre);
        granja.setValue("AREA", area);
        granja.post();
    }
};

TEST(Comandos, EnabledRulesAreEvaluatedWhenTheProgramIsIdle) {
    wg::CommandList lista;
    bool puede = false;
    wg::Command* c = lista.add("actProbar", "Probar algo largo", "Prueba",
                               wg::themeIcon({"no-such-icon"}, "Probar"));
    c->setEnabledRule([&] { return puede; });
    wg::Command* roto = lista.add("actRoto", "Roto", "", QIcon());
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
    EXPECT_EQ(b->text().replace('\n', ' '), "Otra leyenda") << "the button keeps its own caption";
    EXPECT_EQ(b->iconSize(), QSize(32, 32));
    EXPECT_FALSE(c->icon().isNull()) << "a drawn icon stands in for a missing theme icon";
    EXPECT_EQ(ribbon.group("Datos"), g);
    int veces = 0;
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
    wg::DBTextEdit nombre(&w), area(&w);
    nombre.setUpperCase(true);
    nombre.bind(&d.granja, "NOMBRE");
    area.bind(&d.granja, "AREA");
    wg::DBCheckBox activa("Activa", &w);
    activa.bind(&d.granja, "ACTIVA");
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_EQ(area.text(), ds::formatNumber(1.5, "#,##0.00"));
    nombre.setFocus();
    QTest::keyClick(&nombre, Qt::Key_End);
    QTest::keyClicks(&nombre, "x");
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
    EXPECT_EQ(d.granja.value("ACTIVA").toInt(), 0);
    area.selectAll();
    QTest::keyClicks(&area, "abc");
    QTest::keyClick(&area, Qt::Key_Return);
    ASSERT_EQ(guion.errores.size(), 1) << "a bad number is refused when the editor is left";
    EXPECT_TRUE(guion.errores[0].contains("not a valid")) << guion.errores[0].toStdString();
    d.granja.next();  // posts, and the editors follow the record
    EXPECT_EQ(nombre.text(), "dos");
    EXPECT_EQ(area.text(), "");
    EXPECT_FALSE(activa.isChecked());
    d.granja.prior();
    EXPECT_EQ(nombre.text(), "UNOX");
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
    QAbstractItemModelTester t1(region.model()), t2(pueblo.model());
    region.showPopup();
    region.view()->setCurrentIndex(region.model()->index(1, 0));
    QTest::keyClick(region.view(), Qt::Key_Return);
    EXPECT_EQ(d.region.value("NOMBRE").toString(), "Sur") << "choosing makes the entry current";
    EXPECT_EQ(d.granja.value("REGION").toInt(), 2);
    EXPECT_EQ(pueblo.count(), 3) << "the towns of the chosen region";
    pueblo.showPopup();
    pueblo.view()->setCurrentIndex(pueblo.model()->index(2, 0));
    QTest::keyClick(pueblo.view(), Qt::Key_Return);
    EXPECT_EQ(d.granja.value("PUEBLO").toString(), "23") << "an integer key stored in a text field";
    EXPECT_EQ(pueblo.currentText(), "Ejido");
    // Opening a list moves it to the edited key first; following does the same when idle.
    d.region.first();
    EXPECT_EQ(pueblo.currentText(), "") << "Ejido is not among the towns of Norte";
    region.showPopup();
    region.hidePopup();
    EXPECT_EQ(d.region.value("NOMBRE").toString(), "Sur");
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
    EXPECT_EQ(region.displayFor(2), "SUR");
    EXPECT_EQ(d.region.valueAt(1, d.region.fieldIndex("NOMBRE")).toString(), "Sur")
        << "the record set keeps its texts";
}

// Someone else (another window) puts the region list on Sur; what the lookup
// over farms does with it next.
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
    d.region.last();
    wg::DBLookupCombo region;
    region.setList(&d.region, "ID_REGION", "NOMBRE");
    region.bind(&d.granja, "REGION");
    ocioso();
    ASSERT_EQ(d.region.value("NOMBRE").toString(), "Norte") << "it follows the farm's region";
    d.region.last();  // by someone else
    GetParam().despues(d);
    ocioso();
    EXPECT_EQ(d.region.value("NOMBRE").toString(), GetParam().region);
    EXPECT_TRUE(guion.errores.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Casos, Seguir,
                         ::testing::Values(CasoSeguir{"NadaMas", [](Datos&) {}, "Sur"},
                                           CasoSeguir{"ElMismoRegistroSeRefresca",
                                                      [](Datos& d) {
                                                          d.granja.edit();
                                                          d.granja.setValue("AREA", 3.0);
                                                          d.granja.post();
                                                      },
                                                      "Sur"},
                                           CasoSeguir{"OtraGranjaConLaMismaRegion",
                                                      [](Datos& d) { d.granja.first(); }, "Norte"},
                                           CasoSeguir{"OtraRegionEnLaGranja",
                                                      [](Datos& d) {
                                                          d.granja.edit();
                                                          d.granja.setValue("REGION", 1);
                                                          d.granja.setValue("REGION", QVariant());
                                                          d.granja.setValue("REGION", 1);
                                                          d.granja.post();
                                                      },
                                                      "Norte"},
                                           CasoSeguir{"LaListaEnEdicion",
                                                      [](Datos& d) {
                                                          d.region.edit();
                                                          d.granja.first();
                                                      },
                                                      "Sur"}),
                         [](const auto& info) { return std::string(info.param.nombre); });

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
    for (const QVariant& v : c.valores) d.agregarGranja(QByteArray::number(++n).constData(), v);
    wg::DBGrid g;
    g.setDataset(&d.granja);
    g.setColumns({{"NOMBRE"}, {"AREA"}});
    g.setSummary("AREA", c.tipo);
    EXPECT_EQ(g.summaryValue("AREA"), c.esperado);
    EXPECT_EQ(g.summaryTextOfColumn(0), QString());
    EXPECT_FALSE(g.summaryTextOfColumn(1).isNull());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Resumen,
    ::testing::Values(CasoResumen{wg::Summary::Sum, {10.0, 5.5, 0.0}, 15.5},
                      CasoResumen{wg::Summary::Sum, {}, 0.0},
                      CasoResumen{wg::Summary::Count, {1.0, QVariant(), 3.0}, 2},
                      CasoResumen{wg::Summary::Max, {-1.0, -4.0, QVariant()}, -1.0},
                      CasoResumen{wg::Summary::Max, {QVariant()}, QVariant()}));

class Rejilla : public ::testing::Test {
  protected:
    Guion guion;
    Datos d;
    QWidget w;
    wg::DBGrid* g = new wg::DBGrid(&w);
    void SetUp() override {
        g->setDataset(&d.granja);
        wg::GridColumn nombre{"NOMBRE"};
        nombre.upperCase = true;
        wg::GridColumn activa{"ACTIVA"};
        activa.editor = wg::GridColumn::Editor::Check;
        g->setColumns({nombre, {"AREA"}, activa});
        g->setAllowAppend(true);
        g->setAllowDelete(true);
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
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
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
    QTest::mouseClick(g->view()->viewport(), Qt::LeftButton, {}, r.center());
    ocioso();
    EXPECT_EQ(d.granja.recNo(), 1);
    EXPECT_EQ(d.granja.value("ACTIVA").toInt(), 1);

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
    d.granja.moveTo(2);
    EXPECT_EQ(g->view()->currentIndex().row(), 2);
    g->view()->setCurrentIndex(g->model()->index(0, 1));
    EXPECT_EQ(d.granja.recNo(), 0);
    // A record set that refuses to leave its row keeps the grid there.
    d.granja.beforePost = [](ds::Dataset&) { throw ds::DataError("no"); };
    d.granja.edit();
    d.granja.setValue("NOMBRE", "z");
    g->view()->setCurrentIndex(g->model()->index(1, 1));
    ocioso();
    EXPECT_EQ(d.granja.recNo(), 0);
    EXPECT_EQ(g->view()->currentIndex().row(), 0);
    EXPECT_EQ(guion.errores, QStringList{"no"});
}

TEST_F(Rejilla, ADetailGridShowsUnderTheExpandedCurrentRow) {
    d.granja.close();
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
    EXPECT_GT(maestro.view()->rowHeight(0), maestro.rowHeight());
    EXPECT_GE(detalle->y(), maestro.view()->rowViewportPosition(0) + maestro.rowHeight());
    EXPECT_EQ(detalle->model()->rowCount(), 2);
    d.region.moveTo(1);
    ocioso();
    EXPECT_EQ(maestro.expandedRow(), 1);
    EXPECT_EQ(maestro.view()->rowHeight(0), maestro.rowHeight());
    EXPECT_EQ(detalle->model()->rowCount(), 3) << "the detail holds the current row's children";
    EXPECT_GE(detalle->y(), maestro.view()->rowViewportPosition(1) + maestro.rowHeight());
}

}  // namespace
