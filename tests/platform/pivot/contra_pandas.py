#!/usr/bin/python3
"""Checks the pivot's cells against pandas' pivot_table on the same rows.

Usage: contra_pandas.py FILAS.csv CASOS.json RESULTADOS.csv

FILAS.csv holds the records (FECHA as yyyy-mm-dd, PARCELA, HORAS, VOLUMEN);
CASOS.json the cases, each {"nombre", "agrupacion", "resumen", "mostrar",
"dato"} and, for the plots ordered by their total, "orden" ("desc" or "asc")
and "top" (0 for all); RESULTADOS.csv the pivot's cells as
caso,fila,columna,valor, with "*" for a grand total and, for an ordered case,
each plot's place from 0 in column "#orden". pandas orders the plots with
sort_values on the margin (stable, so ties keep the plots' order) and keeps
head(top); the table is then the pivot of the plots kept. Every cell pandas has must be the pivot's, within
1e-9 relative, and the pivot must have no cell pandas lacks. Prints each
difference and exits 1 when there is any.
"""
import csv
import json
import math
import sys

import pandas as pd

JULIANO = 1721425  # QDate::toJulianDay(d) - date.toordinal()


def agrupar(fechas, agrupacion):
    if agrupacion == "anio":
        return fechas.dt.year
    if agrupacion == "trimestre":
        return fechas.dt.quarter
    if agrupacion == "mes":
        return fechas.dt.month
    if agrupacion == "semana":
        return fechas.dt.isocalendar().week.astype("int64")
    if agrupacion == "dia":
        return fechas.map(lambda f: f.toordinal() + JULIANO)
    raise ValueError(agrupacion)


FUNCIONES = {"suma": "sum", "cuenta": "count", "promedio": "mean", "minimo": "min", "maximo": "max"}


def tabla(df, caso):
    return pd.pivot_table(df, index="PARCELA", columns="COL", values=caso["dato"],
                          aggfunc=FUNCIONES[caso["resumen"]], margins=True, margins_name="*")


def esperado(filas, caso):
    df = filas.copy()
    df["COL"] = agrupar(df["FECHA"], caso["agrupacion"]).astype(str)
    t = tabla(df, caso)
    lugares = {}
    if caso.get("orden"):
        margen = t["*"].drop("*").sort_values(ascending=caso["orden"] == "asc", kind="stable",
                                              na_position="last")
        if caso.get("top"):
            margen = margen.head(caso["top"])
        lugares = {(str(p), "#orden"): float(i) for i, p in enumerate(margen.index)}
        df = df[df["PARCELA"].isin(list(margen.index))]
        t = tabla(df, caso)
    celdas = {}
    for col, porfila in t.to_dict().items():
        for fila, v in porfila.items():
            if pd.isna(v):
                continue
            celdas[(str(fila), str(col))] = float(v)
    mostrar = caso["mostrar"]
    if mostrar != "valor":
        out = {}
        for (fila, col), v in celdas.items():
            total = {"fila": celdas.get((fila, "*")), "columna": celdas.get(("*", col)),
                     "total": celdas.get(("*", "*"))}[mostrar]
            if total:
                out[(fila, col)] = v / total
        celdas = out
    celdas.update(lugares)
    return celdas


def main():
    filas = pd.read_csv(sys.argv[1], dtype={"PARCELA": str}, parse_dates=["FECHA"])
    casos = json.load(open(sys.argv[2], encoding="utf-8"))
    obtenido = {}
    with open(sys.argv[3], encoding="utf-8") as f:
        for r in csv.DictReader(f):
            obtenido.setdefault(r["caso"], {})[(r["fila"], r["columna"])] = float(r["valor"])
    malos = 0
    for caso in casos:
        e = esperado(filas, caso)
        o = obtenido.get(caso["nombre"], {})
        for clave in sorted(set(e) | set(o)):
            a, b = e.get(clave), o.get(clave)
            if a is None or b is None or not math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-9):
                malos += 1
                if malos <= 40:
                    print(f"{caso['nombre']} {clave}: pandas {a}, pivote {b}")
        print(f"{caso['nombre']}: {len(e)} celdas")
    if malos:
        print(f"{malos} diferencias")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
