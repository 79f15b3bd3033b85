"""The same pivot by pandas, for bench_pivot, in the same run: reads the rows
it was given once, then answers each line of its standard input with the time
of one pivot, so the two are timed turn about under the same load.

  "pivot"    the calculated fields, the year and ISO week of the sowing date,
             pivot_table summing the volume by (year, week) x crop;
  "margins"  the same with the grand totals (margins=True);
  "total"    the grand total of the last pivot with margins.

Usage: /usr/bin/python3 pivot_pandas.py ROWS.csv
"""
import sys
import time

import numpy as np
import pandas as pd


def pivot(df, margins):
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
    d = df.assign(VOLUMEN=vol, LAMINA_BRUTA=bruta, EA=ea, ProdAgua=prod,
                  ANIO=df.FECHA.dt.year, SEMANA=df.FECHA.dt.isocalendar().week)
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
        t = time.perf_counter()
        table = pivot(df, what == "margins")
        ms = (time.perf_counter() - t) * 1000
        if what == "margins":
            last = table
        print(ms, flush=True)


if __name__ == "__main__":
    main(sys.argv[1])
