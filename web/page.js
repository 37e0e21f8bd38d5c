// SPDX-License-Identifier: Zlib
// page.js -- the page's controls, each one a run of the package's programs
// through window.cartkit (api.js), so that the page shows what the command
// line would.
//
// What the page holds is what it shows: an input replaced (a new image, a
// patch added or removed, an option changed) drops the messages and the runs
// of the old one, and the latest choice wins over a slower earlier one. The
// programs run in a worker; while a file is read or a program runs, the
// status line beside it says so, with a progress bar once it has taken a
// second, and a button that needs it waits for it.
(function () {
  "use strict";

  var $ = function (id) { return document.getElementById(id); };

  var state = {
    // Each file is {name, data, size}: data a Blob (the File chosen, most
    // often), which the programs' worker reads itself, so that a large image
    // is never copied on the page's own thread.
    image: null,      // the cartridge image
    modified: null,   // the second image, for Make patch
    patches: [],      // {name, data, size, summary, refusal, ...}: in the order they are laid
  };

  function text(bytes) {
    return new TextDecoder().decode(bytes);
  }

  function show(element, content) {
    element.textContent = content;
  }

  function element(tag, className, content) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (content !== undefined) e.textContent = content;
    return e;
  }

  function isAbort(e) {
    return e && e.name === "AbortError";
  }

  // The words of a failure: a file the browser can no longer read (its
  // error names it NotReadableError, and the programs' worker, reading it,
  // passes the name on) in the page's own words.
  function errorText(e) {
    if (e && e.name === "NotReadableError") return unreadable(e.file || "The file").message;
    return String(e && e.message || e);
  }

  function stopped() {
    return new DOMException("Replaced by a newer choice.", "AbortError");
  }

  // --- Messages: refusals, warnings, successes and notes, each with its own
  // icon and word as well as its colour.

  var KINDS = {
    refusal: {icon: "\u2716", word: "Refused:"},
    warning: {icon: "\u26A0", word: "Warning:"},
    success: {icon: "\u2714", word: "Done:"},
    note: {icon: "\u2139", word: "Note:"},
  };

  function message(kind, words) {
    return {kind: kind, text: words};
  }

  // Shows messages in box, in place of what it showed.
  function say(box, messages) {
    box.textContent = "";
    (messages || []).forEach(function (m) {
      var p = element("p", "msg " + m.kind);
      p.dataset.kind = m.kind;
      var icon = element("span", "icon", KINDS[m.kind].icon);
      icon.setAttribute("aria-hidden", "true");
      p.append(icon, " ", element("span", "word", KINDS[m.kind].word), " ", element("span", "text", m.text));
      box.appendChild(p);
    });
  }

  // A run's standard error as messages, each of the kind the program gave
  // it (refusal, warning or note); the files named as the user knows them,
  // and the ways out named as the page's own controls.
  function runMessages(r, names) {
    return r.messages.map(function (m) { return message(m.kind, pageWords(shownText(names, m.text))); });
  }

  // The programs' words for the command line's options, where the page has
  // a control of its own: the Offsets choice (by the words of its option
  // for the shift, where it has one), Undo; --force, which the page does
  // not offer, is left unsaid.
  function pageWords(words) {
    var offsets = function (shift) {
      var option = Array.prototype.find.call($("shift").options, function (o) {
        return o.value !== "" && o.value.toLowerCase() === shift.toLowerCase();
      });
      return "Offsets \u201C" + (option ? option.textContent : $("shift").options[$("shift").options.length - 1].textContent +
                                  " " + shift) + "\u201D";
    };
    return words
      .replace(/\b(lay|laid) it with --shift (-?(?:0x[0-9A-Fa-f]+|\d+))/g, function (all, verb, shift) {
        return verb === "lay" ? "choose " + offsets(shift) : "laid with " + offsets(shift);
      })
      .replace(/\bis laid with --shift (-?(?:0x[0-9A-Fa-f]+|\d+))/g, function (all, shift) { return "is laid with " + offsets(shift); })
      .replace(/\blay it without --shift\b/g, "choose Offsets \u201C" + $("shift").options[0].textContent + "\u201D")
      .replace(/^--shift moves\b/, "Offsets move")
      .replace(/ \(--undo\)/g, " (Undo)")
      .replace(/, even with --force/g, "");
  }

  // --- The files of a run, and the names the user knows them by
  //
  // Every name the page passes follows "--" (or, for romgap, is one it reads
  // as a file), so a name that starts with "-" is taken as it is. Two inputs
  // of one name, and the name "-" (standard input), go in folders of their
  // own; what the program then says is given back with the names as shown.

  function runFiles() {
    return {files: {}, shown: {}};
  }

  // Adds data as name, in folder when one is given; returns the name used.
  function addFile(run, name, data, folder, shown) {
    var used = folder ? folder + "/" + name : name === "-" ? "./-" : name;
    for (var k = 2; Object.prototype.hasOwnProperty.call(run.files, used); ++k) used = k + "/" + name;
    run.files[used] = data;
    if (used !== name || shown !== undefined) run.shown[used] = shown !== undefined ? shown : name;
    return used;
  }

  // The program's words with the names the page made up given back as shown:
  // only made-up names hold a "/", which no file's own name holds.
  function shownText(run, words) {
    var made = Object.keys(run.shown).filter(function (n) { return n.indexOf("/") >= 0; })
      .sort(function (a, b) { return b.length - a.length; });
    if (!made.length) return words;
    var pattern = new RegExp(made.map(function (n) { return n.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"); }).join("|"), "g");
    return words.replace(pattern, function (n) { return run.shown[n]; });
  }

  // Runs a program; a run whose inputs have changed meanwhile (signal
  // aborted) rejects with an AbortError, and nothing of it is shown.
  function run(program, args, files, signal, status) {
    var options = {signal: signal};
    if (status) options.progress = status.progress;
    return cartkit.run(program, args, files, options).then(function (r) {
      if (signal && signal.aborted) throw stopped();
      return r;
    });
  }

  // --- Status lines: what the page is doing, as long as it does it

  var busyOf = new WeakMap();

  function busy(line, words) {
    var token = {};
    busyOf.set(line, token);
    line.textContent = "";
    var said = element("span", "status-text", words);
    var bar = element("progress");
    bar.hidden = true;
    bar.setAttribute("aria-label", words);
    bar.className = "bar";
    line.append(said, bar);
    var timer = setTimeout(function () { bar.hidden = false; }, 1000);
    return {
      say: function (more) {
        if (busyOf.get(line) !== token) return;
        said.textContent = more;
        bar.setAttribute("aria-label", more);
        bar.removeAttribute("value");
      },
      // While the page waits for the user (a choice among an archive's
      // files), the line says nothing: the choice says what it waits for.
      wait: function () {
        if (busyOf.get(line) !== token) return;
        clearTimeout(timer);
        said.textContent = "";
        bar.hidden = true;
      },
      progress: function (done, total) {
        if (total > 0) {
          bar.max = total;
          bar.value = done;
        }
      },
      end: function () {
        clearTimeout(timer);
        if (busyOf.get(line) !== token) return;
        busyOf.delete(line);
        line.textContent = "";
      },
    };
  }

  // --- Reading files, and what a ZIP archive holds

  // What the page says when a file chosen can no longer be read: most
  // often it was changed, moved or deleted on disk after it was chosen,
  // which the browser tells only in its own raw words.
  function unreadable(name) {
    return new Error(name + ": Can't be read any more: it was changed, moved or deleted after it was chosen. " +
                     "Open it again.");
  }

  function readBytes(file, signal, status) {
    return new Promise(function (resolve, reject) {
      var reader = new FileReader();
      reader.onprogress = function (e) { status.progress(e.loaded, e.total); };
      reader.onload = function () { resolve(new Uint8Array(reader.result)); };
      reader.onerror = function () { reject(unreadable(file.name)); };
      reader.onabort = function () { reject(stopped()); };
      signal.addEventListener("abort", function () { reader.abort(); });
      reader.readAsArrayBuffer(file);
    });
  }

  // --- What a file is: its kind, by its first bytes and its name

  // Each kind's extensions, for the files whose first bytes tell nothing.
  var EXTENSIONS = {
    patch: /\.(ips|bps|ups)$/i,
    zip: /\.zip$/i,
    dat: /\.(dat|xml)$/i,
    readme: /\.(txt|md|nfo|diz|1st|me)$|^read[ _.-]?me/i,
    image: /\.(sfc|smc|swc|fig|bin|rom|mgd|gd3|gd7|ufo|058|078|048)$/i,
  };
  var PATCH_MAGIC = ["PATCH", "BPS1", "UPS1"];

  function startsWith(bytes, magic) {
    if (bytes.length < magic.length) return false;
    for (var i = 0; i < magic.length; ++i) if (bytes[i] !== magic.charCodeAt(i)) return false;
    return true;
  }

  // "patch", "zip", "dat", "readme" or "image", for a file called name that
  // begins with the bytes head (null when they are not read: the name alone
  // then decides, an image when it tells nothing).
  function kindOf(name, head) {
    if (head) {
      if (PATCH_MAGIC.some(function (m) { return startsWith(head, m); })) return "patch";
      if (cartkitZip.is(head)) return "zip";
      var start = new TextDecoder().decode(head.subarray(0, 256)).replace(/^\uFEFF?\s*/, "");
      if (/^<\?xml|^<!DOCTYPE datafile|^<datafile/i.test(start) || /^clrmamepro\s*\(/.test(start)) return "dat";
    }
    for (var kind in EXTENSIONS) if (EXTENSIONS[kind].test(name)) return kind;
    return "image";
  }

  // The patches of an archive ticked at first: every one, but of copies of
  // one patch in several formats (the same path but for the extension) only
  // one, BPS before UPS before IPS, as BPS and UPS check the image they are
  // laid on. Returns the entries ticked, and a line for each set of copies.
  var PREFERRED = [".bps", ".ups", ".ips"];
  function ticked(entries) {
    var groups = {};
    entries.forEach(function (e) {
      var base = e.path.replace(/\.[^./\\]*$/, "").toLowerCase();
      (groups[base] = groups[base] || []).push(e);
    });
    var on = [], lines = [];
    Object.keys(groups).forEach(function (base) {
      var group = groups[base].slice().sort(function (a, b) {
        var rank = function (e) { var k = PREFERRED.indexOf(e.path.slice(-4).toLowerCase()); return k < 0 ? 9 : k; };
        return rank(a) - rank(b);
      });
      on.push(group[0]);
      if (group.length > 1)
        lines.push(group.map(function (e) { return e.name; }).join(", ") + " look like one patch in " + group.length +
                   " formats: only " + group[0].name + " is ticked, as laying them all would lay it " + group.length + " times.");
    });
    return {on: on, lines: lines};
  }

  // Lets the user pick among an archive's entries in box: one (a button
  // each) or several (a box each, and a button for them all). Resolves to
  // the entries picked. Escape, or Cancel, closes it.
  function pick(box, archive, entries, several, signal) {
    return new Promise(function (resolve, reject) {
      box.textContent = "";
      // Focus goes back where it was (the button that opened the file, most
      // often) once the choice is made.
      var back = document.activeElement;
      var set = element("fieldset");
      set.append(element("legend", "", archive + " holds " + entries.length + (several ? " patches" : " images") +
                         ": choose " + (several ? "the patches to add" : "the one to open")));
      var close = function () {
        var inside = box.contains(document.activeElement);
        box.textContent = "";
        if (inside && back && back.isConnected && back !== document.body) back.focus();
      };
      var first = null;
      var boxes = [];
      var chosen = several ? ticked(entries) : null;
      entries.forEach(function (entry) {
        var label = entry.path + " (" + entry.size.toLocaleString("en") + " bytes)";
        if (several) {
          var tick = element("input");
          tick.type = "checkbox";
          tick.checked = chosen.on.indexOf(entry) >= 0;
          var line = element("label");
          line.append(tick, " " + label);
          set.appendChild(element("p")).appendChild(line);
          boxes.push(tick);
          first = first || tick;
        } else {
          var button = element("button", "", "Open " + label);
          button.type = "button";
          button.addEventListener("click", function () {
            close();
            resolve([entry]);
          });
          set.appendChild(element("p")).appendChild(button);
          first = first || button;
        }
      });
      var said = element("div", "messages");
      said.setAttribute("aria-live", "polite");
      if (several) say(said, chosen.lines.map(function (l) { return message("note", l); }));
      set.append(said);
      var end = element("p");
      if (several) {
        var add = element("button", "", "Add the chosen patches");
        add.type = "button";
        add.addEventListener("click", function () {
          var picked = entries.filter(function (e, k) { return boxes[k].checked; });
          if (!picked.length) {
            say(said, [message("note", "No patch is ticked: tick the patches to add, or Cancel.")]);
            first.focus();
            return;
          }
          close();
          resolve(picked);
        });
        end.append(add, " ");
      }
      var cancel = element("button", "", "Cancel");
      cancel.type = "button";
      var quit = function () {
        close();
        reject(stopped());
      };
      cancel.addEventListener("click", quit);
      set.addEventListener("keydown", function (e) {
        if (e.key !== "Escape") return;
        e.preventDefault();
        quit();
      });
      end.append(cancel);
      set.append(end);
      box.appendChild(set);
      signal.addEventListener("abort", quit);
      first.focus();
    });
  }

  // The first bytes of a file, to tell its kind.
  function headOf(file) {
    return file.slice(0, 256).arrayBuffer().catch(function () { throw unreadable(file.name); }).then(function (b) {
      return new Uint8Array(b);
    });
  }

  // The files that a file given holds, by kind: {image: [], patch: [],
  // readme: [], dat: []}, each [{name, data, size, from}]: itself, or the
  // entries of a ZIP archive. want ("image", "patch", or "" for any) is what
  // the user asked for; of an archive's entries of that kind, the one it
  // holds is taken, or those the user picks (one image, or any patches) in
  // boxes[kind]; readmes and DATs are taken as they are. Only an archive is
  // read here, whole.
  function unpack(file, signal, status, boxes, want) {
    return headOf(file).then(function (head) {
      if (signal.aborted) throw stopped();
      var kind = kindOf(file.name, head);
      var item = {name: file.name, data: file, size: file.size};
      var found = {image: [], patch: [], readme: [], dat: []};
      if (kind !== "zip") {
        // What the user gave where a kind was asked for is taken as that
        // kind: the programs then say what it is not.
        found[want || kind].push(item);
        return found;
      }
      return readBytes(file, signal, status).then(function (bytes) { return unzip(file, bytes, signal, status, boxes, want); });
    });
  }

  function unzip(file, bytes, signal, status, boxes, want) {
    var zip = cartkitZip.list(bytes);
    if (zip.error) throw new Error(file.name + ": " + zip.error);
    if (zip.entries.length === 0) throw new Error(file.name + ": An archive with no files in it.");
    // Each entry's kind, by its name, or by its first bytes where the name
    // tells nothing (those entries are unpacked once, here).
    var unpacked = new Map();
    return Promise.all(zip.entries.map(function (entry) {
      var byName = kindOf(entry.name, null);
      if (EXTENSIONS[byName].test(entry.name) && byName !== "zip") return byName;
      return cartkitZip.extract(bytes, entry).then(function (out) {
        unpacked.set(entry, out);
        return kindOf(entry.name, out.subarray(0, 256));
      }, function () { return byName; });
    })).then(function (kinds) {
      if (signal.aborted) throw stopped();
      var of = function (kind) { return zip.entries.filter(function (e, k) { return kinds[k] === kind; }); };
      // The choices, asked one at a time: the image's, then the patches'.
      var choices = [];
      ["image", "patch"].forEach(function (kind) {
        var entries = of(kind);
        if (want && want !== kind) return;
        choices.push(function () {
          if (entries.length <= 1) return entries;
          status.wait();
          return pick(boxes[kind], file.name, entries, kind === "patch", signal);
        });
      });
      if (want && !of(want).length) {
        var held = zip.entries.map(function (e) { return e.path; }).join(", ");
        throw new Error(file.name + ": No " + (want === "image" ? "cartridge image" : "patch") + " in the archive; it holds " +
                        held + ".");
      }
      // One choice at a time: the patches' after the image's.
      var picked = [];
      return choices.reduce(function (done, choice) {
        return done.then(choice).then(function (entries) { picked = picked.concat(entries); });
      }, Promise.resolve()).then(function () {
        var taken = picked.concat(of("readme"), of("dat"));
        status.say("Unpacking " + file.name + "\u2026");
        return Promise.all(taken.map(function (entry) {
          var out = unpacked.get(entry);
          return out ? Promise.resolve(out) : cartkitZip.extract(bytes, entry);
        })).then(function (outs) {
          var found = {image: [], patch: [], readme: [], dat: []};
          taken.forEach(function (entry, k) {
            // An entry piped in (zip - -) is called "-": it takes the archive's name.
            found[kinds[zip.entries.indexOf(entry)]].push({
              name: entry.name === "-" ? file.name.replace(/\.zip$/i, "") || "-" : entry.name,
              data: new Blob([outs[k]]), size: outs[k].length, from: file.name});
          });
          return found;
        });
      });
    });
  }

  // Says what a file that is no cartridge image looks like, when its first
  // bytes show it.
  var KNOWN = [
    ["\x89PNG", "a PNG picture", ""], ["\xFF\xD8\xFF", "a JPEG picture", ""], ["GIF8", "a GIF picture", ""],
    ["%PDF", "a PDF document", ""], ["PK\x03\x04", "a ZIP archive", ""],
    ["7z\xBC\xAF\x27\x1C", "a 7z archive", ": unpack it, and open the image in it"],
    ["Rar!", "a RAR archive", ": unpack it, and open the image in it"],
    ["\x1F\x8B", "a gzip file", ": unpack it, and open the image in it"],
    ["PATCH", "an IPS patch", ": add it under 2. Patches"], ["BPS1", "a BPS patch", ": add it under 2. Patches"],
    ["UPS1", "a UPS patch", ": add it under 2. Patches"],
  ];

  function looksLike(bytes, size) {
    if (size === 0) return "It is empty: no cartridge image.";
    for (var k = 0; k < KNOWN.length; ++k) {
      var magic = KNOWN[k][0];
      var same = bytes.length >= magic.length;
      for (var i = 0; same && i < magic.length; ++i) same = bytes[i] === magic.charCodeAt(i);
      if (same) return "It looks like " + KNOWN[k][1] + ", not a cartridge image" + KNOWN[k][2] + ".";
    }
    return "";
  }

  // --- Saving: a download, let go once offered

  // The name typed to save a result under, as a download takes it: without
  // folders, which would lead the program's output out of the run's folder
  // (or to a device), where nothing is saved, and with each character that
  // a download may not hold (on any system the browser runs on) made "_",
  // as the browser would make it, so that the page names the file saved.
  function saveName(typed) {
    return typed.split("/").pop().replace(/[\\:*?"<>|\x00-\x1F\x7F]/g, "_").replace(/^[.\s]+|[.\s]+$/g, "");
  }

  // Offers data (bytes, or a Blob) as a download.
  function save(name, data) {
    var blob = new Blob([data], {type: "application/octet-stream"});
    var url = URL.createObjectURL(blob);
    var link = document.createElement("a");
    link.href = url;
    link.download = name;
    link.click();
    // The download holds the bytes now; the page keeps none.
    setTimeout(function () { URL.revokeObjectURL(url); }, 0);
    var item = element("li", "", name + " (" + blob.size.toLocaleString("en") + " bytes)");
    $("saved").insertBefore(item, $("saved").firstChild);
    $("saved-section").hidden = false;
  }

  // The name that a result is saved under: the image's, with suffix before
  // its extension (or ext in place of it).
  function derivedName(name, suffix, ext) {
    var dot = name.lastIndexOf(".");
    var base = dot > 0 ? name.slice(0, dot) : name;
    return base + suffix + (ext !== undefined ? ext : dot > 0 ? name.slice(dot) : "");
  }

  function opened(file) {
    return "Opened " + file.name + ", " + file.size.toLocaleString("en") + " bytes" +
      (file.from ? ", from " + file.from : "") + ".";
  }

  // --- The two images: each chosen anew drops what the last one showed

  var slots = {
    image: {file: "image-file", status: "image-status", choose: "image-choose", name: "image-name", error: "image-error"},
    modified: {file: "modified-file", status: "modified-status", choose: "modified-choose", name: "modified-name", error: "diff-out"},
  };

  // Opens a file as the image (key "image") or the modified image (a File,
  // or an item a dropped archive held); resolves once it is read, to it (or
  // null). The last file given wins.
  function openSlot(key, file) {
    var slot = slots[key];
    if (slot.controller) slot.controller.abort();
    var controller = slot.controller = new AbortController();
    var signal = controller.signal;
    state[key] = null;
    changed(key);
    show($(slot.name), "");
    say($(slot.error), []);
    var status = busy($(slot.status), "Reading " + file.name + "\u2026");
    var unpacked = file.data ? Promise.resolve({image: [file], readme: [], dat: []})
                             : unpack(file, signal, status, {image: $(slot.choose)}, "image");
    var pending = unpacked.then(function (found) {
      status.end();
      if (signal.aborted) return null;
      keep(found);
      var items = found.image;
      state[key] = items[0];
      show($(slot.name), opened(items[0]));
      renderPatches();
      if (key === "image") {
        showImage(signal);
        showHashes(items[0]);
        fitPatches();
        identify();
      }
      else $("diff-name").value = derivedName(items[0].name, "", diffExtension());
      return items[0];
    }, function (e) {
      status.end();
      if (!signal.aborted && !isAbort(e)) say($(slot.error), [message("refusal", errorText(e))]);
      return null;
    });
    slot.pending = pending;
    return pending;
  }

  // The image (or modified image) once the latest choice of it is read.
  function settled(key) {
    var p = slots[key].pending;
    if (!p) return Promise.resolve(state[key]);
    return p.then(function () { return slots[key].pending === p ? state[key] : settled(key); });
  }

  // What an input's change drops: the messages and runs that used it.
  function changed(key) {
    if (key === "image") {
      if (freeRuns) freeRuns.abort();
      $("image-report").hidden = true;
      $("image-hashes").hidden = true;
      if (hashRuns) hashRuns.abort();
      say($("fix-result"), []);
      stopAction("fix");
      stopAction("header");
      $("header-part").hidden = true;
    }
    if (key !== "modified") stopAction("apply");
    if (key !== "patches" && key !== "options") stopAction("diff");
  }

  // Each action's messages, and the runs it has under way.
  var actions = {
    fix: {out: "fix-result"},
    header: {out: "header-result"},
    apply: {out: "apply-out"},
    diff: {out: "diff-out"},
  };

  function stopAction(name) {
    var a = actions[name];
    if (a.controller) a.controller.abort();
    a.controller = null;
    say($(a.out), []);
  }

  function startAction(name) {
    stopAction(name);
    var a = actions[name];
    a.controller = new AbortController();
    return a.controller.signal;
  }

  // --- 1. The image: romsum's report, romgap's free space, gapmap's picture

  function fillByte() {
    var chosen = document.querySelector("input[name=fill]:checked").value;
    return chosen === "other" ? $("fill-other").value : chosen;
  }

  function showPicture(svgText, label) {
    var picture = $("picture");
    picture.textContent = "";
    // Read as HTML reads an inline picture: the XML parser takes several
    // times as long on the thousands of rows of a large image.
    var doc = new DOMParser().parseFromString(svgText, "text/html");
    var svg = doc.querySelector("svg");
    if (!svg) return;
    svg.setAttribute("role", "img");
    svg.setAttribute("aria-label", label);
    picture.appendChild(document.adoptNode(svg));
    pictureCue();
  }

  // The cue that the picture scrolls sideways, shown where it does.
  function pictureCue() {
    var picture = $("picture");
    var more = picture.firstChild !== null && picture.scrollWidth > picture.clientWidth + 1;
    $("picture-cue").hidden = !more;
    picture.classList.toggle("more", more);
    if (more) {
      picture.tabIndex = 0;
      picture.setAttribute("aria-label", "The picture, scrolled sideways with the arrow keys");
    } else {
      picture.removeAttribute("tabindex");
      picture.removeAttribute("aria-label");
    }
  }
  window.addEventListener("resize", pictureCue);

  // romgap reads a fill byte as C's strtol reads hexadecimal, and takes
  // anything for 0: the page asks for one or two digits.
  var FILL = /^\s*(0[xX])?[0-9A-Fa-f]{1,2}\s*$/;

  var freeRuns = null;

  function showFree() {
    var image = state.image;
    if (!image) return Promise.resolve();
    if (freeRuns) freeRuns.abort();
    freeRuns = new AbortController();
    var signal = freeRuns.signal;
    var fill = fillByte();
    say($("romgap-error"), []);
    if (fill.trim() === "" || !FILL.test(fill)) {
      show($("romgap-out"), "");
      show($("free-total"), fill.trim() === "" ? "Type the fill byte in hexadecimal." : "");
      if (fill.trim() !== "")
        say($("romgap-error"), [message("refusal", JSON.stringify(fill) +
            " is not a fill byte: type one or two hexadecimal digits, 00 to FF.")]);
      $("picture").textContent = "";
      pictureCue();
      return Promise.resolve();
    }
    var names = runFiles();
    var input = addFile(names, image.name, image.data);
    var status = busy($("image-status"), "Finding the free space in " + image.name + "\u2026");
    var gap;
    return run("romgap", [input, fill], names.files, signal).then(function (r) {
      gap = r;
      return cartkit.listingTotal(gap.stdout, {signal: signal});
    }).then(function (total) {
      if (signal.aborted) throw stopped();
      say($("romgap-error"), runMessages(gap, names));
      show($("romgap-out"), text(gap.stdout));
      show($("free-total"), total !== null ? "Free: " + total.toLocaleString("en") + " bytes" : "");
      if (gap.status !== 0) {
        $("picture").textContent = "";
        pictureCue();
        return null;
      }
      status.say("Drawing the free space in " + image.name + "\u2026");
      return run("gapmap", ["listing.rat"], {"listing.rat": gap.stdout}, signal).then(function (map) {
        if (map.status === 0)
          showPicture(text(map.stdout), "Free space of " + image.name + ", fill byte " + fill.trim().toUpperCase() +
                      ", bank by bank: " + $("free-total").textContent);
        else say($("romgap-error"), runMessages(map, names));
      });
    }).catch(function (e) {
      if (!isAbort(e)) say($("romgap-error"), [message("refusal", errorText(e))]);
    }).then(status.end);
  }

  function showImage(signal) {
    var image = state.image;
    $("image-report").hidden = false;
    $("checksum-part").hidden = false;
    $("free-part").hidden = false;
    show($("romsum-out"), "");
    show($("romgap-out"), "");
    show($("free-total"), "");
    $("picture").textContent = "";
    $("apply-name").value = derivedName(image.name, $("apply-undo").checked ? "-unpatched" : "-patched");
    var names = runFiles();
    var input = addFile(names, image.name, image.data);
    var status = busy($("image-status"), "Checking " + image.name + "\u2026");
    var sum;
    return run("romsum", ["--", input], names.files, signal).then(function (r) {
      sum = r;
      return sum.status === 2 ? image.data.slice(0, 16).arrayBuffer() : null;
    }).then(function (head) {
      status.end();
      if (signal.aborted) return null;
      show($("romsum-out"), text(sum.stdout));
      var said = runMessages(sum, names);
      // Trouble: no cartridge here, so no checksum to fix nor free space to map.
      if (sum.status === 2) {
        $("checksum-part").hidden = true;
        $("free-part").hidden = true;
        var like = looksLike(new Uint8Array(head), image.size);
        if (like) said.push(message("note", like));
      }
      say($("image-error"), said);
      if (sum.status !== 2) return showFree();
    }).catch(function (e) {
      status.end();
      if (!isAbort(e)) say($("image-error"), [message("refusal", errorText(e))]);
    });
  }

  // --- The image's size and hashes, up front: romid's (without the copier
  // header, as DATs and most readmes give them, and of the whole file when
  // it has one), with the DAT entry that names it

  var hashRuns = null;

  // The rows of the table: [label, value].
  function hashRows(id) {
    var rows = [["Size", id.size.toLocaleString("en") + " bytes" + (id.copier_header ? ", a 512-byte copier header first" : "")]];
    var names = [["crc32", "CRC-32"], ["md5", "MD5"], ["sha1", "SHA-1"], ["sha256", "SHA-256"]];
    names.forEach(function (n) {
      if (id[n[0]]) rows.push([n[1] + (id.copier_header ? " (without the header)" : ""), id[n[0]].toUpperCase()]);
    });
    if (id.copier_header)
      names.forEach(function (n) {
        if (id["file_" + n[0]]) rows.push([n[1] + " (the whole file)", id["file_" + n[0]].toUpperCase()]);
      });
    if (id.dat)
      rows.push(["In the DAT", id.dat.name + " (" + id.dat.dat + (id.dat.version ? " " + id.dat.version : "") + ")" +
                 (id.dat.status ? ", " + id.dat.status : "") + (id.dat.headered ? ", with its copier header" : "")]);
    return rows;
  }

  function showHashes(image) {
    if (hashRuns) hashRuns.abort();
    hashRuns = new AbortController();
    var signal = hashRuns.signal;
    $("image-hashes").hidden = true;
    $("hash-table").tBodies[0].textContent = "";
    say($("hash-error"), []);
    show($("hash-copied"), "");
    if (!image) return Promise.resolve();
    var names = runFiles();
    var args = ["--json"];
    var dats = state.known.filter(function (k) { return k.kind === "dat"; });
    if (!dats.length) args.push("--no-dat");
    dats.forEach(function (k, n) { args.push("--dat", addFile(names, k.name, k.data, "dat" + (n + 1), k.name)); });
    args.push("--", addFile(names, image.name, image.data, "image", image.name));
    return run("romid", args, names.files, signal).then(function (r) {
      var report = r.status === 0 ? JSON.parse(text(r.stdout))[0] : null;
      if (!report || report.kind !== "image" || state.image !== image) return;
      var body = $("hash-table").tBodies[0];
      body.textContent = "";
      hashRows(report).forEach(function (row) {
        var tr = element("tr");
        tr.append(element("th", "", row[0]), element("td", "", row[1]));
        tr.firstChild.scope = "row";
        body.appendChild(tr);
      });
      $("image-hashes").hidden = false;
      showHeaderPart(report.copier_header);
    }).catch(function (e) {
      if (!isAbort(e)) say($("hash-error"), [message("refusal", errorText(e))]);
    });
  }

  function copyHashes() {
    var lines = Array.prototype.map.call($("hash-table").rows, function (tr) {
      return tr.cells[0].textContent + ": " + tr.cells[1].textContent;
    });
    var words = (state.image ? state.image.name + "\n" : "") + lines.join("\n") + "\n";
    var done = function () { show($("hash-copied"), "Copied."); };
    var failed = function () { show($("hash-copied"), "The browser let no copy be made: select the table and copy it."); };
    if (navigator.clipboard && navigator.clipboard.writeText) return navigator.clipboard.writeText(words).then(done, failed);
    failed();
    return Promise.resolve();
  }

  // --- The copier header, stripped or added (romheader), the page going on
  // with the result

  state.header = null;      // {name, data}: the header last stripped here, its bytes kept
  state.headerFile = null;  // the file chosen to add a header from

  function showHeaderPart(has) {
    $("header-part").hidden = false;
    show($("header-state"), has ? "This image has a 512-byte copier header in front of its ROM data."
                                : "This image has no copier header.");
    $("header-strip").hidden = !has;
    $("header-add").hidden = has;
    $("add-kept-label").hidden = !state.header;
    if (!state.header && document.querySelector("input[name=add-from]:checked").value === "kept")
      document.querySelector("input[name=add-from][value='']").checked = true;
  }

  // Holds item as the image from now on, as if it were opened, after the
  // action by (fix or header) that saved it, whose messages stay.
  function holdImage(item, by) {
    state.image = item;
    changed("held");
    stopAction(by === "fix" ? "header" : "fix");
    renderPatches();
    show($("image-name"), opened(item));
    showImage(slots.image.controller.signal);
    showHashes(item);
    fitPatches();
    identify();
  }

  function headerJob(strip) {
    var signal = startAction("header");
    var out = $("header-result");
    return settled("image").then(function (image) {
      if (!image || signal.aborted) return null;
      var from = document.querySelector("input[name=add-from]:checked").value;
      if (!strip && from === "file" && !state.headerFile)
        return say(out, [message("note", "Choose the file to take the header from first.")]);
      var names = runFiles();
      var input = addFile(names, image.name, image.data);
      var result = derivedName(image.name, strip ? "-headerless" : "-headered");
      var keep = strip && document.querySelector("input[name=strip-keep]:checked").value === "keep"
        ? derivedName(image.name, "", ".hdr") : "";
      // The results are named beside the image (their names differ from its
      // by their suffixes), each value in the same argument as its option.
      var args = [strip ? "--strip" : "--add"];
      if (keep) args.push("--keep=" + keep);
      if (!strip && from === "kept") args.push("--header=" + addFile(names, state.header.name, state.header.data, "header"));
      if (!strip && from === "file")
        args.push("--header=" + addFile(names, state.headerFile.name, state.headerFile, "header"));
      var output = result;
      args.push("--", input, output);
      var status = busy($("header-status"), (strip ? "Stripping the copier header from " : "Adding a copier header to ") +
                        image.name + "\u2026");
      return run("romheader", args, names.files, signal).finally(status.end).then(function (r) {
        var made = r.status === 0 && r.files[output];
        var said = runMessages(r, names);
        if (!made) return say(out, said);
        save(result, made);
        if (keep && r.files[keep]) {
          state.header = {name: keep, data: new Blob([r.files[keep]])};
          save(keep, r.files[keep]);
        }
        said.push(message("success", "Saved " + result + " (" + made.length.toLocaleString("en") + " bytes)" +
                          (keep ? " and its header as " + keep + " (512 bytes)" : "") + "; the page now holds it."));
        holdImage({name: result, data: new Blob([made]), size: made.length}, "header");
        say(out, said);
      });
    }).catch(function (e) {
      if (!isAbort(e)) say(out, [message("refusal", errorText(e))]);
    });
  }

  // Fix checksum: saves romsum --fix's image as NAME-fixed.EXT, and holds it
  // in place of the old one from then on.
  function fixChecksum() {
    var signal = startAction("fix");
    var out = $("fix-result");
    return settled("image").then(function (image) {
      if (!image || signal.aborted) return null;
      var names = runFiles();
      var input = addFile(names, image.name, image.data);
      var status = busy($("fix-status"), "Fixing the checksum of " + image.name + "\u2026");
      return run("romsum", ["--fix", "--", input], names.files, signal).finally(status.end).then(function (r) {
        var status = /Status: (\w+)/.exec(text(r.stdout));
        var fixed = r.status === 0 && r.files[input];
        if (r.status === 2 || !status) {
          say(out, runMessages(r, names));
          return;
        }
        if (!fixed) {
          say(out, [message("note", "Status: " + status[1] + ": the checksum is right, nothing to save.")]);
          return;
        }
        var name = derivedName(image.name, "-fixed");
        var image2 = {name: name, data: new Blob([fixed]), size: fixed.length};
        save(name, image2.data);
        holdImage(image2, "fix");
        say(out, [message("success", "Status: " + status[1] + ", saved " + name + " (" +
                          fixed.length.toLocaleString("en") + " bytes); the page now holds it.")]);
      });
    }).catch(function (e) {
      if (!isAbort(e)) say(out, [message("refusal", errorText(e))]);
    });
  }

  // --- 2. Patches: patchinfo's summary of each patch, the refusal
  // rompatch would give a broken one, and rompatch on them all

  var patchWork = Promise.resolve();   // patches being read and checked, in order

  // How a patch is named to the user: its name, and its place in the list
  // where another patch (or the image) has the same name.
  function shownName(patch) {
    var k = state.patches.indexOf(patch);
    var same = state.patches.some(function (p) { return p !== patch && p.name === patch.name; }) ||
      state.image && state.image.name === patch.name;
    return same ? patch.name + " (#" + (k + 1) + ")" : patch.name;
  }

  // patchinfo's summary as the page shows it: an IPS patch's "Target size"
  // is the end of the highest byte it writes, which a reader takes for the
  // image's size.
  function shownSummary(summary) {
    if (/^Format: (?!IPS)/m.test(summary)) return summary;
    return summary.replace(/^Target size: (\d+)$/m, function (line, end) {
      return "Writes up to: " + Number(end).toLocaleString("en") + " bytes (its highest byte at 0x" +
        Math.max(0, Number(end) - 1).toString(16).toUpperCase() + "; not the image's size)";
    });
  }

  function renderPatches() {
    var list = $("patch-list");
    state.patches.forEach(function (patch, k) {
      var shown = shownName(patch);
      if (list.children[k] !== patch.item) list.insertBefore(patch.item, list.children[k] || null);
      patch.title.textContent = shown;
      patch.summaryBox.setAttribute("aria-label", "Summary of " + shown);
      patch.up.setAttribute("aria-label", "Move " + shown + " up");
      patch.down.setAttribute("aria-label", "Move " + shown + " down");
      patch.remove.setAttribute("aria-label", "Remove " + shown);
      patch.up.hidden = k === 0;
      patch.down.hidden = k === state.patches.length - 1;
      say(patch.errorBox, patch.refusal !== null ? [message("refusal", shown + ": " + patch.refusal)]
                                                 : fitMessages(patch, k));
    });
  }

  function hex8(n) {
    return ("0000000" + (n >>> 0).toString(16).toUpperCase()).slice(-8);
  }

  function sized(size, crc) {
    return size.toLocaleString("en") + " bytes, CRC-32 " + hex8(crc);
  }

  // What a BPS or UPS patch's CRC-32s say of the image, before it is laid:
  // made for it (behind its copier header), laid already, made for what
  // another patch of the list makes, or for another image.
  function fitMessages(patch, k) {
    var fit = patch.fit;
    if (!fit || !state.image || fit.image === 0) return [];
    var shown = shownName(patch);
    var ups = fit.format === 3;
    if (fit.image === 1)
      return [message("note", shown + ": Made for this image" + (fit.header ? " behind its copier header, which is kept" : "") +
                      " (" + sized(fit.sourceSize, fit.sourceCrc32) + ").")];
    if (fit.image === 2 || fit.image === 3)
      return [message("warning", shown + ": Already laid: this image is what it makes (" + sized(fit.targetSize, fit.targetCrc32) +
                      ")" + (ups ? "; tick Undo to turn it back." : "."))];
    // A patch made for what another patch of the list makes.
    var before = state.patches.filter(function (q) {
      return q !== patch && q.fit && q.fit.image !== 0 && q.fit.targetCrc32 === fit.sourceCrc32 &&
        q.fit.targetSize === fit.sourceSize;
    })[0];
    if (before) {
      var after = state.patches.indexOf(before) > k;
      return [message(after ? "warning" : "note", shown + ": Made for what " + shownName(before) + " makes" +
                      (after ? ": move it below " + shownName(before) + ", which is listed after it." : ", which is laid before it."))];
    }
    return [message("warning", shown + ": Not made for this image: it wants " + sized(fit.sourceSize, fit.sourceCrc32) +
                    "; the image is " + sized(state.image.size, fit.imageCrc32) + ".")];
  }

  // Asks which image each BPS or UPS patch is for, anew for the image the
  // page holds; shows the answers as they come.
  var fitRuns = null;
  function fitPatches() {
    if (fitRuns) fitRuns.abort();
    fitRuns = new AbortController();
    var signal = fitRuns.signal;
    var image = state.image;
    state.patches.forEach(function (p) { if (p.fitFor !== image) p.fit = null; });
    if (!image) return Promise.resolve();
    return state.patches.reduce(function (done, p) {
      return done.then(function () {
        if (p.fitFor === image || p.refusal !== null || !/^(BPS1|UPS1)/.test(p.magic || "")) return;
        return cartkit.patchFit(p.data, image.data, {signal: signal}).then(function (fit) {
          if (signal.aborted) return;
          p.fit = fit;
          p.fitFor = image;
        });
      });
    }, Promise.resolve()).then(function () {
      if (!signal.aborted) renderPatches();
    }).catch(function (e) {
      if (!isAbort(e)) say($("patch-error"), [message("refusal", errorText(e))]);
    });
  }

  // The summary (patchinfo's, for any format), and, for a patch that
  // rompatch would refuse whatever the image, its words. A sound BPS or UPS
  // patch is checked against the image it is laid on, when it is.
  function checkPatch(patch) {
    var one = {};
    var name = patch.name === "-" ? "./-" : patch.name;
    one[name] = patch.data;
    return cartkit.run("patchinfo", ["--summary", "--", name], one).then(function (info) {
      patch.summary = shownSummary(text(info.stdout));
      return patch.data.slice(0, 4).text();
    }).then(function (magic) {
      patch.magic = magic;
      return cartkit.patchSound(patch.data);
    }).then(function (sound) {
      if (sound) return null;
      // A patch cannot be laid: the words are rompatch's own.
      var files = {"image/empty.sfc": new Uint8Array(0)};
      files[name] = patch.data;
      return cartkit.run("rompatch", ["-o", "image/out.sfc", "--", "image/empty.sfc", name], files).then(function (r) {
        var line = r.stderr.split("\n")[0];
        if (r.status === 0) return null;
        return line.indexOf(name + ": ") === 0 ? line.slice(name.length + 2) : line;
      });
    }).then(function (refusal) {
      patch.refusal = refusal;
    }).catch(function (e) {
      patch.refusal = errorText(e);
    });
  }

  function addPatch(item) {
    var patch = {name: item.name, data: item.data, size: item.size, summary: "", refusal: null};
    var li = element("li");
    li.dataset.checked = "no";
    patch.item = li;
    patch.title = element("h3");
    patch.summaryBox = element("pre");
    patch.errorBox = element("div", "messages");
    function button(words, act) {
      var b = element("button", "", words);
      b.type = "button";
      b.addEventListener("click", act);
      return b;
    }
    function move(by) {
      var other = function () { return by < 0 ? patch.down : patch.up; };
      return function () {
        var k = state.patches.indexOf(patch);
        var to = k + by;
        if (to < 0 || to >= state.patches.length) return;
        state.patches.splice(k, 1);
        state.patches.splice(to, 0, patch);
        changed("patches");
        renderPatches();
        // The same button again, or the other one where this one is gone.
        var same = by < 0 ? patch.up : patch.down;
        (same.hidden ? other() : same).focus();
      };
    }
    patch.up = button("Move up", move(-1));
    patch.down = button("Move down", move(1));
    patch.remove = button("Remove", function () {
      state.patches.splice(state.patches.indexOf(patch), 1);
      li.remove();
      changed("patches");
      renderPatches();
      identify();
      $("patch-file").focus();
    });
    li.append(patch.title, patch.summaryBox, patch.errorBox, patch.up, " ", patch.down, " ", patch.remove);
    state.patches.push(patch);
    changed("patches");
    renderPatches();
    return checkPatch(patch).then(function () {
      patch.summaryBox.textContent = patch.summary;
      li.dataset.checked = "yes";
      renderPatches();
      fitPatches();
      identify();
    });
  }

  function addPatches(list) {
    var files = Array.prototype.slice.call(list);
    say($("patch-error"), []);
    var controller = new AbortController();
    patchWork = files.reduce(function (done, file) {
      return done.then(function () {
        var status = busy($("patch-status"), "Reading " + file.name + "\u2026");
        var unpacked = file.data ? Promise.resolve({patch: [file], readme: [], dat: []})
                                 : unpack(file, controller.signal, status, {patch: $("patch-choose")}, "patch");
        return unpacked.then(function (found) {
          keep(found);
          status.say("Checking " + file.name + "\u2026");
          return found.patch.reduce(function (d, item) { return d.then(function () { return addPatch(item); }); }, Promise.resolve());
        }).catch(function (e) {
          if (!isAbort(e)) say($("patch-error"), [message("refusal", errorText(e))]);
        }).then(status.end);
      });
    }, patchWork);
    return patchWork;
  }

  // What rompatch says is wrong with a shift typed, asked of its own parse,
  // said in the terms of the field; resolves to "" when rompatch takes it.
  function shiftFault(typed) {
    return cartkit.shiftFault(typed).then(function (fault) {
      if (!fault) return "";
      var shown = JSON.stringify(typed);
      if (fault.words === "Not a number.")
        return shown + " is not a shift: type a number of bytes, decimal or 0x-hexadecimal, such as 512 or -0x200.";
      if (fault.words === "Out of range.")
        return shown + " is too far a shift: at most 0x" + fault.most.toString(16).toUpperCase() + " bytes either way.";
      return shown + ": " + fault.words;
    });
  }

  function chosenShift() {
    return $("shift").value === "other" ? $("shift-other").value.trim() : $("shift").value;
  }

  var shiftAsked = 0;   // the latest shift asked about, whose answer is shown

  // Shows what is wrong with the shift chosen; resolves to its words, or "".
  function showShiftFault() {
    var asked = ++shiftAsked;
    var fault = $("shift").value === "other" ? shiftFault(chosenShift()) : Promise.resolve("");
    return fault.catch(function (e) {
      return errorText(e);
    }).then(function (words) {
      if (asked === shiftAsked) say($("shift-error"), words ? [message("refusal", words)] : []);
      return words;
    });
  }

  function applyPatches() {
    var signal = startAction("apply");
    var out = $("apply-out");
    var status = busy($("apply-status"), "Waiting for the image and the patches\u2026");
    return Promise.all([settled("image"), patchWork]).then(function (ready) {
      var image = ready[0];
      if (signal.aborted) return;
      if (!image) return say(out, [message("note", "Open a cartridge image first.")]);
      if (state.patches.length === 0) return say(out, [message("note", "Add a patch first.")]);
      return showShiftFault().then(function (fault) {
        if (signal.aborted) return;
        if (fault) return say(out, [message("refusal", fault)]);
        return applyTo(image, signal, out, status);
      });
    }).catch(function (e) {
      if (!isAbort(e)) say(out, [message("refusal", errorText(e))]);
    }).then(status.end);
  }

  // rompatch on the image and the patches, once the shift is one it takes.
  function applyTo(image, signal, out, status) {
    // Every patch that cannot be laid, at once, named once: the refusal
    // itself stands beside each in the list.
    var refused = state.patches.filter(function (p) { return p.refusal !== null; }).map(shownName);
    if (refused.length) {
      var names = refused.length === 1 ? refused[0] : refused.slice(0, -1).join(", ") + " and " + refused[refused.length - 1];
      return say(out, [message("refusal", "Not applied: " + names + (refused.length === 1
        ? " cannot be laid, as said beside it above: remove it, or add the right file."
        : " cannot be laid, as said beside each above: remove them, or add the right files."))]);
    }
    var name = saveName($("apply-name").value) || derivedName(image.name, "-patched");
    var names = runFiles();
    var args = [];
    if ($("apply-fix").checked) args.push("--fix");
    if ($("apply-strict").checked) args.push("--strict");
    if ($("apply-undo").checked) args.push("--undo");
    // The DATs given to Identify, so that a refusal names the games.
    state.known.forEach(function (k, n) {
      if (k.kind === "dat") args.push("--dat", addFile(names, k.name, k.data, "dat" + (n + 1), k.name));
    });
    var shift = chosenShift();
    if (shift) args.push("--shift", shift);
    names.files[name] = null;
    args.push("-o", name, "--");
    args.push(addFile(names, image.name, image.data, image.name === name ? "image" : ""));
    state.patches.forEach(function (p, k) {
      var shown = shownName(p);
      args.push(addFile(names, p.name, p.data, shown !== p.name || p.name === name ? String(k + 1) : "", shown));
    });
    delete names.files[name];
    status.say("Applying " + state.patches.length + (state.patches.length === 1 ? " patch" : " patches") +
               " to " + image.name + "\u2026");
    return run("rompatch", args, names.files, signal).then(reportSaved(out, name, names));
  }

  // --- 3. romdiff from the image to a second one, in the format chosen

  function diffExtension() {
    return "." + $("diff-format").value;
  }

  function makePatch() {
    var signal = startAction("diff");
    var out = $("diff-out");
    var status = busy($("diff-status"), "Waiting for the images\u2026");
    return Promise.all([settled("image"), settled("modified")]).then(function (ready) {
      if (signal.aborted) return;
      var image = ready[0], modified = ready[1];
      if (!image || !modified)
        return say(out, [message("note", "Open both the cartridge image and the modified image first.")]);
      var name = saveName($("diff-name").value) || derivedName(modified.name, "", diffExtension());
      var names = runFiles();
      names.files[name] = null;
      var original = addFile(names, image.name, image.data, image.name === name ? "image" : "");
      var two = modified.name === image.name || modified.name === name;
      var second = addFile(names, modified.name, modified.data, two ? "modified" : "",
                           modified.name === image.name ? modified.name + " (modified)" : undefined);
      delete names.files[name];
      status.say("Making the patch from " + image.name + " to " + modified.name + "\u2026");
      return run("romdiff", ["--" + $("diff-format").value, "--", original, second, name], names.files, signal, status)
        .then(function (r) {
          var made = r.status === 0 && r.files[name];
          return (made ? changesNothing(made) : Promise.resolve(false)).then(function (nothing) {
            reportSaved(out, name, names)(r);
            if (nothing) {
              var p = element("div");
              say(p, [message("note", "The two images are the same: the patch changes nothing.")]);
              out.appendChild(p.firstChild);
            }
          });
        });
    }).catch(function (e) {
      if (!isAbort(e)) say(out, [message("refusal", errorText(e))]);
    }).then(status.end);
  }

  // --- 4. Identify: romid on the image, the patches, and the readmes and
  // DATs given

  // The readmes and DATs held: {name, kind ("readme" or "dat"), data, size,
  // title, item}. A DAT is held as clrmamepro text, the form the module
  // reads (Logiqx XML is read here, by the browser's own XML parser).
  state.known = [];

  // Logiqx XML as clrmamepro text: the header's name and version, then a
  // game for each game (or machine), with its cloneof and its roms. Quotes,
  // which clrmamepro strings cannot hold, become apostrophes. Returns
  // {text, title, games}, or {error} with the line where the parser stopped.
  function clrmamepro(xml) {
    var doc = new DOMParser().parseFromString(xml, "application/xml");
    var fault = doc.querySelector("parsererror");
    if (fault) {
      var where = /line (\d+)/.exec(fault.textContent);
      return {error: "Not a DAT file: its XML stops at line " + (where ? where[1] : "1") + "."};
    }
    var root = doc.documentElement;
    if (root.nodeName !== "datafile") return {error: "Not a DAT file: its XML is no <datafile>."};
    var quoted = function (v) { return '"' + String(v).replace(/"/g, "'").replace(/[\r\n\t]+/g, " ") + '"'; };
    var field = function (parent, tag) {
      var e = parent && Array.prototype.find.call(parent.children, function (c) { return c.nodeName === tag; });
      return e ? e.textContent.trim() : "";
    };
    var header = root.getElementsByTagName("header")[0];
    var name = field(header, "name"), version = field(header, "version");
    var out = ["clrmamepro (\n\tname " + quoted(name) + "\n\tversion " + quoted(version) + "\n)\n"];
    var games = 0;
    var ATTRIBUTES = ["size", "crc", "md5", "sha1", "sha256", "status"];
    for (var game = root.firstElementChild; game; game = game.nextElementSibling) {
      if (game.nodeName !== "game" && game.nodeName !== "machine") continue;
      ++games;
      var text = "game (\n\tname " + quoted(game.getAttribute("name") || "") + "\n";
      var clone = game.getAttribute("cloneof");
      if (clone) text += "\tcloneof " + quoted(clone) + "\n";
      for (var rom = game.firstElementChild; rom; rom = rom.nextElementSibling) {
        if (rom.nodeName !== "rom") continue;
        text += "\trom ( name " + quoted(rom.getAttribute("name") || "");
        for (var a = 0; a < ATTRIBUTES.length; ++a) {
          var v = rom.getAttribute(ATTRIBUTES[a]);
          if (v && /^[0-9A-Za-z]+$/.test(v)) text += " " + ATTRIBUTES[a] + " " + v;
        }
        text += " )\n";
      }
      out.push(text + ")\n");
    }
    return {text: out.join("\n"), title: (name || "DAT") + (version ? " (version " + version + ")" : ""), games: games};
  }

  // The name of a clrmamepro DAT, from its header.
  function clrmameproTitle(text) {
    var head = /^\s*clrmamepro\s*\(([\s\S]*?)\n\s*\)/.exec(text);
    var name = head && /\bname\s+"([^"]*)"/.exec(head[1]);
    var version = head && /\bversion\s+"?([^"\s]*)"?/.exec(head[1]);
    return (name ? name[1] : "DAT") + (version && version[1] ? " (version " + version[1] + ")" : "");
  }

  // Takes the readmes and DATs found in what the user gave.
  function keep(found) {
    var items = (found.readme || []).map(function (i) { return {item: i, kind: "readme"}; })
      .concat((found.dat || []).map(function (i) { return {item: i, kind: "dat"}; }));
    if (!items.length) return Promise.resolve();
    say($("known-error"), []);
    return items.reduce(function (done, k) {
      return done.then(function () { return k.item.data.text(); }).then(function (body) {
        var known = {name: k.item.name, kind: k.kind, data: k.item.data, size: k.item.size, from: k.item.from};
        if (k.kind === "dat") {
          var dat = /^\uFEFF?\s*</.test(body) ? clrmamepro(body) : {text: body, title: clrmameproTitle(body)};
          if (dat.error) {
            say($("known-error"), [message("refusal", k.item.name + ": " + dat.error)]);
            return;
          }
          known.data = new Blob([dat.text]);
          known.title = dat.title + (dat.games !== undefined ? ", " + dat.games.toLocaleString("en") + " games" : "");
        } else {
          known.title = "readme, " + k.item.size.toLocaleString("en") + " bytes";
        }
        state.known.push(known);
        renderKnown();
      }, function () {
        say($("known-error"), [message("refusal", unreadable(k.item.name).message)]);
      });
    }, Promise.resolve()).then(function () {
      // The report first, which is what a DAT or a readme is given for; then
      // the DAT's name in the image's table.
      identify();
      if (items.some(function (k) { return k.kind === "dat"; })) showHashes(state.image);
    });
  }

  function renderKnown() {
    var list = $("identify-list");
    list.textContent = "";
    state.known.forEach(function (known) {
      var li = element("li", "", (known.kind === "dat" ? "DAT " : "Readme ") + known.name + ": " + known.title +
                       (known.from ? ", from " + known.from : "") + " ");
      var remove = element("button", "", "Remove");
      remove.type = "button";
      remove.setAttribute("aria-label", "Remove " + known.name);
      remove.addEventListener("click", function () {
        state.known.splice(state.known.indexOf(known), 1);
        renderKnown();
        if (known.kind === "dat") showHashes(state.image);
        identify();
        $("identify-open").focus();
      });
      li.append(remove);
      list.appendChild(li);
    });
  }

  // The files of a romid run: the DATs given as --dat, the readmes as
  // --readme, then the image and the patches. Returns {args, names}.
  function romidRun(withPatches, json) {
    var names = runFiles();
    var args = json ? ["--json"] : [];
    var dats = state.known.filter(function (k) { return k.kind === "dat"; });
    if (!dats.length) args.push("--no-dat");
    dats.forEach(function (k, n) { args.push("--dat", addFile(names, k.name, k.data, "dat" + (n + 1), k.name)); });
    state.known.forEach(function (k, n) {
      if (k.kind === "readme") args.push("--readme", addFile(names, k.name, k.data, "readme" + (n + 1), k.name));
    });
    args.push("--");
    if (state.image) args.push(addFile(names, state.image.name, state.image.data, "image", state.image.name));
    if (withPatches)
      state.patches.forEach(function (p, k) { args.push(addFile(names, p.name, p.data, "patch" + (k + 1), shownName(p))); });
    return {args: args, names: names};
  }

  var identifyRuns = null;

  // romid's report on all the page holds, anew whenever it changes.
  function identify() {
    if (identifyRuns) identifyRuns.abort();
    identifyRuns = new AbortController();
    var signal = identifyRuns.signal;
    say($("identify-error"), []);
    var files = romidRun(true, false);
    if (!state.image && !state.patches.length && !state.known.length) {
      show($("romid-out"), "");
      return Promise.resolve();
    }
    var status = busy($("identify-status"), "Identifying\u2026");
    return run("romid", files.args, files.names.files, signal).then(function (r) {
      show($("romid-out"), shownText(files.names, text(r.stdout)));
      say($("identify-error"), runMessages(r, files.names));
    }).catch(function (e) {
      if (!isAbort(e)) say($("identify-error"), [message("refusal", errorText(e))]);
    }).then(status.end);
  }

  // Whether a patch just made changes nothing: an IPS patch of no records,
  // a BPS or UPS patch whose source and target are alike.
  function changesNothing(patch) {
    if (startsWith(patch, "PATCH")) return Promise.resolve(patch.length === 8);
    return cartkit.patchFit(patch, new Uint8Array(0)).then(function (fit) {
      return Boolean(fit) && fit.sourceSize === fit.targetSize && fit.sourceCrc32 === fit.targetCrc32;
    });
  }

  // --- Wiring

  // What a run that writes name shows in box: its messages, and the file
  // saved when the run made it.
  function reportSaved(box, name, names) {
    return function (r) {
      var written = r.status === 0 && r.files[name];
      var said = runMessages(r, names);
      if (written) {
        said.push(message("success", "Saved " + name + " (" + written.length + " bytes)."));
        save(name, written);
      }
      say(box, said);
    };
  }

  // Files dropped anywhere on the page go where their kind says: images to
  // the image (the second one, or one dropped on the box of 3., to the
  // modified image), patches to the list, readmes and DATs to Identify, and
  // a ZIP archive's files each as their kind says, the user choosing where
  // it holds several images or patches. They are taken in the order
  // dropped.
  function route(files, place) {
    var images = 0;
    var controller = new AbortController();
    var image = function (item) {
      openSlot(place === "diff" || images++ > 0 ? "modified" : "image", item);
    };
    return Array.prototype.slice.call(files).reduce(function (done, file) {
      return done.then(function () {
        var status = busy($("drop-status"), "Reading " + file.name + "\u2026");
        return unpack(file, controller.signal, status, {image: $("image-choose"), patch: $("patch-choose")}, "")
          .then(function (found) {
            status.end();
            keep(found);
            found.image.slice(0, 2).forEach(image);
            if (found.patch.length) return addPatches(found.patch);
          }).catch(function (e) {
            status.end();
            if (!isAbort(e)) say($("drop-error"), [message("refusal", errorText(e))]);
          });
      });
    }, Promise.resolve());
  }

  // The box a drag is over shows it: the box of 3. takes an image as the
  // modified one.
  function placeOf(e) {
    var section = e.target && e.target.closest ? e.target.closest("section") : null;
    return section && section.id === "diff-section" ? "diff" : "";
  }
  var over = null;
  function overBox(section) {
    if (over === section) return;
    if (over) over.classList.remove("over");
    over = section;
    if (over) over.classList.add("over");
  }

  // Each input is emptied once read, so that picking the same file again reads it anew.
  function whenChosen(input, take) {
    $(input).addEventListener("change", function (e) {
      var files = Array.prototype.slice.call(e.target.files);
      e.target.value = "";
      if (files.length) take(files);
    });
  }
  function takeImage(files) { openSlot("image", files[0]); }
  function takeModified(files) { openSlot("modified", files[0]); }
  whenChosen("image-file", takeImage);
  whenChosen("patch-file", addPatches);
  whenChosen("modified-file", takeModified);
  // Readmes and DATs, as given to Identify; any other file goes where its
  // kind says, as one dropped.
  whenChosen("identify-file", function (files) { route(files, ""); });
  // A file dropped is the page's, wherever it lands: the browser would
  // otherwise open it in place of the page, and what the page holds would
  // be lost.
  document.addEventListener("dragover", function (e) {
    e.preventDefault();
    overBox(e.target && e.target.closest ? e.target.closest("section.drop") : null);
  });
  document.addEventListener("dragleave", function (e) {
    if (!e.relatedTarget) overBox(null);
  });
  document.addEventListener("drop", function (e) {
    e.preventDefault();
    overBox(null);
    say($("drop-error"), []);
    if (e.dataTransfer && e.dataTransfer.files.length) route(e.dataTransfer.files, placeOf(e));
  });
  // Each button that opens a file opens its (hidden) file input.
  document.querySelectorAll("button.open").forEach(function (b) {
    b.addEventListener("click", function () { $(b.dataset.for).click(); });
  });

  $("fix").addEventListener("click", fixChecksum);
  $("hash-copy").addEventListener("click", copyHashes);
  $("strip").addEventListener("click", function () { headerJob(true); });
  $("add").addEventListener("click", function () { headerJob(false); });
  whenChosen("header-file", function (files) {
    state.headerFile = files[0];
    show($("header-name"), files[0].name + ", " + files[0].size.toLocaleString("en") + " bytes");
    document.querySelector("input[name=add-from][value=file]").checked = true;
  });
  $("apply").addEventListener("click", applyPatches);
  $("diff").addEventListener("click", makePatch);
  // The name to save as follows the format, where it ends in the other's
  // extension.
  $("diff-format").addEventListener("change", function () {
    var name = $("diff-name").value;
    if (/\.(ips|bps|ups)$/i.test(name)) $("diff-name").value = name.slice(0, -4) + diffExtension();
  });
  // Enter in a Save-as field runs its action.
  [["apply-name", "apply"], ["diff-name", "diff"]].forEach(function (pair) {
    $(pair[0]).addEventListener("keydown", function (e) {
      if (e.key !== "Enter") return;
      e.preventDefault();
      $(pair[1]).click();
    });
  });
  document.querySelectorAll("input[name=fill]").forEach(function (radio) {
    radio.addEventListener("change", showFree);
  });
  $("fill-other").addEventListener("input", function () {
    document.querySelector("input[name=fill][value=other]").checked = true;
    showFree();
  });
  // The options of Apply are its inputs too.
  ["shift", "apply-fix", "apply-strict", "apply-undo"].forEach(function (id) {
    $(id).addEventListener("change", function () {
      changed("options");
      showShiftFault();
    });
  });
  // Undo names the result as what it is, where the name is the page's own.
  $("apply-undo").addEventListener("change", function () {
    if (!state.image) return;
    var names = [derivedName(state.image.name, "-patched"), derivedName(state.image.name, "-unpatched")];
    if (names.indexOf($("apply-name").value) >= 0) $("apply-name").value = names[$("apply-undo").checked ? 1 : 0];
  });
  // A shift typed is the shift chosen, as a fill byte typed is.
  $("shift-other").addEventListener("input", function () {
    $("shift").value = "other";
    changed("options");
    showShiftFault();
  });

  document.body.classList.add("loading");
  cartkit.ready.then(function () {
    show($("loading"), "Ready.");
    document.body.classList.remove("loading");
    document.body.classList.add("ready");
  }, function (e) {
    show($("loading"), "The programs could not be loaded: " + e);
  });
})();
