#!/usr/bin/env python3
"""Writes the small hostile pictures kept in tests/fixtures/bombs.

Each one declares far more than its bytes hold, or asks for far more work than
it is worth. test_bombs replays them and checks how each one ends.
Run: python3 tests/fuzz/make_bombs.py tests/fixtures/bombs
"""
import os
import struct
import sys


def emf_header(size_px, records_bytes, nrecords):
    # Reference device of size_px pixels over 1000 mm, frame the whole device.
    mm = 1000
    frame = (0, 0, mm * 100, mm * 100)
    h = struct.pack("<II", 1, 88)
    h += struct.pack("<4i", 0, 0, size_px - 1, size_px - 1)
    h += struct.pack("<4i", *frame)
    h += struct.pack("<IIIIHHIII", 0x464D4520, 0x10000, 88 + records_bytes + 20,
                     nrecords + 2, 1, 0, 0, 0, 0)
    h += struct.pack("<4i", size_px, size_px, mm, mm)
    assert len(h) == 88
    return h


def emf(size_px, records):
    body = b"".join(records)
    eof = struct.pack("<5I", 14, 20, 0, 16, 20)
    return emf_header(size_px, len(body), len(records)) + body + eof


def rect_record(kind, l, t, r, b):
    return struct.pack("<II4i", kind, 24, l, t, r, b)


def emf_exclude_clip(n):
    # Staggered holes: every one cuts the clip of all the earlier ones.
    recs = []
    for i in range(n):
        x = (i * 37) % 4000
        y = (i * 53) % 4000
        recs.append(rect_record(29, x, y, x + 90, y + 90))
    recs.append(rect_record(43, 0, 0, 4096, 4096))  # one rectangle through it all
    return emf(4096, recs)


def emf_full_fills(n):
    # Every record fills the whole 4096 x 4096 frame with a hatched brush.
    recs = [struct.pack("<IIIIII", 39, 24, 1, 2, 0x0000ff, 5), struct.pack("<III", 37, 12, 1),
            struct.pack("<III", 37, 12, 0x80000008)]
    recs += [rect_record(43, 0, 0, 4096, 4096)] * n
    return emf(4096, recs)


def rle_dib(w, h):
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 1, 4, 0, 0, 2, 0)
    return info + b"\0\0\0\0" + b"\xff\xff\xff\0" + b"\x00\x01"  # end of bitmap at once


def emf_big_bitmaps(n):
    recs = []
    dib = rle_dib(16384, 16384)
    for i in range(n):
        head = struct.pack("<II4i", 81, 0, 0, 0, 4095, 4095)
        head += struct.pack("<6i6I2i", 0, 0, 0, 0, 16384, 16384, 80, 48, 80 + 48,
                            len(dib) - 48, 0, 0x00CC0020, 4096, 4096)
        assert len(head) == 80
        rec = head + dib
        rec += b"\0" * (-len(rec) % 4)
        rec = rec[:4] + struct.pack("<I", len(rec)) + rec[8:]
        recs.append(rec)
    return emf(4096, recs)


def tiff_huge():
    entries = [
        (256, 4, 1, 16384), (257, 4, 1, 16384), (258, 3, 1, 8), (259, 3, 1, 1),
        (262, 3, 1, 1), (273, 4, 1, 0), (277, 3, 1, 1), (278, 4, 1, 16384),
        (279, 4, 1, 16384 * 16384),
    ]
    ifd_size = 2 + 12 * len(entries) + 4
    data_at = 8 + ifd_size
    out = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        if tag == 273:
            value = data_at
        if typ == 3:
            out += struct.pack("<HHIHH", tag, typ, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, typ, count, value)
    out += struct.pack("<I", 0)
    return out + b"\x80" * 16


def bmp_rle_huge():
    dib = rle_dib(16000, 16000)
    return b"BM" + struct.pack("<IHHI", 14 + len(dib), 0, 0, 14 + 48) + dib


def gif_huge_screen():
    # 16000 x 16000 screen, a frame of the same size whose data stops at once.
    out = b"GIF89a" + struct.pack("<HHBBB", 16000, 16000, 0x80, 0, 0)
    out += b"\0\0\0\xff\xff\xff"
    out += b"," + struct.pack("<HHHHB", 0, 0, 16000, 16000, 0)
    out += b"\x02\x02\x4c\x01\x00;"
    return out


def wmf_huge():
    # Placeable header (1 inch = 96 px, box 16000 x 16000 px), standard header, EOF record.
    ph = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, 16000, 16000, 96, 0)
    chk = 0
    for i in range(0, 20, 2):
        chk ^= struct.unpack_from("<H", ph, i)[0]
    ph += struct.pack("<H", chk)
    hdr = struct.pack("<HHHIHIH", 1, 9, 0x300, 9 + 3, 0, 3, 0)
    return ph + hdr + struct.pack("<IH", 3, 0)


def jpeg_segment(marker, payload):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(payload) + 2) + payload


