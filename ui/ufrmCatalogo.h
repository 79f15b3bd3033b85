// The window for browsing and editing one record set: a ribbon with the six
// record commands, a read-only list on "Listado" and the editors of the
// current record on "Datos". The main window and the rain-gauge window derive
// from it and name its list record set.
#pragma once

#include "platform/widgets/command.h"
#include "platform/widgets/guard.h"
#include "ufrmBase.h"

class QLabel;
class QScrollArea;
class QTabWidget;
class TdmData;

namespace ds {
class Dataset;
}
namespace wg {
class DBGrid;
class Ribbon;
class RibbonGroup;
class RibbonPage;
}  // namespace wg

class TfrmCatalogo : public TfrmBase {
    Q_OBJECT
  public:
    explicit TfrmCatalogo(TdmData& dm, QWidget* parent = nullptr);
    ~TfrmCatalogo() override;

    // A command of the window by its name ("actNuevo"); null when unknown.
    QAction* accion(const QString& name) const;
    wg::Command* comando(const QString& name) const;
    wg::CommandList* acciones() const { return acciones_; }
    ds::Dataset* listaDatos() const { return lista_; }

  protected:
    wg::Ribbon* cinta = nullptr;
    wg::RibbonPage* tabAcciones = nullptr;
    wg::RibbonGroup* barDatos = nullptr;
    QTabWidget* pgcDatos = nullptr;
    QWidget* tabListado = nullptr;
    QWidget* tabDatos = nullptr;
    wg::DBGrid* grdDatos = nullptr;
    QScrollArea* sbDatos = nullptr;
    QWidget* datos = nullptr;         // the scroll box's contents, filled by each descendant
    QLabel* lblPendientes = nullptr;  // "3 cambios sin enviar" while the tree holds unsent work

    wg::Command* actNuevo = nullptr;
    wg::Command* actGuardar = nullptr;
    wg::Command* actEliminar = nullptr;
    wg::Command* actCancelar = nullptr;
    wg::Command* actAnterior = nullptr;
    wg::Command* actSiguiente = nullptr;

    // The list view's data source: the list shows listColumn of it in upper case.
    void setListSource(const QString& dataSource, const QString& listColumn);
    // Binds the record commands to the list view's data source, if it has one.
    void FormCreate();
    void actEliminarExecute();
    // The question before deleting the list's current record.
    virtual QString preguntaEliminar() const {
        return QStringLiteral("¿Desea eliminar el registro?");
    }
    void actEliminarUpdate();
    void grdDatosCellDblClick();
    void ejecutarComando(const std::function<void()>& fn);
    // "Guardar": posts the open edit (which sends the tree), or, with nothing
    // open, sends again what an earlier send left in the change log.
    void actGuardarExecute();
    void actualizarPendientes();

    TdmData& dm_;
    ds::Dataset* lista_ = nullptr;
    wg::CommandList* acciones_ = nullptr;

  private:
    wg::Handlers handlers_;
};
