"""The status-code reader and the tables made from it: what it takes from a header, what it
refuses, and that the generated C header compiles and answers as qv7730tr.h says."""

import importlib.util
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
_SPEC = importlib.util.spec_from_file_location("statuscodes", ROOT / "scripts" / "statuscodes.py")
assert _SPEC is not None and _SPEC.loader is not None
statuscodes = importlib.util.module_from_spec(_SPEC)
_SPEC.loader.exec_module(statuscodes)


def enum(body: str) -> str:
    return "/* a header */\n#define X 1\nenum {\n" + body + "\n};\nenum { QV7730TR_OTHER = 5 };\n"


def test_reads_names_values_and_meanings_over_several_lines():
    codes = statuscodes.read_codes(enum(
        "    QV7730TR_SUCCESS = 0,            /* success */\n"
        "    QV7730TR_ERROR_A = -313067,      /* the handle names no open session (or the\n"
        "                                        library is not initialised) */\n"
        "    QV7730TR_ERROR_B = -0x10, /* first */ /* and more\n"
        "                                   * in the star style */\n"
        "    QV7730TR_WARNING_C = 52011       // warning: pending\n"))
    assert codes == [
        ("QV7730TR_SUCCESS", 0, "success"),
        ("QV7730TR_ERROR_A", -313067,
         "the handle names no open session (or the library is not initialised)"),
        ("QV7730TR_ERROR_B", -16, "first and more in the star style"),
        ("QV7730TR_WARNING_C", 52011, "warning: pending"),
    ]


@pytest.mark.parametrize("body, complaint", [
    pytest.param("QV7730TR_SUCCESS = 0, /* ok */\nQV7730TR_E = -1,", "QV7730TR_E has no meaning",
                 id="NoMeaning"),
    pytest.param("QV7730TR_SUCCESS = 0, /* ok */\n/* stray */\nQV7730TR_E = -1, /* e */",
                 "line 5: a comment that does not follow", id="CommentOnItsOwnLine"),
    pytest.param("QV7730TR_SUCCESS = 0, /* ok */\nQV7730TR_E, /* e */", "where '=' belongs",
                 id="NoValue"),
    pytest.param("QV7730TR_SUCCESS = 0, /* ok */\nQV7730TR_E = -1 /* e */\nQV7730TR_F = -2, /* f */",
                 "a comma is missing before QV7730TR_F", id="NoComma"),
    pytest.param("QV7730TR_SUCCESS = 0, /* ok */\nQV7730TR_E = 1 << 2, /* e */",
                 "unexpected text", id="Expression"),
    pytest.param("QV7730TR_SUCCESS = 0, /* ok */\nOTHER_E = -1, /* e */",
                 "OTHER_E does not start with QV7730TR_", id="ForeignName"),
    pytest.param("QV7730TR_SUCCESS = 0, /* ok */\nQV7730TR_E = 0, /* e */",
                 "the value 0 is given twice", id="ValueTwice"),
    pytest.param("QV7730TR_SUCCESS = 0, /* ok */\nQV7730TR_SUCCESS = -1, /* e */",
                 "the name QV7730TR_SUCCESS is given twice", id="NameTwice"),
    pytest.param("QV7730TR_SUCCESS = 0, /* ok", "a comment that never ends", id="OpenComment"),
])
def test_refuses_what_it_cannot_read_and_says_where(body, complaint):
    with pytest.raises(statuscodes.HeaderError, match=complaint):
        statuscodes.read_codes(enum(body))


def test_refuses_a_header_without_exactly_one_status_enum():
    with pytest.raises(statuscodes.HeaderError, match="0 enums hold QV7730TR_SUCCESS"):
        statuscodes.read_codes("enum { QV7730TR_A = 1 /* a */ };")
    twice = enum("QV7730TR_SUCCESS = 0 /* ok */") + enum("QV7730TR_SUCCESS = 0 /* ok */")
    with pytest.raises(statuscodes.HeaderError, match="2 enums hold"):
        statuscodes.read_codes(twice)


def test_the_python_check_fails_on_drift_and_write_mends_it(tmp_path, capsys):
    header = tmp_path / "codes.h"
    header.write_text(enum('QV7730TR_SUCCESS = 0, /* ok */\nQV7730TR_E = -1 /* the "e" */'))
    table = tmp_path / "_codes.py"
    table.write_text("before\n" + statuscodes.PYTHON_BEGIN + "_TABLE = {}\n" +
                     statuscodes.PYTHON_END + "after\n")
    stamp = tmp_path / "checked"
    assert statuscodes.main(["", "check-python", str(header), str(table), str(stamp)]) == 1
    assert "write-python" in capsys.readouterr().err
    assert not stamp.exists()

    assert statuscodes.main(["", "write-python", str(header), str(table)]) == 0
    text = table.read_text()
    assert text.startswith("before\n") and text.endswith("after\n")
    assert "    -1: (\"QV7730TR_E\", 'the \"e\"')," in text
    assert statuscodes.main(["", "check-python", str(header), str(table), str(stamp)]) == 0
    assert stamp.exists()
    namespace: dict = {}
    exec(text[len("before\n"):-len("after\n")], namespace)  # the table is Python as written
    assert namespace["_TABLE"] == {0: ("QV7730TR_SUCCESS", "ok"), -1: ("QV7730TR_E", 'the "e"')}


def test_a_long_meaning_is_cut_into_lines_that_fit():
    meaning = " ".join(["word"] * 60)
    table = statuscodes.python_table([statuscodes.Code("QV7730TR_LONG", -5, meaning)])
    assert max(len(line) for line in table.splitlines()) <= 100
    namespace: dict = {}
    exec(table, namespace)
    assert namespace["_TABLE"][-5] == ("QV7730TR_LONG", meaning)


def test_the_c_header_compiles_and_gives_the_header_words(tmp_path):
    compiler = shutil.which("cc")
    if compiler is None:
        pytest.skip("no C compiler")
    output = tmp_path / "qv7730tr_codes.h"
    assert statuscodes.main(["", "c-header", str(ROOT / "include" / "qv7730tr.h"),
                             str(output)]) == 0
    program = tmp_path / "codes.c"
    program.write_text(r'''
#include "qv7730tr_codes.h"
#include <stdio.h>
int main(void)
{
    int32_t i;
    for (i = 0; i < QV7730TR_CODE_COUNT; ++i) {
        int32_t code = qv7730trCodeAt(i);
        printf("%d %s: %s\n", (int)code, qv7730trCodeName(code), qv7730trCodeMeaning(code));
    }
    printf("%d %d %d\n", qv7730trCodeAt(-1), qv7730trCodeAt(QV7730TR_CODE_COUNT),
           qv7730trCodeName(-52018) == 0 && qv7730trCodeMeaning(-52018) == 0);
    return 0;
}
''')
    binary = tmp_path / "codes"
    subprocess.run([compiler, "-std=c11", "-Wall", "-Wextra", "-Werror", "-I", str(tmp_path),
                    "-I", str(ROOT / "include"), "-o", str(binary), str(program)], check=True)
    lines = subprocess.run([str(binary)], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    codes = statuscodes.read_codes((ROOT / "include" / "qv7730tr.h").read_text())
    assert lines[:-1] == [f"{code.value} {code.name}: {code.meaning}" for code in codes]
    assert "-313062 QV7730TR_ERROR_LINE_OUT_OF_RANGE: a trigger line number is above 7" in lines
    assert lines[-1] == "0 0 1"
