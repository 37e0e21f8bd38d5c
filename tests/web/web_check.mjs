#!/usr/bin/env node
// SPDX-License-Identifier: Zlib
// web_check.mjs -- the page (build-web/web) in headless Chromium, held to the
// native programs (build) on the same inputs.
//
// Usage: node tests/web/web_check.mjs WEB_DIR BUILD_DIR [--update-screenshot]
//
// Runs every program through window.cartkit and natively on the same files
// and compares status, standard output, standard error and the files written,
// byte for byte; then works the page as a person would (files set on its
// inputs, buttons pressed, from the keyboard too), takes its downloads and
// compares them with the programs' outputs, bad inputs included; then takes a
// screenshot of the report and its picture, checks that it shows what the
// page says, and that doc/web.png is that screenshot (--update-screenshot
// writes it anew); and opens the page from a static host on the loopback
// address as well.

import {spawnSync} from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import {fileURLToPath} from "node:url";
import {launchChromium, openPage} from "./web_browser.mjs";

const [webDir, buildDir, option] = process.argv.slice(2);
if (!webDir || !buildDir || (option && option !== "--update-screenshot")) {
  console.error("Usage: node tests/web/web_check.mjs WEB_DIR BUILD_DIR [--update-screenshot]");
  process.exit(2);
}
const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const screenshotFile = path.join(source, "doc", "web.png");
const work = fs.mkdtempSync(path.join(os.tmpdir(), "cartkit-web-"));

let passed = 0, failed = 0;
function check(what, ok, detail = "") {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    console.log(`FAILED: ${what}${detail ? "\n  " + detail : ""}`);
  }
}

function same(a, b) {
  return Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;
}

// --- Inputs

const sample = fs.readFileSync(path.join(buildDir, "sample.sfc"));
// The sample with a byte changed: its checksum is then wrong.
const bad = Buffer.from(sample);
bad[0x1234] ^= 0x5A;
const copier = Buffer.concat([Buffer.alloc(512), sample]);

// An IPS patch of records given as [offset, bytes] or [offset, count, value].
function ips(records, tail = Buffer.alloc(0)) {
  const parts = [Buffer.from("PATCH")];
  for (const r of records) {
    const head = Buffer.from([r[0] >> 16, (r[0] >> 8) & 0xFF, r[0] & 0xFF]);
    if (r.length === 2) {
      parts.push(head, Buffer.from([r[1].length >> 8, r[1].length & 0xFF]), Buffer.from(r[1]));
    } else {
      parts.push(head, Buffer.from([0, 0, r[1] >> 8, r[1] & 0xFF, r[2]]));
    }
  }
  parts.push(Buffer.from("EOF"), tail);
  return Buffer.concat(parts);
}
const patch = ips([[0x100, [1, 2, 3]], [0x10203, 16, 0xFF], [0x101, [9]], [0x2A40, 64, 0xEA]]);
const truncating = ips([[0x10, [7, 7]]], Buffer.from([0x02, 0x00, 0x00]));
const cut = ips([[0x10, [1, 2, 3, 4]]]).subarray(0, 12);
const notPatch = Buffer.from("This is not a patch.\n");
const empty = Buffer.alloc(0);
const huge = path.join(work, "huge.bin");
fs.writeFileSync(huge, Buffer.alloc(0));
fs.truncateSync(huge, 100 << 20);

// --- The programs, natively and in the page

// Runs a native program in a folder of its own holding files; returns what
// cartkit.run returns.
function runNative(program, args, files) {
  const dir = fs.mkdtempSync(path.join(work, "native-"));
  for (const [name, bytes] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), {recursive: true});
    fs.writeFileSync(path.join(dir, name), bytes);
  }
  // Standard input empty, as in the page.
  const nothing = fs.openSync("/dev/null", "r");
  const r = spawnSync(path.resolve(buildDir, program), args, {cwd: dir, stdio: [nothing, "pipe", "pipe"], maxBuffer: 1 << 30});
  fs.closeSync(nothing);
  const written = {};
  const walk = (sub) => {
    for (const entry of fs.readdirSync(path.join(dir, sub), {withFileTypes: true})) {
      const name = sub ? sub + "/" + entry.name : entry.name;
      if (entry.isDirectory()) {
        walk(name);
        continue;
      }
      const bytes = fs.readFileSync(path.join(dir, name));
      if (!(name in files) || !same(bytes, files[name])) written[name] = bytes;
    }
  };
  walk("");
  fs.rmSync(dir, {recursive: true});
  return {status: r.status, stdout: r.stdout, stderr: r.stderr.toString(), files: written};
}

async function runWeb(page, program, args, files) {
  const encoded = Object.fromEntries(Object.entries(files).map(([k, v]) => [k, Buffer.from(v).toString("base64")]));
  const r = await page.evaluate(async (program, args, encoded) => {
    const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const b64 = (u8) => {
      let s = "";
      for (let k = 0; k < u8.length; k += 0x8000) s += String.fromCharCode.apply(null, u8.subarray(k, k + 0x8000));
      return btoa(s);
    };
    const files = Object.fromEntries(Object.entries(encoded).map(([k, v]) => [k, bytes(v)]));
    let r;
    try {
      r = await window.cartkit.run(program, args, files);
    } catch (e) {
      return {error: String(e && e.message || e)};
    }
    return {status: r.status, stdout: b64(r.stdout), stderr: r.stderr, messages: r.messages,
            files: Object.fromEntries(Object.entries(r.files).map(([k, v]) => [k, b64(v)]))};
  }, program, args, encoded);
  if (r.error) return {status: "thrown", stdout: Buffer.alloc(0), stderr: r.error, files: {}};
  r.stdout = Buffer.from(r.stdout, "base64");
  for (const k of Object.keys(r.files)) r.files[k] = Buffer.from(r.files[k], "base64");
  return r;
}

// Bytes 8 to 11 of an object file hold the time it was made.
function untimed(program, bytes) {
  return program === "patchconv" && bytes.length >= 12 ? Buffer.concat([bytes.subarray(0, 8), bytes.subarray(12)]) : bytes;
}

function compareRuns(what, program, web, native) {
  check(`${what}: status`, web.status === native.status, `page ${web.status}, native ${native.status}`);
  check(`${what}: standard output`, same(untimed(program, web.stdout), untimed(program, native.stdout)),
        `page ${JSON.stringify(web.stdout.toString().slice(0, 200))}\n  native ${JSON.stringify(native.stdout.toString().slice(0, 200))}`);
  check(`${what}: standard error`, web.stderr === native.stderr,
        `page ${JSON.stringify(web.stderr)}, native ${JSON.stringify(native.stderr)}`);
  if (web.messages)
    check(`${what}: standard error's lines, each with its kind`,
          web.messages.map((m) => m.text + "\n").join("") === web.stderr, JSON.stringify(web.messages));
  const names = (r) => Object.keys(r.files).sort().join(", ");
  check(`${what}: files written`, names(web) === names(native), `page [${names(web)}], native [${names(native)}]`);
  for (const name of Object.keys(native.files))
    if (web.files[name])
      check(`${what}: ${name}`, same(untimed(program, web.files[name]), untimed(program, native.files[name])));
}

const listing = runNative("romgap", ["game.sfc", "00"], {"game.sfc": sample}).stdout;
// Another patch that writes other bytes where hack.ips does.
const conflicting = ips([[0x101, [0x55, 0x66]]]);
// The sample patched, with its checksum set right, and the patch that makes
// it from the sample: made for an image without a copier header.
const patchedFixed = runNative("ipspatch", ["--fix", "-o", "out.sfc", "game.sfc", "hack.ips"],
                               {"game.sfc": sample, "hack.ips": patch}).files["out.sfc"];
const fixing = runNative("ipsdiff", ["game.sfc", "out.sfc", "fix.ips"], {"game.sfc": sample, "out.sfc": patchedFixed}).files["fix.ips"];
const copierListing = runNative("romgap", ["game.smc", "ff"], {"game.smc": copier}).stdout;
// The same change as a BPS patch, and one made for another image.
const bpsFixing = runNative("romdiff", ["--bps", "game.sfc", "out.sfc", "fix.bps"], {"game.sfc": sample, "out.sfc": patchedFixed}).files["fix.bps"];
const bpsOther = runNative("romdiff", ["--bps", "game.sfc", "out.sfc", "other.bps"], {"game.sfc": bad, "out.sfc": sample}).files["other.bps"];
// The same change as a UPS patch.
const upsFixing = runNative("romdiff", ["--ups", "game.sfc", "out.sfc", "fix.ups"], {"game.sfc": sample, "out.sfc": patchedFixed}).files["fix.ups"];

// Each: the program, its arguments, its files. Runs follow each other in one
// module, so a program that kept state from its last run would show it here
// (ipsinfo twice on a patch that overlaps itself, for one).
const cases = [
  ["romsum", ["game.sfc"], {"game.sfc": sample}],
  ["romsum", ["bad.sfc"], {"bad.sfc": bad}],
  ["romsum", ["--fix", "bad.sfc"], {"bad.sfc": bad}],
  ["romsum", ["--fix", "game.sfc"], {"game.sfc": sample}],
  ["romsum", ["game.smc"], {"game.smc": copier}],
  ["romsum", ["--hirom", "game.sfc"], {"game.sfc": sample}],
  ["romsum", ["empty.sfc"], {"empty.sfc": empty}],
  ["romsum", ["missing.sfc"], {}],
  ["romsum", ["--fix", "sub/bad.sfc"], {"sub/bad.sfc": bad}],
  ["ipspatch", ["-o", "out.sfc", "-", "hack.ips"], {"hack.ips": patch}],
  ["ipsinfo", ["-"], {}],
  ["gapmap", [], {}],
  ["romgap", ["-", "00"], {}],
  ["romsum", [], {}],
  ["romgap", ["game.sfc", "00"], {"game.sfc": sample}],
  ["romgap", ["bad.sfc", "ff"], {"bad.sfc": bad}],
  ["romgap", ["game.smc", "ff"], {"game.smc": copier}],
  ["romgap", ["empty.sfc", "0x00"], {"empty.sfc": empty}],
  ["romgap", ["game.sfc"], {"game.sfc": sample}],
  ["gapmap", ["free.txt"], {"free.txt": listing}],
  ["gapmap", ["free.txt"], {"free.txt": copierListing}],
  ["gapmap", ["not.txt"], {"not.txt": notPatch}],
  ["ipsinfo", ["hack.ips"], {"hack.ips": patch}],
  ["ipsinfo", ["hack.ips"], {"hack.ips": patch}],
  ["ipsinfo", ["--json", "hack.ips"], {"hack.ips": patch}],
  ["ipsinfo", ["--summary", "t.ips"], {"t.ips": truncating}],
  ["ipsinfo", ["--summary", "cut.ips"], {"cut.ips": cut}],
  ["ipsinfo", ["not.ips"], {"not.ips": notPatch}],
  ["ipsinfo", ["empty.ips"], {"empty.ips": empty}],
  ["patchconv", ["hack.ips", "hack.zuv"], {"hack.ips": patch}],
  ["patchconv", ["hack.ips", "-"], {"hack.ips": patch}],
  ["patchconv", ["not.ips", "out.zuv"], {"not.ips": notPatch}],
  ["romgap", ["--version"], {}],
  ["ipspatch", ["-o", "out.sfc", "game.sfc", "hack.ips"], {"game.sfc": sample, "hack.ips": patch}],
  ["ipspatch", ["--fix", "-o", "game.sfc", "game.sfc", "hack.ips", "t.ips"], {"game.sfc": sample, "hack.ips": patch, "t.ips": truncating}],
  ["ipspatch", ["-o", "-", "game.sfc", "hack.ips", "other.ips"], {"game.sfc": sample, "hack.ips": patch, "other.ips": conflicting}],
  ["ipspatch", ["-o", "out.smc", "game.smc", "fix.ips"], {"game.smc": copier, "fix.ips": fixing}],
  ["ipspatch", ["--shift", "0x200", "-o", "out.smc", "game.smc", "fix.ips"], {"game.smc": copier, "fix.ips": fixing}],
  ["ipspatch", ["-o", "out.sfc", "game.sfc", "not.ips"], {"game.sfc": sample, "not.ips": notPatch}],
  ["ipspatch", ["-o", "out.sfc", "game.sfc", "cut.ips"], {"game.sfc": sample, "cut.ips": cut}],
  ["ipspatch", ["-o", "out.sfc", "game.sfc", "empty.ips"], {"game.sfc": sample, "empty.ips": empty}],
  ["ipspatch", ["-o", "out.sfc", "game.sfc"], {"game.sfc": sample}],
  ["ipsdiff", ["game.sfc", "fixed.sfc", "d.ips"], {"game.sfc": sample, "fixed.sfc": patchedFixed}],
  ["ipsdiff", ["game.sfc", "game.sfc", "-"], {"game.sfc": sample}],
  ["ipsdiff", ["game.smc", "game.sfc", "d.ips"], {"game.smc": copier, "game.sfc": sample}],
  ["ipsdiff", ["game.sfc", "empty.sfc", "d.ips"], {"game.sfc": sample, "empty.sfc": empty}],
  ["ipsdiff", ["game.sfc", "missing.sfc", "d.ips"], {"game.sfc": sample}],
  ["ipsdiff", ["game.sfc", "fixed.sfc", "d.bps"], {"game.sfc": sample, "fixed.sfc": patchedFixed}],
  ["romdiff", ["game.sfc", "fixed.sfc", "d.bps"], {"game.sfc": sample, "fixed.sfc": patchedFixed}],
  ["romdiff", ["--bps", "game.smc", "fixed.smc", "-"], {"game.smc": copier, "fixed.smc": new Uint8Array([...copier.subarray(0, 512), ...patchedFixed])}],
  ["rompatch", ["-o", "out.sfc", "game.sfc", "fix.bps"], {"game.sfc": sample, "fix.bps": bpsFixing}],
  ["rompatch", ["-o", "out.smc", "game.smc", "fix.bps", "hack.ips"], {"game.smc": copier, "fix.bps": bpsFixing, "hack.ips": patch}],
  ["rompatch", ["-o", "out.sfc", "out.sfc", "fix.bps"], {"out.sfc": patchedFixed, "fix.bps": bpsFixing}],
  ["ipspatch", ["-o", "out.sfc", "game.sfc", "other.bps"], {"game.sfc": sample, "other.bps": bpsOther}],
];

