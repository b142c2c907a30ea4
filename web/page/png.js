// PNG files written from RGBA pixels, in the layout of the picture they come
// from: gray pictures as gray, alpha only where the picture has it. The
// pixels go in as they are (a canvas's own encoder would take them through
// premultiplied alpha). The image data is compressed by the browser's zlib
// stream.

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes, crc = 0xffffffff) {
  for (let i = 0; i < bytes.length; i++) crc = CRC_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return crc;
}

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, (crc32(out.subarray(4, 8 + data.length)) ^ 0xffffffff) >>> 0);
  return out;
}

// The PNG file of width x height RGBA pixels as a Blob: channels 1 (gray: the
// red byte), 2 (gray and alpha), 3 (RGB) or 4 (RGBA).
export async function encodePng(rgba, width, height, channels) {
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header[8] = 8;
  header[9] = [0, 0, 4, 2, 6][channels];
  const stream = new CompressionStream('deflate');
  const compressed = new Response(stream.readable).blob();
  const writer = stream.writable.getWriter();
  const rowBytes = 1 + width * channels;
  // Rows go to the compressor in bands, each row behind a filter byte of 0.
  const bandRows = Math.max(1, Math.floor((1 << 20) / rowBytes));
  for (let y0 = 0; y0 < height; y0 += bandRows) {
    const rows = Math.min(bandRows, height - y0);
    const band = new Uint8Array(rows * rowBytes);
    let o = 0;
    for (let y = y0; y < y0 + rows; y++) {
      band[o++] = 0;
      let i = y * width * 4;
      if (channels === 4) {
        band.set(rgba.subarray(i, i + width * 4), o);
        o += width * 4;
        continue;
      }
      for (let x = 0; x < width; x++, i += 4) {
        if (channels === 1) band[o++] = rgba[i];
        else if (channels === 2) { band[o++] = rgba[i]; band[o++] = rgba[i + 3]; }
        else { band[o++] = rgba[i]; band[o++] = rgba[i + 1]; band[o++] = rgba[i + 2]; }
      }
    }
    await writer.write(band);
  }
  await writer.close();
  const data = new Uint8Array(await (await compressed).arrayBuffer());
  const signature = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return new Blob([signature, chunk('IHDR', header), chunk('IDAT', data), chunk('IEND', new Uint8Array(0))],
    { type: 'image/png' });
}
