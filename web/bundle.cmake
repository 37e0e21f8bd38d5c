# SPDX-License-Identifier: Zlib
# bundle.cmake -- makes the page's cartkit.js: the module that emscripten
# makes and worker.js wrapped in one function, cartkitWorker, which api.js,
# after it, starts as a Web Worker from the function's own text.
#
# cmake -DMODULE=... -DWORKER=... -DAPI=... -DOUT=... -P bundle.cmake
file(READ ${MODULE} module)
file(READ ${WORKER} worker)
file(READ ${API} api)
file(WRITE ${OUT}.tmp "function cartkitWorker() {\n${module}\n${worker}}\n${api}")
file(RENAME ${OUT}.tmp ${OUT})
