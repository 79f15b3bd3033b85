// The spreadsheet export shared by the windows: the save dialog, the name
// rule and the writing. The table itself comes from the window's grid or pivot.
#include "platform/xls/xlswriter.h"
#include "udmData.h"

const QString TdmData::kFiltroExcel = QStringLiteral("Microsoft excel 97/2000/XP (.xls)|*.xls");

void TdmData::Exportar(const xls::Table& Grid) {
    const QString elegido = ui_.guardarComo(kFiltroExcel);
    if (elegido.isEmpty()) return;
    xls::writeXls(xls::xlsFileName(elegido), Grid);
}
