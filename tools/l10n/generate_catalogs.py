#!/usr/bin/env python3
"""Compiles the string catalogue sources into C++ constant arrays and key enumerations.

Usage: generate_catalogs.py SOURCE_DIR OUTPUT_DIR

SOURCE_DIR holds, per catalogue, <name>.keys (the authoritative key list, one key per line) and
<name>.tsv (the texts). OUTPUT_DIR receives include/LumorraRemoteProtocol/text/MacL10nGenerated.h,
MacL10nGeneratedKeys.cpp and one MacL10nGenerated_<name>.cpp per catalogue.

A catalogue whose .tsv is absent is emitted empty (its key enumeration still follows the .keys list).
Any fault in a source stops the run with exit status 1 and one line per fault on stderr.
"""

from __future__ import annotations

import pathlib
import re
import sys
from dataclasses import dataclass

LANGUAGES = ("en", "zh-Hans", "zh-Hant", "de", "fr", "es", "ru", "ja", "ko")
HEADER = "key\t" + "\t".join(LANGUAGES)


@dataclass(frozen=True)
class Catalogue:
    name: str
    enum: str | None  # the key enumeration's name, None when callers use key strings
    from_string: str | None


CATALOGUES = (
    Catalogue("textCatalog", "Key", "keyFromString"),
    Catalogue("lxCatalog", "Network", "networkFromString"),
    Catalogue("nativeCatalog", "Native", "nativeFromString"),
    Catalogue("authCatalog", None, None),
    Catalogue("remoteMacCatalog", None, None),
)
ENUMERATED = tuple(c for c in CATALOGUES if c.enum is not None)

# (catalogue, key, language) whose text may leave the English placeholders out.
PLACEHOLDER_EXEMPT = {("lxCatalog", "scrFooterPaused", "zh-Hans")}

KEY_PATTERN = re.compile(r"[a-z][A-Za-z0-9]*")
PLACEHOLDER_PATTERN = re.compile(r"\{([A-Za-z_][A-Za-z0-9_]*)\}")
ESCAPES = {"n": "\n", "t": "\t", "\\": "\\"}

CPP_RESERVED = frozenset(
    """alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
    char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
    co_return co_yield decltype default delete do double dynamic_cast else enum explicit export extern
    false float for friend goto if inline int long mutable namespace new noexcept not not_eq nullptr
    operator or or_eq private protected public register reinterpret_cast requires return short signed
    sizeof static static_assert static_cast struct switch template this thread_local throw true try
    typedef typeid typename union unsigned using virtual void volatile wchar_t while xor xor_eq
    assert errno major minor stdin stdout stderr""".split()  # keywords, and C library macros
)


class SourceErrors(Exception):
    def __init__(self, messages: list[str]):
        super().__init__("\n".join(messages))
        self.messages = messages


def key_order(key: str) -> bytes:
    return key.encode("utf-8")


def unescape(field: str) -> str:
    """Resolves \\n, \\t and \\\\; raises ValueError naming any other escape."""
    out = []
    i = 0
    while i < len(field):
        c = field[i]
        if c == "\\":
            if i + 1 == len(field):
                raise ValueError("bad escape: trailing backslash")
            nxt = field[i + 1]
            if nxt not in ESCAPES:
                raise ValueError(f"bad escape \\{nxt}")
            out.append(ESCAPES[nxt])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def fault(catalogue: str, where: str | None, problem: str, key: str | None = None,
          language: str | None = None) -> str:
    """One error line: the catalogue first, then file position, key and language where known."""
    parts = [catalogue if where is None else f"{catalogue} ({where})"]
    if key is not None:
        parts.append(f'key "{key}"' + (f', language "{language}"' if language is not None else ""))
    return ": ".join(parts + [problem])


def read_lines(path: pathlib.Path, errors: list[str], label: str) -> list[str] | None:
    try:
        content = path.read_bytes().decode("utf-8")
    except UnicodeDecodeError as e:
        errors.append(f"{label}: not valid UTF-8 at byte {e.start}")
        return None
    lines = content.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def read_keys(catalogue: str, path: pathlib.Path, errors: list[str]) -> list[str]:
    lines = read_lines(path, errors, f"{catalogue}.keys") or []
    keys: list[str] = []
    for number, key in enumerate(lines, start=1):
        where = f"{catalogue}.keys:{number}"
        if not KEY_PATTERN.fullmatch(key):
            errors.append(fault(catalogue, where, "not an ASCII lower camel case identifier", key))
        elif keys and key_order(key) <= key_order(keys[-1]):
            what = "duplicate key" if key in keys else f'out of byte order (after "{keys[-1]}")'
            errors.append(fault(catalogue, where, what, key))
        else:
            keys.append(key)
    return keys


def check_control_characters(text: str) -> str | None:
    for c in text:
        if (ord(c) < 0x20 and c not in "\n\t") or ord(c) == 0x7F:
            return f"control character U+{ord(c):04X}"
    return None


Rows = dict[str, list[str | None]]  # key -> nine texts in source order; None marks a faulty field


