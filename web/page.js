// page.js -- the page's controls, each one a run of the package's programs
// through window.cartkit (api.js), so that the page shows what the command
// line would.
(function () {
  "use strict";

  var $ = function (id) { return document.getElementById(id); };

  var state = {
    image: null,      // {name, bytes}: the cartridge image
    modified: null,   // {name, bytes}: the second image, for Make patch
    patches: [],      // {name, bytes, item}: in the order they are laid
  };

  function text(bytes) {
    return new TextDecoder().decode(bytes);
  }

  function show(element, content) {
    element.textContent = content;
  }

  // A name as an argument: one that starts with "-" would read as an option.
  function arg(name) {
    return name.charAt(0) === "-" ? "./" + name : name;
  }

  // Adds bytes to a run's files under name, or, when that name is taken, in
  // a folder of its own (2/name, 3/name, ...). Returns the name used.
  function place(files, name, bytes) {
    var used = name;
    for (var k = 2; Object.prototype.hasOwnProperty.call(files, used); ++k) used = k + "/" + name;
    files[used] = bytes;
    return used;
  }

  // The name typed to save a result under, as a download takes it: without
  // folders, which would lead the program's output out of the run's folder
  // (or to a device), where nothing is saved.
  function saveName(typed) {
    return typed.split("/").pop();
  }

  // Offers bytes as a download, and keeps a link to save them again.
  function save(name, bytes) {
    var url = URL.createObjectURL(new Blob([bytes], {type: "application/octet-stream"}));
    var link = document.createElement("a");
    link.href = url;
    link.download = name;
    link.textContent = name + " (" + bytes.length + " bytes)";
    var item = document.createElement("li");
    item.appendChild(link);
    $("saved").insertBefore(item, $("saved").firstChild);
    $("saved-section").hidden = false;
    link.click();
  }

  function opened(file) {
    return "Opened " + file.name + ", " + file.bytes.length.toLocaleString("en") + " bytes.";
  }

  function readFile(file) {
    return file.arrayBuffer().then(function (buffer) {
      return {name: file.name, bytes: new Uint8Array(buffer)};
    });
  }

  // The name that a result is saved under: the image's, with suffix before
  // its extension (or ext in place of it).
  function derivedName(name, suffix, ext) {
    var dot = name.lastIndexOf(".");
    var base = dot > 0 ? name.slice(0, dot) : name;
    return base + suffix + (ext !== undefined ? ext : dot > 0 ? name.slice(dot) : "");
  }

  // --- 1. The image: romsum's report, romgap's free space, gapmap's picture

  var imageRun = 0;   // the latest image shown, so that a slow older run gives way

  function fillByte() {
    var chosen = document.querySelector("input[name=fill]:checked").value;
    return chosen === "other" ? $("fill-other").value : chosen;
  }

  function showPicture(svgText) {
    var picture = $("picture");
    picture.textContent = "";
    var doc = new DOMParser().parseFromString(svgText, "image/svg+xml");
    var svg = doc.documentElement;
    if (svg.nodeName !== "svg") return;
    svg.setAttribute("role", "img");
    picture.appendChild(document.importNode(svg, true));
  }

  function showFree() {
    var image = state.image;
    if (!image) return Promise.resolve();
    var mine = imageRun;
    // romgap reads no digits as 00: with nothing typed yet, ask for the byte.
    if (fillByte().trim() === "") {
      show($("romgap-error"), "");
      show($("romgap-out"), "");
      show($("free-total"), "Type the fill byte in hexadecimal.");
      $("picture").textContent = "";
      return Promise.resolve();
    }
    var files = {};
    files[image.name] = image.bytes;
    var gap;
    return cartkit.run("romgap", [arg(image.name), fillByte()], files).then(function (r) {
      gap = r;
      return cartkit.listingTotal(gap.stdout);
    }).then(function (total) {
      if (mine !== imageRun) return null;
      show($("romgap-error"), gap.stderr);
      show($("romgap-out"), text(gap.stdout));
      show($("free-total"), total !== null ? "Free: " + total.toLocaleString("en") + " bytes" : "");
      if (gap.status !== 0) {
        $("picture").textContent = "";
        return null;
      }
      var listingName = image.name + ".rat";
      var input = {};
      input[listingName] = gap.stdout;
      return cartkit.run("gapmap", [arg(listingName)], input).then(function (map) {
        if (mine !== imageRun) return;
        if (map.status === 0) showPicture(text(map.stdout));
        else show($("romgap-error"), map.stderr);
      });
    });
  }

  function showImage() {
    var image = state.image;
    var mine = ++imageRun;
    var files = {};
    files[image.name] = image.bytes;
    $("image-report").hidden = false;
    show($("fix-result"), "");
    show($("image-error"), "");
    $("apply-name").value = derivedName(image.name, "-patched");
    return cartkit.run("romsum", [arg(image.name)], files).then(function (sum) {
      if (mine !== imageRun) return null;
      show($("romsum-out"), text(sum.stdout));
      show($("image-error"), sum.stderr);
      return showFree();
    });
  }

  function openImage(file) {
    return readFile(file).then(function (image) {
      state.image = image;
      show($("image-name"), opened(image));
      return showImage();
    }).catch(fail($("image-error")));
  }

  function fixChecksum() {
    var image = state.image;
    if (!image) return Promise.resolve();
    var files = {};
    files[image.name] = image.bytes;
    return cartkit.run("romsum", ["--fix", arg(image.name)], files).then(function (r) {
      var out = text(r.stdout);
      var status = /Status: (\w+)/.exec(out);
      var fixed = r.status === 0 && r.files[image.name];
      show($("fix-result"), r.stderr || (status ? "Status: " + status[1] : "") +
           (fixed ? ", saved " + image.name + "." : r.status === 0 ? ": the checksum is right, nothing to save." : ""));
      if (fixed) save(image.name, fixed);
    }).catch(fail($("fix-result")));
  }

  // --- 2. Patches: ipsinfo's summary of each, and ipspatch on them all

  function showPatch(patch) {
    var files = {};
    files[patch.name] = patch.bytes;
    return cartkit.run("ipsinfo", ["--summary", arg(patch.name)], files).then(function (r) {
      show(patch.summary, text(r.stdout));
      show(patch.error, r.stderr);
    });
  }

  function addPatch(file) {
    return readFile(file).then(function (patch) {
      var item = document.createElement("li");
      var title = document.createElement("h3");
      title.textContent = patch.name;
      patch.summary = document.createElement("pre");
      patch.summary.setAttribute("aria-label", "Summary of " + patch.name);
      patch.error = document.createElement("p");
      patch.error.className = "error";
      var remove = document.createElement("button");
      remove.type = "button";
      remove.textContent = "Remove";
      remove.setAttribute("aria-label", "Remove " + patch.name);
      remove.addEventListener("click", function () {
        state.patches.splice(state.patches.indexOf(patch), 1);
        item.remove();
        $("patch-file").focus();
      });
      var up = document.createElement("button");
      up.type = "button";
      up.textContent = "Move up";
      up.setAttribute("aria-label", "Move " + patch.name + " up");
      up.addEventListener("click", function () {
        var k = state.patches.indexOf(patch);
        if (k === 0) return;
        state.patches.splice(k, 1);
        state.patches.splice(k - 1, 0, patch);
        item.parentNode.insertBefore(item, item.previousSibling);
        up.focus();
      });
      item.append(title, patch.summary, patch.error, up, " ", remove);
      patch.item = item;
      state.patches.push(patch);
      $("patch-list").appendChild(item);
      return showPatch(patch);
    });
  }

  function addPatches(list) {
    var files = Array.prototype.slice.call(list);
    return files.reduce(function (done, file) {
      return done.then(function () { return addPatch(file); });
    }, Promise.resolve()).catch(fail($("apply-out")));
  }

  function applyPatches() {
    var out = $("apply-out");
    if (!state.image) return Promise.resolve(show(out, "Open a cartridge image first."));
    if (state.patches.length === 0) return Promise.resolve(show(out, "Add an IPS patch first."));
    var name = saveName($("apply-name").value) || derivedName(state.image.name, "-patched");
    var files = {};
    var args = [];
    if ($("apply-fix").checked) args.push("--fix");
    if ($("apply-strict").checked) args.push("--strict");
    var shift = $("shift").value === "other" ? $("shift-other").value : $("shift").value;
    if (shift) args.push("--shift", shift);
    args.push("-o", arg(name));
    files[name] = null;
    args.push(arg(place(files, state.image.name, state.image.bytes)));
    state.patches.forEach(function (p) { args.push(arg(place(files, p.name, p.bytes))); });
    delete files[name];
    return cartkit.run("ipspatch", args, files).then(reportSaved(out, name)).catch(fail(out));
  }

  // --- 3. ipsdiff from the image to a second one

  function openModified(file) {
    return readFile(file).then(function (image) {
      state.modified = image;
      show($("modified-name"), opened(image));
      $("diff-name").value = derivedName(image.name, "", ".ips");
      show($("diff-out"), "");
    }).catch(fail($("diff-out")));
  }

  function makePatch() {
    var out = $("diff-out");
    if (!state.image || !state.modified)
      return Promise.resolve(show(out, "Open both the cartridge image and the modified image first."));
    var name = saveName($("diff-name").value) || derivedName(state.modified.name, "", ".ips");
    var files = {};
    files[name] = null;
    var original = place(files, state.image.name, state.image.bytes);
    var modified = place(files, state.modified.name, state.modified.bytes);
    delete files[name];
    return cartkit.run("ipsdiff", [arg(original), arg(modified), arg(name)], files)
      .then(reportSaved(out, name)).catch(fail(out));
  }

  // --- Wiring

  // What a run that writes name shows in element: its messages, and the file
  // saved when the run made it.
  function reportSaved(element, name) {
    return function (r) {
      var written = r.status === 0 && r.files[name];
      show(element, r.stderr + (written ? "Saved " + name + " (" + written.length + " bytes)." : ""));
      element.classList.toggle("failed", r.status !== 0);
      if (written) save(name, written);
    };
  }

  function fail(element) {
    return function (e) { show(element, String(e && e.message || e)); };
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

  function takeImage(files) { openImage(files[0]); }
  function takeModified(files) { openModified(files[0]); }

  // Each input is emptied once read, so that picking the same file again reads it anew.
  $("image-file").addEventListener("change", function (e) {
    if (e.target.files.length) openImage(e.target.files[0]).then(function () { e.target.value = ""; });
  });
  $("patch-file").addEventListener("change", function (e) {
    if (e.target.files.length) addPatches(e.target.files).then(function () { e.target.value = ""; });
  });
  $("modified-file").addEventListener("change", function (e) {
    if (e.target.files.length) openModified(e.target.files[0]).then(function () { e.target.value = ""; });
  });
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
  document.querySelectorAll("input[name=fill]").forEach(function (radio) {
    radio.addEventListener("change", showFree);
  });
  $("fill-other").addEventListener("input", function () {
    document.querySelector("input[name=fill][value=other]").checked = true;
    showFree();
  });
  // A shift typed is the shift chosen, as a fill byte typed is.
  $("shift-other").addEventListener("input", function () { $("shift").value = "other"; });

  document.body.classList.add("loading");
  cartkit.ready.then(function () {
    show($("loading"), "Ready.");
    document.body.classList.remove("loading");
    document.body.classList.add("ready");
  }, function (e) {
    show($("loading"), "The programs could not be loaded: " + e);
  });
})();
