// SPDX-License-Identifier: Zlib
// worker.js -- the module's side of window.cartkit, in a Web Worker of its own.
//
// The build wraps this, with the module that emscripten makes (cartkitModule)
// before it, in one function, cartkitWorker, which api.js starts as the
// worker's script. Each message {id, program, args, files} is one run; the
// answer is {id, result: {status, stdout, stderr, messages, files}} or {id,
// error, type}, with the result's bytes handed over rather than copied;
// messages is stderr's lines, each {kind, text}, its kind as the program
// said it (messageKinds, and api.js). The other
// messages ask the programs' own rules, and are answered {id, result}:
//   {id, listing}  the listing's free total, or null when the bytes are no
//                  listing (gapmap's parser);
//   {id, shift}    null when rompatch takes the text as --shift, else
//                  {words, most}: what it says is wrong, and the farthest
//                  shift it takes;
//   {id, patch}    true when the patch (a Uint8Array or a Blob) is sound as
//                  rompatch checks it, false when rompatch refuses it
//                  whatever the image.
//   {id, fit}      which image a patch is for: fit is {patch, image} (each a
//                  Uint8Array or a Blob); the answer {image, header,
//                  imageCrc32, format, sourceCrc32, targetCrc32, sourceSize,
//                  targetSize}, image a PatchImage of patch.h (0 any, 1
//                  source, 2 target, 3 output of a UPS patch, 4 none), or
//                  null when the patch is not sound.
// The first message out is {ready: true} once the module is loaded, or
// {failed}.
//
// Each run starts in an empty folder of the module's in-memory file system,
// holding only the files given (names relative to it, folders made as
// needed; a Uint8Array or a Blob each); standard input is empty. files in the result holds every file the
// run made or changed, by the same relative names. The folder is emptied
// again after the run.
var WORK = "/run";

// Bytes gathered one at a time from a standard stream.
function Sink() {
  this.bytes = new Uint8Array(1 << 16);
  this.length = 0;
}
Sink.prototype.put = function (b) {
  if (this.length === this.bytes.length) {
    var more = new Uint8Array(this.bytes.length * 2);
    more.set(this.bytes);
    this.bytes = more;
  }
  this.bytes[this.length++] = b;
};
Sink.prototype.putAll = function (bytes) {
  if (this.length + bytes.length > this.bytes.length) {
    var more = new Uint8Array(Math.max(this.bytes.length * 2, this.length + bytes.length));
    more.set(this.bytes.subarray(0, this.length));
    this.bytes = more;
  }
  this.bytes.set(bytes, this.length);
  this.length += bytes.length;
};
Sink.prototype.take = function () {
  var out = this.bytes.slice(0, this.length);
  this.length = 0;
  if (this.bytes.length > 1 << 20) this.bytes = new Uint8Array(1 << 16);
  return out;
};

var stdout = new Sink();
var stderr = new Sink();

// What the programs' cart_kind says (CartKind, common/cartio.h, by its
// number), and where in stderr's bytes it was said: {at, kind}.
var messageKinds = ["refusal", "warning", "note"];
var kindMarks = [];

// stderr's bytes as lines, each of the kind last said at or before its start
// ("refusal" before any: no program writes unsaid).
function messagesOf(bytes, marks) {
  var out = [], decoder = new TextDecoder(), mark = 0, kind = "refusal";
  for (var start = 0; start < bytes.length;) {
    var end = bytes.indexOf(10, start);
    if (end < 0) end = bytes.length;
    while (mark < marks.length && marks[mark].at <= start) kind = messageKinds[marks[mark++].kind] || "refusal";
    out.push({kind: kind, text: decoder.decode(bytes.subarray(start, end))});
    start = end + 1;
  }
  return out;
}

