# SPDX-License-Identifier: Zlib
# dropin.cmake -- makes the drop-in pair, cartkit_patch.h and cartkit_patch.c:
# the library's face of every patch format, its CRC-32 and its creators, in
# one header and one source that another program compiles with its own, no
# build of the library needed. Run by the build:
#
#   cmake -DVERSION=2.1.0 -DLIB=lib -DHEADERS="version.h;..." -DPRIVATE="marks.h;..."
#         -DSOURCES="crc32.c;..." -DOUT=folder -P dropin.cmake
#
# VERSION is the package's (version.h's, as the build read it), HEADERS
# installed headers (in LIB/include/cartkit), PRIVATE private
# ones and SOURCES sources (in LIB), each list in the order the pair holds
# them. Their includes of one another and of the private headers are dropped,
# since the pair holds them already; ips.h's stream of records, which reads
# and writes files through stdio, is left out, from its first line to its
# last (the two comments that say so).

cmake_minimum_required(VERSION 3.20)

foreach(var VERSION LIB HEADERS PRIVATE SOURCES OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "dropin.cmake: no ${var}")
  endif()
endforeach()


# The text of file, less its includes of the pair's own files and, with
# stream set, ips.h's stream of records; in out_var.
function(dropin_body file stream out_var)
  file(READ ${file} text)
  # Lines one by one: a list of them, the semicolons, brackets and
  # backslashes (which a list would take as its own) kept apart first.
  string(REPLACE "\\" "<backslash>" text "${text}")
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(body "")
  set(skipping FALSE)
  foreach(line IN LISTS lines)
    if(stream AND line MATCHES "^// The stream of records, through stdio")
      set(skipping TRUE)
    endif()
    if(skipping)
      if(line MATCHES "^// \\(The stream of records ends here\\.\\)")
        set(skipping FALSE)
      endif()
      continue()
    endif()
    if(line MATCHES "^#include +[<\"](cartkit/)?([a-z0-9_]+\\.h)[>\"]")
      if(CMAKE_MATCH_2 IN_LIST all_headers)
        continue()
      endif()
    endif()
    # Each file's licence line: the pair states it once, at its top.
    if(line MATCHES "^// SPDX-License-Identifier: ")
      continue()
    endif()
    # stdio.h is the stream's alone.
    if(stream AND line MATCHES "^#include <stdio\\.h>")
      continue()
    endif()
    string(APPEND body "${line}\n")
  endforeach()
  if(skipping)
    message(FATAL_ERROR "dropin.cmake: ${file}: the stream of records has no end")
  endif()
  string(REPLACE "<semicolon>" ";" body "${body}")
  string(REPLACE "<open>" "[" body "${body}")
  string(REPLACE "<close>" "]" body "${body}")
  string(REPLACE "<backslash>" "\\" body "${body}")
  set(${out_var} "${body}" PARENT_SCOPE)
endfunction()

set(all_headers ${HEADERS} ${PRIVATE} cartsys.h)

set(top "/* cartkit ${VERSION}: the drop-in pair, cartkit_patch.h and cartkit_patch.c.
 *
 * SPDX-License-Identifier: Zlib
 * The zlib License's text: https://spdx.org/licenses/Zlib.html
 *
 * IPS, BPS and UPS patches in memory, through one face (patch_check,
 * patch_choose, patch_lay: see patch.h below), the creators of IPS, BPS and
 * UPS patches (ips_diff, bps_diff, ups_diff) and the CRC-32 (cartkit_crc32),
 * as the cartkit library has them. Add cartkit_patch.c, C99, to the
 * program's sources and include cartkit_patch.h (C99 and C++) where it calls
 * them; nothing else is needed but the C library. Nothing here reads
 * or writes a file: the caller reads the patch and the image into memory,
 * and writes the result the calls give. Made by the build from the library's
 * sources: changes belong there. */

")

set(header "${top}#ifndef CARTKIT_PATCH_DROPIN_H\n#define CARTKIT_PATCH_DROPIN_H\n")
foreach(name IN LISTS HEADERS)
  dropin_body(${LIB}/include/cartkit/${name} TRUE body)
  string(APPEND header "\n/* ---- ${name} ---- */\n\n${body}")
endforeach()
string(APPEND header "\n#endif\n")

set(source "${top}#include \"cartkit_patch.h\"\n")
foreach(name IN LISTS PRIVATE)
  dropin_body(${LIB}/${name} FALSE body)
  string(APPEND source "\n/* ---- ${name} ---- */\n\n${body}")
endforeach()
foreach(name IN LISTS SOURCES)
  dropin_body(${LIB}/${name} FALSE body)
  string(APPEND source "\n/* ---- ${name} ---- */\n\n${body}")
endforeach()

file(MAKE_DIRECTORY ${OUT})
file(WRITE ${OUT}/cartkit_patch.h "${header}")
file(WRITE ${OUT}/cartkit_patch.c "${source}")
