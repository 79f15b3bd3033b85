/*
 * Puts the program's questions, errors and waits on screen as modal Qt boxes, each owned by the
 * window that ventanaDuena finds at that moment. A wait runs a nested event loop in esperar: an
 * application-wide filter holds back input and a counter, esperas, tells other code that a wait is
 * on. Windows asked to close meanwhile are remembered and handed to cerrarLuego once the counter
 * has dropped. The two ejecutar functions are the outer edge of a command, where its exceptions
 * turn into a box or, for a cancelled wait, into nothing.
 */
#include "interaccionqt.h"

#include <algorithm>

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include "dataset/dataerror.h"
#include "platform/widgets/barraespera.h"

QWidget* ventanaDuena() {
    if (QWidget* w = QApplication::activeModalWidget()) return w;
    if (QWidget* w = QApplication::activeWindow()) return w;
    // The last visible window in the list wins. Popups and tooltips are passed over because they
    // come and go too quickly to own a box. With no candidate the result is null and the box has
    // no owner.
    QWidget* ultima = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip)
            ultima = w;
    return ultima;
}

void InteraccionQt::mensaje(const QString& texto) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Zanjeta"), texto, QMessageBox::Ok,
                    ventanaDuena());
    box.exec();
}

void InteraccionQt::error(const QString& titulo, const QString& texto) {
    QMessageBox box(QMessageBox::Critical, titulo, texto, QMessageBox::Ok, ventanaDuena());
    box.exec();
}

bool InteraccionQt::pregunta(const QString& texto) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Advertencia"), texto,
                    QMessageBox::Yes | QMessageBox::No, ventanaDuena());
    // Esc and the close button count as No: Qt takes the one button with the No role as the escape
    // button when none is set.
    return box.exec() == QMessageBox::Yes;
}

Interaccion::Respuesta InteraccionQt::preguntaCancelable(const QString& texto) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Advertencia"), texto,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, ventanaDuena());
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);  // the close button too: back to editing
    switch (box.exec()) {
        case QMessageBox::Yes:
            return Respuesta::Si;
        case QMessageBox::No:
            return Respuesta::No;
        default:
            return Respuesta::Cancelar;
    }
}

// Returns the position in opciones of the button pressed. An empty list gives -1 and shows
// nothing.
int InteraccionQt::elegir(const QString& texto, const QStringList& opciones) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Advertencia"), texto,
                    QMessageBox::NoButton, ventanaDuena());
    QList<QAbstractButton*> botones;
    // The buttons are kept in the order of opciones, because the box may lay them out in another
    // order on screen.
    for (const QString& o : opciones) botones << box.addButton(o, QMessageBox::ActionRole);
    if (botones.isEmpty()) return -1;
    box.setDefaultButton(qobject_cast<QPushButton*>(botones.first()));
    // Esc and the close button stand for the last option, so callers should put the harmless
    // choice there. With three options, the second button returns 1 and Esc returns 2.
    box.setEscapeButton(botones.last());
    box.exec();
    const int i = int(botones.indexOf(box.clickedButton()));
    // Should the box name no known button, the answer is again the last option.
    return i < 0 ? int(botones.size()) - 1 : i;
}

std::optional<QString> InteraccionQt::entrada(const QString& titulo, const QString& etiqueta,
                                              const QString& valor) {
    bool ok = false;
    const QString t =
        QInputDialog::getText(ventanaDuena(), titulo, etiqueta, QLineEdit::Normal, valor, &ok);
    // A cancelled box gives nullopt, which keeps it apart from an accepted empty text.
    if (!ok) return std::nullopt;
    return t;
}

std::optional<QString> InteraccionQt::contrasena(const QString& texto) {
    // Asked in the middle of a send, under the hourglass: the box needs the arrow.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    bool ok = false;
    const QString t = QInputDialog::getText(ventanaDuena(), QStringLiteral("Iniciar sesión"), texto,
                                            QLineEdit::Password, QString(), &ok);
    // Override cursors form a stack, so this uncovers the hourglass again if one was set before.
    QApplication::restoreOverrideCursor();
    if (!ok) return std::nullopt;
    return t;
}

QString InteraccionQt::guardarComo(const QString& filtro) {
    // "Descripción|*.ext" as Qt writes it: "Descripción (*.ext)".
    const QStringList partes = filtro.split(QLatin1Char('|'));
    // A filter that does not have exactly one bar goes to Qt unchanged. "Imagen PNG|*.png" becomes
    // "Imagen PNG (*.png)".
    QString qtFiltro = filtro;
    if (partes.size() == 2)
        qtFiltro = partes[0] + QStringLiteral(" (") + partes[1] + QLatin1Char(')');
    return QFileDialog::getSaveFileName(ventanaDuena(), QString(), QString(), qtFiltro);
}

