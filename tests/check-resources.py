#!/usr/bin/python3
"""check-resources.py - reads the resources of Windows binaries back with windres and checks
what each says about itself: its version resource (versions, product, description, copyright)
and, for a program, its application manifest (supported systems, asInvoker, no code page of its
own); a DLL carries no manifest.

Usage: check-resources.py VERSION FILE... (VERSION: the header's, e.g. 1.0.0)."""

import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

WINDRES = "x86_64-w64-mingw32-windres"

DESCRIPTIONS = {
    "qv7730tr.dll": "Trigger-routing library of the 7730 PXI Express chassis",
    "qv7730sim.dll": "Simulated 7730 system module",
    "chassisroute.exe": "Command-line host of the 7730 trigger router",
    "chassisrouted.exe": "Service that owns each 7730 chassis and keeps its routes",
}

# Windows 7, 8, 8.1, and 10 with 11.
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}

# One resource as windres prints it: its header comment, then its statement up to the END that
# closes it at the start of a line.
RESOURCE = re.compile(r"^/\* Type: (?P<type>\S+)\s+Name: (?P<name>\S+?)\.  \*/\n"
                      r"(?P<body>.*?^END$)", re.MULTILINE | re.DOTALL)
# A string literal of windres's rc output, narrow or wide.
LITERAL = re.compile(r'(L?)"((?:[^"\\]|""|\\.)*)"')
ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "a": "\a", "b": "\b", "f": "\f", "v": "\v",
           "\\": "\\"}


def literal_bytes(wide, text):
    """The bytes of one literal: narrow ones hold bytes, wide ones little-endian UTF-16 units."""
    units = []
    position = 0
    while position < len(text):
        character = text[position]
        if text.startswith('""', position):
            units.append(ord('"'))
            position += 2
        elif character == "\\" and text[position + 1] == "x":
            digits = re.match(r"[0-9a-fA-F]+", text[position + 2:]).group(0)
            units.append(int(digits, 16))
            position += 2 + len(digits)
        elif character == "\\" and text[position + 1] in "01234567":
            digits = re.match(r"[0-7]{1,3}", text[position + 1:]).group(0)
            units.append(int(digits, 8))
            position += 1 + len(digits)
        elif character == "\\":
            units.append(ord(ESCAPES[text[position + 1]]))
            position += 2
        else:
            units.append(ord(character))
            position += 1
    if wide:
        return b"".join(unit.to_bytes(2, "little") for unit in units)
    return bytes(units)


def data_block(body):
    """The bytes of a raw data resource (BEGIN, string literals, END)."""
    inner = body.split("BEGIN", 1)[1].rsplit("END", 1)[0]
    if LITERAL.sub("", inner).strip():
        raise ValueError("data that is not string literals:\n" + inner)
    return b"".join(literal_bytes(wide == "L", text) for wide, text in LITERAL.findall(inner))


def check_version(name, body, version, failures):
    numbers = ", ".join(version.split(".") + ["0"])
    expected_fixed = {
        "FILEVERSION": numbers,
        "PRODUCTVERSION": numbers,
        "FILEOS": "0x40004",  # VOS_NT_WINDOWS32
        "FILETYPE": "0x1" if name.endswith(".exe") else "0x2",  # VFT_APP, VFT_DLL
    }
    fixed = dict(re.findall(r"^ (FILEVERSION|PRODUCTVERSION|FILEOS|FILETYPE) (.+)$", body,
                            re.MULTILINE))
    if fixed != expected_fixed:
        failures.append(f"{name}: fixed version info {fixed}, expected {expected_fixed}")
    blocks = re.findall(r'^    BLOCK "([0-9A-Fa-f]{8})"$', body, re.MULTILINE)
    if blocks != ["040904B0"]:
        failures.append(f"{name}: string blocks {blocks}, expected one 040904B0 (U.S. English)")
    strings = {key: value.replace('""', '"')
               for key, value in re.findall(r'^      VALUE "([^"]+)", "((?:[^"]|"")*)"$', body,
                                            re.MULTILINE)}
    expected_strings = {
        "FileDescription": DESCRIPTIONS[name],
        "FileVersion": version,
        "InternalName": os.path.splitext(name)[0],
        "LegalCopyright": "Copyright 2026 the qv7730tr developers",
        "OriginalFilename": name,
        "ProductName": "qv7730tr",
        "ProductVersion": version,
    }
    if strings != expected_strings:
        failures.append(f"{name}: version strings {strings}, expected {expected_strings}")
    if not re.search(r'^    VALUE "Translation", 0x409, 1200$', body, re.MULTILINE):
        failures.append(f"{name}: no translation 0x409, 1200 (U.S. English, Unicode)")


