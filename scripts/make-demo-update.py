#!/usr/bin/env python3
"""Writes a small, valid system-update archive for the simulated instrument
and the product-version list that offers it, for scripts/run.sh --demo.

  make-demo-update.py --archives DIR --list FILE [--product NAME]
                      [--version V] [--architecture A] [--payload-bytes N]

DIR receives "<product>-<version>.zip" (product lowercased, blanks as "-");
FILE receives a list whose entry points at "{BASE}/archives/<that name>", for
the local update server's --list-file, which replaces "{BASE}" with its own
address. The archive holds ".versioninfo.xml", "install.info" (its version,
time estimate and the MD5 digest of each payload file) and two payload files.
"""
import argparse
import hashlib
import os
import re
import sys
import zipfile
from xml.sax.saxutils import quoteattr


def payload(size):
    # Deterministic bytes (and fixed entry dates below): two runs build the same archive.
    block = bytes(range(256))
    return (block * (size // len(block) + 1))[:size]


def main():
    parser = argparse.ArgumentParser(description="Write a demo update archive and its product-version list.")
    parser.add_argument("--archives", required=True, help="folder for the archive")
    parser.add_argument("--list", required=True, help="file for the product-version list")
    parser.add_argument("--product", default="Vesk ulvek")
    parser.add_argument("--version", default="1.1")
    parser.add_argument("--architecture", default="cm3")
    parser.add_argument("--time-estimate", type=int, default=20, help="seconds the instrument takes to install")
    parser.add_argument("--payload-bytes", type=int, default=512 * 1024)
    args = parser.parse_args()

    # The names end up in a URL, a file name and install.info lines: keep them plain.
    for label, value in (("product", args.product), ("version", args.version), ("architecture", args.architecture)):
        if not value or not re.fullmatch(r"[A-Za-z0-9 ._-]+", value):
            parser.error(f"--{label} must be letters, digits, blanks, '.', '_' or '-'")
    if not 1 <= args.time_estimate <= 24 * 3600:
        parser.error("--time-estimate must be 1 to 86400 seconds")
    if args.payload_bytes < 1:
        parser.error("--payload-bytes must be at least 1")

    files = {
        "system-image.bin": payload(args.payload_bytes),
        "release-notes.txt": f"{args.product} {args.version}: demonstration update.\n".encode(),
    }
    info = [f"VERSION {args.version}", f"TIME_EST {args.time_estimate}"]
    info += [f"{name} {hashlib.md5(data).hexdigest()}" for name, data in sorted(files.items())]
    version_info = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                    f"<SystemUpdateVersionInfo product={quoteattr(args.product)} version={quoteattr(args.version)}"
                    f" architecture={quoteattr(args.architecture)}/>\n")

    name = f"{args.product.lower().replace(' ', '-')}-{args.version}.zip"
    os.makedirs(args.archives, exist_ok=True)
    archive = os.path.join(args.archives, name)
    with zipfile.ZipFile(archive, "w", compression=zipfile.ZIP_DEFLATED) as zf:
        def add(entry_name, data):
            entry = zipfile.ZipInfo(entry_name, date_time=(2024, 1, 1, 0, 0, 0))
            entry.compress_type = zipfile.ZIP_DEFLATED
            zf.writestr(entry, data)

        add(".versioninfo.xml", version_info)
        add("install.info", "\n".join(info) + "\n")
        for file_name, data in sorted(files.items()):
            add(file_name, data)

    with open(args.list, "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<ProductVersionInfo>\n'
                  f"  <SystemUpdateVersionInfo product={quoteattr(args.product)} version={quoteattr(args.version)}"
                  f' architecture={quoteattr(args.architecture)} public="1"\n'
                  f'      url="{{BASE}}/archives/{name}"/>\n'
                  "</ProductVersionInfo>\n")
    print(archive)
    return 0


if __name__ == "__main__":
    sys.exit(main())