// The standard streams' writes go to the sinks whole, rather than a byte
// at a time as the devices that FS.init makes would pass them.
function direct(FS, fd, sink) {
  var stream = FS.getStream(fd);
  var ops = Object.create(stream.stream_ops);
  ops.write = function (stream, buffer, offset, length) {
    sink.putAll(buffer.subarray(offset, offset + length));
    return length;
  };
  stream.stream_ops = ops;
}

function load() {
  /* global cartkitModule */
  return cartkitModule({
    cartkitKind: function (kind) { kindMarks.push({at: stderr.length, kind: kind}); },
    preRun: [function (m) {
      m.FS.init(function () { return null; },
                function (b) { stdout.put(b); },
                function (b) { stderr.put(b); });
    }],
  }).then(function (m) {
    direct(m.FS, 1, stdout);
    direct(m.FS, 2, stderr);
    return m;
  });
}

// The module being loaded or loaded; a run that ends the module's runtime
// (an abort) loads a new one for the next run.
var current = load();

function removeTree(FS, path) {
  FS.readdir(path).forEach(function (name) {
    if (name === "." || name === "..") return;
    var full = path + "/" + name;
    if (FS.isDir(FS.lstat(full).mode)) {
      removeTree(FS, full);
      FS.rmdir(full);
    } else {
      FS.unlink(full);
    }
  });
}

// Every file under path, as names relative to WORK.
function listTree(FS, path, prefix, out) {
  FS.readdir(path).forEach(function (name) {
    if (name === "." || name === "..") return;
    var full = path + "/" + name;
    var mode = FS.lstat(full).mode;
    if (FS.isDir(mode)) listTree(FS, full, prefix + name + "/", out);
    else if (FS.isFile(mode)) out.push(prefix + name);
  });
  return out;
}

function makeFolders(FS, name) {
  var parts = name.split("/");
  var path = WORK;
  for (var k = 0; k < parts.length - 1; ++k) {
    if (parts[k] === "" || parts[k] === ".") continue;
    path += "/" + parts[k];
    if (!FS.analyzePath(path).exists) FS.mkdir(path);
  }
}

// A file given as a Blob (a File the user chose, most often) is read here,
// off the page's thread.
function bytesOf(name, data) {
  if (!(data instanceof Blob)) return data;
  try {
    return new Uint8Array(new FileReaderSync().readAsArrayBuffer(data));
  } catch (e) {
    // Changed, moved or deleted since it was chosen: the page says so in
    // its own words, by the name.
    var fault = new Error(name + ": Read error.");
    fault.name = "NotReadableError";
    fault.file = name;
    throw fault;
  }
}

function runNow(m, program, args, files) {
  var FS = m.FS;
  if (!FS.analyzePath(WORK).exists) FS.mkdir(WORK);
  removeTree(FS, WORK);
  FS.chdir(WORK);
  // A file counts as written when it is new, replaced (renamed over) or
  // changed: its time is set to 0 here, and any write moves it on.
  var given = {};
  Object.keys(files || {}).forEach(function (name) {
    // Names stay inside the run's folder.
    if (name === "" || name.charAt(0) === "/" || name.split("/").indexOf("..") >= 0)
      throw new TypeError("cartkit: a file name relative to the run's folder, not " + JSON.stringify(name));
    makeFolders(FS, name);
    FS.writeFile(name, bytesOf(name, files[name]));
    FS.utime(name, 0, 0);
    given[name] = FS.lookupPath(name).node;
  });

  var argv = [program].concat(args || []);
  var pointers = argv.map(function (a) { return m.allocateUTF8(String(a)); });
  var table = m._malloc(4 * (pointers.length + 1));
  pointers.forEach(function (p, k) { m.HEAPU32[(table >> 2) + k] = p; });
  m.HEAPU32[(table >> 2) + pointers.length] = 0;
  stdout.take();
  stderr.take();
  kindMarks = [];
  var status;
  try {
    status = m._cartkit_run(pointers[0], pointers.length, table);
  } catch (e) {
    current = load();
    throw new Error(program + ": stopped (" + e + ")");
  }
  pointers.forEach(function (p) { m._free(p); });
  m._free(table);
  if (status < 0) throw new Error("cartkit: no program called " + program);

  var written = {};
  listTree(FS, WORK, "", []).forEach(function (name) {
    var node = FS.lookupPath(name).node;
    if (given[name] !== node || node.timestamp !== 0) written[name] = FS.readFile(name);
  });
  removeTree(FS, WORK);
  var err = stderr.take();
  return {
    status: status,
    stdout: stdout.take(),
    stderr: new TextDecoder().decode(err),
    messages: messagesOf(err, kindMarks),
    files: written,
  };
}