// --- The page, worked as a person would

async function text(page, selector) {
  return page.$eval(selector, (e) => e.textContent);
}

// Waits until the element's text is no longer what it was.
async function changed(page, selector, before) {
  await page.waitForFunction((s, b) => document.querySelector(s).textContent !== b, {timeout: 30000}, selector, before);
}

// Downloads land in a folder under names of their own; each resolves once complete.
async function downloads(browser) {
  const dir = fs.mkdtempSync(path.join(work, "downloads-"));
  const cdp = await browser.target().createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", {behavior: "allowAndName", downloadPath: dir, eventsEnabled: true});
  const names = new Map();
  const waiting = [];
  const done = [];
  cdp.on("Browser.downloadWillBegin", (e) => names.set(e.guid, e.suggestedFilename));
  cdp.on("Browser.downloadProgress", (e) => {
    if (e.state !== "completed") return;
    const d = {name: names.get(e.guid), bytes: fs.readFileSync(path.join(dir, e.guid))};
    if (waiting.length) waiting.shift()(d);
    else done.push(d);
  });
  return () => done.length ? Promise.resolve(done.shift()) : new Promise((resolve, reject) => {
    waiting.push(resolve);
    setTimeout(() => reject(new Error("no download")), 30000);
  });
}

function saveInput(name, bytes) {
  const file = path.join(work, "inputs", name);
  fs.mkdirSync(path.dirname(file), {recursive: true});
  fs.writeFileSync(file, bytes);
  return file;
}

async function openImage(page, file) {
  await page.$eval("#romsum-out", (e) => { e.textContent = "(opening)"; });
  await (await page.$("#image-file")).uploadFile(file);
  await page.waitForFunction(() => document.querySelector("#romsum-out").textContent !== "(opening)", {timeout: 60000});
  await idle(page);
}

// Waits until no status line says the page is at work.
async function idle(page) {
  await page.waitForFunction(() => [...document.querySelectorAll(".status")].every((e) => e.textContent === ""), {timeout: 60000});
}

// Every answer the worker was asked for before now has been shown: one more
// question goes through the same queue behind them.
async function answered(page) {
  await page.evaluate(() => cartkit.shiftFault("0"));
}

// The messages shown in a box: [{kind, text}].
async function messages(page, selector) {
  return page.$$eval(`${selector} .msg`, (ms) => ms.map((m) => ({kind: m.dataset.kind, text: m.querySelector(".text").textContent})));
}

// The texts of the messages in a box, one a line.
async function messageText(page, selector) {
  return (await messages(page, selector)).map((m) => m.text + "\n").join("");
}

async function pageChecks(page, nextDownload) {

  // Every control has a label a screen reader reads, and no message is an alert.
  const unlabelled = await page.evaluate(() => [...document.querySelectorAll("input, select, button")]
    .filter((e) => !(e.labels && e.labels.length) && !e.getAttribute("aria-label") && !e.textContent.trim())
    .map((e) => e.id || e.outerHTML));
  check("every control has a label", unlabelled.length === 0, unlabelled.join(", "));

  // 1. An image with a wrong checksum: report, free space, picture, fix.
  await openImage(page, saveInput("bad.sfc", bad));
  const sum = runNative("romsum", ["bad.sfc"], {"bad.sfc": bad});
  check("page: romsum's report", await text(page, "#romsum-out") === sum.stdout.toString());
  const gap00 = runNative("romgap", ["bad.sfc", "00"], {"bad.sfc": bad});
  check("page: romgap's listing, fill 00", await text(page, "#romgap-out") === gap00.stdout.toString());
  check("page: romgap's warning", await messageText(page, "#romgap-error") === gap00.stderr &&
        (await messages(page, "#romgap-error")).every((m) => m.kind === "warning"), await text(page, "#romgap-error"));
  const total = /# (\d+) bytes total/.exec(gap00.stdout.toString())[1];
  check("page: the free total", (await text(page, "#free-total")).replace(/,/g, "").includes(total), await text(page, "#free-total"));
  const map = runNative("gapmap", ["bad.sfc.rat"], {"bad.sfc.rat": gap00.stdout});
  const banks = (svg) => (svg.match(/class="bank"/g) || []).length;
  check("page: gapmap's picture", await page.$eval("#picture", (e) => (e.innerHTML.match(/class="bank"/g) || []).length) ===
        banks(map.stdout.toString()) && banks(map.stdout.toString()) === 8);

  const listingBefore = await text(page, "#romgap-out");
  await page.click("input[name=fill][value=ff]");
  await changed(page, "#romgap-out", listingBefore);
  check("page: romgap's listing, fill FF",
        await text(page, "#romgap-out") === runNative("romgap", ["bad.sfc", "ff"], {"bad.sfc": bad}).stdout.toString());
  // Other, with nothing typed: no listing for a byte nobody chose (romgap
  // would read it as 00), and a word of what to do.
  const ffListing = await text(page, "#romgap-out");
  await page.click("input[name=fill][value=other]");
  await changed(page, "#romgap-out", ffListing);
  check("page: fill Other, nothing typed", await text(page, "#romgap-out") === "" && !(await page.$("#picture svg")) &&
        await text(page, "#free-total") === "Type the fill byte in hexadecimal.", await text(page, "#free-total"));
  const typedBefore = await text(page, "#romgap-out");
  await page.click("#fill-other", {clickCount: 3});
  await page.keyboard.type("0x00");
  await changed(page, "#romgap-out", typedBefore);
  check("page: romgap's listing, fill typed",
        await text(page, "#romgap-out") === runNative("romgap", ["bad.sfc", "0x00"], {"bad.sfc": bad}).stdout.toString());

  // An image dropped on the box is opened as one picked.
  await page.evaluate((b64) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], "dropped.smc"));
    document.querySelector("#image-section").dispatchEvent(new DragEvent("drop", {dataTransfer: transfer, bubbles: true}));
  }, copier.toString("base64"));
  await page.waitForFunction(() => document.querySelector("#romsum-out").textContent.startsWith("File: dropped.smc") &&
                                   document.querySelector("#romgap-out").textContent.includes("dropped.smc"));
  check("page: a dropped image", await text(page, "#romsum-out") ===
        runNative("romsum", ["dropped.smc"], {"dropped.smc": copier}).stdout.toString());
  // A file dropped beside the boxes, as a person drags it (not a made-up
  // event): the page takes it, as its kind says (an image here), where the
  // browser would open the file in its place.
  await page.evaluate(() => {
    window.drops = [];
    window.addEventListener("drop", (e) => window.drops.push(e.defaultPrevented));
  });
  const cdp = await page.createCDPSession();
  await page.evaluate(() => window.scrollTo(0, 0));
  const at = await page.$eval("h1", (e) => ({x: e.getBoundingClientRect().left + 5, y: e.getBoundingClientRect().top + 5}));
  const drag = {items: [], files: [saveInput("beside.sfc", sample)], dragOperationsMask: 1};
  for (const type of ["dragEnter", "dragOver", "drop"]) await cdp.send("Input.dispatchDragEvent", {type, ...at, data: drag});
  await cdp.detach();
  await page.waitForFunction(() => document.querySelector("#image-name").textContent.startsWith("Opened beside.sfc,"));
  await idle(page);
  check("page: a file dropped beside the boxes is taken by the page", (await page.evaluate(() => window.drops)).join() === "true" &&
        await text(page, "#romsum-out") === runNative("romsum", ["beside.sfc"], {"beside.sfc": sample}).stdout.toString(),
        await text(page, "#image-name"));
  await openImage(page, saveInput("bad.sfc", bad));

  // Fix checksum, from the keyboard.
  await page.focus("#fix");
  await page.keyboard.press("Enter");
  const fixed = await nextDownload();
  const nativeFix = runNative("romsum", ["--fix", "bad.sfc"], {"bad.sfc": bad});
  check("page: Fix checksum saves romsum --fix's image as NAME-fixed.EXT",
        fixed.name === "bad-fixed.sfc" && same(fixed.bytes, nativeFix.files["bad.sfc"]), fixed.name);
  await idle(page);
  const fixSaid = await messages(page, "#fix-result");
  check("page: Fix checksum says so", fixSaid.length === 1 && fixSaid[0].kind === "success" &&
        fixSaid[0].text.startsWith("Status: Fixed"), JSON.stringify(fixSaid));

  // 2. Patches: patchinfo's summary of each, whatever its format, the
  // programs' messages for bad ones.
  const damagedBps = Uint8Array.from(bpsFixing);
  damagedBps[damagedBps.length - 1] ^= 1;
  const patches = [["hack.ips", patch], ["not.ips", notPatch], ["empty.ips", empty], ["t.ips", truncating],
                   ["fix.bps", bpsFixing], ["damaged.bps", damagedBps]];
  await (await page.$("#patch-file")).uploadFile(...patches.map(([n, b]) => saveInput(n, b)));
  await (await page.$("#patch-file")).uploadFile(huge);
  await patchesChecked(page, patches.length + 1);
  const shown = await page.$$eval("#patch-list li", (items) => items.map((li) => ({
    name: li.querySelector("h3").textContent, summary: li.querySelector("pre").textContent,
    error: [...li.querySelectorAll(".msg.refusal .text")].map((m) => m.textContent + "\n").join("")})));
  for (const [k, [name, bytes]] of [...patches, ["huge.bin", null]].entries()) {
    const files = {[name]: bytes || fs.readFileSync(huge)};
    const info = runNative("patchinfo", ["--summary", name], files);
    // A patch that cannot be laid shows the refusal rompatch gives it.
    const laid = runNative("rompatch", ["-o", "out.sfc", "sample.sfc", name], {...files, "sample.sfc": sample});
    check(`page: patchinfo for ${name}`, shown[k].name === name && shown[k].summary === pageSummary(info.stdout.toString()) &&
          shown[k].error === (laid.status === 0 ? "" : laid.stderr), JSON.stringify(shown[k]));
  }
  // Removing the bad ones from the keyboard.
  for (const name of ["huge.bin", "empty.ips", "not.ips", "fix.bps", "damaged.bps"]) {
    await page.focus(`#patch-list button[aria-label="Remove ${name}"]`);
    await page.keyboard.press("Enter");
  }
  check("page: patches removed", (await page.$$eval("#patch-list h3", (h) => h.map((e) => e.textContent))).join() === "hack.ips,t.ips");

  // Bad images: the programs' messages, and the page goes on working.
  for (const [name, file] of [["empty.sfc", saveInput("empty.sfc", empty)], ["huge.bin", huge]]) {
    await openImage(page, file);
    const bytes = fs.readFileSync(file);
    const r = runNative("romsum", [name], {[name]: bytes});
    const said = await messages(page, "#image-error");
    check(`page: romsum on ${name}`, said.length >= 1 && said[0].kind === "refusal" && said[0].text + "\n" === r.stderr &&
          await text(page, "#romsum-out") === r.stdout.toString(), JSON.stringify(said));
  }
  await openImage(page, saveInput("sample.sfc", sample));
  await page.click("input[name=fill][value='00']");
  await idle(page);
  check("page: works after the bad inputs",
        await text(page, "#romsum-out") === runNative("romsum", ["sample.sfc"], {"sample.sfc": sample}).stdout.toString());
  await page.waitForFunction(() => document.querySelector("#romgap-out").textContent.includes("# Filename: sample.sfc"));
  await page.waitForSelector("#picture svg");

  await applyChecks(page, nextDownload);
  await diffChecks(page, nextDownload);
}

