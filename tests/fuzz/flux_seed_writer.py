#!/usr/bin/env python3
"""A raw floppy image written as a PC formats and reads it (MFM at 250
kbit/s, 300 rpm), as an SCP file, an HFE file (version 1 or 3) or a
KryoFlux folder in the form the fuzz target takes it (each stream led by
its cylinder, head and length), for the command-line case
tests/cli/images/flux-images and bench/restore-bench, which need no build
of the test encoder. A leading byte chooses the target's run length. The
fuzz targets' seeds (make-scp-seeds, make-hfe-seeds, make-kryoflux-seeds)
and the whole disks of every geometry, jittered and damaged, come from
tools/flux (quobrant-mkflux).

  flux_seed_writer.py FORMAT RAW OUT [CYLINDERS [REVOLUTIONS]]

Without the leading byte (--plain first), it writes the image alone, as
bench/restore-bench takes it; a KryoFlux image so is a folder OUT of
trackNN.S.raw files, as a drive takes it.
"""
import os
import random
import struct
import sys

SECTOR = 512


def crc16(data, crc=0xFFFF):
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


class Cells:
    def __init__(self):
        self.cells = bytearray()
        self.last = 0

    def byte(self, value, times=1):
        for _ in range(times):
            for bit in range(7, -1, -1):
                data = (value >> bit) & 1
                self.cells.append(1 if (not data and not self.last) else 0)
                self.cells.append(data)
                self.last = data

    def sync(self):
        for bit in range(15, -1, -1):
            self.cells.append((0x4489 >> bit) & 1)
        self.last = 1

    def field(self, mark, body):
        self.byte(0x00, 12)
        for _ in range(3):
            self.sync()
        crc = crc16(bytes([0xA1, 0xA1, 0xA1, mark]) + body)
        self.byte(mark)
        for value in body + bytes([crc >> 8, crc & 0xFF]):
            self.byte(value)


def track_cells(raw, cylinder, head, sectors, heads):
    cells = Cells()
    cells.byte(0x4E, 80)
    for number in range(1, sectors + 1):
        cells.field(0xFE, bytes([cylinder, head, number, 2]))
        cells.byte(0x4E, 22)
        at = ((cylinder * heads + head) * sectors + number - 1) * SECTOR
        cells.field(0xFB, raw[at:at + SECTOR])
        cells.byte(0x4E, 84)
    cells.byte(0x4E, 300)
    return cells.cells


def intervals(cells, cell_ns=2000, jitter=0.02):
    out, since = [], 0
    for cell in cells:
        since += cell_ns
        if cell:
            out.append(int(since * (1 + random.uniform(-jitter, jitter))))
            since = 0
    return out


def scp(tracks, revolutions=2):
    table = [0] * 168
    body = bytearray()
    base = 16 + 168 * 4
    for (cylinder, head), cells in tracks.items():
        number = cylinder * 2 + head
        header = bytearray(b"TRK" + bytes([number])) + bytes(12 * revolutions)
        flux = bytearray()
        for revolution in range(revolutions):
            counts = [max(1, round(ns / 25)) for ns in intervals(cells)]
            struct.pack_into("<III", header, 4 + 12 * revolution, 40000000, len(counts), len(header) + len(flux))
            for count in counts:
                flux += struct.pack(">H", count)
        table[number] = base + len(body)
        body += header + flux
    head = b"SCP" + bytes([0x19, 0x80, revolutions, 0, max(c * 2 + h for c, h in tracks), 0x01, 0, 0, 0])
    return head + struct.pack("<I", 0) + struct.pack("<168I", *table) + body


def hfe(tracks, cylinders, heads, version3):
    header = bytearray(b"\xff" * 512)
    header[0:8] = b"HXCHFEV3" if version3 else b"HXCPICFE"
    header[8:20] = bytes([0, cylinders, heads, 0]) + struct.pack("<HHBBH", 250, 300, 7, 0, 1)
    table = bytearray(b"\xff" * 512)
    data = bytearray()
    for cylinder in range(cylinders):
        sides = []
        for head in range(heads):
            cells = tracks[(cylinder, head)]
            cells = cells + bytearray((-len(cells)) % 8)
            side = bytearray()
            if version3:
                side += bytes([0xF1])  # the index
            for at in range(0, len(cells), 8):
                value = 0
                for bit in range(8):
                    value |= cells[at + bit] << bit
                side.append(value)
            sides.append(side)
        length = max(len(side) for side in sides)
        blocks = (length + 255) // 256
        struct.pack_into("<HH", table, cylinder * 4, 2 + len(data) // 512, length * 2)
        for block in range(blocks):
            for head in range(2):
                side = sides[head] if head < heads else bytearray()
                part = side[block * 256:(block + 1) * 256]
                data += part + bytes([0x55]) * (256 - len(part))
    return bytes(header) + bytes(table) + bytes(data)


def kryoflux(tracks, folder=None):
    sample_hz = 24027428.5714285
    out = bytearray()
    for (cylinder, head), cells in tracks.items():
        stream = bytearray()
        info = b"name=KryoFlux DiskSystem, sck=24027428.5714285"
        stream += bytes([0x0D, 0x04]) + struct.pack("<H", len(info)) + info
        position = 0
        for revolution in range(3):
            stream += bytes([0x0D, 0x02, 12, 0]) + struct.pack("<III", position, 0, 0)
            if revolution == 2:
                break
            for ns in intervals(cells):
                count = max(1, round(ns * sample_hz / 1e9))
                if 0x0E <= count <= 0xFF:
                    piece = bytes([count])
                elif count < 0x800:
                    piece = bytes([count >> 8, count & 0xFF])
                else:
                    piece = bytes([0x0C, count >> 8 & 0xFF, count & 0xFF])
                stream += piece
                position += len(piece)
        stream += bytes([0x0D, 0x03, 8, 0]) + bytes(8) + bytes([0x0D, 0x0D, 0x0D, 0x0D])
        if folder is not None:
            with open("%s/track%02d.%d.raw" % (folder, cylinder, head), "wb") as stream_file:
                stream_file.write(stream)
        out += bytes([cylinder, head]) + struct.pack("<I", len(stream)) + stream
    return bytes(out)


def main():
    plain = sys.argv[1] == "--plain"
    if plain:
        del sys.argv[1]
    kind, raw_path, out_path = sys.argv[1:4]
    raw = open(raw_path, "rb").read()
    sectors, heads = struct.unpack_from("<HH", raw, 24)
    total = struct.unpack_from("<H", raw, 19)[0]
    cylinders = total // sectors // heads
    if len(sys.argv) > 4 and int(sys.argv[4]) > 0:
        cylinders = min(cylinders, int(sys.argv[4]))
    revolutions = int(sys.argv[5]) if len(sys.argv) > 5 else 2
    random.seed(1)
    tracks = {(c, h): track_cells(raw, c, h, sectors, heads) for c in range(cylinders) for h in range(heads)}
    if kind == "scp":
        image = scp(tracks, revolutions)
    elif kind in ("hfe", "hfe3"):
        image = hfe(tracks, cylinders, heads, kind == "hfe3")
    elif plain:
        os.makedirs(out_path, exist_ok=True)
        kryoflux(tracks, out_path)
        return
    else:
        image = kryoflux(tracks)
    with open(out_path, "wb") as out:
        out.write(image if plain else b"\x11" + image)


main()
