// zanjeta: the irrigation-scheduling client.
#include <QApplication>

#include "arranque.h"
#include "data/udmData.h"
#include "ufrmLogin.h"
#include "ui/interaccionqt.h"
#include "ui/ufrmPlan.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zanjeta"));
    // No display name: Qt would append it to every window title, and a
    // window's title is exactly its own. Message boxes name "Zanjeta" themselves.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("breeze"));
    // The installed menu entry and icon (deploy/zanjeta.desktop), for the
    // desktop's task bar; nothing changes where they are not installed.
    QGuiApplication::setDesktopFileName(QStringLiteral("zanjeta"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("zanjeta")));

    InteraccionQt ui;
    TdmData dm(ui);
    Arranque arranque;
    if (!arranque.ejecutar(dm, app)) return 1;

    TfrmLogin::ReglasDeSalida();
    TfrmLogin login(dm);
    // Made once, never shown: a calendar window calls the server only when shown.
    TfrmPlan frmPlan(dm);
    login.show();
    return QApplication::exec();
}
