#!/usr/bin/env python3
"""Reads the renderer's outputs with real readers for the renderer tests.

Modes (FILE holds the text to read):
  boxes, chromium-boxes  positioned boxes, read by check_layout.py
  html FILE              html5lib: parse errors other than the missing
                         doctype, then the body text without white space
  html-contains FILE EXP html5lib as above over a document, then checks that
                         every text of the JSON list EXP appears in the body
                         text (white space removed) in order
  chromium-many DIR      headless Chromium loads every DIR/*.html through one
                         index page; prints a JSON object: file name -> body
                         text without white space (or "ERR ...")
  chromium-anchors DIR   as chromium-many, each page's value an object: "text"
                         (as above), "links" (the count of in-page links,
                         href "#...") and "unresolved" (the hrefs of those
                         whose target the browser finds no element for)
  chromium-colours DIR ID
                         as chromium-many, each page's value a list: per
                         text node inside the element with id ID (none
                         without one), its text without white space, its
                         computed colour and the background colour it stands
                         on (of the nearest element that has one; white
                         when none has)
  chromium-computed DIR SELECTOR PROPERTY
                         as chromium-many, each page's value a list: per
                         element the selector matches, in document order, its
                         text without white space and the computed value of
                         the CSS property (or "ERR ..." for a page that did
                         not load)
  chromium-choices DIR   as chromium-many, each page's value a list: per
                         select in document order ["select", its name, the
                         value the browser gives it, the text of the option
                         it shows], then per checked check box or radio
                         button ["checked", its name, its value]
  chromium-images DIR    as chromium-many, each page's value a list: per
                         image in document order [the first 40 characters
                         of its src as the browser reads it, its natural
                         width] (0 for a picture the browser cannot draw)
  chromium-console DIR   headless Chromium (one run, tests/support/
                         devtools_browser.py) loads every DIR/*.html in turn; prints a JSON
                         object: file name -> {"text": the body text without
                         white space (or "ERR ..."), "console": every error
                         the page's console got: console.error and assert
                         calls, uncaught exceptions, and the browser's own
                         error entries (a resource that failed to load, a
                         refused script)}
  html-many DIR [EXP]    html5lib over every DIR/*.html; prints a JSON object:
                         file name -> {"errors": [...], "text": ..., "missing":
                         [...]}, the texts of EXP (a JSON object: file name ->
                         list of texts) that do not appear in order
  tables-many DIR        html5lib over every DIR/*.html; prints a JSON object:
                         file name -> {"errors": [...], "tables": [...]}, each
                         table in the order of its start tag with its rows
                         (each a list of its cells' texts without white space)
                         and its col elements' style texts; the frame rows of
                         tabbed and caption tables (tab strips, caption
                         headers) and the tables inside them are left out
  cells-many DIR         as tables-many, each cell read by tinycss2 in place
                         of its text: its bgcolor and class attributes, its
                         background declarations and its four borders as the
                         declarations of its style attribute leave them
                         (see cell_style)
  grid-many DIR          html5lib over every DIR/*.html; prints a JSON object:
                         file name -> {"errors": [...], "grids": [...]}, per
                         table in the order of its start tag its grid as the
                         HTML table model lays it out (colspan and rowspan
                         taken): a list of rows, each a list of the texts of
                         the cells that cover its slots (null for a slot no
                         cell covers)
  merged-model DIR       html5lib over every DIR/NAME.html (NAME up to its
                         first "."), each table laid out as grid-many does,
                         against the grid a model of the stored records of
                         DIR/NAME.cd gives (see record_grids); prints a JSON
                         object: file name -> {"errors": [...], "grids": the
                         model's grids}, a grid that differs an error
  cell-colours DIR       html5lib over every DIR/NAME.html (NAME up to its
                         first ".") that has a DIR/NAME.cd, rendered with
                         the default CSS3=: the bgcolor of each cell against
                         what a model of the stored records of DIR/NAME.cd
                         gives (see cell_colours); prints a JSON object:
                         file name -> {"errors": [...], "coloured": the
                         cells the records colour, "palette": those the
                         model leaves to the palette, not compared}
  css-many DIR           tinycss2 over every DIR/*.html: each style attribute as
                         a declaration list and each style element as a style
                         sheet; prints a JSON object: file name -> list of
                         parse errors
  screenshots-many DIR    headless Chromium draws every DIR/*.html in a frame
                         of 900 x 200 pixels (one browser run) and saves
                         each frame's picture as DIR/NAME.png; prints a JSON
                         object: file name -> {"console": the errors the
                         page's scripts raised, "size": [width, height] of
                         the picture, "colours": how many colours it holds
                         (1: nothing was drawn)}
  epub DIR               every DIR/*.xhtml (whole XHTML documents) a chapter
                         of an EPUB 3 book, which epubcheck reads; without
                         epubcheck each document is read by xmllint. Prints a
                         JSON object: "checker" (the program that read them)
                         and "errors" (its error and warning lines)
  decode-many DIR        every DIR/NAME.qp (quopri) and DIR/NAME.b64 (base64)
                         decoded and compared with DIR/NAME.flat, line ends
                         ignored; prints a JSON object: file name -> "ok" or
                         where the texts part
  elements FILE TAG      html5lib over a fragment or document; prints a JSON
                         object: "errors" (parse errors but the doctype's) and
                         "elements": per TAG element in document order its
                         "attrs", its "text" without white space and the
                         texts of the i elements inside it ("italic")
  anchors FILE           html5lib over a fragment or document; prints a JSON
                         object: "errors" (parse errors but the doctype's),
                         "anchors" (per a element in document order its
                         attributes and its text without white space) and
                         "ids" (every id attribute); every href must be
                         parsed by urllib (exit 1 otherwise)
  fields-many DIR        html5lib over every DIR/*.html; prints a JSON object:
                         file name -> {"errors": [...], "text": ..., "controls":
                         [...]}, per select and fieldset in document order its
                         "tag", "attrs" and "choices" (each option or input
                         inside it with its "attrs" and its "label" text),
                         and per input or textarea outside them its "tag" and
                         "attrs"
  qp FILE                the quoted-printable text decoded by quopri
  b64 FILE               the base64 text decoded by base64
  json FILE              the JSON document read by json; its string value
  body-background FILE   html5lib over a document, then tinycss2 over the
                         body's style attribute: parse errors of both
                         ("ERROR ..."), then the url() of background-image:
                         "URL <value>", or for a data: URL "DATA <type>
                         <bytes>" and, for a picture Pillow reads, "IMAGE
                         <format> <width> <height>"; "NONE" without one
  sections FILE          html5lib over a document; prints a JSON object:
                         "errors" (parse errors but the doctype's),
                         "duplicate_ids", and "sections": per container div
                         of class RTSection* (or, without one, per content
                         div sctnNc) its id, class, header text (div sctnNh)
                         and content text (div sctnNc), white space removed
  sections-many DIR      as sections over every DIR/*.html; prints a JSON
                         object: file name -> what sections prints of it
  section-toggle-many DIR N
                         headless Chromium (one run) loads every DIR/*.html
                         in turn, calls expandCollapseSection(N) twice and
                         takes the display of the element sctnNc before and
                         after each call, joined by " ", the exceptions the
                         calls raised, and whether the element sctntNc (the
                         classic form's expand block) is "shown", "hidden"
                         or "missing" at the same times, "|" between the
                         three; prints a JSON object: file name -> that
                         text (or "ERR ...")
  switch-rows-many DIR   headless Chromium (one run) loads every DIR/*.html
                         in turn; for each tabbed (rows ttblTrowN) and
                         caption table (rows ctblTrowN) calls switchTab(rows,
                         T, i) or switchCaption(rows, T, i) for every row i;
                         prints a JSON object: file name -> the JSON text of
                         an object "ttblT" or "ctblT" -> {"rows", "initial"
                         (the rows shown before), "shown" (per call the rows
                         shown after it), "errors" (what the calls raised)}
                         (or "ERR ...")
Exit code 77: the reader is not installed.
"""
import base64
import json
import os
import quopri
import shutil
import subprocess
import sys
import tempfile

