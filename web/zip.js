// SPDX-License-Identifier: Zlib
// zip.js -- the files in a ZIP archive, for the page (cartkitZip).
//
//   cartkitZip.is(bytes)              true when bytes start as a ZIP archive does
//   cartkitZip.list(bytes)            {entries: [{name, path, size, ...}]} or {error}
//   cartkitZip.extract(bytes, entry)  a promise of the entry's bytes; rejects with
//                                     an Error whose message says what was wrong
//
// The archive is read from its end: the end record (the last 22 bytes, or
// before a comment of up to 65,535 bytes) gives the central directory, whose
// records give each entry's name, method, sizes, CRC-32 and the place of its
// local header, which the data follows. Every number is little-endian, and
// every offset is checked against the bytes there before it is used. Stored
// entries are taken as they are and deflated ones are inflated by the
// browser (DecompressionStream "deflate-raw"); either must then have the
// size and CRC-32 the directory gives. Encrypted entries, other methods,
// archives split over several files and ZIP64 archives are refused by name.
var cartkitZip = (function () {
  "use strict";

  var END = 0x06054B50, CENTRAL = 0x02014B50, LOCAL = 0x04034B50;
  var METHODS = {1: "Shrink", 6: "Implode", 9: "Deflate64", 12: "bzip2", 14: "LZMA", 93: "Zstandard", 95: "XZ", 98: "PPMd"};

  function u16(b, at) { return b[at] | b[at + 1] << 8; }
  function u32(b, at) { return (b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24) >>> 0; }

  function is(bytes) {
    return bytes.length >= 4 && u32(bytes, 0) === LOCAL || bytes.length >= 22 && u32(bytes, 0) === END;
  }

  var crcTable = null;
  function crc32(bytes) {
    if (!crcTable) {
      crcTable = new Uint32Array(256);
      for (var n = 0; n < 256; ++n) {
        var c = n;
        for (var k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ c >>> 1 : c >>> 1;
        crcTable[n] = c >>> 0;
      }
    }
    var crc = 0xFFFFFFFF;
    for (var i = 0; i < bytes.length; ++i) crc = crcTable[(crc ^ bytes[i]) & 0xFF] ^ crc >>> 8;
    return (crc ^ 0xFFFFFFFF) >>> 0;
  }

  // Names are UTF-8 when the entry says so (bit 11), and most tools write
  // UTF-8 without saying; other bytes are read one a character.
  function decodeName(raw, utf8) {
    try {
      return new TextDecoder("utf-8", {fatal: !utf8}).decode(raw);
    } catch (e) {
      return Array.prototype.map.call(raw, function (c) { return String.fromCharCode(c); }).join("");
    }
  }

  // The entries that are files (not folders, nor the resource forks that
  // some archivers add under __MACOSX/), in the directory's order.
  function list(bytes) {
    var end = -1;
    for (var at = bytes.length - 22; at >= 0 && at >= bytes.length - 22 - 0xFFFF; --at)
      if (u32(bytes, at) === END && at + 22 + u16(bytes, at + 20) <= bytes.length) {
        end = at;
        break;
      }
    if (end < 0) return {error: "Not a ZIP archive, or cut short: no end of the central directory."};
    var count = u16(bytes, end + 10), size = u32(bytes, end + 12), start = u32(bytes, end + 16);
    if (u16(bytes, end + 4) !== 0 || u16(bytes, end + 6) !== 0 || u16(bytes, end + 8) !== count)
      return {error: "A ZIP archive split over several files, which the page does not open."};
    if (count === 0xFFFF || size === 0xFFFFFFFF || start === 0xFFFFFFFF)
      return {error: "A ZIP64 archive, which the page does not open."};
    if (start + size > end) return {error: "A damaged ZIP archive: its central directory lies outside it."};
    var entries = [];
    var p = start;
    for (var k = 0; k < count; ++k) {
      if (p + 46 > start + size || u32(bytes, p) !== CENTRAL)
        return {error: "A damaged ZIP archive: entry " + (k + 1) + " of its central directory is broken."};
      var nameLength = u16(bytes, p + 28), extra = u16(bytes, p + 30), comment = u16(bytes, p + 32);
      var next = p + 46 + nameLength + extra + comment;
      if (next > start + size)
        return {error: "A damaged ZIP archive: entry " + (k + 1) + " of its central directory is broken."};
      var flags = u16(bytes, p + 8);
      var path = decodeName(bytes.subarray(p + 46, p + 46 + nameLength), (flags & 0x800) !== 0);
      var entry = {
        path: path,
        name: path.split(/[/\\]/).pop(),
        flags: flags,
        method: u16(bytes, p + 10),
        crc: u32(bytes, p + 16),
        packed: u32(bytes, p + 20),
        size: u32(bytes, p + 24),
        header: u32(bytes, p + 42),
      };
      if (entry.packed === 0xFFFFFFFF || entry.size === 0xFFFFFFFF || entry.header === 0xFFFFFFFF)
        return {error: "A ZIP64 archive, which the page does not open."};
      if (!/[/\\]$/.test(path) && !/^__MACOSX[/\\]/.test(path) && entry.name !== "") entries.push(entry);
      p = next;
    }
    return {entries: entries};
  }

  function refuse(entry, what) {
    return Promise.reject(new Error(entry.path + " in the archive: " + what));
  }

  function extract(bytes, entry) {
    if (entry.flags & 1) return refuse(entry, "encrypted, which the page does not open.");
    if (entry.method !== 0 && entry.method !== 8)
      return refuse(entry, "compressed with " + (METHODS[entry.method] || "method " + entry.method) +
                    ", which the page does not open (only stored and deflated entries).");
    var at = entry.header;
    if (at + 30 > bytes.length || u32(bytes, at) !== LOCAL) return refuse(entry, "damaged: its local header is missing.");
    var data = at + 30 + u16(bytes, at + 26) + u16(bytes, at + 28);
    if (data + entry.packed > bytes.length) return refuse(entry, "damaged: its data run past the end of the archive.");
    var packed = bytes.subarray(data, data + entry.packed);
    var done;
    if (entry.method === 0) {
      done = entry.packed === entry.size ? Promise.resolve(packed.slice())
                                         : refuse(entry, "damaged: stored, but its two sizes differ.");
    } else {
      done = inflate(packed, entry.size).catch(function () {
        return refuse(entry, "damaged: its deflated data do not inflate to the size the archive gives.");
      });
    }
    return done.then(function (out) {
      return crc32(out) === entry.crc ? out : refuse(entry, "damaged: its CRC-32 does not match.");
    });
  }

  // Inflates raw deflate data that must come to size bytes: more, fewer or
  // bad data reject.
  function inflate(packed, size) {
    var reader = new Blob([packed]).stream().pipeThrough(new DecompressionStream("deflate-raw")).getReader();
    var out = new Uint8Array(size);
    var length = 0;
    function more() {
      return reader.read().then(function (r) {
        if (r.done) {
          if (length !== size) throw new Error("short");
          return out;
        }
        if (length + r.value.length > size) {
          reader.cancel();
          throw new Error("long");
        }
        out.set(r.value, length);
        length += r.value.length;
        return more();
      });
    }
    return more();
  }

  return {is: is, list: list, extract: extract, crc32: crc32};
})();
