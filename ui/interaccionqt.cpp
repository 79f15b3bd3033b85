#include "interaccionqt.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include "dataset/dataerror.h"

QWidget* ventanaDuena() {
    if (QWidget* w = QApplication::activeModalWidget()) return w;
    if (QWidget* w = QApplication::activeWindow()) return w;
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

int InteraccionQt::elegir(const QString& texto, const QStringList& opciones) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Advertencia"), texto,
                    QMessageBox::NoButton, ventanaDuena());
    QList<QAbstractButton*> botones;
    for (const QString& o : opciones) botones << box.addButton(o, QMessageBox::ActionRole);
    if (botones.isEmpty()) return -1;
    box.setDefaultButton(qobject_cast<QPushButton*>(botones.first()));
    box.setEscapeButton(botones.last());
    box.exec();
    const int i = int(botones.indexOf(box.clickedButton()));
    return i < 0 ? int(botones.size()) - 1 : i;
}

std::optional<QString> InteraccionQt::entrada(const QString& titulo, const QString& etiqueta,
                                              const QString& valor) {
    bool ok = false;
    const QString t =
        QInputDialog::getText(ventanaDuena(), titulo, etiqueta, QLineEdit::Normal, valor, &ok);
    if (!ok) return std::nullopt;
    return t;
}

std::optional<QString> InteraccionQt::contrasena(const QString& texto) {
    // Asked in the middle of a send, under the hourglass: the box needs the arrow.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    bool ok = false;
    const QString t = QInputDialog::getText(ventanaDuena(), QStringLiteral("Iniciar sesión"), texto,
                                            QLineEdit::Password, QString(), &ok);
    QApplication::restoreOverrideCursor();
    if (!ok) return std::nullopt;
    return t;
}

QString InteraccionQt::guardarComo(const QString& filtro) {
    // "Descripción|*.ext" as Qt writes it: "Descripción (*.ext)".
    const QStringList partes = filtro.split(QLatin1Char('|'));
    QString qtFiltro = filtro;
    if (partes.size() == 2)
        qtFiltro = partes[0] + QStringLiteral(" (") + partes[1] + QLatin1Char(')');
    return QFileDialog::getSaveFileName(ventanaDuena(), QString(), QString(), qtFiltro);
}

void InteraccionQt::cursorEspera(bool activo) {
    if (activo)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void ejecutar(const std::function<void()>& comando) {
    try {
        comando();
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
    } catch (const ds::DataError& e) {
        ui.error(QStringLiteral("Zanjeta"), e.message());
    } catch (const std::exception& e) {
        ui.error(QStringLiteral("Zanjeta"), QString::fromUtf8(e.what()));
    }
}
