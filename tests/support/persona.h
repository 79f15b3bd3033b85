// Test support for windows driven as a person drives them, inside the
// application's event loop and under its quit rules: steps wait for
// what they need on screen and run from a timer inside whatever modal loop is
// running; a Quit that reaches the application is caught and counted.
// Shared by the window tests of tests/app, tests/mail and tests/ui.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

#include "platform/widgets/ribbon.h"

namespace prueba {

// Catches the program ending: a Quit reaching the application is recorded and
// swallowed, so the test can report it instead of vanishing.
struct VigiaDeSalida : QObject {
    int salidas = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == qApp && e->type() == QEvent::Quit) {
            ++salidas;
            return true;
        }
        return false;
    }
};

// What the person does next, once what they wait for is on screen. A test
// queues the steps first and then does what opens the first box. A step
// that waits too long fails the test and unwinds every box.
class Persona : public QObject {
  public:
    struct Paso {
        QString que;
        std::function<bool()> listo;
        std::function<void()> hacer;
    };

    Persona() {
        timer_.setInterval(25);
        connect(&timer_, &QTimer::timeout, this, &Persona::tic);
    }
    void luego(const QString& que, std::function<bool()> listo, std::function<void()> hacer) {
        pasos_.push_back({que, std::move(listo), std::move(hacer)});
        if (!timer_.isActive()) {
            espera_ = 0;
            timer_.start();
        }
    }
    bool terminada() const { return pasos_.empty(); }
    QString pendientes() const {
        QStringList r;
        for (const Paso& p : pasos_) r << p.que;
        return r.join(QStringLiteral(", "));
    }
    QStringList fallos;

  private:
    void tic() {
        if (pasos_.empty()) {
            timer_.stop();
            return;
        }
        // The next step waits until a box of its own is in front, or the
        // running step is over.
        if (!enCurso_.empty() && QApplication::activeModalWidget() == enCurso_.back()) return;
        Paso& p = pasos_.front();
        if (!p.listo()) {
            if (++espera_ * timer_.interval() > 30000) {
                QWidget* m = QApplication::activeModalWidget();
                auto* b = qobject_cast<QMessageBox*>(m);
                fallos << QStringLiteral("nunca llegó: ") + p.que +
                              QStringLiteral(" (en frente: ") +
                              (m ? QString::fromLatin1(m->metaObject()->className()) + ' ' +
                                       (b ? b->text() : m->windowTitle())
                                 : QStringLiteral("nada")) +
                              ')';
                pasos_.clear();
                cerrarTodo();
            }
            return;
        }
        espera_ = 0;
        Paso actual = std::move(p);
        pasos_.pop_front();
        // Run from a timer of its own: this one must keep ticking while the
        // step's box runs its loop.
        enCurso_.push_back(QApplication::activeModalWidget());
        QTimer::singleShot(0, this, [this, hacer = std::move(actual.hacer)] {
            hacer();  // may open a box: the next steps then run inside its loop
            enCurso_.pop_back();
        });
    }
    static void cerrarTodo() {
        while (QWidget* m = QApplication::activeModalWidget()) {
            if (auto* d = qobject_cast<QDialog*>(m)) {
                d->done(QDialog::Rejected);
                if (!m->isVisible()) continue;
            }
            m->hide();
        }
    }

    QTimer timer_;
    std::deque<Paso> pasos_;
    int espera_ = 0;
    std::vector<QWidget*> enCurso_;
};

template <class T>
T* enFrente() {
    return qobject_cast<T*>(QApplication::activeModalWidget());
}

// A message box in front whose text contains the given words.
inline QMessageBox* caja(const QString& contiene) {
    auto* b = enFrente<QMessageBox>();
    return b && b->isVisible() && b->text().contains(contiene) ? b : nullptr;
}

// Lets the program wait, as it does between a person's actions.
inline void ocioso(int ms) {
    QEventLoop pausa;
    QTimer::singleShot(ms, &pausa, &QEventLoop::quit);
    pausa.exec();
}

// Shows a window in front, as the window manager gives it the keyboard.
inline void mostrar(QWidget& w) {
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ocioso(5);
}

// Clicks as a person does: after a pause, so the commands' idle rules are current.
inline void pulsar(QAbstractButton* b) {
    ASSERT_NE(b, nullptr);
    ocioso(30);
    EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString() << b->text().toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
}

// Types text as a keyboard does, accents included (QTest's own typing knows
// only ASCII keys).
inline void teclear(QWidget* w, const QString& texto) {
    for (QChar c : texto) {
        if (c.unicode() < 0x80)
            QTest::keyClick(w, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// Runs `pasos` inside the application's loop, as the program runs, and then
// checks that it got to its end, that nothing tried to end the program and
// that the person did every step queued. A scenario that goes nowhere ends
// the loop after `topeMs`.
inline void enElBucle(const std::function<void()>& pasos, const Persona& persona,
                      const VigiaDeSalida& vigia, int topeMs = 120000) {
    bool terminado = false;
    QTimer::singleShot(0, [&] {
        pasos();
        terminado = true;
        QCoreApplication::exit(7);
    });
    QTimer tope;
    tope.setSingleShot(true);
    QObject::connect(&tope, &QTimer::timeout, [] { QCoreApplication::exit(9); });
    tope.start(topeMs);
    const int rc = QApplication::exec();
    EXPECT_TRUE(terminado) << "the scenario never ended";
    EXPECT_EQ(rc, 7);
    EXPECT_EQ(vigia.salidas, 0) << "the program tried to end on its own";
    EXPECT_TRUE(persona.fallos.isEmpty()) << persona.fallos.join("; ").toStdString();
    EXPECT_TRUE(persona.terminada()) << persona.pendientes().toStdString();
}

// The ribbon button of a window's command, found by the command's name.
inline wg::RibbonButton* boton(QWidget& frm, const char* accion) {
    return frm.findChild<wg::RibbonButton*>(QStringLiteral("btn_") + QString::fromLatin1(accion));
}

// A window's widget (or other child) by its object name; the test fails when
// the window has none of that name and type.
template <class T>
T* hijo(const QObject& ventana, const char* nombre) {
    T* h = ventana.findChild<T*>(QString::fromLatin1(nombre));
    if (!h) ADD_FAILURE() << "no child named " << nombre;
    return h;
}

}  // namespace prueba
