// A scripted person for the data module: records every message, error and
// question, answers questions and input boxes from queues.
#pragma once

#include <QStringList>
#include <deque>

#include "data/interaccion.h"

struct Guion : Interaccion {
    QStringList mensajes;
    QStringList errores;  // "titulo: texto"
    QStringList preguntas;
    std::deque<bool> respuestas;
    // Answers of the three-way questions and of the choices; when empty, the
    // harmless way out (Cancelar, the last option).
    std::deque<Respuesta> respuestas3;
    std::deque<int> elecciones;
    QStringList opciones;  // "texto|opción 1|opción 2..." of every choice shown
    std::deque<std::optional<QString>> entradas;
    QString archivo;
    int cursor = 0;

    void mensaje(const QString& t) override { mensajes << t; }
    void error(const QString& titulo, const QString& t) override {
        errores << titulo + QStringLiteral(": ") + t;
    }
    bool pregunta(const QString& t) override {
        preguntas << t;
        if (respuestas.empty()) return false;
        const bool r = respuestas.front();
        respuestas.pop_front();
        return r;
    }
    Respuesta preguntaCancelable(const QString& t) override {
        preguntas << t;
        if (respuestas3.empty()) return Respuesta::Cancelar;
        const Respuesta r = respuestas3.front();
        respuestas3.pop_front();
        return r;
    }
    int elegir(const QString& t, const QStringList& o) override {
        opciones << (QStringList{t} + o).join(QLatin1Char('|'));
        if (elecciones.empty()) return int(o.size()) - 1;
        const int r = elecciones.front();
        elecciones.pop_front();
        return r;
    }
    std::optional<QString> entrada(const QString&, const QString&, const QString& valor) override {
        if (entradas.empty()) return valor;
        const bool cancelada = !entradas.front().has_value();
        const QString texto = entradas.front().value_or(QString());
        entradas.pop_front();
        if (cancelada) return std::nullopt;
        return texto;
    }
    QStringList avisosDeClave;  // the text of every password box shown
    std::deque<std::optional<QString>> claves;
    std::optional<QString> contrasena(const QString& t) override {
        avisosDeClave << t;
        if (claves.empty()) return std::nullopt;
        const std::optional<QString> c = claves.front();
        claves.pop_front();
        return c;
    }
    QString guardarComo(const QString&) override { return archivo; }
    void cursorEspera(bool activo) override { cursor += activo ? 1 : -1; }
};