MISSING = 77
DOCTYPE_ERRORS = {"expected-doctype-but-got-start-tag", "expected-doctype-but-got-chars",
                  "expected-doctype-but-got-eof"}


# The classes of the rows a tabbed or caption table gets in front of each
# of its own rows.
FRAME_ROWS = ("RTTabTR", "RTCapTblH")


def squeeze(text):
    return "".join(ch for ch in text if not ch.isspace() and ch != "\0")


def html_pages(path):
    """Each DIR/*.html but the index: its name, html5lib's tree and its parse
    errors but the doctype's."""
    import html5lib
    for name in sorted(os.listdir(path)):
        if not name.endswith(".html") or name == "index.html":
            continue
        with open(os.path.join(path, name), "rb") as f:
            parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("etree"),
                                         namespaceHTMLElements=False)
            doc = parser.parse(f.read().decode("utf-8", errors="replace"))
        yield name, doc, [e[1] for e in parser.errors if e[1] not in DOCTYPE_ERRORS]


def html_document(data):
    """html5lib's tree of the document and its errors but the doctype's."""
    try:
        import html5lib
    except ImportError:
        sys.exit(MISSING)
    parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("etree"),
                                 namespaceHTMLElements=False)
    doc = parser.parse(data.decode("utf-8", errors="replace"))
    return doc, [e[1] for e in parser.errors if e[1] not in DOCTYPE_ERRORS]


