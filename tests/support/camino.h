// Test support for the whole road of a window: a data module connected to the
// suite's model server on loopback, the application's quit rules, a person
// driving the real login window, the real save dialog and the real message
// boxes. Shared by the window tests of tests/ui, tests/app and tests/mail.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QIcon>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <string>

#include "app/ufrmLogin.h"
#include "data/udmData.h"
#include "moduloprueba.h"
#include "persona.h"
#include "ui/interaccionqt.h"
#include "ui/ufrmMain.h"

namespace prueba {

// A fixture runs its steps inside the application's loop, as the program
// does, so a box that would end the program is caught by the watch. Its suite
// shares one model server holding `C`.
template <Con C = Con::Demo>
class CaminoDeVentana : public ConServidor<C> {
  protected:
    // Where the program connects: the suite's server, or a relay in front of it.
    virtual int puerto() const { return servidor->port(); }
    void SetUp() override {
        TfrmLogin::ReglasDeSalida();
        qApp->installEventFilter(&vigia);
        conectarModulo(dm, puerto());
    }
    void TearDown() override { qApp->removeEventFilter(&vigia); }

    // The login window, filled in with `login` and `clave`: `pasos` run once it
    // is accepted and the main window is in front; returns when the session has
    // ended and the login window is back.
    void sesion(const std::string& login, const std::function<void(TfrmMain&)>& pasos,
                const std::string& clave = "clave", int limiteMs = 90000) {
        TfrmLogin frm(dm);
        frm.show();
        hijo<QLineEdit>(frm, "txtUsuario")->setText(QString::fromStdString(login));
        hijo<QLineEdit>(frm, "txtContrasenia")->setText(QString::fromStdString(clave));
        persona.luego(
            "la ventana principal", [] { return enFrente<TfrmMain>() != nullptr; },
            [&] { pasos(*enFrente<TfrmMain>()); });
        // The click returns when the session ends.
        enElBucle([&] { QTest::mouseClick(hijo<QPushButton>(frm, "btnOK"), Qt::LeftButton); },
                  persona, vigia, limiteMs);
        EXPECT_TRUE(frm.isVisible()) << "the login window is back";
    }

    // Types a name into the spreadsheet save dialog once it is in front, and accepts it.
    void guardarComo(const QString& ruta) {
        persona.luego(
            "el diálogo de guardar", [] { return enFrente<QFileDialog>() != nullptr; },
            [ruta] {
                QFileDialog* d = enFrente<QFileDialog>();
                EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
                EXPECT_EQ(d->nameFilters(),
                          QStringList{"Microsoft excel 97/2000/XP (.xls) (*.xls)"});
                auto* nombre = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(nombre, nullptr);
                nombre->setFocus();
                nombre->selectAll();
                QTest::keyClicks(nombre, ruta);
                QTest::keyClick(nombre, Qt::Key_Return);
            });
    }

    // Accepts the program's box that says `texto`, once it is in front.
    void aceptarCaja(const QString& texto, QMessageBox::Icon icono) {
        persona.luego(
            "la caja «" + texto + "»", [texto] { return caja(texto) != nullptr; },
            [texto, icono] {
                QMessageBox* b = caja(texto);
                EXPECT_EQ(b->icon(), icono);
                EXPECT_EQ(b->windowTitle(), "Zanjeta");
                pulsar(b->button(QMessageBox::Ok));
            });
    }

    VigiaDeSalida vigia;
    Persona persona;
    InteraccionQt ui;
    TdmData dm{ui};
};

// The main() of a window test program: offscreen unless told otherwise, the
// program's name and icon theme, the C locale for numbers typed by the
// tests, and a folder of this run for copies of unsent changes.
inline int ejecutarPruebasDeVentanas(int& argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zanjeta"));
    QIcon::setThemeName(QStringLiteral("breeze"));
    QLocale::setDefault(QLocale::c());
    QTemporaryDir datos;
    qputenv("XDG_DATA_HOME", datos.path().toUtf8());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace prueba
