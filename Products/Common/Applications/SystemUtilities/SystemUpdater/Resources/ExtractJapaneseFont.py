#!/usr/bin/env python3
"""Extracts the Japanese face of Debian's Noto Sans CJK collection into a
single font file that JUCE can load from memory (it cannot read collections).

The face is cut down to what Japanese text needs, which keeps the program
small: ASCII and Latin-1, common punctuation and symbols, all kana, the CJK
symbols and full-width forms, every character of JIS X 0208 (levels 1 and 2:
all Joyo kanji but four, and the common Jinmeiyo and other kanji), the four
Joyo kanji outside JIS X 0208, and every character of the given text files.
Layout tables are dropped: JUCE 7 does not shape text.

Usage: ExtractJapaneseFont.py COLLECTION OUTPUT [TEXT_FILE ...]
"""

import sys

from fontTools import subset
from fontTools.ttLib import TTCollection, TTFont

FACE_NAME = "Noto Sans CJK JP"

RANGES = [
    (0x0020, 0x007E),  # ASCII
    (0x00A0, 0x00FF),  # Latin-1
    (0x2000, 0x206F),  # general punctuation
    (0x2190, 0x21FF),  # arrows
    (0x2460, 0x24FF),  # enclosed numbers
    (0x25A0, 0x25FF),  # geometric shapes
    (0x3000, 0x303F),  # CJK symbols and punctuation
    (0x3040, 0x309F),  # hiragana
    (0x30A0, 0x30FF),  # katakana
    (0x31F0, 0x31FF),  # katakana extensions
    (0xFF00, 0xFFEF),  # half-width and full-width forms
]

JOYO_OUTSIDE_JIS_X_0208 = "\U00020B9F\u5861\u525D\u9830"  # 𠮟 塡 剝 頰


def jis_x_0208_characters():
    chars = set()
    for row in range(1, 95):
        for cell in range(1, 95):
            try:
                chars.update(bytes([0xA0 + row, 0xA0 + cell]).decode("euc_jp"))
            except UnicodeDecodeError:
                pass
    return chars


def face_index(collection_path):
    collection = TTCollection(collection_path, lazy=True)
    for index, font in enumerate(collection.fonts):
        if font["name"].getDebugName(4) == FACE_NAME:
            return index
    raise SystemExit(f"{collection_path}: no face named {FACE_NAME!r}")


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    collection_path, output_path, text_files = argv[1], argv[2], argv[3:]

    codepoints = set()
    for first, last in RANGES:
        codepoints.update(range(first, last + 1))
    codepoints.update(ord(c) for c in jis_x_0208_characters())
    codepoints.update(ord(c) for c in JOYO_OUTSIDE_JIS_X_0208)
    for path in text_files:
        with open(path, encoding="utf-8") as f:
            codepoints.update(ord(c) for c in f.read() if ord(c) >= 0x20)

    font = TTFont(collection_path, fontNumber=face_index(collection_path))

    options = subset.Options()
    options.layout_features = []
    options.name_IDs = ["*"]          # keep the copyright and licence entries
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.recalc_bounds = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=codepoints)
    subsetter.subset(font)

    font.save(output_path)


if __name__ == "__main__":
    main(sys.argv)