def chromium_pre(page, pre_id, budget):
    """Headless Chromium loads the page (a file path); the text of its
    element <pre id=pre_id> once the page's scripts ran, or None (with a
    line saying why) when Chromium failed. Exits 77 without Chromium."""
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        sys.exit(MISSING)
    with tempfile.TemporaryDirectory() as profile:
        run = subprocess.run(
            [browser, "--headless", "--no-sandbox", "--disable-gpu",
             "--allow-file-access-from-files", "--user-data-dir=" + profile,
             "--virtual-time-budget=%d" % budget, "--dump-dom",
             "file://" + os.path.abspath(page)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300)
    dom = run.stdout.decode("utf-8", errors="replace")
    head = '<pre id="%s">' % pre_id
    start = dom.find(head)
    end = dom.find("</pre>", start)
    if run.returncode != 0 or start < 0 or end < 0:
        print("chromium failed: exit %d" % run.returncode)
        return None
    import html
    return html.unescape(dom[start + len(head):end])


def chromium_each_page(path, visit):
    """Every DIR/*.html (index.html apart) loaded in turn by one headless
    Chromium: visit(chromium, name) gives each page's result. Prints a JSON
    object, file name -> result; the exit code."""
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        sys.exit(MISSING)
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    from devtools_browser import Browser
    names = sorted(n for n in os.listdir(path) if n.endswith(".html") and n != "index.html")
    result = {}
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as profile:
        chromium = Browser(browser, profile)
        try:
            for name in names:
                result[name] = visit(chromium, name)
        except (TimeoutError, EOFError, RuntimeError) as e:
            print("chromium failed: %s" % e)
            return 1
        finally:
            chromium.close()
    sys.stdout.write(json.dumps(result))
    return 0


def chromium_console(path):
    """Every DIR/*.html loaded in turn by one headless Chromium: its body
    text without white space and its console's errors."""
    def visit(chromium, name):
        text, errors = chromium.visit(
            os.path.join(path, name),
            "document.body ? document.body.textContent.replace(/[\\s\\u0000]+/g, '') : 'ERR no body'")
        return {"text": text, "console": errors}
    return chromium_each_page(path, visit)


def chromium_script_many(path, script, pre_id):
    """Every DIR/*.html with the script appended, loaded in turn by one
    headless Chromium: prints a JSON object, file name -> the text the
    script left in <pre id=pre_id> (or "ERR ..."); the exit code."""
    # The script writes its <pre> from the page's load listener; the text
    # is taken once it is there (at most 10 s after the load event).
    expression = """new Promise(function(done) {
  var tries = 0;
  (function look() {
    var e = document.getElementById(%s);
    if (e) done(e.textContent);
    else if (++tries > 1000) done('ERR no <pre> after the load event');
    else setTimeout(look, 10);
  })();
})""" % json.dumps(pre_id)
    with tempfile.TemporaryDirectory() as work:
        def visit(chromium, name):
            with open(os.path.join(path, name), "rb") as f:
                data = f.read().decode("utf-8", errors="replace")
            page = os.path.join(work, name)
            with open(page, "w", encoding="utf-8") as f:
                f.write(data + script)
            return chromium.visit(page, expression)[0]
        return chromium_each_page(path, visit)


def parse_html(data):
    doc, errors = html_document(data)
    body = doc.find("body")
    text = "".join(body.itertext()) if body is not None else ""
    return errors, squeeze(text)


def missing_texts(text, expected):
    at = 0
    missing = []
    for piece in expected:
        piece = squeeze(piece)
        if not piece:
            continue
        found = text.find(piece, at)
        if found < 0:
            missing.append(piece[:80])
            continue
        at = found + len(piece)
    return missing


def body_background(data):
    try:
        import tinycss2
    except ImportError:
        sys.exit(MISSING)
    doc, errors = html_document(data)
    for e in errors:
        print("ERROR html " + e)
    body = doc.find("body")
    style = body.get("style", "") if body is not None else ""
    url = None
    for decl in tinycss2.parse_declaration_list(style, skip_whitespace=True, skip_comments=True):
        if decl.type == "error":
            print("ERROR css " + decl.message)
        elif decl.type == "declaration" and decl.lower_name == "background-image":
            for token in decl.value:
                if token.type == "url":
                    url = token.value
                elif token.type == "function" and token.lower_name == "url":
                    url = "".join(t.value for t in token.arguments if t.type == "string")
    if url is None:
        print("NONE")
        return 0
    if not url.startswith("data:"):
        print("URL " + url)
        return 0
    head, _, text = url[5:].partition(",")
    raw = base64.b64decode(text, validate=True) if head.endswith(";base64") else text.encode()
    print("DATA %s %d" % (head.split(";")[0], len(raw)))
    try:
        import io
        from PIL import Image
        im = Image.open(io.BytesIO(raw))
        im.load()
        print("IMAGE %s %d %d" % (im.format, im.size[0], im.size[1]))
    except Exception as e:  # not a picture Pillow reads
        print("NOIMAGE " + str(e))
    return 0


def table_rows(doc, read_cell):
    """Each table of the document in the order of its start tag: its rows
    (each a list of read_cell(cell) of its cells) and its col elements'
    style texts. The frame rows of tabbed and caption tables and the tables
    inside them are left out."""
    tables = []

    def walk(element, owner):
        # owner: the entry of the table that holds element, or None.
        for child in element:
            if not isinstance(child.tag, str):
                continue
            if child.tag == "table":
                entry = {"rows": [], "cols": [], "depth": 0}
                tables.append(entry)
                walk(child, entry)
            elif child.tag == "tr" and child.get("class") in FRAME_ROWS:
                continue
            elif child.tag == "tr" and owner is not None:
                row = []
                owner["rows"].append(row)
                for cell in child:
                    if isinstance(cell.tag, str) and cell.tag in ("td", "th"):
                        row.append(read_cell(cell))
                        walk(cell, None)
            elif child.tag == "col" and owner is not None:
                owner["cols"].append(child.get("style", ""))
            else:
                walk(child, owner)

    walk(doc, None)
    return tables


def table_grid(table):
    """The table's grid as the HTML table model lays it out (colspan and
    rowspan taken): a list of rows, each a list of the texts of the cells
    that cover its slots (None for a slot no cell covers)."""
    rows = []
    for group in [table] + [g for g in table if g.tag in ("thead", "tbody", "tfoot")]:
        rows.extend(r for r in group if r.tag == "tr")
    slots = {}
    for y, row in enumerate(rows):
        x = 0
        for cell in row:
            if cell.tag not in ("td", "th"):
                continue
            while (y, x) in slots:
                x += 1
            span_x = max(1, int(cell.get("colspan", "1") or 1))
            span_y = max(1, int(cell.get("rowspan", "1") or 1))
            text = squeeze("".join(cell.itertext()))
            for dy in range(span_y):
                for dx in range(span_x):
                    slots[(y + dy, x + dx)] = text
            x += span_x
    height = max([len(rows)] + [y + 1 for (y, _) in slots])
    width = max([0] + [x + 1 for (_, x) in slots])
    return [[slots.get((y, x)) for x in range(width)] for y in range(height)]


def stored_records(data):
    """The stored (canonical) records of data: (signature, record) pairs,
    the record with its header, so that offsets count from its first byte.
    A byte header is the signature byte and the length byte; a high byte
    of 0xFF a word length, of 0 a double-word length; each record padded
    to an even length."""
    at = 0
    while at + 2 <= len(data):
        low, high = data[at], data[at + 1]
        if high == 0xFF:
            length, header = int.from_bytes(data[at + 2:at + 4], "little"), 4
        elif high == 0:
            length, header = int.from_bytes(data[at + 2:at + 6], "little"), 6
        else:
            length, header = high, 2
        if length < header or at + length > len(data):
            return
        yield (low | high << 8 if high in (0, 0xFF) else low), data[at:at + length]
        at += length + (length & 1)


def page_records(path, name):
    """The stored records a page of the folder was rendered from: the
    bytes of DIR/NAME.cd for DIR/NAME.html (NAME up to its first "."), or
    None when there is no such file."""
    records = os.path.join(path, name.split(".")[0] + ".cd")
    if not os.path.exists(records):
        return None
    with open(records, "rb") as f:
        return f.read()


TABLE_BEGIN, TABLE_CELL, TABLE_END, TEXT = 0xA3, 0xA4, 0xA5, 0xFF85
NESTED_BEGIN, NESTED_CELL, NESTED_END, TEXT2 = 0xCF, 0xD0, 0xD1, 0xFFE4
PRE_TABLE, CELL_BACKGROUND, TEXT_COLOUR = 0xFFFB, 0xD3, 0xD2
CELL_COVERED = 0x04 | 0x08  # covered by an area across columns, down rows


def record_grids(data, errors):
    """The grid of each table of the stored records, read from the cell
    records alone: a cell that is not covered closes an area of its row
    and column spans ending at its own row and column, and the area's text
    is the text of the records after it up to the next cell; a covered
    cell holds no text of its own and must lie in a later cell's area.
    Every slot of the grid (rows and columns up to the highest cell's)
    belongs to one area. One grid per table, as table_grid lays it out."""
    grids, table = [], None
    for sig, record in stored_records(data):
        if sig == TABLE_BEGIN:
            table = {"areas": [], "covered": [], "text": None}
        elif sig == TABLE_END and table is not None:
            slots = {}
            for (top, left, bottom, right, text) in table["areas"]:
                for y in range(top, bottom + 1):
                    for x in range(left, right + 1):
                        if (y, x) in slots:
                            errors.append("records: slot %d,%d in two areas" % (y, x))
                        slots[(y, x)] = squeeze("".join(text))
            for (y, x) in table["covered"]:
                if (y, x) not in slots:
                    errors.append("records: covered cell %d,%d in no area" % (y, x))
            height = 1 + max(y for (y, _) in slots)
            width = 1 + max(x for (_, x) in slots)
            grids.append([[slots.get((y, x)) for x in range(width)] for y in range(height)])
            table = None
        elif sig == TABLE_CELL and table is not None:
            row, column, flags = record[2], record[3], record[11]
            row_span, column_span = max(1, record[14]), max(1, record[15])
            if flags & CELL_COVERED:
                table["covered"].append((row, column))
                table["text"] = None
            else:
                text = []
                table["areas"].append((row - row_span + 1, column - column_span + 1, row, column, text))
                table["text"] = text
        elif sig == TEXT and table is not None:
            if table["text"] is None:
                errors.append("records: text in a covered cell")
            else:
                table["text"].append(record[8:].decode("latin-1"))
    return grids


def colour_value(record, at):
    """The colour value at offset at of the record (flags, red, green,
    blue), None when the record is too short to hold it."""
    if len(record) < at + 6:
        return None
    return (int.from_bytes(record[at:at + 2], "little"), record[at + 2], record[at + 3], record[at + 4])


def colour_rgb(value, base):
    """The (red, green, blue) a colour value shows on the base colour: the
    base for no colour (0x0004), 240, 240, 240 for the system colour
    (0x0008), else its own bytes."""
    flags, red, green, blue = value
    if flags & 0x0004:
        return base
    if flags & 0x0008:
        return (240, 240, 240)
    return (red, green, blue)


def contrast(a, b):
    luma = [(c[0] * 299 + c[1] * 587 + c[2] * 114) / 1000 + 1 for c in (a, b)]
    return max(luma) / min(luma)


def cell_colours(data, css3=True):
    """The bgcolor each cell record of the stored records asks for, in
    record order (the order of the cells' start tags in the page, nested
    tables inside their cells): "#rrggbb", or None for none. A cell's own
    records run from it to the next cell or its table's end, a nested
    table stepped over. Its first cell background record gives its colour
    (no colour: the colour of the cell holding its table, white at the
    top); with the gradient flag (0x10) and CSS3 gradients the colour of
    the two its text stands out from more (its first text colour record;
    none: the start colour). Without one, the table's style colours of
    its pre-table record by the table begin's flags. A cell that would
    take a palette colour (its index, or its text run's) is outside the
    model: its entry is "palette"."""
    records = list(stored_records(data))
    begins, ends = (TABLE_BEGIN, NESTED_BEGIN), (TABLE_END, NESTED_END)
    cells = (TABLE_CELL, NESTED_CELL)
    # Per table begin: its pre-table record and its column count.
    tables, stack, pending_pre = {}, [], None
    for i, (sig, rec) in enumerate(records):
        if sig == PRE_TABLE:
            pending_pre = rec
        elif sig in begins:
            tables[i] = {"pre": pending_pre, "begin": rec, "columns": 0}
            pending_pre = None
            stack.append(i)
        elif sig in ends and stack:
            stack.pop()
        elif sig in cells and stack and len(rec) > 3:
            t = tables[stack[-1]]
            t["columns"] = max(t["columns"], rec[3] + 1)
    result, stack = [], []  # stack: per open table (its begin, its current cell's colour)
    for i, (sig, rec) in enumerate(records):
        if sig in begins:
            base = stack[-1][1] if stack and stack[-1][1] is not None else (255, 255, 255)
            stack.append([i, None, base])
        elif sig in ends and stack:
            stack.pop()
        elif sig in cells and stack:
            colour = own_colour(records, i, stack[-1][2], css3)
            if colour is None:
                colour = style_colour(tables[stack[-1][0]], rec)
            result.append(colour if colour is None or colour == "palette" else "#%02x%02x%02x" % colour)
            stack[-1][1] = colour if isinstance(colour, tuple) else None
    return result


def own_colour(records, i, base, css3):
    cell = records[i][1]
    flags = cell[11] if len(cell) > 11 else 0
    depth, background = 0, None
    for sig, rec in records[i + 1:]:
        if sig in (TABLE_BEGIN, NESTED_BEGIN):
            depth += 1
        elif sig in (TABLE_END, NESTED_END):
            if depth == 0:
                break
            depth -= 1
        elif depth == 0 and sig in (TABLE_CELL, NESTED_CELL):
            break
        elif depth == 0 and sig == CELL_BACKGROUND:
            background = rec
            break
    if background is None:
        index = int.from_bytes(cell[16:18], "little") if len(cell) >= 18 else 0
        return "palette" if 1 <= index <= 239 else None
    start = colour_value(background, 2)
    if start is None:
        return None
    end = colour_value(background, 8)
    if not (css3 and flags & 0x10 and end is not None):
        return colour_rgb(start, base)
    if colour_rgb(start, base) == colour_rgb(end, base):
        return colour_rgb(start, base)  # whichever the text stands out from
    # The fallback: the gradient colour the cell's text stands out from more.
    text = None
    for sig, rec in records[i + 1:]:
        if sig in (TABLE_BEGIN, NESTED_BEGIN, TABLE_END, NESTED_END, TABLE_CELL, NESTED_CELL):
            break
        if sig in (TEXT, TEXT2):
            text = rec
        elif sig == TEXT_COLOUR and colour_value(rec, 2) is not None:
            t = colour_rgb(colour_value(rec, 2), base)
            s_rgb, e_rgb = colour_rgb(start, base), colour_rgb(end, base)
            return e_rgb if contrast(t, s_rgb) < contrast(t, e_rgb) else s_rgb
    if text is not None:
        return "palette"
    return colour_rgb(start, base)


def style_colour(table, cell):
    pre, begin = table["pre"], table["begin"]
    flags = int.from_bytes(begin[12:14], "little") & 0x6F80 if len(begin) >= 14 else 0
    if pre is None or flags == 0 or len(pre) < 32:
        return None
    row, column = cell[2], cell[3]
    last = column + 1 == table["columns"]
    if flags == 0x6F80:
        first = True
    else:
        first = next(test for bit, test in (
            (0x0400, column % 2 == 1), (0x0800, row % 2 == 1), (0x0080, row == 0 or column == 0),
            (0x0200, column == 0), (0x0100, row == 0), (0x2000, row == 0 or last), (0x4000, last))
            if flags & bit)
    at = 24 if first else 28  # the style colours in the stored layout (no alignment gaps)
    return (pre[at], pre[at + 1], pre[at + 2])


def page_cell_colours(doc):
    """The bgcolor of every td and th of the page in document order, the
    frame rows of tabbed and caption tables left out."""
    found = []

    def walk(element):
        for child in element:
            if not isinstance(child.tag, str):
                continue
            if child.tag == "tr" and child.get("class") in FRAME_ROWS:
                continue
            if child.tag in ("td", "th"):
                found.append(child.get("bgcolor"))
            walk(child)

    walk(doc)
    return found


def cell_text(cell):
    return squeeze("".join(cell.itertext()))


BORDER_STYLES = {"none", "hidden", "solid", "groove", "ridge", "dotted", "dashed", "double",
                 "inset", "outset"}


def border_value(tokens):
    """A border shorthand's width (pixels; None for a width given otherwise),
    style and colour, unset parts at their initial values."""
    import tinycss2
    width, style, colour = "medium", "none", "currentcolor"
    for t in tokens:
        if t.type in ("whitespace", "comment"):
            continue
        if t.type == "dimension" and t.lower_unit == "px" and t.is_integer:
            width = t.int_value
        elif t.type == "number" and t.value == 0:
            width = 0
        elif t.type == "ident" and t.lower_value in BORDER_STYLES:
            style = t.lower_value
        elif t.type == "hash":
            colour = "#" + t.value.lower()
        elif t.type == "ident":
            colour = t.lower_value
        elif t.type == "function":
            colour = tinycss2.serialize([t]).replace(" ", "").lower()
        else:
            width = "bad:" + tinycss2.serialize([t])
    return [width, style, colour]


def cell_style(cell):
    """A cell's colour and borders as a browser takes them from its
    attributes and its style attribute (tinycss2): "bgcolor" and "class"
    (the attributes or null), "background" (the value of the last
    background declaration, white space removed, or null),
    "background-color" (likewise) and "borders": per side top, right,
    bottom, left [width, style, colour] after the border declarations in
    order, the width 0 where the style is none; "errors": tinycss2's."""
    import tinycss2
    sides = {k: [0, "none", "currentcolor"] for k in ("top", "right", "bottom", "left")}
    out = {"bgcolor": cell.get("bgcolor"), "class": cell.get("class"), "background": None,
           "background-color": None, "errors": []}
    for decl in tinycss2.parse_declaration_list(cell.get("style", ""), skip_comments=True,
                                                skip_whitespace=True):
        if decl.type == "error":
            out["errors"].append(decl.message)
            continue
        if decl.type != "declaration":
            continue
        name = decl.lower_name
        if name in ("background", "background-color"):
            out[name] = squeeze(tinycss2.serialize(decl.value)).lower()
        elif name == "border":
            value = border_value(decl.value)
            for k in sides:
                sides[k] = list(value)
        elif name.startswith("border-") and name[7:] in sides:
            sides[name[7:]] = border_value(decl.value)
    for value in sides.values():
        if value[1] in ("none", "hidden"):
            value[0] = 0
    out["borders"] = sides
    return out


def sections_of(doc, errors):
    """What the sections modes print of one document: its parse errors, the
    ids it holds twice and its sections (see "sections" above)."""
    import re
    by_id = {}
    duplicates = []
    for e in doc.iter():
        i = e.attrib.get("id") if isinstance(e.tag, str) else None
        if i is None:
            continue
        if i in by_id:
            duplicates.append(i)
        by_id[i] = e

    def text(e):
        return squeeze("".join(e.itertext())) if e is not None else None
    sections = []
    containers = [e for e in doc.iter("div")
                  if e.attrib.get("class", "").startswith("RTSection")]
    for c in containers:
        i = c.attrib.get("id", "")
        sections.append({"id": i, "class": c.attrib.get("class"),
                         "header": text(by_id.get(i + "h")),
                         "content": text(by_id.get(i + "c"))})
    if not containers:
        for i in sorted(by_id):
            if re.fullmatch(r"sctn[0-9]+c", i):
                sections.append({"id": i[:-1], "class": None, "header": None,
                                 "content": text(by_id[i])})
    return {"errors": errors, "duplicate_ids": duplicates, "sections": sections}


def epub_check(path):
    import zipfile
    chapters = sorted(n for n in os.listdir(path) if n.endswith(".xhtml"))
    epubcheck = shutil.which("epubcheck")
    if epubcheck is None:
        xmllint = shutil.which("xmllint")
        if xmllint is None:
            sys.exit(MISSING)
        errors = []
        for name in chapters:
            run = subprocess.run([xmllint, "--noout", "--nonet", os.path.join(path, name)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            errors += [name + ": " + line for line in
                       run.stderr.decode("utf-8", errors="replace").splitlines() if line.strip()]
        sys.stdout.write(json.dumps({"checker": "xmllint", "errors": errors}))
        return 0
    items = "".join('<item id="c%d" href="%s" media-type="application/xhtml+xml"/>' % (i, n)
                    for i, n in enumerate(chapters))
    spine = "".join('<itemref idref="c%d"/>' % i for i in range(len(chapters)))
    links = "".join('<li><a href="%s">%s</a></li>' % (n, n) for n in chapters)
    package = ('<?xml version="1.0" encoding="UTF-8"?>\n'
               '<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">'
               '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
               '<dc:identifier id="id">urn:uuid:2b0b7c1e-8c57-4d53-9a8e-6b1e0d1f7a10</dc:identifier>'
               '<dc:title>Tables</dc:title><dc:language>en</dc:language>'
               '<meta property="dcterms:modified">2024-03-01T12:00:00Z</meta></metadata>'
               '<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" '
               'properties="nav"/>' + items + '</manifest><spine>' + spine + '</spine></package>')
    nav = ('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html>\n'
           '<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">'
           '<head><title>Contents</title></head><body><nav epub:type="toc"><ol>' + links +
           '</ol></nav></body></html>')
    container = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                 '<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
                 '<rootfiles><rootfile full-path="OEBPS/package.opf" '
                 'media-type="application/oebps-package+xml"/></rootfiles></container>')
    book = os.path.join(path, "book.epub")
    with zipfile.ZipFile(book, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", container, zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/package.opf", package, zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/nav.xhtml", nav, zipfile.ZIP_DEFLATED)
        for name in chapters:
            z.write(os.path.join(path, name), "OEBPS/" + name, zipfile.ZIP_DEFLATED)
    # The Debian program is the jar itself, run through binfmt where that
    # is set up; java runs it everywhere.
    java = shutil.which("java")
    # The JVM's quick compiler and one-thread collector: one book is mostly
    # start-up, which the optimising compiler makes dearer in CPU.
    command = ([java, "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-jar", os.path.realpath(epubcheck)]
               if java else [epubcheck])
    run = subprocess.run(command + [book], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = (run.stdout + run.stderr).decode("utf-8", errors="replace").splitlines()
    errors = [line for line in lines if line.startswith(("ERROR", "FATAL", "WARNING"))]
    if run.returncode != 0 and not errors:
        errors = lines
    sys.stdout.write(json.dumps({"checker": "epubcheck", "errors": errors}))
    return 0


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode in ("boxes", "chromium-boxes"):
        import check_layout
        return check_layout.main(mode, path, sys.argv[3:])
    if mode == "body-background":
        with open(path, "rb") as f:
            return body_background(f.read())
    if mode in ("html", "html-contains"):
        with open(path, "rb") as f:
            errors, text = parse_html(f.read())
        for e in errors:
            print("ERROR " + e)
        if mode == "html":
            sys.stdout.write("TEXT " + text)
            return 1 if errors else 0
        with open(sys.argv[3], "rb") as f:
            expected = json.loads(f.read().decode("utf-8"))
        missing = missing_texts(text, expected)
        for piece in missing[:5]:
            print("MISSING " + piece)
        return 1 if errors or missing else 0
    if mode == "anchors":
        try:
            import html5lib
        except ImportError:
            sys.exit(MISSING)
        import urllib.parse
        with open(path, "rb") as f:
            data = f.read().decode("utf-8", errors="replace")
        parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("etree"),
                                     namespaceHTMLElements=False)
        doc = parser.parse(data)
        errors = [e[1] for e in parser.errors if e[1] not in DOCTYPE_ERRORS]
        anchors = []
        bad = False
        for a in doc.iter("a"):
            anchors.append({"attrs": dict(a.attrib), "text": squeeze("".join(a.itertext()))})
            if "href" in a.attrib:
                try:
                    urllib.parse.urlsplit(a.attrib["href"])
                except ValueError:
                    bad = True
        ids = [e.attrib["id"] for e in doc.iter() if "id" in e.attrib]
        sys.stdout.write(json.dumps({"errors": errors, "anchors": anchors, "ids": ids}))
        return 1 if bad else 0
    if mode == "elements":
        # elements FILE TAG: every TAG element in document order with its
        # attributes, its text and the text of the i elements inside it.
        with open(path, "rb") as f:
            doc, errors = html_document(f.read())
        found = []
        for e in doc.iter(sys.argv[3]):
            found.append({"attrs": dict(e.attrib), "text": squeeze("".join(e.itertext())),
                          "italic": [squeeze("".join(i.itertext())) for i in e.iter("i")]})
        sys.stdout.write(json.dumps({"errors": errors, "elements": found}))
        return 0
    if mode == "fields-many":
        try:
            import html5lib  # noqa: F401
        except ImportError:
            sys.exit(MISSING)
        result = {}
        for name, doc, errors in html_pages(path):
            controls = []
            inside = set()
            for group in doc.iter():
                if group.tag not in ("select", "fieldset"):
                    continue
                choices = []
                for c in group.iter():
                    if c.tag == "option":
                        choices.append({"attrs": dict(c.attrib),
                                        "label": squeeze("".join(c.itertext()))})
                        inside.add(id(c))
                    elif c.tag == "label":
                        for i in c.iter("input"):
                            choices.append({"attrs": dict(i.attrib),
                                            "label": squeeze("".join(c.itertext()))})
                            inside.add(id(i))
                controls.append({"tag": group.tag, "attrs": dict(group.attrib),
                                 "choices": choices})
            for e in doc.iter():
                if e.tag in ("input", "textarea") and id(e) not in inside:
                    controls.append({"tag": e.tag, "attrs": dict(e.attrib)})
            body = doc.find("body")
            text = squeeze("".join(body.itertext())) if body is not None else ""
            result[name] = {"errors": errors, "text": text, "controls": controls}
        sys.stdout.write(json.dumps(result))
        return 0
    if mode == "html-many":
        expected = {}
        if len(sys.argv) > 3:
            with open(sys.argv[3], "rb") as f:
                expected = json.loads(f.read().decode("utf-8"))
        result = {}
        for name in sorted(os.listdir(path)):
            if name.endswith(".html") and name != "index.html":
                with open(os.path.join(path, name), "rb") as f:
                    errors, text = parse_html(f.read())
                result[name] = {"errors": errors, "text": text,
                                "missing": missing_texts(text, expected.get(name, []))}
        sys.stdout.write(json.dumps(result))
        return 0
    if mode == "css-many":
        try:
            import html5lib
            import tinycss2
        except ImportError:
            sys.exit(MISSING)
        result = {}
        for name in sorted(os.listdir(path)):
            if not name.endswith(".html") or name == "index.html":
                continue
            with open(os.path.join(path, name), "rb") as f:
                doc = html5lib.parse(f.read().decode("utf-8", errors="replace"),
                                     treebuilder="etree", namespaceHTMLElements=False)
            errors = []
            for element in doc.iter():
                style = element.get("style") if isinstance(element.tag, str) else None
                if style is not None:
                    for node in tinycss2.parse_declaration_list(style, skip_comments=True,
                                                                skip_whitespace=True):
                        if node.type == "error":
                            errors.append("%s: %s" % (style[:60], node.message))
                if element.tag == "style":
                    sheet = "".join(element.itertext())
                    for node in tinycss2.parse_stylesheet(sheet, skip_comments=True,
                                                          skip_whitespace=True):
                        if node.type == "error":
                            errors.append("<style>: %s" % node.message)
                        elif node.type == "qualified-rule":
                            for decl in tinycss2.parse_declaration_list(
                                    node.content, skip_comments=True, skip_whitespace=True):
                                if decl.type == "error":
                                    errors.append("<style> rule: %s" % decl.message)
            result[name] = errors
        sys.stdout.write(json.dumps(result))
        return 0
    if mode in ("tables-many", "cells-many"):
        try:
            import html5lib
            if mode == "cells-many":
                import tinycss2
        except ImportError:
            sys.exit(MISSING)
        result = {}
        for name, doc, errors in html_pages(path):
            tables = table_rows(doc, cell_text if mode == "tables-many" else cell_style)
            result[name] = {"errors": errors, "tables": tables}
        sys.stdout.write(json.dumps(result))
        return 0
    if mode == "grid-many":
        try:
            import html5lib
        except ImportError:
            sys.exit(MISSING)
        result = {}
        for name, doc, errors in html_pages(path):
            result[name] = {"errors": errors, "grids": [table_grid(t) for t in doc.iter("table")]}
        sys.stdout.write(json.dumps(result))
        return 0
    if mode == "cell-colours":
        try:
            import html5lib
        except ImportError:
            sys.exit(MISSING)
        result = {}
        for name, doc, errors in html_pages(path):
            records = page_records(path, name)
            if records is None:
                continue
            want = cell_colours(records)
            got = page_cell_colours(doc)
            if len(got) != len(want):
                errors.append("%d cells in the page, %d cell records" % (len(got), len(want)))
            for k, (g, w) in enumerate(zip(got, want)):
                if w != "palette" and g != w:
                    errors.append("cell %d: bgcolor %s, the records say %s" % (k, g, w))
            result[name] = {"errors": errors, "coloured": sum(1 for w in want if w is not None),
                            "palette": sum(1 for w in want if w == "palette")}
        sys.stdout.write(json.dumps(result))
        return 0
    if mode == "merged-model":
        try:
            import html5lib
        except ImportError:
            sys.exit(MISSING)
        result = {}
        for name, doc, errors in html_pages(path):
            model = record_grids(page_records(path, name) or b"", errors)
            tables = [t for t in doc.iter("table")]
            if len(tables) != len(model):
                errors.append("%d tables in the page, %d in the records" % (len(tables), len(model)))
            for k, (table, want) in enumerate(zip(tables, model)):
                got = table_grid(table)
                if got != want:
                    errors.append("table %d: the page lays out %s, the records %s" % (k, got, want))
            result[name] = {"errors": errors, "grids": model}
        sys.stdout.write(json.dumps(result))
        return 0
    if mode == "screenshots-many":
        browser = shutil.which("chromium") or shutil.which("chromium-browser")
        if browser is None:
            sys.exit(MISSING)
        try:
            from PIL import Image
        except ImportError:
            sys.exit(MISSING)
        # One browser run: every page in a frame of its own on a grid,
        # drawn in one picture that is cut into the pages' pictures.
        names = sorted(n for n in os.listdir(path) if n.endswith(".html") and n != "index.html")
        width, height, columns = 900, 200, 3
        rows = (len(names) + columns - 1) // columns
        frames = "".join(
            '<iframe src="%s" style="position:absolute;left:%dpx;top:%dpx;width:%dpx;height:%dpx;'
            'border:none;"></iframe>' % (n, (i % columns) * width, (i // columns) * height, width, height)
            for i, n in enumerate(names))
        with open(os.path.join(path, "index.html"), "w") as f:
            f.write('<html><body style="margin:0;">' + frames + "</body></html>")
        picture = os.path.join(path, "index.png")
        with tempfile.TemporaryDirectory() as profile:
            run = subprocess.run(
                [browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                 "--allow-file-access-from-files", "--user-data-dir=" + profile,
                 "--enable-logging=stderr", "--log-level=0",
                 "--window-size=%d,%d" % (columns * width, max(rows, 1) * height),
                 "--virtual-time-budget=10000", "--screenshot=" + picture,
                 "file://" + os.path.abspath(os.path.join(path, "index.html"))],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
        log = run.stderr.decode("utf-8", errors="replace").splitlines()
        if run.returncode != 0 or not os.path.exists(picture):
            print("chromium failed: exit %d" % run.returncode)
            return 1
        result = {}
        with Image.open(picture) as whole:
            whole = whole.convert("RGB")
            for i, name in enumerate(names):
                box = ((i % columns) * width, (i // columns) * height)
                im = whole.crop((box[0], box[1], box[0] + width, box[1] + height))
                im.save(os.path.join(path, name[:-5] + ".png"))
                colours = im.getcolors(1 << 20)
                result[name] = {
                    "console": [line.split("] ", 1)[-1] for line in log
                                if ":CONSOLE" in line and "Uncaught" in line and "/" + name in line],
                    "size": list(im.size),
                    "colours": len(colours) if colours is not None else 1 << 20}
        sys.stdout.write(json.dumps(result))
        return 0
    if mode == "epub":
        return epub_check(path)
    if mode == "decode-many":
        result = {}
        for name in sorted(os.listdir(path)):
            stem, ext = os.path.splitext(name)
            if ext not in (".qp", ".b64"):
                continue
            with open(os.path.join(path, name), "rb") as f:
                data = f.read()
            with open(os.path.join(path, stem + ".flat"), "rb") as f:
                flat = f.read()
            try:
                decoded = quopri.decodestring(data) if ext == ".qp" else base64.b64decode(data)
            except Exception as e:  # a reader that refuses the text
                result[name] = "refused: %s" % e
                continue
            a = decoded.replace(b"\r", b"").replace(b"\n", b"")
            b = flat.replace(b"\r", b"").replace(b"\n", b"")
            if a == b:
                result[name] = "ok"
            else:
                at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]),
                          min(len(a), len(b)))
                result[name] = "differs at %d: %r / %r" % (at, a[at:at + 40], b[at:at + 40])
        sys.stdout.write(json.dumps(result))
        return 0
    if mode == "sections":
        with open(path, "rb") as f:
            doc, errors = html_document(f.read())
        sys.stdout.write(json.dumps(sections_of(doc, errors)))
        return 0
    if mode == "sections-many":
        try:
            import html5lib  # noqa: F401
        except ImportError:
            sys.exit(MISSING)
        sys.stdout.write(json.dumps({name: sections_of(doc, errors)
                                     for name, doc, errors in html_pages(path)}))
        return 0
    if mode == "section-toggle-many":
        n = int(sys.argv[3])
        script = """<script>
window.addEventListener('load', function() {
  var r = [], errors = [];
  function display() {
    var e = document.getElementById('sctn%dc');
    return e ? (e.style.display || 'unset') : 'missing';
  }
  var shown = [];
  function expand() {
    var e = document.getElementById('sctnt%dc');
    return e ? (getComputedStyle(e).display == 'none' ? 'hidden' : 'shown') : 'missing';
  }
  r.push(display());
  shown.push(expand());
  for (var k = 0; k < 2; ++k) {
    try { expandCollapseSection(%d); } catch (e) { errors.push(String(e)); }
    r.push(display());
    shown.push(expand());
  }
  var out = document.createElement('pre');
  out.id = 'toggle-out';
  out.textContent = r.join(' ') + '|' + errors.join(';') + '|' + shown.join(' ');
  document.body.appendChild(out);
});
</script>""" % (n, n, n)
        return chromium_script_many(path, script, "toggle-out")
    if mode == "switch-rows-many":
        script = """<script>
window.addEventListener('load', function() {
  var groups = {};
  document.querySelectorAll('tr[id]').forEach(function(tr) {
    var m = /^([tc])tbl([0-9]+)row([0-9]+)$/.exec(tr.id);
    if (!m) return;
    var key = m[1] + ' ' + m[2];
    (groups[key] = groups[key] || []).push([Number(m[3]), tr]);
  });
  var r = {};
  Object.keys(groups).forEach(function(key) {
    var kind = key.split(' ')[0], tbl = Number(key.split(' ')[1]), rows = groups[key];
    var n = rows.length, entry = {'rows': n, 'initial': [], 'shown': [], 'errors': []};
    function shown() {
      return rows.filter(function(x) { return getComputedStyle(x[1]).display != 'none'; })
                 .map(function(x) { return x[0]; });
    }
    entry.initial = shown();
    for (var i = 1; i <= n; ++i) {
      try {
        if (kind == 't') switchTab(n, tbl, i); else switchCaption(n, tbl, i);
      } catch (e) { entry.errors.push(String(e)); }
      entry.shown.push(shown());
    }
    r[(kind == 't' ? 'ttbl' : 'ctbl') + tbl] = entry;
  });
  var out = document.createElement('pre');
  out.id = 'switch-out';
  out.textContent = JSON.stringify(r);
  document.body.appendChild(out);
});
</script>"""
        return chromium_script_many(path, script, "switch-out")
    if mode == "chromium-console":
        return chromium_console(path)
    if mode in ("chromium-many", "chromium-anchors", "chromium-colours", "chromium-computed", "chromium-choices",
                "chromium-images"):
        if shutil.which("chromium") is None and shutil.which("chromium-browser") is None:
            sys.exit(MISSING)
        names = sorted(n for n in os.listdir(path) if n.endswith(".html") and n != "index.html")
        frames = "".join('<iframe src="%s"></iframe>' % n for n in names)
        # chromium-anchors: per page, every in-page link ("#...") whose
        # target the browser does not find, as the browser reads the href.
        page = ("""var d = f.contentDocument; var miss = [];
      d.querySelectorAll('a[href^="#"]').forEach(function(a) {
        var id = decodeURIComponent(new URL(a.href).hash.slice(1));
        if (!d.getElementById(id) && d.getElementsByName(id).length == 0) miss.push(a.getAttribute('href'));
      });
      r[name] = {'text': d.body ? d.body.textContent.replace(/[\\s\\u0000]+/g, '') : 'ERR no body',
                 'links': d.querySelectorAll('a[href^="#"]').length, 'unresolved': miss};"""
                if mode == "chromium-anchors" else
                """var d = f.contentDocument, w = f.contentWindow, texts = [];
      var h = d.getElementById('""" + (sys.argv[3] if len(sys.argv) > 3 else "") + """');
      function bg(e) {
        for (; e; e = e.parentElement) {
          var c = w.getComputedStyle(e).backgroundColor;
          if (c != 'rgba(0, 0, 0, 0)' && c != 'transparent') return c;
        }
        return 'rgb(255, 255, 255)';
      }
      var walk = h ? d.createTreeWalker(h, NodeFilter.SHOW_TEXT) : null, n;
      while (walk && (n = walk.nextNode())) {
        var t = n.nodeValue.replace(/\\s+/g, '');
        if (t) texts.push([t, w.getComputedStyle(n.parentElement).color, bg(n.parentElement)]);
      }
      r[name] = texts;"""
                if mode == "chromium-colours" else
                """var d = f.contentDocument, w = f.contentWindow, found = [];
      if (!d || !d.body) throw 'no body';
      d.querySelectorAll(""" + json.dumps(sys.argv[3] if len(sys.argv) > 3 else "") + """).forEach(function(e) {
        found.push([e.textContent.replace(/[\\s\\u0000]+/g, ''),
                    w.getComputedStyle(e).getPropertyValue(""" +
                json.dumps(sys.argv[4] if len(sys.argv) > 4 else "") + """)]);
      });
      r[name] = found;"""
                if mode == "chromium-computed" else
                """var d = f.contentDocument, found = [];
      if (!d || !d.body) throw 'no body';
      d.querySelectorAll('select').forEach(function(e) {
        found.push(['select', e.name, e.value,
                    e.selectedOptions.length ? e.selectedOptions[0].textContent : '']);
      });
      d.querySelectorAll('input[type=checkbox], input[type=radio]').forEach(function(e) {
        if (e.checked) found.push(['checked', e.name, e.value]);
      });
      r[name] = found;"""
                if mode == "chromium-choices" else
                """var d = f.contentDocument, found = [];
      if (!d || !d.body) throw 'no body';
      Array.from(d.images).forEach(function(i) {
        found.push([(i.getAttribute('src') || '').slice(0, 40), i.naturalWidth]);
      });
      r[name] = found;"""
                if mode == "chromium-images" else
                """var b = f.contentDocument && f.contentDocument.body;
      r[name] = b ? b.textContent.replace(/[\\s\\u0000]+/g, '') : 'ERR no body';""")
        script = """<script>
window.addEventListener('load', function() {
  var r = {};
  document.querySelectorAll('iframe').forEach(function(f) {
    var name = f.getAttribute('src');
    try {
      """ + page + """
    } catch (e) { r[name] = 'ERR ' + e; }
  });
  document.getElementById('out').textContent = JSON.stringify(r);
});
</script>"""
        with open(os.path.join(path, "index.html"), "w") as f:
            f.write('<html><body><pre id="out"></pre>' + frames + script + "</body></html>")
        text = chromium_pre(os.path.join(path, "index.html"), "out", 20000)
        if text is None:
            return 1
        sys.stdout.write(text)
        return 0
    with open(path, "rb") as f:
        data = f.read()
    if mode == "qp":
        sys.stdout.buffer.write(quopri.decodestring(data))
        return 0
    if mode == "b64":
        sys.stdout.buffer.write(base64.b64decode(data))
        return 0
    if mode == "json":
        value = json.loads(data.decode("utf-8"))
        sys.stdout.buffer.write(value.encode("utf-8"))
        return 0
    print("unknown mode " + mode)
    return 2


if __name__ == "__main__":
    sys.exit(main())
