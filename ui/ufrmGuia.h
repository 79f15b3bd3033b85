// The grower's guide inside the program: the Markdown chapters of docs/guia,
// built into the executable as Qt resources, shown in a browser with its
// pictures and with the links between chapters working. Nothing is fetched
// from the network: only the program's own resources are read. Opened from
// the main window's "Guía" command, beside the windows it explains.
#pragma once

#include <QTextBrowser>
#include <QWidget>

class QToolButton;

// A QTextBrowser that reads only the built-in guide: a remote address in a
// chapter is neither fetched nor followed.
class VisorGuia : public QTextBrowser {
    Q_OBJECT
  public:
    explicit VisorGuia(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
    static bool esPropia(const QUrl& url);

  protected:
    void resizeEvent(QResizeEvent* e) override;

  private:
    int anchoDePagina() const;
    int anchoImagenes_ = 0;  // the page width the pictures shown were sized for
};

class TfrmGuia : public QWidget {
    Q_OBJECT
  public:
    explicit TfrmGuia(QWidget* parent = nullptr);

    // The index of the guide, where the window opens and "Índice" goes back to.
    static QUrl indice();

    VisorGuia* txtGuia = nullptr;
    QToolButton* btnAtras = nullptr;
    QToolButton* btnAdelante = nullptr;
    QToolButton* btnIndice = nullptr;

  private:
    void seguir(const QUrl& url);
    void ajustarTablas();
};
