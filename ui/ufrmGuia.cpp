#include "ufrmGuia.h"

#include <QHBoxLayout>
#include <QImage>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextTable>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>

#include "platform/widgets/command.h"

VisorGuia::VisorGuia(QWidget* parent) : QTextBrowser(parent) {
    setObjectName(QStringLiteral("txtGuia"));
    // Links are followed here, so a remote one can be refused before the
    // browser tries it.
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

bool VisorGuia::esPropia(const QUrl& url) {
    return url.scheme() == QLatin1String("qrc");
}

QVariant VisorGuia::loadResource(int type, const QUrl& name) {
    const QUrl url = name.isRelative() ? source().resolved(name) : name;
    if (!esPropia(url)) return {};
    const QVariant r = QTextBrowser::loadResource(type, url);
    if (type != QTextDocument::ImageResource) return r;
    // Pictures are taken of whole windows: shrink the wide ones to the page,
    // so none has to be scrolled sideways to be seen.
    QImage imagen = QImage::fromData(r.toByteArray());
    const int ancho = anchoDePagina();
    anchoImagenes_ = ancho;
    if (!imagen.isNull() && ancho > 200 && imagen.width() > ancho)
        imagen = imagen.scaledToWidth(ancho, Qt::SmoothTransformation);
    return imagen.isNull() ? r : QVariant(imagen);
}

// The page as wide as it is once the vertical scroll bar shows, which long
// chapters bring in after their pictures are sized.
int VisorGuia::anchoDePagina() const {
    int ancho = viewport()->width() - 2 * int(document()->documentMargin()) - 8;
    if (!verticalScrollBar()->isVisible()) ancho -= verticalScrollBar()->sizeHint().width();
    return ancho;
}

// The pictures were sized for the page as it was: a window made much wider or
// narrower loads the chapter again, at the same place, for the new width.
void VisorGuia::resizeEvent(QResizeEvent* e) {
    QTextBrowser::resizeEvent(e);
    if (anchoImagenes_ == 0 || std::abs(anchoDePagina() - anchoImagenes_) < 40) return;
    QScrollBar* barra = verticalScrollBar();
    const double lugar = barra->maximum() > 0 ? double(barra->value()) / barra->maximum() : 0;
    anchoImagenes_ = 0;
    reload();
    barra->setValue(int(lugar * barra->maximum()));
}

QUrl TfrmGuia::indice() {
    return QUrl(QStringLiteral("qrc:/guia/README.md"));
}

TfrmGuia::TfrmGuia(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmGuia"));
    setWindowTitle(QStringLiteral("Guía"));
    resize(900, 680);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(6, 6, 6, 6);
    v->setSpacing(4);
    auto* barra = new QHBoxLayout;
    auto boton = [&](const char* nombre, const char* texto,
                     std::initializer_list<const char*> iconos) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(nombre));
        const QString t = QString::fromUtf8(texto);
        b->setText(t);
        b->setToolTip(t);
        b->setIcon(wg::themeIcon(iconos, t));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        barra->addWidget(b);
        return b;
    };
    btnAtras = boton("btnAtras", "Atrás", {"go-previous"});
    btnAdelante = boton("btnAdelante", "Adelante", {"go-next"});
    btnIndice = boton("btnIndice", "Índice", {"go-home", "help-contents"});
    barra->addStretch(1);
    v->addLayout(barra);

    txtGuia = new VisorGuia(this);
    v->addWidget(txtGuia, 1);

    btnAtras->setEnabled(false);
    btnAdelante->setEnabled(false);
    connect(txtGuia, &QTextBrowser::backwardAvailable, btnAtras, &QWidget::setEnabled);
    connect(txtGuia, &QTextBrowser::forwardAvailable, btnAdelante, &QWidget::setEnabled);
    connect(btnAtras, &QToolButton::clicked, txtGuia, &QTextBrowser::backward);
    connect(btnAdelante, &QToolButton::clicked, txtGuia, &QTextBrowser::forward);
    connect(btnIndice, &QToolButton::clicked, txtGuia, &QTextBrowser::home);
    connect(txtGuia, &QTextBrowser::anchorClicked, this, &TfrmGuia::seguir);
    connect(txtGuia, &QTextBrowser::sourceChanged, this, [this] {
        ajustarTablas();
        // A chapter's title is its first heading.
        const QString titulo = txtGuia->document()->firstBlock().text();
        setWindowTitle(titulo.isEmpty() ? QStringLiteral("Guía")
                                        : QStringLiteral("Guía — ") + titulo);
    });
    txtGuia->setSource(indice(), QTextDocument::MarkdownResource);
}

// The tables of messages read as rows: room around each cell and a line under
// each row, instead of the boxed cells of Qt's Markdown reader.
void TfrmGuia::ajustarTablas() {
    for (QTextFrame* f : txtGuia->document()->rootFrame()->childFrames()) {
        auto* t = qobject_cast<QTextTable*>(f);
        if (!t) continue;
        QTextTableFormat formato = t->format();
        formato.setBorder(0);
        formato.setCellSpacing(0);
        formato.setCellPadding(5);
        t->setFormat(formato);
        for (int r = 0; r < t->rows(); ++r)
            for (int c = 0; c < t->columns(); ++c) {
                QTextTableCell celda = t->cellAt(r, c);
                QTextTableCellFormat f = celda.format().toTableCellFormat();
                f.setBottomBorder(1);
                f.setBottomBorderBrush(QColor(200, 200, 200));
                f.setBottomBorderStyle(QTextFrameFormat::BorderStyle_Solid);
                celda.setFormat(f);
            }
    }
}

void TfrmGuia::seguir(const QUrl& url) {
    const QUrl destino = url.isRelative() ? txtGuia->source().resolved(url) : url;
    if (!VisorGuia::esPropia(destino)) return;  // a remote address: shown, never opened
    if (destino.adjusted(QUrl::RemoveFragment) ==
        txtGuia->source().adjusted(QUrl::RemoveFragment)) {
        txtGuia->scrollToAnchor(destino.fragment());
        return;
    }
    txtGuia->setSource(destino, QTextDocument::MarkdownResource);
}
