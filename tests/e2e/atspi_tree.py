#!/usr/bin/python3
"""Prints what a screen reader reads: the accessible tree of every application on the
session's accessibility bus, read over AT-SPI with pyatspi, as JSON on standard output:
[{"app": name, "pid": pid, "nodes": [{"role", "name", "depth", "showing"}, ...]}, ...]

The walk is bounded (nodes, depth, children per node, total time), so a program that answers
slowly or with a huge tree cannot hang the caller.
Usage: atspi_tree.py [seconds]"""

import json
import signal
import sys

import pyatspi

MAX_NODES = 20000
MAX_DEPTH = 80
MAX_CHILDREN = 2000


def walk(node, depth, out):
    if node is None or len(out) >= MAX_NODES or depth > MAX_DEPTH:
        return
    try:
        role = node.getRoleName()
        name = node.name or ""
        showing = node.getState().contains(pyatspi.STATE_SHOWING)
        count = node.childCount
    except Exception:  # a node that went away while being read
        return
    out.append({"role": role, "name": name, "depth": depth, "showing": showing})
    for i in range(min(count, MAX_CHILDREN)):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, depth + 1, out)


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    signal.signal(signal.SIGALRM, lambda *_: sys.exit("the accessibility bus did not answer in time"))
    signal.alarm(seconds)
    apps = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        nodes = []
        walk(app, 0, nodes)
        try:
            pid = app.get_process_id()
        except Exception:
            pid = 0
        apps.append({"app": app.name or "", "pid": pid, "nodes": nodes})
    json.dump(apps, sys.stdout)


if __name__ == "__main__":
    main()
