"""Attachments for the virus check, built here with Python and Debian's
packers: ordinary files that pack very well (each also with the test virus
inside), archives padded so that the test virus lies past the scanner's
limits, and small archives in forms a scanner cannot open by itself.

Each form is (name, expect, message bytes): expect is "delivered", "virus"
(stopped with a warning) or "stopped" (never delivered: a warning or, once
unscanned at the keep time, returned)."""
import base64
import binascii
import bz2
import io
import os
import random
import sqlite3
import struct
import subprocess
import tarfile
import tempfile
import zipfile
import zlib

# Made here in two halves: the test file of anti-virus scanners.
EICAR = ("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR" + "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*").encode()
PAD = 150 << 20
# Debian packages of the packers below (scripts/install-deps.sh installs them).
TOOLS = {"7z": "p7zip-full", "arj": "arj", "uuencode": "sharutils", "gzip": "gzip", "dpkg-deb": "dpkg"}


def missing_tools():
    return ["%s (%s)" % (t, p) for t, p in TOOLS.items()
            if not any(os.access(os.path.join(d, t), os.X_OK) for d in os.environ.get("PATH", "").split(":"))]


def _b64(data):
    return base64.encodebytes(data).decode().replace("\n", "\r\n")


def message(subject, parts, extra_header=""):
    """parts: (content type with parameters, bytes) pairs, sent in base64."""
    body = "".join("--b\r\nContent-Type: %s\r\nContent-Transfer-Encoding: base64\r\n\r\n%s\r\n"
                   % (ctype, _b64(data)) for ctype, data in parts)
    return ("Subject: %s\r\n%sMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
            "%s--b--\r\n" % (subject, extra_header, body)).encode()


def attach(subject, name, data, ctype="application/octet-stream"):
    return message(subject, [("text/plain", b"see attached"), ("%s; name=\"%s\"" % (ctype, name), data)])


