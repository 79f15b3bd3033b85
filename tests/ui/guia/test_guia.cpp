// The grower's guide. Every chapter of docs/guia as Qt's Markdown reader
// reads it: each picture it names is an image on disk, each link reaches a
// chapter or a picture of the guide, and no chapter is left out of the index
// or out of the program. The guide window offscreen: it opens on the index,
// follows a link clicked as a person clicks it, loads the pictures from the
// program itself, goes back, and neither fetches nor follows a remote address.
// Then the main window's "Guía" through a session against a real model server,
// under the application's quit rules.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QToolButton>
#include <set>

#include "app/ufrmLogin.h"
#include "camino.h"
#include "data/udmData.h"
#include "moduloprueba.h"
#include "persona.h"
#include "platform/widgets/ribbon.h"
#include "testserver.h"
#include "ui/interaccionqt.h"
#include "ui/ufrmGuia.h"
#include "ui/ufrmMain.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QUrl& u, std::ostream* os) {
    *os << u.toString().toStdString();
}

namespace {

using namespace prueba;

// What a chapter points at, as the reader sees it.
struct Referencias {
    QStringList imagenes;
    QStringList enlaces;
};

Referencias referencias(const QTextDocument& doc) {
    Referencias r;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isImageFormat()) r.imagenes << f.toImageFormat().name();
            if (f.isAnchor() && !f.anchorHref().isEmpty() && !r.enlaces.contains(f.anchorHref()))
                r.enlaces << f.anchorHref();
        }
    return r;
}

QStringList capitulos(const QString& carpeta) {
    QStringList out = QDir(carpeta).entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
    return out;
}

QString leer(const QString& ruta) {
    QFile f(ruta);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << ruta.toStdString();
    return QString::fromUtf8(f.readAll());
}

// ------------------------------------------------------------------ the chapters on disk

class Capitulo : public ::testing::TestWithParam<QString> {};

TEST_P(Capitulo, NamesPicturesThatExistAndLinksThatResolve) {
    const QDir guia(QStringLiteral(GUIA_DIR));
    QTextDocument doc;
    doc.setMarkdown(leer(guia.filePath(GetParam())));
    const Referencias r = referencias(doc);
    for (const QString& img : r.imagenes) {
        EXPECT_TRUE(QUrl(img).isRelative()) << "remote picture " << img.toStdString();
        EXPECT_TRUE(img.startsWith(QLatin1String("img/"))) << img.toStdString();
        const QImage imagen(guia.filePath(img));
        EXPECT_FALSE(imagen.isNull()) << "no picture " << img.toStdString();
        // Pictures of whole windows on a 1280×800 screen, no larger.
        EXPECT_LE(imagen.width(), 1280) << img.toStdString();
        EXPECT_LE(imagen.height(), 800) << img.toStdString();
    }
    for (const QString& enlace : r.enlaces) {
        const QUrl url(enlace);
        EXPECT_TRUE(url.isRelative()) << "the guide links only to itself: " << enlace.toStdString();
        const QString destino = url.adjusted(QUrl::RemoveFragment).path();
        if (destino.isEmpty()) continue;  // a place in the same chapter
        EXPECT_TRUE(QFileInfo::exists(guia.filePath(destino)))
            << GetParam().toStdString() << " links to " << enlace.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Guia, Capitulo,
                         ::testing::ValuesIn(capitulos(QStringLiteral(GUIA_DIR)).toVector()),
                         [](const ::testing::TestParamInfo<QString>& i) {
                             QString n = i.param;
                             n.chop(3);
                             return n.replace('-', '_').toStdString();
                         });

TEST(Guia, TheIndexReachesEveryChapterAndEveryPictureIsShown) {
    const QDir guia(QStringLiteral(GUIA_DIR));
    QTextDocument indice;
    indice.setMarkdown(leer(guia.filePath(QStringLiteral("README.md"))));
    QStringList alcanzados = referencias(indice).enlaces;
    alcanzados << QStringLiteral("README.md");
    std::set<QString> mostradas;
    for (const QString& c : capitulos(guia.path())) {
        EXPECT_TRUE(alcanzados.contains(c)) << c.toStdString() << " is not in the index";
        QTextDocument doc;
        doc.setMarkdown(leer(guia.filePath(c)));
        for (const QString& img : referencias(doc).imagenes) mostradas.insert(img);
    }
    // A picture no chapter shows would only weigh on the program.
    for (const QString& png : QDir(guia.filePath(QStringLiteral("img")))
                                  .entryList({QStringLiteral("*.png")}, QDir::Files))
        EXPECT_TRUE(mostradas.count(QStringLiteral("img/") + png)) << png.toStdString();
}

TEST(Guia, TheProgramCarriesTheGuideAsItStandsOnDisk) {
    const QDir guia(QStringLiteral(GUIA_DIR));
    QStringList enDisco, enPrograma;
    for (QDirIterator it(guia.path(), {QStringLiteral("*.md"), QStringLiteral("*.png")},
                         QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();)
        enDisco << guia.relativeFilePath(it.next());
    for (QDirIterator it(QStringLiteral(":/guia"), QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();)
        enPrograma << QDir(QStringLiteral(":/guia")).relativeFilePath(it.next());
    enDisco.sort();
    enPrograma.sort();
    EXPECT_EQ(enPrograma, enDisco);
    for (const QString& f : enDisco) {
        QFile a(guia.filePath(f)), b(QStringLiteral(":/guia/") + f);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        EXPECT_TRUE(a.readAll() == b.readAll()) << f.toStdString() << " differs: build again";
    }
}

// ------------------------------------------------------------------ the window

// Clicks the first link to href as a person clicks it: on its text.
void clicEnEnlace(VisorGuia* v, const QString& href) {
    QTextDocument* doc = v->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().anchorHref() != href) continue;
            QTextCursor c(doc);
            c.setPosition(f.position() + f.length() / 2);
            v->setTextCursor(c);
            v->ensureCursorVisible();
            QTextCursor inicio(doc);
            inicio.setPosition(f.position() + f.length() / 2);
            const QPoint p = v->cursorRect(inicio).center();
            QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, p);
            return;
        }
    ADD_FAILURE() << "no link to " << href.toStdString();
}

