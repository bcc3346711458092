#!/usr/bin/env python3
"""Checks every project include against the layer order in scripts/layers.txt.

Usage: check_layers.py SOURCE_ROOT [LAYERS_FILE]
Prints each include that runs against the order and exits 1 when there is one.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.M)


def read_layers(path):
    layers = {}
    for line in open(path, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        name, _, deps = line.partition(":")
        layers[name.strip()] = set(deps.split())
    return layers


def layer_of(rel, layers):
    """The layer a path belongs to: the longest layer folder it lies in."""
    best = None
    for name in layers:
        if rel == name or rel.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def violations(root, layers):
    found = []
    for name in sorted(layers):
        folder = os.path.join(root, name)
        if not os.path.isdir(folder):
            continue
        for dirpath, _, files in os.walk(folder):
            for f in sorted(files):
                if not f.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, f)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                own = layer_of(rel, layers)
                if own != name:
                    continue  # a deeper layer's file, checked under that layer
                text = open(path, encoding="utf-8", errors="replace").read()
                for m in INCLUDE.finditer(text):
                    target = layer_of(m.group(1), layers)
                    if target is None or target == own or target in layers[own]:
                        continue
                    line = text.count("\n", 0, m.start()) + 1
                    found.append("%s:%d: %s may not include %s (layer %s)" % (rel, line, own, m.group(1), target))
    return found


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    root = sys.argv[1]
    layers_file = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "scripts", "layers.txt")
    layers = read_layers(layers_file)
    for layer, deps in layers.items():
        unknown = deps - set(layers)
        if unknown:
            print("layer %s names unknown layers %s" % (layer, sorted(unknown)))
            return 2
    found = violations(root, layers)
    for v in found:
        print(v)
    print("%d include(s) against the layer order" % len(found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
