#!/usr/bin/env python3
"""Draws the benchmarks' JSON output into PNG files.

  plot.py [--summary=FILE] [--ct=FILE] [--out=DIR]

--summary: the file of csidh_bench --summary_json=FILE; draws DIR/bench-costs.png,
  the field operations beside OpenSSL's product and the key-exchange operations
  of every set in the file, as the interleaved rounds measured them.
--ct: the file of bench_ct --json=FILE; draws DIR/bench-leak.png, the two timing
  distributions of the leak test (the fixed zero key and fresh random keys) for
  csidh_ct and for the reference csidh.
DIR defaults to docs. Needs matplotlib (Debian: python3-matplotlib).
"""
import argparse
import json
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402 (the backend comes first)

FIELD = [
    ("fp_mul3", "fp_mul3"),
    ("fp_sq", "fp_sq"),
    ("fp_add3", "fp_add3"),
    ("peer/openssl_mont_mul", "OpenSSL BN_mod_mul_montgomery"),
]
EXCHANGE = ["validate", "action", "csidh"]


def bars(ax, groups, values, errors=None):
    """Grouped bars on a log scale: one group per entry of groups, one bar per series
    of values (name -> {group: value}) that has any value."""
    series = [name for name in values if any(values[name].values())]
    width = 0.8 / max(len(series), 1)
    low = min((v for name in series for v in values[name].values() if v), default=1)
    for i, name in enumerate(series):
        kept = [(g, values[name][s]) for g, s in enumerate(groups) if values[name].get(s)]
        xs = [g + (i - (len(series) - 1) / 2) * width for g, _ in kept]
        ys = [y for _, y in kept]
        yerr = None
        if errors:
            spans = [errors[name][groups[g]] for g, _ in kept]
            yerr = [[y - e[0] for y, e in zip(ys, spans)], [e[1] - y for y, e in zip(ys, spans)]]
        ax.bar(xs, ys, width, yerr=yerr, capsize=3, label=name)
    ax.set_yscale("log")
    ax.set_ylim(bottom=low / 3)
    ax.set_xticks(range(len(groups)))
    ax.set_xticklabels([f"{g}-bit" for g in groups])


def plot_costs(summary, path):
    """The medians of the interleaved rounds (CPU time per call), which see the
    machine's clock as the summary's ratios do."""
    sets = [s["name"] for s in summary["sets"]]
    probes = {
        s["name"]: {kind: r["probes"] for kind, r in s["rounds"].items()} for s in summary["sets"]
    }
    fig, (field, exchange) = plt.subplots(1, 2, figsize=(12, 4.8))

    values = {label: {} for _, label in FIELD}
    for key, label in FIELD:
        for s in sets:
            p = probes[s]["field_and_curve"].get(key)
            if p and p["median_ns"]:
                values[label][s] = p["median_ns"]
    bars(field, sets, values)
    field.set_ylabel("ns of CPU time per call (median of the rounds)")
    field.set_title("Field operations and OpenSSL's product")
    field.legend(fontsize=8)

    values = {name: {} for name in EXCHANGE}
    errors = {name: {} for name in EXCHANGE}
    for name in EXCHANGE:
        for s in sets:
            p = probes[s]["key_exchange"].get(name)
            if p and p["median_ns"]:
                values[name][s] = p["median_ns"] / 1e6
                errors[name][s] = (p["q1_ns"] / 1e6, p["q3_ns"] / 1e6)
    bars(exchange, sets, values, errors)
    exchange.set_ylabel("ms of CPU time per call (median, q1 … q3)")
    exchange.set_title("Key exchange, a fresh random key a round")
    exchange.legend(fontsize=8)

    fig.suptitle("csidh_bench: cost per parameter set, from the interleaved rounds of one run")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def plot_leak(ct, path):
    leak = ct["leak"]
    names = [n for n in ("csidh_ct", "csidh") if n in leak]
    if not names:
        sys.exit("plot.py: the bench_ct file has no leak test (run it with --leak=N, N > 1)")
    fig, axes = plt.subplots(1, len(names), figsize=(6 * len(names), 4.5), squeeze=False)
    for ax, name in zip(axes[0], names):
        r = leak[name]
        fixed = [c / 1e6 for c in r["fixed_key_cycles"]]
        rand = [c / 1e6 for c in r["random_key_cycles"]]
        lo, hi = min(fixed + rand), max(fixed + rand)
        edges = [lo + (hi - lo) * i / 40 for i in range(41)] if hi > lo else 40
        ax.hist(fixed, bins=edges, alpha=0.6, label=f"zero key ({len(fixed)} calls)")
        ax.hist(rand, bins=edges, alpha=0.6, label=f"random keys ({len(rand)} calls)")
        ax.set_xlabel("million TSC ticks per call")
        ax.set_ylabel("calls")
        ax.set_title(f"{name}, {leak['set']}-bit set: Welch's t = {r['t']:.2f}")
        ax.legend(fontsize=8)
    fig.suptitle("bench_ct leak test: fixed key against random keys, interleaved in random order")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--summary", help="csidh_bench --summary_json output")
    parser.add_argument("--ct", help="bench_ct --json output")
    parser.add_argument("--out", default="docs", help="directory of the PNG files (default docs)")
    args = parser.parse_args()
    if not args.summary and not args.ct:
        parser.error("give --summary, --ct or both")
    os.makedirs(args.out, exist_ok=True)
    if args.summary:
        with open(args.summary) as f:
            plot_costs(json.load(f), os.path.join(args.out, "bench-costs.png"))
        print(os.path.join(args.out, "bench-costs.png"))
    if args.ct:
        with open(args.ct) as f:
            plot_leak(json.load(f), os.path.join(args.out, "bench-leak.png"))
        print(os.path.join(args.out, "bench-leak.png"))


if __name__ == "__main__":
    main()
