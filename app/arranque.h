// The program's start-up: choose the crop database, switch the kit's texts to
// Spanish, connect to the model server and load the catalogues, with the
// chooser kept on screen as the status window. On any failure the status line
// tells why for three seconds and the program ends.
#pragma once

#include <QLocale>
#include <QStringList>
#include <functional>

class QApplication;
class TdmData;
class TfrmSplash;

// The locale for numbers and dates: the user's own, so that "2,5" reads as
// two and a half where the decimal separator is a comma; Mexican Spanish only
// when the system names no locale at all (the C locale).
QLocale localeDeTrabajo(const QLocale& sistema);

// The status text of a failed start-up for the error's message: the reason
// after "Imposible conectar con el servidor ", said once. The connection's
// own transport errors already open with those words, because a session's
// error box shows them alone.
QString textoDeFallo(const QString& motivo);

struct Arranque {
    QString configuracion = QStringLiteral("./config.ini");
    int pausaErrorMs = 3000;
    QLocale sistema = QLocale::system();  // what the user's system is set to
    // Called with the chooser on screen, before it is run modally; tests use it
    // to pick an entry and close the chooser.
    std::function<void(TfrmSplash&)> alMostrarSelector;
    // Called as the failure pause begins, with the status window showing why.
    std::function<void(TfrmSplash&)> alMostrarFallo;
    QStringList estados;  // every status text shown, in order

    // Runs the start-up sequence; false when the program must end.
    bool ejecutar(TdmData& dm, QApplication& app);
};