def check_manifest(name, manifest, version, failures):
    try:
        root = ElementTree.fromstring(manifest)
    except ElementTree.ParseError as error:
        failures.append(f"{name}: the manifest is not XML ({error})")
        return
    asm = "{urn:schemas-microsoft-com:asm.v1}"
    identity = root.find(asm + "assemblyIdentity")
    expected_identity = {"type": "win32", "name": "qv7730tr." + os.path.splitext(name)[0],
                         "version": version + ".0", "processorArchitecture": "amd64"}
    if identity is None or identity.attrib != expected_identity:
        found = None if identity is None else identity.attrib
        failures.append(f"{name}: assembly identity {found}, expected {expected_identity}")
    levels = [element.attrib for element in root.iter()
              if element.tag.endswith("}requestedExecutionLevel")]
    if levels != [{"level": "asInvoker", "uiAccess": "false"}]:
        failures.append(f"{name}: requested execution levels {levels}, expected asInvoker")
    systems = {element.get("Id") for element in root.iter()
               if element.tag == "{urn:schemas-microsoft-com:compatibility.v1}supportedOS"}
    if systems != SUPPORTED_OS:
        failures.append(f"{name}: supported systems {sorted(systems)}, expected "
                        f"{sorted(SUPPORTED_OS)}")
    # The hosts' system code page is the library's: a program must not choose its own.
    if any(element.tag.endswith("}activeCodePage") for element in root.iter()):
        failures.append(f"{name}: the manifest sets an activeCodePage")


def check(path, version, failures):
    name = os.path.basename(path)
    if name not in DESCRIPTIONS:
        failures.append(f"{name}: not one of the binaries {sorted(DESCRIPTIONS)}")
        return
    result = subprocess.run([WINDRES, "-i", path, "-O", "rc"], capture_output=True, text=True,
                            check=False)
    if result.returncode != 0:
        failures.append(f"{name}: windres could not read its resources: {result.stderr.strip()}")
        return
    resources = [(match["type"], match["name"], match["body"])
                 for match in RESOURCE.finditer(result.stdout)]
    kinds = sorted((kind, resource) for kind, resource, _ in resources)
    program = name.endswith(".exe")
    expected_kinds = [("24", "1"), ("version", "1")] if program else [("version", "1")]
    if name == "chassisrouted.exe":
        # The Event Log's messages of the service, made by windmc.
        expected_kinds = sorted(expected_kinds + [("messagetable", "1")])
    if kinds != expected_kinds:
        failures.append(f"{name}: resources (type, name) {kinds}, expected {expected_kinds}")
    for kind, _, body in resources:
        if kind == "version":
            check_version(name, body, version, failures)
        elif kind == "24" and program:
            try:
                manifest = data_block(body)
            except ValueError as error:
                failures.append(f"{name}: the manifest cannot be read back: {error}")
                continue
            check_manifest(name, manifest, version, failures)


def main(arguments):
    if len(arguments) < 2:
        sys.stderr.write("usage: check-resources.py VERSION FILE...\n")
        return 2
    version = arguments[0]
    failures = []
    for path in arguments[1:]:
        check(path, version, failures)
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"the resources of {len(arguments) - 1} binaries say version {version}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
