#!/usr/bin/env python3
"""The status codes of include/qv7730tr.h as the one list the other tables are made from.

  statuscodes.py c-header HEADER OUTPUT          writes qv7730tr_codes.h
  statuscodes.py check-python HEADER CODES [STAMP]
                                                 fails when the table of the Python binding's
                                                 _codes.py is not the header's; touches STAMP
  statuscodes.py write-python HEADER CODES       rewrites that table from the header

The header's status enum is read entry by entry: NAME = VALUE, then the meaning as a comment
that starts on the same line and may go on over several lines. Anything else inside the enum
(an entry without a value or a meaning, a comment on a line of its own, a name or value given
twice) stops the build with the line it found, rather than giving a table that is silently
wrong.
"""

import difflib
import pathlib
import re
import sys
from typing import List, NamedTuple, Tuple


class HeaderError(Exception):
    """The header's status enum cannot be read as a list of codes."""


class Code(NamedTuple):
    name: str
    value: int
    meaning: str


_TOKEN = re.compile(
    r"""(?P<space>\s+)
      | (?P<comment>/\*.*?\*/)
      | (?P<open>/\*)
      | (?P<line_comment>//[^\n]*)
      | (?P<name>[A-Za-z_][A-Za-z_0-9]*)
      | (?P<number>[-+]?\s*(?:0[xX][0-9A-Fa-f]+|[0-9]+))
      | (?P<equals>=)
      | (?P<comma>,)
    """,
    re.S | re.X,
)
_ENUM = re.compile(r"\benum\s*\{")
PREFIX = "QV7730TR_"


def _line_of(text: str, offset: int) -> int:
    return text.count("\n", 0, offset) + 1


def _comment_text(comment: str) -> str:
    """A comment's words in one line: markers, continuation stars and line ends gone."""
    body = comment[2:-2]
    lines = body.split("\n")
    lines = lines[:1] + [re.sub(r"^\s*\*(?!/)", "", line) for line in lines[1:]]
    return " ".join(" ".join(lines).split())


def _tokens(text: str, start: int, end: int):
    at = start
    while at < end:
        match = _TOKEN.match(text, at, end)
        if match is None:
            raise HeaderError(f"line {_line_of(text, at)}: unexpected text {text[at:at + 20]!r} "
                              "in the status enum")
        kind = match.lastgroup
        if kind == "open":
            raise HeaderError(f"line {_line_of(text, at)}: a comment that never ends")
        if kind != "space":
            yield kind, match.group(kind), at, match.end()
        at = match.end()


def _enum_bodies(text: str) -> List[Tuple[int, int]]:
    bodies = []
    for match in _ENUM.finditer(text):
        close = text.find("}", match.end())
        if close < 0:
            raise HeaderError(f"line {_line_of(text, match.start())}: an enum that never ends")
        bodies.append((match.end(), close))
    return bodies


def _read_enum(text: str, start: int, end: int) -> List[Code]:
    codes: List[Code] = []
    names: List[str] = []
    values: List[int] = []
    meanings: List[List[str]] = []
    state = "name"  # what comes next: name, equals, number, comma (or a meaning)
    entry_end_line = 0
    for kind, token, at, token_end in _tokens(text, start, end):
        line = _line_of(text, at)
        if kind in ("comment", "line_comment"):
            words = _comment_text(token) if kind == "comment" else " ".join(token[2:].split())
            if not names or state not in ("comma", "name") or line != entry_end_line:
                raise HeaderError(f"line {line}: a comment that does not follow a constant on "
                                  "its line; write each meaning after its constant")
            meanings[-1].append(words)
            entry_end_line = _line_of(text, token_end)
            continue
        if kind == "name" and state == "name":
            if not token.startswith(PREFIX):
                raise HeaderError(f"line {line}: {token} does not start with {PREFIX}")
            names.append(token)
            meanings.append([])
            state = "equals"
        elif kind == "equals" and state == "equals":
            state = "number"
        elif kind == "number" and state == "number":
            values.append(int(token.replace(" ", ""), 0))
            state = "comma"
        elif kind == "comma" and state == "comma":
            state = "name"
        elif kind == "name" and state == "comma":
            raise HeaderError(f"line {line}: a comma is missing before {token}")
        else:
            expected = {"name": "a constant", "equals": "'='", "number": "a value", "comma": "','"}
            raise HeaderError(f"line {line}: {token!r} where {expected[state]} belongs")
        entry_end_line = _line_of(text, token_end)
    if state in ("equals", "number"):
        raise HeaderError(f"{names[-1]} has no value")
    for name, value, words in zip(names, values, meanings):
        meaning = " ".join(words)
        if not meaning:
            raise HeaderError(f"{name} has no meaning: write it as a comment after the constant")
        codes.append(Code(name, value, meaning))
    for what, items in (("name", names), ("value", values)):
        twice = sorted({str(item) for item in items if items.count(item) > 1})
        if twice:
            raise HeaderError(f"the {what} {', '.join(twice)} is given twice")
    return codes


def read_codes(text: str) -> List[Code]:
    """The codes of the header's status enum (the enum that holds QV7730TR_SUCCESS), in order."""
    success = re.compile(r"\b" + PREFIX + r"SUCCESS\s*=")
    found = [body for body in _enum_bodies(text) if success.search(text, *body)]
    if len(found) != 1:
        raise HeaderError(f"{len(found)} enums hold {PREFIX}SUCCESS; the status enum must be one")
    return _read_enum(text, *found[0])