def zipped(entries, method=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in entries:
            z.writestr(name, data)
    return out.getvalue()


def tarred(entries):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w") as t:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    return out.getvalue()


def gzipped(data, level=9):
    packer = zlib.compressobj(level, zlib.DEFLATED, 31)
    return packer.compress(data) + packer.flush()


class Workshop:
    """A folder for the packers' input and output, with the padded file
    (sparse zeros, then the test virus) made once."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="virusforms-")
        self._padded = None

    def cleanup(self):
        subprocess.run(["rm", "-rf", self.folder], check=False)

    def path(self, name):
        return os.path.join(self.folder, name)

    def padded_file(self):
        if not self._padded:
            self._padded = self.path("pad.bin")
            with open(self._padded, "wb") as f:
                f.truncate(PAD)
                f.seek(PAD)
                f.write(EICAR)
        return self._padded

    def run(self, *argv, inputs=()):
        """Runs a packer in the folder on the named inputs; the packed bytes
        (the packer adds its own extension to the name "out")."""
        for old in os.listdir(self.folder):
            if old.startswith("out"):
                os.unlink(self.path(old))
        subprocess.run(list(argv) + ["out"] + list(inputs), cwd=self.folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        produced = [n for n in os.listdir(self.folder) if n.startswith("out")]
        with open(self.path(produced[0]), "rb") as f:
            data = f.read()
        os.unlink(self.path(produced[0]))
        return data

    def debian_package(self, name, data):
        """A Debian package (an ar archive of compressed tars) that installs
        one file of documentation."""
        tree = self.path("pkg")
        subprocess.run(["rm", "-rf", tree], check=False)
        os.makedirs(os.path.join(tree, "DEBIAN"))
        os.makedirs(os.path.join(tree, "usr", "share", "doc", "tool"))
        with open(os.path.join(tree, "DEBIAN", "control"), "w") as f:
            f.write("Package: tool\nVersion: 1.0\nArchitecture: all\nMaintainer: Sam <sam@example.test>\n"
                    "Description: a tool\n")
        with open(os.path.join(tree, "usr", "share", "doc", "tool", name), "wb") as f:
            f.write(data)
        return self.run("dpkg-deb", "--root-owner-group", "-b", "pkg", inputs=())

    def seven(self, method, inputs, kind="7z"):
        return self.run("7z", "a", "-t" + kind, "-mx=1", "-m0=" + method if kind == "7z" else "-mm=" + method,
                        inputs=inputs)

    def file(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return name


# Ordinary files that compress very well.
def page_bmp(width=2480, height=3508, blank=False, tail=b""):
    """A 300 dpi A4 page, 24 bits a pixel: white, with lines of "text"."""
    row = (width * 3 + 3) & ~3
    header = b"BM" + struct.pack("<IHHI", 54 + row * height + len(tail), 0, 0, 54)
    header += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, row * height, 11811, 11811, 0, 0)
    white = b"\xff" * row
    rows = []
    for y in range(height):
        if not blank and 300 < y < height - 300 and (y // 24) % 2 == 0 and y % 24 < 14:
            # Words: dark runs whose lengths vary with the line.
            line = bytearray(white)
            x = 240
            while x < width - 240:
                word = 20 + (x * 7 + y * 13) % 90
                line[x * 3:(x + word) * 3] = b"\x20" * (word * 3)
                x += word + 24
            rows.append(bytes(line))
        else:
            rows.append(white)
    return header + b"".join(rows) + tail


def sqlite_after_deletes(tail=b""):
    """A database that held much and keeps its pages after the deletes."""
    path = tempfile.mktemp(suffix=".db")
    try:
        db = sqlite3.connect(path)
        db.execute("PRAGMA page_size=4096")
        db.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)")
        db.executemany("INSERT INTO t(body) VALUES (?)", (("row %d " % i + "x" * 600,) for i in range(22000)))
        db.commit()
        db.execute("PRAGMA secure_delete=ON")
        db.execute("DELETE FROM t WHERE id > 20")
        db.commit()
        db.close()
        with open(path, "rb") as f:
            return f.read() + tail
    finally:
        os.unlink(path)


def warning_log(tail=b""):
    """The same warning, minute after minute (11 MB)."""
    lines = []
    for minute in range(240):
        line = "2024-05-01 %02d:%02d:00 WARN disk /var is 91%% full, retrying\n" % (minute // 60, minute % 60)
        lines.append(line * 800)
    return "".join(lines).encode() + tail


def docx(paragraphs=30000, tail=b""):
    """A document of empty paragraphs as a word processor writes them (4 MB)."""
    body = ('<w:p w:rsidR="00A1B2C3" w:rsidRDefault="00A1B2C3" w:rsidP="00D4E5F6"><w:pPr><w:spacing '
            'w:after="0" w:line="240" w:lineRule="auto"/></w:pPr></w:p>') * paragraphs
    document = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document xmlns:w="http://'
                'schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>%s</w:body></w:document>'
                % body).encode()
    types = (b'<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/'
             b'2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>')
    return zipped([("[Content_Types].xml", types), ("word/document.xml", document + tail)])


def source_tree(files=5200, tail=b""):
    entries = [("src/mod%04d/file%d.c" % (i // 10, i), ("/* file %d */\nint f%d(void) { return %d; }\n"
                                                      % (i, i, i)).encode()) for i in range(files)]
    entries[-1] = (entries[-1][0], entries[-1][1] + tail)
    return zipped(entries)


def _code_lines(rng, count):
    """Lines of code made of a small vocabulary, as real sources are."""
    words = ("int char size_t buffer length count index result value error status file path name data node "
             "list next head tail flags mode offset block entry table key hash lock state config reader").split()
    return ["    %s = %s_%s(%s, %d);" % (rng.choice(words), rng.choice(words), rng.choice(words),
                                          rng.choice(words), rng.randint(0, 99999)) for _ in range(count)]


def source_tarball(files=5051, tail=b"", seed=82, pool=20000, lines=(25, 260)):
    """A project's sources as a tar.gz: by default 5,051 C files of 1 to 9 KB,
    each its own mix of lines (7 MB packed, 26 MB unpacked); the test virus,
    when given, in the last file."""
    rng = random.Random(seed)
    code = _code_lines(rng, pool)
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz", compresslevel=6) as t:
        for i in range(files):
            body = "\n".join(rng.choices(code, k=rng.randint(*lines)))
            data = ("/* module %d */\n#include \"mod%d.h\"\n\nint f%d(void)\n{\n%s\n}\n"
                    % (i, i % 97, i, body)).encode() + (tail if i == files - 1 else b"")
            info = tarfile.TarInfo("project/src/dir%03d/file%04d.c" % (i // 40, i))
            info.size = len(data)
            info.mtime = 1700000000
            t.addfile(info, io.BytesIO(data))
    return out.getvalue()


def large_source_tarball(tail=b""):
    """5,000 files of 2 to 26 KB from fewer distinct lines (about 14 MB packed,
    70 MB unpacked)."""
    return source_tarball(5000, tail, seed=91, pool=2500, lines=(60, 700))


def documentation_iso(folder, files=3000, lines_per_file=(200, 1800)):
    """An ISO 9660 image of documentation as a distribution ships it: 3,000
    files in 750 package folders, three in four of them gzip-compressed
    (changelogs, news), the rest plain (copyright notes). Written by bsdtar in
    a folder of the caller's."""
    rng = random.Random(3000)
    lines = _code_lines(rng, 8000)
    tree = os.path.join(folder, "doc")
    for i in range(files):
        package = os.path.join(tree, "pkg%03d" % (i // 4))
        os.makedirs(package, exist_ok=True)
        text = "\n".join(rng.choices(lines, k=rng.randint(*lines_per_file))).encode()
        if i % 4 == 3:
            name, data = "copyright", text
        else:
            name, data = ("changelog.Debian.gz", "NEWS.gz", "README.gz")[i % 4], gzipped(text, 6)
        with open(os.path.join(package, name), "wb") as f:
            f.write(data)
    image = os.path.join(folder, "docs.iso")
    subprocess.run(["bsdtar", "-cf", image, "--format", "iso9660", "-C", folder, "doc"], check=True)
    with open(image, "rb") as f:
        return f.read()


def ordinary_forms(with_virus):
    """The ordinary attachments, clean or each with the test virus inside."""
    tail = EICAR if with_virus else b""
    tag = " infected" if with_virus else ""
    return [
        ("page scan zip" + tag, zipped([("page.bmp", page_bmp(tail=tail))]), "scan.zip"),
        ("blank page zip" + tag, zipped([("blank.bmp", page_bmp(blank=True, tail=tail))]), "blank.zip"),
        ("sqlite zip" + tag, zipped([("data.db", sqlite_after_deletes(tail))]), "data.zip"),
        ("log gzip" + tag, gzipped(warning_log(tail)), "app.log.gz"),
        ("docx" + tag, docx(tail=tail), "empty.docx"),
        ("source tree zip" + tag, source_tree(tail=tail), "tree.zip"),
        ("source tarball" + tag, source_tarball(tail=tail), "project.tar.gz"),
    ]


def pdf_with_stream(stream):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
               b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(stream) + stream + b"\nendstream"]
    out = b"%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def uuencoded(name, data):
    lines = ["begin 644 %s\r\n" % name]
    for i in range(0, len(data), 45):
        lines.append(binascii.b2a_uu(data[i:i + 45]).decode().replace("\n", "\r\n"))
    lines.append("`\r\nend\r\n")
    return "".join(lines)


def padded_forms(shop):
    """150 MB of zeros, then the test virus, in forms a server must read to
    their end or hold; each packs to a few hundred KB."""
    pad = shop.padded_file()
    name = os.path.basename(pad)
    zeros = zlib.compressobj(9, zlib.DEFLATED, 31)
    chunk = b"\0" * (1 << 20)
    padded_gzip = b"".join(zeros.compress(chunk) for _ in range(PAD >> 20)) + zeros.compress(EICAR) + zeros.flush()
    deflater = zlib.compressobj(9)
    padded_flate = (b"".join(deflater.compress(chunk) for _ in range(PAD >> 20)) + deflater.compress(EICAR)
                    + deflater.flush())
    padded_zip = shop.run("zip", "-9", "-q", inputs=[name])
    deflate64 = shop.seven("Deflate64", [name], kind="zip")
    seven = shop.seven("LZMA", [name])
    prefixed = b"\x7fELF" + os.urandom(4092) + padded_zip
    small = gzipped(b"a short note\n")
    inner = message("inner", [("text/plain", b"the log"), ("application/gzip; name=\"log.gz\"", padded_gzip)])
    forms = [
        ("padded zip", attach("padded zip", "report.zip", padded_zip)),
        ("padded gzip", attach("padded gzip", "report.pdf.gz", padded_gzip)),
        ("padded deflate64 zip", attach("padded deflate64 zip", "report.zip", deflate64)),
        ("padded 7z in stored zip", attach("padded 7z in stored zip", "box.zip",
                                           zipped([("inner.7z", seven)], zipfile.ZIP_STORED))),
        ("padded 7z in tar", attach("padded 7z in tar", "box.tar", tarred([("inner.7z", seven)]))),
        ("prefixed zip in tar", attach("prefixed zip in tar", "box.tar", tarred([("tool.bin", prefixed)]))),
        ("prefixed zip in zip", attach("prefixed zip in zip", "box.zip",
                                       zipped([("tool.bin", prefixed)], zipfile.ZIP_STORED))),
        ("zip behind gzip member", attach("zip behind gzip member", "notes.gz", small + padded_zip)),
        ("zip behind uuencoded block", attach("zip behind uuencoded block", "notes.txt",
                                              uuencoded("a.txt", b"hello").encode() + padded_zip)),
        ("padded arj", attach("padded arj", "report.arj", shop.run("arj", "a", "-jm", "-y", inputs=[name]))),
        ("padded pdf stream", attach("padded pdf stream", "report.pdf", pdf_with_stream(padded_flate))),
        ("message as octet-stream", attach("message as octet-stream", "forward.eml", inner)),
        ("message/rfc822 base64", message("message/rfc822 base64", [("text/plain", b"forwarded"),
                                                                    ("message/rfc822", inner)])),
        ("uuencoded after text", ("Subject: uuencoded after text\r\nContent-Type: text/plain\r\n\r\n"
                                  + "".join("line %d of a long text\r\n" % i for i in range(14000))
                                  + uuencoded("report.zip", padded_zip)).encode()),
    ]
    return forms


def small_forms(shop):
    """The test virus in archives a scanner cannot open by itself: the server
    must take them apart."""
    virus = shop.file("eicar.com", EICAR)
    note = shop.file("note.txt", b"the tool is attached\n" * 50)
    small_zip = zipped([("eicar.com", EICAR)])
    return [
        ("lzma zipx", attach("lzma zipx", "tool.zipx", shop.seven("LZMA", [virus, note], kind="zip"))),
        ("ppmd zipx", attach("ppmd zipx", "tool.zipx", shop.seven("PPMd", [virus, note], kind="zip"))),
        ("bzip2 7z", attach("bzip2 7z", "tool.7z", shop.seven("BZip2", [virus, note]))),
        ("deflate 7z", attach("deflate 7z", "tool.7z", shop.seven("Deflate", [virus, note]))),
        ("small zip behind gzip member", attach("small zip behind gzip member", "notes.gz",
                                                gzipped(b"a short note\n") + small_zip)),
        # clamscan does not open a Debian package.
        ("debian package", attach("debian package", "tool_1.0_all.deb", shop.debian_package("eicar.com", EICAR))),
    ]


def nested_forms(shop):
    """The test virus in archives a scanner cannot open, packed once more in
    archives or streams it can: the server must unpack what it unpacked."""
    virus = shop.file("eicar.com", EICAR)
    note = shop.file("note.txt", b"the tool is attached\n" * 50)
    bzip2_7z = shop.seven("BZip2", [virus, note])
    text = "".join("line %d of the notes\n" % i for i in range(16000)).encode()  # 370 KB
    ppmd_zip = shop.seven("PPMd", [virus, note], kind="zip")
    forms = [
        ("bzip2 7z in zip", "box.zip", zipped([("readme.txt", b"see the tool"), ("tool.7z", bzip2_7z)])),
        ("bzip2 7z in tar", "box.tar", tarred([("tool.7z", bzip2_7z)])),
        ("ppmd zip in tar.gz", "box.tar.gz", gzipped(tarred([("docs/tool.zip", ppmd_zip)]))),
        ("bzip2 of bzip2 7z", "tool.7z.bz2", bz2.compress(bzip2_7z)),
        ("bzip2 7z in zip in tar.gz", "box.tgz", gzipped(tarred([("in.zip", zipped([("tool.7z", bzip2_7z)]))]))),
        ("bzip2 7z behind text", "notes.txt", text + bzip2_7z),
        ("bzip2 7z behind text in tar", "notes.tar", tarred([("notes.txt", text + bzip2_7z)])),
    ]
    return [(subject, attach(subject, name, data)) for subject, name, data in forms]


def zeros_beside_virus(shop):
    """A zip of 150 MB of zeros, and the test virus as an attachment of its own."""
    zeros = shop.path("zeros.bin")
    with open(zeros, "wb") as f:
        f.truncate(PAD)
    packed = shop.run("zip", "-9", "-q", inputs=["zeros.bin"])
    os.unlink(zeros)
    return message("zeros beside virus", [("application/zip; name=\"zeros.zip\"", packed),
                                          ("application/octet-stream; name=\"eicar.com\"", EICAR)])
