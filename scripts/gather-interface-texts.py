#!/usr/bin/env python3
"""Collects the Russian wording of each interface text from the screen design notes.

Usage: gather-interface-texts.py NOTES_DIR OUT_DIR [REVIEW_JSON TABLE_DIR]

NOTES_DIR holds the Markdown design notes of the screens. The list of interface keys is the
paragraph that starts with "*The keys of the built-in tables*". For every key the script looks for
the pairings the notes use for an English text and its Russian wording:

    "Key" / "Русский"        | "Key" | "Русский" |        "Key" (Russian "Русский")
    "Key / Русский"          "Key" (Russian: "Русский")        "Key" ("Русский", …)
    | "Русский" | "Key" |    "Русский" / "Key"

and writes to OUT_DIR:
    candidates.tsv  key, chosen wording, how often it was seen, the other wordings seen
    ru.draft.json   the chosen wordings, one member per line, keys in table order; keys that no
                    note pairs with a Russian wording get an empty value, to be translated by hand.

The draft is reviewed by hand. REVIEW_JSON (scripts/data/interface-texts-ru-review.json) holds the
hand-made choices: where the notes disagree, where they name the table's own wording, and the
translations no note gives. With it, the script also writes the built-in tables into TABLE_DIR
(src/client_core/locales): ru.json from the draft with the review applied, and en.json, whose
values equal their keys except the few English rows named in ENGLISH_ROWS.
"""
import collections
import json
import pathlib
import re
import sys

CYRILLIC = re.compile(r"[\u0400-\u04FF]")


def read_keys(texts):
    for text in texts:
        for line in text.splitlines():
            if line.startswith("*The keys of the built-in tables*"):
                body = line.split(":", 1)[1]
                return re.findall(r'"((?:[^"\\]|\\.)*)"', body)
    sys.exit("no key list found")


def candidates_for(key, texts):
    k = re.escape(key)
    q = r'"([^"\n]*[\u0400-\u04FF][^"\n]*)"'
    patterns = [
        re.compile(r'"' + k + r'"\s*/\s*' + q),
        re.compile(r'\|\s*"' + k + r'"\s*\|\s*' + q + r'\s*\|'),
        re.compile(r'"' + k + r'"\s*\(Russian:?\s*' + q),
        re.compile(r'"' + k + r' / ([^"\n]*[\u0400-\u04FF][^"\n]*)"'),
        re.compile(r"'" + k + r"'\s*/\s*" + q),
        re.compile(r'"' + k + r'"\s*\(\s*' + q),
        re.compile(r'"' + k + r'"[,;]?\s*(?:\(|,)?\s*Russian:?\s*' + q),
        re.compile(q + r'\s*\|\s*"' + k + r'"\s*\|'),
        re.compile(q + r'\s*/\s*"' + k + r'"'),
    ]
    seen = collections.Counter()
    for text in texts:
        for pattern in patterns:
            for match in pattern.finditer(text):
                seen[match.group(1)] += 1
    return seen


# English rows whose text differs from their key, and keys the English table repeats.
ENGLISH_ROWS = {
    "Edit messages": "Edit Messages",
    "Online": "online",
    "Open video": "Restart",
    "Video is local. Open it to play muted in your media player.":
        "Video opens in the built-in player.",
}
ENGLISH_REPEATED = ("Description", "Verification code", "User blocked")


def table_text(rows):
    lines = [f"  {json.dumps(k, ensure_ascii=False)}: {json.dumps(v, ensure_ascii=False)}"
             for k, v in rows]
    return "{\n" + ",\n".join(lines) + "\n}\n"


def write_tables(keys, chosen, review_path, table_dir):
    review = json.loads(pathlib.Path(review_path).read_text(encoding="utf-8"))
    unknown = [k for k in review if k not in chosen]
    if unknown:
        sys.exit(f"review names keys that are not in the list: {unknown}")
    russian = [(k, review.get(k, chosen[k])) for k in keys]
    untranslated = [k for k, v in russian if not v]
    if untranslated:
        sys.exit(f"no Russian wording for: {untranslated}")
    english = []
    for k in keys:
        english.append((k, ENGLISH_ROWS.get(k, k)))
        if k in ENGLISH_REPEATED:
            english.append((k, k))
    table_dir = pathlib.Path(table_dir)
    table_dir.mkdir(parents=True, exist_ok=True)
    (table_dir / "ru.json").write_text(table_text(russian), encoding="utf-8")
    (table_dir / "en.json").write_text(table_text(english), encoding="utf-8")
    print(f"wrote {len(english)} English and {len(russian)} Russian rows into {table_dir}")


def main():
    if len(sys.argv) not in (3, 5):
        sys.exit(__doc__)
    notes = sorted(pathlib.Path(sys.argv[1]).glob("*.md"))
    out = pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    texts = [p.read_text(encoding="utf-8") for p in notes]
    keys = read_keys(texts)

    chosen = {}
    with open(out / "candidates.tsv", "w", encoding="utf-8") as tsv:
        for key in keys:
            seen = candidates_for(key, texts)
            best = seen.most_common(1)[0][0] if seen else ""
            chosen[key] = best
            others = "; ".join(f"{w} ({n})" for w, n in seen.most_common()[1:])
            tsv.write(f"{key}\t{best}\t{seen.get(best, 0)}\t{others}\n")

    (out / "ru.draft.json").write_text(table_text(chosen.items()), encoding="utf-8")
    missing = sum(1 for v in chosen.values() if not v)
    print(f"{len(keys)} keys, {len(set(keys))} distinct, {missing} without a Russian wording")
    if len(sys.argv) == 5:
        write_tables(keys, chosen, sys.argv[3], sys.argv[4])


if __name__ == "__main__":
    main()
