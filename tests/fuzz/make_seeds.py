#!/usr/bin/env python3
"""Writes the small seed corpus of the fuzz targets, one folder per format.

Run: python3 tests/fuzz/make_seeds.py tests/fuzz/corpus
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(__file__))
import make_bombs as mb  # noqa: E402


def png(w, h, colour_type, depth, rows, plte=b"", trns=b""):
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, 0))
    if plte:
        out += chunk(b"PLTE", plte)
    if trns:
        out += chunk(b"tRNS", trns)
    raw = b"".join(b"\x01" + r for r in rows)  # Sub filter
    return out + chunk(b"IDAT", zlib.compress(raw, 7)) + chunk(b"IEND", b"")


def bmp(w, h, bpp, pixels, palette=b""):
    stride = (w * bpp + 31) // 32 * 4
    rows = b"".join(r.ljust(stride, b"\0") for r in pixels)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bpp, 0, len(rows), 0, 0, len(palette) // 4, 0)
    off = 14 + 40 + len(palette)
    return b"BM" + struct.pack("<IHHI", off + len(rows), 0, 0, off) + info + palette + rows


def tiff(w, h, spp, data, compression=1):
    entries = [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 1, 8), (259, 3, 1, compression),
               (262, 3, 1, 2 if spp >= 3 else 1), (273, 4, 1, 0), (277, 3, 1, spp),
               (278, 3, 1, h), (279, 4, 1, len(data))]
    if spp == 4:
        entries.append((338, 3, 1, 2))
    entries.sort()
    data_at = 8 + 2 + 12 * len(entries) + 4
    out = b"II*\0" + struct.pack("<IH", 8, len(entries))
    for tag, typ, count, value in entries:
        value = data_at if tag == 273 else value
        out += struct.pack("<HHIHH", tag, typ, count, value, 0) if typ == 3 else \
            struct.pack("<HHII", tag, typ, count, value)
    return out + struct.pack("<I", 0) + data


def tiff_float(w, h, spp, tiled, separate):
    # Uncompressed 32-bit float samples; 16 x 16 tiles or strips of two rows.
    planes, per_plane = (spp, 1) if separate else (1, spp)
    tw, th = (16, 16) if tiled else (w, 2)
    pieces = []
    for plane in range(planes):
        for y0 in range(0, h, th):
            for x0 in range(0, w, tw):
                rows = th if tiled else min(th, h - y0)
                vals = [((x0 + i // per_plane % tw) * 0.1 + (y0 + i // per_plane // tw) * 0.05
                         + (plane if separate else i % per_plane) * 0.2) % 1.2
                        for i in range(tw * rows * per_plane)]
                pieces.append(struct.pack("<%df" % len(vals), *vals))
    entries = {256: (3, [w]), 257: (3, [h]), 258: (3, [32] * spp), 259: (3, [1]),
               262: (3, [2 if spp >= 3 else 1]), 277: (3, [spp]), 284: (3, [2 if separate else 1]),
               339: (3, [3] * spp)}
    if spp in (2, 4):
        entries[338] = (3, [2])
    offsets_tag, counts_tag = (324, 325) if tiled else (273, 279)
    if tiled:
        entries[322], entries[323] = (3, [tw]), (3, [th])
    else:
        entries[278] = (3, [th])
    entries[offsets_tag] = (4, [0] * len(pieces))
    entries[counts_tag] = (4, [len(p) for p in pieces])
    n = len(entries)
    extra_at = 8 + 2 + 12 * n + 4
    extra = b""
    arrays = {}
    for tag, (typ, vals) in sorted(entries.items()):
        size = (2 if typ == 3 else 4) * len(vals)
        if size > 4:
            arrays[tag] = extra_at + len(extra)
            extra += b"\0" * size
    data_at = extra_at + len(extra)
    at = data_at
    offsets = []
    for piece in pieces:
        offsets.append(at)
        at += len(piece)
    entries[offsets_tag] = (4, offsets)
    out = b"II*\0" + struct.pack("<IH", 8, n)
    extra = b""
    for tag, (typ, vals) in sorted(entries.items()):
        fmt = "<%d%s" % (len(vals), "H" if typ == 3 else "I")
        packed = struct.pack(fmt, *vals)
        if tag in arrays:
            out += struct.pack("<HHII", tag, typ, len(vals), extra_at + len(extra))
            extra += packed
        else:
            out += struct.pack("<HHI", tag, typ, len(vals)) + packed.ljust(4, b"\0")
    return out + struct.pack("<I", 0) + extra + b"".join(pieces)


def gif(w, h, indexes):
    # Uncompressed LZW: a clear code before every code so the width stays 3 bits.
    bits, nbits, out = 0, 0, bytearray()
    def put(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += 3
        while nbits >= 8:
            out.append(bits & 255)
            bits >>= 8
            nbits -= 8
    for i in indexes:
        put(4)
        put(i)
    put(5)
    if nbits:
        out.append(bits & 255)
    blocks = b"".join(bytes([len(out[i:i + 255])]) + bytes(out[i:i + 255]) for i in range(0, len(out), 255))
    head = b"GIF89a" + struct.pack("<HHBBB", w, h, 0x81, 0, 0) + b"\0\0\0\xff\0\0\0\xff\0\0\0\xff"
    gce = b"!\xf9\x04\x01\0\0\x01\0"
    return head + gce + b"," + struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x02" + blocks + b"\0;"


def ico(bmp_bytes, w, h):
    dib = bmp_bytes[14:]
    # Height doubled for the mask, which follows the pixels.
    dib = dib[:8] + struct.pack("<i", 2 * h) + dib[12:]
    dib += b"\0" * (((w + 31) // 32 * 4) * h)
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", w, h, 0, 0, 1, 24, len(dib), 22) + dib


def jpeg_small(progressive):
    data = mb.jpeg_huge(progressive)
    # Same tables, a 16 x 16 frame, and enough zero bits for every block.
    return data.replace(struct.pack(">HH", 16000, 16000), struct.pack(">HH", 16, 16)).replace(
        b"\x00" * 8 + b"\xff\xd9", b"\x00" * 64 + b"\xff\xd9")


def emf_text():
    font = struct.pack("<II", 82, 0) + struct.pack("<I", 1)
    logfont = struct.pack("<iiiiiBBBBBBBB", -20, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0)
    logfont += "Sans".encode("utf-16le").ljust(64, b"\0")
    font += logfont
    font = font[:4] + struct.pack("<I", len(font)) + font[8:]
    select = struct.pack("<III", 37, 12, 1)
    text = "Pellumin".encode("utf-16le")
    eto = struct.pack("<II4iIff", 84, 0, 0, 0, 200, 60, 1, 1.0, 1.0)
    eto += struct.pack("<iiIII4iI", 10, 10, len(text) // 2, 76, 0, 0, 0, 200, 60, 0)
    eto += text
    eto = eto[:4] + struct.pack("<I", len(eto)) + eto[8:]
    clip = mb.rect_record(29, 20, 20, 40, 40)
    reset = struct.pack("<IIII", 75, 16, 0, 5)
    pixel = struct.pack("<IIiiI", 15, 20, 5, 5, 0x0000ff)
    fill = mb.rect_record(43, 0, 0, 100, 50)
    return mb.emf(256, [font, select, clip, fill, reset, pixel, eto])


def wmf_text():
    def rec(func, params):
        return struct.pack("<IH", 3 + len(params) // 2, func) + params
    recs = rec(0x020C, struct.pack("<hh", 100, 200))  # window extent
    recs += rec(0x020B, struct.pack("<hh", 0, 0))
    face = b"Sans".ljust(32, b"\0")
    recs += rec(0x02FB, struct.pack("<hhhhhBBBBBBBB", -20, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0) + face)
    recs += rec(0x012D, struct.pack("<H", 0))
    recs += rec(0x0415, struct.pack("<hhhh", 40, 40, 20, 20))  # exclude clip
    recs += rec(0x041B, struct.pack("<hhhh", 90, 190, 0, 0))
    text = b"Pellumin"
    recs += rec(0x0521, struct.pack("<h", len(text)) + text + struct.pack("<hh", 10, 10))
    recs += struct.pack("<IH", 3, 0)
    size_words = (18 + len(recs)) // 2
    hdr = struct.pack("<HHHIHIH", 1, 9, 0x300, size_words, 1, 30, 0)
    return hdr + recs


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "tests/fuzz/corpus"
    grad = [bytes((x * 40 + y * 10) & 255 for x in range(6) for _ in range(3)) for y in range(4)]
    seeds = {
        "png/rgb.png": png(6, 4, 2, 8, grad),
        "png/palette-trns.png": png(4, 2, 3, 8, [b"\0\1\2\0", b"\2\1\0\1"],
                                    plte=b"\0\0\0\xff\0\0\0\xff\0", trns=b"\x80\0"),
        "png/grey-alpha.png": png(3, 2, 4, 8, [b"\x10\x80\x20\xff\x30\0", b"\x40\x40\x50\x50\x60\x60"]),
        "bmp/rgb24.bmp": bmp(6, 4, 24, grad),
        "bmp/pal8.bmp": bmp(4, 2, 8, [b"\0\1\2\0", b"\2\1\0\1"], palette=b"\0\0\0\0\xff\0\0\0\0\xff\0\0"),
        "bmp/rle8.bmp": mb.bmp_rle_huge().replace(struct.pack("<ii", 16000, 16000), struct.pack("<ii", 8, 8)),
        "tif/rgb.tif": tiff(6, 4, 3, b"".join(grad)),
        "tif/rgba.tif": tiff(2, 2, 4, bytes(range(16))),
        "tif/grey.tif": tiff(4, 2, 1, bytes(range(0, 256, 32))),
        "tif/float-rgb-strips.tif": tiff_float(5, 3, 3, False, False),
        "tif/float-rgba-tiles.tif": tiff_float(20, 18, 4, True, False),
        "tif/float-grey-alpha-separate.tif": tiff_float(5, 3, 2, False, True),
        "tif/float-rgb-separate-tiles.tif": tiff_float(18, 17, 3, True, True),
        "gif/small.gif": gif(4, 3, [0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2]),
        "ico/rgb24.ico": ico(bmp(8, 8, 24, [bytes(24)] * 8), 8, 8),
        "jpg/baseline.jpg": jpeg_small(False),
        "jpg/progressive.jpg": jpeg_small(True),
        "jpg/arith.jpg": mb.ARITH_SEQUENTIAL.replace(struct.pack(">HH", 16000, 16000),
                                                     struct.pack(">HH", 24, 16)),
        "jpg/arith-progressive.jpg": mb.ARITH_PROGRESSIVE.replace(
            struct.pack(">HH", 16000, 16000), struct.pack(">HH", 24, 16)),
        "emf/text-clip-pixel.emf": emf_text(),
        "emf/exclude-clip.emf": mb.emf(64, [mb.rect_record(29, 8, 8, 20, 20), mb.rect_record(43, 0, 0, 64, 64)]),
        "wmf/text-clip.wmf": wmf_text(),
        "wmf/placeable.wmf": mb.wmf_huge().replace(struct.pack("<hh", 16000, 16000), struct.pack("<hh", 96, 96)),
    }
    for name, data in seeds.items():
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
