#!/usr/bin/env python3
"""Checks, after the link, that a Windows program carries the application manifest every program
of ours that shows message boxes needs: resource 1 of type RT_MANIFEST, selecting common controls
v6 (without it the task dialog does not exist) and per-monitor DPI awareness v2. On failure the
program is removed, so the next build links it again instead of taking it for up to date."""
import os
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_MANIFEST = 24
PROGRAM_MANIFEST_ID = 1  # CREATEPROCESS_MANIFEST_RESOURCE_ID
RESOURCE_DIRECTORY_ENTRY = 2  # index of the resource table among the data directories
SUBDIRECTORY = 0x80000000


class NotAProgram(Exception):
    pass


def manifests(data):
    """Yields (resource id, bytes) of every RT_MANIFEST resource in the PE image `data`."""
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe : pe + 4] != b"PE\0\0":
        raise NotAProgram("not a PE file")
    section_count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", data, optional)
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 8 * RESOURCE_DIRECTORY_ENTRY)
    if resource_size == 0:
        return
    sections = []
    for index in range(section_count):
        virtual_size, address, raw_size, raw_offset = struct.unpack_from(
            "<IIII", data, optional + optional_size + 40 * index + 8
        )
        sections.append((address, max(virtual_size, raw_size), raw_offset))

    def file_offset(rva):
        for address, size, raw_offset in sections:
            if address <= rva < address + size:
                return raw_offset + rva - address
        raise NotAProgram(f"address {rva:#x} is in no section")

    base = file_offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, base + directory + 12)
        for index in range(named + numbered):
            yield struct.unpack_from("<II", data, base + directory + 16 + 8 * index)

    for type_id, types in entries(0):
        if type_id != RT_MANIFEST or not types & SUBDIRECTORY:
            continue
        for name_id, names in entries(types & ~SUBDIRECTORY):
            if not names & SUBDIRECTORY:
                continue
            for _, leaf in entries(names & ~SUBDIRECTORY):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                start = file_offset(rva)
                yield name_id, data[start : start + size]


def local_name(tag):
    return tag.rsplit("}", 1)[-1]


def problems(manifest):
    """What the manifest lacks, as texts; empty when it is what the programs need."""
    try:
        root = ElementTree.fromstring(manifest)
    except ElementTree.ParseError as error:
        return [f"the manifest is not XML ({error})"]
    found = []
    common_controls = any(
        local_name(element.tag) == "assemblyIdentity"
        and element.get("name") == "Microsoft.Windows.Common-Controls"
        and element.get("version", "").startswith("6.")
        for element in root.iter()
    )
    if not common_controls:
        found.append("no dependency on common controls v6 (Microsoft.Windows.Common-Controls 6.0.0.0)")
    # Windows takes the first value it knows from the list.
    awareness = [
        (element.text or "").split(",")[0].strip().lower()
        for element in root.iter()
        if local_name(element.tag) == "dpiAwareness"
    ]
    if awareness != ["permonitorv2"]:
        found.append("no per-monitor DPI awareness v2 (dpiAwareness PerMonitorV2)")
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_pe_manifest.py PROGRAM.exe")
    program = sys.argv[1]
    with open(program, "rb") as file:
        data = file.read()
    try:
        found = {name: manifest for name, manifest in manifests(data)}
    except (NotAProgram, struct.error) as error:
        found, failures = {}, [f"unreadable program ({error})"]
    else:
        failures = []
    if not failures:
        if PROGRAM_MANIFEST_ID not in found:
            failures = ["no application manifest (resource 1 of type RT_MANIFEST)"]
        else:
            failures = problems(found[PROGRAM_MANIFEST_ID])
    if failures:
        os.remove(program)
        for failure in failures:
            print(f"{program}: {failure}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
