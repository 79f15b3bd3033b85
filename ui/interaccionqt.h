// The data module's questions and messages answered with Qt dialogs.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "data/interaccion.h"

class InteraccionQt : public Interaccion {
  public:
    void mensaje(const QString& texto) override;
    void error(const QString& titulo, const QString& texto) override;
    bool pregunta(const QString& texto) override;
    Respuesta preguntaCancelable(const QString& texto) override;
    int elegir(const QString& texto, const QStringList& opciones) override;
    std::optional<QString> entrada(const QString& titulo, const QString& etiqueta,
                                   const QString& valor) override;
    std::optional<QString> contrasena(const QString& texto) override;
    QString guardarComo(const QString& filtro) override;
    void cursorEspera(bool activo) override;
    // Waits in an event loop: the windows repaint and follow their size; after
    // 300 ms the window in front shows what it waits for with "Cancelar" (Esc
    // too). Meanwhile no click or key reaches the program's windows, so nothing
    // starts a second call; closing a window cancels and closes it afterwards.
    void esperar(remote::Call& llamada) override;

    // Whether a call is being waited for now.
    static bool esperando();
};

// The window a box belongs to: the modal window in front, else the active
// window, else a visible top-level window. A box must never be a window of
// its own while the main window runs, or closing it could look like closing the
// program's last window.
QWidget* ventanaDuena();

// Closes the window once no call is being waited for (a close asked during a
// wait); nothing when it is gone by then.
void cerrarLuego(QPointer<QWidget> ventana);

// Runs a command and shows any error it raises in the application's standard
// error box, so a failed command ends there and the program goes on. A wait
// the person cancelled ends the command silently.
void ejecutar(const std::function<void()>& comando);
// The same, reporting through the given Interaccion (windows use the data
// module's, so a scripted one answers in tests).
void ejecutar(Interaccion& ui, const std::function<void()>& comando);
