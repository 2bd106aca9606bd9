#!/usr/bin/env python3
"""Node-level figures for corpus_coverage.sh: the share of nodes whose class the engine knows, and the
most-missed framework classes by kind (stock, live capture device, GPU compute), plug-in classes counted apart.

Nodes are counted as the class table counts them: every node of the root graph, of nested macro
patches and of the embedded virtual patches; a plug-in wrapper counts under the class its identifier
names; virtual-patch references (names beginning with "/") are not classes.
    corpus_nodes.py CORPUS_DIR OUT_DIR   (OUT_DIR as corpus_coverage.sh fills it)
"""
import collections
import os
import plistlib
import sys


def node_classes(patch):
    state = patch.get("state") or {}
    for node in state.get("nodes") or []:
        if not isinstance(node, dict):
            continue
        cls = node.get("class", "")
        if cls == "QCPlugInPatch":
            cls = (node.get("state") or {}).get("identifier") or (node.get("identifier") or cls)
        if isinstance(cls, str) and not cls.startswith("/"):
            yield cls
        yield from node_classes(node)


def file_classes(path):
    with open(path, "rb") as f:
        root = plistlib.load(f)
    yield from node_classes(root.get("rootPatch") or {})
    for virtual in (root.get("virtualPatches") or {}).values():
        if isinstance(virtual, dict):
            yield from node_classes(virtual.get("rootPatch") or {})


def main(corpus, out):
    nodes = known = 0
    missed = collections.Counter()
    kinds = {}
    for line in open(os.path.join(out, "files.tsv"), encoding="utf-8"):
        name, _status, relative = line.rstrip("\n").split("\t", 2)
        unknown_file = os.path.join(out, "unknown", name + ".txt")
        unknown = set()
        if os.path.exists(unknown_file):
            for entry in open(unknown_file, encoding="utf-8").read().splitlines():
                name, _, kind = entry.partition(" (")  # "QCName (stock)", as corpus_coverage.sh writes it
                unknown.add(name)
                kinds[name] = kind.rstrip(")")
        missed.update(unknown)
        try:
            classes = list(file_classes(os.path.join(corpus, relative)))
        except Exception as error:  # a file the engine loads leniently may not parse here
            print("nodes not counted in %s: %s" % (relative, error))
            continue
        nodes += len(classes)
        known += sum(1 for c in classes if c not in unknown)
    print("nodes: %d, of known classes: %d (%.1f %%)" % (nodes, known, 100.0 * known / max(nodes, 1)))
    plugins = [(n, c) for c, n in missed.items() if kinds.get(c) == "third-party plug-in"]
    print("plug-in classes missing: %d, in %d file uses" % (len(plugins), sum(n for n, _ in plugins)))
    print("most-missed framework classes (files), plug-ins not named:")
    for c, n in sorted(missed.items(), key=lambda x: (-x[1], x[0])):
        if kinds.get(c) != "third-party plug-in":
            print("%6d %s (%s)" % (n, c, kinds.get(c, "?")))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
