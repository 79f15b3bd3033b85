"""Prints each cell of an .xls workbook with the number format xlrd reads for
it, for the tests of cell formats.

Usage: /usr/bin/python3 read_formats.py FILE

{"sheets": [{"frozen_rows": int, "rows": [[[kind, value, format], ...], ...]}]}
where kind is "empty", "text" or "number" (dates are numbers here: the
format says what they are) and format the cell's format string as the file
declares it ("General" for none).
"""
import json
import sys

import xlrd


def main(path):
    book = xlrd.open_workbook(path, formatting_info=True)
    sheets = []
    for sheet in book.sheets():
        rows = []
        for r in range(sheet.nrows):
            row = []
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                fmt = book.format_map[book.xf_list[cell.xf_index].format_key].format_str
                if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    row.append(["empty", None, fmt])
                elif cell.ctype == xlrd.XL_CELL_TEXT:
                    row.append(["text", cell.value, fmt])
                else:
                    row.append(["number", cell.value, fmt])
            rows.append(row)
        sheets.append({"frozen_rows": sheet.horz_split_pos if sheet.panes_are_frozen else 0,
                       "rows": rows})
    json.dump({"sheets": sheets}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
