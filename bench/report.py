#!/usr/bin/env python3
"""Turns orvane_bench's JSON output into the capture-cost report: a table of every judged row (median per
frame, its floor, the ratio, the target and whether it is met), the same table as Markdown in RESULTS.md,
and the data and the drawing of capture_cost.png (cost per frame against megapixels, one OpenCV thread).

Usage: report.py RESULTS_JSON OUT_DIR PLOTTER   (PLOTTER: gnuplot or matplotlib)
"""

import datetime
import json
import os
import re
import subprocess
import sys

ONE_THREAD = "cvthreads:1"
DEFAULT_THREADS = "cvthreads:default"
NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# Target per kind of row (median per frame, one OpenCV thread). Matrix rows are judged against the floor
# (a fresh matrix plus one memcpy of the bytes the host receives), image-object rows against the image
# library stand-in's own copy; Galaxy rows that convert are judged on their share: total minus the
# stand-in's conversion, measured alone in the same loop.
MATRIX_TARGETS = {"mvs_mono8": 1.15, "mvs_rgb8": 1.25, "gx_mono8": 1.15, "gx_mono12": 1.15, "gx_bayer_rg8": 1.15}
HOBJECT_TARGET = 1.30
DISPATCH_TARGET_NS = 50.0
FLATNESS_TARGET = 0.15  # cost per byte may vary this much between 1.3 and 20 megapixels
FLATNESS_FROM_MPIX = 1.0  # the sweep is judged from the 1.3 megapixel frame on

PATHS = ["mvs_mono8", "mvs_rgb8", "gx_mono8", "gx_mono12", "gx_bayer_rg8"]
PATH_COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd"]  # one per path, in both panels


def load_medians(path):
    """Median rows by name (the time suffix and the aggregate suffix removed)."""
    with open(path) as handle:
        data = json.load(handle)
    rows = {}
    for bench in data["benchmarks"]:
        if bench.get("error_occurred"):
            continue
        aggregate = bench.get("aggregate_name")
        if bench.get("run_type") == "aggregate" and aggregate != "median":
            continue
        name = re.sub(r"/(real|manual)_time.*$", "", bench["run_name"])
        # With one repetition there is no median: the single run stands for it.
        if aggregate == "median" or name not in rows:
            rows[name] = bench
    return data["context"], rows


def ns_of(bench):
    return bench["real_time"] * NS_PER_UNIT[bench["time_unit"]]


def size_key(name):
    match = re.search(r"/(\d+)x(\d+)/", name)
    return (int(match.group(1)), int(match.group(2))) if match else (0, 0)


def sizes_in(rows):
    return sorted({size_key(name) for name in rows if size_key(name) != (0, 0)}, key=lambda s: s[0] * s[1])


def capture_rows(rows, mode):
    """One entry per capture row of the mode, in path, kind and size order."""
    result = []
    for path in PATHS:
        for kind in ("mat", "hobject"):
            for width, height in sizes_in(rows):
                name = f"capture/{path}/{kind}/{width}x{height}/{mode}"
                bench = rows.get(name)
                if bench is None:
                    continue
                total = ns_of(bench)
                conversion = bench.get("conv_ns", 0.0)
                reference = bench.get("ref_ns", 0.0)
                # The median of the ratios each repetition measured; from the medians where it is missing.
                fallback = (total - conversion) / reference if reference > 0 else float("nan")
                ratio = bench.get("ratio", fallback)
                target = MATRIX_TARGETS[path] if kind == "mat" else HOBJECT_TARGET
                result.append({
                    "row": f"{path} {kind} {width}x{height}",
                    "path": path, "kind": kind, "mpix": width * height / 1e6,
                    "bytes": int(bench.get("bytes", 0)), "ns": total, "conv": conversion, "ref": reference,
                    "ratio": ratio, "target": target, "cvt": bench.get("cvt_ns", 0.0),
                })
    return result


def flatness(rows, mode):
    """Cost per byte of the MVS Mono8 matrix and of its floor across the sweep, from 1.3 MP on."""
    result = []
    for label, pattern, per_row in (
            ("mvs_mono8 mat", "capture/mvs_mono8/mat/{}x{}/" + mode, ns_of),
            ("its floor", "capture/mvs_mono8/mat/{}x{}/" + mode, lambda b: b.get("ref_ns", 0.0)),
            ("mvs_mono8 mat / floor", "capture/mvs_mono8/mat/{}x{}/" + mode, None)):
        values = []
        for width, height in sizes_in(rows):
            if width * height / 1e6 < FLATNESS_FROM_MPIX:
                continue
            bench = rows.get(pattern.format(width, height))
            if bench is None:
                continue
            if per_row is None:
                values.append(bench["ratio"] if "ratio" in bench else ns_of(bench) / bench["ref_ns"])
            else:
                values.append(per_row(bench) / bench["bytes"])
        if len(values) >= 2:
            spread = max(values) / min(values) - 1.0
            result.append({"row": label, "min": min(values), "max": max(values), "spread": spread,
                           "per_byte": per_row is not None})
    return result