async function savedCount(page) {
  return page.$$eval("#saved li", (items) => items.length);
}

// Presses a button from the keyboard and waits for the messages beside it to
// change; returns them, and the download when the run saved one.
async function press(page, button, box, nextDownload, key = "Enter") {
  const saved = await savedCount(page);
  await page.$eval(box, (e) => { e.textContent = "(running)"; });
  await page.focus(button);
  await page.keyboard.press(key);
  await page.waitForFunction((b) => document.querySelector(b).textContent !== "(running)", {timeout: 60000}, box);
  await idle(page);
  const download = await savedCount(page) > saved ? await nextDownload() : null;
  const said = await messages(page, box);
  return {messages: said.map((m) => m.text + "\n").join(""), kinds: said.map((m) => m.kind), download};
}

// patchinfo's summary as the page shows it: an IPS patch's "Target size",
// the end of its highest byte, is said as that, not as the image's size.
function pageSummary(summary) {
  if (/^Format: (?!IPS)/m.test(summary)) return summary;
  return summary.replace(/^Target size: (\d+)$/m, (line, end) => `Writes up to: ${Number(end).toLocaleString("en")} bytes ` +
                         `(its highest byte at 0x${Math.max(0, end - 1).toString(16).toUpperCase()}; not the image's size)`);
}

// What the page says after a run: the program's messages, then what it saved.
// The ways out the programs name on the command line, as the page names
// its own controls.
const PAGE_WORDS = [
  ["lay it with --shift 0x200", "choose Offsets \u201Cmoved 0x200 on (made for an image without copier header)\u201D"],
  ["lay it with --shift -0x200", "choose Offsets \u201Cmoved 0x200 back (made for an image with copier header)\u201D"],
  ["is laid with --shift -0x200", "is laid with Offsets \u201Cmoved 0x200 back (made for an image with copier header)\u201D"],
  ["lay it without --shift", "choose Offsets \u201Cas in the patch\u201D"],
  [" (--undo)", " (Undo)"],
  [", even with --force", ""],
];
function pageWords(words) {
  return PAGE_WORDS.reduce((w, [from, to]) => w.replaceAll(from, to), words);
}

function said(r, name) {
  return pageWords(r.stderr) + (r.status === 0 && r.files[name] ? `Saved ${name} (${r.files[name].length} bytes).\n` : "");
}

// The kinds of those messages: each line's as the program gives it to the
// page (web.messages, from a run in the page), then a success.
function kinds(web, r, name) {
  return [...web.messages.map((m) => m.kind), ...(r.status === 0 && r.files[name] ? ["success"] : [])];
}

// Waits until the list holds n patches, each checked.
async function patchesChecked(page, n) {
  await page.waitForFunction((n) => document.querySelectorAll("#patch-list li").length === n &&
    [...document.querySelectorAll("#patch-list li")].every((li) => li.dataset.checked === "yes"), {timeout: 60000}, n);
  await idle(page);
}

async function setPatches(page, list) {
  while (await page.$("#patch-list li")) await page.click("#patch-list li button[aria-label^=Remove]");
  if (!list.length) return;
  await (await page.$("#patch-file")).uploadFile(...list.map(([n, b]) => b ? saveInput(n, b) : n));
  await patchesChecked(page, list.length);
}

// Apply: the downloads are rompatch's outputs; its refusals, warnings and
// the copier-header evidence are shown as its messages.
async function applyChecks(page, nextDownload) {
  const image = {"sample.sfc": sample};
  const attempts = [
    ["two patches", [["hack.ips", patch], ["t.ips", truncating]], [], image],
    ["patches in conflict", [["hack.ips", patch], ["other.ips", conflicting]], [], image],
    ["the second moved up", [["hack.ips", patch], ["other.ips", conflicting]], ["up"], image],
    ["--fix", [["hack.ips", patch]], ["--fix"], image],
    ["not a patch", [["hack.ips", patch], ["not.ips", notPatch]], [], image],
    ["an empty patch", [["empty.ips", empty]], [], image],
    ["a 100 MiB file", [[huge, null]], [], image],
    ["a patch for an image without copier header", [["fix.ips", fixing]], [], {"game.smc": copier}],
    ["that patch, shifted", [["fix.ips", fixing]], ["--shift", "0x200"], {"game.smc": copier}],
    ["--strict", [["hack.ips", patch], ["other.ips", conflicting]], ["--strict"], image],
    ["a BPS patch", [["fix.bps", bpsFixing]], [], image],
    ["a BPS patch behind a copier header, then an IPS patch", [["fix.bps", bpsFixing], ["other.ips", conflicting]], [], {"game.smc": copier}],
    ["a UPS patch on its output", [["fix.ups", upsFixing]], [], {"fixed.sfc": patchedFixed}],
    ["a UPS patch on its output, with Undo", [["fix.ups", upsFixing]], ["--undo"], {"fixed.sfc": patchedFixed}],
    ["--strict lets notes through", [["hack.ips", patch]], ["--strict"], {"game.smc": copier}],
    ["an IPS patch that grows the image far", [["far.ips", ips([[0x3FFFF0, [1]]])]], [], image],
    ["an IPS patch that grows the image far, --strict", [["far.ips", ips([[0x3FFFF0, [1]]])]], ["--strict"], image],
    ["a BPS patch for another image", [["other.bps", bpsOther]], [], image],
  ];
  for (let [what, patches, options, files] of attempts) {
    const [imageName, imageBytes] = Object.entries(files)[0];
    if ((await text(page, "#romsum-out")).split("\n")[0] !== `File: ${imageName}`)
      await openImage(page, saveInput(imageName, imageBytes));
    await setPatches(page, patches);
    await page.$eval("#apply-fix", (e, on) => { e.checked = on; }, options.includes("--fix"));
    await page.$eval("#apply-strict", (e, on) => { e.checked = on; }, options.includes("--strict"));
    await page.$eval("#apply-undo", (e, on) => { e.checked = on; }, options.includes("--undo"));
    // The shift chosen from the keyboard.
    await page.focus("#shift");
    await page.keyboard.press("Home");
    if (options.includes("--shift")) await page.keyboard.press("ArrowDown");
    const out = await page.$eval("#apply-name", (e) => e.value);
    const names = patches.map(([n]) => path.basename(n));
    if (options.includes("up")) {
      await page.focus(`#patch-list button[aria-label="Move ${names[1]} up"]`);
      await page.keyboard.press("Enter");
      names.reverse();
      options = [];
    }
    const inputs = {...files};
    for (const [n, b] of patches) inputs[path.basename(n)] = b || fs.readFileSync(huge);
    const native = runNative("rompatch", [...options, "-o", out, imageName, ...names], inputs);
    const r = await press(page, "#apply", "#apply-out", nextDownload);
    // A patch that cannot be laid whatever the image is refused beside it
    // in the list, and Apply names it alone.
    const refusedBeside = await page.$$eval("#patch-list li", (items) => items.filter((li) => li.querySelector(".msg.refusal"))
      .map((li) => li.querySelector("h3").textContent));
    const expected = refusedBeside.length
      ? `Not applied: ${refusedBeside.join(" and ")} cannot be laid, as said beside it above: remove it, or add the right file.\n`
      : said(native, out);
    check(`page: Apply, ${what}: the messages`, r.messages === expected && (!refusedBeside.length || native.status !== 0),
          `page ${JSON.stringify(r.messages)}, expected ${JSON.stringify(expected)}`);
    // (The 100 MiB file is refused in one line, which is no note.)
    const small = Object.values(inputs).every((b) => b.length < 8 << 20);
    const web = small ? await runWeb(page, "rompatch", [...options, "-o", out, imageName, ...names], inputs)
                      : {messages: native.stderr.split("\n").filter(Boolean).map(() => ({kind: "refusal"}))};
    check(`page: Apply, ${what}: refusals, warnings, notes and successes told apart`,
          r.kinds.join() === (refusedBeside.length ? "refusal" : kinds(web, native, out).join()),
          `page ${r.kinds}, program ${kinds(web, native, out)}`);
    check(`page: Apply, ${what}: the download`, native.status === 0 && native.files[out]
          ? r.download && r.download.name === out && same(r.download.bytes, native.files[out]) : !r.download);
  }
  // A name to save as with folders in it is saved as its last part, as a
  // download would be, rather than written out of the run's folder unseen.
  await setPatches(page, [["hack.ips", patch]]);
  await page.$eval("#apply-strict", (e) => { e.checked = false; });
  await page.$eval("#apply-undo", (e) => { e.checked = false; });
  // A shift typed, with the offsets left as in the patch, is the shift laid.
  await page.$eval("#apply-name", (e) => { e.value = "shifted.sfc"; });
  await page.click("#shift-other", {clickCount: 3});
  await page.keyboard.type("0x10");
  const shifted = runNative("rompatch", ["--shift", "0x10", "-o", "shifted.sfc", "sample.sfc", "hack.ips"],
                            {"sample.sfc": sample, "hack.ips": patch});
  const typedShift = await press(page, "#apply", "#apply-out", nextDownload);
  check("page: Apply, a shift typed", typedShift.messages === said(shifted, "shifted.sfc") && typedShift.download &&
        same(typedShift.download.bytes, shifted.files["shifted.sfc"]), JSON.stringify(typedShift.messages));
  await page.select("#shift", "");
  for (const typed of ["../hacked.sfc", "/dev/stdout"]) {
    await page.$eval("#apply-name", (e, n) => { e.value = n; }, typed);
    const name = typed.split("/").pop();
    const native = runNative("rompatch", ["-o", name, "sample.sfc", "hack.ips"], {"sample.sfc": sample, "hack.ips": patch});
    const r = await press(page, "#apply", "#apply-out", nextDownload);
    check(`page: Apply, saved as ${typed}`, r.messages === said(native, name) && r.download && r.download.name === name &&
          same(r.download.bytes, native.files[name]), JSON.stringify(r.messages));
  }
  await setPatches(page, []);
  await page.focus("#shift");
  await page.keyboard.press("Home");
}

