#!/usr/bin/python3
"""Draws an expansion map of a vastrid2 run (ArrivalMapFile or FinalDensityMapFile) as a PNG picture.

    /usr/bin/python3 tools/map_arrival.py MAP.asc PICTURE.png [options]

The kind of map is taken from --map, else from the file name (a name holding
"density" is a final density map, any other an arrival map):

  arrival  land cells are coloured by the generation of their first arrival,
           with a contour line every --step generations (the front of the
           expansion wave); cells never reached (-1) are grey.
  density  land cells are coloured by their number of individuals at the last
           generation of the run; land cells without anyone (0) are grey.

Positions that are not land (NODATA) are pale blue and the coastline (the
outline of the land cells) is drawn in black. The axes are in degrees with an
aspect of 1/cos(mean latitude), so that a degree of longitude is as long as it
is on the ground at the map's mean latitude. With --generation-time the colour
bar of an arrival map also gives the length of a generation.

It needs matplotlib (Debian: apt-get install python3-matplotlib) and runs with
Debian's own interpreter, /usr/bin/python3.
"""
import argparse
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.collections import LineCollection  # noqa: E402
from matplotlib.colors import ListedColormap  # noqa: E402

HEADER_KEYS = ("ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value")
TITLES = {"arrival": "Generation of first arrival",
          "density": "Population at the end of the run"}


def read_grid(path):
    """The header (a dict) and the values (nrows x ncols, row 0 north) of an ESRI ASCII grid."""
    with open(path) as text:
        header = {}
        for _ in HEADER_KEYS:
            words = text.readline().split()
            if len(words) < 2:
                sys.exit(f"map_arrival.py: '{path}' has no complete six-line ESRI ASCII grid header")
            header[words[0].lower()] = float(words[1])
        missing = [key for key in HEADER_KEYS if key not in header]
        if missing:
            sys.exit(f"map_arrival.py: the header of '{path}' lacks {', '.join(missing)}")
        values = np.array(text.read().split(), dtype=float)
    nrows, ncols = int(header["nrows"]), int(header["ncols"])
    if values.size != nrows * ncols:
        sys.exit(f"map_arrival.py: '{path}' holds {values.size} values, its header announces "
                 f"{nrows} x {ncols} = {nrows * ncols}")
    return header, values.reshape(nrows, ncols)


def map_kind(path, option):
    if option:
        return option
    return "density" if "density" in os.path.basename(path).lower() else "arrival"


