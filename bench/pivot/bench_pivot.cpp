// 100,000 irrigation-consultation rows pivoted by the sowing's year and week x
// crop, summing the volume (a calculated field), by our pivot and by pandas
// pivot_table on the same rows in the same run; then a field dragged to
// another area with the grid and the chart following. Prints the times.
//
// Usage: bench_pivot [ROWS] [RUNS]   (defaults 100000 and 9)
//        bench_pivot tabla ROWS[,ROWS...] [RUNS]   (every summary x date
//        grouping on rows just fetched, beside pandas with the same
//        aggregation, for each number of rows in turn; RUNS 3)
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "../callado.h"
#include "data/udmData.h"
#include "dataset/values.h"
#include "pivot/pivot.h"
#include "platform/widgets/pivotgrid.h"
#include "ui/ufrmRiegos.h"

namespace {

// A double in [lo, hi).
double entre(QRandomGenerator& rng, double lo, double hi) {
    return lo + rng.generateDouble() * (hi - lo);
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The consultation's rows: 2,000 sowings on 120 plots, of eight crops, sown
// between 2003 and 2020, each irrigated about 50 times; one row in a hundred
// lacks its hours.
struct Filas {
    QByteArray paquete;
    QByteArray csv;
};

Filas generar(int n) {
    QRandomGenerator rng(20200615);
    const QStringList cultivos = {"MAIZ",    "SORGO",  "TRIGO",   "FRIJOL",
                                  "ALGODÓN", "CEBADA", "CÁRTAMO", "GARBANZO"};
    struct Siembra {
        QString nombre, parcela, cultivo;
        QDate fecha;
        double rendimiento;
    };
    std::vector<Siembra> siembras;
    for (int s = 0; s < 2000; ++s)
        siembras.push_back(
            {QStringLiteral("SIEMBRA %1").arg(s), QStringLiteral("PARCELA %1").arg(s % 120),
             cultivos[int(rng.bounded(int(cultivos.size())))],
             QDate(2003, 1, 1).addDays(qint64(rng.bounded(18 * 365))), entre(rng, 3, 12)});
    QJsonArray campos;
    auto campo = [&](const char* nombre, const char* tipo) {
        campos.append(QJsonObject{{"name", nombre}, {"kind", tipo}});
    };
    for (const char* t : {"USUARIO", "PARCELA", "UBICACION", "SIEMBRA"}) campo(t, "text");
    campo("FECHA", "timestamp");
    campo("RENDIMIENTO", "double");
    for (const char* t : {"CULTIVO", "CICLO", "VARIEDAD", "TIPO"}) campo(t, "text");
    campo("INI", "timestamp");
    for (const char* t : {"HORAS", "AVANCE", "GASTO", "LAMINA"}) campo(t, "double");
    // The irrigations, in the order the consultation delivers them: by plot,
    // sowing date, sowing and start.
    struct Riego {
        int siembra, dia;
        bool sinHoras;
        double horas, avance, gasto, lamina;
    };
    std::vector<Riego> riegos;
    riegos.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        Riego r{int(rng.bounded(int(siembras.size()))),
                int(rng.bounded(150)),
                rng.bounded(100) == 0,
                0,
                0,
                0,
                0};
        r.horas = entre(rng, 5, 30);
        r.avance = entre(rng, 1, 20);
        r.gasto = entre(rng, 50, 150);
        r.lamina = entre(rng, 5, 15);
        riegos.push_back(r);
    }
    std::sort(riegos.begin(), riegos.end(), [&](const Riego& a, const Riego& b) {
        const Siembra &x = siembras[size_t(a.siembra)], &y = siembras[size_t(b.siembra)];
        return std::tie(x.parcela, x.fecha, a.siembra, a.dia) <
               std::tie(y.parcela, y.fecha, b.siembra, b.dia);
    });
    QJsonArray filas;
    QByteArray csv =
        "USUARIO,PARCELA,SIEMBRA,FECHA,RENDIMIENTO,CULTIVO,INI,HORAS,AVANCE,GASTO,"
        "LAMINA\n";
    for (const Riego& r : riegos) {
        const Siembra& s = siembras[size_t(r.siembra)];
        const QString fecha = ds::wallClockText(ds::wallClock(s.fecha));
        const QString ini = ds::wallClockText(ds::wallClock(s.fecha.addDays(r.dia)));
        filas.append(QJsonArray{"DEMO", s.parcela, "CAMPO", s.nombre, fecha, s.rendimiento,
                                s.cultivo, "PV 2020", "HIBRIDO", "GRANO", ini,
                                r.sinHoras ? QJsonValue() : QJsonValue(r.horas), r.avance, r.gasto,
                                r.lamina});
        csv += QStringLiteral("DEMO,%1,%2,%3,%4,%5,%6,%7,%8,%9,%10\n")
                   .arg(s.parcela, s.nombre, fecha, QString::number(s.rendimiento, 'g', 17),
                        s.cultivo, ini, r.sinHoras ? QString() : QString::number(r.horas, 'g', 17),
                        QString::number(r.avance, 'g', 17), QString::number(r.gasto, 'g', 17))
                   .arg(QString::number(r.lamina, 'g', 17))
                   .toUtf8();
    }
    return {QJsonDocument(QJsonObject{{"fields", campos}, {"rows", filas}}).toJson(), csv};
}

// pandas, run beside us: each request is one pivot, timed by pandas itself.
class Pandas {
  public:
    explicit Pandas(const QString& csv) {
        py_.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(PANDAS_SCRIPT), csv});
        if (linea() != "ready") {
            std::fprintf(stderr, "pandas: %s\n", py_.readAllStandardError().constData());
            std::exit(1);
        }
    }
    ~Pandas() {
        py_.closeWriteChannel();
        py_.waitForFinished();
    }
    double pedir(const char* que) {
        py_.write(QByteArray(que) + '\n');
        return linea().toDouble();
    }

  private:
    QByteArray linea() {
        while (!py_.canReadLine())
            if (!py_.waitForReadyRead(120000)) return {};
        return py_.readLine().trimmed();
    }
    QProcess py_;
};

