#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>.

Seeds come from the test fixtures (drop files, the sample menu and its text
files) and from small hand-made inputs for each edge the targets reach.
Run it again after a fixture changes; files are rewritten, never removed.
"""
import os
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")
FIXTURES = os.path.join(ROOT, "tests", "fixtures", "door")


def write(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def mbf_single(value):
    """A Microsoft Binary Format single, lowest byte first."""
    if value == 0:
        return b"\0\0\0\0"
    ieee = struct.unpack("<I", struct.pack("<f", value))[0]
    sign = ieee >> 31
    exp = ((ieee >> 23) & 0xFF) + 2
    mant = ieee & 0x7FFFFF
    return struct.pack("<I", mant | (sign << 23))[:3] + bytes([exp])


def switches():
    lines = [
        [],
        ["/L", "/N:JOHN_SMITH", "/J:MENU.CFG"],
        ["/D", "/J:C:\\DOORS\\MENU.CFG"],
        ["/D:C:\\", "/Z:30"],
        ["/C:2", "/I:4:03F8"],
        ["/I:b:02e8", "/K", "/B", "/Q"],
        ["/I:4:03G8"],
        ["/L", "/C:1"],
        ["/A:4"],
        ["/A:$1F", "/X:5", "/Y:C:\\HOF"],
        ["/9", "/D"],
        ["/R1", "/Z:1"],
        ["/O0a:C:\\X"],
        ["/0"],
        ["/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"],
        ["-L"],
        ["/"],
        ["/J:a/b", "/J:MENU.CFG/X"],
        ["/Z:300", "/4", "/6"],
        ["/S", "/H", "/F", "/M", "/W", "/P"],
        ["/+", "/E", "/t", "/v"],
    ]
    for i, words in enumerate(lines):
        write("fuzz_switches", "seed-%02d" % i, b"\0".join(w.encode("latin-1") for w in words))


TEXT_LETTERS = "DS2456FHMRW"
TEXT_FIXTURES = {
    "D": "DOORD.SYS", "S": "DOOR.SYS", "2": "JUMPER.DAT", "4": "CHAIN.TXT",
    "5": "CURRUSER.BBS", "6": "SFDOORS.DAT", "F": "USERINFO.TXT", "H": "INFO.TXT",
    "M": "NUMBER.TXT", "R": "DORINFO1.DEF", "W": "CALLINFO.BBS",
}


def drop_text():
    for letter, name in TEXT_FIXTURES.items():
        data = fixture(name)
        i = TEXT_LETTERS.index(letter)
        for flags in (0x00, 0x01 | 0x02, 0x04 | 0x10, 0x08 | 0x20 | 0x40, 0x80):
            write("fuzz_droptext", "%s-%02x" % (name, flags), bytes([i, flags, 30]) + data)
    # Edges: empty file, lone LF line ends, a Ctrl-Z, a long line, a bad time.
    write("fuzz_droptext", "empty", bytes([0, 0, 0]))
    write("fuzz_droptext", "lf-only", bytes([0, 0, 0]) + b"NAME\n1\n\n45\n")
    write("fuzz_droptext", "ctrl-z", bytes([0, 0, 0]) + b"NAME\r\n2\r\n\x1a\r\n45\r\n")
    write("fuzz_droptext", "long-line", bytes([0, 0, 0]) + b"N" * 400 + b"\r\n3\r\n\r\n 45 \r\n")
    write("fuzz_droptext", "real-time", bytes([9, 0, 0]) + b"\r\n" * 11 + b"-1.5e3\r\n")


def pcboard_record(name, minutes, port):
    rec = bytearray(b" " * 128)
    struct.pack_into("<h", rec, 61, minutes)
    rec[84:84 + len(name)] = name
    rec[125] = port
    return bytes(rec)


def lastuser_record(second, name, rows, local, port, minutes):
    rec = bytearray(1032)
    rec[0:len(second)] = second
    rec[104:104 + len(name)] = name
    rec[173] = rows
    rec[1024] = local
    rec[1026] = port
    struct.pack_into("<h", rec, 1030, minutes)
    return bytes(rec)


def drop_record():
    p, o = 0, 1
    write("fuzz_droprecord", "pcboard-com1", bytes([p, 0, 0]) + pcboard_record(b"JOHN SMITH", 45, ord("1")))
    write("fuzz_droprecord", "pcboard-local", bytes([p, 0x01, 0]) + pcboard_record(b"SYSOP\0", 60, ord("L")))
    write("fuzz_droprecord", "pcboard-byte4", bytes([p, 0x02, 30]) + pcboard_record(b" " * 25, -5, 4))
    write("fuzz_droprecord", "pcboard-short", bytes([p, 0, 0]) + pcboard_record(b"X", 45, 1)[:70])
    write("fuzz_droprecord", "lastuser-com2", bytes([o, 0, 0]) + lastuser_record(b"ALIAS", b"JANE DOE", 23, 1, 1, 40))
    write("fuzz_droprecord", "lastuser-local", bytes([o, 0x20, 0]) + lastuser_record(b"", b"", 255, 0, 7, 32767))
    write("fuzz_droprecord", "lastuser-second", bytes([o, 0x11, 5]) + lastuser_record(b"OTHER NAME", b"\0", 22, 2, 200, -32768))
    write("fuzz_droprecord", "lastuser-long", bytes([o, 0, 0]) + lastuser_record(b"A", b"B", 40, 1, 3, 50) + b"\xff" * 5000)


def fixed_record(local, name, seconds):
    rec = bytearray(b" " * 128)
    rec[10] = local
    rec[14:14 + len(name)] = name
    rec[76:80] = mbf_single(seconds)
    return bytes(rec)


def drop_fixed():
    for i, letter in enumerate("17"):
        write("fuzz_dropfixed", letter + "-remote", bytes([i, 0x04, 0]) + fixed_record(ord("R"), b"JOHN SMITH", 2700.0))
        write("fuzz_dropfixed", letter + "-local", bytes([i, 0, 0]) + fixed_record(ord("L"), b"SYSOP\0JUNK", 3600.0))
        write("fuzz_dropfixed", letter + "-nul-first", bytes([i, 0x02, 20]) + fixed_record(0, b"\0NAME", 659.0))
        write("fuzz_dropfixed", letter + "-huge", bytes([i, 0, 0]) + fixed_record(0, b"X", 1e30))
        write("fuzz_dropfixed", letter + "-negative", bytes([i, 0, 0]) + fixed_record(0, b"Y", -1e9))
        write("fuzz_dropfixed", letter + "-short", bytes([i, 0, 0]) + b"short")


def example(name):
    with open(os.path.join(ROOT, "examples", name), "rb") as f:
        return f.read()


def menu():
    write("fuzz_menu", "example", example("MENU.CFG"))
    write("fuzz_menu", "empty", b"")
    write("fuzz_menu", "titles-only", b"BBS\r\nTITLE\r\n")
    write("fuzz_menu", "extra-empty", b"B\r\nT\r\nD1\r\nP1\r\n\r\n")
    write("fuzz_menu", "no-last-path", b"B\r\nT\r\nD1\r\nP1\r\nD2\r\n")
    write("fuzz_menu", "long", b"N" * 70 + b"\r\n" + b"T" * 55 + b"\r\n" + b"D" * 75 + b"\r\n" + b"P" * 90 + b"\r\n")
    write("fuzz_menu", "ctrl-z", b"B\r\nT\r\nD\x1a1\r\nP1\r\n")
    write("fuzz_menu", "lf-only", b"B\nT\nD1\nP1\n")
    write("fuzz_menu", "thirty", b"B\r\nT\r\n" + b"".join(b"D%d\r\nP%d\r\n" % (i, i) for i in range(30)))


def viewer():
    for name in ("WELCOME.TXT", "NEWS.TXT", "HELP.TXT"):
        for keys in (b"", b"n", b"s", b"\r", b"xNq"):
            write("fuzz_viewer", "%s-%s" % (name, keys.hex() or "none"), bytes([len(keys)]) + keys + example(name))
    write("fuzz_viewer", "empty", b"\0")
    write("fuzz_viewer", "22-lines", b"\0" + b"line\r\n" * 22)
    write("fuzz_viewer", "23-lines", b"\0" + b"line\r\n" * 23)
    write("fuzz_viewer", "long-line", b"\0" + b"x" * 120 + b"\r\n")
    write("fuzz_viewer", "ansi", b"\0\x1b[2J\x1b[1;33mHi\x1b[0m\r\n\x1b[s\x1b[u\x1a trailing")


def keyboard():
    keys = [
        b"abc", b"\x1b", b"\x1b[A\x1b[B\x1b[C\x1b[D", b"\x1bOP\x1bOQ\x1b[20~\x1b[21~",
        b"\x1b[[A\x1b[[E", b"\x1b[1;5A\x1b[3;3~", b"\x1bx\x1b1", b"\x1b[Z\x7f\x08\t\r\n",
        b"\x1b[200~paste\x1b[201~", b"\x1b[M !!", b"\x1b[<0;1;2M", b"\x1b[?1;2c",
    ]
    for i, k in enumerate(keys):
        write("fuzz_keyboard", "cp437-%02d" % i, bytes([0x02, 0x21]) + k)
        write("fuzz_keyboard", "utf8-%02d" % i, bytes([0x03, 0x13]) + k)
    write("fuzz_keyboard", "utf8-text", bytes([1, 0xff]) + "é░▒▓│ä€".encode())
    write("fuzz_keyboard", "cp437-high", bytes([0, 0x11]) + bytes(range(0x80, 0x100)))


def console():
    texts = [
        b"Plain text\r\n\x07\b\t", b"\x1b[2J\x1b[00;01;34mHi\x1b[K\x1b[10;5H\x1b[s\x1b[u\x1b[79D",
        b"\xc9\xcd\xbb\x01\x03\x7f\x00\x82\x9b\x9d\x90", b"\x1b[=7h\x1b[?7l\x1b[?1000h\x1b[?2004h\x1bc",
        b"\x1b]0;title\x07\x1bP+q544e\x1b\\\x1b_apc\x1b\\\x1bXsos\x18", b"\x9b2J\x9d0;t\x9c\x90q\x9c\xc2\x9b1m",
        b"\x1b[1\n2H\x1b[1\xb3\x1b[38:2:1m\x1b[6n\x1b(0\x0e\x0f",
    ]
    for i, t in enumerate(texts):
        for s, name in enumerate(("utf8", "cp437", "c")):
            write("fuzz_console", "%s-%02d" % (name, i), bytes([s, 0x31]) + t)


def telnet():
    IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
    seqs = [
        b"hello\r\n", b"b\r\0q", bytes([IAC, DO, 1, IAC, DO, 3, IAC, WILL, 0, IAC, DO, 0]),
        bytes([IAC, WILL, 24, IAC, SB, 24, 0]) + b"ANSI" + bytes([IAC, SE]) + b"y",
        bytes([IAC, SB, 31, 0, 80, 0, 25, IAC, SE]), bytes([IAC, IAC, IAC, 241, IAC, 244]) + b"x",
        bytes([IAC, WONT, 1, IAC, DONT, 3]) + b"\r\r\n",
        bytes([IAC, SB, 24]) + b"x" * 600 + bytes([IAC, SE]) + b"after",
    ]
    for i, sq in enumerate(seqs):
        write("fuzz_telnet", "seq-%02d" % i, bytes([0x31]) + sq)


def call():
    sessions = [
        (0x00, b"y b\r\r\r\rq"), (0x00, b"Yan\rcs\rQ"), (0x01, b"n"), (0x02, b"Yc"),
        (0x03, b"y"), (0x04, b"yq"), (0x08, b"ybn"), (0x10, b"YbN\rq"), (0x10, b"x" * 3000 + b"yq"),
        (0x00, b"\x1b[A\x00\xffy5\rzq"),
    ]
    for i, (flags, typed) in enumerate(sessions):
        write("fuzz_call", "session-%02d" % i, bytes([flags]) + typed)


def main():
    switches()
    drop_text()
    drop_record()
    drop_fixed()
    menu()
    viewer()
    keyboard()
    console()
    telnet()
    call()


if __name__ == "__main__":
    main()
