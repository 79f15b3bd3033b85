// What the data module asks of the person in front of the program: messages,
// questions, an input box, a save dialog, the hourglass. The application
// answers with Qt dialogs; tests answer from a script, so every workflow can
// run headless. The data module itself never shows a window.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

#include "server/connection.h"

class Interaccion {
  public:
    virtual ~Interaccion() = default;
    // A plain message box: the application title as caption, one OK button.
    virtual void mensaje(const QString& texto) = 0;
    // A box with the error icon and the given title ("Error" for refused records).
    virtual void error(const QString& titulo, const QString& texto) = 0;
    // A Yes/No question titled "Advertencia" with the information icon; true for Yes.
    virtual bool pregunta(const QString& texto) = 0;
    // The same with a third way out: Cancelar, or closing the box, means "not now".
    enum class Respuesta { Si, No, Cancelar };
    virtual Respuesta preguntaCancelable(const QString& texto) = 0;
    // A question titled "Advertencia" answered by one of the given buttons: its
    // index. Esc and closing the box choose the last one, so make it the harmless one.
    virtual int elegir(const QString& texto, const QStringList& opciones) = 0;
    // An input box; empty when cancelled, the text otherwise.
    virtual std::optional<QString> entrada(const QString& titulo, const QString& etiqueta,
                                           const QString& valor) = 0;
    // A password box (the typing is hidden) under the given text; empty when cancelled.
    virtual std::optional<QString> contrasena(const QString& texto) = 0;
    // A save dialog with the given filter; empty when cancelled.
    virtual QString guardarComo(const QString& filtro) = 0;
    // The application-wide hourglass.
    virtual void cursorEspera(bool activo) = 0;

    // Waits for a call to the server that runs on a thread of its own, saying
    // what it waits for (tarea()). The application waits in an event loop of
    // the window in front, which stays painted and can cancel; this one blocks.
    virtual void esperar(remote::Call& llamada) { llamada.wait(); }

    // What the program waits for now ("Consultando el balance hídrico…"), set by
    // Tarea, and since when (ms since the epoch; 0 without one): a verb of two
    // calls counts its seconds once.
    const QString& tarea() const { return tarea_; }
    qint64 tareaDesde() const { return tareaDesde_; }

  private:
    friend class Tarea;
    QString tarea_;
    qint64 tareaDesde_ = 0;
};

// Names what the server calls of a scope wait for and holds the hourglass;
// an inner scope names its own calls, and the outer name is back when it ends.
class Tarea {
  public:
    Tarea(Interaccion& ui, const QString& texto)
        : ui_(ui), anterior_(ui.tarea_), anteriorDesde_(ui.tareaDesde_) {
        ui_.tarea_ = texto;
        ui_.tareaDesde_ = QDateTime::currentMSecsSinceEpoch();
        ui_.cursorEspera(true);
    }
    ~Tarea() {
        ui_.tarea_ = anterior_;
        ui_.tareaDesde_ = anteriorDesde_;
        ui_.cursorEspera(false);
    }
    Tarea(const Tarea&) = delete;
    Tarea& operator=(const Tarea&) = delete;

  private:
    Interaccion& ui_;
    QString anterior_;
    qint64 anteriorDesde_;
};

// Holds the hourglass for a scope, restoring the normal cursor in every case.
class CursorEspera {
  public:
    explicit CursorEspera(Interaccion& ui) : ui_(ui) { ui_.cursorEspera(true); }
    ~CursorEspera() { ui_.cursorEspera(false); }
    CursorEspera(const CursorEspera&) = delete;
    CursorEspera& operator=(const CursorEspera&) = delete;

  private:
    Interaccion& ui_;
};
