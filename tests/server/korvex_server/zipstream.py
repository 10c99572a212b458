"""A zip archive written front to back, for answers streamed while they are produced.

Stored entries carry their sizes and CRC in the local header (readers that go by the header can
step over them); deflated entries are followed by a data descriptor with its signature.
"""

import struct
import time
import zlib

LOCAL = 0x04034B50
CENTRAL = 0x02014B50
END = 0x06054B50
DESCRIPTOR = 0x08074B50


def _dos_time(ts):
    t = time.localtime(ts)
    return ((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2),
            ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday)


class ZipStream:
    def __init__(self, level):
        self.level = level
        self.offset = 0
        self.entries = []
        self.when = _dos_time(time.time())

    def _out(self, data):
        self.offset += len(data)
        return data

    def entry(self, name, source, fault=None):
        """Yields the bytes of one entry; `source` is a function returning a fresh chunk iterator.
        A fault damages it for tests: "crc" records a wrong CRC-32, "deflate" makes the
        compressed bytes undecodable (deflated entries only)."""
        raw_name = name.encode("utf-8")
        start = self.offset
        mtime, mdate = self.when
        if self.level <= 0:
            crc, size = 0, 0
            for c in source():
                crc = zlib.crc32(c, crc)
                size += len(c)
            if fault == "crc":
                crc ^= 1
            yield self._out(struct.pack("<IHHHHHIIIHH", LOCAL, 20, 0, 0, mtime, mdate, crc, size, size,
                                        len(raw_name), 0) + raw_name)
            for c in source():
                yield self._out(c)
            self.entries.append((raw_name, 0, 0, crc, size, size, start))
            return
        yield self._out(struct.pack("<IHHHHHIIIHH", LOCAL, 20, 8, 8, mtime, mdate, 0, 0, 0, len(raw_name), 0)
                        + raw_name)
        comp = zlib.compressobj(min(self.level, 9), zlib.DEFLATED, -15)
        crc = size = csize = 0
        held = bytearray()
        for c in source():
            crc = zlib.crc32(c, crc)
            size += len(c)
            out = comp.compress(c)
            if out and fault == "deflate":
                held += out  # damaged below: the whole compressed entry is held (test entries are small)
            elif out:
                csize += len(out)
                yield self._out(out)
        out = comp.flush()
        if fault == "deflate":
            held += out
            if held:
                held[0] = 0x07  # a final block of the reserved type: inflation fails at once
            out = bytes(held)
        if fault == "crc":
            crc ^= 1
        csize += len(out)
        yield self._out(out)
        yield self._out(struct.pack("<IIII", DESCRIPTOR, crc, csize, size))
        self.entries.append((raw_name, 8, 8, crc, csize, size, start))

    def finish(self):
        central_start = self.offset
        out = []
        mtime, mdate = self.when
        for raw_name, flags, method, crc, csize, size, start in self.entries:
            out.append(struct.pack("<IHHHHHHIIIHHHHHII", CENTRAL, 20, 20, flags, method, mtime, mdate, crc,
                                   csize, size, len(raw_name), 0, 0, 0, 0, 0, start) + raw_name)
        central = b"".join(out)
        out = central + struct.pack("<IHHHHIIH", END, 0, 0, len(self.entries), len(self.entries),
                                    len(central), central_start, 0)
        yield self._out(out)