// The rows, written as CSV for pandas, and pandas having read them: how
// both kinds of run start.
struct Banco {
    Filas filas;
    QTemporaryDir dir;
    std::unique_ptr<Pandas> pandas;
    explicit Banco(int n) : filas(generar(n)) {
        const QString csv = dir.filePath("filas.csv");
        QFile f(csv);
        if (!f.open(QIODevice::WriteOnly) || f.write(filas.csv) < 0) {
            std::fprintf(stderr, "no se pudo escribir %s\n", qPrintable(csv));
            std::exit(1);
        }
        f.close();
        pandas = std::make_unique<Pandas>(csv);
    }
};

using Clock = QElapsedTimer;
double ms(const Clock& t) {
    return t.nsecsElapsed() / 1e6;
}

}  // namespace

// Every summary by every date grouping of the sowing date x crop, on rows
// just fetched (the calculated fields computed as the pivot reads them), and
// pandas' pivot_table with the same aggregation, turn about; medians.
int tabla(int n, int runs) {
    Banco banco(n);
    const Filas& filas = banco.filas;
    Pandas& pandas = *banco.pandas;
    Callado ui;
    TdmData dm(ui);
    ds::Dataset& set = dm.cdsConsultaUsuario;
    namespace c = campos::consultaUsuario;
    const std::pair<pv::Grouping, const char*> agrupaciones[] = {
        {pv::Grouping::Year, "anio"},
        {pv::Grouping::Quarter, "trimestre"},
        {pv::Grouping::Month, "mes"},
        {pv::Grouping::WeekOfYear, "semana"},
        {pv::Grouping::Day, "dia"}};
    const std::pair<pv::Summary, const char*> resumenes[] = {{pv::Summary::Sum, "suma"},
                                                             {pv::Summary::Count, "cuenta"},
                                                             {pv::Summary::Average, "promedio"},
                                                             {pv::Summary::Min, "minimo"},
                                                             {pv::Summary::Max, "maximo"}};
    std::printf("%d filas recién traídas, mediana de %d corridas alternadas (ms)\n", n, runs);
    std::printf("%-10s %-9s %9s %9s %9s %7s %7s\n", "agrupación", "resumen", "nuestro", "pandas",
                "pd+tot", "razón", "r.tot");
    std::vector<double> razones;
    for (const auto& [g, ng] : agrupaciones)
        for (const auto& [r, nr] : resumenes) {
            std::vector<double> nuestro, suyo, suyoTotales;
            for (int i = 0; i < runs; ++i) {
                pv::Pivot p;
                p.beginUpdate();
                p.addField(
                    {.name = "PERIODO", .source = c::FECHA, .area = pv::Area::Row, .grouping = g});
                p.addField({.name = c::CULTIVO, .source = c::CULTIVO, .area = pv::Area::Column});
                p.addField({.name = c::VOLUMEN,
                            .source = c::VOLUMEN,
                            .area = pv::Area::Data,
                            .summary = r});
                p.endUpdate();
                set.openPacket(filas.paquete);
                Clock t;
                t.start();
                p.setDataset(&set);
                nuestro.push_back(ms(t));
                p.setDataset(nullptr);
                const QByteArray pedido = QByteArray("agg ") + nr + ' ' + ng;
                suyo.push_back(pandas.pedir(pedido.constData()));
                suyoTotales.push_back(pandas.pedir((pedido + " margins").constData()));
            }
            const double a = mediana(nuestro), b = mediana(suyo), bt = mediana(suyoTotales);
            razones.push_back(a / b);
            std::printf("%-10s %-9s %9.1f %9.1f %9.1f %7.2f %7.2f\n", ng, nr, a, b, bt, a / b,
                        a / bt);
        }
    std::printf("razón nuestro / pandas (sin totales): mediana %.2f, peor %.2f (meta <= 1.33)\n\n",
                mediana(razones), *std::max_element(razones.begin(), razones.end()));
    std::fflush(stdout);
    return 0;
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    if (argc > 2 && QByteArray(argv[1]) == "tabla") {
        const int corridas = argc > 3 ? std::atoi(argv[3]) : 3;
        for (const QByteArray& filas : QByteArray(argv[2]).split(','))
            if (int r = tabla(filas.toInt(), corridas)) return r;
        return 0;
    }
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 9;

    Banco banco(n);
    const Filas& filas = banco.filas;
    Pandas& pandas = *banco.pandas;

    Callado ui;
    TdmData dm(ui);
    ds::Dataset& set = dm.cdsConsultaUsuario;
    pv::Pivot p;
    TfrmRiegos::disponer(p);
    const QString cultivo = campos::consultaUsuario::CULTIVO;

    // Turn about, under the same load: ours on rows just fetched (the
    // calculated fields computed as the pivot reads them), ours on rows
    // already calculated (as after the grid has shown them), ours again from
    // the keys read (a field moved), pandas without and with grand totals.
    std::vector<double> frio, tibio, disposicion, pd, pdTotales;
    std::vector<double> piso, calculo;
    const std::vector<int> leidos = {set.fieldIndex(campos::consultaUsuario::FECHA),
                                     set.fieldIndex(campos::consultaUsuario::CULTIVO),
                                     set.fieldIndex(campos::consultaUsuario::VOLUMEN)};
    for (int i = 0; i < runs; ++i) {
        p.setDataset(nullptr);
        set.openPacket(filas.paquete);
        Clock t;
        t.start();
        p.setDataset(&set);
        frio.push_back(ms(t));
        t.start();
        p.setDataset(&set);
        tibio.push_back(ms(t));
        // The floor under any reader of the record set: one pass over the
        // three fields the pivot reads, doing nothing with them.
        t.start();
        qint64 nulos = 0;
        for (int r = 0, m = set.recordCount(); r < m; ++r)
            for (int f : leidos) nulos += set.valueAt(r, f).isValid();
        piso.push_back(ms(t));
        if (nulos == 0) std::printf(" ");
        // What the data module's calculated fields cost alone on rows just
        // fetched: one pass asking each row for its volume.
        p.setDataset(nullptr);
        set.openPacket(filas.paquete);
        t.start();
        for (int r = 0, m = set.recordCount(); r < m; ++r)
            nulos += set.valueAt(r, leidos[2]).isValid();
        calculo.push_back(ms(t));
        p.setDataset(&set);
        t.start();
        p.moveField(cultivo, pv::Area::Filter);
        p.moveField(cultivo, pv::Area::Column, 0);
        disposicion.push_back(ms(t) / 2);
        pd.push_back(pandas.pedir("pivot"));
        pdTotales.push_back(pandas.pedir("margins"));
    }
    const double nuestro = p.cell(0, 0).toDouble(), suyo = pandas.pedir("total");

    // A field dragged to another area in the window, 100,000 rows behind it:
    // the pivot, the table and the chart rebuilt, then the window painted.
    TfrmRiegos frm(dm);
    frm.resize(1100, 740);
    frm.show();
    QApplication::processEvents();
    (void)frm.grab();
    struct Arrastre {
        const char* nombre;
        QString campo;
        pv::Area a;
        int indice;
        pv::Area vuelta;
        int indiceVuelta;
    };
    namespace c = campos::consultaUsuario;
    const Arrastre arrastres[] = {
        {"Cultivo a filtros", c::CULTIVO, pv::Area::Filter, 0, pv::Area::Column, 0},
        {"Semana a filtros", QStringLiteral("NO_FECHA"), pv::Area::Filter, 0, pv::Area::Row, 1},
        {"Cultivo a filas", c::CULTIVO, pv::Area::Row, 2, pv::Area::Column, 0},
        {"Parcela a filas", c::PARCELA, pv::Area::Row, 0, pv::Area::Filter, 8},
        {"Parcela a columnas", c::PARCELA, pv::Area::Column, 1, pv::Area::Filter, 8},
    };
    std::printf("%d filas de consulta, mediana de %d corridas alternadas\n\n", n, runs);
    std::printf("pivote por año y semana de la siembra x cultivo, suma del volumen:\n");
    std::printf("  nuestro, filas recién traídas (campos calculados incluidos) %8.1f ms\n",
                mediana(frio));
    std::printf("  nuestro, filas ya calculadas                               %8.1f ms\n",
                mediana(tibio));
    std::printf("  nuestro, de las claves ya leídas (otra disposición)        %8.1f ms\n",
                mediana(disposicion));
    std::printf("  (una pasada por los tres campos del conjunto, sin más)     %8.1f ms)\n",
                mediana(piso));
    std::printf("  (los campos calculados de filas recién traídas, solos)     %8.1f ms)\n",
                mediana(calculo));
    std::printf("  pandas pivot_table                                         %8.1f ms\n",
                mediana(pd));
    std::printf("  pandas pivot_table con totales (margins=True)              %8.1f ms\n",
                mediana(pdTotales));
    std::printf(
        "  razón nuestro / pandas: %.2f recién traídas, %.2f calculadas, %.3f otra "
        "disposición (meta <= 1.33 recién traídas)\n",
        mediana(frio) / mediana(pd), mediana(tibio) / mediana(pd),
        mediana(disposicion) / mediana(pd));
    std::printf("  total general: nuestro %.3f, pandas %.3f\n\n", nuestro, suyo);

    std::printf("un campo arrastrado a otra área, con la tabla y la gráfica (meta < 100 ms):\n");
    std::printf("  %-20s %12s %12s %12s\n", "", "reconstruido", "y pintado", "peor");
    for (const Arrastre& a : arrastres) {
        std::vector<double> sinc, pintado;
        for (int i = 0; i < runs; ++i)
            for (bool ida : {true, false}) {
                Clock t;
                t.start();
                frm.findChild<wg::PivotGrid*>(QStringLiteral("grdRiegos"))
                    ->moveField(a.campo, ida ? a.a : a.vuelta, ida ? a.indice : a.indiceVuelta);
                const double s = ms(t);
                // As the event loop does: posted events, then what was deleted later.
                QApplication::processEvents();
                QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                (void)frm.grab();
                if (ida) {
                    sinc.push_back(s);
                    pintado.push_back(ms(t));
                }
            }
        std::printf("  %-20s %9.1f ms %9.1f ms %9.1f ms\n", a.nombre, mediana(sinc),
                    mediana(pintado), *std::max_element(pintado.begin(), pintado.end()));
    }
    return 0;
}
