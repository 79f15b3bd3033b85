// The pivot's functions, groupings and shares against pandas' pivot_table on
// the same rows: a few thousand irrigations written to a CSV file, the pivot's
// cells for every case written beside them, and tests/platform/pivot/
// contra_pandas.py reading both and comparing cell by cell, grand totals
// included.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include "pivot/pivot.h"
#include "riegos.h"

namespace {

using pv::Area;
using pv::Grouping;
using pv::ShowAs;
using pv::Summary;
using namespace riegos;

struct Caso {
    QString nombre;
    Grouping agrupacion;
    Summary resumen;
    ShowAs mostrar;
    QString dato;            // HORAS, or the calculated VOLUMEN
    const char* orden = "";  // the plots by their total: "desc", "asc" or "" (by name)
    int top = 0;
};

const std::pair<Grouping, const char*> kAgrupaciones[] = {{Grouping::Year, "anio"},
                                                          {Grouping::Quarter, "trimestre"},
                                                          {Grouping::Month, "mes"},
                                                          {Grouping::WeekOfYear, "semana"},
                                                          {Grouping::Day, "dia"}};
const std::pair<Summary, const char*> kResumenes[] = {{Summary::Sum, "suma"},
                                                      {Summary::Count, "cuenta"},
                                                      {Summary::Average, "promedio"},
                                                      {Summary::Min, "minimo"},
                                                      {Summary::Max, "maximo"}};
const std::pair<ShowAs, const char*> kMostrar[] = {{ShowAs::Value, "valor"},
                                                   {ShowAs::PercentOfRow, "fila"},
                                                   {ShowAs::PercentOfColumn, "columna"},
                                                   {ShowAs::PercentOfTotal, "total"}};

template <typename T, size_t N>
const char* nombreDe(const std::pair<T, const char*> (&tabla)[N], T v) {
    for (const auto& [k, n] : tabla)
        if (k == v) return n;
    return "";
}

TEST(ContraPandas, EveryFunctionGroupingAndShareCellByCell) {
    // Three seasons of irrigations on six plots, from a fixed seed.
    quint32 semilla = 20200615;
    auto azar = [&semilla](quint32 n) {
        semilla = semilla * 1664525u + 1013904223u;
        return (semilla >> 8) % n;
    };
    std::vector<QByteArray> fechas;
    std::vector<QByteArray> parcelas;
    std::vector<Fila> filas;
    const int n = 3000;
    fechas.reserve(n), parcelas.reserve(n);
    for (int i = 0; i < n; ++i) {
        fechas.push_back(
            QDate(2019, 1, 1).addDays(azar(3 * 365 + 1)).toString(Qt::ISODate).toLatin1());
        parcelas.push_back("P" + QByteArray::number(azar(6) + 1));
        filas.push_back({fechas.back().constData(), "MAIZ", parcelas.back().constData(),
                         double(azar(4800) + 1) / 100.0, double(azar(200) + 20)});
    }
    Riegos riegos;
    riegos.llenar(filas);
    ds::Dataset& s = riegos.set;

    QTemporaryDir dir;
    {
        QFile f(dir.filePath("filas.csv"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QTextStream out(&f);
        out << "FECHA,PARCELA,HORAS,VOLUMEN\n";
        const int cF = s.fieldIndex("FECHA"), cP = s.fieldIndex("PARCELA"),
                  cH = s.fieldIndex("HORAS"), cV = s.fieldIndex("VOLUMEN");
        for (int r = 0; r < s.recordCount(); ++r)
            out << s.valueAt(r, cF).toDate().toString(Qt::ISODate) << ','
                << s.valueAt(r, cP).toString() << ','
                << QString::number(s.valueAt(r, cH).toDouble(), 'g', 17) << ','
                << QString::number(s.valueAt(r, cV).toDouble(), 'g', 17) << '\n';
    }

    std::vector<Caso> casos;
    for (const auto& [g, ng] : kAgrupaciones)
        for (const auto& [r, nr] : kResumenes)
            casos.push_back({QStringLiteral("%1-%2").arg(ng, nr), g, r, ShowAs::Value, "HORAS"});
    for (const auto& [g, ng] : kAgrupaciones)
        for (const auto& [m, nm] : kMostrar)
            if (m != ShowAs::Value)
                for (Summary r : {Summary::Sum, Summary::Count, Summary::Average})
                    casos.push_back(
                        {QStringLiteral("%1-%2-%3").arg(ng, nombreDe(kResumenes, r), nm), g, r, m,
                         "HORAS"});
    for (Summary r : {Summary::Sum, Summary::Max})
        casos.push_back({QStringLiteral("volumen-mes-%1").arg(nombreDe(kResumenes, r)),
                         Grouping::Month, r, ShowAs::Value, "VOLUMEN"});

    // The plots ordered by their total, all or the first few, for every summary.
    for (const auto& [r, nr] : kResumenes)
        for (const char* orden : {"desc", "asc"})
            for (int top : {0, 3, 10})
                casos.push_back({QStringLiteral("orden-%1-%2-%3").arg(nr, orden).arg(top),
                                 Grouping::Month, r, ShowAs::Value, "HORAS", orden, top});
    casos.push_back({"orden-suma-desc-3-total", Grouping::Quarter, Summary::Sum,
                     ShowAs::PercentOfTotal, "VOLUMEN", "desc", 3});

    QJsonArray json;
    QFile res(dir.filePath("resultados.csv"));
    ASSERT_TRUE(res.open(QIODevice::WriteOnly));
    QTextStream out(&res);
    out << "caso,fila,columna,valor\n";
    int celdas = 0;
    for (const Caso& c : casos) {
        json.append(QJsonObject{{"nombre", c.nombre},
                                {"agrupacion", nombreDe(kAgrupaciones, c.agrupacion)},
                                {"resumen", nombreDe(kResumenes, c.resumen)},
                                {"mostrar", nombreDe(kMostrar, c.mostrar)},
                                {"dato", c.dato},
                                {"orden", c.orden},
                                {"top", c.top}});
        pv::Pivot p;
        p.setDataset(&s);
        p.beginUpdate();
        p.addField({.name = "PARCELA", .source = "PARCELA", .area = Area::Row});
        p.addField(
            {.name = "PERIODO", .source = "FECHA", .area = Area::Column, .grouping = c.agrupacion});
        p.addField({.name = c.dato,
                    .source = c.dato,
                    .area = Area::Data,
                    .summary = c.resumen,
                    .showAs = c.mostrar});
        if (*c.orden)
            p.setSort(
                "PARCELA",
                QByteArray(c.orden) == "asc" ? pv::SortOrder::Ascending : pv::SortOrder::Descending,
                c.dato);
        p.setTop("PARCELA", c.top);
        p.endUpdate();
        EXPECT_EQ(p.isPercent(0), c.mostrar != ShowAs::Value);
        auto clave = [&](Area a, int nodo) {
            return nodo == 0 ? QStringLiteral("*") : p.itemValue(a, nodo).toString();
        };
        if (*c.orden) {
            const std::vector<int>& parcelas = p.rows().nodes[0].children;
            for (size_t i = 0; i < parcelas.size(); ++i)
                out << c.nombre << ',' << clave(Area::Row, parcelas[i]) << ",#orden," << i << '\n';
        }
        for (int r = 0; r < int(p.rows().nodes.size()); ++r)
            for (int k = 0; k < int(p.columns().nodes.size()); ++k) {
                const QVariant v = p.cell(r, k);
                if (!v.isValid()) continue;
                out << c.nombre << ',' << clave(Area::Row, r) << ',' << clave(Area::Column, k)
                    << ',' << QString::number(v.toDouble(), 'g', 17) << '\n';
                ++celdas;
            }
    }
    out.flush();
    res.close();
    {
        QFile f(dir.filePath("casos.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(json).toJson());
    }
    EXPECT_GT(celdas, 5000);

    QProcess py;
    py.setProcessChannelMode(QProcess::MergedChannels);
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral(CONTRA_PANDAS), dir.filePath("filas.csv"), dir.filePath("casos.json"),
              dir.filePath("resultados.csv")});
    ASSERT_TRUE(py.waitForFinished(300000));
    const QString salida = QString::fromUtf8(py.readAll());
    EXPECT_EQ(py.exitCode(), 0) << salida.toStdString();
    EXPECT_TRUE(salida.contains("dia-maximo:")) << salida.toStdString();
    EXPECT_TRUE(salida.contains("orden-promedio-asc-3:")) << salida.toStdString();
}

// Drill-down: the records behind a cell are the ones its summary counts.
TEST(ContraPandas, TheRecordsBehindACellAreTheOnesItCounts) {
    Riegos riegos;
    riegos.llenar(kFilas);
    pv::Pivot p;
    p.setDataset(&riegos.set);
    p.beginUpdate();
    p.addField({.name = "PARCELA", .source = "PARCELA", .area = Area::Row});
    p.addField(
        {.name = "MES", .source = "FECHA", .area = Area::Column, .grouping = Grouping::Month});
    p.addField({.name = "HORAS", .source = "HORAS", .area = Area::Data, .summary = Summary::Count});
    p.endUpdate();
    for (int r = 0; r < int(p.rows().nodes.size()); ++r)
        for (int k = 0; k < int(p.columns().nodes.size()); ++k) {
            const std::vector<int> recs = p.records(r, k);
            int conHoras = 0;
            for (int rec : recs) {
                EXPECT_GE(rec, 0);
                conHoras += !riegos.set.valueAt(rec, riegos.set.fieldIndex("HORAS")).isNull();
            }
            EXPECT_EQ(p.cell(r, k).toInt(), conHoras) << r << "," << k;
        }
    EXPECT_EQ(p.records(0, 0).size(), kFilas.size());
    // December 2020 and 2024 share the item "diciembre".
    const int norte = p.find(Area::Row, {QStringLiteral("NORTE")});
    const int diciembre = p.find(Area::Column, {12});
    ASSERT_GE(norte, 0);
    ASSERT_GE(diciembre, 0);
    EXPECT_EQ(p.itemText(Area::Column, diciembre), "diciembre");
    EXPECT_EQ(p.records(norte, diciembre), (std::vector<int>{0, 4, 6}));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
