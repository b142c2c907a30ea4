// PNG files for the page's tests, read and written with Node's zlib alone,
// so that the page's own PNG writer is checked against code that shares
// nothing with it.
import { deflateSync, inflateSync } from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const TYPE_OF_CHANNELS = { 1: 0, 2: 4, 3: 2, 4: 6 };
const CHANNELS_OF_TYPE = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

// An 8-bit PNG of `channels` (1 gray, 2 gray + alpha, 3 RGB, 4 RGBA) from
// `pixels` in that layout, each row filtered with Sub.
export function writePng(width, height, channels, pixels) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = TYPE_OF_CHANNELS[channels];
  const rowBytes = width * channels;
  const raw = Buffer.alloc(height * (rowBytes + 1));
  for (let y = 0; y < height; y++) {
    const o = y * (rowBytes + 1), i = y * rowBytes;
    raw[o] = 1;
    for (let x = 0; x < rowBytes; x++) {
      raw[o + 1 + x] = (pixels[i + x] - (x >= channels ? pixels[i + x - channels] : 0)) & 0xff;
    }
  }
  return Buffer.concat([SIGNATURE, chunk('IHDR', header), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

function paeth(a, b, c) {
  const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Any non-interlaced PNG as { width, height, rgba } (16-bit samples by their
// high byte; palette and tRNS applied).
export function readPng(file) {
  if (!file.subarray(0, 8).equals(SIGNATURE)) throw new Error('not a PNG file');
  let at = 8, ihdr = null, palette = null, trns = null;
  const data = [];
  while (at < file.length) {
    const length = file.readUInt32BE(at), type = file.toString('latin1', at + 4, at + 8);
    const body = file.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') ihdr = body;
    else if (type === 'PLTE') palette = body;
    else if (type === 'tRNS') trns = body;
    else if (type === 'IDAT') data.push(body);
    else if (type === 'IEND') break;
    at += 12 + length;
  }
  const width = ihdr.readUInt32BE(0), height = ihdr.readUInt32BE(4), depth = ihdr[8], type = ihdr[9];
  if (ihdr[12] !== 0) throw new Error('interlaced PNG files are not read here');
  const channels = CHANNELS_OF_TYPE[type];
  const bitsPerPixel = depth * channels, step = Math.max(1, bitsPerPixel >> 3);
  const rowBytes = Math.ceil((width * bitsPerPixel) / 8);
  const raw = inflateSync(Buffer.concat(data));
  const rows = Buffer.alloc(height * rowBytes);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (rowBytes + 1)];
    const line = raw.subarray(y * (rowBytes + 1) + 1, (y + 1) * (rowBytes + 1));
    const out = rows.subarray(y * rowBytes, (y + 1) * rowBytes);
    const up = y > 0 ? rows.subarray((y - 1) * rowBytes, y * rowBytes) : null;
    for (let x = 0; x < rowBytes; x++) {
      const a = x >= step ? out[x - step] : 0, b = up ? up[x] : 0, c = up && x >= step ? up[x - step] : 0;
      const predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      out[x] = (line[x] + predictor) & 0xff;
    }
  }
  const sample = (row, index) => {
    // Sample `index` of a row, scaled to 8 bits.
    if (depth === 8) return row[index];
    if (depth === 16) return row[index * 2];
    const bit = index * depth, value = (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
    return type === 3 ? value : Math.round((value * 255) / ((1 << depth) - 1));
  };
  const raw16 = (row, index) => (depth === 16 ? row.readUInt16BE(index * 2) : sample(row, index));
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    const row = rows.subarray(y * rowBytes, (y + 1) * rowBytes);
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      if (type === 3) {
        const index = sample(row, x);
        rgba.set(palette.subarray(index * 3, index * 3 + 3), o);
        rgba[o + 3] = trns && index < trns.length ? trns[index] : 255;
      } else if (channels <= 2) {
        const g = sample(row, x * channels);
        rgba[o] = rgba[o + 1] = rgba[o + 2] = g;
        rgba[o + 3] = channels === 2 ? sample(row, x * 2 + 1) : 255;
        if (trns && channels === 1 && raw16(row, x) === trns.readUInt16BE(0)) rgba[o + 3] = 0;
      } else {
        for (let k = 0; k < 3; k++) rgba[o + k] = sample(row, x * channels + k);
        rgba[o + 3] = channels === 4 ? sample(row, x * 4 + 3) : 255;
        if (trns && channels === 3 && [0, 1, 2].every((k) => raw16(row, x * 3 + k) === trns.readUInt16BE(k * 2))) rgba[o + 3] = 0;
      }
    }
  }
  return { width, height, depth, type, rgba };
}