def read_catalogue(catalogue: str, path: pathlib.Path, errors: list[str]) -> Rows | None:
    """Appends every fault to errors; None when the file cannot be read as rows at all."""
    lines = read_lines(path, errors, f"{catalogue}.tsv")
    if lines is None:
        return None
    if not lines or lines[0] != HEADER:
        errors.append(fault(catalogue, f"{catalogue}.tsv:1",
                            "the header must be the key column and the nine language tags"))
        return None
    rows: Rows = {}
    previous: str | None = None
    for number, line in enumerate(lines[1:], start=2):
        where = f"{catalogue}.tsv:{number}"
        fields = line.split("\t")
        key = fields[0]
        if len(fields) != 1 + len(LANGUAGES):
            errors.append(fault(catalogue, where, f"expected {1 + len(LANGUAGES)} fields, found {len(fields)}", key))
            rows.setdefault(key, [None] * len(LANGUAGES))
            continue
        if not KEY_PATTERN.fullmatch(key):
            errors.append(fault(catalogue, where, "not an ASCII lower camel case identifier", key))
            continue
        if key in rows:
            errors.append(fault(catalogue, where, "duplicate key", key))
            continue
        if previous is not None and key_order(key) < key_order(previous):
            errors.append(fault(catalogue, where, f'out of byte order (after "{previous}")', key))
        previous = key
        texts: list[str | None] = []
        for language, field in zip(LANGUAGES, fields[1:]):
            try:
                text = unescape(field)
                problem = "missing or empty text" if text == "" else check_control_characters(text)
            except ValueError as e:
                problem = str(e)
            if problem is not None:
                errors.append(fault(catalogue, where, problem, key, language))
            texts.append(None if problem is not None else text)
        rows[key] = texts
    return rows


def placeholders(text: str) -> set[str]:
    return set(PLACEHOLDER_PATTERN.findall(text))


def check_catalogue(catalogue: str, keys: list[str], rows: Rows, errors: list[str]) -> None:
    listed = set(keys)
    for key in rows:
        if key not in listed:
            errors.append(fault(catalogue, None, f"not in {catalogue}.keys", key))
    for key in keys:
        if key not in rows:
            errors.append(fault(catalogue, None, f"listed in {catalogue}.keys but has no row", key))
    for key, texts in rows.items():
        if texts[0] is None:
            continue
        english = placeholders(texts[0])
        for language, text in zip(LANGUAGES[1:], texts[1:]):
            if text is None:
                continue
            names = placeholders(text)
            if (catalogue, key, language) in PLACEHOLDER_EXEMPT and not names:
                continue
            if names != english:
                errors.append(fault(catalogue, None,
                                    f"placeholders {sorted(names)} differ from English {sorted(english)}",
                                    key, language))


def cpp_string(text: str) -> str:
    out = ['"']
    previous = ""
    for c in text:
        if c == "\\":
            out.append("\\\\")
        elif c == '"':
            out.append('\\"')
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif c == "?" and previous == "?":
            out.append("\\?")  # never form a trigraph
        else:
            out.append(c)
        previous = c
    out.append('"')
    return "".join(out)


def case_name(key: str) -> str:
    return key + "_" if key in CPP_RESERVED else key


def language_ident(language: str) -> str:
    return language.replace("-", "")


BANNER = "// Generated by tools/l10n/generate_catalogs.py from LumorraRemoteProtocol/text/l10n; do not edit.\n"


def emit_header(keys_by_catalogue: dict[str, list[str]]) -> str:
    out = [BANNER, "#pragma once\n\n",
           '#include "LumorraRemoteProtocol/text/LumorraStringCatalog.h"\n\n',
           "#include <cstddef>\n#include <cstdint>\n#include <optional>\n#include <string_view>\n\n",
           "namespace lumorra::protocol::MacL10nGenerated {\n\n",
           "// Each catalogue holds one table per supported language, in the order of\n"
           "// `LumorraLocale::supportedLocales`, and is built on its own first use; one whose source is\n"
           "// absent holds no tables.\n"]
    for catalogue in CATALOGUES:
        out.append(f"const LumorraStringCatalog& {catalogue.name}();\n")
    out.append("\n")
    for catalogue in ENUMERATED:
        keys = keys_by_catalogue[catalogue.name]
        out.append(f"// The keys of `{catalogue.name}`, in key order; reserved words get a trailing '_'.\n")
        out.append(f"enum class {catalogue.enum} : std::uint16_t {{\n")
        for key in keys:
            out.append(f"  {case_name(key)},\n")
        out.append("};\n")
        out.append(f"inline constexpr std::size_t {catalogue.enum[0].lower()}{catalogue.enum[1:]}CaseCount = {len(keys)};\n")
        out.append(f"std::string_view rawValue({catalogue.enum} value);\n")
        out.append(f"std::optional<{catalogue.enum}> {catalogue.from_string}(std::string_view raw);\n\n")
    out.append("}  // namespace lumorra::protocol::MacL10nGenerated\n")
    return "".join(out)