// Make patch: the download is romdiff's patch, IPS or BPS as chosen.
async function diffChecks(page, nextDownload) {
  await openImage(page, saveInput("sample.sfc", sample));
  for (const [name, bytes] of [["fixed.sfc", patchedFixed], ["empty.sfc", empty], ["huge.bin", null], ["sample.sfc", sample]]) {
    await (await page.$("#modified-file")).uploadFile(bytes ? saveInput(path.join("modified", name), bytes) : huge);
    await page.waitForFunction((n) => document.querySelector("#modified-name").textContent.startsWith(`Opened ${n},`), {}, name);
    const out = await page.$eval("#diff-name", (e) => e.value);
    const inputs = {"sample.sfc": sample};
    const files = name === "sample.sfc" ? inputs : {...inputs, [name]: bytes || fs.readFileSync(huge)};
    const args = name === "sample.sfc" ? ["modified/sample.sfc"] : [name];
    if (name === "sample.sfc") files["modified/sample.sfc"] = sample;
    const native = runNative("romdiff", ["--ips", "sample.sfc", ...args, out], files);
    native.stderr = native.stderr.replaceAll("modified/sample.sfc", "sample.sfc (modified)");
    const r = await press(page, "#diff", "#diff-out", nextDownload);
    // A patch between two images alike is said to change nothing.
    const alike = name === "sample.sfc" ? "The two images are the same: the patch changes nothing.\n" : "";
    check(`page: Make patch to ${name}: the messages`, r.messages === said(native, out) + alike,
          `page ${JSON.stringify(r.messages)}, native ${JSON.stringify(said(native, out))}`);
    check(`page: Make patch to ${name}: the download`, native.status === 0 && native.files[out]
          ? r.download && r.download.name === out && same(r.download.bytes, native.files[out]) : !r.download);
  }
  await page.$eval("#diff-name", (e) => { e.value = "/made.ips"; });
  const made = runNative("romdiff", ["--ips", "sample.sfc", "modified/sample.sfc", "made.ips"], {"sample.sfc": sample, "modified/sample.sfc": sample});
  const r = await press(page, "#diff", "#diff-out", nextDownload);
  check("page: Make patch, saved as /made.ips", r.messages === said(made, "made.ips") +
        "The two images are the same: the patch changes nothing.\n" && r.download &&
        r.download.name === "made.ips" && same(r.download.bytes, made.files["made.ips"]), JSON.stringify(r.messages));
  // BPS chosen: the name follows, and the download is romdiff --bps's patch.
  await (await page.$("#modified-file")).uploadFile(saveInput(path.join("modified", "fixed.sfc"), patchedFixed));
  await page.waitForFunction(() => document.querySelector("#modified-name").textContent.startsWith("Opened fixed.sfc,"));
  await page.select("#diff-format", "bps");
  const bpsName = await page.$eval("#diff-name", (e) => e.value);
  check("page: Make patch, BPS: the name follows the format", bpsName === "fixed.bps", bpsName);
  const bps = runNative("romdiff", ["--bps", "sample.sfc", "fixed.sfc", "fixed.bps"], {"sample.sfc": sample, "fixed.sfc": patchedFixed});
  const rb = await press(page, "#diff", "#diff-out", nextDownload);
  check("page: Make patch, BPS: the download", rb.messages === said(bps, "fixed.bps") && rb.download &&
        rb.download.name === "fixed.bps" && same(rb.download.bytes, bps.files["fixed.bps"]), JSON.stringify(rb.messages));
  await page.select("#diff-format", "ips");
}

// --- What the page holds, and what it says while it works

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Keeps, in the page, the object URLs made for downloads and not yet let go.
function countURLs() {
  window.urlsHeld = new Set();
  const make = URL.createObjectURL, revoke = URL.revokeObjectURL;
  URL.createObjectURL = (blob) => {
    const url = make(blob);
    if (blob.type !== "text/javascript") window.urlsHeld.add(url);
    return url;
  };
  URL.revokeObjectURL = (url) => {
    window.urlsHeld.delete(url);
    revoke(url);
  };
}

// Lets the test hold the programs' answers: while window.workerHeld is a
// pending promise, what the worker sends reaches the page only once it
// settles, in order, so that work lasts as long as the test needs, whatever
// the machine's speed.
function holdableWorker() {
  const Real = window.Worker;
  window.Worker = function (url, options) {
    const w = new Real(url, options);
    let handler = null;
    Object.defineProperty(w, "onmessage", {get: () => handler, set: (f) => { handler = f; }});
    let last = Promise.resolve();
    w.addEventListener("message", (e) => {
      last = Promise.all([last, window.workerHeld]).then(() => handler && handler.call(w, e));
    });
    return w;
  };
}

// Records, in the page, every text a status line shows.
async function watchStatus(page, id) {
  await page.evaluate((id) => {
    const line = document.getElementById(id);
    window.seen = window.seen || {};
    window.seen[id] = [];
    window.shown = window.shown || {};
    window.shown[id] = [];
    new MutationObserver(() => {
      window.seen[id].push(line.textContent);
      window.shown[id].push({t: performance.now(), busy: line.textContent !== "",
                             bar: Boolean(line.querySelector("progress:not([hidden])"))});
    }).observe(line, {childList: true, subtree: true, characterData: true, attributes: true});
  }, id);
}

async function stateChecks(browser, nextDownload) {
  const page = await openPage(browser, webDir, 1000, async (p) => {
    await p.evaluateOnNewDocument(countURLs);
    await p.evaluateOnNewDocument(holdableWorker);
  });
  // A message belongs to its inputs.
  let r = await press(page, "#apply", "#apply-out", nextDownload);
  check("state: Apply with no image says so", r.messages === "Open a cartridge image first.\n" && r.kinds.join() === "note",
        JSON.stringify(r));
  await openImage(page, saveInput("bad.sfc", bad));
  check("state: that message goes once an image is open", await text(page, "#apply-out") === "", await text(page, "#apply-out"));

  // After Fix checksum the page holds the fixed image: its report, its
  // free space, and Apply lays on it.
  await page.focus("#fix");
  await page.keyboard.press("Enter");
  const fixedDownload = await nextDownload();
  await idle(page);
  const fixed = runNative("romsum", ["--fix", "bad.sfc"], {"bad.sfc": bad}).files["bad.sfc"];
  check("state: after Fix checksum, the fixed image's report", fixedDownload.name === "bad-fixed.sfc" &&
        await text(page, "#romsum-out") === runNative("romsum", ["bad-fixed.sfc"], {"bad-fixed.sfc": fixed}).stdout.toString() &&
        await text(page, "#image-error") === "", await text(page, "#romsum-out"));
  check("state: after Fix checksum, the fixed image's free space",
        await text(page, "#romgap-out") === runNative("romgap", ["bad-fixed.sfc", "00"], {"bad-fixed.sfc": fixed}).stdout.toString() &&
        await text(page, "#romgap-error") === "", await text(page, "#romgap-error"));
  await setPatches(page, [["hack.ips", patch]]);
  r = await press(page, "#apply", "#apply-out", nextDownload);
  const onFixed = runNative("rompatch", ["-o", "bad-fixed-patched.sfc", "bad-fixed.sfc", "hack.ips"],
                            {"bad-fixed.sfc": fixed, "hack.ips": patch}).files["bad-fixed-patched.sfc"];
  check("state: Apply after Fix checksum lays the patches on the fixed image", r.download &&
        r.download.name === "bad-fixed-patched.sfc" && same(r.download.bytes, onFixed), r.download && r.download.name);

  // The latest choice wins: a large image, then at once a small one; Apply
  // 100 ms later lays on the small one, and the large one never shows.
  await watchStatus(page, "image-status");
  const input = await page.$("#image-file");
  await input.uploadFile(huge);
  check("state: Saved goes once another image is chosen", await text(page, "#apply-out") === "", await text(page, "#apply-out"));
  await input.uploadFile(saveInput("small.smc", copier));
  await sleep(100);
  r = await press(page, "#apply", "#apply-out", nextDownload);
  const onSmall = runNative("rompatch", ["-o", "small-patched.smc", "small.smc", "hack.ips"], {"small.smc": copier, "hack.ips": patch});
  check("state: Apply just after choosing an image lays on that image", r.download && r.download.name === "small-patched.smc" &&
        same(r.download.bytes, onSmall.files["small-patched.smc"]), JSON.stringify(r.messages));
  await sleep(1500);
  await idle(page);
  check("state: the latest choice wins", (await text(page, "#romsum-out")).startsWith("File: small.smc\n") &&
        (await text(page, "#image-name")).startsWith("Opened small.smc,"), await text(page, "#image-name"));
  const seen = await page.evaluate(() => window.seen["image-status"]);
  check("state: the page says what it reads", seen.some((t) => t.startsWith("Reading huge.bin")) &&
        seen.some((t) => t.startsWith("Reading small.smc")), JSON.stringify(seen.slice(0, 8)));

  // The page stays free while it reads a large image: 100 MiB, the sample
  // and then zeros (its checksum, free space and picture, about a second of
  // work).
  const bigCart = path.join(work, "inputs", "big.sfc");
  fs.writeFileSync(bigCart, sample);
  fs.truncateSync(bigCart, 100 << 20);
  // The longest time the page's thread was held, and the time it was held
  // past 50 ms at a stretch, in all (what browsers call blocking time).
  const watch = () => page.evaluate(() => {
    window.longest = 0;
    window.blocking = 0;
    let last = performance.now();
    window.ticking = setInterval(() => {
      const now = performance.now();
      window.longest = Math.max(window.longest, now - last);
      window.blocking += Math.max(0, now - last - 50);
      last = now;
    }, 10);
  });
  const held = () => page.evaluate(() => {
    clearInterval(window.ticking);
    return window.longest;
  });
  await watch();
  await openImage(page, bigCart);
  await page.waitForSelector("#picture svg");
  const heldReading = await held();
  const blocked = await page.evaluate(() => window.blocking);
  check("state: a large image read and shown", await text(page, "#romsum-out") ===
        runNative("romsum", ["big.sfc"], {"big.sfc": fs.readFileSync(bigCart)}).stdout.toString(), await text(page, "#romsum-out"));
  check("state: the page stays free while it reads a large image", heldReading < 150 && blocked < 75,
        `the page was held ${heldReading.toFixed(0)} ms at most, ${blocked.toFixed(0)} ms in all past 50 ms at a stretch`);

  // The page stays free while a program works: the patch between two 16 MiB
  // images that differ in every byte.
  const one = Buffer.alloc(16 << 20);
  for (let k = 0; k < one.length; ++k) one[k] = (k * 2654435761 >>> 24) & 0xFF;
  const two = Buffer.from(one.map((b) => b ^ 0x5A));
  await openImage(page, saveInput("one.sfc", one));
  await (await page.$("#modified-file")).uploadFile(saveInput("modified/two.sfc", two));
  await idle(page);
  await watchStatus(page, "diff-status");
  await watch();
  const t0 = Date.now();
  r = await press(page, "#diff", "#diff-out", nextDownload);
  const took = Date.now() - t0;
  const longest = await held();
  const made = runNative("ipsdiff", ["one.sfc", "two.sfc", "two.ips"], {"one.sfc": one, "two.sfc": two}).files["two.ips"];
  check("state: Make patch on large images", r.download && same(r.download.bytes, made), JSON.stringify(r.messages));
  check("state: the page stays free while a program works", longest < 150,
        `the page was held ${longest.toFixed(0)} ms in a run of ${took} ms`);
  const diffSeen = await page.evaluate(() => window.seen["diff-status"]);
  check("state: the page says what it makes", diffSeen.some((t) => t.startsWith("Making the patch from one.sfc to two.sfc")),
        JSON.stringify(diffSeen));
  // Making a BPS patch tells how far it is as it goes: the steps done rise
  // to their total, which the page's bar is given.
  const ticked = await page.evaluate(async () => {
    const a = new Uint8Array(3 << 20);
    for (let k = 0; k < a.length; ++k) a[k] = (k * 2654435761 >>> 24) & 0xFF;
    const b = a.slice();
    for (let k = 0; k < b.length; k += 4099) b[k] ^= 0x5A;
    const ticks = [];
    const r = await window.cartkit.run("romdiff", ["--bps", "a.bin", "b.bin", "p.bps"], {"a.bin": a, "b.bin": b},
                                       {progress: (done, total) => ticks.push([done, total])});
    return {status: r.status, ticks: ticks};
  });
  const ticks = ticked.ticks;
  check("state: a BPS patch being made tells how far it is", ticked.status === 0 && ticks.length > 3 &&
        ticks.every(([done, total], k) => total === ticks[0][1] && done <= total && (k === 0 || done > ticks[k - 1][0])) &&
        ticks[ticks.length - 1][0] === ticks[0][1], JSON.stringify(ticked));
  // Work of over a second shows a progress bar once it has taken a second,
  // and shorter work none.
  const bars = async () => {
    const shown = await page.evaluate(() => window.shown["diff-status"]);
    const bar = shown.find((e) => e.bar);
    return {busy: shown.length ? shown[shown.length - 1].t - shown[0].t : 0, bar: bar ? bar.t - shown[0].t : null};
  };
  const short = await bars();
  check("state: no progress bar for work under a second", short.busy > 1000 || short.bar === null, JSON.stringify(short));
  await watchStatus(page, "diff-status");
  // The programs' answer is held for a second and a half.
  await page.evaluate(() => { window.workerHeld = new Promise((resolve) => { window.releaseWorker = resolve; }); });
  const pressed = press(page, "#diff", "#diff-out", nextDownload);
  await sleep(1500);
  await page.evaluate(() => window.releaseWorker());
  r = await pressed;
  const long = await bars();
  check("state: a progress bar once work takes a second", long.busy > 1100 && long.bar !== null && long.bar >= 900 &&
        r.download && same(r.download.bytes, made), JSON.stringify(long));

  // Saved results are let go: no object URL stays, and the list of saved
  // files holds names, not the bytes.
  await sleep(200);
  check("state: saved results are let go", await page.evaluate(() => window.urlsHeld.size) === 0 &&
        await page.$$eval("#saved a", (a) => a.length) === 0 && await savedCount(page) === 5, String(await savedCount(page)));
  await page.close();
}

