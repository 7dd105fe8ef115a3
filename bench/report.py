#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Turns orvane_bench's JSON output into the report: the judged tables (each capture row's median per frame
beside its floors and beside the release measured with the same harness, the ratios, the targets and
whether they are met; thread scaling; resident memory; GigE Vision), the same as Markdown in RESULTS.md,
and the plots capture_cost.png (cost over the mapped-memory floor against megapixels, per host pattern)
and thread_scaling.png (aggregate bytes per second against cameras, one thread each).

Usage: report.py RESULTS_JSON OUT_DIR [--release RELEASE_JSON] [--gige GIGE_JSON]
"""

import argparse
import datetime
import json
import os
import re

ONE_THREAD = "cvthreads:1"
DEFAULT_THREADS = "cvthreads:default"
NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# Every capture row is judged on (request - the Galaxy stand-in's conversion) / the mapped floor (one
# memcpy of the bytes the host receives into memory already mapped), from 1.3 MP up; at every size it may
# cost no more than the release measured with the same harness (within the noise allowance).
RATIO_TARGET = 1.15
RATIO_FROM_MPIX = 1.0
# Against the release, each run's ratio to its own mapped floor is compared: the floor, measured in the same
# loop, takes out how fast the shared machine was during each run. Medians still differ by a few per cent.
RELEASE_ALLOWANCE = 1.05
DISPATCH_TARGET_NS = 50.0
# The shared conversion on one thread beside its peer (convert/ rows): YUV 4:2:2 at most OpenCV's one-thread
# cvtColor, packed unpacking at most 1.2 x a plain loop over whole groups; a Galaxy colour matrix request at
# most 1.3 x the stand-in's conversion alone.
CONVERT_TARGETS = {"yuv": 1.0, "unpack": 1.2}
CONVERT_PEERS = {"yuv": "cvtColor, one thread", "unpack": "plain loop over whole groups",
                 "bayer": "plain loop over whole groups + 8-bit demosaic"}
GALAXY_ONE_PASS_TARGET = 1.3
SCALING_TARGET = 0.85  # aggregate frames per second over the parallel fresh-matrix floor
SCALING_UP_TO = 4  # cameras (threads) the scaling target holds for
# Lent frames (no copy): a request's cost over one memcpy of the frame into mapped memory, at most this
# (the bar, above which lending has failed its purpose, 0.2), and cameras on a thread each over one camera.
LENT_RATIO_TARGET = 0.05
LENT_RATIO_BAR = 0.2
LENT_SCALING_TARGET = 3.8
LENT_SCALING_CAMERAS = 4

PATHS = ["mvs_mono8", "mvs_rgb8", "gx_mono8", "gx_mono12", "gx_bayer_rg8"]
KINDS = ["mat", "hobject"]
HOSTS = ["fresh", "reuse", "ring3"]
HOST_TITLES = {"fresh": "a fresh image each frame", "reuse": "one image reused",
               "ring3": "last three frames queued"}
PATH_COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd"]


def clean_name(name):
    name = re.sub(r"/(real_time|manual_time|iterations:\d+|repeats:\d+)", "", name)
    return name


def load(path):
    """The context and the median row by name (one repetition: the single run stands for its median)."""
    if not path or not os.path.exists(path):
        return {}, {}
    with open(path) as handle:
        data = json.load(handle)
    rows = {}
    for bench in data["benchmarks"]:
        if bench.get("error_occurred"):
            continue
        aggregate = bench.get("aggregate_name")
        if bench.get("run_type") == "aggregate" and aggregate != "median":
            continue
        name = clean_name(bench["run_name"])
        if aggregate == "median" or name not in rows:
            rows[name] = bench
    return data["context"], rows


def skipped(path):
    """Rows that skipped with a message, by name."""
    if not path or not os.path.exists(path):
        return {}
    with open(path) as handle:
        data = json.load(handle)
    return {clean_name(b["run_name"]): b.get("error_message", "")
            for b in data["benchmarks"] if b.get("error_occurred")}


def ns_of(bench):
    return bench["real_time"] * NS_PER_UNIT[bench["time_unit"]]


def size_of(name):
    match = re.search(r"/(\d+)x(\d+)(/|$)", name)
    return (int(match.group(1)), int(match.group(2))) if match else None


def sizes_in(rows, prefix="capture/"):
    found = {size_of(name) for name in rows if name.startswith(prefix) and size_of(name)}
    return sorted(found, key=lambda s: s[0] * s[1])


def fmt_ns(value):
    if value >= 1e6:
        return f"{value / 1e6:.2f} ms"
    if value >= 1e3:
        return f"{value / 1e3:.1f} us"
    return f"{value:.1f} ns"


def verdict(ok):
    return "met" if ok else "NOT met"


def capture_entries(rows, release, mode=ONE_THREAD):
    result = []
    for path in PATHS:
        for kind in KINDS:
            for host in HOSTS:
                for width, height in sizes_in(rows):
                    name = f"capture/{path}/{kind}/{host}/{width}x{height}/{mode}"
                    bench = rows.get(name)
                    if bench is None:
                        continue
                    total, conversion = ns_of(bench), bench.get("conv_ns", 0.0)
                    mapped, fresh = bench.get("mapped_ns", 0.0), bench.get("fresh_ns", 0.0)
                    ratio = bench.get("ratio", (total - conversion) / mapped if mapped else float("nan"))
                    old = release.get(name)
                    entry = {
                        "name": name, "row": f"{path} {kind} {host} {width}x{height}", "path": path,
                        "kind": kind, "host": host, "mpix": width * height / 1e6, "bytes": int(bench["bytes"]),
                        "ns": total, "conv": conversion, "mapped": mapped, "fresh": fresh, "ratio": ratio,
                        "ratio_fresh": bench.get("ratio_fresh", float("nan")), "cvt": bench.get("cvt_ns", 0.0),
                        "old_ns": ns_of(old) if old else None, "old_ratio": old.get("ratio") if old else None,
                        "faults": bench.get("request_faults"), "rotated": bench.get("rotated_ns"),
                        "image": bench.get("image_ns"),
                    }
                    checks = []
                    if entry["mpix"] >= RATIO_FROM_MPIX:
                        checks.append(ratio <= RATIO_TARGET)
                    if entry["old_ratio"] is not None:
                        checks.append(ratio <= entry["old_ratio"] * RELEASE_ALLOWANCE)
                    entry["met"] = all(checks) if checks else None
                    result.append(entry)
    return result


def capture_table(entries, judged):
    header = ["row", "bytes", "ns per frame", "conversion", "mapped floor", "fresh floor", "/ mapped",
              "/ fresh", "release", "release / its mapped", "faults in request", "/ 4-buffer mapped",
              "HALCON stand-in alone", "met"]
    lines = []
    for e in entries:
        old = e["old_ns"]
        lines.append([
            e["row"], str(e["bytes"]), fmt_ns(e["ns"]), fmt_ns(e["conv"]) if e["conv"] else "-",
            fmt_ns(e["mapped"]), fmt_ns(e["fresh"]), f"{e['ratio']:.2f}", f"{e['ratio_fresh']:.2f}",
            fmt_ns(old) if old else "-", f"{e['old_ratio']:.2f}" if e["old_ratio"] is not None else "-",
            f"{e['faults']:.0f}" if e["faults"] is not None else "-",
            f"{(e['ns'] - e['conv']) / e['rotated']:.2f}" if e["rotated"] else "-",
            fmt_ns(e["image"]) if e["image"] else "-",
            (verdict(e["met"]) if e["met"] is not None else "-") if judged else "-",
        ])
    return header, lines


def summary_table(entries):
    """Ratio to the mapped floor per path and kind (rows) and size (columns), cells fresh / reuse / ring3;
    a cross marks a cell where one of them misses a target."""
    sizes = sorted({(e["mpix"]) for e in entries})
    header = ["path (fresh / reuse / ring3)"] + [f"{mpix:.1f} MP" for mpix in sizes]
    lines = []
    for path in PATHS:
        for kind in KINDS:
            cells = []
            for mpix in sizes:
                found = {e["host"]: e for e in entries if e["path"] == path and e["kind"] == kind
                         and e["mpix"] == mpix}
                if not found:
                    cells.append("-")
                    continue
                text = " / ".join(f"{found[h]['ratio']:.2f}" if h in found else "-" for h in HOSTS)
                if any(e["met"] is False for e in found.values()):
                    text += " ✗"
                cells.append(text)
            if any(c != "-" for c in cells):
                label = f"{path} {'matrix' if kind == 'mat' else 'HALCON'}"
                if path in ("gx_mono12", "gx_bayer_rg8"):
                    label += ", library's share"
                lines.append([label] + cells)
    return header, lines


def scaling_entries(rows, release):
    result = []
    for host in ("fresh", "reuse"):
        for name, bench in sorted(rows.items(), key=lambda item: item[1].get("cameras", 0)):
            if not name.startswith(f"threads/mvs_mono8/mat/{host}/"):
                continue
            cameras = int(bench["cameras"])
            old = release.get(name)
            ratio = bench.get("ratio", 0.0)
            result.append({
                "host": host, "cameras": cameras, "fps": bench["fps"], "bps": bench["bytes_per_second"],
                "floor_fps": bench["floor_fps"], "mapped_fps": bench["mapped_fps"], "ratio": ratio,
                "bytes": bench["bytes"], "old_fps": old["fps"] if old else None,
                "old_ratio": old.get("ratio") if old else None,
                "met": ratio >= SCALING_TARGET if cameras <= SCALING_UP_TO else None,
            })
    return result


def scaling_table(entries):
    header = ["host", "cameras", "frames/s", "GB/s", "floor frames/s", "/ floor", "mapped frames/s",
              "release frames/s", "release / its floor", "target", "met"]
    lines = [[e["host"], str(e["cameras"]), f"{e['fps']:.0f}", f"{e['bps'] / 1e9:.1f}", f"{e['floor_fps']:.0f}",
              f"{e['ratio']:.2f}", f"{e['mapped_fps']:.0f}", f"{e['old_fps']:.0f}" if e["old_fps"] else "-",
              f"{e['old_ratio']:.2f}" if e["old_ratio"] is not None else "-",
              f">= {SCALING_TARGET:.2f}" if e["met"] is not None else "-",
              verdict(e["met"]) if e["met"] is not None else "-"] for e in entries]
    return header, lines


def memory_lines(rows, context, release):
    lines = []
    idle = float(context.get("frame_pool_idle_limit_mib", 0) or 0)
    for name, bench in rows.items():
        if not name.startswith("memory/"):
            continue
        own = bench["library_mib"]
        old = release.get(name)
        # The pool keeps at most its idle limit; beyond that, each camera has one frame in flight: the host
        # shares its image with its queue, so the next frame cannot be written into it.
        limit = idle + bench["cameras"] * bench["frame_mib"] if idle else 0
        lines.append([
            name.replace("memory/", ""), f"{bench['frame_mib']:.1f}", f"{bench['control_peak_mib']:.0f}",
            f"{bench['library_peak_mib']:.0f}", f"{own:.0f}", f"{old['library_mib']:.0f}" if old else "-",
            f"<= {limit:.0f} ({idle:.0f} idle + {bench['cameras']:.0f} in flight)" if limit else "-",
            verdict(own <= limit) if limit else "-"])
    header = ["row", "MiB per frame", "peak without library", "peak with library", "library's own",
              "release's own", "limit", "met"]
    return header, lines


def gige_lines(rows):
    """Wall time per request and frames per second over loopback; what the request costs the calling
    thread beside the mapped floor (not judged: the way through the network stack is Aravis's)."""
    lines = []
    for name, bench in sorted(rows.items()):
        if not name.startswith("gige/"):
            continue
        size = f"{int(bench.get('width', 0))}x{int(bench.get('height', 0))}"
        lines.append([name.replace("gige/", "").replace("/full", " " + size), fmt_ns(ns_of(bench)),
                      f"{bench.get('fps', 0):.1f}", fmt_ns(bench.get("cpu_ns", 0)), fmt_ns(bench.get("mapped_ns", 0)),
                      f"{bench.get('ratio', float('nan')):.2f}", f"{bench.get('faults', 0):.0f}"])
    header = ["row", "wall per frame", "frames/s", "calling thread's CPU", "mapped floor", "CPU / mapped",
              "faults per frame"]
    return header, lines


def lent_lines(rows):
    """Lent rows: per frame beside the mapped floor (target and bar), and lent cameras on a thread each
    beside one camera."""
    lines = []
    for name, bench in sorted(rows.items()):
        if not name.startswith("lent/"):
            continue
        ratio = bench.get("ratio", float("nan"))
        mpix = bench.get("mpix", 0.0)
        judged = mpix >= 20.0 - 0.5
        lines.append([name.replace("lent/", "").replace(f"/{ONE_THREAD}", ""), fmt_ns(ns_of(bench)),
                      fmt_ns(bench.get("mapped_ns", 0)), f"{ratio:.3f}",
                      f"<= {LENT_RATIO_TARGET} (bar {LENT_RATIO_BAR})" if judged else "-",
                      verdict(ratio <= LENT_RATIO_TARGET) if judged else "-"])
    scaling = {int(bench["cameras"]): bench for name, bench in rows.items()
               if name.startswith("threads/mvs_mono8/mat/lent/")}
    one = scaling.get(1, {}).get("fps")
    for cameras, bench in sorted(scaling.items()):
        gain = bench["fps"] / one if one else float("nan")
        judged = cameras == LENT_SCALING_CAMERAS
        lines.append([f"{cameras} camera(s), a thread each: {bench['fps']:.0f} frames/s",
                      fmt_ns(1e9 / bench["fps"]) + " aggregate",
                      "-", f"{gain:.2f} x one camera",
                      f">= {LENT_SCALING_TARGET} x one" if judged else "-", verdict(gain >= LENT_SCALING_TARGET) if judged else "-"])
    for name, bench in sorted(rows.items(), key=lambda item: item[1].get("cameras", 0)):
        if not name.startswith("lending/"):
            continue
        threads = int(bench["cameras"])
        lines.append([f"the library's lending alone, {threads} thread(s): {bench['fps'] / 1e6:.1f} M frames/s",
                      fmt_ns(1e9 / bench["fps"]) + " aggregate", "-",
                      f"{bench.get('ratio', float('nan')):.2f} x one thread", "-", "-"])
    header = ["row", "per frame", "mapped floor", "/ mapped", "target", "met"]
    return header, lines


def peer_lines(rows):
    lines = []
    for width, height in sizes_in(rows, "lend/"):
        for fmt in ("mono8", "rgb8", "mono12", "bayer_rg8"):
            bench = rows.get(f"lend/{fmt}/{width}x{height}")
            if bench is not None:
                lines.append([f"MVS stand-in lends {fmt} {width}x{height}", fmt_ns(ns_of(bench))])
        bench = rows.get(f"capture/mvs_rgb8/mat/reuse/{width}x{height}/{ONE_THREAD}")
        if bench is not None and bench.get("cvt_ns"):
            lines.append([f"host's own cvtColor RGB2BGR {width}x{height}",
                          f"{fmt_ns(bench['cvt_ns'])} ({bench['cvt_ns'] / bench['mapped_ns']:.2f} x mapped floor; "
                          f"library {ns_of(bench) / bench['cvt_ns']:.2f} x cvtColor)"])
    for call in ("softTriggerOnce", "getType"):
        bench = rows.get(f"dispatch/{call}")
        if bench is not None:
            value = ns_of(bench)
            lines.append([f"dispatch {call} (<= {DISPATCH_TARGET_NS:.0f} ns)",
                          f"{fmt_ns(value)} {verdict(value <= DISPATCH_TARGET_NS)}"])
    return lines


def convert_lines(rows):
    lines = []
    for width, height in sizes_in(rows, "convert/"):
        for name in sorted(n for n in rows if n.startswith("convert/") and size_of(n) == (width, height)):
            bench = rows[name]
            kind = "yuv" if "/yuv" in name else "bayer" if "/bayer" in name else "unpack"
            target = CONVERT_TARGETS["yuv" if kind == "yuv" else "unpack"]
            ratio = bench.get("ratio", float("nan"))
            lines.append([name.replace("convert/", ""), fmt_ns(ns_of(bench)), fmt_ns(bench.get("peer_ns", 0)),
                          CONVERT_PEERS[kind], f"{ratio:.2f}", f"<= {target}", verdict(ratio <= target)])
    for width, height in sizes_in(rows, "capture/gx_bayer_rg8/"):
        for host in HOSTS:
            bench = rows.get(f"capture/gx_bayer_rg8/mat/{host}/{width}x{height}/{ONE_THREAD}")
            if bench is not None and bench.get("conv_ns") and width * height / 1e6 >= RATIO_FROM_MPIX:
                ratio = ns_of(bench) / bench["conv_ns"]
                lines.append([f"gx_bayer_rg8 mat {host} {width}x{height}", fmt_ns(ns_of(bench)),
                              fmt_ns(bench["conv_ns"]), "the Galaxy stand-in's conversion alone", f"{ratio:.2f}",
                              f"<= {GALAXY_ONE_PASS_TARGET}", verdict(ratio <= GALAXY_ONE_PASS_TARGET)])
    header = ["row", "library", "peer", "peer is", "/ peer", "target", "met"]
    return header, lines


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


def plot_capture(entries, png_path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    figure, axes = plt.subplots(2, 3, figsize=(18, 10), sharex=True, sharey=True)
    for row, kind in enumerate(KINDS):
        for column, host in enumerate(HOSTS):
            axis = axes[row][column]
            for path, colour in zip(PATHS, PATH_COLOURS):
                points = sorted((e["mpix"], e["ratio"], e["old_ratio"])
                                for e in entries if e["kind"] == kind and e["host"] == host and e["path"] == path)
                if not points:
                    continue
                xs = [p[0] for p in points]
                axis.plot(xs, [p[1] for p in points], marker="o", color=colour, label=path)
                old = [(p[0], p[2]) for p in points if p[2] is not None]
                if old:
                    axis.plot([p[0] for p in old], [p[1] for p in old], linestyle="--", color=colour, alpha=0.6)
            axis.axhline(1.0, color="black", linewidth=0.8)
            axis.axhline(RATIO_TARGET, color="grey", linestyle=":", linewidth=1.2)
            axis.set_xscale("log")
            axis.set_yscale("log")
            axis.set_ylim(0.5, 16)
            axis.set_yticks([0.5, 0.75, 1, 1.15, 1.5, 2, 3, 5, 8, 16])
            axis.get_yaxis().set_major_formatter(matplotlib.ticker.ScalarFormatter())
            axis.grid(True, which="both", alpha=0.3)
            axis.set_title(f"{'cv::Mat' if kind == 'mat' else 'HalconCpp::HObject'}: {HOST_TITLES[host]}")
            if row == 1:
                axis.set_xlabel("megapixels")
            if column == 0:
                axis.set_ylabel("cost / mapped-memory floor")
            if row == 0 and column == 0:
                axis.legend(loc="upper left", fontsize=9)
    figure.suptitle("One captured frame through the controller over one memcpy into mapped memory "
                    "(solid: now; dashed: the release; dotted: target 1.15; Galaxy Mono12 and BayerRG8: "
                    "the library's share)")
    figure.tight_layout()
    figure.savefig(png_path, dpi=90)
    plt.close(figure)


def plot_scaling(entries, png_path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    figure, axis = plt.subplots(figsize=(9, 6))
    for host, colour in (("fresh", "#d62728"), ("reuse", "#1f77b4")):
        points = sorted((e["cameras"], e["bps"], e["old_fps"] * e["bytes"] if e["old_fps"] else None)
                        for e in entries if e["host"] == host)
        if not points:
            continue
        xs = [p[0] for p in points]
        axis.plot(xs, [p[1] / 1e9 for p in points], marker="o", color=colour, label=f"library, {HOST_TITLES[host]}")
        old = [(p[0], p[2]) for p in points if p[2]]
        if old:
            axis.plot([p[0] for p in old], [p[1] / 1e9 for p in old], marker="x", linestyle="--", color=colour,
                      alpha=0.6, label=f"release, {HOST_TITLES[host]}")
    floor = sorted({(e["cameras"], e["floor_fps"] * e["bytes"], e["mapped_fps"] * e["bytes"]) for e in entries
                    if e["host"] == "fresh"})
    if floor:
        xs = [p[0] for p in floor]
        axis.plot(xs, [p[1] / 1e9 for p in floor], color="black", linestyle="--", label="floor: fresh matrix + memcpy")
        axis.plot(xs, [p[2] / 1e9 for p in floor], color="grey", linestyle=":", label="floor: memcpy into mapped memory")
    axis.set_xscale("log", base=2)
    axis.set_xticks([1, 2, 4, 8])
    axis.get_xaxis().set_major_formatter(matplotlib.ticker.ScalarFormatter())
    axis.set_xlabel("cameras, one grab thread each")
    axis.set_ylabel("GB/s, all cameras together")
    axis.set_ylim(bottom=0)
    axis.grid(True, alpha=0.3)
    axis.legend(loc="upper left", fontsize=9)
    axis.set_title("5 MP Mono8 through the controller: aggregate throughput (median of 7 windows)")
    figure.tight_layout()
    figure.savefig(png_path, dpi=90)
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("results")
    parser.add_argument("out_dir")
    parser.add_argument("--release", help="the release's results, measured with the same harness")
    parser.add_argument("--gige", help="the GigE Vision rows, run in a network namespace of their own")
    args = parser.parse_args()

    context, rows = load(args.results)
    release_context, release = load(args.release)
    _, gige = load(args.gige)
    gige_skips = skipped(args.gige) if args.gige else {}
    nproc = context.get("num_cpus", os.cpu_count())
    try:
        stamp = datetime.datetime.fromisoformat(context["date"]).strftime("%Y-%m-%d %H:%M")
    except (KeyError, ValueError):
        stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")

    entries = capture_entries(rows, release)
    sections = []
    summary = summary_table(entries)
    judged = [e for e in entries if e["met"] is not None]
    missed = [e for e in judged if not e["met"]]
    sections.append((f"Summary: capture cost over the mapped-memory floor, one OpenCV thread "
                     f"({len(judged) - len(missed)} rows met, {len(missed)} not met)", summary))
    sections.append(("Capture rows, one OpenCV thread (judged)", capture_table(entries, True)))
    scaling = scaling_entries(rows, release)
    if scaling:
        sections.append(("Thread scaling: 5 MP Mono8, one camera and one grab thread per slot",
                         scaling_table(scaling)))
    lent = lent_lines(rows)
    if lent[1]:
        sections.append(("Lent frames: MVS Mono8 as the SDK's own buffer, the host dropping each frame", lent))
    memory = memory_lines(rows, context, release)
    if memory[1]:
        sections.append(("Resident memory: nine 20 MP colour cameras, each host keeping three frames", memory))
    gige_table = gige_lines(gige)
    if gige_table[1]:
        sections.append(("GigE Vision: the fake camera over loopback, in a network namespace of its own", gige_table))
    default_entries = capture_entries(rows, release, DEFAULT_THREADS)
    if default_entries:
        sections.append((f"Reused image, OpenCV's default thread count ({context.get('opencv_default_threads', '?')}),"
                         " not judged", capture_table(default_entries, False)))
    conversions = convert_lines(rows)
    if conversions[1]:
        sections.append(("Conversions beside their peers, one thread", conversions))
    sections.append(("The MVS stand-in's own lending, the host's cvtColor peer, dispatch",
                     (["row", "per frame or call"], peer_lines(rows))))

    for title, (header, lines) in sections:
        print(title + ":")
        print(plain_table(header, lines))
        print()
    for name, message in gige_skips.items():
        print(f"skipped {name}: {message}")

    release_note = ""
    if release:
        release_note = (f" The release column is the release ({release_context.get('release', 'see scripts/bench')}) "
                        f"measured with this harness on {release_context.get('date', '?')[:16].replace('T', ' ')}.")
    with open(os.path.join(args.out_dir, "RESULTS.md"), "w") as handle:
        handle.write("# Capture cost\n\n")
        handle.write(
            f"Measured {stamp} on {nproc} cores, OpenCV {context.get('opencv_version', '?')}, "
            f"{context.get('build_type', '?')} build, glibc's default allocator, `scripts/bench`. Median per "
            "frame of the repetitions; each capture row is measured in the same loop as its floors: one memcpy "
            "of the bytes the host receives into a buffer already mapped (\"mapped\"), and a fresh matrix plus "
            "that memcpy (\"fresh\"). Galaxy rows that convert are judged on the request minus the stand-in's "
            "conversion, measured alone in the same loop. Host patterns: fresh (the host drops its image before "
            "each request), reuse (one image passed every time), ring3 (one image, queued with its pixels shared "
            f"in a ring of the host's last three frames). Targets: / mapped <= {RATIO_TARGET} from 1.3 MP up, "
            f"and at any size a ratio no more than {RELEASE_ALLOWANCE:.2f} x the release's (each run's ratio to its own "
            f"floor, so that the shared machine's speed during each run drops out).{release_note}\n\n")
        for title, (header, lines) in sections:
            handle.write(f"## {title}\n\n{markdown_table(header, lines)}\n\n")
        for name, message in gige_skips.items():
            handle.write(f"Skipped `{name}`: {message}\n\n")
        handle.write("![capture cost over the floor](capture_cost.png)\n\n")
        if scaling:
            handle.write("![aggregate throughput against cameras](thread_scaling.png)\n")

    if entries:
        plot_capture(entries, os.path.join(args.out_dir, "capture_cost.png"))
    if scaling:
        plot_scaling(scaling, os.path.join(args.out_dir, "thread_scaling.png"))
    print(f"wrote {os.path.join(args.out_dir, 'RESULTS.md')} and its plots")


if __name__ == "__main__":
    main()
