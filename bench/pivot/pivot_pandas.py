"""The same pivot by pandas, for bench_pivot, in the same run: reads the rows
it was given once, then answers each line of its standard input with the time
of one pivot, so the two are timed turn about under the same load.

  "pivot"    the calculated fields, the year and ISO week of the sowing date,
             pivot_table summing the volume by (year, week) x crop;
  "margins"  the same with the grand totals (margins=True);
  "total"    the grand total of the last pivot with margins.
  "agg FUNC GROUPING [margins]"
             the volume by the sowing date grouped (anio, trimestre, mes,
             semana, dia) x crop, summarised by FUNC (suma, cuenta,
             promedio, minimo, maximo), the calculated fields included.

Usage: /usr/bin/python3 pivot_pandas.py ROWS.csv
"""
import sys
import time

import numpy as np
import pandas as pd


FUNCS = {"suma": "sum", "cuenta": "count", "promedio": "mean", "minimo": "min", "maximo": "max"}


def grouped(fechas, grouping):
    if grouping == "anio":
        return fechas.dt.year
    if grouping == "trimestre":
        return fechas.dt.quarter
    if grouping == "mes":
        return fechas.dt.month
    if grouping == "semana":
        return fechas.dt.isocalendar().week
    return fechas.dt.normalize()


def calculated(df):
    # The calculated fields, as the consultation's rows compute them.
    ok = (df.INI.notna() & df.HORAS.notna() & df.GASTO.notna() & df.AVANCE.notna()
          & (df.AVANCE > 0))
    vol = np.where(ok, df.HORAS * df.GASTO * 3.6, np.nan)
    avance = df.AVANCE.to_numpy()
    with np.errstate(divide="ignore", invalid="ignore"):
        bruta = np.where(ok, vol / (avance * 100), np.nan)
        brutaf = np.nan_to_num(bruta)
        ea = np.where(brutaf > 0, df.LAMINA.fillna(0).to_numpy() / bruta * 100, np.nan)
        volf = np.nan_to_num(vol)
        avf = np.nan_to_num(avance)
        prod = np.where((volf > 0) & (avf > 0),
                        df.RENDIMIENTO.fillna(0).to_numpy() * 1000 / (volf / avf), 0.0)
    return df.assign(VOLUMEN=vol, LAMINA_BRUTA=bruta, EA=ea, ProdAgua=prod)


def aggregate(df, func, grouping, margins):
    d = calculated(df)
    d = d.assign(G=grouped(d.FECHA, grouping))
    return pd.pivot_table(d, values="VOLUMEN", index="G", columns="CULTIVO",
                          aggfunc=FUNCS[func], margins=margins, margins_name="Total general")


def pivot(df, margins):
    d = calculated(df)
    d = d.assign(ANIO=d.FECHA.dt.year, SEMANA=d.FECHA.dt.isocalendar().week)
    return pd.pivot_table(d, values="VOLUMEN", index=["ANIO", "SEMANA"], columns="CULTIVO",
                          aggfunc="sum", margins=margins, margins_name="Total general")


def main(path):
    df = pd.read_csv(path, parse_dates=["FECHA", "INI"])
    last = None
    print("ready", flush=True)
    for line in sys.stdin:
        what = line.strip()
        if what == "total":
            print(float(last.iloc[-1, -1]), flush=True)
            continue
        parts = what.split()
        # One timing for every kind of request.
        t = time.perf_counter()
        if parts[0] == "agg":
            table = aggregate(df, parts[1], parts[2], len(parts) > 3)
        else:
            table = pivot(df, what == "margins")
        ms = (time.perf_counter() - t) * 1000
        if what == "margins":
            last = table
        print(ms, flush=True)


if __name__ == "__main__":
    main(sys.argv[1])