def emit_keys_source(keys_by_catalogue: dict[str, list[str]]) -> str:
    out = [BANNER, '#include "LumorraRemoteProtocol/text/MacL10nGenerated.h"\n\n',
           "#include <algorithm>\n#include <array>\n#include <cstddef>\n\n",
           "namespace lumorra::protocol::MacL10nGenerated {\n\nnamespace {\n\n",
           "// Case values are the indices of their keys, which are sorted, so a binary search finds a case.\n",
           "template <class Enum, std::size_t N>\n"
           "std::optional<Enum> findCase(const std::array<std::string_view, N>& names, std::string_view raw) {\n"
           "  auto it = std::lower_bound(names.begin(), names.end(), raw);\n"
           "  if (it == names.end() || *it != raw) return std::nullopt;\n"
           "  return static_cast<Enum>(it - names.begin());\n}\n\n"]
    for catalogue in ENUMERATED:
        keys = keys_by_catalogue[catalogue.name]
        out.append(f"constexpr std::array<std::string_view, {len(keys)}> {catalogue.name}Keys{{\n")
        for key in keys:
            out.append(f'    "{key}",\n')
        out.append("};\n\n")
    out.append("}  // namespace\n\n")
    for catalogue in ENUMERATED:
        out.append(f"std::string_view rawValue({catalogue.enum} value) {{\n"
                   f"  return {catalogue.name}Keys.at(static_cast<std::size_t>(value));\n}}\n\n")
        out.append(f"std::optional<{catalogue.enum}> {catalogue.from_string}(std::string_view raw) {{\n"
                   f"  return findCase<{catalogue.enum}>({catalogue.name}Keys, raw);\n}}\n\n")
    out.append("}  // namespace lumorra::protocol::MacL10nGenerated\n")
    return "".join(out)


def emit_catalogue_source(catalogue: Catalogue, rows: Rows) -> str:
    out = [BANNER, '#include "LumorraRemoteProtocol/text/MacL10nGenerated.h"\n\n#include <array>\n#include <vector>\n\n',
           "namespace lumorra::protocol::MacL10nGenerated {\n\n"]
    tables = []
    if rows:
        out.append("namespace {\n\n")
        for index, language in enumerate(LANGUAGES):
            name = f"{catalogue.name}_{language_ident(language)}"
            tables.append(f'{{"{language}", {name}}}')
            out.append(f"constexpr std::array<LumorraStringEntry, {len(rows)}> {name}{{{{\n")
            for key, texts in rows.items():
                out.append(f'    {{"{key}", {cpp_string(texts[index])}}},\n')
            out.append("}};\n\n")
        out.append("}  // namespace\n\n")
    out.append(f"const LumorraStringCatalog& {catalogue.name}() {{\n")
    out.append("  static const LumorraStringCatalog catalog(std::vector<LumorraStringTable>{\n")
    for table in tables:
        out.append(f"      {table},\n")
    out.append("  });\n  return catalog;\n}\n\n}  // namespace lumorra::protocol::MacL10nGenerated\n")
    return "".join(out)


def generate(source_dir: pathlib.Path, output_dir: pathlib.Path) -> list[str]:
    """Validates every source and writes the outputs; returns notes to print."""
    errors: list[str] = []
    notes: list[str] = []
    keys_by_catalogue: dict[str, list[str]] = {}
    rows_by_catalogue: dict[str, Rows] = {}
    for catalogue in CATALOGUES:
        keys_path = source_dir / f"{catalogue.name}.keys"
        tsv_path = source_dir / f"{catalogue.name}.tsv"
        keys: list[str] = []
        if keys_path.exists():
            keys = read_keys(catalogue.name, keys_path, errors)
        else:
            errors.append(fault(catalogue.name, None, f"{keys_path.name} is missing"))
        rows: Rows = {}
        if tsv_path.exists():
            parsed = read_catalogue(catalogue.name, tsv_path, errors)
            if parsed is not None and keys_path.exists():
                check_catalogue(catalogue.name, keys, parsed, errors)
            rows = parsed or {}
        else:
            errors.append(fault(catalogue.name, None, f"{tsv_path.name} is missing"))
        keys_by_catalogue[catalogue.name] = keys
        rows_by_catalogue[catalogue.name] = rows
    if errors:
        raise SourceErrors(errors)

    include_dir = output_dir / "include" / "LumorraRemoteProtocol" / "text"
    include_dir.mkdir(parents=True, exist_ok=True)
    outputs = {include_dir / "MacL10nGenerated.h": emit_header(keys_by_catalogue),
               output_dir / "MacL10nGeneratedKeys.cpp": emit_keys_source(keys_by_catalogue)}
    for catalogue in CATALOGUES:
        outputs[output_dir / f"MacL10nGenerated_{catalogue.name}.cpp"] = emit_catalogue_source(
            catalogue, rows_by_catalogue[catalogue.name])
    for path, content in outputs.items():
        path.write_text(content, encoding="utf-8")
    return notes


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        notes = generate(pathlib.Path(argv[1]), pathlib.Path(argv[2]))
    except SourceErrors as e:
        for message in e.messages:
            print(f"generate_catalogs: error: {message}", file=sys.stderr)
        return 1
    for note in notes:
        print(f"generate_catalogs: note: {note}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