def fmt_ns(value):
    if value >= 1e6:
        return f"{value / 1e6:.2f} ms"
    if value >= 1e3:
        return f"{value / 1e3:.1f} us"
    return f"{value:.1f} ns"


def met(ratio, target):
    return "met" if ratio <= target else "NOT met"


def table_lines(rows, judged):
    """The table as (header, lines) of plain cells."""
    header = ["row", "bytes", "ns per frame", "conversion", "floor", "ratio", "target", "met"]
    lines = []
    for entry in capture_rows(rows, ONE_THREAD if judged else DEFAULT_THREADS):
        floor_label = "copy " if entry["kind"] == "hobject" else ""
        lines.append([
            entry["row"], str(entry["bytes"]), fmt_ns(entry["ns"]),
            fmt_ns(entry["conv"]) if entry["conv"] else "-",
            floor_label + fmt_ns(entry["ref"]), f"{entry['ratio']:.3f}",
            f"<= {entry['target']:.2f}" if judged else "-",
            met(entry["ratio"], entry["target"]) if judged else "-",
        ])
    mode = ONE_THREAD if judged else DEFAULT_THREADS
    for call in ("softTriggerOnce", "getType"):
        bench = rows.get(f"dispatch/{call}/{mode}")
        if bench is not None:
            value = ns_of(bench)
            lines.append([f"dispatch {call}", "-", fmt_ns(value), "-", "-", "-",
                          f"<= {DISPATCH_TARGET_NS:.0f} ns" if judged else "-",
                          met(value, DISPATCH_TARGET_NS) if judged else "-"])
    for entry in flatness(rows, mode):
        if entry["per_byte"]:
            cells = [f"{entry['min'] * 1e3:.0f}-{entry['max'] * 1e3:.0f} ps/byte"]
        else:
            cells = [f"{entry['min']:.3f}-{entry['max']:.3f}"]
        lines.append([f"sweep 1.3-20 MP: {entry['row']}", "-", cells[0], "-", "-",
                      f"spread {entry['spread'] * 100:.0f} %",
                      f"<= {FLATNESS_TARGET * 100:.0f} %" if judged else "-",
                      met(entry["spread"], FLATNESS_TARGET) if judged else "-"])
    return header, lines


def peer_lines(rows):
    """The bench's own lending, and the cvtColor peer beside the MVS RGB8 matrix, one OpenCV thread."""
    lines = []
    for width, height in sizes_in(rows):
        for fmt in ("mono8", "rgb8", "mono12", "bayer_rg8"):
            bench = rows.get(f"lend/{fmt}/{width}x{height}/{ONE_THREAD}")
            if bench is not None:
                lines.append([f"bench lends {fmt} {width}x{height}", fmt_ns(ns_of(bench))])
        bench = rows.get(f"capture/mvs_rgb8/mat/{width}x{height}/{ONE_THREAD}")
        if bench is not None and bench.get("cvt_ns"):
            lines.append([f"host's cvtColor RGB2BGR {width}x{height}",
                          f"{fmt_ns(bench['cvt_ns'])} ({bench['cvt_ns'] / bench['ref_ns']:.2f} x floor; "
                          f"library {ns_of(bench) / bench['cvt_ns']:.2f} x cvtColor)"])
    return lines


def plain_table(header, lines):
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *lines)]
    out = ["  ".join(cell.ljust(width) for cell, width in zip(header, widths))]
    out.append("  ".join("-" * width for width in widths))
    out += ["  ".join(cell.ljust(width) for cell, width in zip(line, widths)) for line in lines]
    return "\n".join(out)


def markdown_table(header, lines):
    out = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    out += ["| " + " | ".join(line) + " |" for line in lines]
    return "\n".join(out)


def write_plot_data(rows, directory):
    """One data block per line of the plot, megapixels and milliseconds per frame: for each path its
    capture and what it is judged against, measured in the same loop: the floor (or the stand-in's copy),
    plus the stand-in's conversion for the Galaxy paths that convert."""
    series = []
    for kind in ("mat", "hobject"):
        for path in PATHS:
            capture, floor = [], []
            for width, height in sizes_in(rows):
                bench = rows.get(f"capture/{path}/{kind}/{width}x{height}/{ONE_THREAD}")
                if bench is not None:
                    mpix = width * height / 1e6
                    capture.append((mpix, ns_of(bench) / 1e6))
                    floor.append((mpix, (bench.get("ref_ns", 0.0) + bench.get("conv_ns", 0.0)) / 1e6))
            series.append((kind, path, False, capture))
            series.append((kind, path, True, floor))
    path = os.path.join(directory, "capture_cost.dat")
    with open(path, "w") as handle:
        for kind, label, is_floor, points in series:
            handle.write(f"# {kind} {label} {'floor' if is_floor else 'capture'}\n")
            for mpix, ms in points:
                handle.write(f"{mpix:.4f} {ms:.6f}\n")
            handle.write("\n\n")
    return series, path


PANELS = (("mat", "cv::Mat; dashed: a fresh matrix plus one memcpy (+ the Galaxy conversion)"),
          ("hobject", "HalconCpp::HObject; dashed: the stand-in's own copy (+ the Galaxy conversion)"))


