// SPDX-License-Identifier: Zlib
/* softpatch.c -- a C program built against the installed library through
 * pkg-config, doing what an emulator's front-end does when a game starts:
 * it lays the patch that lies beside the ROM in memory, leaving the file
 * alone.
 *
 *     cc softpatch.c $(pkg-config --cflags --libs cartkit)
 *
 * softpatch ROM looks for NAME.bps, NAME.ups and NAME.ips beside ROM, in
 * that order (NAME is ROM's name without its extension), and lays the first
 * it finds on the ROM, behind a copier header when the patch's CRC-32s say
 * that the ROM has one. A patch it cannot lay (damaged, cut, made for
 * another ROM, unreadable) gets one line on standard error, and the game
 * runs unpatched. "Running" the game is one line on standard output, the
 * size and CRC-32 of the ROM the game runs from:
 *
 *     patched game.bps 262144 1A2B3C4D    (laid: the result, without the copier header)
 *     unpatched 262656 0D0E0F10           (the ROM as read)
 *
 * Exit status 0 when the game runs, 1 when the ROM cannot be read, 2 for a
 * wrong command line. */

#ifdef CARTKIT_DROPIN
/* Built from the drop-in pair instead, no library needed:
 *     cc -DCARTKIT_DROPIN -I DIR softpatch.c DIR/cartkit_patch.c */
#include "cartkit_patch.h"
#else
#include <cartkit/patch.h>
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reads the whole file at name into *data (from malloc, one byte more than
 * it holds, so that an empty file is a buffer too), its length in *size.
 * Returns 1, or 0 when it cannot. */
static int load(const char* name, unsigned char** data, size_t* size)
{
    FILE* fp = fopen(name, "rb");
    size_t room = 4096, n = 0;
    unsigned char* p = (unsigned char*)malloc(room);
    if (!fp || !p) {
        if (fp)
            fclose(fp);
        free(p);
        return 0;
    }
    for (;;) {
        size_t got;
        if (n == room) {
            unsigned char* grown = (unsigned char*)realloc(p, room * 2);
            if (!grown)
                break;
            p = grown;
            room *= 2;
        }
        got = fread(p + n, 1, room - n, fp);
        n += got;
        if (got == 0)
            break;
    }
    if (n == room || ferror(fp)) {
        fclose(fp);
        free(p);
        return 0;
    }
    fclose(fp);
    *data = p;
    *size = n;
    return 1;
}

/* The patch beside the ROM at rom: the first of NAME.bps, NAME.ups and
 * NAME.ips that opens, its name (from malloc) in *name. Returns 1, or 0
 * when there is none. */
static int find_patch(const char* rom, char** name)
{
    static const char* const kinds[] = {".bps", ".ups", ".ips"};
    const char* base = rom;
    const char* p;
    size_t stem, k;
    for (p = rom; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    p = strrchr(base, '.');
    stem = p && p != base ? (size_t)(p - rom) : strlen(rom);
    for (k = 0; k < sizeof kinds / sizeof kinds[0]; k++) {
        char* candidate = (char*)malloc(stem + 5);
        FILE* fp;
        if (!candidate)
            return 0;
        memcpy(candidate, rom, stem);
        strcpy(candidate + stem, kinds[k]);
        fp = fopen(candidate, "rb");
        if (fp) {
            fclose(fp);
            *name = candidate;
            return 1;
        }
        free(candidate);
    }
    return 0;
}

/* Lays the patch of size bytes at patch on the ROM of rom_size bytes at rom:
 * returns the result (from malloc), its length in *out_size, or null after
 * a line on standard error that says why not, naming the patch. */
static unsigned char* lay(const char* name, const unsigned char* patch, size_t size, const unsigned char* rom,
                          size_t rom_size, size_t* out_size)
{
    PatchFacts facts;
    PatchChoice choice;
    PatchLay how = {0};
    uint64_t laid;
    unsigned char* out;
    if (!patch_check(patch, size, 0, &facts)) {
        fprintf(stderr, "softpatch: %s: %s\n", name, patch_fault_name(facts.fault));
        return NULL;
    }
    /* The source as it is or behind a copier header; an IPS patch, which
     * names no image, is laid on the ROM as it is. */
    switch (patch_choose(patch, size, &facts, rom, rom_size, 0, &choice)) {
    case PATCH_IMAGE_ANY:
    case PATCH_IMAGE_SOURCE:
        break;
    case PATCH_IMAGE_TARGET:
        fprintf(stderr, "softpatch: %s: The ROM is patched already.\n", name);
        return NULL;
    default:
        fprintf(stderr, "softpatch: %s: Made for a ROM of CRC-32 %08lX, not this one (CRC-32 %08lX).\n", name,
                (unsigned long)facts.source_crc32, (unsigned long)choice.image_crc32);
        return NULL;
    }
    if (choice.fault != PATCH_FAULT_NONE) {
        fprintf(stderr, "softpatch: %s: %s\n", name, patch_fault_name(choice.fault));
        return NULL;
    }
    laid = patch_laid_size(&facts, rom_size - choice.header, how.flags);
    out = laid < (size_t)-1 ? (unsigned char*)malloc((size_t)laid + 1) : NULL;
    if (!out) {
        fprintf(stderr, "softpatch: %s: Out of memory.\n", name);
        return NULL;
    }
    if (!patch_lay(patch, size, &facts, rom + choice.header, rom_size - choice.header, out, &how)) {
        fprintf(stderr, "softpatch: %s: %s\n", name, patch_fault_name(how.fault));
        free(out);
        return NULL;
    }
    *out_size = (size_t)laid;
    return out;
}

int main(int argc, char** argv)
{
    unsigned char *rom = NULL, *patch = NULL, *game = NULL;
    size_t rom_size = 0, patch_size = 0, game_size = 0;
    char* name = NULL;
    if (argc != 2) {
        fprintf(stderr, "softpatch: Usage: softpatch ROM.\n");
        return 2;
    }
    if (!load(argv[1], &rom, &rom_size)) {
        fprintf(stderr, "softpatch: %s: Cannot read the ROM.\n", argv[1]);
        return 1;
    }
    if (find_patch(argv[1], &name)) {
        if (!load(name, &patch, &patch_size))
            fprintf(stderr, "softpatch: %s: Cannot read the patch.\n", name);
        else
            game = lay(name, patch, patch_size, rom, rom_size, &game_size);
    }
    if (game)
        printf("patched %s %lu %08lX\n", name, (unsigned long)game_size,
               (unsigned long)cartkit_crc32(0, game, game_size));
    else
        printf("unpatched %lu %08lX\n", (unsigned long)rom_size, (unsigned long)cartkit_crc32(0, rom, rom_size));
    free(name);
    free(patch);
    free(rom);
    free(game);
    return 0;
}