// Bytes copied into the module's memory, for the length of one call.
function withBytes(m, bytes, call) {
  var at = m._malloc(bytes.length + 1);
  if (!at) throw new Error("cartkit: Out of memory.");
  m.HEAPU8.set(bytes, at);
  try {
    return call(at, bytes.length);
  } finally {
    m._free(at);
  }
}

// The answer to a message that asks one of the programs' rules.
function ask(m, job) {
  if (job.listing !== undefined)
    return withBytes(m, job.listing, function (at, length) {
      var total = m._cartkit_listing_total(at, length);
      return total < 0 ? null : total;
    });
  if (job.shift !== undefined) {
    var text = m.allocateUTF8(String(job.shift));
    var words = m._cartkit_shift_fault(text);
    m._free(text);
    return words ? {words: m.UTF8ToString(words), most: m._cartkit_shift_most()} : null;
  }
  if (job.fit !== undefined)
    return withBytes(m, bytesOf("patch", job.fit.patch), function (at, length) {
      return withBytes(m, bytesOf("image", job.fit.image), function (imageAt, imageLength) {
        var out = m._malloc(40);
        if (!out) throw new Error("cartkit: Out of memory.");
        var image = m._cartkit_patch_fit(at, length, imageAt, imageLength, out);
        var u = function (k) { return m.HEAPU32[(out >> 2) + k]; };
        var answer = image < 0 ? null : {
          image: image, header: u(1), imageCrc32: u(2), format: u(3), sourceCrc32: u(4), targetCrc32: u(5),
          sourceSize: u(6) + u(7) * 4294967296, targetSize: u(8) + u(9) * 4294967296};
        m._free(out);
        return answer;
      });
    });
  return withBytes(m, bytesOf("patch", job.patch), function (at, length) {
    return m._cartkit_patch_sound(at, length) === 1;
  });
}

// Runs come one at a time, in the order sent: each waits for the module that
// the run before it left (a new one after an abort).
// How far the run going on is, for the page: programs call it from the
// module (romdiff while it makes a BPS patch).
var progressOf = null;
self.cartkitProgress = function (done, total) {
  if (progressOf !== null) postMessage({id: progressOf, progress: [done, total]});
};

var first = current;
first.then(function () { postMessage({ready: true}); },
           function (e) { postMessage({failed: String(e && e.message || e)}); });
onmessage = function (e) {
  var job = e.data;
  current.then(function (m) {
    if (job.listing !== undefined || job.shift !== undefined || job.patch !== undefined || job.fit !== undefined) {
      try {
        postMessage({id: job.id, result: ask(m, job)});
      } catch (err) {
        postMessage({id: job.id, error: String(err && err.message || err), type: err && err.name, file: err && err.file});
      }
      return;
    }
    var r;
    progressOf = job.id;
    try {
      r = runNow(m, job.program, job.args, job.files);
    } catch (err) {
      postMessage({id: job.id, error: String(err && err.message || err), type: err && err.name, file: err && err.file});
      return;
    } finally {
      progressOf = null;
    }
    var moved = [r.stdout.buffer];
    Object.keys(r.files).forEach(function (name) { moved.push(r.files[name].buffer); });
    postMessage({id: job.id, result: r}, moved);
  });
};
