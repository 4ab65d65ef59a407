#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each once over its seed inputs, made
# at run time from ../shared/corpus (never copied into the project) and the
# fixtures. Skips cleanly when clang or the corpus is absent.
#   scripts/fuzz.sh                 build, then each target over its seeds
#   scripts/fuzz.sh TARGET SECONDS  build, then fuzz one target for a while
#                                   (no crash, leak or input over 1 s; a
#                                   busy machine may need QV_FUZZ_TIMEOUT=5,
#                                   the seconds an input may take)
# With QV_FUZZ_BUILD naming a build folder that holds the fuzz targets
# already (scripts/test.sh passes build/test, whose one build makes them
# with everything else), nothing is configured or built.
set -euo pipefail
cd "$(dirname "$0")/.."
corpus="${QV_CORPUS_DIR:-$(pwd)/../shared/corpus}"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is not installed, fuzz targets skipped"
  exit 0
fi
if [ ! -d "$corpus/notes-cd" ]; then
  echo "fuzz: no corpus at $corpus, fuzz targets skipped"
  exit 0
fi
build="${QV_FUZZ_BUILD:-build/fuzz}"
if [ -z "${QV_FUZZ_BUILD:-}" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DQV_SANITIZE=ON -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" >/dev/null
fi

# Seeds, one folder per kind of input.
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"/{richtext,items,dxl,json,text,html,formula,options,render,query,bitmaps,tables,attach,mimeattach,views,forms}
python3 - "$corpus" "$seeds" <<'PY'
import base64, glob, os, re, sys
corpus, seeds = sys.argv[1], sys.argv[2]
n = 0
for path in sorted(glob.glob(corpus + "/notes-cd/dxl/**/*", recursive=True)):
    if not os.path.isfile(path):
        continue
    text = open(path, encoding="utf-8", errors="replace").read()
    for m in re.finditer(r"<rawitemdata type='([0-9a-fA-F]+)'>(.*?)</rawitemdata>", text, re.S):
        try:
            value = base64.b64decode("".join(m.group(2).split()))
        except Exception:
            continue
        kind = int(m.group(1), 16)
        n += 1
        open(f"{seeds}/items/{n:05d}", "wb").write(bytes([kind & 0xFF, kind >> 8]) + value)
        if kind == 1 and value:
            open(f"{seeds}/richtext/{n:05d}", "wb").write(value)
PY
# The HTML parts of the mail corpus, decoded, each behind a first byte that
# picks the cleaner's driver and options.
python3 - "$corpus" "$seeds" <<'PY'
import email, email.policy, glob, sys
corpus, seeds = sys.argv[1], sys.argv[2]
n = 0
for path in sorted(glob.glob(corpus + "/mail/**/*.eml", recursive=True)):
    try:
        with open(path, "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.default)
        for part in message.walk():
            if part.get_content_type() != "text/html":
                continue
            html = part.get_payload(decode=True) or b""
            open("%s/html/%04d" % (seeds, n), "wb").write(bytes([(n * 37) & 0xFF]) + html[:0xFFFF])
            n += 1
    except Exception:
        continue
# Block elements and their CSS (margins, spacing, borders, page breaks, tab
# stops), each behind an option line as the import target reads it.
blocks = [
    '<p style="margin-left:0.5in;margin-bottom:0.2in;text-indent:1.5in">a</p><p>b</p>',
    '<div style="border:2px dashed #f00;padding-left:12px"><p style="border-style:solid">c</p></div>x',
    '<blockquote style="margin-right:20%;line-height:1.5em">q</blockquote>y',
    '<center><p align="right" dir="rtl">r</p></center><div><ul><li>l</li></ul></div>',
    '<p style="page-break-after:always;--notestabs:L1 R2.5 D3 C4">t</p><div>u</div>',
    '<table><tr><td><p>cell</p><p class="k">cell</p></td></tr></table>',
    '<div style="border-bottom-width:12px;border-right-width:12px;box-shadow:none">s</div>',
]
for i, body in enumerate(blocks):
    open("%s/html/block%02d" % (seeds, i), "w").write(
        "SupportRoundtrip=Yes\n<html><body>" + body + "</body></html>")
# Headings, layers, sections and form fields, as the renderer writes them
# and as other producers do.
down, right = "\u25bc", "\u25b6"
elements = [
    '<h1>a</h1>x<h2 style="margin-top:1.5em">b</h2><h3>c</h3><p>d</p><h6>e</h6>f',
    '<div style="position:absolute;left:10px;top:20px;width:100px;height:50px;z-index:5;'
    'background-color:red" class="a\'b" id="l">in<div style="right:2px">n</div></div>after',
    '<div style="position:absolute;visibility:hidden">h</div><div style="z-index:999">z</div>',
    "<div class='RTSection1' id='sctn1'><div id='sctn1h' class='sctnh-ff0000167772161'>" + down +
    " Title</div><div class='sctnc1' id='sctn1c'>content</div></div>after",
    '<div><table><tr><td><img src="i_a_collapse.gif"></td><td>A</td><td>T</td><td>D</td></tr>'
    '</table><p>body</p></div><div class="RTSection1">no section</div>' + right,
    '<input value="v&#13;w" style="width:50%;height:2in;color:red"><textarea>t\r\nu</textarea>'
    '<input type="password"><a href="http://a.example/">one</a><a href="#n">two</a>',
]
for i, body in enumerate(elements):
    open("%s/html/element%02d" % (seeds, i), "w", encoding="utf-8").write(
        "SupportRoundtrip=Yes\n<html><body>" + body + "</body></html>")
# Line breaks, fonts, markers, rules, popups and lists, well and badly nested.
inline = [
    'a<br>b<div>c<br></div><span>d<br></span><br><p>e</p><dl><dt>f</dt></dl>',
    '<font face="\'Fancy Face\', Arial" size="+2" color="red">a<font size=1>b</font>c</font>',
    '<font size=7>a</font></font>b' + ''.join('<font face="F%d">' % k for k in range(12)) + 'deep',
    'a<kbd class="NotesTab">x</kbd><kbd class="NotesTab">x</kbd>b<span class="NotesPassthruHTML">p'
    '<span class="NotesPassthruHTML">q</span></span><hr><hr class="RTSection1">',
    '<abbr title="one&amp;#10;two" style="border-left-width:2px">a</abbr><acronym title="t">'
    '<abbr title="u">b</acronym></abbr>',
    '<ul class="checked"><li>a<ol type="i"><li>b<ul><li>c</ul></ol><li class="unchecked">d</ul>e',
    '<ul style="margin-left:10%;margin-bottom:1.5em"><li>a</li></ul></ol></li><li>b<ol>'
    '<li>c</li></ul>',
    '<table><tr><td><ul><li>a</li></ul>b</td></tr></table><ul>' + '<ul><li>x' * 60,
]
for i, body in enumerate(inline):
    open("%s/html/inline%02d" % (seeds, i), "w").write(
        "SupportRoundtrip=Yes\n<html><body bgcolor=\"#336699\">" + body + "</body></html>")
PY
find "$corpus/notes-cd/carved" -name '*.cd' -exec cp {} "$seeds/richtext/" \;
# Byte records stored with a long header: their length lies where their
# structures keep face and definition ids.
printf '\x83\x00\x0a\x00\x00\x00\x05\x00\x00\x00\x85\x00\x0c\x00\x00\x00\x01\x00\x00\x0a\x68\x69' \
  > "$seeds/richtext/long-headed"
python3 - "$seeds" <<'PY'
# Every bitmap of the rich-text seeds: its header and the bitmap records
# after it, as stored.
import glob, os, struct, sys
seeds = sys.argv[1]
n = 0
for path in sorted(glob.glob(seeds + "/richtext/*")):
    data = open(path, "rb").read()
    records, at = [], 0
    while at + 2 <= len(data):
        word = struct.unpack_from("<H", data, at)[0]
        if word >> 8 == 0xFF:
            length = struct.unpack_from("<H", data, at + 2)[0] if at + 4 <= len(data) else 0
        elif word >> 8 == 0:
            length = struct.unpack_from("<I", data, at + 2)[0] if at + 6 <= len(data) else 0
        else:
            length = word >> 8
        if length < 2 or at + length > len(data):
            break
        records.append((word, data[at:at + length + (length & 1)]))
        at += length + (length & 1)
    for i, (word, rec) in enumerate(records):
        if word != 0x95:
            continue
        run = rec
        for w, r in records[i + 1:]:
            if w not in (0x96, 0x97, 0x98, 0xC5):
                break
            run += r
        n += 1
        open(f"{seeds}/bitmaps/{n:03d}", "wb").write(run)
PY
find "$corpus/notes-cd/dxl" -type f -exec cp {} "$seeds/dxl/" \;
find tests/fixtures -name '*.json' -exec cp {} "$seeds/json/" \;
find "$corpus/mail" -type f -exec cp --backup=numbered {} "$seeds/text/" \;
i=0
for f in "$seeds"/richtext/*; do  # a few in the readable record form too
  i=$((i + 1)); [ $i -le 8 ] || break
  "$build/qvdb" cd decode "$f" > "$seeds/richtext/text-$i.cdt" 2>/dev/null || true
done
# Hotspots and links in the readable record form, stored for the renderer:
# a web link with its frame and attributes over two paragraphs, a link
# resource and a link record in one hotspot, an exported link with an
# anchor, nested and unended hotspots, an attachment hotspot.
links() {
  printf '%s\n' "$2" > "$seeds/richtext/links-$1.cdt"
  "$build/qvdb" cd encode "$seeds/richtext/links-$1.cdt" > "$seeds/richtext/links-$1" 2>/dev/null || true
}
links web 'PARAGRAPH
V5HOTSPOTBEGIN Type=32 Flags=8
HREF Type=1 Length1=21 "http://example.com/a\x00"
V4HOTSPOTBEGIN Type=11 Flags=4104 DataLength=21 "http://example.com/a\x00"
TARGET TargetLength=6 "_blank"
TEXT FontID=0x0A000001 "first"
PARAGRAPH
TEXT FontID=0x0A000001 "second"
V4HOTSPOTEND
V4HOTSPOTEND'
links doc 'PARAGRAPH
BEGIN Signature=65453
V5HOTSPOTBEGIN Type=32 Flags=8
HREF Type=2 ResourceClass=1 ServerHintLength=7 FileHintLength=11 "\xFF\xAF\xFF\xAF\xFA\xFF\x16Click here\x7F\x00\x00"
V4HOTSPOTBEGIN Type=11 Flags=9
BEGIN Signature=65425
LINK2 LinkID=65535 "Click here\x7F\x00CN=Mail1/O=Org\x00Part 2\x00"
END Signature=65425
TEXT FontID=0x0A000001 "go"
V4HOTSPOTEND
END Signature=174
LINKEXPORT2 NoteLink.File.Innards=[1,2] NoteLink.Note.File.Innards=[3,4] "c\x00\x00A b\x00"
V4HOTSPOTBEGIN Type=11 Flags=4104 DataLength=4 "x:/\x00"
V4HOTSPOTBEGIN Type=11 Flags=4104 DataLength=4 "y:/\x00"
TEXT FontID=0x0A000001 "open"'
# Buttons, popups, computed text and embedded controls and views.
links button 'PARAGRAPH
BEGIN Signature=65453
V4HOTSPOTBEGIN Type=3 Flags=8
BUTTON Flags=4096 Width=1440 Height=300 Lines=1 FontID=0x0A000001 "Go\x00\x00"
BACKGROUNDCOLOR Color.Flags=1 Color.Component1=212 Color.Component2=208 Color.Component3=200
TEXT FontID=0x0A000001 "caption"
V4HOTSPOTEND
END Signature=174'
links popup 'PARAGRAPH
HOTSPOTBEGIN Type=1 Flags=8 DataLength=16 "I am text popup\x00"
TEXT FontID=0x0A000001 "dsfdf"
HOTSPOTEND
HOTSPOTBEGIN Type=1 Flags=262160 DataLength=4 "\x01\x02\x03\x04"
TEXT FontID=0x0A000001 "computed"
HOTSPOTEND'
links control 'PARAGRAPH
V4HOTSPOTBEGIN Type=28 Flags=8
TEXT FontID=0x0A000001 "xx00ff80"
EMBEDDEDCTL CtlStyle=1 Width=1440 Height=300 CtlType=7
V4HOTSPOTEND
V4HOTSPOTBEGIN Type=28 Flags=8
TEXT FontID=0x0A000001 "Z=-0530$DO=1"
EMBEDDEDCTL CtlType=6
V4HOTSPOTEND
V4HOTSPOTBEGIN Type=19 Flags=8 DataLength=6 "People"
EMBEDDEDVIEW Flags=256
V4HOTSPOTEND'
links file 'PARAGRAPH
BEGIN Signature=65453
HOTSPOTBEGIN Type=4 Flags=65544 DataLength=14 "..\\a.gif\x00a.gif\x00"
TEXT FontID=0x0A000001 "icon"
HOTSPOTEND
END Signature=174'
# Context markers of a collection export (mime_related_fuzz binds a
# collection that wrote each): a note handle, a database marker, one
# without its universal id; a graphic follows each.
links markers 'PARAGRAPH
TEXT FontID=0x0A000001 "[<!--$hNote=1-->]"
GRAPHIC DestSize.width=20 DestSize.height=20 Version=1
TEXT FontID=0x0A000001 "[<!--$hDB=1$unid=0A0B0C0D0E0F10110011223344556677-->Other memo]"
GRAPHIC DestSize.width=20 DestSize.height=20 Version=1
TEXT FontID=0x0A000001 "[<!--$hDB=1$note=0A0B0C0D0E0F10110011223344556677-->x]"
GRAPHIC DestSize.width=20 DestSize.height=20 Version=1'
# Sections: a bar at the outer level with a three-part title and a tab
# style, and one inside its section hotspot as the section builder lays it.
cat > "$seeds/section-outer.cdt" <<'CDT'
PARAGRAPH
PABREFERENCE PABID=1
TEXT FontID=0x0A000001 "Before"
BAR Flags=0x24004002 FontID=0x0A000001 "\x00\x00Title---Two---Three\x00"
COLOR Color.Flags=1 Color.Component1=16 Color.Component2=32 Color.Component3=48
DATAFLAGS nFlags=1 elemType=128 "\x03\x00\x00\x00"
PARAGRAPH
TEXT FontID=0x0A000001 "Inside"
CDT
cat > "$seeds/section-hotspot.cdt" <<'CDT'
PARAGRAPH
TEXT FontID=0x0A000001 ""
BEGIN Signature=0xFFAD
V4HOTSPOTBEGIN Type=12 Flags=8
BEGIN Signature=0xFFAC
BAR Flags=0x94000110 FontID=0x0A000001 "\x00\x00Collapsed\x00"
COLOR Color.Flags=1 Color.Component1=255
DATAFLAGS nFlags=1 elemType=128 "\x02\x00\x00\x00"
END Signature=0xFFAC
PARAGRAPH
TEXT FontID=0x0A000001 "Content"
V4HOTSPOTEND
END Signature=0x00AE
PARAGRAPH
TEXT FontID=0x0A000001 "After"
CDT
for f in "$seeds"/section-*.cdt; do
  "$build/qvdb" cd encode "$f" > "$seeds/richtext/$(basename "$f" .cdt)" || exit 1
  rm -f "$f"
done
printf '%s\n' 'SELECT Form = "Memo" & @Contains(Subject; "fig")' '@Trim(@Unique(a : b : "c"))' \
  'x := 1 : 2 : 3; @Sum(x *+ x)' '@If(@IsAvailable(Body); @Left(Subject; 4); "none")' |
  split -l 1 - "$seeds/formula/f"
printf '%s\n' 'Caption="Hello world" Width=400 Yes=No' "Key=|a b| Other='x' Flag=Yes" |
  split -l 1 - "$seeds/options/o"
printf '\000%s\n' 'MakeURLHotspots=Yes IncludeCSSLink=site.css TabbedTablesInCSS=Yes' |
  split -l 1 - "$seeds/render/r"
# Tables: a row of two cells with text, then a nested table in a cell;
# bordered cells, one with a background image resource and its repeat.
printf '\000\016\000\000\000\000\240\005\000\000\000\000\000\000\001\001\013\006\001\000\012\000\101\102' > "$seeds/tables/t1"
printf '\000\016\000\001\240\005\100\013\000\000\000\000\000\000\001\001\006\016\000\000\000\000\000\000\000\000\000\000\000\000\000\000\001\016\000\000\000\000\000\000\000\000\000\000\000\000\001\001\007\002\000\000' > "$seeds/tables/t2"
printf '\000\020\000\000\000\000\240\005\000\000\252\000\000\000\001\001\000\000\016\051\000\000\000\000\003\000\023\000\011\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\144\134\141\174\142\056\147\151\146\020\002\006\000\013\005\001\000\000\012\130\000\020\000\001\240\005\100\013\000\000\125\000\000\000\001\001\000\000\013\005\001\000\000\012\130' > "$seeds/tables/t3"
# A tabbed and a caption table nested in the table, with labels and a label font.
printf '\002\024\200\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\004\000\000\000\022\060\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\001\000\000\000\006\016\000\000\000\000\000\000\000\000\000\000\000\000\000\000\001\020\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\021\210\124\141\142\061\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\002\000\013\005\001\000\000\012\170\001\020\001\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\021\210\124\141\142\062\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\002\000\007\002\000\000\002\024\200\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\010\000\000\000\006\016\000\000\000\000\000\000\000\000\000\000\000\000\000\000\001\020\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\021\210\103\141\160\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\002\000\001\020\001\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\007\002\000\000' > "$seeds/tables/t4"
# Attachment hotspots to disk: option bits, a unique id's length and text,
# then the stored and file names.
# $ViewFormat values: two columns (the second hidden) with their names,
# titles and a constant, and a format claiming 1,000 columns in 100 bytes.
printf '\001\001\002\000\000\000\000\000\000\000\012\000\001\000\000\012\001\000\003\000\000\000\000\000\020\000\000\000\005\000\001\000\000\012\001\000\002\000\000\000\001\000aWhobT2x' > "$seeds/views/v1"
head -c 100 /dev/zero | tr '\000' '\001' | { printf '\001\001\350\003'; head -c 96; } > "$seeds/views/v2"
printf '\000\000a.gif\000a.gif\000' > "$seeds/attach/a1"
printf '\032\004abcd..\\..\\x\000shown.png\000' > "$seeds/attach/a2"
printf '\003\002..a|b\000\000' > "$seeds/attach/a3"
# Attachment and image-resource names for the MIME writer: an option byte,
# then the hotspot's stored and shown names and a resource name.
printf '\000report.pdf\000report.pdf\000logo.gif\000' > "$seeds/mimeattach/m1"
printf '\001a\r\nBcc: x.pdf\000shown.jpg\000tango\\doc.gif\000' > "$seeds/mimeattach/m2"
printf '\014../../etc/passwd\000q"uote.pdf\000chart.bmp\000' > "$seeds/mimeattach/m3"
printf '\042Caf\303\251.pdf\000Caf\303\251.pdf\000n|x.gif\000' > "$seeds/mimeattach/m4"
# Form records for the form renderer: pieces of a kind byte, a length byte
# and the record's bytes after its header (fuzz/form_render_fuzz.cpp); kind
# 24 a well-formed field (flags, type, choices cut at zero bytes).
python3 - "$seeds" <<'PY'
import sys
seeds = sys.argv[1]
def piece(kind, body=b""):
    return bytes([kind, len(body)]) + body
def field(flags, kind, choices=b""):
    return piece(24, bytes([flags, kind]) + choices)
text = lambda t: piece(22, bytes(4) + t)
runs = {
    "f1": field(1, 0, b"Red|r\0Green|a\0Blue") + text(b"View"),
    "f2": piece(7) + field(2, 1, b"a\0b\0c") + piece(1, bytes([0, 0, 0, 6]) + bytes(12)) + piece(8) + text(b"after"),
    "f3": field(4, 0) + piece(2, bytes([5, 0]) + bytes(10) + b"hint!")
          + piece(3, bytes(6) + bytes([0x40, 0x0B, 0x68, 0x01]) + bytes(22)) + piece(23),
    "f4": piece(11, bytes([28, 0]) + bytes(10)) + field(0, 0) + piece(12) + piece(9) + field(4, 1) + piece(10),
    "f5": piece(0, bytes(36)) + piece(13, bytes(4) + bytes([2, 0, 1, 0]) + b"11" + bytes([3, 0, 3, 0]) + b"OneTwo"),
    "f6": piece(18) + piece(20, bytes(40)) + piece(14, bytes(40)) + piece(15, bytes(42)) + piece(17) + piece(19),
}
for name, run in runs.items():
    open(f"{seeds}/forms/{name}", "wb").write(run)
PY
# Zip archives Python writes of files of the mail corpus: stored and
# deflated entries, a folder entry, a sub-folder and a non-ASCII name.
mkdir -p "$seeds/zips"
python3 - "$corpus" "$seeds/zips" <<'PY'
import glob, sys, zipfile
corpus, out = sys.argv[1], sys.argv[2]
files = sorted(f for f in glob.glob(corpus + "/mail/**/*.eml", recursive=True))[:24]
for n in range(0, len(files), 3):
    with zipfile.ZipFile("%s/z%02d.zip" % (out, n // 3), "w") as archive:
        archive.writestr(zipfile.ZipInfo("mail/"), b"")
        for i, path in enumerate(files[n:n + 3]):
            data = open(path, "rb").read()[:20000]
            method = zipfile.ZIP_STORED if i == 0 else zipfile.ZIP_DEFLATED
            name = ["mail/a.eml", "mail/sub/b.eml", "mail/caf\u00e9.eml"][i]
            archive.writestr(zipfile.ZipInfo(name), data, compress_type=method)
PY
# AppendHTML (fuzz/append_html_fuzz.cpp): a road byte, the options line,
# then a zip package Python writes of an HTML part of the mail corpus (road
# 0), or the part itself as text (1) or as a file (2).
mkdir -p "$seeds/htmlroads"
python3 - "$corpus" "$seeds/htmlroads" <<'PY'
import email, glob, io, sys, zipfile
corpus, out = sys.argv[1], sys.argv[2]
n = 0
for path in sorted(glob.glob(corpus + "/mail/**/*.eml", recursive=True)):
    if n >= 8:
        break
    msg = email.message_from_bytes(open(path, "rb").read())
    for part in msg.walk():
        if part.get_content_type() != "text/html" or n >= 8:
            continue
        page = (part.get_payload(decode=True) or b"")[:60000]
        charset = part.get_content_charset() or ""
        options = ("charset=" + charset if charset else "").encode()
        image = io.BytesIO()
        with zipfile.ZipFile(image, "w") as archive:
            archive.writestr("site/", b"")
            archive.writestr("site/index.htm", page, compress_type=zipfile.ZIP_DEFLATED)
            archive.writestr("site/logo.gif", b"GIF89a", compress_type=zipfile.ZIP_STORED)
        for road, payload in ((0, image.getvalue()), (1, page), (2, page)):
            open("%s/r%d_%02d" % (out, road, n), "wb").write(bytes([road]) + options + b"\n" + payload)
        n += 1
PY
# Item lists of data exports: a format byte, the list, then the name, type,
# length and formula texts of field definitions, each ended by 0x01.
mkdir -p "$seeds/itemlists"
printf '\000Subject, @Created=Created, !Hello, #DB=Database, Body[Table 1#Rows;$Width;%%Height]{T80}, a/b=c/d\001Title\001Integer\00110\001Subject\001$$Total\001HTML\001\001Amount' > "$seeds/itemlists/i1"
printf '\001xmlData, 2nd, Body[:none], Body2[>Begin><End<]{N0;100}, Total{N100;5}\001Tbl\001\00180\001Body[Table 1#Rows!$Width]' > "$seeds/itemlists/i2"
printf '\002@ChunkStr("Table 1"), Subject=Title, $Revisions, Price{SBA}\001Greeting\001Literal\001\001Hello there' > "$seeds/itemlists/i3"
printf '%s\n' 'figures AND north' '"full report" OR (lunch AND NOT friday)' 'zanz*' |
  split -l 1 - "$seeds/query/q"
# NDL texts: a choice byte, then server, file hint, anchor, a note link's
# 40 bytes and a view override, each ended by 0x01, then attachment names,
# each behind a length byte and ended by 0x02.
mkdir -p "$seeds/ndl"
python3 - "$seeds/ndl" <<'PY'
import struct, sys
link = struct.pack("<II", 0x004F8E1C, 0x85257A2B) + bytes(range(0x10, 0x20)) + bytes(range(0x40, 0x50))
names = b"\x00Link1.ndl\x02\x00link12.NDL\x02\x01Report 10000.ndl\x02\x04a.ndl.txt\x02"
seeds = {
    "n1": b"\x01Hub\x01Mail\\Sales.nsf\x01\x01" + link[:8] + b"\x01\x01" + names,
    "n2": b"\x00\x01Q&A \"2024\" <draft>\x01\x01" + link[:24] + b"\x01($All)\x01",
    "n3": b"\x03Hub\n<HINT>x\x01h\x01top\x01" + link + b"\x01V<1>\x01" + names,
}
for name, data in seeds.items():
    open(f"{sys.argv[1]}/{name}", "wb").write(data)
PY
# Doclink bodies: a choice byte (output type, settings), the length of a
# "$Links" value of two entries and the value, then the body's records: each
# link form of the replacer, and run08 of the corpus (a bracketed link group).
mkdir -p "$seeds/doclinks"
python3 - "$seeds/doclinks" "$corpus" <<'PY'
import glob, struct, sys
out, corpus = sys.argv[1], sys.argv[2]
def rec(sig, body):
    r = struct.pack("<HH", sig, len(body) + 4) + body
    return r + b"\0" * (len(r) & 1)
def brec(sig, body):
    r = bytes([sig, len(body) + 2]) + body
    return r + b"\0" * (len(r) & 1)
doc = struct.pack("<II", 0x004F8E1C, 0x85257A2B) + struct.pack("<8I", 1, 2, 3, 4, 5, 6, 7, 8)
view = doc[:24] + bytes(16)
links = struct.pack("<H", 2) + view + doc
texts = b"Report\0CN=Srv/O=Org\0\0"
text = lambda t: rec(0xFF85, b"\x01\0\0\x0a" + t)
hotspot = lambda t, f: rec(0xFFAD, struct.pack("<HIH", t, f, 0))
begin = lambda e: brec(0xDD, struct.pack("<HH", 0, e))
end = lambda e: brec(0xDE, struct.pack("<HH", 0, e))
link = lambda i: rec(0xFF91, struct.pack("<H", i) + texts)
export = rec(0xFF92, doc + texts)
resource = rec(0xFFF6, struct.pack("<IHHHHH", 2, 2, 1, 0, 3, 0) + bytes(8) + b"Srv" + doc)
bodies = {
    "bare": text(b"a") + export + text(b"b") + link(1),
    "brackets": begin(0xFF92) + export + text(b"Quarterly") + end(0xFF92),
    "hotspot": hotspot(11, 8) + text(b"Doc") + link(0) + brec(0xAE, b"") + text(b"x"),
    "resource": hotspot(32, 0) + resource + text(b"View") + brec(0xAE, b""),
    "open": text(b"open") + begin(0xFF92) + text(b"never closed"),
}
for n, (name, body) in enumerate(bodies.items()):
    data = bytes([n * 0x25 & 0xFF]) + struct.pack("<H", len(links)) + links + body
    open(f"{out}/{name}", "wb").write(data)
for path in sorted(glob.glob(corpus + "/notes-cd/carved/apiug/run08-*.cd")):
    open(f"{out}/run08", "wb").write(b"\x08" + struct.pack("<H", len(links)) + links + open(path, "rb").read())
PY
# Chunk definitions (an option byte for the text finder, the definition, a
# NUL, then a text run and after 0xFF the text searched in it), and colour
# texts and font specs (two specs split at a line end; from 12 bytes on the
# first bytes are also read as a font id and a colour).
mkdir -p "$seeds"/{chunkdefs,colorfonts}
python3 - "$seeds" <<'PY'
import sys
seeds = sys.argv[1]
chunkdefs = [
    (0x00, b"Table 1; Row 2-3", b"Quarterly figures", b"fig"),
    (0x01, b"Everything", b"Lunch on Friday?", b"Fri*"),
    (0x12, b"Section 'Summary' 2", b"The summary of it", b"SUMMARY"),
    (0x26, b"Text \"Hello, World\" 1", b"Hello, World and more", b"world"),
    (0x38, b"Field Starts |Sub| 2", b"Caf\xc3\xa9 au lait", b"cafe"),
    (0x49, b"Table 1,3,5-7; Column 2;;", b"a b c a b c", b"b c"),
    (0x50, b"Inside Table 2; Starts With Table 1; Ends With Table *", b"abc", b""),
    (0x07, b"Before Button 4294967295", b"x" * 40, b"x*x"),
]
for n, (options, definition, run, search) in enumerate(chunkdefs):
    open(f"{seeds}/chunkdefs/c{n}", "wb").write(bytes([options]) + definition + b"\0" + run + b"\xff" + search)
colorfonts = [
    b"Arial 12 Bold RGB255,0,0", b"BLUE +UNDERLINE", b"Helvetica, sans-serif\nPlain 10pt",
    b"COLOR12 BOLD\n-ITALIC HIGHLIGHTYELLOW", b"+SUPERSCRIPT -SHADOW", b"rgba(0,0,255,0.05)",
    b"green", b"#FF8000", b"Arial Black 12\nWingdings 2", b"\x01\x00\x0a\x0a\x03\x00\x00\x00\x10\x00\x02\x00",
]
for n, text in enumerate(colorfonts):
    open(f"{seeds}/colorfonts/f{n}", "wb").write(text)
PY

# Layout regions and layers: pieces of a kind byte, a length byte and the
# record's body (a text element with its text, a field element with a
# keyword record, the layout end, then a layer's header and content).
mkdir -p "$seeds/layouts"
python3 - "$seeds/layouts" <<'PY'
import struct, sys
def piece(kind, body): return bytes([kind, len(body)]) + body
def element(x, y, w, h): return struct.pack("<2xHHHHI2xHBBBxI16x", x, y, w, h, 0x0A000001, 1, 255, 255, 255, 0x20000000)
def length(value, unit): return struct.pack("<H6xdB7x", 0, value, unit)
keyword = struct.pack("<IHH", 0x0A000001, 2, 1) + b"01\0\0" + struct.pack("<HH", 5, 6) + b"Red|r Blue|b"
layer = (piece(8, bytes(16)) + piece(12, struct.pack("<6H10x", 7, 0, 0, 0, 0, 0) + b"Layer_1") +
         piece(9, b"\1\0" + struct.pack("<I", 1) + length(81, 2) + length(95, 2) + bytes(64)) +
         piece(10, bytes(6) + length(295, 2) + length(161, 2) + bytes(112)) +
         piece(15, b"") + piece(17, struct.pack("<I", 0x0A000001) + b"in the layer") + piece(7, b"\0\0\x6c\0"))
open(sys.argv[1] + "/l1", "wb").write(
    piece(1, element(3375, 606, 1921, 289)) + piece(17, struct.pack("<I", 0x0A000001) + b"I am layout text") +
    piece(15, b"") + piece(2, element(7740, 936, 1500, 300)) + piece(13, keyword) + piece(5, bytes(16)) + layer)
open(sys.argv[1] + "/l2", "wb").write(layer * 3 + piece(7, b"\0\0\x6c\0") * 3)
PY

# Collections following $Links: a choice byte, the title, category and
# option texts, then a $Links value (its count and 40-byte entries, whose
# first byte picks a document when the choice's bit 0 is set).
mkdir -p "$seeds/links"
python3 - "$seeds/links" <<'PY'
import struct, sys
entry = lambda pick: bytes([pick]) + bytes(39)
runs = {
    "k1": b"\x01Subject\x01C1\x01C2\x01TitleSort=desc,num\x01" + struct.pack("<H", 3) + entry(1) + entry(2) + entry(4),
    "k2": b"\x07@Left(Subject;3)\x01@Left(C1;1)\x01@Right(C2;1)\x01Cat1Sort=no Cat2Sort=desc AllowBlanks=No\x01"
          + struct.pack("<H", 9) + entry(3),
    "k3": b"\x08\x01\x01\x01Sort=No\x01" + struct.pack("<H", 2),
    "k4": b"\x31Subject\x01C1\x01C2\x01Charset=UTF-8 ISODate=2 TitleSort=case\x01" + struct.pack("<H", 1) + entry(0)[:20],
    "k5": b"\x00Subject\x01\x01\x01\x01" + struct.pack("<H", 1) + bytes(40),
}
for name, run in runs.items():
    open(sys.argv[1] + "/" + name, "wb").write(run)
PY

# Selections: a choice byte, then the selection, key and option texts
# (the road is the choice's bits 0-1: view, formula, full text, key lookup).
mkdir -p "$seeds/select"
python3 - "$seeds/select" <<'PY'
import sys
runs = {
    "s1": b"\x00By Subject\x01\x01ReportInterval=2\x01",
    "s2": b"\x00By Category\x01Finance\x01MaxToInclude=1\x01",
    "s3": b"\x08subject\x01ID:NT%08X\x01LateBinding=Yes RestrictToForm=Memo\x01" % 0x10A,
    "s4": b"\x01SELECT Form = \"Memo\" & @Contains(Subject; \"e\")\x01\x01MaxToAdd=2\x01",
    "s5": b"\x05SELECT @All\x01\x01\x01",
    "s6": b"\x02budget OR (apple AND pie*)\x01\x01\x01",
    "s7": b"\x13By Subject\x01Budget review\x01\x01",
    "s8": b"\x03SELECT Subject = \"apple pie\"\x01\x01\x01",
    "s9": b"\x04Inbox\x01\x01LateBinding=Yes\x01",
}
for name, run in runs.items():
    open(sys.argv[1] + "/" + name, "wb").write(run)
PY

# The generators, the per-note converter and chunk edits take each rich-text
# seed behind the choices their input begins with; the platform's message
# takes the From, To, Cc and Subject of every mail of the corpus as items.
mkdir -p "$seeds"/{generate,memos,edits,emlitems,calendar,exportnotes,memoheaders}
python3 - "$corpus" "$seeds" <<'PY'
import email, email.policy, glob, os, sys
corpus, seeds = sys.argv[1], sys.argv[2]
options = [b"", b"AddNewlines=No", b"MakeURLHotspots=Yes", b"PreserveSpaces=Yes CharsetNum=171",
           b"Translation=Yes CharsetNum=171", b"AddNewlines=CRLF UseXMLEntities=Yes"]
definitions = [b"Everything", b"Text 1", b"Paragraph 2", b"Table 1", b"Section 1", b"Link 1",
               b"Table 1; Row 2", b"Table *; Column 2", b"Inside Table 1", b"After Table 1",
               b"Outside Section 1", b"Ends With Paragraph 3", b"StylizedText Font 'Arial' *",
               b"Text Substr 'e' 2", b"BulletList *", b"Before Table 1; Text 2"]
arguments = [b"Bold", b"BorderStyle=None", b"hello world", b"", b"Justify=center", b"e"]
bodies = sorted(f for f in glob.glob(seeds + "/richtext/*") if not f.endswith(".cdt"))
for n, path in enumerate(bodies):
    body = open(path, "rb").read()
    name = os.path.basename(path)
    open(f"{seeds}/generate/{name}", "wb").write(bytes([n % 6]) + options[n % len(options)] + b"\0" + body)
    open(f"{seeds}/memos/{name}", "wb").write(
        bytes([n % 8]) + b"Ada Lovelace <ada@example.com>\x01CN=Bob Stone/O=Acme\x01Memo %d\x01" % n + body)
    open(f"{seeds}/calendar/{name}", "wb").write(
        bytes([n % 64]) + b"Meeting %d: plan, budget\x01Room 4; B\x01Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern\x01"
        b"Budget, 2024\x02Planning\x01CN=Anna Berg/O=Acme\x01CN=Bob Stone/O=Acme\x02bob@example.com\x01"
        b"uid-%d\x01" % (n, n) + body)
    open(f"{seeds}/edits/{name}", "wb").write(
        bytes([n % 30]) + definitions[n % len(definitions)] + b"\0" + arguments[n % len(arguments)] + b"\0" + body)
    open(f"{seeds}/edits/{name}-repair", "wb").write(
        bytes([240 + n % 4]) + definitions[n % len(definitions)] + b"\0" +
        [b"", b"x", b"left=1 top=1 right=9 bottom=9", b"Mail", b"EliminateCheckmarkList=Yes"][n % 5] +
        b"\0" + body)
    open(f"{seeds}/edits/{name}-simple", "wb").write(
        bytes([224 + n % 16]) + definitions[n % len(definitions)] + b"\0" +
        [b"\x01\x01\x02\x02", b"\x02\x03", b"e\x01", b"\x05e", b"\x02City",
         b"\x18RowCycleMilliseconds=100", b"Bold Red", b"Justify=center"][n % 8] + b"\0" + body)
    # SetImageHotspot (even bytes from 214) and ChangeDoclinks (odd): texts
    # split at \x01.
    open(f"{seeds}/edits/{name}-areas", "wb").write(
        bytes([214 + n % 10]) + definitions[n % len(definitions)] + b"\0" +
        [b"FORMULA\x01@URLOpen(\"http://example.com/a\")\x01left=1 top=1 right=9 bottom=9\x01rect",
         b"1122334455667788\x01\x01\x01New\x01hub\x01\x01\x01\x01\x01srv1\x01top",
         b"formula\x011 +\x01NumPoints=2 x1=1 y1=1 x2=5 y2=5\x01poly",
         b"\x01*NONE*\x01*none*\x01*NONE*\x01\x01\x0101234567:89ABCDEF",
         b"JAVASCRIPT\x01\x01CommonJavaScript=Yes\x01circle",
         b"\x01\x01\x01\x01\x01\x01\x01\x01Mail\x01\x01end"][n % 6] +
        b"\0" + body)
    # The element maintenance (bytes from 248): name or find text, options
    # or replacement, scope, split at \x01.
    open(f"{seeds}/edits/{name}-maintain", "wb").write(
        bytes([248 + n % 8]) + definitions[n % len(definitions)] + b"\0" +
        [b"renamed.pdf\x01HorizIcon=yes PrefixText=a SuffixText=b",
         b"report 2024.txt\x01IconFont='Bold 9pt'",
         b"\x01FileIcon=x", b"\x01", b"Body\x01x", b"BODY",
         b"e\x01E\x01NONTEXT TEXT", b"the\x01\x01EVERYTHING"][n % 8] +
        b"\0" + body)
n = 0
for path in sorted(glob.glob(corpus + "/mail/**/*.eml", recursive=True)):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.compat32)
    fields = []
    for name in ("From", "To", "Cc", "Subject"):
        value = message.get(name, "")
        raw = value.encode("utf-8", "surrogateescape") if isinstance(value, str) else b""
        fields.append(b"\0" + raw)  # as a text item
    open("%s/emlitems/%03d" % (seeds, n), "wb").write(b"\x01".join(fields))
    # The export's note: its Subject, a form and two zones by turns.
    forms = [b"Memo", b"Appointment", b"appointment", b"Task", b"JournalEntry", b"", b"STMeeting"]
    zones = [b"Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern", b"Z=-1$DO=1$ZN=" + b"W" * 45, b"no zone", b""]
    subject = message.get("Subject", "")
    subject = subject.encode("utf-8", "surrogateescape") if isinstance(subject, str) else b""
    open("%s/exportnotes/%03d" % (seeds, n), "wb").write(
        bytes([n % 256]) + subject + b"\x01" + forms[n % len(forms)] + b"\x01" + zones[n % len(zones)] +
        b"\x01" + zones[(n + 1) % len(zones)] + b"\x01")
    # The memo header's items: a capacity, the choices, then Logo,
    # Subject, From and the three lists (the mail's To and Cc entries).
    def raw(name):
        value = message.get(name, "")
        return value.encode("utf-8", "surrogateescape") if isinstance(value, str) else b""
    logos = [b"", b"StdNotesLtr25", b"../../x", b"a'b\"c<d>", b"L" * 300]
    capacity = [65535, 400, 2000, 9000][n % 4]
    open("%s/memoheaders/%03d" % (seeds, n), "wb").write(
        bytes([capacity & 0xFF, capacity >> 8, n % 8]) + logos[n % len(logos)] + b"\x01" + raw("Subject") +
        b"\x01" + raw("From") + b"\x01" + raw("To").replace(b",", b"\x02") + b"\x01" +
        raw("Cc").replace(b",", b"\x02") + b"\x01" + raw("To") + b"\x01")
    n += 1
PY

# Style sheets and style attributes of the HTML seeds (fuzz/css_fuzz.cpp:
# a choice byte, the sheet, 0x01, an attribute's text), and a few made up.
mkdir -p "$seeds/css"
python3 - "$seeds" <<'PY'
import glob, re, sys
seeds = sys.argv[1]
n = 0
for path in sorted(glob.glob(seeds + "/html/*")):
    page = open(path, "rb").read()[1:]
    sheets = re.findall(rb"(?is)<style[^>]*>(.*?)</style>", page)
    styles = re.findall(rb"(?is)style\s*=\s*[\"']([^\"']*)", page)
    if not sheets and not styles:
        continue
    open("%s/css/%03d" % (seeds, n), "wb").write(
        bytes([n & 0xFF]) + b"\n".join(sheets)[:60000] + b"\x01" + (styles[0] if styles else b""))
    n += 1
made = [
    b"\0p{color:red} p{margin:0} #a{x:1} .c{y:2} div p{z:3} p:before{color:blue}\x01margin: 1px 2px; border: 1px solid #f00",
    b"\1@media print { p {x:1} div {x:2} } <!-- b {x:1} --> /* c {x:1}\x01background: url(a.gif) no-repeat top left",
    b"\0h1{font: italic bold 12pt 'Gill Sans', serif} a{color:#123456} pre{font-size:2pc}\x01font-size: 99999px; font-family: 'a;b'",
]
for i, text in enumerate(made):
    open("%s/css/m%d" % (seeds, i), "wb").write(text)
PY

# File resources: a connector choice, an element name, 0x01, then the
# "$FileData" values of the DXL corpus (items split at 0x02) and made-up
# ones (an odd segment and its padding, a segment whose data size passes it).
mkdir -p "$seeds/fileresources"
python3 - "$corpus" "$seeds/fileresources" <<'PY'
import base64, glob, re, struct, sys
corpus, out = sys.argv[1], sys.argv[2]
names = [b"Contact", b"hdr", b"Welcome", b"Signature", b"Logo", b"Frames", b"notes.txt", b"home", b"banner.XSP"]
n = 0
for path in sorted(glob.glob(corpus + "/notes-cd/dxl/**/*", recursive=True)):
    try:
        text = open(path, "rb").read()
    except IsADirectoryError:
        continue
    values = re.findall(rb"<item name='\$FileData'[^>]*>\s*<rawitemdata type='1'>([^<]*)<", text)
    if not values:
        continue
    data = b"\x02".join(base64.b64decode(v) for v in values)
    open("%s/d%02d" % (out, n), "wb").write(bytes([n * 37 & 0xFF]) + names[n % len(names)] + b"\x01" + data)
    n += 1
seg = lambda length, size, data: struct.pack("<HIHHII", 0x60, length, size, size + (size & 1), 0, 0) + data
open(out + "/m1", "wb").write(b"\x06notes.txt\x01" + seg(23, 5, b"abcde") + b"\0" + seg(20, 2, b"fg"))
open(out + "/m2", "wb").write(b"\x07home\x01" + seg(22, 10, b"abcd"))
open(out + "/m3", "wb").write(b"\xc9" + b"n" * 300 + b"\x01" + seg(18, 0, b"") + b"\x02" + seg(19, 1, b"z"))
PY

# Graphics, image maps, popups and hypertext links (fuzz/link_map_builders_fuzz.cpp):
# a choice byte, then the graphic's options, the area's shape, coordinates and
# options, the popup text and the link's options, each ended by a NUL.
mkdir -p "$seeds/builders"
printf '\003ImageWidth=120 AltText=a WrapText=WRAP_FLOAT_LEFT ImageHTMLClass=|big|\000rect\0001,2,30,40\000TabIndex=2 HotspotHTMLTitle=t\000the popup\000Anchor=x ID=i Class=WikiLink$3 Title=$1\000' > "$seeds/builders/b1"
printf '\022Caption=c CaptionPosition=Center BorderStyle=SOLID\000poly\0000,0,10,0,10,10,0,0\000\000p\000Style=Highlight Hotspot=Mouseover\000' > "$seeds/builders/b2"
printf '\010ImageHTMLTitle=x LoadType=Deferred\000circle\00010,10,5\000NumPoints=2 x1=1 y1=2\000\000\000' > "$seeds/builders/b3"
printf '\025WrapText=ALIGN_TOP\000poly\000\000NumPoints=3 x1=1 y1=2 x2=-5 y3=9\000x\000Title=$2\000' > "$seeds/builders/b4"
printf '\001\000default\000\000left=5 width=-5 top=50\000\000\000' > "$seeds/builders/b5"
# The table and field builders: a choice byte, a count byte, then texts
# ended by NUL (table options and column texts, or a field's arguments and
# its event texts).
mkdir -p "$seeds"/tablefields
python3 - "$seeds" <<'PY'
import sys
seeds = sys.argv[1]
made = [
    b"\x00\x0e" + b"TableWidth=FIT_TO_WINDOW RowDisplay=TABBED TableName=Plan\0TabLabel=One Text=a Width=2\0Width=50px\0b",
    b"\x10\x13" + b"CellBorder=SD BorderStyle=SOLID TabFont='Bold 9pt' TabIndent=0.5 HideFormula='1=1'\0Text=x CellColor=red TextFont=blue\0CellHTMLClass=c Width=25%",
    b"\x08\x07" + b"TableMarginLeft=0.5 RowCycleMilliseconds=500 RowDisplay=ANIMATED Transition=ONCE\0plain\0BackgroundImage=logo.gif",
    b"\x01\x00" + b"Amount\0Number\0Computed\0@Sum(1;2)\0\0A sum\0NumberFormat=Currency CurrencySymFollows=Yes OSStyle=Native Width=20\0LotusScript:Entering:Print 1\0Javascript:OnClick:alert(1)",
    b"\x05\x01" + b"Colour\0Dialog list\0Editable\0\0red,,green,\0\0ChoiceStyle=LIST KeywordBorder=Single Multiple=Yes DisplayDelimiter=NEWLINE FieldHTML FieldHTMLClass=k",
    b"\x03\x02" + b"When\0Date/Time\0\0\0\0\0DTTimeDisplay=HMS DTMonthFormat=MMM DateFormat=MMDD TimeStyle=Calendar\0Javascript:OnWhatever:x\0LotusScript:Exiting:Sub Exiting(Source As Field)\nEnd Sub",
]
for i, text in enumerate(made):
    open("%s/tablefields/m%d" % (seeds, i), "wb").write(text)
PY
# Pictures into rich text (graphic_import_fuzz): the first byte picks the
# form, the second the image type. Image parts of the mail corpus as image
# bytes; rich-text seeds as CD files (a type word before their records);
# the same records as a stored graphic object of one segment.
mkdir -p "$seeds/pictures"
python3 - "$corpus" "$seeds" <<'PY'
import email, glob, os, struct, sys
corpus, seeds = sys.argv[1], sys.argv[2]
n = 0
kinds = {"image/gif": 1, "image/jpeg": 2, "image/png": 3}
for path in sorted(glob.glob(corpus + "/mail/**/*", recursive=True)):
    if not os.path.isfile(path) or n >= 24:
        continue
    try:
        msg = email.message_from_bytes(open(path, "rb").read())
    except Exception:
        continue
    for part in msg.walk():
        kind = kinds.get(part.get_content_type())
        data = part.get_payload(decode=True) if kind else None
        if data:
            open("%s/pictures/img%03d" % (seeds, n), "wb").write(bytes([0, kind]) + data[:200000])
            n += 1
for i, path in enumerate(sorted(glob.glob(seeds + "/richtext/*"))[:12]):
    records = open(path, "rb").read()[:60000]
    records += b"\0" * (len(records) & 1)
    open("%s/pictures/cd%03d" % (seeds, i), "wb").write(bytes([1, 1]) + b"\x01\x00" + records)
    open("%s/pictures/obj%03d" % (seeds, i), "wb").write(
        bytes([2, 0]) + struct.pack("<HH", 1, len(records) + 2) + b"\x01\x00" + records)
PY

declare -A seed_dir=(
  [record_loader_fuzz]=richtext [census_fuzz]=richtext [canon_fuzz]=richtext [cdtext_fuzz]=richtext [item_value_fuzz]=items
  [dxl_fuzz]=dxl [json_import_fuzz]=json [mime_parts_fuzz]=text [formula_fuzz]=formula [optstring_fuzz]=options
  [render_options_fuzz]=render [fulltext_query_fuzz]=query [lmbcs_fuzz]=text [escape_fuzz]=text
  [mail_address_fuzz]=text [bitmap_gif_fuzz]=bitmaps [mime_headers_fuzz]=text [html_cleaner_fuzz]=html [html_lookup_fuzz]=html [html_import_fuzz]=html [css_fuzz]=css
  [table_render_fuzz]=tables [render_records_fuzz]=richtext [render_generate_fuzz]=generate
  [note_convert_fuzz]=memos [chunk_edit_fuzz]=edits [eml_message_fuzz]=emlitems [attachment_disk_fuzz]=attach
  [mime_related_fuzz]=richtext [mime_json_fuzz]=richtext [router_hook_fuzz]=memos [mime_attachments_fuzz]=mimeattach
  [ics_fuzz]=calendar [view_design_fuzz]=views [form_render_fuzz]=forms [layout_render_fuzz]=layouts
  [export_note_fuzz]=exportnotes [memo_header_fuzz]=memoheaders [ndl_text_fuzz]=ndl [doclink_replace_fuzz]=doclinks
  [chunkdef_fuzz]=chunkdefs [colorfont_fuzz]=colorfonts [zip_storage_fuzz]=zips)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
seed_dir[collection_links_fuzz]=links
seed_dir[collection_select_fuzz]=select
seed_dir[html_table_import_fuzz]=html
seed_dir[item_list_fuzz]=itemlists
seed_dir[file_resource_fuzz]=fileresources
seed_dir[mime_to_richtext_fuzz]=text
# Context-marker texts, one a line: good and forged handles and ids.
mkdir -p "$seeds/markers"
printf '%s\n' '[<!--$hNote=123-->]' '[<!--$hDB=65536$unid=00000000000000000000000000000000-->x]' \
  'plain text' '[<!--$hDB=0$unid=zz-->]' \
  '[<!--$hDB=4294967296$unid=0123456789ABCDEF0123456789ABCDEF-->a]' > "$seeds/markers/forms"
seed_dir[context_marker_fuzz]=markers
seed_dir[link_map_builders_fuzz]=builders
# Hotspots (fuzz/hotspot_attachment_builders_fuzz.cpp): a choice byte, then
# the kind text, the code, the label and the options, each ended by a NUL.
mkdir -p "$seeds/hotspots"
printf '\004BUTTON FORMULA\000@Prompt([Ok]; "a"; "b")\000OK\000ButtonWidth=30 ButtonFit=Minimum TextFont=\047Bold 14pt\047\000' > "$seeds/hotspots/h1"
printf '\023BUTTON LOTUSSCRIPT\000Print 1\000Go\000Sign=No ButtonWrap=No\000' > "$seeds/hotspots/h2"
printf '\040ACTION JAVASCRIPT\000alert(1)\000click\000HotspotHTML HotspotHTMLID=x HotspotHTMLClass=c\000' > "$seeds/hotspots/h3"
printf '\001POPUP TEXT\000the popup\000word\000LeaveHotspotUnfinished=Yes Target=_top\000' > "$seeds/hotspots/h4"
printf '\060COMPUTEDTEXT\000@Now\000\000AddBorder=Yes\000' > "$seeds/hotspots/h5"
printf '\020ACTION\000All Documents\000Editor1\000CtlWidth=99999 Width=30 TextFont=\047Bold 14pt\047 Sub1Font=\04718pt\047 UNID=AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDD\000' > "$seeds/hotspots/h6"
printf '\022BUTTON\000\000Z=-530$DO=0\000xTimeZoneCtl=Yes Target=_top UseText=see Sign=No IconPtSize=1000\000' > "$seeds/hotspots/h7"
printf '\045BUTTON JAVASCRIPT\000alert(1)\000report.pdf\000CommonJavaScript=Yes HorizIcon=yes FileIcon=x AlreadyAttached=Yes\000' > "$seeds/hotspots/h8"
seed_dir[hotspot_attachment_builders_fuzz]=hotspots
seed_dir[table_field_builders_fuzz]=tablefields
seed_dir[export_values_fuzz]=items
seed_dir[graphic_import_fuzz]=pictures
seed_dir[epub_page_fuzz]=richtext
seed_dir[append_html_fuzz]=htmlroads
# Link matching (fuzz/link_matching_fuzz.cpp): a choice byte, then the text,
# the key documents' values (documents apart by 0x01), the result formula,
# the options and the reference (empty: the Keyword item), each ended by a NUL.
mkdir -p "$seeds/linkmatch"
printf '\000The cat sat on a concatenated cat.\nAlpha and Beta\000cat\001Alpha`Beta\000\000\000' > "$seeds/linkmatch/l1"
printf '\126a cat bobcat\000cat\001bob\000"<" + Note + ">"\000\000' > "$seeds/linkmatch/l2"
printf '\104catalog cats\000cat`cats\000Note\000Separator=;\000' > "$seeds/linkmatch/l3"
printf '\345concatenate\000cat\000@Text(1;2)\000MinLength=1 MatchFont=Bold\000' > "$seeds/linkmatch/l4"
printf '\105the cat\000cat\000URL\000Hotspot=POPUP\000' > "$seeds/linkmatch/l5"
printf '\002see [[Page]] and a cat\000cat\000\000WikiDelimiters=[[]] Tag=t\000@Text(Keyword)\000' > "$seeds/linkmatch/l6"
printf '\206((Title|label)) cat\000cat`Title\000Note\000OneWayOnly=yes\000(Keyword\000' > "$seeds/linkmatch/l7"
printf '\006((Missing a"); @Command([X]); "|x)) and ((cat))\000cat\000\000Form=P\000\000' > "$seeds/linkmatch/l8"
printf '\006((cat#part one|shown)) x ((Gone|g)) ((cat))\000cat\000\000\000\000' > "$seeds/linkmatch/l9"
seed_dir[link_matching_fuzz]=linkmatch
seed_dir[describe_fuzz]=richtext
seed_dir[graphic_check_fuzz]=richtext
seed_dir[chunk_properties_fuzz]=richtext
seed_dir[element_properties_fuzz]=richtext
seed_dir[chunk_digest_fuzz]=richtext
# Table operations (fuzz/table_ops_fuzz.cpp): an operation byte, an argument
# ended by a NUL, then the stored records between the table's first cell and
# its end: three more cells of a 2 x 2 table, with a cell colour and a cell
# attribute record, for each operation.
mkdir -p "$seeds/tableops"
python3 - "$seeds/tableops" <<'PY'
import struct, sys
def cell(row, column, flags=0, span=(1, 1)):
    return bytes([0xA4, 18, row, column]) + struct.pack("<HHHBBHBBH", 1440, 2880, 0, 0x55, flags, 0, span[0], span[1], 0)
def text(t):
    n = 8 + len(t)
    return struct.pack("<HHI", 0xFF85, n, 0x0A000001) + t + b"\0" * (n & 1)
colour = bytes([0xD3, 8]) + struct.pack("<H", 1) + bytes([10, 20, 30, 0])
attributes = struct.pack("<HHHHHHHH", 0xFF7B, 30, 2, 0, 0, 0, 0, 2) + bytes(10) + b"idnm"
records = text(b"a") + cell(0, 1) + text(b"b") + colour + attributes + cell(1, 0) + text(b"c") + cell(1, 1) + text(b"d")
arguments = [b"", b"", b"RGB10,20,30", b"12N0", b"new-id", b"", b"RowCycleMilliseconds=5 TableName='x'",
             b"", b"Left", b"RowCycleMilliseconds", b"Reverse"]
for op, argument in enumerate(arguments):
    for column in (0, 0x80):
        open("%s/t%02d%s" % (sys.argv[1], op, "c" if column else ""), "wb").write(bytes([op | column]) + argument + b"\0" + records)
# Row copies of the first row (records 3 to 8): built anew behind the table,
# and copied as it stands.
for op in (11, 23):
    for column in (0, 0x80):
        open("%s/t%02d%s" % (sys.argv[1], op, "c" if column else ""), "wb").write(bytes([op | column]) + b"\x03\x05Text='new' TabLabel='t'\0" + records)
PY
seed_dir[table_ops_fuzz]=tableops
# Pictures (fuzz/html_image_import_fuzz.cpp): markup, then a NUL and a
# data: URL's payload; the first byte also picks the payload's image type.
mkdir -p "$seeds/htmlimages"
printf '%s' '<img src="cid:one@x" alt="a" width="50%" usemap="#m"><map name="M"><area shape="rect" coords="0,0,2,2" href="http://h/a"><area shape="circle" coords="1,1,1" onclick="x()"><area shape="poly" coords="0,0,2,0,1,2" href="b"></map>' > "$seeds/htmlimages/cid-map"
printf '%s' '<table><tr><td width="50"><img src="http://h/x.gif" usemap="#t">after</td></tr></table><map name="t"><area shape="default" href="http://h/d"></map><img src="./DIR/B.PNG" align="left" hspace="3" border="2"><img src="cid:_a_doclink"><img src="../a.gif" style="float:right;width:1e9px">' > "$seeds/htmlimages/table-zip"
printf '%s' '<v:shape><v:imagedata src="a.gif"></v:imagedata> <w:wrap type="square"></w:wrap></v:shape><img src="/x/xsp/.ibmmodres/persistence/DominoDoc-1/TWO@x.png" height="99999in">' > "$seeds/htmlimages/office-persistence"
printf 'G<img src="data:image/gif;base64,!!!">\000R0lGODdhAwACAIEAAMgKCgAAAAAAAAAAACwAAAAAAwACAAAIBgABCBwYEAA7' > "$seeds/htmlimages/data-gif"
printf 'A<img src="data:image/png,">\000iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAFUlEQVR4nGM8wcXFwMDAwMDAxAADABByAOAp6i43AAAAAElFTkSuQmCC' > "$seeds/htmlimages/data-png"
printf '%s' '<img src="/htmlimages.nsf/0/@U/$File/p.gif" alt="x"><img src="/htmlimages.nsf/0/@U/Body/1.1a?OpenElement&FieldElemFormat=gif" width="4"><img src="/__0123456789ABCDEF.nsf/logo.gif?OpenImageResource"><img src="/__0123456789ABCDEZ.nsf/logo.gif?OpenImageResource"><img src="/htmlimages.nsf/logo.gif?OpenImageResource">' > "$seeds/htmlimages/stored-objects"
printf '%s' '<img src="/etc/passwd"><img src="../../x.gif"><img src="$File/p.gif"><img src="./$File/x.png"><img src="$File/p.gif/p.gif?OpenElement" alt="it&#39;s"><img src="/htmlimages.nsf/$TQIV/key/$File/p.gif"><img src="/htmlimages.nsf/$File/key/$TQIV/p.gif"><img src="/htmlimages.nsf/0/0123456789ABCDEF0123456789ABCDEF/$File/p.gif"><img src="cid:logo.gif" alt="logo.gif from __0123456789ABCDEF0123"><img src="http://h/images/logo.gif">' > "$seeds/htmlimages/bad-srcs"
printf '\017%s' '<img src="/htmlimages.nsf/0/@U/$File/p.gif"><img src="/htmlimages.nsf/$TQIV/k/$File/p.gif">' > "$seeds/htmlimages/editor-preserve"
printf '%s' '<img src="/htmlimages.nsf/0/@U/Body/0.20?OpenElement&FieldElemFormat=gif" width="30" height="20" alt="New" align="middle" hspace="4" border="2"><img src="/htmlimages.nsf/0/@U/Body/0.a4?OpenElement&FieldElemFormat=gif" align="left" vspace="3"><img src="/htmlimages.nsf/0/@U/Body/0.a4?OpenElement&FieldElemFormat=gif" alt="it&#39;s &quot;q&quot;" style="border:3px solid red">' > "$seeds/htmlimages/field-graphics"
printf '%s' '<table><tr><td width="200000000000000000000"><img src="cid:one@x"></td><td style="width:99999999999999999999pt">b</td></tr></table>' > "$seeds/htmlimages/table-huge-widths"
seed_dir[html_image_import_fuzz]=htmlimages
# Links (fuzz/html_link_import_fuzz.cpp): an option byte, then the a
# element's href, name, title, target, style and content apart by NULs;
# "@U" stands for the scratch note's universal id.
mkdir -p "$seeds/htmllinks"
printf '\000notes:///0123456789ABCDEF/22222222111111114444444433333333/66666666555555558888888877777777#A%%20B\000n\000Plan\000_blank\000color:red;font-size:12px\000Link' > "$seeds/htmllinks/notes-icon-text"
printf '\000/__0123456789ABCDEF.nsf/0/66666666555555558888888877777777?OpenDocument\000\000\000\000\000doc <b>x</b><img src="/icons/doclink.gif">' > "$seeds/htmllinks/relative-doclink"
printf '\000/htmllinks.nsf/0/@U/$FILE/report.pdf\000\000\000\000\000<img src="/htmllinks.nsf/0/@U/$FILE/report.pdf.icon.gif" alt="report.pdf">' > "$seeds/htmllinks/file-path-icon"
printf '\004/htmllinks.nsf/0/@U/$File/report.pdf\000\000\000\000\000 report.pdf ' > "$seeds/htmllinks/editor-file-text"
printf '\000xsp/.ibmmodres/domino/OpenAttachment/htmllinks.nsf/@U/Body/report.pdf\000\000Report.pdf\000\000\000<span>r</span><img src="x.icon.gif">' > "$seeds/htmllinks/server-attachment"
printf '\003#sec\000sec\000\000main\000text-decoration:line-through\000go <a name="in"></a>on' > "$seeds/htmllinks/in-document"
printf '\000/htmllinks.nsf/$TQIV/k1/$File/report.pdf\000\000\000\000\000 the plan <img src="/icons/vwicn005.gif">' > "$seeds/htmllinks/keyed-file"
seed_dir[html_link_import_fuzz]=htmllinks
# Row copies and sorts (fuzz/rows_sort_fuzz.cpp): an operation byte, a
# chunk definition and an argument (a row or column byte, then cell texts
# apart by 0x01, a key kind or sort options), each ended by a NUL, then a
# rich-text seed.
mkdir -p "$seeds/rowsort"
python3 - "$seeds" <<'PY'
import glob, os, sys
seeds = sys.argv[1]
runs = [(0, b"Table 1", b"\x01"), (8, b"Table 1", b"\x00"), (1, b"Table 1; Row 2", b"\x00"),
        (9, b"Table 1", b"\x02"), (0, b"Table 1", b"\x01new\x01Text='x' TextFont='Bold 14pt'\x01CellColor=Red RowHeight=2in"),
        (2 | 64, b"Table 1; Row 1", b"\x00a\x01b"), (3, b"Paragraph *", b"TEXT"),
        (3 | 16 | 32, b"Paragraph *", b""), (4, b"Section *", b""), (3, b"Button *", b"BUTTON"),
        (5, b"Table 1", b"\x02SecondaryCol1=1 SecondaryReverse1=Yes TitleRows=2"),
        (5 | 64, b"Table 1", b"\x01SortBy=TabLabel"), (6, b"Table 1", b"SecondaryRow2=abc SecondaryNumeric2=yes"),
        (7, b"Table *", b""), (1, b"Paragraph 1", b"\x01")]
bodies = sorted(f for f in glob.glob(seeds + "/richtext/*") if not f.endswith(".cdt"))
for n, path in enumerate(bodies):
    op, definition, argument = runs[n % len(runs)]
    open("%s/rowsort/%s" % (seeds, os.path.basename(path)), "wb").write(
        bytes([op]) + definition + b"\0" + argument + b"\0" + open(path, "rb").read())
PY
seed_dir[rows_sort_fuzz]=rowsort
# Element property changes (fuzz/element_changes_fuzz.cpp): a choice byte,
# an option string ended by a NUL, then stored records (the carved runs).
mkdir -p "$seeds/elementchanges"
n=0
for f in "$seeds"/richtext/*; do
  [ $n -ge 24 ] && break
  case $((n % 4)) in
    0) printf '\377AltText=%s Caption="a b" CaptionPosition=Center CaptionFont=\047Bold 14pt RGB9,8,7\047 GraphicHTMLClass=c BorderStyle=SOLID BorderThickness=3\000' "$n" ;;
    1) printf '\042ZIndex=-9 Top=1in Left=50%% Width=auto Height=2em BackgroundRepeat=vert Scheme=fixed LayerHTMLID=l BackgroundImage=sky.gif Color=red HRHTMLStyle=x\000' ;;
    2) printf '\220Target=_blank ID=i Class=k Style=s Title=t Other=o Name=n BorderColor=blue BorderEffects=DROP_SHADOW OuterTop=9\000' ;;
    3) printf '\001GraphicHTML GraphicHTMLID=\047\047 Caption= AltText=\000' ;;
  esac > "$seeds/elementchanges/e$n"
  head -c 20000 "$f" >> "$seeds/elementchanges/e$n"
  n=$((n + 1))
done
seed_dir[element_changes_fuzz]=elementchanges
# Text substitution (fuzz/text_substitution_fuzz.cpp): a capacity (2 bytes,
# low first; 0x10 of the second asks for UTF-8 values), a choice byte, the
# value of the item V ended by a NUL, then
# the text with its references and chunk calls.
mkdir -p "$seeds/substitution"
printf '\310\000\000Ann\000Dear $$V, from $$Pre and $$Missing $$' > "$seeds/substitution/s1"
printf '\010\000\000a long value\000ab $$V' > "$seeds/substitution/s2"
printf '\000\001\010tab\there\000@ChunkStr(Text) = "x" | @ChunkNum(TextLen) > 3' > "$seeds/substitution/s3"
printf '\020\000\011q"b\\\000@chunkstr(Text)@ChunkStr(' > "$seeds/substitution/s4"
printf '\377\001\027\000@ChunkStr()@ChunkNum(Text@ChunkStr(Text)$$V$$' > "$seeds/substitution/s5"
printf '\006\000\004v\000abcde$$' > "$seeds/substitution/s6"
printf '\310\020\000caf\351 "\201\000<$$V> $$Pre' > "$seeds/substitution/s7"
seed_dir[text_substitution_fuzz]=substitution
# Watson answer units (fuzz/watson_units_fuzz.cpp): a choice byte (page
# mode, repetition, plain, pretty), then the body and iteration templates,
# the two header tags, the title and the subject, each ended by a NUL.
mkdir -p "$seeds/watson"
printf '\000<p>$$Subject</p>\000<p>$$Subject and $$Colors</p>\000none\000H3\000The title\000A subject\000' > "$seeds/watson/w1"
printf '\001<p>$$Subject</p>\000<p>$$Colors</p>\000\000h2\000<b>&"t"</b>\000x\000' > "$seeds/watson/w2"
printf '\006line one\000\000\000\000T\000tab\there\000' > "$seeds/watson/w3"
printf '\014a\tb"c/d\\e\013f\000$$$$$$Subject$$\000<script>\000 h1 x\000\000q"\\\000' > "$seeds/watson/w4"
printf '\027\000$$Subject\000NONE\000none\000\000\000' > "$seeds/watson/w5"
seed_dir[watson_units_fuzz]=watson
seed_dir[render_note_fuzz]=richtext
seed_dir[rich_text_render_fuzz]=richtext
# EPUB navigation (fuzz/epub_navigation_fuzz.cpp): a switch byte, the
# heading, the database's and the book's titles ended by NULs, then per
# document a level byte, a flag byte and its title (0x01 and 0x02 before its
# category's values) ended by a NUL; the titles are the mail corpus's
# subjects, held as HTML text.
mkdir -p "$seeds/navigation"
python3 - "$corpus" "$seeds/navigation" <<'PY'
import glob, json, sys
corpus, out = sys.argv[1], sys.argv[2]
subjects = []
def walk(o):
    if isinstance(o, dict):
        v = o.get("value")
        if o.get("name") == "subject" and isinstance(v, dict) and isinstance(v.get("Text"), str):
            subjects.append(v["Text"])
        for x in o.values():
            walk(x)
    elif isinstance(o, list):
        for x in o:
            walk(x)
for path in sorted(glob.glob(corpus + "/mail/**/*.json", recursive=True)):
    try:
        walk(json.load(open(path, encoding="utf-8")))
    except Exception:
        continue
def held(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").encode("utf-8")
for n, switches in enumerate([0x01, 0x03, 0x0D, 0x1F, 0x00, 0x21, 0x43, 0xE5]):
    seed = bytes([switches]) + b"R&D <notes>\0Mail & more\0A \"book\"\0"
    for i, subject in enumerate(subjects):
        words = subject.split(" ", 2)
        flags = (8 if i % 4 == 0 and n % 2 == 0 else 0) | (1 if i % 7 == 3 else 0) | (2 if i % 11 == 5 else 0)
        values = b"\x01" + held(words[0]) + (b"\x02" + held(words[1]) if len(words) > 1 and i % 3 else b"")
        seed += bytes([(i * n) % 5, flags]) + held(subject) + values + b"\0"
    open("%s/n%d" % (out, n), "wb").write(seed)
deep = bytes([0x1D]) + b"\0\0\0" + b"".join(bytes([i, 0]) + b"r%d &eacute;&#233;&bogus;\0" % i for i in range(40))
open(out + "/deep", "wb").write(deep)
PY
seed_dir[epub_navigation_fuzz]=navigation
if [ $# -eq 2 ]; then
  target=$1
  work="$build/runs/$target"
  mkdir -p "$work"
  cp -n "$seeds/${seed_dir[$target]:-none}"/* "$work/" 2>/dev/null || true
  exec "$build/fuzz/$target" -max_total_time="$2" -timeout="${QV_FUZZ_TIMEOUT:-1}" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/runs/$target-" "$work"
fi
# The targets run side by side, one per core; each one's log is kept, and
# the first to fail (in the order of the list) is reported with its log.
targets=()
for src in fuzz/*_fuzz.cpp; do
  target=$(basename "$src" .cpp)
  dir="$seeds/${seed_dir[$target]:-none}"
  # A target over no seeds would run the empty input alone and prove nothing.
  if [ -z "$(find "$dir" -type f -print -quit 2>/dev/null)" ]; then
    echo "fuzz: $target has no seeds (give it a folder in seed_dir above)"
    exit 1
  fi
  targets+=("$target")
done
run_target() {
  local target=$1 dir="$seeds/${seed_dir[$1]:-none}"
  if "$build/fuzz/$target" -runs=0 -timeout=10 -rss_limit_mb=2048 "$dir" >"$build/fuzz/$target.log" 2>&1; then
    echo 0 >"$build/fuzz/$target.status"
  else
    echo 1 >"$build/fuzz/$target.status"
  fi
}
rm -f "$build"/fuzz/*.status
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait
ran=0
for target in "${targets[@]}"; do
  if [ "$(cat "$build/fuzz/$target.status" 2>/dev/null)" != 0 ]; then
    echo "fuzz: $target failed over its seeds:"
    tail -40 "$build/fuzz/$target.log"
    exit 1
  fi
  echo "fuzz: $target ran over $(find "$seeds/${seed_dir[$target]:-none}" -type f | wc -l) seeds"
  ran=$((ran + 1))
done
echo "fuzz: $ran targets ran over their seeds without a fault"
