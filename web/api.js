// SPDX-License-Identifier: Zlib
// api.js -- window.cartkit: the package's programs for the page's scripts.
//
// The programs run in a Web Worker (worker.js, with the module, wrapped by the
// build in one function, cartkitWorker, which this file follows in
// cartkit.js), so that a long run leaves the page free. The worker is started
// from the function's own text, which needs no second file: the page opens
// from file:// as from a server.
//
// A file's data may be a Uint8Array or a Blob (such as a File from an
// <input type=file>), which the worker reads itself: a large image is then
// never copied on the page's thread.
//
//   await cartkit.ready;
//   const r = await cartkit.run("romsum", ["--fix", "game.sfc"], {"game.sfc": bytes});
//   // r.status, r.stdout (Uint8Array), r.stderr (string), r.messages, r.files {"game.sfc": Uint8Array}
//
// r.messages is r.stderr line by line, each {kind, text} (text without its
// line feed), so that the page tells a message's kind without reading its
// words:
//   "refusal"  the run failed: a refusal, or an error that stopped it
//              (r.status is not 0); a usage line belongs to the one before;
//   "warning"  something is likely wrong with the result (a patch for
//              another image, bytes one patch wrote overwritten by another);
//              rompatch --strict fails on any, and writes nothing;
//   "note"     what was done that the user may not expect (laid behind a
//              copier header, laid backwards, the image grown), or a choice
//              they may want instead; --strict lets it pass.
// A message that names a way out names it as the command line does, at the
// end of its line ("...: lay it with --shift 0x200.", "lay it without
// --exact", "--undo"), for the page to word as its own controls.
//
// Runs go to the worker one at a time, in the order asked. A run given
// {signal} (an AbortSignal) that is aborted before it starts is never sent,
// and one aborted while it runs stops there (the worker is ended and a new
// one started); either rejects with an AbortError. A run given {progress},
// a function, has it called with (done, total) as the program tells how far
// it is (romdiff making a BPS patch). cartkit.listingTotal,
// cartkit.shiftFault, cartkit.patchSound and cartkit.patchFit ask the programs' own rules in
// the worker as well, in the same queue.
(function () {
  "use strict";

  /* global cartkitWorker */
  var source = URL.createObjectURL(new Blob(["(" + cartkitWorker.toString() + ")();\n"], {type: "text/javascript"}));

  var worker = null;    // the worker, once it has said it is ready
  var waiting = [];     // runs not yet sent: {message, signal, resolve, reject}
  var running = null;   // the run the worker has
  var ids = 0;

  function aborted() {
    return new DOMException("The run was stopped.", "AbortError");
  }

  // Starts a worker; settles once its module is loaded.
  function start() {
    return new Promise(function (resolve, reject) {
      var w = new Worker(source);
      w.onmessage = function (e) {
        if (!e.data.ready) {
          w.terminate();
          reject(new Error(e.data.failed));
          return;
        }
        w.onmessage = answer;
        worker = w;
        resolve();
        next();
      };
      w.onerror = function (e) {
        e.preventDefault();
        if (worker !== w) {
          w.terminate();
          reject(new Error(e.message || "the programs' worker could not start"));
          return;
        }
        // Something outside the programs went wrong (memory, most likely):
        // the run fails, and the next one gets a new worker.
        restart(new Error("cartkit: " + (e.message || "the programs' worker stopped")));
      };
    });
  }

  function restart(reason) {
    if (worker) worker.terminate();
    worker = null;
    var job = running;
    running = null;
    if (job) job.reject(reason);
    start().catch(function (e) {
      waiting.splice(0).forEach(function (j) { j.reject(e); });
    });
  }

  function answer(e) {
    var job = running;
    if (!job || e.data.id !== job.id) return;
    if (e.data.progress !== undefined) {
      if (job.progress) job.progress(e.data.progress[0], e.data.progress[1]);
      return;
    }
    running = null;
    if (job.signal) job.signal.removeEventListener("abort", job.stop);
    if (e.data.error !== undefined) {
      var fault = e.data.type === "TypeError" ? new TypeError(e.data.error) : new Error(e.data.error);
      // A file the worker could no longer read: the page names it.
      if (e.data.type === "NotReadableError") {
        fault.name = e.data.type;
        fault.file = e.data.file;
      }
      job.reject(fault);
    }
    else
      job.resolve(e.data.result);
    next();
  }

  function next() {
    while (worker && !running && waiting.length) {
      var job = waiting.shift();
      if (job.signal && job.signal.aborted) {
        job.reject(aborted());
        continue;
      }
      job.id = ++ids;
      running = job;
      if (job.signal) {
        job.stop = function () { if (running === job) restart(aborted()); };
        job.signal.addEventListener("abort", job.stop);
      }
      job.message.id = job.id;
      worker.postMessage(job.message);
    }
  }

  var ready = start();

  // Sends a message to the worker once the runs before it are done.
  function queue(message, options) {
    var signal = options && options.signal;
    var progress = options && options.progress;
    return new Promise(function (resolve, reject) {
      waiting.push({message: message, signal: signal, progress: progress, resolve: resolve, reject: reject});
      ready.then(next, reject);
    });
  }

  window.cartkit = {
    // Settles once the module is loaded.
    ready: ready,
    // Runs program with args on files; resolves to {status, stdout, stderr, messages, files}.
    run: function (program, args, files, options) {
      var names = {};
      Object.keys(files || {}).forEach(function (name) { names[name] = files[name]; });
      return queue({program: String(program), args: (args || []).map(String), files: names}, options);
    },
    // The free total of a listing as romgap writes it (a Uint8Array), read by
    // the programs' own parser; resolves to a number, or null when the bytes
    // are no listing.
    listingTotal: function (listing, options) {
      return queue({listing: listing}, options);
    },
    // What rompatch says is wrong with text as --shift, read by its own
    // parse: resolves to null when it takes it, else to {words, most}, its
    // words ("Out of range.") and the farthest shift it takes, in bytes.
    shiftFault: function (text, options) {
      return queue({shift: String(text)}, options);
    },
    // Whether a patch (a Uint8Array or a Blob) is sound as rompatch checks
    // every patch before it lays one: resolves to true, or to false when
    // rompatch refuses it whatever the image.
    patchSound: function (patch, options) {
      return queue({patch: patch}, options);
    },
    // Which image a patch is for, given an image (each a Uint8Array or a
    // Blob), as rompatch decides it: resolves to null when the patch is not
    // sound, else to {image, header, imageCrc32, format, sourceCrc32,
    // targetCrc32, sourceSize, targetSize}, image 0 for a patch that fits
    // any (IPS), 1 the source (behind a copier header of header bytes), 2
    // its target already, 3 a UPS patch's output, 4 none of them.
    patchFit: function (patch, image, options) {
      return queue({fit: {patch: patch, image: image}}, options);
    },
  };
})();
