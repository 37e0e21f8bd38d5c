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

  // A run's standard error as messages: refusals when it failed, warnings
  // when it went on; the files named as the user knows them.
  function runMessages(r, names) {
    var lines = r.stderr.split("\n");
    if (lines[lines.length - 1] === "") lines.pop();
    return lines.map(function (line) { return message(r.status === 0 ? "warning" : "refusal", shownText(names, line)); });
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
    line.append(said, " ", bar);
    var timer = setTimeout(function () { bar.hidden = false; }, 1000);
    return {
      say: function (more) {
        if (busyOf.get(line) !== token) return;
        said.textContent = more;
        bar.setAttribute("aria-label", more);
        bar.removeAttribute("value");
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

  function readBytes(file, signal, status) {
    return new Promise(function (resolve, reject) {
      var reader = new FileReader();
      reader.onprogress = function (e) { status.progress(e.loaded, e.total); };
      reader.onload = function () { resolve(new Uint8Array(reader.result)); };
      reader.onerror = function () { reject(new Error(file.name + ": Read error.")); };
      reader.onabort = function () { reject(stopped()); };
      signal.addEventListener("abort", function () { reader.abort(); });
      reader.readAsArrayBuffer(file);
    });
  }

  // Lets the user pick among an archive's entries in box: one (a button
  // each) or several (a box each, and a button for them all). Resolves to
  // the entries picked.
  function pick(box, archive, entries, several, signal) {
    return new Promise(function (resolve, reject) {
      box.textContent = "";
      // Focus goes back where it was (the file input, most often) once the
      // choice is made.
      var back = document.activeElement;
      var set = element("fieldset");
      set.append(element("legend", "", archive + " holds " + entries.length + " files: choose " +
                         (several ? "the patches to add" : "the one to open")));
      var close = function () {
        var inside = box.contains(document.activeElement);
        box.textContent = "";
        if (inside && back && back.isConnected && back !== document.body) back.focus();
      };
      var first = null;
      var boxes = [];
      entries.forEach(function (entry) {
        var label = entry.path + " (" + entry.size.toLocaleString("en") + " bytes)";
        if (several) {
          var tick = element("input");
          tick.type = "checkbox";
          tick.checked = /\.ips$/i.test(entry.name);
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
      var end = element("p");
      if (several) {
        var add = element("button", "", "Add the chosen patches");
        add.type = "button";
        add.addEventListener("click", function () {
          close();
          resolve(entries.filter(function (e, k) { return boxes[k].checked; }));
        });
        end.append(add, " ");
      }
      var cancel = element("button", "", "Cancel");
      cancel.type = "button";
      cancel.addEventListener("click", function () {
        close();
        reject(stopped());
      });
      end.append(cancel);
      set.append(end);
      box.appendChild(set);
      signal.addEventListener("abort", function () {
        close();
        reject(stopped());
      });
      first.focus();
    });
  }

  // The files that a file given holds: itself, or the entries of a ZIP
  // archive (the one it holds, or those the user picks), as [{name, data,
  // size, from}]. Only an archive is read here, whole.
  function unpack(file, signal, status, box, several) {
    return file.slice(0, 22).arrayBuffer().then(function (head) {
      if (signal.aborted) throw stopped();
      if (!cartkitZip.is(new Uint8Array(head))) return [{name: file.name, data: file, size: file.size}];
      return readBytes(file, signal, status).then(function (bytes) { return unzip(file, bytes, signal, status, box, several); });
    });
  }

  function unzip(file, bytes, signal, status, box, several) {
    var zip = cartkitZip.list(bytes);
    if (zip.error) throw new Error(file.name + ": " + zip.error);
    if (zip.entries.length === 0) throw new Error(file.name + ": An archive with no files in it.");
    var chosen = zip.entries.length === 1 ? Promise.resolve(zip.entries) : pick(box, file.name, zip.entries, several, signal);
    return chosen.then(function (entries) {
      status.say("Unpacking " + file.name + "\u2026");
      return Promise.all(entries.map(function (entry) {
        return cartkitZip.extract(bytes, entry).then(function (out) {
          // An entry piped in (zip - -) is called "-": it takes the archive's name.
          return {name: entry.name === "-" ? file.name.replace(/\.zip$/i, "") || "-" : entry.name,
                  data: new Blob([out]), size: out.length, from: file.name};
        });
      }));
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
    ["PATCH", "an IPS patch", ": add it under 2. IPS patches"], ["BPS1", "a BPS patch", ""], ["UPS1", "a UPS patch", ""],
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
  // (or to a device), where nothing is saved.
  function saveName(typed) {
    return typed.split("/").pop();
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

  // Opens a file as the image (key "image") or the modified image; resolves
  // once it is read, to it (or null). The last file given wins.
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
    var pending = unpack(file, signal, status, $(slot.choose), false).then(function (items) {
      status.end();
      if (signal.aborted) return null;
      state[key] = items[0];
      show($(slot.name), opened(items[0]));
      renderPatches();
      if (key === "image") showImage(signal);
      else $("diff-name").value = derivedName(items[0].name, "", diffExtension());
      return items[0];
    }, function (e) {
      status.end();
      if (!signal.aborted && !isAbort(e)) say($(slot.error), [message("refusal", String(e && e.message || e))]);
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
      say($("fix-result"), []);
      stopAction("fix");
    }
    if (key !== "modified") stopAction("apply");
    if (key !== "patches" && key !== "options") stopAction("diff");
  }

  // Each action's messages, and the runs it has under way.
  var actions = {
    fix: {out: "fix-result"},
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
  }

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
      if (!isAbort(e)) say($("romgap-error"), [message("refusal", String(e && e.message || e))]);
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
    $("apply-name").value = derivedName(image.name, "-patched");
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
      if (!isAbort(e)) say($("image-error"), [message("refusal", String(e && e.message || e))]);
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
        state.image = image2;
        changed("fixed");
        renderPatches();
        say(out, [message("success", "Status: " + status[1] + ", saved " + name + " (" +
                          fixed.length.toLocaleString("en") + " bytes); the page now holds it.")]);
        show($("image-name"), opened(image2));
        showImage(slots.image.controller.signal);
      });
    }).catch(function (e) {
      if (!isAbort(e)) say(out, [message("refusal", String(e && e.message || e))]);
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
      say(patch.errorBox, patch.refusal !== null ? [message("refusal", shown + ": " + patch.refusal)] : []);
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
      patch.summary = text(info.stdout);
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
      patch.refusal = String(e && e.message || e);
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
    });
  }

  function addPatches(list) {
    var files = Array.prototype.slice.call(list);
    say($("patch-error"), []);
    var controller = new AbortController();
    patchWork = files.reduce(function (done, file) {
      return done.then(function () {
        var status = busy($("patch-status"), "Reading " + file.name + "\u2026");
        return unpack(file, controller.signal, status, $("patch-choose"), true).then(function (items) {
          status.say("Checking " + file.name + "\u2026");
          return items.reduce(function (d, item) { return d.then(function () { return addPatch(item); }); }, Promise.resolve());
        }).catch(function (e) {
          if (!isAbort(e)) say($("patch-error"), [message("refusal", String(e && e.message || e))]);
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
      return String(e && e.message || e);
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
      if (!isAbort(e)) say(out, [message("refusal", String(e && e.message || e))]);
    }).then(status.end);
  }

  // rompatch on the image and the patches, once the shift is one it takes.
  function applyTo(image, signal, out, status) {
    // Every patch that cannot be laid, at once, in the words of the list.
    var refused = state.patches.filter(function (p) { return p.refusal !== null; });
    if (refused.length)
      return say(out, refused.map(function (p) { return message("refusal", shownName(p) + ": " + p.refusal); }));
    var name = saveName($("apply-name").value) || derivedName(image.name, "-patched");
    var names = runFiles();
    var args = [];
    if ($("apply-fix").checked) args.push("--fix");
    if ($("apply-strict").checked) args.push("--strict");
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
        .then(reportSaved(out, name, names));
    }).catch(function (e) {
      if (!isAbort(e)) say(out, [message("refusal", String(e && e.message || e))]);
    }).then(status.end);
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

  // A box that takes files dropped on it as its file input would.
  function dropOn(box, take) {
    box.addEventListener("dragover", function (e) {
      e.preventDefault();
      box.classList.add("over");
    });
    box.addEventListener("dragleave", function () { box.classList.remove("over"); });
    box.addEventListener("drop", function (e) {
      e.preventDefault();
      box.classList.remove("over");
      if (e.dataTransfer.files.length) take(e.dataTransfer.files);
    });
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
  dropOn($("image-section"), takeImage);
  dropOn($("patch-section"), addPatches);
  dropOn($("diff-section"), takeModified);
  // A file dropped beside the boxes is let go: the browser would otherwise
  // open it in place of the page, and what the page holds would be lost.
  document.addEventListener("dragover", function (e) { e.preventDefault(); });
  document.addEventListener("drop", function (e) { e.preventDefault(); });

  $("fix").addEventListener("click", fixChecksum);
  $("apply").addEventListener("click", applyPatches);
  $("diff").addEventListener("click", makePatch);
  // The name to save as follows the format, where it ends in the other's
  // extension.
  $("diff-format").addEventListener("change", function () {
    var name = $("diff-name").value;
    if (/\.(ips|bps)$/i.test(name)) $("diff-name").value = name.slice(0, -4) + diffExtension();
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
  ["shift", "apply-fix", "apply-strict"].forEach(function (id) {
    $(id).addEventListener("change", function () {
      changed("options");
      showShiftFault();
    });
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