// The pictures of the page shown, as the window loaded them.
std::vector<QImage> imagenesDe(VisorGuia* v) {
    std::vector<QImage> out;
    v->document()->size();  // lays the page out, which loads its pictures
    for (const QString& nombre : referencias(*v->document()).imagenes)
        out.push_back(
            v->document()->resource(QTextDocument::ImageResource, QUrl(nombre)).value<QImage>());
    return out;
}

TEST(VentanaGuia, OpensTheIndexFollowsALinkShowsItsPicturesAndGoesBack) {
    TfrmGuia w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.txtGuia->source(), TfrmGuia::indice());
    EXPECT_EQ(w.windowTitle(), "Guía — Guía de Zanjeta");
    EXPECT_FALSE(w.btnAtras->isEnabled());
    for (const QImage& i : imagenesDe(w.txtGuia)) EXPECT_FALSE(i.isNull());

    clicEnEnlace(w.txtGuia, QStringLiteral("temporada.md"));
    EXPECT_EQ(w.txtGuia->source(), QUrl("qrc:/guia/temporada.md"));
    EXPECT_EQ(w.windowTitle(), "Guía — Una temporada");
    const std::vector<QImage> imagenes = imagenesDe(w.txtGuia);
    EXPECT_GE(imagenes.size(), 8u);
    for (const QImage& i : imagenes) {
        EXPECT_FALSE(i.isNull());
        // Shrunk to the page where wider: nothing to scroll sideways.
        EXPECT_LE(i.width(), w.txtGuia->viewport()->width());
    }
    EXPECT_FALSE(w.txtGuia->horizontalScrollBar()->isVisible());

    // A narrower window: the pictures follow the page, the history stays.
    w.resize(560, w.height());
    QApplication::processEvents();
    for (const QImage& i : imagenesDe(w.txtGuia))
        EXPECT_LE(i.width(), w.txtGuia->viewport()->width());
    EXPECT_FALSE(w.txtGuia->horizontalScrollBar()->isVisible());
    EXPECT_EQ(w.txtGuia->source(), QUrl("qrc:/guia/temporada.md"));

    // Chapter to chapter, then back and home.
    clicEnEnlace(w.txtGuia, QStringLiteral("consultas.md"));
    EXPECT_EQ(w.txtGuia->source(), QUrl("qrc:/guia/consultas.md"));
    ASSERT_TRUE(w.btnAtras->isEnabled());
    QTest::mouseClick(w.btnAtras, Qt::LeftButton);
    EXPECT_EQ(w.txtGuia->source(), QUrl("qrc:/guia/temporada.md"));
    EXPECT_TRUE(w.btnAdelante->isEnabled());
    QTest::mouseClick(w.btnIndice, Qt::LeftButton);
    EXPECT_EQ(w.txtGuia->source(), TfrmGuia::indice());
    EXPECT_EQ(w.windowTitle(), "Guía — Guía de Zanjeta");
}

