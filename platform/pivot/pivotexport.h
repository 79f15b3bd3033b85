// The pivot as a table for the .xls writer (xls/xlswriter.h), laid out as it
// stands but with every row and column item expanded, whatever is collapsed
// on screen, and the values in their native types.
//
// Columns: one per row field, under its caption, holding its items (years and
// weeks as numbers, dates as dates, texts as texts; "(en blanco)" as text);
// then the value columns: one per column item, its items from the top joined
// by " / ", each outer item followed by "Total <item>", and "Total general"
// last; with several data fields, one per item and data field
// ("MAIZ / Volumen"); without column fields, one per data field under its
// caption.
//
// Above the table, the filters and top N in force (Pivot::filterLines),
// "Parcela: Lote Norte, Lote Sur", so the sheet says what it leaves out.
// Value cells carry the grid's formats as cell formats: the field's display
// format ("#,##0.00"), a whole number for a count, "0.00 %" for a share; a
// data field's caption is the grid's ("Cuenta de Parcela").
//
// Rows: one per innermost row item, its outer items repeated in their columns
// so the sheet sorts and filters as it stands; after the items of each outer
// item, its subtotal, "Total <item>" in that item's column; "Total general"
// last. A spreadsheet's caption row is text, so the column items are written
// as captions; every other cell keeps its type.
#pragma once

#include "xls/xlswriter.h"

namespace pv {

class Pivot;

// The table reads the pivot when written: keep the pivot unchanged until then.
xls::Table exportTable(const Pivot& pivot);

}  // namespace pv
