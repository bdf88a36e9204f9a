#!/usr/bin/env python3
"""Runs the catalogue generator on small sources, each with one fault, and checks that it refuses
them with a message naming the catalogue, key and language."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

GENERATOR = pathlib.Path(__file__).with_name("generate_catalogs.py")
HEADER = "key\ten\tzh-Hans\tzh-Hant\tde\tfr\tes\tru\tja\tko"
PAUSED_EN = "Someone is using {computerName}, so it paused"


def row(key, *texts):
    return "\t".join((key,) + texts)


def good_sources():
    return {
        "authCatalog.keys": "cancel\ngreeting\n",
        "authCatalog.tsv": "\n".join([
            HEADER,
            row("cancel", *["Cancel"] * 4, 'Annuler "x" \\\\ ??=', *["Cancel"] * 4),
            row("greeting", "Hello {name},\\nwelcome", *["Hallo {name}"] * 8),
        ]) + "\n",
        "lxCatalog.keys": "scrFooterPaused\n",
        "lxCatalog.tsv": "\n".join([
            HEADER,
            row("scrFooterPaused", PAUSED_EN, "有人正在使用，因此已暂停", *[PAUSED_EN] * 7),
        ]) + "\n",
        "nativeCatalog.keys": "",
        "nativeCatalog.tsv": HEADER + "\n",
        "textCatalog.keys": "",
        "textCatalog.tsv": HEADER + "\n",
        "remoteMacCatalog.keys": "",
        "remoteMacCatalog.tsv": HEADER + "\n",
    }


def replace_field(sources, name, key, language_index, text):
    lines = sources[name].split("\n")
    for i, line in enumerate(lines):
        fields = line.split("\t")
        if fields[0] == key:
            fields[1 + language_index] = text
            lines[i] = "\t".join(fields)
    sources[name] = "\n".join(lines)


DE, FR, ZH_HANT = 3, 4, 2

# (case, change to the good sources, fragments the error output must contain)
FAULTS = [
    ("missing source",
     lambda s: s.pop("nativeCatalog.tsv"),
     ["nativeCatalog", "nativeCatalog.tsv is missing"]),
    ("duplicate key",
     lambda s: s.update({"authCatalog.tsv": s["authCatalog.tsv"] + row("greeting", *["Hi"] * 9) + "\n"}),
     ["authCatalog", 'key "greeting"', "duplicate key"]),
    ("missing translation",
     lambda s: replace_field(s, "authCatalog.tsv", "greeting", DE, ""),
     ["authCatalog", 'key "greeting"', 'language "de"', "missing or empty text"]),
    ("wrong field count",
     lambda s: s.update({"authCatalog.tsv": s["authCatalog.tsv"].replace("\tCancel\n", "\n")}),
     ["authCatalog", 'key "cancel"', "expected 10 fields, found 9"]),
    ("unsorted rows",
     lambda s: s.update({"authCatalog.tsv": "\n".join([HEADER] + s["authCatalog.tsv"].split("\n")[1:3][::-1]) + "\n"}),
     ["authCatalog", 'key "cancel"', 'out of byte order (after "greeting")']),
    ("bad escape",
     lambda s: replace_field(s, "authCatalog.tsv", "cancel", FR, "Annuler\\r"),
     ["authCatalog", 'key "cancel"', 'language "fr"', "bad escape \\r"]),
    ("trailing backslash",
     lambda s: replace_field(s, "authCatalog.tsv", "cancel", FR, "Annuler\\"),
     ["authCatalog", 'key "cancel"', 'language "fr"', "trailing backslash"]),
    ("raw control character",
     lambda s: replace_field(s, "authCatalog.tsv", "cancel", FR, "Annuler\r"),
     ["authCatalog", 'key "cancel"', 'language "fr"', "control character U+000D"]),
    ("key missing from the list",
     lambda s: s.update({"authCatalog.keys": "cancel\n"}),
     ["authCatalog", 'key "greeting"', "not in authCatalog.keys"]),
    ("listed key without a row",
     lambda s: s.update({"authCatalog.keys": "cancel\ngreeting\nsave\n"}),
     ["authCatalog", 'key "save"', "has no row"]),
    ("unsorted key list",
     lambda s: s.update({"authCatalog.keys": "greeting\ncancel\n"}),
     ["authCatalog", 'key "cancel"', "out of byte order"]),
    ("placeholder renamed",
     lambda s: replace_field(s, "authCatalog.tsv", "greeting", FR, "Bonjour {nom}"),
     ["authCatalog", 'key "greeting"', 'language "fr"', "placeholders ['nom'] differ from English ['name']"]),
    ("placeholder dropped outside the one exemption",
     lambda s: replace_field(s, "lxCatalog.tsv", "scrFooterPaused", ZH_HANT, "有人正在使用，因此已暫停"),
     ["lxCatalog", 'key "scrFooterPaused"', 'language "zh-Hant"', "placeholders"]),
    ("header only",
     lambda s: s.update({"authCatalog.tsv": HEADER + "\n"}),
     ["authCatalog", 'key "cancel"', "has no row"]),
    ("wrong header",
     lambda s: s.update({"authCatalog.tsv": s["authCatalog.tsv"].replace("\tzh-Hant\t", "\tzh-TW\t", 1)}),
     ["authCatalog", "header"]),
    ("key list missing",
     lambda s: s.pop("nativeCatalog.keys"),
     ["nativeCatalog", "nativeCatalog.keys is missing"]),
]


class GeneratorTest(unittest.TestCase):
    def run_generator(self, sources):
        with tempfile.TemporaryDirectory() as tmp:
            source_dir = pathlib.Path(tmp, "l10n")
            source_dir.mkdir()
            for name, content in sources.items():
                (source_dir / name).write_text(content, encoding="utf-8")
            out_dir = pathlib.Path(tmp, "out")
            result = subprocess.run([sys.executable, str(GENERATOR), str(source_dir), str(out_dir)],
                                    capture_output=True, text=True)
            files = {p.name: p.read_text(encoding="utf-8") for p in out_dir.rglob("*") if p.is_file()} \
                if out_dir.exists() else {}
            return result, files

    def test_good_sources_generate_every_output(self):
        result, generated = self.run_generator(good_sources())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(generated), [
            "MacL10nGenerated.h", "MacL10nGeneratedKeys.cpp", "MacL10nGenerated_authCatalog.cpp",
            "MacL10nGenerated_lxCatalog.cpp", "MacL10nGenerated_nativeCatalog.cpp",
            "MacL10nGenerated_remoteMacCatalog.cpp", "MacL10nGenerated_textCatalog.cpp"])
        auth = generated["MacL10nGenerated_authCatalog.cpp"]
        self.assertIn('{"greeting", "Hello {name},\\nwelcome"}', auth)
        self.assertIn('{"cancel", "Annuler \\"x\\" \\\\ ?\\?="}', auth)

    def test_faulty_sources_fail_with_a_message_naming_the_fault(self):
        for case, change, fragments in FAULTS:
            with self.subTest(case):
                sources = good_sources()
                change(sources)
                result, generated = self.run_generator(sources)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertEqual(generated, {}, "nothing is written for a faulty source")
                for fragment in fragments:
                    self.assertIn(fragment, result.stderr)


if __name__ == "__main__":
    unittest.main()