// A listening socket on loopback that nobody should ever call.
struct Remoto {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int puerto = 0;
    Remoto() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), n) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            puerto = ntohs(a.sin_port);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    ~Remoto() { ::close(fd); }
    bool llamado() const {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c >= 0) ::close(c);
        return c >= 0;
    }
};

TEST(VentanaGuia, ARemoteAddressIsNeitherFetchedNorFollowed) {
    Remoto remoto;
    ASSERT_NE(remoto.puerto, 0);
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(remoto.puerto);
    TfrmGuia w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // A page that names a remote picture and links to a remote page and to a
    // file of this computer.
    w.txtGuia->setMarkdown(QStringLiteral("[lejos](%1pagina.md)\n\n![foto](%1foto.png)\n\n"
                                          "[archivo](file:///etc/hostname)\n")
                               .arg(base));
    w.txtGuia->document()->size();
    EXPECT_FALSE(
        w.txtGuia->loadResource(QTextDocument::ImageResource, QUrl(base + "foto.png")).isValid());
    EXPECT_FALSE(w.txtGuia
                     ->loadResource(QTextDocument::MarkdownResource,
                                    QUrl(QStringLiteral("file:///etc/hostname")))
                     .isValid());
    const QUrl antes = w.txtGuia->source();
    clicEnEnlace(w.txtGuia, base + QStringLiteral("pagina.md"));
    clicEnEnlace(w.txtGuia, QStringLiteral("file:///etc/hostname"));
    EXPECT_EQ(w.txtGuia->source(), antes);
    EXPECT_TRUE(w.txtGuia->toPlainText().startsWith(QStringLiteral("lejos")));
    ocioso(100);
    EXPECT_FALSE(remoto.llamado());
}

// ------------------------------------------------------------------ the whole road

TfrmGuia* guiaAbierta() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* g = qobject_cast<TfrmGuia*>(w); g && g->isVisible()) return g;
    return nullptr;
}

class Camino : public CaminoDeVentana<> {};

// The guide opens beside the main window, not in front of it: the session goes
// on while it is open, a second "Guía" brings the same window forward, a closed
// guide opens again on the page it was left on, and the end of the session
// takes the guide with it without ending the program.
TEST_F(Camino, TheGuideOpensBesideTheSessionAndEndsWithIt) {
    QPointer<TfrmGuia> primera;
    sesion(
        "DEMO",
        [&](TfrmMain& main) {
            wg::RibbonButton* guia = boton(main, "actGuia");
            ASSERT_NE(guia, nullptr);
            EXPECT_EQ(guia->text(), "Guía");
            EXPECT_FALSE(guia->icon().isNull());
            EXPECT_FALSE(main.comando("actGuia")->toolTip().isEmpty());
            EXPECT_EQ(hijo<wg::Ribbon>(main, "cinta")->group("Ayuda")->buttons().value(0), guia);
            pulsar(guia);
            primera = guiaAbierta();
            ASSERT_NE(primera, nullptr);
            EXPECT_EQ(QApplication::activeModalWidget(), &main) << "the guide is not modal";
            EXPECT_EQ(primera->parentWidget(), &main);
            clicEnEnlace(primera->txtGuia, QStringLiteral("mensajes.md"));
            EXPECT_EQ(primera->txtGuia->source(), QUrl("qrc:/guia/mensajes.md"));
            pulsar(guia);
            EXPECT_EQ(guiaAbierta(), primera.data()) << "one guide per session";

            // Closed and opened again: where the grower left it.
            primera->close();
            EXPECT_EQ(guiaAbierta(), nullptr);
            EXPECT_EQ(enFrente<TfrmMain>(), &main);
            pulsar(guia);
            EXPECT_EQ(guiaAbierta(), primera.data());
            EXPECT_EQ(primera->txtGuia->source(), QUrl("qrc:/guia/mensajes.md"));
            pulsar(boton(main, "actSalir"));
        },
        "demo clave");
    EXPECT_TRUE(primera.isNull()) << "the guide ended with the session";
    EXPECT_EQ(guiaAbierta(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    return prueba::ejecutarPruebasDeVentanas(argc, argv);
}
