// A local record set shaped like the irrigation consultation, for the
// pivot's tests and the pivot grid's: the sowing's date, crop and plot of each
// irrigation, its hours and flow, and the volume as a calculated field.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <optional>
#include <vector>

#include "dataset/dataset.h"
#include "pivot/pivot.h"

namespace riegos {

struct Fila {
    const char* fecha;  // sowing date; null for none
    const char* cultivo;
    const char* parcela;
    std::optional<double> horas;
    double gasto;
};

// The sowing's date, crop and plot of each irrigation, its hours and flow,
// and the volume as a calculated field.
struct Riegos {
    ds::Dataset set{QStringLiteral("cdsRiegos")};
    Riegos() {
        using ds::FieldKind;
        set.addField(ds::field("FECHA", FieldKind::Timestamp, false, "Fecha de siembra"));
        set.addField(ds::textField("CULTIVO", 50, false, "Cultivo"));
        set.addField(ds::textField("PARCELA", 50, false, "Parcela"));
        set.addField(ds::field("HORAS", FieldKind::Double, false, "Horas", "#,##0.00"));
        set.addField(ds::field("GASTO", FieldKind::Double, false, "Q (lps)", "#,##0.00"));
        set.addField(ds::calcField("VOLUMEN", FieldKind::Double, "Volumen", "#,##0.00"));
        set.onCalcFields = [](ds::Dataset& d) {
            if (d.field("HORAS").isNull() || d.field("GASTO").isNull()) return;
            d.field("VOLUMEN").setValue(d.field("HORAS").asFloat() * d.field("GASTO").asFloat() *
                                        3.6);
        };
    }
    void llenar(const std::vector<Fila>& filas) {
        QJsonArray campos;
        auto campo = [&](const char* n, const char* k) {
            campos.append(QJsonObject{{"name", n}, {"kind", k}});
        };
        campo("FECHA", "timestamp");
        campo("CULTIVO", "text");
        campo("PARCELA", "text");
        campo("HORAS", "double");
        campo("GASTO", "double");
        QJsonArray rows;
        for (const Fila& f : filas)
            rows.append(QJsonArray{
                f.fecha ? QJsonValue(QString::fromLatin1(f.fecha) + "T00:00:00") : QJsonValue(),
                QString::fromUtf8(f.cultivo), QString::fromUtf8(f.parcela),
                f.horas ? QJsonValue(*f.horas) : QJsonValue(), f.gasto});
        set.openPacket(QJsonDocument(QJsonObject{{"fields", campos}, {"rows", rows}}).toJson());
    }
};

// Across the year boundary, a crop in lower case, an empty date and an
// irrigation without hours (so without volume).
inline const std::vector<Fila> kFilas = {
    {"2020-12-31", "MAIZ", "NORTE", 1, 100},    // 360
    {"2021-01-01", "MAIZ", "NORTE", 2, 100},    // 720
    {"2021-01-04", "SORGO", "SUR", 1, 50},      // 180
    {"2021-01-04", "MAIZ", "SUR", 1, 10},       // 36
    {"2024-12-30", "algodón", "NORTE", 2, 50},  // 360
    {nullptr, "MAIZ", "NORTE", 1, 1},           // 3.6
    {"2024-12-30", "MAIZ", "NORTE", std::nullopt, 10},
};

// The consultation's layout, reduced to the fields these cases use.
inline void disponer(pv::Pivot& p) {
    p.beginUpdate();
    p.addField({.name = "ANIO",
                .source = "FECHA",
                .area = pv::Area::Row,
                .index = 0,
                .grouping = pv::Grouping::Year,
                .caption = "Año"});
    p.addField({.name = "NO_FECHA",
                .source = "FECHA",
                .area = pv::Area::Row,
                .index = 1,
                .grouping = pv::Grouping::WeekOfYear,
                .caption = "Semana"});
    p.addField({.name = "CULTIVO", .source = "CULTIVO", .area = pv::Area::Column, .index = 0});
    p.addField({.name = "VOLUMEN", .source = "VOLUMEN", .area = pv::Area::Data, .index = 0});
    p.addField({.name = "PARCELA", .source = "PARCELA", .area = pv::Area::Filter, .index = 0});
    p.addField({.name = "FECHA", .source = "FECHA", .area = pv::Area::Filter, .index = 1});
    p.endUpdate();
}

}  // namespace riegos
