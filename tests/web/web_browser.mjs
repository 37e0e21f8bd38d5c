// SPDX-License-Identifier: Zlib
// web_browser.mjs -- Debian's headless Chromium, driven through puppeteer-core,
// for the page's browser test and its benchmark.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

// Starts Chromium with a fresh profile that nothing else uses, and no network
// of its own (no updates, no sync, no first-run pages). The sandbox is only
// switched off where Chromium refuses to start with it: as root.
export async function launchChromium(executable = process.env.CHROMIUM || "/usr/bin/chromium") {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "cartkit-chromium-"));
  const args = [
    "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`,
    "--hide-scrollbars", "--mute-audio",
  ];
  if (typeof process.getuid === "function" && process.getuid() === 0) args.unshift("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath: executable, ignoreDefaultArgs: true, pipe: true, args, timeout: 60000,
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, {recursive: true, force: true});
  };
  return browser;
}

// Opens the page from file:// and waits for its module; prepare(page), when
// given, runs first (to add a script that runs before the page's own).
export async function openPage(browser, webDir, width = 1000, prepare = null) {
  const page = await browser.newPage();
  await page.setViewport({width, height: 800});
  if (prepare) await prepare(page);
  await page.goto("file://" + path.resolve(webDir, "index.html"));
  await page.evaluate(() => window.cartkit.ready);
  return page;
}
