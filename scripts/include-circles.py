#!/usr/bin/env python3
"""Finds include circles inside one folder.

Every source file under the given folders is read for its `#include "..."`
lines. A name is resolved the way the build resolves it: first beside the
including file, then in the include folders the build passes (the project root,
then the test support folders). A header and its source (Foo.h, Foo.cpp) are
one unit; unit A depends on unit B when a file of A includes a file of B in the
same folder. A circle of such dependencies (A -> B -> A, through any length) is
printed with the include lines that make it, as
  totals/ui: ManualAddDlg.cpp includes SumoraDlg.h, SumoraDlg.cpp includes ManualAddDlg.h
and the exit status is then 1.

Usage: include-circles.py PROJECT_ROOT [FOLDER...]
(without folders, the whole project except build trees and hidden folders is read)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCE = (".h", ".hpp", ".cpp", ".cc", ".c")


def include_dirs(root):
    """The folders the build passes with target_include_directories, in order."""
    support = os.path.join(root, "tests", "support")
    dirs = [root, support]
    if os.path.isdir(support):
        dirs += sorted(os.path.join(support, d) for d in os.listdir(support)
                       if os.path.isdir(os.path.join(support, d)))
    return dirs


def resolve(name, includer, dirs):
    for d in [os.path.dirname(includer)] + dirs:
        path = os.path.normpath(os.path.join(d, name))
        if os.path.isfile(path):
            return path
    return None


def sources(folders):
    for top in folders:
        for d, subdirs, files in os.walk(top):
            subdirs[:] = sorted(s for s in subdirs if not s.startswith((".", "build")))
            for f in sorted(files):
                if f.endswith(SOURCE):
                    yield os.path.normpath(os.path.join(d, f))


def unit(path):
    return os.path.splitext(path)[0]


def unit_graph(root, folders):
    """unit -> {unit it depends on in its folder: (including file, included file)}"""
    dirs = include_dirs(root)
    graph = {}
    for path in sources(folders):
        with open(path, encoding="utf-8", errors="replace") as f:
            names = INCLUDE.findall(f.read())
        deps = graph.setdefault(unit(path), {})
        for name in names:
            target = resolve(name, path, dirs)
            if (target and os.path.dirname(target) == os.path.dirname(path)
                    and unit(target) != unit(path)):
                deps.setdefault(unit(target), (path, target))
    return graph


def groups(graph):
    """The strongly connected groups of more than one unit (Tarjan, without recursion)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def enter(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        return (v, iter(sorted(graph.get(v, {}))))

    for start in sorted(graph):
        if start in index:
            continue
        work = [enter(start)]
        while work:
            node, it = work[-1]
            child = next((w for w in it if w not in index or w in on_stack), None)
            if child is not None:
                if child in index:
                    low[node] = min(low[node], index[child])
                else:
                    work.append(enter(child))
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = set()
                while node not in group:
                    w = stack.pop()
                    on_stack.discard(w)
                    group.add(w)
                if len(group) > 1:
                    found.append(group)
    return found


def shortest_circle(graph, group, start):
    """The shortest way from `start` round to itself inside its group, as a list of units."""
    previous, frontier = {start: None}, [start]
    while frontier:
        following = []
        for v in frontier:
            for w in sorted(graph.get(v, {})):
                if w == start:
                    way = [v]
                    while previous[way[-1]] is not None:
                        way.append(previous[way[-1]])
                    return list(reversed(way)) + [start]
                if w in group and w not in previous:
                    previous[w] = v
                    following.append(w)
        frontier = following
    return [start, start]


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    folders = [os.path.abspath(f) for f in sys.argv[2:]] or [root]
    graph = unit_graph(root, folders)
    circles, seen = [], set()
    for group in groups(graph):
        # One circle through every unit of the group, so each unit to untangle is named.
        for start in sorted(group):
            circle = shortest_circle(graph, group, start)
            if frozenset(circle) not in seen:
                seen.add(frozenset(circle))
                circles.append(circle)
    for circle in sorted(circles):
        steps = []
        for a, b in zip(circle, circle[1:]):
            includer, included = graph[a][b]
            steps.append("%s includes %s" % (os.path.basename(includer), os.path.basename(included)))
        folder = os.path.relpath(os.path.dirname(circle[0]), root)
        print("%s: %s" % (folder, ", ".join(steps)))
    return 1 if circles else 0


if __name__ == "__main__":
    sys.exit(main())
