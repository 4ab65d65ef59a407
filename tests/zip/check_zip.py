"""Zip archives as Python's zipfile reads and writes them.

check_zip.py read ARCHIVE [NAME=FILE...]: one JSON object: "testzip" (the
first entry whose CRC or data is bad, or null), and "entries" in archive
order, each with its name, method (0 stored, 8 deflated), general-purpose
flag bits, external attributes, whether zipfile takes it for a folder, its
length, and, for each NAME given, whether its bytes equal FILE's ("same").

check_zip.py write ARCHIVE SPEC...: writes a new archive; each SPEC is
"stored:NAME=FILE", "deflated:NAME=FILE" or "folder:NAME" (a folder entry),
in that order. Names are UTF-8 (zipfile marks non-ASCII ones as such).
"""
import json
import sys
import zipfile


def read(path, expected):
    with zipfile.ZipFile(path) as archive:
        report = {"testzip": archive.testzip(), "entries": []}
        for info in archive.infolist():
            entry = {"name": info.filename, "method": info.compress_type,
                     "flags": info.flag_bits, "external": info.external_attr,
                     "folder": info.is_dir(), "length": info.file_size}
            if info.filename in expected:
                with open(expected[info.filename], "rb") as f:
                    entry["same"] = archive.read(info) == f.read()
            report["entries"].append(entry)
    print(json.dumps(report))


def write(path, specs):
    methods = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED}
    with zipfile.ZipFile(path, "w") as archive:
        for spec in specs:
            kind, _, rest = spec.partition(":")
            if kind == "folder":
                archive.writestr(zipfile.ZipInfo(rest), b"")
                continue
            name, _, source = rest.partition("=")
            archive.write(source, name, compress_type=methods[kind])


def main(argv):
    if argv[1] == "read":
        read(argv[2], dict(a.split("=", 1) for a in argv[3:]))
    else:
        write(argv[2], argv[3:])


if __name__ == "__main__":
    main(sys.argv)
