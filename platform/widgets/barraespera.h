// The status line of a window that waits: what it waits for, the seconds gone,
// the bytes received of a large answer and a "Cancelar" button. It lies over
// the bottom of the window it is given, whatever that window's layout, and
// follows its size.
#pragma once

#include <QFrame>

class QLabel;
class QProgressBar;
class QPushButton;

namespace wg {

class BarraEspera : public QFrame {
    Q_OBJECT
  public:
    explicit BarraEspera(QWidget* ventana);

    void setTarea(const QString& texto);
    void setSegundos(int segundos);
    // Bytes received of the announced total; without a total, a moving bar and
    // the bytes received in the text.
    void setProgreso(qint64 recibidos, qint64 total);

    QPushButton* botonCancelar() const { return btnCancelar; }

  signals:
    void cancelar();

  protected:
    bool eventFilter(QObject* o, QEvent* e) override;

  private:
    void colocar();
    void mostrarTexto();

    QLabel* lblTarea;
    QProgressBar* prgRespuesta;
    QPushButton* btnCancelar;
    QString tarea_;
    int segundos_ = 0;
    qint64 recibidos_ = 0;  // shown in the text while no total is announced
};

}  // namespace wg