def _c_string(text: str) -> str:
    escaped = "".join(
        "\\" + char if char in '"\\' else char if " " <= char <= "~" else f"\\{ord(char):03o}"
        for char in text.encode("utf-8").decode("latin-1"))
    return f'"{escaped}"'


def c_header(codes: List[Code]) -> str:
    indexed = "\n".join(f"    case {index}: return {code.name};"
                        for index, code in enumerate(codes))
    names = "\n".join(f"    case {code.name}: return {_c_string(code.name)};" for code in codes)
    meanings = "\n".join(f"    case {code.name}:\n        return " +
                         "\n               ".join(_c_string(piece)
                                                 for piece in _pieces(code.meaning, 100 - 16)) +
                         ";" for code in codes)
    return f"""/* qv7730tr_codes.h - the constant name and the meaning of every status code that qv7730tr.h
 * lists, as C functions that call nothing in the library. Made from qv7730tr.h when the library
 * is built (scripts/statuscodes.py); edit qv7730tr.h, not this file. */
#ifndef QV7730TR_CODES_H
#define QV7730TR_CODES_H

#include "qv7730tr.h"

#ifdef __cplusplus
extern "C" {{
#endif

/* The number of codes qv7730tr.h lists, success included. */
#define QV7730TR_CODE_COUNT {len(codes)}

/** The code at index in the order of qv7730tr.h, success (0) first; 0 also for an index
 *  outside 0 to QV7730TR_CODE_COUNT - 1. */
static inline int32_t qv7730trCodeAt(int32_t index)
{{
    switch (index) {{
{indexed}
    default: return 0;
    }}
}}

/** The name of code's constant, such as "QV7730TR_ERROR_LINE_OUT_OF_RANGE" for -313062; null for
 *  a code that qv7730tr.h does not list (one of the system-module library, passed on). */
static inline const char* qv7730trCodeName(int32_t code)
{{
    switch (code) {{
{names}
    default: return 0;
    }}
}}

/** What code means, in the words of qv7730tr.h; null for a code that it does not list. */
static inline const char* qv7730trCodeMeaning(int32_t code)
{{
    switch (code) {{
{meanings}
    default: return 0;
    }}
}}

#ifdef __cplusplus
}}
#endif

#endif
"""


PYTHON_BEGIN = ("# The table of include/qv7730tr.h, made by scripts/statuscodes.py write-python; the build\n"
                "# fails when it is not the header's.\n")
PYTHON_END = "# End of the table of include/qv7730tr.h.\n"
_WIDTH = 100


def _py_string(text: str) -> str:
    quote = "'" if '"' in text and "'" not in text else '"'
    return quote + text.replace("\\", "\\\\").replace(quote, "\\" + quote) + quote


def _pieces(text: str, room: int) -> List[str]:
    """text cut after spaces into pieces that fit in room columns with their quotes."""
    pieces: List[str] = []
    rest = text
    while len(rest) + 2 > room:
        cut = rest.rfind(" ", 0, room - 2)
        if cut <= 0:
            break
        pieces.append(rest[:cut + 1])
        rest = rest[cut + 1:]
    return pieces + [rest]


def python_table(codes: List[Code]) -> str:
    lines = [PYTHON_BEGIN.rstrip("\n"), "_TABLE = {"]
    for code in codes:
        one_line = f"    {code.value}: ({_py_string(code.name)}, {_py_string(code.meaning)}),"
        if len(one_line) <= _WIDTH:
            lines.append(one_line)
            continue
        lines.append(f"    {code.value}: (")
        lines.append(f"        {_py_string(code.name)},")
        pieces = _pieces(code.meaning, _WIDTH - 9)
        lines.extend(f"        {_py_string(piece)}" for piece in pieces[:-1])
        lines.append(f"        {_py_string(pieces[-1])},")
        lines.append("    ),")
    lines.append("}")
    return "\n".join(lines) + "\n" + PYTHON_END


def _split_python(text: str, path: str) -> Tuple[str, str, str]:
    begin = text.find(PYTHON_BEGIN)
    end = text.find(PYTHON_END)
    if begin < 0 or end < begin:
        raise HeaderError(f"{path} has no table between the lines {PYTHON_BEGIN.splitlines()[0]!r} "
                          f"and {PYTHON_END.strip()!r}")
    return text[:begin], text[begin:end + len(PYTHON_END)], text[end + len(PYTHON_END):]


def main(argv: List[str]) -> int:
    if len(argv) < 4 or argv[1] not in ("c-header", "check-python", "write-python"):
        print(__doc__, file=sys.stderr)
        return 2
    command, header, target = argv[1], argv[2], pathlib.Path(argv[3])
    try:
        codes = read_codes(pathlib.Path(header).read_text(encoding="utf-8"))
        if command == "c-header":
            made = c_header(codes)
            if not target.exists() or target.read_text(encoding="utf-8") != made:
                target.write_text(made, encoding="utf-8")
            return 0
        before, table, after = _split_python(target.read_text(encoding="utf-8"), str(target))
        made = python_table(codes)
        if command == "write-python":
            target.write_text(before + made + after, encoding="utf-8")
            return 0
        if table != made:
            diff = difflib.unified_diff(table.splitlines(True), made.splitlines(True),
                                        str(target), header + " (as the table must read)")
            sys.stderr.write("".join(diff))
            print(f"statuscodes: the table of {target} is not the one of {header}; run\n"
                  f"  python3 scripts/statuscodes.py write-python {header} {target}",
                  file=sys.stderr)
            return 1
        if len(argv) > 4:
            pathlib.Path(argv[4]).write_text("checked\n", encoding="utf-8")
        return 0
    except (HeaderError, OSError) as error:
        print(f"statuscodes: {header}: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
