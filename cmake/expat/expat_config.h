/* SPDX-License-Identifier: Zlib */
/* expat_config.h -- what expat's sources ask of the system, for the build
 * that compiles them (CARTKIT_EXPAT_SOURCE in CMakeLists.txt), in place of
 * the one expat's own build makes. XML_DTD, XML_NS and XML_GE are given on
 * the command line. */
#ifndef EXPAT_CONFIG_H
#define EXPAT_CONFIG_H 1

/* Little-endian: x86-64, the only target it is built for. */
#define BYTEORDER 1234
#define XML_CONTEXT_BYTES 1024
/* The hash salt's entropy: Windows has rand_s; elsewhere /dev/urandom. */
#if !defined(_WIN32)
#define XML_DEV_URANDOM 1
#endif

#endif