def jpeg_huge(progressive):
    out = b"\xff\xd8"
    out += jpeg_segment(0xDB, b"\x00" + bytes([1] * 64))
    sof = 0xC2 if progressive else 0xC0
    out += jpeg_segment(sof, struct.pack(">BHHB", 8, 16000, 16000, 3) +
                        b"\x01\x22\x00\x02\x11\x00\x03\x11\x00")
    # One-symbol tables: DC category 0 and AC end-of-block, one bit each.
    out += jpeg_segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")
    out += jpeg_segment(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\x00")
    if progressive:
        out += jpeg_segment(0xDA, b"\x03\x01\x00\x02\x00\x03\x00\x00\x00\x00")
    else:
        out += jpeg_segment(0xDA, b"\x03\x01\x00\x02\x00\x03\x00\x00\x3f\x00")
    return out + b"\x00" * 8 + b"\xff\xd9"


def jpeg_cut_by_marker():
    # A real 16 x 16 baseline scan would need more bits than these; EOI comes early.
    out = b"\xff\xd8"
    out += jpeg_segment(0xDB, b"\x00" + bytes([1] * 64))
    out += jpeg_segment(0xC0, struct.pack(">BHHB", 8, 64, 64, 1) + b"\x01\x11\x00")
    # DC table with categories 0..1 (two symbols), AC with EOB and 0x01.
    out += jpeg_segment(0xC4, b"\x00" + bytes([0, 2] + [0] * 14) + b"\x00\x01")
    out += jpeg_segment(0xC4, b"\x10" + bytes([0, 2] + [0] * 14) + b"\x00\x01")
    out += jpeg_segment(0xDA, b"\x01\x01\x00\x00\x3f\x00")
    return out + b"\x00" + b"\xff\xd9"


# A flat grey 16000 x 16000 picture, written by libjpeg with arithmetic coding
# (sequential and progressive): complete, valid, and a few hundred bytes.
ARITH_SEQUENTIAL = bytes.fromhex(
    "ffd8ffe000104a46494600010100000100010000ffdb004300080606070605080707070909080a0c140d0c0b"
    "0b0c1912130f141d1a1f1e1d1a1c1c20242e2720222c231c1c2837292c30313434341f27393d38323c2e3334"
    "32ffdb0043010909090c0b0c180d0d1832211c21323232323232323232323232323232323232323232323232"
    "3232323232323232323232323232323232323232323232323232ffc90011083e803e80030122000211010311"
    "01ffcc000a0010100501101105ffda000c03010002110311003f001eb780ffd9")
ARITH_PROGRESSIVE = bytes.fromhex(
    "ffd8ffe000104a46494600010100000100010000ffdb004300080606070605080707070909080a0c140d0c0b"
    "0b0c1912130f141d1a1f1e1d1a1c1c20242e2720222c231c1c2837292c30313434341f27393d38323c2e3334"
    "32ffdb0043010909090c0b0c180d0d1832211c21323232323232323232323232323232323232323232323232"
    "3232323232323232323232323232323232323232323232323232ffca0011083e803e80030122000211010311"
    "01ffcc000600100110ffda000c030100021003100000014bc6ffcc00041005ffda0008010100010502a5e3ff"
    "cc00041105ffda0008010301013f01a5e3ffcc00041105ffda0008010201013f01a5e3ffcc00041005ffda00"
    "08010100063f02a5e3ffcc00041005ffda0008010100013f21a5e3ffda000c030100020003000000104bc6ff"
    "cc00041105ffda0008010301013f10a5e3ffcc00041105ffda0008010201013f10a5e3ffcc00041005ffda00"
    "08010100013f10a5e3ffd9")


def ico_rle():
    dib = struct.pack("<IiiHHIIiiII", 40, 16000, 32000, 1, 8, 1, 4, 0, 0, 2, 0)
    dib += b"\0\0\0\0\xff\xff\xff\0\x00\x01"
    head = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 8, len(dib), 22)
    return head + dib


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "tests/fixtures/bombs"
    os.makedirs(out, exist_ok=True)
    files = {
        "exclude-clip-4000.emf": emf_exclude_clip(4000),
        "big-bitmaps.emf": emf_big_bitmaps(60),
        "full-fills-200.emf": emf_full_fills(200),
        "declared-16384.tif": tiff_huge(),
        "rle-16000.bmp": bmp_rle_huge(),
        "screen-16000.gif": gif_huge_screen(),
        "box-16000.wmf": wmf_huge(),
        "baseline-16000.jpg": jpeg_huge(False),
        "progressive-16000.jpg": jpeg_huge(True),
        "scan-cut-by-marker.jpg": jpeg_cut_by_marker(),
        "rle-no-mask.ico": ico_rle(),
        "arith-16000.jpg": ARITH_SEQUENTIAL,
        "arith-progressive-16000.jpg": ARITH_PROGRESSIVE,
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
