// The water balance window against a real model server on loopback with the
// demo's two crop databases and their station's weather ("today" 15/06/2020):
// for the demo's maize and cotton, the chart drawn from field capacity down,
// the forecast it explains (the same day as "Pronosticar riego"), the events
// under it, the table's Spanish headers, the tooltip of a day and the export
// read back by xlrd; then its road from the main window through the real save
// dialog and, with the server stopped, the real error box, under the
// application's quit rules.
#include <gtest/gtest.h>

#include <QAbstractAxis>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QValueAxis>
#include <QWheelEvent>

#include "app/ufrmLogin.h"
#include "camino.h"
#include "data/balancehidrico.h"
#include "data/udmData.h"
#include "dataset/values.h"
#include "guion.h"
#include "leerxls.h"
#include "moduloprueba.h"
#include "persona.h"
#include "platform/widgets/dateedit.h"
#include "platform/widgets/dbgrid.h"
#include "platform/widgets/gridexport.h"
#include "platform/widgets/ribbon.h"
#include "testserver.h"
#include "ui/interaccionqt.h"
#include "ui/ufrmBalance.h"
#include "ui/ufrmMain.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << "\n  " << l.join(QStringLiteral("\n  ")).toStdString() << "\n";
}

namespace {

using namespace prueba;
namespace b = campos::balance;

void conectar(TdmData& dm, int base) {
    conectarModulo(dm, servidor->port(), nullptr, base);
}

// Waits, as a person does, until the window's first consultation has come back.
void esperarBalance(TdmData& dm, const Guion* ui = nullptr) {
    for (int i = 0; i < 400 && !dm.cdsBalanceEventos.isActive(); ++i) {
        if (ui && !ui->errores.isEmpty()) return;
        ocioso(25);
    }
}

int filaProxima(TdmData& dm) {
    ds::Dataset& s = dm.cdsBalance;
    for (int f = 0; f < s.recordCount(); ++f)
        if (s.valueAt(f, s.fieldIndex(b::PROXIMO)).toBool()) return f;
    return -1;
}

// The demo user's sowing on "Lote Norte" made current, as the main window leaves it.
void siembraDelLoteNorte(TdmData& dm) {
    ASSERT_NO_FATAL_FAILURE(entrar(dm, "DEMO", "demo clave"));
    ASSERT_TRUE(dm.cdsParcela.locate(campos::parcela::NOMBRE, QStringLiteral("Lote Norte")));
    dm.cdsSiembra.first();
    ASSERT_FALSE(dm.cdsSiembra.isEmpty());
}

struct Demo {
    const char* nombre;  // of the screenshot
    int base;            // 0: grains, 1: vegetables and cotton
    const char* cultivo;
};

class BalanceDemo : public ConServidor<Con::DosBasesYClima, ::testing::TestWithParam<Demo>> {};

// Drawn as FAO-56 draws it, it explains the day "Pronosticar riego" names: the same day
// and depth, marked on the chart and in the table, with the events that moved it below.
TEST_P(BalanceDemo, ExplainsTheForecastDay) {
    const Demo& c = GetParam();
    Guion ui;
    TdmData dm(ui);
    conectar(dm, c.base);
    siembraDelLoteNorte(dm);
    const QString cultivo = dm.cdsSiembra.field(campos::siembra::ID_CULTIVO).asString();
    ASSERT_TRUE(dm.cdsCultivo.locate(campos::cultivo::ID_CULTIVO, cultivo));
    EXPECT_EQ(dm.cdsCultivo.field(campos::cultivo::NOMBRE).asString(),
              QString::fromUtf8(c.cultivo));
    // The grains' station has three days of forecast, as weather-fetch leaves them.
    if (c.base == 0) {
        QSqlQuery q(servidor->sql());
        for (const char* dia : {"2020-06-15", "2020-06-16", "2020-06-17"})
            ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO pronostico (ID_ESTACION, FECHA, ETO,"
                                              " RAIN, PROB, TMAX, TMIN, EMITIDO) VALUES (301,"
                                              " '%1', 9.5, 0, 5, 41, 24, 0)")
                                   .arg(QLatin1String(dia))))
                << q.lastError().text().toStdString();
    }

    TfrmBalance frm(dm);
    frm.show();
    esperarBalance(dm, &ui);
    ASSERT_TRUE(ui.errores.isEmpty()) << ui.errores.join('\n').toStdString();
    EXPECT_EQ(frm.windowTitle(), "Balance hídrico");
    EXPECT_EQ(ui.cursor, 0) << "the hourglass is put back";

    // What "Pronosticar riego" asks the server, for the same sowing.
    dm.cdsLamina.close();
    dm.cdsLamina.setParam(QStringLiteral("idSiembra"),
                          dm.cdsSiembra.field(campos::siembra::ID_SIEMBRA).asString());
    dm.cdsLamina.setParam(QStringLiteral("dias"), TfrmBalance::kDias);
    dm.cdsLamina.open();
    const QDateTime fecha = dm.cdsLamina.field(campos::lamina::FECHA_RIEGO).asDateTime();
    const QString mensaje = dm.cdsLamina.field(campos::lamina::MENSAJE).asString();
    const int fila = filaProxima(dm);
    if (fecha.isValid()) {
        ASSERT_GE(fila, 0);
        ds::Dataset& s = dm.cdsBalance;
        EXPECT_EQ(s.valueAt(fila, s.fieldIndex(b::FECHA)).toDateTime(), fecha);
        EXPECT_DOUBLE_EQ(s.valueAt(fila, s.fieldIndex(b::AGOTAMIENTO)).toDouble(),
                         dm.cdsLamina.field(campos::lamina::LAMINA).asFloat());
    } else {
        EXPECT_EQ(fila, -1);
    }
    if (!mensaje.isEmpty()) {
        EXPECT_EQ(hijo<QLabel>(frm, "lblProximo")->text(), mensaje);
    }
    EXPECT_FALSE(hijo<QLabel>(frm, "lblProximo")->text().isEmpty());

    // The chart: depletion down from field capacity, its limits, water as bars, today.
    QStringList series;
    for (QAbstractSeries* s : hijo<QChartView>(frm, "vistaBalance")->chart()->series())
        series << s->name();
    for (const char* nombre :
         {"Agotamiento", "AFA: riego al llegar aquí", "ADT: punto de marchitez", "Lluvia efectiva",
          "Riego", "Pronóstico", "Hoy, 15/06"})
        EXPECT_TRUE(series.contains(QString::fromUtf8(nombre)))
            << nombre << series.join(", ").toStdString();
    if (fecha.isValid()) {
        EXPECT_TRUE(series.contains("Riego previsto, " + fecha.toString("dd/MM")))
            << series.join(", ").toStdString();
    }
    const auto ejes = hijo<QChartView>(frm, "vistaBalance")->chart()->axes(Qt::Vertical);
    ASSERT_EQ(ejes.size(), 2);
    auto* agotamiento = qobject_cast<QValueAxis*>(ejes[0]);
    ASSERT_NE(agotamiento, nullptr);
    EXPECT_EQ(agotamiento->titleText(), "Agotamiento (mm)");
    EXPECT_TRUE(agotamiento->isReverse()) << "depletion grows downward";
    EXPECT_EQ(agotamiento->min(), 0.0) << "field capacity at the top";
    double adt = 0;
    for (int f = 0; f < dm.cdsBalance.recordCount(); ++f)
        adt = std::max(adt, dm.cdsBalance.valueAt(f, dm.cdsBalance.fieldIndex(b::ADT)).toDouble());
    EXPECT_GE(agotamiento->max(), adt);

    // The table: every day, Spanish headers with units.
    QStringList cabeceras;
    for (int col = 0; col < hijo<wg::DBGrid>(frm, "grdDias")->view()->model()->columnCount(); ++col)
        cabeceras << hijo<wg::DBGrid>(frm, "grdDias")
                         ->view()
                         ->model()
                         ->headerData(col, Qt::Horizontal)
                         .toString();
    EXPECT_EQ(cabeceras,
              (QStringList{"Fecha", "ETo (mm)", "ETc (mm)", "ETc ajustada (mm)", "Kc", "Ks",
                           "Lluvia efectiva (mm)", "Fuente de la lluvia", "Riego neto (mm)",
                           "Raíz (m)", "ADT (mm)", "AFA (mm)", "Agotamiento (mm)",
                           "Percolación (mm)", "Etapa", "Pronóstico", "Próximo riego"}));
    EXPECT_EQ(hijo<wg::DBGrid>(frm, "grdDias")->view()->model()->rowCount(),
              dm.cdsBalance.recordCount());
    EXPECT_EQ(dm.cdsBalance.valueAt(0, 0).toDateTime().date(),
              dm.cdsSiembra.field(campos::siembra::FECHA).asDateTime().date());

    // The events: plain sentences, or the note that nothing moved the date.
    ASSERT_GT(hijo<QListWidget>(frm, "lstEventos")->count(), 0);
    for (int i = 0; i < hijo<QListWidget>(frm, "lstEventos")->count(); ++i) {
        const QString t = hijo<QListWidget>(frm, "lstEventos")->item(i)->text();
        EXPECT_TRUE(t.startsWith("Sin ") || t.startsWith("Ninguna ")) << t.toStdString();
    }

    // Hovering the day named shows its numbers.
    const int dia = fila >= 0 ? fila : dm.cdsBalance.recordCount() - 1;
    const QString resumen = frm.resumenDelDia(dia);
    EXPECT_TRUE(resumen.startsWith(
        dm.cdsBalance.valueAt(dia, 0).toDateTime().toUTC().date().toString("dd/MM/yyyy")))
        << resumen.toStdString();
    for (const char* parte : {"ETo ", "Kc ", "Ks ", "Agotamiento ", "AFA ", "ADT ", "Lluvia "})
        EXPECT_TRUE(resumen.contains(QString::fromUtf8(parte))) << parte;
    frm.resize(1100, 820);
    ocioso(50);
    const QPointF valor(qreal(QDateTime(dm.cdsBalance.valueAt(dia, 0).toDateTime().toUTC().date(),
                                        QTime(12, 0), Qt::UTC)
                                  .toMSecsSinceEpoch()),
                        10.0);
    const QPointF enGrafico =
        hijo<QChartView>(frm, "vistaBalance")
            ->chart()
            ->mapToPosition(valor, hijo<QChartView>(frm, "vistaBalance")->chart()->series().last());
    const QPoint enVista =
        hijo<QChartView>(frm, "vistaBalance")
            ->mapFromScene(hijo<QChartView>(frm, "vistaBalance")->chart()->mapToScene(enGrafico));
    EXPECT_EQ(frm.filaEn(enVista), dia);
    QTest::mouseMove(hijo<QChartView>(frm, "vistaBalance")->viewport(), enVista);
    QMouseEvent mover(
        QEvent::MouseMove, QPointF(enVista),
        hijo<QChartView>(frm, "vistaBalance")->viewport()->mapToGlobal(QPointF(enVista)),
        Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(hijo<QChartView>(frm, "vistaBalance")->viewport(), &mover);
    ocioso(50);
    EXPECT_EQ(QToolTip::text(), resumen);

    // The grower's picture of it, when asked for (scripts/screenshots.sh).
    if (const QByteArray dir = qgetenv("ZANJETA_CAPTURAS"); !dir.isEmpty()) {
        QToolTip::hideText();
        frm.resize(1100, 900);
        ocioso(100);
        frm.grab().save(
            QDir(QString::fromUtf8(dir))
                .filePath(QStringLiteral("balance-%1.png").arg(QString::fromLatin1(c.nombre))));
    }

    // The table as the export writes it, read back by xlrd.
    QTemporaryDir dir;
    ui.archivo = dir.filePath("balance.txt");
    frm.Exportar();
    EXPECT_TRUE(ui.errores.isEmpty()) << ui.errores.join('\n').toStdString();
    const QJsonArray hojas = leerXls(dir.filePath("balance.xls"))["sheets"].toArray();
    ASSERT_EQ(hojas.size(), 1);
    const QJsonArray filas = hojas[0].toObject()["rows"].toArray();
    EXPECT_EQ(filas.size(), dm.cdsBalance.recordCount() + 1);
    QStringList cabXls;
    for (const QJsonValue& v : filas[0].toArray()) cabXls << v.toArray()[1].toString();
    EXPECT_EQ(cabXls, cabeceras);
    // The rain's source is written as the grower reads it, not as the server's key.
    const int fuente = int(cabXls.indexOf(QStringLiteral("Fuente de la lluvia")));
    ASSERT_GE(fuente, 0);
    QSet<QString> fuentes;
    for (int i = 1; i < filas.size(); ++i)
        fuentes << filas[i].toArray()[fuente].toArray()[1].toString();
    EXPECT_TRUE(fuentes.contains(QStringLiteral("pluviómetro")))
        << QStringList(fuentes.values()).join(',').toStdString();
    EXPECT_FALSE(fuentes.contains(QStringLiteral("pluviometro")));
    EXPECT_EQ(fuentes.contains(QStringLiteral("pronóstico")), c.base == 0)
        << QStringList(fuentes.values()).join(',').toStdString();
}

