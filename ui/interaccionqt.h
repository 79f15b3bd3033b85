// The data module's questions and messages answered with Qt dialogs.
#pragma once

#include <QWidget>
#include <functional>

#include "data/interaccion.h"

class InteraccionQt : public Interaccion {
  public:
    void mensaje(const QString& texto) override;
    void error(const QString& titulo, const QString& texto) override;
    bool pregunta(const QString& texto) override;
    std::optional<QString> entrada(const QString& titulo, const QString& etiqueta,
                                   const QString& valor) override;
    QString guardarComo(const QString& filtro) override;
    void cursorEspera(bool activo) override;
};

// Runs a command and shows any error it raises in the application's standard
// error box, so a failed command ends there and the program goes on.
void ejecutar(const std::function<void()>& comando);
// The same, reporting through the given Interaccion (windows use the data
// module's, so a scripted one answers in tests).
void ejecutar(Interaccion& ui, const std::function<void()>& comando);
