// SPDX-License-Identifier: Zlib
// version.h -- the package's version, which is the library's: the build
// reads the three numbers from here (the CMake package, the shared library's
// name, the pkg-config file, the packages and the programs' --version), and
// IPS_VERSION and PATCH_VERSION are this one. A program linked against a
// shared library may find the library newer: ips_version() and
// patch_version() give the library's own. Within one major version calls are
// only added, never changed or removed.
//
// C99 and C++.

#ifndef CARTKIT_VERSION_H
#define CARTKIT_VERSION_H

#define CARTKIT_VERSION_MAJOR 2
#define CARTKIT_VERSION_MINOR 1
#define CARTKIT_VERSION_PATCH 0

// "MAJOR.MINOR.PATCH", made from the three numbers.
#define CARTKIT_VERSION_TEXT_(major, minor, patch) #major "." #minor "." #patch
#define CARTKIT_VERSION_TEXT(major, minor, patch) CARTKIT_VERSION_TEXT_(major, minor, patch)
#define CARTKIT_VERSION CARTKIT_VERSION_TEXT(CARTKIT_VERSION_MAJOR, CARTKIT_VERSION_MINOR, CARTKIT_VERSION_PATCH)

#endif