// What the chart adds to the lines: its zones, a legend that wraps instead of
// cutting, the totals of the days shown (counted here from the table), a span
// chosen by dates, by the wheel or whole again, the water left in % of ADT, the
// weekly AFA, and the chart with its legend and totals saved as PNG and printed.
TEST_P(BalanceDemo, ZonesTotalsAndTheSpanShown) {
    const Demo& c = GetParam();
    Guion ui;
    TdmData dm(ui);
    conectar(dm, c.base);
    siembraDelLoteNorte(dm);
    TfrmBalance frm(dm);
    frm.show();
    esperarBalance(dm, &ui);
    ASSERT_TRUE(ui.errores.isEmpty()) << ui.errores.join('\n').toStdString();
    ocioso(50);
    ds::Dataset& s = dm.cdsBalance;
    ASSERT_GT(s.recordCount(), 30);
    auto fecha = [&](int f) {
        return s.valueAt(f, s.fieldIndex(b::FECHA)).toDateTime().toUTC().date();
    };
    auto num = [&](int f, const QString& campo) {
        return s.valueAt(f, s.fieldIndex(campo)).toDouble();
    };

    QStringList series;
    for (QAbstractSeries* x : hijo<QChartView>(frm, "vistaBalance")->chart()->series())
        series << x->name();
    for (const char* zona :
         {"Zona verde: sin estrés", "Zona ámbar: pasada la AFA, regar", "Zona roja: pasada la ADT"})
        EXPECT_TRUE(series.contains(QString::fromUtf8(zona))) << zona;
    // Every entry named in full, and the legend as tall as its text at the default size.
    EXPECT_EQ(frm.size(), QSize(980, 760));
    for (const QString& nombre : series)
        EXPECT_TRUE(hijo<QLabel>(frm, "lblLeyenda")->text().contains(nombre.toHtmlEscaped()))
            << nombre.toStdString();
    EXPECT_TRUE(hijo<QLabel>(frm, "lblLeyenda")->isVisible());
    EXPECT_GE(
        hijo<QLabel>(frm, "lblLeyenda")->height(),
        hijo<QLabel>(frm, "lblLeyenda")->heightForWidth(hijo<QLabel>(frm, "lblLeyenda")->width()))
        << "the legend is cut";

    // The whole season, then April typed in the date boxes.
    auto totales = [&](QDate desde, QDate hasta) {
        balancehidrico::Totales t;
        for (int f = 0; f < s.recordCount(); ++f) {
            if (fecha(f) < desde || fecha(f) > hasta) continue;
            if (!t.desde.isValid()) t.desde = fecha(f);
            t.hasta = fecha(f);
            ++t.dias;
            t.diasPronostico += s.valueAt(f, s.fieldIndex(b::PRONOSTICO)).toBool();
            t.etc += num(f, b::ETC), t.lluvia += num(f, b::LLUVIA), t.riego += num(f, b::RIEGO);
            t.percolacion += num(f, b::PERCOLACION);
            t.diasEstres += num(f, b::AGOTAMIENTO) > num(f, b::AFA);
        }
        return balancehidrico::TextoTotales(t);
    };
    const QDate primero = fecha(0), ultimo = fecha(s.recordCount() - 1);
    EXPECT_EQ(frm.desdeVisible(), primero);
    EXPECT_EQ(frm.hastaVisible(), ultimo);
    EXPECT_EQ(hijo<QLabel>(frm, "lblTotales")->text(), totales(primero, ultimo));
    EXPECT_TRUE(hijo<QLabel>(frm, "lblTotales")->text().contains("Riego "))
        << hijo<QLabel>(frm, "lblTotales")->text().toStdString();
    EXPECT_EQ(hijo<wg::DateEdit>(frm, "dtpDesde")->text(), primero.toString("dd/MM/yyyy"));
    hijo<wg::DateEdit>(frm, "dtpDesde")->selectAll();
    QTest::keyClicks(hijo<wg::DateEdit>(frm, "dtpDesde"), "01/04/2020");
    QTest::keyClick(hijo<wg::DateEdit>(frm, "dtpDesde"), Qt::Key_Return);
    hijo<wg::DateEdit>(frm, "dtpHasta")->selectAll();
    QTest::keyClicks(hijo<wg::DateEdit>(frm, "dtpHasta"), "30/04/2020");
    QTest::keyClick(hijo<wg::DateEdit>(frm, "dtpHasta"), Qt::Key_Return);
    EXPECT_EQ(frm.desdeVisible(), QDate(2020, 4, 1));
    EXPECT_EQ(frm.hastaVisible(), QDate(2020, 4, 30));
    EXPECT_TRUE(hijo<QLabel>(frm, "lblTotales")
                    ->text()
                    .startsWith("Del 01/04/2020 al 30/04/2020 (30 días)"))
        << hijo<QLabel>(frm, "lblTotales")->text().toStdString();
    EXPECT_EQ(hijo<QLabel>(frm, "lblTotales")->text(),
              totales(QDate(2020, 4, 1), QDate(2020, 4, 30)));
    // A date that is no date is said, and the span stays.
    hijo<wg::DateEdit>(frm, "dtpHasta")->selectAll();
    QTest::keyClicks(hijo<wg::DateEdit>(frm, "dtpHasta"), "31/02/2020");
    QTest::keyClick(hijo<wg::DateEdit>(frm, "dtpHasta"), Qt::Key_Return);
    EXPECT_EQ(ui.errores.size() + ui.mensajes.size(), 1) << ui.errores.join('\n').toStdString();
    EXPECT_EQ(frm.hastaVisible(), QDate(2020, 4, 30));
    ui.errores.clear(), ui.mensajes.clear();
    // The wheel over the chart zooms in on fewer days.
    const QPoint centro = hijo<QChartView>(frm, "vistaBalance")->viewport()->rect().center();
    QWheelEvent rueda(
        QPointF(centro),
        hijo<QChartView>(frm, "vistaBalance")->viewport()->mapToGlobal(QPointF(centro)), QPoint(),
        QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(hijo<QChartView>(frm, "vistaBalance")->viewport(), &rueda);
    EXPECT_LT(frm.desdeVisible().daysTo(frm.hastaVisible()), 29);
    EXPECT_GE(frm.desdeVisible(), QDate(2020, 4, 1));
    pulsar(hijo<QPushButton>(frm, "btnTodo"));
    EXPECT_EQ(frm.desdeVisible(), primero);
    EXPECT_EQ(frm.hastaVisible(), ultimo);

    // Soil water as a share of ADT: 100 % at field capacity, at the top, no red zone.
    hijo<QComboBox>(frm, "cmbVista")->setCurrentIndex(1);
    const auto ejes = hijo<QChartView>(frm, "vistaBalance")->chart()->axes(Qt::Vertical);
    auto* eje = qobject_cast<QValueAxis*>(ejes[0]);
    ASSERT_NE(eje, nullptr);
    EXPECT_EQ(eje->titleText(), "Agua disponible (% de ADT)");
    EXPECT_FALSE(eje->isReverse());
    EXPECT_EQ(eje->max(), 100.0);
    QLineSeries* agua = nullptr;
    for (QAbstractSeries* x : hijo<QChartView>(frm, "vistaBalance")->chart()->series())
        if (x->name() == "Agua disponible") agua = qobject_cast<QLineSeries*>(x);
    ASSERT_NE(agua, nullptr);
    ASSERT_EQ(agua->count(), s.recordCount());
    for (int f : {0, s.recordCount() / 2, s.recordCount() - 1})
        EXPECT_NEAR(agua->at(f).y(),
                    (num(f, b::ADT) - num(f, b::AGOTAMIENTO)) / num(f, b::ADT) * 100, 1e-9);
    for (QAbstractSeries* x : hijo<QChartView>(frm, "vistaBalance")->chart()->series())
        EXPECT_NE(x->name(), "Zona roja: pasada la ADT");
    hijo<QComboBox>(frm, "cmbVista")->setCurrentIndex(0);

    // The weekly AFA: one value a week, each the week's mean.
    hijo<QCheckBox>(frm, "chkAfaSemanal")->setChecked(true);
    QLineSeries* afa = nullptr;
    for (QAbstractSeries* x : hijo<QChartView>(frm, "vistaBalance")->chart()->series())
        if (x->name().startsWith("AFA (media semanal)")) afa = qobject_cast<QLineSeries*>(x);
    ASSERT_NE(afa, nullptr);
    const std::vector<double> semanal = balancehidrico::AfaMediaSemanal(balancehidrico::Dias(s));
    for (int f = 0; f < s.recordCount(); ++f) {
        EXPECT_DOUBLE_EQ(afa->at(f).y(), semanal[size_t(f)]) << f;
        if (f > 0 && fecha(f).dayOfWeek() != 1) {
            EXPECT_DOUBLE_EQ(afa->at(f).y(), afa->at(f - 1).y()) << "steady within a week";
        }
    }

    // The chart, its legend and totals as a PNG (whatever the name said) and on paper.
    QTemporaryDir dir;
    ui.archivo = dir.filePath("balance.jpg");
    pulsar(boton(frm, "actGuardarGrafica"));
    EXPECT_TRUE(ui.errores.isEmpty()) << ui.errores.join('\n').toStdString();
    const QImage png(dir.filePath("balance.png"));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), hijo<QWidget>(frm, "pnlGrafica")->size() *
                              hijo<QWidget>(frm, "pnlGrafica")->devicePixelRatioF());
    ui.archivo.clear();  // Cancelar in the save dialog
    pulsar(boton(frm, "actGuardarGrafica"));
    EXPECT_TRUE(ui.errores.isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    QPrinter impresora;
    impresora.setOutputFormat(QPrinter::PdfFormat);
    impresora.setOutputFileName(dir.filePath("balance.pdf"));
    frm.ImprimirEn(impresora);
    QFile pdf(dir.filePath("balance.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5).startsWith("%PDF")) << "printed";
    if (const QByteArray capturas = qgetenv("ZANJETA_CAPTURAS"); !capturas.isEmpty()) {
        hijo<QCheckBox>(frm, "chkAfaSemanal")->setChecked(false);
        ocioso(100);
        frm.grab().save(QDir(QString::fromUtf8(capturas))
                            .filePath(QStringLiteral("balance-zonas-%1.png").arg(c.nombre)));
    }
}

INSTANTIATE_TEST_SUITE_P(Demo, BalanceDemo,
                         ::testing::Values(Demo{"maiz", 0, "Maíz"}, Demo{"algodon", 1, "Algodón"}),
                         [](const auto& info) { return std::string(info.param.nombre); });

// What the window cannot draw it says in the error box, and stays open and empty.
struct Falta {
    const char* nombre;
    bool conSiembra;  // a sowing on a plot without a station; otherwise nothing at all
    const char* error;
};

class BalanceSinDatos : public ConServidor<Con::DosBasesYClima, ::testing::TestWithParam<Falta>> {};

TEST_P(BalanceSinDatos, SaysWhyInTheErrorBox) {
    const Falta& c = GetParam();
    const std::string login = std::string("SINDATOS_") + c.nombre;
    servidor->addUser(login, "clave");
    Guion ui;
    TdmData dm(ui);
    conectar(dm, 0);
    ASSERT_NO_FATAL_FAILURE(entrar(dm, login));
    if (c.conSiembra) {
        dm.cdsParcela.append();
        dm.cdsParcela.setValue(campos::parcela::NOMBRE, "SIN ESTACION");
        dm.cdsParcela.post();
        dm.cdsSiembra.append();
        dm.cdsSiembra.setValue(campos::siembra::NOMBRE, "PRIMAVERA");
        dm.cdsSiembra.setValue(campos::siembra::FECHA, ds::wallClock(QDate(2020, 3, 2)));
        dm.cdsSiembra.setValue(campos::siembra::ID_CULTIVO,
                               dm.cdsCultivo.value(campos::cultivo::ID_CULTIVO));
        dm.cdsSiembra.post();
        ASSERT_TRUE(dm.GuardarSesion());
    }
    TfrmBalance frm(dm);
    frm.show();
    for (int i = 0; i < 200 && ui.errores.isEmpty(); ++i) ocioso(25);
    EXPECT_EQ(ui.errores, QStringList{QString::fromUtf8(c.error)});
    EXPECT_TRUE(frm.isVisible());
    EXPECT_TRUE(hijo<QChartView>(frm, "vistaBalance")->chart()->series().isEmpty());
    EXPECT_EQ(hijo<wg::DBGrid>(frm, "grdDias")->view()->model()->rowCount(), 0);
    EXPECT_EQ(ui.cursor, 0) << "the hourglass is put back";
}

INSTANTIATE_TEST_SUITE_P(
    Casos, BalanceSinDatos,
    ::testing::Values(
        Falta{"NoSowing", false, "Zanjeta: Elija una siembra para ver su balance hídrico"},
        Falta{"PlotWithoutStation", true, "Zanjeta: La parcela no tiene estación meteorológica"}),
    [](const auto& info) { return std::string(info.param.nombre); });

// ------------------------------------------------------------------ the whole road

// From the login window through "Balance Hídrico" in the main window's "Riegos" group,
// the export through the real save dialog, then "Consultar" with the server stopped: the
// real error box, and the window and the program go on.
class Camino : public CaminoDeVentana<Con::DosBasesYClima> {};

TEST_F(Camino, FromTheRibbonThroughTheSaveDialogAndTheErrorBox) {
    QTemporaryDir dir;
    int filas = -1;
    QString proximo, texto, icono;
    bool ventanaTrasElError = false;
    sesion(
        "DEMO",
        [&](TfrmMain& main) {
            wg::RibbonGroup* riegos = hijo<wg::Ribbon>(main, "cinta")->group("Riegos");
            ASSERT_NE(riegos, nullptr);
            wg::RibbonButton* b = boton(main, "actBalance");
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->text().replace('\n', ' '), "Balance Hídrico");
            EXPECT_FALSE(b->icon().isNull());
            EXPECT_TRUE(riegos->buttons().contains(b));
            EXPECT_TRUE(main.comando("actBalance")->isEnabled());
            EXPECT_EQ(main.comando("actBalance")->isEnabled(),
                      main.comando("actRiegos")->isEnabled());
            ASSERT_TRUE(
                dm.cdsParcela.locate(campos::parcela::NOMBRE, QStringLiteral("Lote Norte")));
            persona.luego(
                "el balance consultado",
                [this] { return enFrente<TfrmBalance>() && dm.cdsBalanceEventos.isActive(); },
                [&] {
                    TfrmBalance& bal = *enFrente<TfrmBalance>();
                    filas = hijo<wg::DBGrid>(bal, "grdDias")->view()->model()->rowCount();
                    proximo = hijo<QLabel>(bal, "lblProximo")->text();
                    guardarComo(dir.filePath("balance.csv"));
                    persona.luego(
                        "el balance tras exportar",
                        [] { return enFrente<TfrmBalance>() != nullptr; },
                        [&] {
                            servidor->stop();
                            persona.luego(
                                "la caja de error",
                                [] {
                                    auto* c = enFrente<QMessageBox>();
                                    return c && c->isVisible() ? c : nullptr;
                                },
                                [&] {
                                    QMessageBox* c = enFrente<QMessageBox>();
                                    texto = c->text();
                                    icono =
                                        c->icon() == QMessageBox::Critical ? "critical" : "otro";
                                    EXPECT_EQ(c->windowTitle(), "Zanjeta");
                                    pulsar(c->button(QMessageBox::Ok));
                                });
                            persona.luego(
                                "el balance tras el error",
                                [] { return enFrente<TfrmBalance>() != nullptr; },
                                [&] {
                                    ventanaTrasElError = true;
                                    servidor->restart();
                                    enFrente<TfrmBalance>()->close();
                                    persona.luego(
                                        "la ventana principal de nuevo",
                                        [] { return enFrente<TfrmMain>() != nullptr; },
                                        [&] { pulsar(boton(*enFrente<TfrmMain>(), "actSalir")); });
                                });
                            pulsar(boton(*enFrente<TfrmBalance>(), "actConsultar"));
                        });
                    pulsar(boton(bal, "actExportar"));
                });
            pulsar(b);
        },
        "demo clave", 180000);
    EXPECT_GT(filas, 100);
    EXPECT_FALSE(proximo.isEmpty());
    EXPECT_EQ(icono, "critical");
    EXPECT_TRUE(texto.startsWith("Imposible conectar con el servidor 127.0.0.1:"))
        << texto.toStdString();
    EXPECT_TRUE(ventanaTrasElError);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"balance.xls"});
    const QJsonArray hojas = leerXls(dir.filePath("balance.xls"))["sheets"].toArray();
    ASSERT_EQ(hojas.size(), 1);
    EXPECT_EQ(hojas[0].toObject()["rows"].toArray().size(), filas + 1);
}

}  // namespace

int main(int argc, char** argv) {
    return prueba::ejecutarPruebasDeVentanas(argc, argv);
}
