#!/usr/bin/env node
// SPDX-License-Identifier: Zlib
// web_bench.mjs -- the page's weight and speed, in headless Chromium.
//
// Usage: node bench/web_bench.mjs [WEB_DIR] [RUNS]      (WEB_DIR: build-web/web)
//
// Prints the bytes of the page's files (what a browser downloads), the time
// from opening the page to cartkit.ready (the programs' worker started), and
// the median time of each program run inside the page through cartkit.run
// (in the worker, copies in and out included), on inputs made in the page: a
// 4 MiB cartridge image (code, and free stretches of 00 and FF), a 1 MiB IPS
// patch of scattered records, the image with that patch laid on it, and an
// image that differs from the first in every byte. Then works the page as a
// person would on 4 MiB files (an image opened, a patch added, Apply, Make
// patch, a DAT of 4,000 entries added) and prints, for each, the time until
// the page is idle again and the time its own thread worked meanwhile (the
// tasks Chromium counts on it, TaskDuration), where the page's work lies.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {launchChromium, openPage} from "../tests/web/web_browser.mjs";

const webDir = process.argv[2] || "build-web/web";
const runs = Number(process.argv[3] || 9);

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.floor(v.length / 2)];
}

// The page's own files: those the install copies.
const files = fs.readdirSync(webDir).filter((f) => /\.(html|js|css|png)$/.test(f));
let weight = 0;
for (const f of files) {
  const size = fs.statSync(path.join(webDir, f)).size;
  weight += size;
  console.log(`${f.padEnd(14)} ${String(size).padStart(9)} bytes`);
}
console.log(`${"page, in all".padEnd(14)} ${String(weight).padStart(9)} bytes (${(weight / 1024).toFixed(1)} KiB, limit 600 KiB)`);

