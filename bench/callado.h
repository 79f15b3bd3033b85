// The data module's questions answered without a person, for benchmarks: no
// boxes, every question answered "no", errors printed so a failed run shows.
#pragma once

#include <QStringList>
#include <cstdio>
#include <optional>

#include "data/interaccion.h"

struct Callado : Interaccion {
    void mensaje(const QString&) override {}
    void error(const QString&, const QString& t) override {
        std::fprintf(stderr, "error: %s\n", qPrintable(t));
    }
    bool pregunta(const QString&) override { return false; }
    Respuesta preguntaCancelable(const QString&) override { return Respuesta::No; }
    int elegir(const QString&, const QStringList& o) override { return int(o.size()) - 1; }
    std::optional<QString> entrada(const QString&, const QString&, const QString& v) override {
        return v;
    }
    std::optional<QString> contrasena(const QString&) override { return std::nullopt; }
    QString guardarComo(const QString&) override { return {}; }
    void cursorEspera(bool) override {}
};
