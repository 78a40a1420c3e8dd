#!/usr/bin/env python3
"""Writes the hostile drawings the conversion tests and the rasterize benchmark read:
tiny files whose numbers (a line's width, a font's height, a coordinate extent) ask for
far more work than the page they make can show."""
import struct


def gem_wide_line():
    # Header: extents 0..1000, page 2159 x 2794, window 0,1000 - 1000,0.
    words = [-1, 15, 310, 2, 0, 0, 1000, 1000, 2159, 2794, 0, 1000, 1000, 0, 0]
    out = struct.pack('<15h', *words)
    out += struct.pack('<4H2h', 16, 1, 0, 0, 32515, 0)  # line width 32515
    out += struct.pack('<4H4h', 6, 2, 0, 0, 100, 500, 900, 500)  # one polyline
    return out + struct.pack('<H', 0xFFFF)


def wmf(records, box=(0, 0, 1000, 1000), inch=1000):
    body = b''
    largest = 3
    for function, params in records:
        size = 3 + len(params)
        largest = max(largest, size)
        body += struct.pack('<IH', size, function) + struct.pack('<%dH' % len(params), *params)
    body += struct.pack('<IH', 3, 0)
    size_words = (18 + len(body)) // 2
    meta = struct.pack('<HHHIHIH', 1, 9, 0x300, size_words, 4, largest, 0)
    head = struct.pack('<IH4hHI', 0x9AC6CDD7, 0, *box, inch, 0)
    checksum = 0
    for (w,) in struct.iter_unpack('<H', head):
        checksum ^= w
    return head + struct.pack('<H', checksum) + meta + body


def u(v):
    return v & 0xFFFF


def window():
    return [(0x020B, [0, 0]), (0x020C, [1000, 1000])]


def wmf_wide_pen():
    records = window() + [(0x02FA, [0, 32767, 0, 0, 0]), (0x012D, [0]), (0x0214, [100, 100])]
    for i in range(40):
        records.append((0x0213, [900 if i % 2 == 0 else 100, 100 + 20 * i]))  # LineTo y, x
    return wmf(records)


def wmf_huge_font(count):
    # CreateFontIndirect: height -32768, weight 400, no face name; SetTextAlign base line.
    font = [u(-32768), 0, 0, 0, 400, 0, 0, 0, 0] + [0] * 16
    text = (b'H' * count)
    if count % 2:
        text += b'\0'
    words = list(struct.unpack('<%dH' % (len(text) // 2), text))
    # Base line alignment at the page's foot, from its left edge: the first H's left stem
    # rises across the whole page.
    records = window() + [(0x012E, [24]), (0x02FB, font), (0x012D, [0]),
                          (0x0521, [count] + words + [1000, 0])]
    return wmf(records)


def cgm_unit_extent():
    def element(cls, ident, params):
        out = struct.pack('>H', (cls << 12) | (ident << 5) | len(params)) + params
        return out + (b'\0' if len(params) % 2 else b'')
    out = element(0, 1, b'\x04test')                       # BEGIN METAFILE
    out += element(2, 6, struct.pack('>4h', 0, 0, 1, 1))   # VDC EXTENT 1 x 1
    out += element(4, 1, struct.pack('>6h', 0, 0, 32767, 32767, -32767, 32767))  # POLYLINE
    return out + element(0, 2, b'')                         # END METAFILE


FILES = {
    'wide_line.gem': gem_wide_line(),
    'wide_pen.wmf': wmf_wide_pen(),
    'huge_font_40.wmf': wmf_huge_font(40),
    'huge_font_30000.wmf': wmf_huge_font(30000),
    'unit_extent.cgm': cgm_unit_extent(),
}

if __name__ == '__main__':
    for name, data in FILES.items():
        with open(name, 'wb') as f:
            f.write(data)
        print(name, len(data))