const browser = await launchChromium();
try {
  const loads = [];
  for (let k = 0; k < 5; ++k) {
    const t0 = performance.now();
    const page = await openPage(browser, webDir);
    loads.push(performance.now() - t0);
    await page.close();
  }
  console.log(`open to ready    ${median(loads).toFixed(1)} ms (median of ${loads.length}, from a new tab)`);

  const page = await openPage(browser, webDir);
  const results = await page.evaluate(async (runs) => {
    // A repeatable stream of bytes.
    let seed = 12345;
    const next = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) >>> 24;

    const image = new Uint8Array(4 << 20);
    for (let k = 0; k < image.length; ++k) image[k] = next();
    // Free stretches, every 64 KiB: 00 and FF, aligned and ragged.
    for (let at = 0x8000; at + 0x3000 < image.length; at += 0x10000) {
      image.fill(0x00, at + 0x100, at + 0x1000);
      image.fill(0xFF, at + 0x1800 + (at >> 16) % 7, at + 0x3000);
    }
    // A LoROM header with a title, a reset vector into ROM, and a size code.
    image.set(new TextEncoder().encode("WEB BENCHMARK        "), 0x7FC0);
    image[0x7FD5] = 0x20;
    image[0x7FD7] = 12;
    image[0x7FFC] = 0x00;
    image[0x7FFD] = 0x80;
    image[0] = 0x78;

    // 1 MiB of records, 1 to 255 bytes, at scattered offsets, some of them runs.
    const parts = [new TextEncoder().encode("PATCH")];
    let length = 5;
    while (length < (1 << 20) - 300) {
      const at = (next() << 14 | next() << 6 | next() >> 2) % (image.length - 300);
      if (at === 0x454F46) continue;
      const run = next() < 32;
      const n = 1 + next();
      const head = [at >> 16, (at >> 8) & 0xFF, at & 0xFF];
      let record;
      if (run) {
        record = new Uint8Array([...head, 0, 0, n >> 8, n & 0xFF, next()]);
      } else {
        record = new Uint8Array(5 + n);
        record.set([...head, n >> 8, n & 0xFF]);
        for (let k = 0; k < n; ++k) record[5 + k] = next();
      }
      parts.push(record);
      length += record.length;
    }
    parts.push(new TextEncoder().encode("EOF"));
    const patch = new Uint8Array(length + 3);
    let at = 0;
    for (const p of parts) {
      patch.set(p, at);
      at += p.length;
    }

    const time = async (program, args, files) => {
      const times = [];
      let r;
      for (let k = 0; k < runs; ++k) {
        const t0 = performance.now();
        try {
          r = await window.cartkit.run(program, args, files);
        } catch (e) {
          return {program, args: args.join(" "), missing: String(e.message || e)};
        }
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      return {program, args: args.join(" "), ms: times[Math.floor(times.length / 2)], status: r.status,
              out: r.stdout.length, written: Object.values(r.files).reduce((n, f) => n + f.length, 0), r};
    };

    const out = [];
    out.push(await time("romsum", ["game.sfc"], {"game.sfc": image}));
    const fixed = await time("romsum", ["--fix", "game.sfc"], {"game.sfc": image});
    out.push(fixed);
    // The rest on the image with its checksum right, as a build leaves it.
    image.set(fixed.r.files["game.sfc"]);
    const gap = await time("romgap", ["game.sfc", "00"], {"game.sfc": image});
    out.push(gap);
    out.push(await time("gapmap", ["free.rat"], {"free.rat": gap.r.stdout}));
    out.push(await time("ipsinfo", ["--summary", "hack.ips"], {"hack.ips": patch}));
    out.push(await time("patchconv", ["hack.ips", "hack.zuv"], {"hack.ips": patch}));
    const applied = await time("ipspatch", ["-o", "out.sfc", "game.sfc", "hack.ips"], {"game.sfc": image, "hack.ips": patch});
    out.push(applied);
    // The same to standard output, which the page gathers a byte at a time.
    out.push(await time("ipspatch", ["-o", "-", "game.sfc", "hack.ips"], {"game.sfc": image, "hack.ips": patch}));
    if (applied.r && applied.r.files["out.sfc"])
      out.push(await time("ipsdiff", ["game.sfc", "new.sfc", "new.ips"], {"game.sfc": image, "new.sfc": applied.r.files["out.sfc"]}));
    else
      out.push(await time("ipsdiff", ["game.sfc", "game.sfc", "new.ips"], {"game.sfc": image}));
    // Two images with no byte in common at the same place: every byte written.
    const other = image.map((b) => b ^ 0x5A);
    out.push(await time("ipsdiff", ["game.sfc", "other.sfc", "other.ips"], {"game.sfc": image, "other.sfc": other}));
    // A random image, and a copy into which 30,000 short random stretches
    // were put, cut back to its length: different almost everywhere, with
    // equal neighbours and short runs where a smallest patch must choose.
    const noise = image.map(() => next());
    const moved = new Uint8Array(noise.length);
    for (let from = 0, to = 0, k = 0; to < moved.length; ++k) {
      const keep = Math.min((next() << 1) % 280, noise.length - from, moved.length - to);
      moved.set(noise.subarray(from, from + keep), to);
      from += keep;
      to += keep;
      for (let n = 1 + (next() & 7); n > 0 && to < moved.length && k < 30000; --n) moved[to++] = next();
      if (from >= noise.length) from = 0;
    }
    out.push(await time("ipsdiff", ["noise.sfc", "moved.sfc", "moved.ips"], {"noise.sfc": noise, "moved.sfc": moved}));
    for (const o of out) delete o.r;
    return {patch: patch.length, image: image.length, out};
  }, runs);

  console.log(`inputs           a ${results.image}-byte image, a ${results.patch}-byte patch of scattered records`);
  for (const o of results.out) {
    const what = `${o.program} ${o.args}`.padEnd(46);
    if (o.missing) console.log(`${what}  (${o.missing})`);
    else console.log(`${what} ${o.ms.toFixed(1).padStart(7)} ms  status ${o.status}, ${o.out} bytes out, ${o.written} bytes written`);
  }
  console.log(`(median of ${runs} runs each, inside the page: cartkit.run with its copies into and out of the worker)`);
  await userJobs(browser);
} finally {
  await browser.close();
}