// --- Messages: told apart, with the user's names, in words

async function messageChecks(browser, nextDownload) {
  const page = await openPage(browser, webDir);
  // An image named like an option shows under its own name.
  const odd = "-Super Dän ☆.smc";
  await openImage(page, saveInput(odd, copier));
  check("names: an image named like an option", await text(page, "#romsum-out") ===
        runNative("romsum", ["--", odd], {[odd]: copier}).stdout.toString() &&
        !(await page.$eval("main", (m) => m.textContent)).includes("./"), await text(page, "#romsum-out"));
  // Two patches of one name: named by their place in the list.
  const first = ips([[0x300, [1, 2]]]), second = ips([[0x301, [5]]]);
  await (await page.$("#patch-file")).uploadFile(saveInput("one/patch.ips", first), saveInput("two/patch.ips", second));
  await patchesChecked(page, 2);
  const titles = await page.$$eval("#patch-list h3", (h) => h.map((e) => e.textContent));
  check("names: patches of one name, by their place", titles.join() === "patch.ips (#1),patch.ips (#2)", titles.join());
  let r = await press(page, "#apply", "#apply-out", nextDownload);
  const out = "-Super Dän ☆-patched.smc";
  const both = runNative("rompatch", ["-o", out, "--", odd, "1/patch.ips", "2/patch.ips"],
                         {[odd]: copier, "1/patch.ips": first, "2/patch.ips": second});
  const bothSaid = said(both, out).replace(/([12])\/patch\.ips/g, "patch.ips (#$1)");
  check("names: the messages name the patches as the list does", r.messages === bothSaid && r.messages.includes("patch.ips (#2): Writes"),
        `page ${JSON.stringify(r.messages)}, expected ${JSON.stringify(bothSaid)}`);
  // A conflict is a warning; each patch laid on an image with a copier
  // header, with nothing to tell whether it was made for one, a note that
  // names the Offsets choice; Saved a success.
  check("messages: a conflict a warning, the copier header notes, Saved a success",
        r.kinds.join() === "warning,note,note,success" && r.messages.includes("patch.ips (#1): Laid on an image with a copier header") &&
        r.messages.includes("choose Offsets \u201Cmoved 0x200 on"), r.kinds.join());
  const words = await page.$$eval("#apply-out .msg", (ms) => ms.map((m) => m.querySelector(".icon").textContent + m.querySelector(".word").textContent));
  check("messages: told apart by icon and word", words.length === 4 && new Set(words).size === 3 && words[1] === words[2], words.join());

  // Broken patches are flagged as they are added, in rompatch's words, and
  // Apply lists them all.
  await openImage(page, saveInput("sample.sfc", sample));
  await setPatches(page, [["not.ips", notPatch], ["hack.ips", patch], ["cut.ips", cut]]);
  const refusals = [["not.ips", notPatch], ["cut.ips", cut]].map(([n, b]) =>
    runNative("rompatch", ["-o", "out.sfc", "sample.sfc", n], {"sample.sfc": sample, [n]: b}).stderr);
  const listed = await page.$$eval("#patch-list li", (items) => items.map((li) =>
    [...li.querySelectorAll(".msg .text")].map((m) => m.textContent + "\n").join("")));
  check("messages: broken patches flagged when added", listed.join("|") === [refusals[0], "", refusals[1]].join("|"),
        JSON.stringify(listed));
  r = await press(page, "#apply", "#apply-out", nextDownload);
  check("messages: Apply names every refused patch at once, its refusal not said twice", r.messages ===
        "Not applied: not.ips and cut.ips cannot be laid, as said beside each above: remove them, or add the right files.\n" &&
        r.kinds.join() === "refusal" && !r.download, JSON.stringify(r.messages));

  // Typed fields say what is wrong.
  await setPatches(page, [["hack.ips", patch]]);
  await page.click("input[name=fill][value=other]");
  await page.click("#fill-other", {clickCount: 3});
  await page.keyboard.type("zz");
  await idle(page);
  const fillSaid = await messages(page, "#romgap-error");
  check("fields: a fill byte that is no byte", fillSaid.length === 1 && fillSaid[0].kind === "refusal" &&
        fillSaid[0].text.includes('"zz"') && fillSaid[0].text.includes("hexadecimal") &&
        await text(page, "#romgap-out") === "" && !(await page.$("#picture svg")), JSON.stringify(fillSaid));
  await page.click("input[name=fill][value='00']");
  // A shift typed is refused where rompatch refuses it as --shift, in the
  // field's own words.
  let shiftSaid;
  for (const [typed, words] of [["-0xFFFFFF", null],
                                ["0x1000000", '"0x1000000" is too far a shift: at most 0xFFFFFF bytes either way.'],
                                ["abc", '"abc" is not a shift']]) {
    await page.click("#shift-other", {clickCount: 3});
    await page.keyboard.type(typed);
    await answered(page);
    shiftSaid = await messages(page, "#shift-error");
    const refused = runNative("rompatch", ["--shift", typed, "-o", "out.sfc", "sample.sfc", "hack.ips"],
                              {"sample.sfc": sample, "hack.ips": patch}).stderr.startsWith("rompatch: --shift: ");
    check(`fields: the shift ${typed}, as typed`, words
          ? refused && shiftSaid.length === 1 && shiftSaid[0].kind === "refusal" && shiftSaid[0].text.startsWith(words)
          : !refused && shiftSaid.length === 0, JSON.stringify(shiftSaid));
  }
  r = await press(page, "#apply", "#apply-out", nextDownload);
  check("fields: Apply says the same of the shift", shiftSaid.length === 1 && r.messages === shiftSaid[0].text + "\n" &&
        r.kinds.join() === "refusal" && !r.download, JSON.stringify(r.messages));
  await page.select("#shift", "");

  // An input that is no cartridge says so, without a checksum or a picture.
  const png = fs.readFileSync(screenshotFile);
  for (const [name, bytes, like] of [["empty.sfc", empty, "It is empty"], ["picture.png", png, "It looks like a PNG picture"]]) {
    await openImage(page, saveInput(name, bytes));
    const r2 = runNative("romsum", [name], {[name]: bytes});
    const said2 = await messages(page, "#image-error");
    const visible = await page.evaluate(() => ["#romsum-out", "#fix", "#fill", "#picture"].filter((s) => document.querySelector(s).offsetParent));
    check(`no cartridge: ${name}`, said2.length === 2 && said2[0].kind === "refusal" && said2[0].text + "\n" === r2.stderr &&
          said2[1].text.startsWith(like) && visible.length === 0, JSON.stringify(said2) + " " + visible.join());
  }
  await page.close();
}

// --- What a new user met: where files go, what a patch wants, the page's own words

// Drops files on the element of selector, as made-up events do.
async function dropFiles(page, selector, files) {
  await page.evaluate((selector, files) => {
    const transfer = new DataTransfer();
    for (const [name, b64] of files) transfer.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name));
    document.querySelector(selector).dispatchEvent(new DragEvent("drop", {dataTransfer: transfer, bubbles: true, cancelable: true}));
  }, selector, files.map(([n, b]) => [n, Buffer.from(b).toString("base64")]));
}