// Calls must come in pairs: each true pushes a cursor on Qt's stack and each false pops one.
void InteraccionQt::cursorEspera(bool activo) {
    if (activo)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

namespace {

// A count and not a flag: a wait begun inside another's event loop must not mark the outer one as
// over when it ends.
int esperas = 0;

// Keeps clicks and keys from the program's windows while a call is waited
// for, but for the status line's own; Esc cancels, and closing a window
// cancels and closes it once the wait is over.
class Guardia : public QObject {
  public:
    Guardia(remote::Call& llamada) : llamada_(llamada) {}
    // Null until the status line is created, and null again if its window is destroyed with it
    // during the wait.
    QPointer<wg::BarraEspera> barra;
    QList<QPointer<QWidget>> porCerrar;

  protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        // A shortcut reaches its action, not a widget: none runs while waiting.
        if (e->type() == QEvent::Shortcut) return true;
        auto* w = qobject_cast<QWidget*>(o);
        if (!w) return false;  // the windows' own dispatch: their widgets decide below
        // Before the status line exists this is false for every widget, so all the input handled
        // below is held back.
        const bool deLaBarra = barra && (w == barra || barra->isAncestorOf(w));
        switch (e->type()) {
            case QEvent::Close:
                if (!w->isWindow()) return false;
                // Ignoring the event tells Qt that the close was refused, so the window stays up
                // until the wait ends. Repeated attempts list it once.
                e->ignore();
                if (!porCerrar.contains(w)) porCerrar << w;
                llamada_.cancel();
                return true;
            case QEvent::KeyPress:
                // Tested before deLaBarra matters, so Esc cancels even when the status line has
                // the focus.
                if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
                    llamada_.cancel();
                    return true;
                }
                [[fallthrough]];
            case QEvent::ShortcutOverride:
                // Taken as the widget's own key, so no shortcut fires from it.
                if (!deLaBarra) e->accept();
                return !deLaBarra;
            case QEvent::KeyRelease:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::ContextMenu:
                return !deLaBarra;
            default:
                return false;
        }
    }

  private:
    remote::Call& llamada_;
};

}  // namespace

bool InteraccionQt::esperando() {
    return esperas > 0;
}

void InteraccionQt::esperar(remote::Call& llamada) {
    // A guarded pointer, because events handled in the loop may destroy the window.
    QPointer<QWidget> ventana = ventanaDuena();
    if (ventana) ventana = ventana->window();
    // A window that asks while it is being shown is not on screen yet: its
    // owner shows the wait.
    while (ventana && ventana->parentWidget() &&
           (!ventana->windowHandle() || !ventana->windowHandle()->isVisible()))
        ventana = ventana->parentWidget()->window();
    const QString tarea =
        this->tarea().isEmpty() ? QStringLiteral("Esperando al servidor…") : this->tarea();
    ++esperas;
    QEventLoop bucle;
    Guardia guardia(llamada);
    qApp->installEventFilter(&guardia);
    // The quit is queued so that it also works if the call finishes just before exec starts: a
    // direct quit would be lost there, while a queued one is handled once the loop runs.
    llamada.onFinished(
        [&bucle] { QMetaObject::invokeMethod(&bucle, "quit", Qt::QueuedConnection); });
    // Counted from the start of the verb's work when it names one.
    const qint64 desde = tareaDesde() > 0 ? tareaDesde() : QDateTime::currentMSecsSinceEpoch();
    const auto transcurrido = [desde] { return QDateTime::currentMSecsSinceEpoch() - desde; };
    bool cursor = false;
    QTimer tic;
    tic.setInterval(200);
    // Runs on the first shot and on each tick: it ends the loop when the call is over, creates the
    // status line once it is due, and refreshes it. With no window to hold the line, the wait goes
    // on without one.
    const auto mirar = [&] {
        if (llamada.finished() || llamada.cancelled()) {
            bucle.quit();
            return;
        }
        if (!guardia.barra && transcurrido() >= 300 && ventana) {
            guardia.barra = new wg::BarraEspera(ventana);
            guardia.barra->setTarea(tarea);
            QObject::connect(guardia.barra, &wg::BarraEspera::cancelar, &bucle,
                             [&llamada] { llamada.cancel(); });
            guardia.barra->show();
            QApplication::setOverrideCursor(Qt::BusyCursor);
            cursor = true;
        }
        if (guardia.barra) {
            guardia.barra->setSegundos(int(transcurrido() / 1000));
            guardia.barra->setProgreso(llamada.received(), llamada.total());
        }
    };
    QObject::connect(&tic, &QTimer::timeout, &bucle, mirar);
    // The status line comes at 300 ms, then follows every 200 ms.
    QTimer::singleShot(int(std::clamp<qint64>(300 - transcurrido(), 0, 300)), &bucle, mirar);
    tic.start();
    if (!llamada.finished() && !llamada.cancelled()) bucle.exec();
    // The callback refers to the local loop, so it is taken off before the loop goes out of scope.
    llamada.onFinished(nullptr);
    qApp->removeEventFilter(&guardia);
    if (cursor) QApplication::restoreOverrideCursor();
    delete guardia.barra;
    // Lowered before the pending closes are handed over, so that cerrarLuego sees this wait as
    // finished.
    --esperas;
    for (const QPointer<QWidget>& w : guardia.porCerrar) cerrarLuego(w);
}

void cerrarLuego(QPointer<QWidget> w) {
    // Once the command that waited has ended: a window closes under no wait.
    QTimer::singleShot(InteraccionQt::esperando() ? 50 : 0, qApp, [w] {
        if (!w) return;
        if (InteraccionQt::esperando())
            cerrarLuego(w);
        else
            w->close();
    });
}

// An exception must not travel through Qt's event dispatch, so handlers run their work inside
// this.
void ejecutar(const std::function<void()>& comando) {
    try {
        comando();
    } catch (const remote::CancelledError&) {
    } catch (const ds::DataError& e) {
        QMessageBox::critical(ventanaDuena(), QStringLiteral("Zanjeta"), e.message());
    } catch (const std::exception& e) {
        QMessageBox::critical(ventanaDuena(), QStringLiteral("Zanjeta"),
                              QString::fromUtf8(e.what()));
    }
}

void ejecutar(Interaccion& ui, const std::function<void()>& comando) {
    try {
        comando();
    } catch (const remote::CancelledError&) {
    } catch (const ds::DataError& e) {
        ui.error(QStringLiteral("Zanjeta"), e.message());
    } catch (const std::exception& e) {
        ui.error(QStringLiteral("Zanjeta"), QString::fromUtf8(e.what()));
    }
}