// The page worked as a person would, on 4 MiB files made here.
async function userJobs(browser) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "cartkit-web-bench-"));
  let seed = 4321;
  const next = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) >>> 24;
  const image = Buffer.alloc(4 << 20);
  for (let k = 0; k < image.length; ++k) image[k] = next();
  image.write("WEB BENCHMARK        ", 0x7FC0, "latin1");
  image[0x7FD5] = 0x20;
  image[0x7FD7] = 12;
  image[0x7FFC] = 0x00;
  image[0x7FFD] = 0x80;
  image[0] = 0x78;
  // A patch of 4,000 records of 200 bytes, and the image it makes.
  const records = [Buffer.from("PATCH")];
  const patched = Buffer.from(image);
  for (let k = 0; k < 4000; ++k) {
    const at = k * 1000 + 0x8000;
    const data = Buffer.alloc(200, next());
    records.push(Buffer.from([at >> 16, (at >> 8) & 0xFF, at & 0xFF, 0, 200]), data);
    data.copy(patched, at);
  }
  records.push(Buffer.from("EOF"));
  // A Logiqx DAT of 4,000 games (about 1 MB), the image's among them.
  const crcTable = Array.from({length: 256}, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  let c = 0xFFFFFFFF;
  for (const b of image) c = crcTable[(c ^ b) & 0xFF] ^ (c >>> 8);
  const crc = ((c ^ 0xFFFFFFFF) >>> 0).toString(16).padStart(8, "0");
  const games = [];
  for (let k = 0; k < 4000; ++k) {
    const name = k === 2000 ? "Web Benchmark (World)" : `Game ${k} (USA)`;
    const h = (k * 2654435761 >>> 0).toString(16).padStart(8, "0");
    games.push(`\t<game name="${name}">\n\t\t<description>${name}</description>\n\t\t<rom name="${name}.sfc" size="${k === 2000 ? image.length : 1048576}" ` +
               (k === 2000 ? `crc="${crc}"` : `crc="${h}" md5="${h.repeat(4)}" sha1="${h.repeat(5)}"`) + "/>\n\t</game>");
  }
  const dat = `<?xml version="1.0"?>\n<datafile>\n\t<header><name>Bench</name><version>1</version></header>\n${games.join("\n")}\n</datafile>\n`;
  const files = {image: "bench.sfc", patch: "bench.ips", patched: "patched.sfc", dat: "bench.dat"};
  fs.writeFileSync(path.join(dir, files.image), image);
  fs.writeFileSync(path.join(dir, files.patch), Buffer.concat(records));
  fs.writeFileSync(path.join(dir, files.patched), patched);
  fs.writeFileSync(path.join(dir, files.dat), dat);

  const figures = {};
  try {
    for (let round = 0; round < 5; ++round) {
      const page = await openPage(browser, webDir);
      const cdp = await page.createCDPSession();
      await cdp.send("Browser.setDownloadBehavior", {behavior: "deny"}).catch(() => {});
      const idle = () => page.waitForFunction(() => [...document.querySelectorAll(".status")].every((e) => e.textContent === ""),
                                              {timeout: 120000});
      const taskTime = async () => (await page.metrics()).TaskDuration * 1000;
      const job = async (what, act, done) => {
        const t0 = performance.now(), busy0 = await taskTime();
        await act();
        await page.waitForFunction(done, {timeout: 120000}).catch(async (e) => {
          console.log(await page.evaluate(() => [...document.querySelectorAll(".messages, .status")].map((m) => m.id + ": " + m.textContent)
            .filter((t) => !/: $/.test(t)).join("\n")));
          throw e;
        });
        await idle();
        const wall = performance.now() - t0, busy = await taskTime() - busy0;
        (figures[what] = figures[what] || []).push([wall, busy]);
      };
      const upload = async (input, name) => (await page.$(input)).uploadFile(path.join(dir, name));
      await job("open the image", () => upload("#image-file", files.image),
                () => document.querySelector("#picture svg") && !document.querySelector("#image-hashes").hidden &&
                      document.querySelector("#romid-out").textContent !== "");
      await job("add the patch", () => upload("#patch-file", files.patch),
                () => document.querySelector("#patch-list li[data-checked=yes]"));
      await job("Apply", () => page.click("#apply"), () => /Saved/.test(document.querySelector("#apply-out").textContent));
      await job("open the modified image", () => upload("#modified-file", files.patched),
                () => /^Opened/.test(document.querySelector("#modified-name").textContent));
      await page.select("#diff-format", "bps");
      await job("Make patch (BPS)", () => page.click("#diff"), () => /Saved/.test(document.querySelector("#diff-out").textContent));
      await job("add the DAT, the report naming the image", () => upload("#identify-file", files.dat),
                () => /Web Benchmark/.test(document.querySelector("#romid-out").textContent));
      await job("the DAT's name in the image's table too", () => {},
                () => /In the DAT/.test(document.querySelector("#hash-table").textContent));
      await page.close();
    }
    console.log(`page jobs        a ${image.length}-byte image, a ${records.reduce((n, b) => n + b.length, 0)}-byte IPS patch, ` +
                `a ${dat.length}-byte DAT of 4,000 games`);
    for (const [what, f] of Object.entries(figures))
      console.log(`page, ${what.padEnd(38)} ${median(f.map((x) => x[0])).toFixed(0).padStart(6)} ms until idle, ` +
                  `${median(f.map((x) => x[1])).toFixed(0).padStart(4)} ms on the page's thread`);
    console.log(`(median of ${figures["open the image"].length} rounds, each in a new tab)`);
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
}
