// A person's clicks on menus and input boxes, for the window tests: a right
// click that opens a widget's context menu, items clicked by their text
// through submenus, and a number typed into a QInputDialog. Each waits in the
// event loop for what it needs to be in front; when it never comes the test
// fails and every popup closes, so nothing hangs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QInputDialog>
#include <QMenu>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace clics {

inline void esperar(int ms) {
    QEventLoop l;
    QTimer::singleShot(ms, &l, &QEventLoop::quit);
    l.exec();
}

// Waits for `listo`, then runs `hacer`.
inline void cuando(const char* que, std::function<bool()> listo, std::function<void()> hacer,
                   int intentos = 250) {
    QTimer::singleShot(20, [=] {
        if (listo()) return hacer();
        if (intentos > 0) return cuando(que, listo, hacer, intentos - 1);
        ADD_FAILURE() << "never came: " << que;
        while (QWidget* w = QApplication::activePopupWidget()) w->close();
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
}

// A right click: the press, then the context menu the window system asks for
// with it (QTest's widget clicks skip that step), then the release.
inline void clicDerecho(QWidget* w, QPoint en = QPoint(5, 5)) {
    QTest::mousePress(w, Qt::RightButton, {}, en);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, en, w->mapToGlobal(en));
    QApplication::sendEvent(w, &menu);
    QTest::mouseRelease(w, Qt::RightButton, {}, en);
}

// Right-clicks `w` and clicks through its menus, each item by its text.
inline void elegir(QWidget* w, const QStringList& camino) {
    // Each step starts the next through a weak handle: a step holding itself
    // would never be freed.
    auto paso = std::make_shared<std::function<void(int)>>();
    std::weak_ptr<std::function<void(int)>> siguiente = paso;
    *paso = [camino, siguiente](int i) {
        QMenu* anterior =
            i == 0 ? nullptr : qobject_cast<QMenu*>(QApplication::activePopupWidget());
        cuando(
            qPrintable(camino[i]),
            [anterior] {
                auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return m && m != anterior && m->isVisible();
            },
            [camino, siguiente, i] {
                auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QAction* a = nullptr;
                for (QAction* x : m->actions())
                    if (x->text() == camino[i]) a = x;
                if (!a) {
                    ADD_FAILURE() << "no item " << camino[i].toStdString();
                    while (QWidget* p = QApplication::activePopupWidget()) p->close();
                    return;
                }
                if (i + 1 < camino.size())
                    if (auto p = siguiente.lock()) (*p)(i + 1);
                QTest::mouseClick(m, Qt::LeftButton, {}, m->actionGeometry(a).center());
            });
    };
    (*paso)(0);
    clicDerecho(w);
    for (int i = 0; i < 100 && QApplication::activePopupWidget(); ++i) esperar(20);
    esperar(30);
}

// Types a number into the input box once it is in front and presses Enter;
// with an empty `numero`, Esc instead.
inline void teclearNumero(const QString& numero) {
    cuando(
        "la caja del número",
        [] { return qobject_cast<QInputDialog*>(QApplication::activeModalWidget()) != nullptr; },
        [numero] {
            auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (numero.isEmpty()) return QTest::keyClick(d, Qt::Key_Escape);
            auto* caja = d->findChild<QSpinBox*>();
            ASSERT_NE(caja, nullptr);
            caja->selectAll();
            QTest::keyClicks(caja, numero);
            QTest::keyClick(caja, Qt::Key_Return);
        });
}

}  // namespace clics
