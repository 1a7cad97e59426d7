#!/usr/bin/env python3
"""Generates the built-in emoji catalogue, src/client_core/emoji_catalogue.inc.

Usage: generate-emoji-catalogue.py [UNICODE_DIR [OUTPUT]]

Inputs (Debian 12 packages):
  unicode-data       /usr/share/unicode/emoji/emoji-test.txt         glyphs, order, groups, names
  unicode-cldr-core  /usr/share/unicode/cldr/common/annotations*/ru.xml   Russian keywords
  scripts/data/emoji-additions.json   by hand: the Emoji 15.1 sequences that Debian's Emoji 15.0
                                      data lacks, and Russian keywords that CLDR 41 lacks

Rows are the fully qualified emoji in the order of the emoji test data, without the component
group. Each row is {glyph, lower-case English short name, {Russian keyword text}, category}.
"""
import json
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

HERE = pathlib.Path(__file__).resolve().parent
CATEGORIES = {
    "Smileys & Emotion": 1, "People & Body": 2, "Animals & Nature": 3, "Food & Drink": 4,
    "Activities": 5, "Travel & Places": 6, "Objects": 7, "Symbols": 8, "Flags": 9,
}
TONES = ["1F3FB", "1F3FC", "1F3FD", "1F3FE", "1F3FF"]
TONE_NAMES = ["light skin tone", "medium-light skin tone", "medium skin tone",
              "medium-dark skin tone", "dark skin tone"]
FACING_RIGHT = "200D 27A1 FE0F"


def glyph(code):
    return "".join(chr(int(c, 16)) for c in code.split())


def read_test_data(path):
    rows, group = [], None
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("# group:"):
            group = line.split(":", 1)[1].strip()
            continue
        match = re.match(r"^([0-9A-F ]+?)\s*; fully-qualified\s*# \S+ E\d+\.\d+ (.+)$", line)
        if match and group in CATEGORIES:
            rows.append({"code": match.group(1), "name": match.group(2), "group": group})
    return rows


def read_annotations(paths):
    keywords, names = {}, {}
    for path in paths:
        for node in ET.parse(path).getroot().iter("annotation"):
            cp = node.get("cp")
            if node.get("type") == "tts":
                names[cp] = node.text or ""
            else:
                keywords[cp] = [k.strip() for k in (node.text or "").split("|")]
    return keywords, names


def unique_words(phrases):
    seen, words = set(), []
    for phrase in phrases:
        for word in phrase.lower().replace(":", " ").replace(",", " ").split():
            if word not in seen:
                seen.add(word)
                words.append(word)
    return " ".join(words)


def insert_additions(rows, additions):
    inserts = []  # (after code, new rows)
    for entry in additions["entries"]:
        inserts.append((entry["after"], [{"code": entry["code"], "name": entry["name"],
                                          "ru": entry["ru"]}]))
    for block in additions["facing_right"]:
        new_rows = []
        for base in block["bases"]:
            head, tail = base["head"], base.get("tail", "")
            for tone, tone_name in [(None, None)] + list(zip(TONES, TONE_NAMES)):
                code = " ".join(p for p in [head, tone, tail, FACING_RIGHT] if p)
                based_on = " ".join(p for p in [head, tone, tail] if p)
                name = base["name"] + " facing right" + (f": {tone_name}" if tone else "")
                new_rows.append({"code": code, "name": name, "based_on": based_on})
        inserts.append((block["after"], new_rows))
    # In file order, so an addition may follow an earlier addition.
    for after, new_rows in inserts:
        index = next(i for i, r in enumerate(rows) if r["code"] == after)
        for row in new_rows:
            row["group"] = rows[index]["group"]
        rows[index + 1:index + 1] = new_rows
    return len([r for _, new in inserts for r in new])


def russian_for(row, keywords, names, extra):
    if "ru" in row:
        return row["ru"]
    if row["code"] in extra:
        return extra[row["code"]]
    key = glyph(row["code"]).replace("\uFE0F", "")
    if key in keywords:
        return unique_words([names.get(key, "")] + keywords[key])
    if "based_on" in row:
        base = russian_for({"code": row["based_on"]}, keywords, names, extra)
        return base and base + " лицом вправо"
    # A skin-tone variant of an entry whose base has hand-written keywords.
    for tone in TONES:
        if tone in row["code"].split():
            base_code = " ".join(c for c in row["code"].split() if c != tone)
            base = russian_for({"code": base_code}, keywords, names, extra)
            tone_words = names.get(glyph(tone), "")
            return base and unique_words([base, tone_words])
    return ""


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    unicode_dir = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode")
    output = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else \
        HERE.parent / "src" / "client_core" / "emoji_catalogue.inc"
    additions = json.loads((HERE / "data" / "emoji-additions.json").read_text(encoding="utf-8"))

    rows = read_test_data(unicode_dir / "emoji" / "emoji-test.txt")
    from_data = len(rows)
    added = insert_additions(rows, additions)
    cldr = unicode_dir / "cldr" / "common"
    keywords, names = read_annotations([cldr / "annotations" / "ru.xml",
                                        cldr / "annotationsDerived" / "ru.xml"])
    extra = additions["russian"]

    lines, missing, counts = [], [], {}
    for row in rows:
        ru = russian_for(row, keywords, names, extra)
        if not ru:
            missing.append(f'{row["code"]} {row["name"]}')
        category = CATEGORIES[row["group"]]
        counts[category] = counts.get(category, 0) + 1
        lines.append(f'    {{{cpp_string(glyph(row["code"]))}, {cpp_string(row["name"].lower())}, '
                     f'{{{cpp_string(ru)}}}, {category}}},')
    if missing:
        sys.exit("no Russian keywords for:\n  " + "\n  ".join(missing))
    glyphs = [glyph(r["code"]) for r in rows]
    if len(set(glyphs)) != len(glyphs):
        sys.exit("a glyph appears twice")

    header = ("// Generated by scripts/generate-emoji-catalogue.py from Debian's unicode-data and\n"
              "// unicode-cldr-core with scripts/data/emoji-additions.json. Do not edit by hand.\n"
              f"// {len(rows)} rows: {from_data} from the data files, {added} added by hand.\n")
    output.write_text(header + "\n".join(lines) + "\n", encoding="utf-8")
    print(f"{len(rows)} rows ({from_data} from data, {added} added); per category: "
          + ", ".join(f"{c}: {n}" for c, n in sorted(counts.items())))


if __name__ == "__main__":
    main()