async function userChecks(browser, nextDownload) {
  const page = await openPage(browser, webDir);
  const hex = (n) => n.toString(16).toUpperCase().padStart(8, "0");
  // An image and a patch dropped together on the image's box: each goes
  // where its kind says; a readme and a DAT go to Identify; an image
  // dropped on the box of 3. is the modified image.
  const dat = "clrmamepro (\n\tname \"Test DAT\"\n\tversion 1\n)\n";
  await dropFiles(page, "#image-section", [["game.sfc", sample], ["hack.ips", patch], ["readme.txt", Buffer.from("CRC32: 12345678\n")],
                                           ["games.dat", Buffer.from(dat)]]);
  await page.waitForFunction(() => document.querySelector("#image-name").textContent.startsWith("Opened game.sfc,"));
  await patchesChecked(page, 1);
  await page.waitForFunction(() => document.querySelectorAll("#identify-list li").length === 2);
  const known = await page.$$eval("#identify-list li", (l) => l.map((e) => e.textContent));
  check("drop: an image and a patch together, each where it goes", (await text(page, "#romsum-out")) ===
        runNative("romsum", ["game.sfc"], {"game.sfc": sample}).stdout.toString() &&
        (await page.$$eval("#patch-list h3", (h) => h.map((e) => e.textContent))).join() === "hack.ips" &&
        known[0].startsWith("Readme readme.txt") && known[1].startsWith("DAT games.dat: Test DAT (version 1)"), known.join(" | "));
  await dropFiles(page, "#diff-section", [["fixed.sfc", patchedFixed]]);
  await page.waitForFunction(() => document.querySelector("#modified-name").textContent.startsWith("Opened fixed.sfc,"));
  check("drop: an image on the box of 3. is the modified one", (await text(page, "#image-name")).startsWith("Opened game.sfc,"));
  // A Logiqx DAT is read by the page into the form the programs read; one
  // that is no XML is refused with the line where it stops.
  const logiqx = '<?xml version="1.0"?>\n<!DOCTYPE datafile SYSTEM "x.dtd">\n<datafile><header><name>No &amp; Intro</name>' +
    "<version>2</version></header>\n<!-- a comment -->\n<game name=\"Game &quot;A&quot; (USA)\"><rom name=\"a.sfc\" size=\"262144\" " +
    'crc="089f36dc" status="verified"/></game><game name="B" cloneof="Game"><rom crc="00000001" size="1" name="b.sfc"/></game></datafile>\n';
  await dropFiles(page, "h1", [["nointro.xml", Buffer.from(logiqx)], ["broken.dat", Buffer.from("<?xml version=\"1.0\"?>\n<datafile>\n<game>\n")]]);
  await page.waitForFunction(() => document.querySelectorAll("#identify-list li").length === 3 &&
                                   document.querySelector("#known-error").textContent !== "");
  check("drop: a Logiqx DAT read by the page", (await page.$$eval("#identify-list li", (l) => l[2].textContent))
        .startsWith("DAT nointro.xml: No & Intro (version 2), 2 games"), await text(page, "#identify-list"));
  check("drop: a DAT that is no XML, refused with its line", (await messageText(page, "#known-error"))
        .startsWith("broken.dat: Not a DAT file: its XML stops at line"), await text(page, "#known-error"));
  const converted = await page.evaluate(() => new Promise((resolve) => {
    const Real = window.cartkit.run;
    window.cartkit.run = (program, args, files, options) => {
      if (program === "romid") {
        const name = Object.keys(files).find((n) => n.endsWith("nointro.xml"));
        if (name) files[name].text().then(resolve);
      }
      return Real(program, args, files, options);
    };
    document.querySelector("#identify-list li:nth-child(1) button").click();
  }));
  check("drop: the Logiqx DAT as clrmamepro text", converted.includes('name "No & Intro"') && converted.includes("version \"2\"") &&
        converted.includes("\tname \"Game 'A' (USA)\"\n\trom ( name \"a.sfc\" size 262144 crc 089f36dc status verified )") &&
        converted.includes("\tcloneof \"Game\"\n\trom ( name \"b.sfc\" size 1 crc 00000001 )"), converted);

  // The image's size and hashes up front: without the copier header, and
  // of the whole file where it has one (romid's, held to node's hashes);
  // with a DAT, the entry that names it, in the table and in Identify's
  // report, from a Logiqx DAT read by the page as well as a clrmamepro one.
  const digest = (kind, bytes) => kind === "crc32" ? hex(crc32(bytes)) : crypto.createHash(kind).update(bytes).digest("hex").toUpperCase();
  const hashRows = async () => page.$$eval("#hash-table tr", (rows) => rows.map((r) => [r.cells[0].textContent, r.cells[1].textContent]));
  await openImage(page, saveInput("game.smc", copier));
  await page.waitForSelector("#image-hashes:not([hidden])");
  const rows = Object.fromEntries(await hashRows());
  const rom = copier.subarray(512);
  check("hashes: of the image without its copier header, and of the whole file", rows["Size"] ===
        "262,656 bytes, a 512-byte copier header first" &&
        [["crc32", "CRC-32"], ["md5", "MD5"], ["sha1", "SHA-1"], ["sha256", "SHA-256"]].every(([k, label]) =>
          rows[`${label} (without the header)`] === digest(k, rom) && rows[`${label} (the whole file)`] === digest(k, copier)),
        JSON.stringify(rows));
  // (What is copied is taken where it is written: a headless browser reads
  // no clipboard back.)
  await page.evaluate(() => {
    navigator.clipboard.writeText = (t) => {
      window.copiedText = t;
      return Promise.resolve();
    };
  });
  await page.click("#hash-copy");
  await page.waitForFunction(() => document.querySelector("#hash-copied").textContent === "Copied.");
  const copied = await page.evaluate(() => window.copiedText);
  check("hashes: Copy", copied.startsWith("game.smc\nSize: 262,656 bytes") &&
        copied.includes(`SHA-256 (the whole file): ${digest("sha256", copier)}\n`), JSON.stringify(copied));
  const named = 'clrmamepro (\n\tname "Test DAT"\n\tversion 7\n)\n\ngame (\n\tname "Cartkit Sample (World)"\n' +
    `\trom ( name "sample.sfc" size 262144 crc ${hex(crc32(sample))} status verified )\n)\n`;
  while (await page.$("#identify-list button")) await page.click("#identify-list button");
  await dropFiles(page, "h1", [["named.dat", Buffer.from(named)]]);
  await page.waitForFunction(() => /In the DAT/.test(document.querySelector("#hash-table").textContent) &&
                                   document.querySelectorAll("#identify-list li").length === 1);
  await answered(page);
  check("hashes: the DAT's entry", (await hashRows()).some(([label, value]) => label === "In the DAT" &&
        value.startsWith("Cartkit Sample (World) (Test DAT 7), verified")), JSON.stringify(await hashRows()));
  check("identify: the DAT names the image in romid's report", (await text(page, "#romid-out")).includes("Cartkit Sample (World)"),
        await text(page, "#romid-out"));
  await page.click("#identify-list button");
  await page.waitForFunction(() => !/In the DAT/.test(document.querySelector("#hash-table").textContent) &&
                                   !document.querySelector("#image-hashes").hidden);
  const namedXml = '<?xml version="1.0"?>\n<datafile><header><name>Test XML</name><version>8</version></header>' +
    `<game name="Cartkit Sample (Europe)"><rom name="s.sfc" size="262144" crc="${hex(crc32(sample)).toLowerCase()}"/></game></datafile>\n`;
  await dropFiles(page, "h1", [["named.xml", Buffer.from(namedXml)]]);
  await page.waitForFunction(() => /In the DAT/.test(document.querySelector("#hash-table").textContent));
  check("hashes: a Logiqx DAT's entry", (await hashRows()).some(([label, value]) => label === "In the DAT" &&
        value.startsWith("Cartkit Sample (Europe) (Test XML 8)")), JSON.stringify(await hashRows()));
  await page.click("#identify-list button");

  // A BPS or UPS patch says at once whether it was made for the image.
  const chained = runNative("romdiff", ["--bps", "a.sfc", "b.sfc", "then.bps"], {"a.sfc": patchedFixed, "b.sfc": bad}).files["then.bps"];
  const fits = [
    ["the source", "game.sfc", sample, [["fix.bps", bpsFixing]], [["note", "fix.bps: Made for this image (262,144 bytes"]]],
    ["behind a copier header", "game.smc", copier, [["fix.ups", upsFixing]],
     [["note", "fix.ups: Made for this image behind its copier header, which is kept"]]],
    ["laid already", "fixed.sfc", patchedFixed, [["fix.ups", upsFixing]], [["warning", "fix.ups: Already laid: this image is what it makes"]]],
    ["another image", "game.sfc", sample, [["then.bps", chained]],
     [["warning", `then.bps: Not made for this image: it wants 262,144 bytes, CRC-32 ${hex(crc32(patchedFixed))}; ` +
       `the image is 262,144 bytes, CRC-32 ${hex(crc32(sample))}.`]]],
    ["what another patch makes, listed above it", "game.sfc", sample, [["then.bps", chained], ["fix.bps", bpsFixing]],
     [["warning", "then.bps: Made for what fix.bps makes: move it below fix.bps"], ["note", "fix.bps: Made for this image"]]],
    ["what another patch makes, below it", "game.sfc", sample, [["fix.bps", bpsFixing], ["then.bps", chained]],
     [["note", "fix.bps: Made for this image"], ["note", "then.bps: Made for what fix.bps makes, which is laid before it."]]],
    ["an IPS patch: nothing to tell", "game.sfc", sample, [["hack.ips", patch]], []],
  ];
  for (const [what, imageName, imageBytes, patches, want] of fits) {
    if ((await text(page, "#romsum-out")).split("\n")[0] !== `File: ${imageName}`) await openImage(page, saveInput(imageName, imageBytes));
    await setPatches(page, patches);
    await answered(page);
    const shown = await page.$$eval("#patch-list .msg", (ms) => ms.map((m) => [m.dataset.kind, m.querySelector(".text").textContent]));
    check(`fit: ${what}`, shown.length === want.length && want.every(([kind, words], k) => shown[k][0] === kind &&
          shown[k][1].startsWith(words)), JSON.stringify(shown));
  }

  // With a DAT, Apply's refusal of a patch for another image names the
  // games, as rompatch does with --dat.
  const games = 'clrmamepro (\n\tname "Games"\n)\n\ngame (\n\tname "Cartkit Sample (USA)"\n' +
    `\trom ( name "a.sfc" size 262144 crc ${hex(crc32(sample))} )\n)\n\ngame (\n\tname "Cartkit Sample (Europe)"\n` +
    `\trom ( name "b.sfc" size 262144 crc ${hex(crc32(patchedFixed))} )\n)\n`;
  await openImage(page, saveInput("game.sfc", sample));
  await setPatches(page, [["then.bps", chained]]);
  await dropFiles(page, "h1", [["games.dat", Buffer.from(games)]]);
  await page.waitForFunction(() => /games\.dat/.test(document.querySelector("#identify-list").textContent));
  const withDat = runNative("rompatch", ["--dat", "games.dat", "-o", "game-patched.sfc", "game.sfc", "then.bps"],
                            {"games.dat": Buffer.from(games), "game.sfc": sample, "then.bps": chained});
  const refusedByName = await press(page, "#apply", "#apply-out", nextDownload);
  check("dat: Apply's refusal names the games", refusedByName.messages === said(withDat, "game-patched.sfc") &&
        refusedByName.messages.includes("Cartkit Sample (Europe)"), JSON.stringify([refusedByName.messages, withDat.stderr]));
  while (await page.$("#identify-list button")) await page.click("#identify-list button");

  // The page's own words: no option of the command line in its labels, an
  // IPS summary's highest byte not called a size, a patch opened as the
  // image sent to the box that takes it.
  const labels = await page.$$eval("label, option", (l) => l.map((e) => e.textContent).filter((t) => /--|romdiff/.test(t)));
  check("words: no command-line options in the labels", labels.length === 0, labels.join(" | "));
  await setPatches(page, [["far.ips", ips([[0x7FFE, [1]]])]]);
  const summary = await text(page, "#patch-list pre");
  check("words: an IPS patch's highest byte", !summary.includes("Target size") &&
        summary.includes("Writes up to: 32,767 bytes (its highest byte at 0x7FFE; not the image's size)"), summary);
  await openImage(page, saveInput("fix.bps", bpsFixing));
  const like = await messages(page, "#image-error");
  check("words: a patch opened as the image", like.length === 2 && like[1].text ===
        "It looks like a BPS patch, not a cartridge image: add it under 2. Patches.", JSON.stringify(like));

  // Saved as the browser saves it: characters a file name may not hold made
  // "_", and the page says the name saved.
  await openImage(page, saveInput("game.sfc", sample));
  await setPatches(page, [["hack.ips", patch]]);
  await page.$eval("#apply-name", (e) => { e.value = "a:b?.sfc"; });
  let r = await press(page, "#apply", "#apply-out", nextDownload);
  check("save: a name the browser changes", r.download && r.download.name === "a_b_.sfc" &&
        r.messages.endsWith("Saved a_b_.sfc (262144 bytes).\n"), JSON.stringify([r.messages, r.download && r.download.name]));
  // UPS making: romdiff --ups's patch, saved as .ups.
  await (await page.$("#modified-file")).uploadFile(saveInput(path.join("modified", "fixed.sfc"), patchedFixed));
  await page.waitForFunction(() => document.querySelector("#modified-name").textContent.startsWith("Opened fixed.sfc,"));
  await page.select("#diff-format", "ups");
  const ups = runNative("romdiff", ["--ups", "game.sfc", "fixed.sfc", "fixed.ups"], {"game.sfc": sample, "fixed.sfc": patchedFixed});
  r = await press(page, "#diff", "#diff-out", nextDownload);
  check("make: a UPS patch", r.download && r.download.name === "fixed.ups" && same(r.download.bytes, ups.files["fixed.ups"]) &&
        r.messages === said(ups, "fixed.ups"), JSON.stringify(r.messages));
  await page.select("#diff-format", "ips");

  // The copier header stripped, its bytes kept, and added back from them:
  // romheader's images, which the page then holds.
  await openImage(page, saveInput("game.smc", copier));
  await page.waitForSelector("#header-strip:not([hidden])");
  await page.click("input[name=strip-keep][value=keep]");
  const stripped = runNative("romheader", ["--strip", "--keep", "game.hdr", "game.smc", "game-headerless.smc"], {"game.smc": copier});
  r = await press(page, "#strip", "#header-result", nextDownload);
  const kept = await nextDownload();
  check("header: stripped, its bytes kept", r.download && r.download.name === "game-headerless.smc" &&
        same(r.download.bytes, stripped.files["game-headerless.smc"]) && kept.name === "game.hdr" &&
        same(kept.bytes, stripped.files["game.hdr"]) && r.kinds.join() === "success", JSON.stringify(r.messages));
  await page.waitForSelector("#header-add:not([hidden])");
  check("header: the page holds the stripped image", (await text(page, "#romsum-out")) === runNative("romsum",
        ["game-headerless.smc"], {"game-headerless.smc": stripped.files["game-headerless.smc"]}).stdout.toString());
  await page.click("input[name=add-from][value=kept]");
  r = await press(page, "#add", "#header-result", nextDownload);
  check("header: added back from the bytes kept", r.download && r.download.name === "game-headerless-headered.smc" &&
        same(r.download.bytes, copier), JSON.stringify(r.messages));
  // Of zeros, on an image that has none; and a refusal in romheader's words.
  await openImage(page, saveInput("game.sfc", sample));
  await page.waitForSelector("#header-add:not([hidden])");
  await page.click("input[name=add-from][value='']");
  r = await press(page, "#add", "#header-result", nextDownload);
  check("header: added, of zeros", r.download && same(r.download.bytes, Buffer.concat([Buffer.alloc(512), sample])),
        JSON.stringify(r.messages));
  await openImage(page, saveInput("odd.sfc", sample.subarray(0, 1000)));
  await page.waitForSelector("#header-add:not([hidden])");
  const odd = runNative("romheader", ["--add", "odd.sfc", "odd-headered.sfc"], {"odd.sfc": sample.subarray(0, 1000)});
  r = await press(page, "#add", "#header-result", nextDownload);
  check("header: a refusal", r.messages === odd.stderr && r.kinds.join() === "refusal" && !r.download, JSON.stringify(r.messages));

  // Undo names the result as what it is.
  await openImage(page, saveInput("fixed.sfc", patchedFixed));
  await page.click("#apply-undo");
  const undoName = await page.$eval("#apply-name", (e) => e.value);
  await page.click("#apply-undo");
  check("undo: the result's name", undoName === "fixed-unpatched.sfc" &&
        await page.$eval("#apply-name", (e) => e.value) === "fixed-patched.sfc", undoName);

  // A file changed on disk after it was chosen: said in the page's words.
  const gone = saveInput("gone.sfc", sample);
  await openImage(page, gone);
  fs.writeFileSync(gone, bad.subarray(0, 1000));
  r = await press(page, "#apply", "#apply-out", nextDownload);
  check("read: a file changed after it was chosen", r.messages ===
        "gone.sfc: Can't be read any more: it was changed, moved or deleted after it was chosen. Open it again.\n" &&
        r.kinds.join() === "refusal" && !r.download, JSON.stringify(r.messages));
  await page.close();
}

