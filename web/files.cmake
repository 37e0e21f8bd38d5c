# SPDX-License-Identifier: Zlib
# The page's files, as a web build leaves them in its folder (build-web/web)
# and the install and the packages carry them under share/cartkit/web:
# page_made, which the build makes (the module, worker.js and api.js in one
# script), page_sources, copied as they are, page_licence, the package's
# licence, copied from the root beside them (the page links no other code),
# and page_dropin, the library's drop-in pair that the root build makes
# (cmake/dropin.cmake), offered beside the page. web/CMakeLists.txt, the root
# build and its install and .ci/run read these lines; each stays on one line.
set(page_made cartkit.js)
set(page_sources index.html page.js page.css zip.js)
set(page_licence LICENSE)
set(page_dropin cartkit_patch.h cartkit_patch.c)