def plot_gnuplot(series, data_path, png_path):
    commands = [
        "set terminal pngcairo noenhanced size 1600,700 font 'Sans,11'",
        f"set output '{png_path}'",
        "set multiplot layout 1,2 title 'Cost of one captured frame through the controller "
        "(one OpenCV thread, median)'",
        "set logscale xy", "set grid", "set key top left", "set xrange [0.2:30]", "set yrange [0.005:100]",
        "set xlabel 'megapixels'", "set ylabel 'ms per frame'",
    ]
    for kind, title in PANELS:
        plots = []
        for index, (series_kind, label, is_floor, points) in enumerate(series):
            if series_kind != kind or not points:
                continue
            colour = PATH_COLOURS[PATHS.index(label)]
            if is_floor:
                plots.append(f"'{data_path}' index {index} using 1:2 with lines dashtype 2 lw 1.5 "
                             f"lc rgb '{colour}' notitle")
            else:
                plots.append(f"'{data_path}' index {index} using 1:2 with linespoints lw 2 pt 7 ps 0.8 "
                             f"lc rgb '{colour}' title '{label}'")
        if not plots:
            continue  # a filtered run: this panel has no rows, and gnuplot draws nothing for it
        commands.append(f'set title "{title}"')
        commands.append("plot " + ", ".join(plots))
    commands.append("unset multiplot")
    subprocess.run(["gnuplot"], input="\n".join(commands), text=True, check=True)


def plot_matplotlib(series, png_path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    figure, axes = plt.subplots(1, 2, figsize=(16, 7))
    for axis, (kind, title) in zip(axes, PANELS):
        for series_kind, label, is_floor, points in series:
            if series_kind != kind or not points:
                continue
            xs, ys = zip(*points)
            colour = PATH_COLOURS[PATHS.index(label)]
            if is_floor:
                axis.plot(xs, ys, linestyle="--", color=colour)
            else:
                axis.plot(xs, ys, marker="o", color=colour, label=label)
        axis.set_xscale("log")
        axis.set_yscale("log")
        axis.grid(True, which="both", alpha=0.3)
        axis.set_xlabel("megapixels")
        axis.set_ylabel("ms per frame")
        axis.set_title(title)
        axis.legend(loc="upper left")
    figure.suptitle("Cost of one captured frame through the controller (one OpenCV thread, median)")
    figure.savefig(png_path, dpi=100)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    results, directory, plotter = sys.argv[1:]
    context, rows = load_medians(results)
    nproc = context.get("num_cpus", os.cpu_count())
    try:
        stamp = datetime.datetime.fromisoformat(context["date"]).strftime("%Y-%m-%d %H:%M")
    except (KeyError, ValueError):
        stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")

    judged_header, judged = table_lines(rows, True)
    default_header, default = table_lines(rows, False)
    extra = peer_lines(rows)
    print(plain_table(judged_header, judged))
    print()
    print("OpenCV's default thread count (" + context.get("opencv_default_threads", "?") + "), not judged:")
    print(plain_table(default_header, default))
    print()
    print(plain_table(["the bench and the host's peer", "ns per frame"], extra))

    missed = sum(1 for line in judged if line[-1] == "NOT met")
    with open(os.path.join(directory, "RESULTS.md"), "w") as handle:
        handle.write("# Capture cost\n\n")
        handle.write(f"Measured {stamp} on {nproc} cores ({context.get('host_name', 'this machine')}), "
                     f"OpenCV {context.get('opencv_version', '?')}, {context.get('build_type', '?')} build, `scripts/bench`. "
                     "Median per frame of the repetitions; each capture row is measured in the same loop as "
                     "its floor (a fresh matrix plus one memcpy of the same bytes) or, for image objects, the "
                     "image-library stand-in's own copy; Galaxy rows that convert are judged on total minus "
                     "the stand-in's conversion, measured alone in the same loop. Allocator: "
                     f"{context.get('malloc_policy', 'the allocator of its own')}.\n\n")
        handle.write(f"## One OpenCV thread (judged): {len(judged) - missed} met, {missed} not met\n\n")
        handle.write(markdown_table(judged_header, judged) + "\n\n")
        handle.write(f"## OpenCV's default thread count ({context.get('opencv_default_threads', '?')})\n\n")
        handle.write(markdown_table(default_header, default) + "\n\n")
        handle.write("## The bench's own lending, and the host's cvtColor peer (one OpenCV thread)\n\n")
        handle.write(markdown_table(["row", "ns per frame"], extra) + "\n\n")
        handle.write("![cost per frame against megapixels](capture_cost.png)\n")

    series, data_path = write_plot_data(rows, directory)
    png_path = os.path.join(directory, "capture_cost.png")
    plotted = any(points for _, _, _, points in series)  # a filtered run may have no capture rows
    if plotted and plotter == "gnuplot":
        plot_gnuplot(series, data_path, png_path)
    elif plotted:
        plot_matplotlib(series, png_path)
    os.remove(data_path)
    print(f"\nwrote {os.path.join(directory, 'RESULTS.md')}" + (f" and {png_path}" if plotted else ""))


if __name__ == "__main__":
    main()