// --- Any screen, dark or light, any way of reading it

async function screenChecks(browser, nextDownload) {
  // 375 px wide, and a 1000 px window at 200%.
  for (const [what, width] of [["375 px wide", 375], ["200% zoom", 500]]) {
    const page = await openPage(browser, webDir, width);
    await openImage(page, saveInput("sample.sfc", sample));
    await setPatches(page, [["hack.ips", patch], ["other.ips", conflicting]]);
    await press(page, "#apply", "#apply-out", nextDownload);
    await page.$eval("details", (d) => { d.open = true; });
    const wide = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    check(`screen, ${what}: nothing scrolls sideways`, wide <= 0, `${wide} px too wide`);
    const picture = await page.evaluate(() => {
      const svg = document.querySelector("#picture svg");
      return {svg: svg.getBoundingClientRect().width, natural: Number(svg.getAttribute("width")),
              frame: document.querySelector("#picture").clientWidth};
    });
    check(`screen, ${what}: the picture keeps its size in its own frame`, picture.svg === picture.natural &&
          picture.frame < picture.svg, JSON.stringify(picture));
    // Nothing is cut off unseen: the summaries wrap, and the picture's frame
    // says that it scrolls (and takes the keyboard's arrows).
    const cut = await page.$$eval("#patch-list pre, #hash-table", (ps) => ps.filter((p) => p.scrollWidth > p.clientWidth + 1).length);
    const cue = await page.evaluate(() => ({shown: document.querySelector("#picture-cue").offsetParent !== null,
                                             focusable: document.querySelector("#picture").tabIndex === 0}));
    check(`screen, ${what}: the summaries wrap, the picture says it scrolls`, cut === 0 && cue.shown && cue.focusable,
          `${cut} cut off, ${JSON.stringify(cue)}`);
    await page.close();
  }

  // The dark colour scheme, the picture included.
  const dark = await openPage(browser, webDir);
  await openImage(dark, saveInput("sample.sfc", sample));
  check("screen, 1000 px: no scroll cue where the picture fits", await dark.evaluate(() =>
        document.querySelector("#picture svg") && document.querySelector("#picture-cue").hidden));
  await dark.emulateMediaFeatures([{name: "prefers-color-scheme", value: "dark"}]);
  await openImage(dark, saveInput("sample.sfc", sample));
  const colours = await dark.evaluate(() => {
    const rgb = (c) => c.match(/\d+/g).slice(0, 3).map(Number);
    const fill = (s) => rgb(getComputedStyle(document.querySelector(s)).fill);
    return {page: rgb(getComputedStyle(document.body).backgroundColor), text: rgb(getComputedStyle(document.body).color),
            back: fill("#picture svg > rect"), label: fill("#picture svg text"), used: fill("#picture svg rect.bank"),
            free: fill("#picture svg path.free"), swatch: fill("#picture svg rect.swatch")};
  });
  const light = (c) => (0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]) / 255;
  check("dark: the page is dark, its text light", light(colours.page) < 0.15 && light(colours.text) > 0.8, JSON.stringify(colours));
  check("dark: the picture too", colours.back.join() === colours.page.join() && light(colours.label) > 0.8 &&
        light(colours.used) < 0.4 && colours.free.join() === colours.swatch.join(), JSON.stringify(colours));
  await dark.close();

  // Names for every reader, Move up and Move down where they move, Enter
  // in a Save-as field.
  const page = await openPage(browser, webDir);
  await openImage(page, saveInput("sample.sfc", sample));
  const tree = await page.accessibility.snapshot();
  const find = (node, test) => test(node) ? node : (node.children || []).map((c) => find(c, test)).find(Boolean);
  const image = find(tree, (n) => n.role === "image" && /^Free space of sample\.sfc/.test(n.name || ""));
  check("access: the picture has a name", Boolean(image), JSON.stringify(image));
  const nameOf = async (selector) => (await page.accessibility.snapshot({root: await page.$(selector)})).name;
  const saveNames = [await nameOf("#apply-name"), await nameOf("#diff-name")];
  check("access: the two Save-as fields have names of their own", saveNames[0] && saveNames[1] && saveNames[0] !== saveNames[1],
        saveNames.join(" | "));
  await setPatches(page, [["hack.ips", patch], ["t.ips", truncating], ["other.ips", conflicting]]);
  const offered = () => page.$$eval("#patch-list li", (items) => items.map((li) =>
    [...li.querySelectorAll("button")].filter((b) => !b.hidden).map((b) => b.textContent).join("+")));
  check("access: Move up and Move down where they move", (await offered()).join() ===
        "Move down+Remove,Move up+Move down+Remove,Move up+Remove", (await offered()).join());
  await page.focus('#patch-list button[aria-label="Move hack.ips down"]');
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  const order = await page.$$eval("#patch-list h3", (h) => h.map((e) => e.textContent));
  const focused = await page.evaluate(() => document.activeElement.getAttribute("aria-label"));
  check("access: Move down, twice from the keyboard", order.join() === "t.ips,other.ips,hack.ips" && focused === "Move hack.ips up",
        order.join() + " " + focused);
  const r = await press(page, "#apply-name", "#apply-out", nextDownload);
  check("access: Enter in Save as applies", Boolean(r.download), JSON.stringify(r.messages));
  await (await page.$("#modified-file")).uploadFile(saveInput(path.join("modified", "fixed.sfc"), patchedFixed));
  await idle(page);
  const d = await press(page, "#diff-name", "#diff-out", nextDownload);
  check("access: Enter in Save as makes the patch", Boolean(d.download), JSON.stringify(d.messages));
  await page.close();
}

// --- ZIP archives

const crcTable = Array.from({length: 256}, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xFFFFFFFF;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xFF] ^ (c >>> 8);
  return (c ^ 0xFFFFFFFF) >>> 0;
}