def coastline(land, west, north, cellsize):
    """The edges between land and non-land cells (and the land cells' edges on the
    map's border) as line segments in degrees."""
    padded = np.pad(land, 1, constant_values=False)
    segments = []
    # Horizontal edges: between row i - 1 and row i of the padded grid (row 0 north).
    rows, cols = np.nonzero(padded[1:, 1:-1] != padded[:-1, 1:-1])
    for row, col in zip(rows, cols):
        y = north - row * cellsize
        x = west + col * cellsize
        segments.append(((x, y), (x + cellsize, y)))
    # Vertical edges: between column j - 1 and column j.
    rows, cols = np.nonzero(padded[1:-1, 1:] != padded[1:-1, :-1])
    for row, col in zip(rows, cols):
        x = west + col * cellsize
        y = north - row * cellsize
        segments.append(((x, y), (x, y - cellsize)))
    return segments


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("map", help="map written by the run (ArrivalMapFile or FinalDensityMapFile)")
    parser.add_argument("picture", help="PNG file to write")
    parser.add_argument("--map", dest="kind", choices=sorted(TITLES),
                        help="the kind of map (default: from the file name)")
    parser.add_argument("--title", help="the picture's title (default: from the kind of map)")
    parser.add_argument("--step", type=int, default=0,
                        help="arrival maps: generations between contour lines "
                             "(default: about eight lines)")
    parser.add_argument("--generation-time", type=float, default=0.0,
                        help="arrival maps: years per generation (GenerationTime), shown with "
                             "the colour bar")
    parser.add_argument("--dpi", type=int, default=100)
    args = parser.parse_args()

    kind = map_kind(args.map, args.kind)
    header, grid = read_grid(args.map)
    nodata = header["nodata_value"]
    land = grid != nodata
    if kind == "arrival":
        shown = land & (grid >= 0)
        if not shown.any():
            sys.exit(f"map_arrival.py: no land cell of '{args.map}' was ever reached")
    else:
        shown = land & (grid > 0)
        if not shown.any():
            sys.exit(f"map_arrival.py: no land cell of '{args.map}' holds anyone")
    last = int(grid[shown].max())

    cellsize = header["cellsize"]
    west = header["xllcorner"]
    south = header["yllcorner"]
    east = west + header["ncols"] * cellsize
    north = south + header["nrows"] * cellsize
    extent = (west, east, south, north)

    # A degree of longitude is cos(latitude) times as long as a degree of latitude.
    mean_latitude = min(max((south + north) / 2.0, -85.0), 85.0)
    aspect = 1.0 / math.cos(math.radians(mean_latitude))
    height_per_width = (north - south) * aspect / (east - west)
    map_width = 7.0 if height_per_width <= 1.0 else max(3.0, 7.0 / height_per_width)
    figure, axes = plt.subplots(figsize=(map_width + 2.2, map_width * height_per_width + 1.4))
    axes.set_facecolor("#d6e9f5")  # not land
    empty = np.where(land & ~shown, 1.0, np.nan)
    axes.imshow(empty, extent=extent, cmap=ListedColormap(["#9a9a9a"]), interpolation="nearest")
    values = np.where(shown, grid, np.nan)
    if kind == "arrival":
        image = axes.imshow(values, extent=extent, cmap="viridis", vmin=0, vmax=max(last, 1),
                            interpolation="nearest")
        step = args.step if args.step > 0 else max(1, int(round(last / 8.0, -1)) or 1)
        levels = np.arange(step, last + 1, step)
        if levels.size:
            xs = west + (np.arange(grid.shape[1]) + 0.5) * cellsize
            ys = north - (np.arange(grid.shape[0]) + 0.5) * cellsize
            lines = axes.contour(xs, ys, values, levels=levels, colors="white", linewidths=0.6)
            axes.clabel(lines, fmt="%d", fontsize=7, inline=True)
        label = f"generation of first arrival (contours every {step})"
        if args.generation_time > 0:
            label += f"\n1 generation = {args.generation_time:g} years"
        note = "grey: land never reached (-1)"
    else:
        image = axes.imshow(values, extent=extent, cmap="magma_r", vmin=0, vmax=max(last, 1),
                            interpolation="nearest")
        label = "individuals per cell at the last generation"
        note = "grey: land without individuals (0)"
    axes.add_collection(LineCollection(coastline(land, west, north, cellsize), colors="black",
                                       linewidths=0.5))
    axes.set_xlim(west, east)
    axes.set_ylim(south, north)
    axes.set_aspect(aspect)
    axes.set_xlabel("longitude (degrees east)")
    axes.set_ylabel("latitude (degrees north)")
    axes.set_title(args.title or TITLES[kind])
    bar = figure.colorbar(image, ax=axes, shrink=0.8)
    bar.set_label(label)
    axes.text(0.0, -0.09, note + "; pale blue: not land (NODATA)", transform=axes.transAxes,
              fontsize=8, color="#404040", va="top")
    figure.tight_layout()
    figure.savefig(args.picture, dpi=args.dpi)
    if kind == "arrival":
        print(f"{args.picture}: arrival from generation 0 to {last}, "
              f"{int((land & ~shown).sum())} land cells never reached")
    else:
        print(f"{args.picture}: final population {int(grid[shown].sum())} individuals, "
              f"up to {last} per cell, {int((land & ~shown).sum())} land cells without anyone")


if __name__ == "__main__":
    main()