// A ZIP archive of entries {name, bytes, method (0 stored, 8 deflated, or
// another, stored as is), flags, crc (to give a wrong one)}.
function zip(entries) {
  const locals = [], centrals = [];
  let at = 0;
  for (const e of entries) {
    const method = e.method ?? 8;
    const data = method === 8 ? zlib.deflateRawSync(e.bytes) : Buffer.from(e.bytes);
    const name = Buffer.from(e.name);
    const head = Buffer.alloc(30);
    head.writeUInt32LE(0x04034B50, 0);
    head.writeUInt16LE(20, 4);
    head.writeUInt16LE((e.flags ?? 0) | 0x800, 6);
    head.writeUInt16LE(method, 8);
    head.writeUInt32LE(e.crc ?? crc32(e.bytes), 14);
    head.writeUInt32LE(data.length, 18);
    head.writeUInt32LE(e.bytes.length, 22);
    head.writeUInt16LE(name.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014B50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    head.copy(central, 8, 6, 30);
    central.writeUInt32LE(at, 42);
    locals.push(head, name, data);
    centrals.push(central, name);
    at += head.length + name.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054B50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(at, 16);
  return Buffer.concat([...locals, directory, end]);
}

async function zipChecks(browser) {
  const page = await openPage(browser, webDir);
  // One image in it: taken.
  await openImage(page, saveInput("bad.zip", zip([{name: "game/bad.sfc", bytes: bad}])));
  check("zip: one image, taken", (await text(page, "#image-name")).startsWith("Opened bad.sfc, 262,144 bytes, from bad.zip") &&
        await text(page, "#romsum-out") === runNative("romsum", ["bad.sfc"], {"bad.sfc": bad}).stdout.toString(),
        await text(page, "#image-name"));
  // Several images: the user picks among the images alone (not the readme
  // nor the patch beside them), from the keyboard, and is back on the
  // button that opened the archive after; while the choice waits, the
  // status line does not say the page is reading. Escape closes the choice.
  const two = saveInput("two.zip", zip([
    {name: "readme.txt", bytes: Buffer.from("Read me.\n")}, {name: "game.smc", bytes: copier, method: 0},
    {name: "hack.ips", bytes: patch}, {name: "other/bad.sfc", bytes: bad}]));
  await page.focus("#image-open");
  await (await page.$("#image-file")).uploadFile(two);
  await page.waitForSelector("#image-choose button");
  const offered = await page.$$eval("#image-choose button", (b) => b.map((e) => e.textContent));
  check("zip: several images, offered", offered.join() === "Open game.smc (262,656 bytes),Open other/bad.sfc (262,144 bytes),Cancel",
        offered.join());
  check("zip: no reading said while the choice waits", await text(page, "#image-status") === "", await text(page, "#image-status"));
  await page.keyboard.press("Escape");
  check("zip: Escape closes the choice", await text(page, "#image-choose") === "" &&
        await page.evaluate(() => document.activeElement.id) === "image-open", await page.evaluate(() => document.activeElement.id));
  await (await page.$("#image-file")).uploadFile(two);
  await page.waitForSelector("#image-choose button");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector("#romsum-out").textContent.startsWith("File: game.smc"));
  await idle(page);
  check("zip: the image picked", await text(page, "#romsum-out") ===
        runNative("romsum", ["game.smc"], {"game.smc": copier}).stdout.toString() && await text(page, "#image-choose") === "" &&
        await page.evaluate(() => document.activeElement.id) === "image-open", await page.evaluate(() => document.activeElement.id));
  // Patches deep in folders, of every format, one without an extension
  // (told by its first bytes): every patch is ticked, but of copies of one
  // patch in several formats only the BPS one, and the chooser says why.
  const release = saveInput("release.zip", zip([
    {name: "MyHack/patches/v1/hack.ips", bytes: fixing}, {name: "MyHack/patches/v1/hack.bps", bytes: bpsFixing},
    {name: "MyHack/patches/v1/hack.ups", bytes: upsFixing}, {name: "MyHack/readme.txt", bytes: Buffer.from("Read me.\n")},
    {name: "MyHack/extra/truncate", bytes: truncating}]));
  await (await page.$("#patch-file")).uploadFile(release);
  await page.waitForSelector("#patch-choose button");
  const ticks = await page.$$eval("#patch-choose label", (ls) => ls.map((l) => (l.querySelector("input").checked ? "+" : "-") +
                                                                       l.textContent.trim().replace(/ \(.*/, "")));
  const why = await messageText(page, "#patch-choose");
  check("zip: every patch offered, one of the copies ticked", ticks.join() ===
        "-MyHack/patches/v1/hack.ips,+MyHack/patches/v1/hack.bps,-MyHack/patches/v1/hack.ups,+MyHack/extra/truncate" &&
        why.includes("hack.bps, hack.ups, hack.ips look like one patch in 3 formats"), ticks.join() + " " + why);
  // Nothing ticked: said, and the choice stays.
  for (const tick of await page.$$("#patch-choose input:checked")) await tick.click();
  await page.click("#patch-choose p:last-of-type button");
  const none = await messageText(page, "#patch-choose");
  check("zip: nothing ticked is said", none.startsWith("No patch is ticked") && (await page.$$("#patch-choose input")).length === 4, none);
  const boxes = await page.$$("#patch-choose input");
  await boxes[1].click();
  await boxes[3].click();
  await page.click("#patch-choose p:last-of-type button");
  await patchesChecked(page, 2);
  const added = await page.$$eval("#patch-list li", (items) => items.map((li) => [li.querySelector("h3").textContent,
                                                                                 li.querySelector("pre").textContent]));
  check("zip: the patches picked", added.length === 2 && added[0][0] === "hack.bps" && added[1][0] === "truncate" &&
        added[1][1] === pageSummary(runNative("ipsinfo", ["--summary", "truncate"], {"truncate": truncating}).stdout.toString()),
        JSON.stringify(added));
  check("zip: the readme beside the patches is kept for Identify",
        (await text(page, "#identify-list")).includes("readme.txt"), await text(page, "#identify-list"));
  // What the page does not open, it says, by name.
  const refused = [
    ["an LZMA entry", zip([{name: "game.sfc", bytes: sample, method: 14}]), "game.sfc in the archive: compressed with LZMA"],
    ["an encrypted entry", zip([{name: "game.sfc", bytes: sample, method: 0, flags: 1}]), "game.sfc in the archive: encrypted"],
    ["a wrong CRC-32", zip([{name: "game.sfc", bytes: sample, crc: 1}]), "game.sfc in the archive: damaged: its CRC-32"],
    ["a deflated entry cut short", zip([{name: "game.sfc", bytes: sample}]).subarray(0, 1000), "cut.zip: Not a ZIP archive, or cut short"],
  ];
  for (const [what, bytes, words] of refused) {
    const name = what.includes("cut short") ? "cut.zip" : "refused.zip";
    await (await page.$("#image-file")).uploadFile(saveInput(name, bytes));
    await page.waitForFunction(() => document.querySelector("#image-error").textContent !== "", {timeout: 30000});
    await idle(page);
    const said = await messages(page, "#image-error");
    check(`zip: ${what}`, said.length === 1 && said[0].kind === "refusal" && said[0].text.startsWith(words) &&
          await page.$eval("#image-report", (e) => e.hidden), JSON.stringify(said));
  }
  await page.close();
}

// --- The screenshot of the report with its picture

// Decodes PNG bytes in the page to {width, height, data} (RGBA).
async function pixels(page, png) {
  const r = await page.evaluate(async (b64) => {
    const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))]));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = canvas.getContext("2d");
    g.drawImage(bitmap, 0, 0);
    const data = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let s = "";
    for (let k = 0; k < data.length; k += 0x8000) s += String.fromCharCode.apply(null, data.subarray(k, k + 0x8000));
    return {width: bitmap.width, height: bitmap.height, data: btoa(s)};
  }, Buffer.from(png).toString("base64"));
  r.data = Buffer.from(r.data, "base64");
  return r;
}

async function screenshotChecks(page) {
  const report = await page.$("#image-section");
  const shot = Buffer.from(await report.screenshot({type: "png"}));
  const img = await pixels(page, shot);
  // Where the picture lies in the shot, its legend colours and its bank rows.
  const facts = await page.evaluate(() => {
    const box = document.querySelector("#image-section").getBoundingClientRect();
    const svg = document.querySelector("#picture svg");
    const swatches = [...svg.querySelectorAll("rect.swatch")].map((r) => r.getAttribute("fill"));
    const rows = [...svg.querySelectorAll("rect.bank")].map((r) => {
      const b = r.getBoundingClientRect();
      return {x: b.left - box.left, y: b.top - box.top, w: b.width, h: b.height};
    });
    return {swatches, rows, free: document.querySelector("#free-total").textContent,
            size: /Size: (\d+)/.exec(document.querySelector("#romsum-out").textContent)[1]};
  });
  const at = (x, y) => {
    const k = 4 * (Math.round(y) * img.width + Math.round(x));
    return [img.data[k], img.data[k + 1], img.data[k + 2]];
  };
  const rgb = (hex) => [1, 3, 5].map((k) => parseInt(hex.slice(k, k + 2), 16));
  const near = (p, q) => p.every((v, k) => Math.abs(v - q[k]) <= 12);
  const legend = facts.swatches.map(rgb);
  const seen = new Set();
  for (let k = 0; k < img.data.length; k += 4) seen.add((img.data[k] << 16) | (img.data[k + 1] << 8) | img.data[k + 2]);
  const seenColours = [...seen].map((c) => [c >> 16, (c >> 8) & 0xFF, c & 0xFF]);
  check("screenshot: the picture's four legend colours", legend.length === 4 &&
        legend.every((c) => seenColours.some((p) => near(c, p))), JSON.stringify(facts.swatches));
  // Each bank row is drawn; the share of free colour along the rows is the
  // share of free bytes that the page states.
  const free = rgb(facts.swatches[0]);
  let freeCells = 0, cells = 0, rowsDrawn = 0;
  for (const row of facts.rows) {
    const y = row.y + row.h / 2;
    let drawn = false;
    for (let x = Math.ceil(row.x); x < row.x + row.w - 1; ++x) {
      const p = at(x, y);
      if (near(p, [255, 255, 255])) continue;
      drawn = true;
      ++cells;
      if (near(p, free)) ++freeCells;
    }
    if (drawn) ++rowsDrawn;
  }
  check("screenshot: every bank row drawn", rowsDrawn === facts.rows.length && rowsDrawn === 8, `${rowsDrawn} rows`);
  const stated = Number(facts.free.replace(/\D/g, "")) / Number(facts.size);
  const drawnShare = freeCells / cells;
  check("screenshot: the free share drawn is the one stated", Math.abs(drawnShare - stated) < 0.02,
        `drawn ${drawnShare.toFixed(3)}, stated ${stated.toFixed(3)}`);

  if (option === "--update-screenshot") {
    fs.writeFileSync(screenshotFile, shot);
    console.log(`wrote ${screenshotFile} (${img.width}x${img.height})`);
    return;
  }
  // doc/web.png is this screenshot: the same size, and all but a few pixels
  // the same (text may be smoothed a little differently).
  const old = fs.existsSync(screenshotFile) ? await pixels(page, fs.readFileSync(screenshotFile)) : null;
  let differ = 0;
  if (old && old.width === img.width && old.height === img.height)
    for (let k = 0; k < img.data.length; k += 4)
      if (!near([img.data[k], img.data[k + 1], img.data[k + 2]], [old.data[k], old.data[k + 1], old.data[k + 2]])) ++differ;
  check("doc/web.png is current", old && old.width === img.width && old.height === img.height &&
        differ <= img.width * img.height / 1000,
        (old ? `${old.width}x${old.height} with ${differ} pixels apart from the page's ${img.width}x${img.height}`
             : "missing") + "; make it anew with\n    node tests/web/web_check.mjs build-web/web build --update-screenshot");
}

// --- Run

const browser = await launchChromium();
try {
  const page = await openPage(browser, webDir);
  page.on("dialog", (d) => {
    check("no alerts", false, d.message());
    d.dismiss();
  });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));

  // What cartkit.run refuses: a program it does not hold, a name outside its folder.
  const refused = await page.evaluate(async () => {
    const reason = (p) => p.then(() => "ran", (e) => e.message);
    return [await reason(window.cartkit.run("ls", [], {})),
            await reason(window.cartkit.run("romsum", ["/x.sfc"], {"/x.sfc": new Uint8Array(1)})),
            await reason(window.cartkit.run("romsum", ["../x.sfc"], {"../x.sfc": new Uint8Array(1)}))];
  });
  check("cartkit.run refuses what it cannot run", refused[0] === "cartkit: no program called ls" &&
        refused.slice(1).every((m) => m.startsWith("cartkit: a file name relative")), refused.join("; "));

  for (const [program, args, files] of cases) {
    const what = `${program} ${args.join(" ")}`;
    compareRuns(what, program, await runWeb(page, program, args, files), runNative(program, args, files));
  }
  // Each line's kind as the program said it: a note, a warning, a refusal
  // and the usage line after it.
  for (const [args, files, kinds] of [
    [["-o", "out.sfc", "a.sfc", "grow.ips", "same.ips"],
     {"a.sfc": new Uint8Array(2048), "grow.ips": ips([[0x900, [1]]]), "same.ips": ips([[0, [0]]])}, ["note", "warning"]],
    [["-o", "out.sfc", "game.sfc", "not.ips"], {"game.sfc": sample, "not.ips": notPatch}, ["refusal"]],
    [["--strct", "game.sfc", "hack.ips"], {}, ["refusal", "refusal"]],
  ]) {
    const r = await runWeb(page, "rompatch", args, files);
    check(`rompatch ${args.join(" ")}: the kinds of its messages`,
          JSON.stringify(r.messages.map((m) => m.kind)) === JSON.stringify(kinds), JSON.stringify(r.messages));
  }
  const nextDownload = await downloads(browser);
  await pageChecks(page, nextDownload);
  await stateChecks(browser, nextDownload);
  await messageChecks(browser, nextDownload);
  await userChecks(browser, nextDownload);
  await screenChecks(browser, nextDownload);
  await zipChecks(browser);
  // The screenshot, of a page just opened on the sample.
  const fresh = await openPage(browser, webDir);
  await openImage(fresh, saveInput("sample.sfc", sample));
  await fresh.waitForSelector("#picture svg");
  await screenshotChecks(fresh);
  check("no script errors in the page", errors.length === 0, errors.join("\n  "));

  // The same page from a static host: a server on the loopback address that
  // only hands out the page's files.
  const server = http.createServer((request, response) => {
    const name = path.basename(new URL(request.url, "http://localhost").pathname) || "index.html";
    const file = path.join(webDir, name);
    const types = {".html": "text/html", ".js": "text/javascript", ".css": "text/css"};
    if (!types[path.extname(name)] || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {"Content-Type": types[path.extname(name)]}).end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    const hosted = await browser.newPage();
    await hosted.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    await hosted.evaluate(() => window.cartkit.ready);
    compareRuns("from a static host: romsum bad.sfc", "romsum", await runWeb(hosted, "romsum", ["bad.sfc"], {"bad.sfc": bad}),
                runNative("romsum", ["bad.sfc"], {"bad.sfc": bad}));
    await hosted.close();
  } finally {
    server.close();
  }
} finally {
  await browser.close();
  fs.rmSync(work, {recursive: true, force: true});
}
console.log(`web: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
