// SPDX-License-Identifier: Zlib
/* bpslay.c -- a C program built against the installed library through
 * pkg-config, laying a BPS patch through the face of every format:
 *
 *     cc bpslay.c $(pkg-config --cflags --libs cartkit)
 *
 * bpslay PATCH IMAGE OUT checks the patch, decides which image it is for,
 * lays it on IMAGE and writes the result to OUT. It prints one line: the
 * format, the source and target sizes, the target's CRC-32 in hex and the
 * counts of the four BPS action kinds. Any fault is an error (exit status
 * 1), with the library's line for it. */

#ifdef CARTKIT_DROPIN
/* Built from the drop-in pair instead, no library needed:
 *     cc -DCARTKIT_DROPIN -I DIR bpslay.c DIR/cartkit_patch.c */
#include "cartkit_patch.h"
#else
#include <cartkit/patch.h>
#endif

#include <stdio.h>
#include <stdlib.h>

/* Reads the whole file at name into *data (from malloc), its length in
 * *size. Returns 1, or 0 when it cannot. */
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
    if (ferror(fp) || fclose(fp) != 0) {
        free(p);
        return 0;
    }
    *data = p;
    *size = n;
    return 1;
}

int main(int argc, char** argv)
{
    unsigned char *patch = NULL, *image = NULL, *out = NULL;
    size_t patch_size = 0, image_size = 0, out_size;
    PatchFacts facts;
    PatchChoice choice;
    PatchLay lay = {0};
    FILE* fp;
    int status = 1;
    if (argc != 4) {
        fprintf(stderr, "bpslay: Usage: bpslay PATCH IMAGE OUT.\n");
        return 2;
    }
    if (!load(argv[1], &patch, &patch_size) || !load(argv[2], &image, &image_size)) {
        fprintf(stderr, "bpslay: Cannot read the patch or the image.\n");
        goto done;
    }
    if (!patch_check(patch, patch_size, 0, &facts)) {
        fprintf(stderr, "bpslay: %s\n", patch_fault_name(facts.fault));
        goto done;
    }
    if (patch_choose(patch, patch_size, &facts, image, image_size, 0, &choice) != PATCH_IMAGE_SOURCE || choice.header != 0 ||
        choice.fault != PATCH_FAULT_NONE) {
        fprintf(stderr, "bpslay: Not the patch's source.\n");
        goto done;
    }
    out_size = (size_t)patch_laid_size(&facts, image_size, 0);
    out = (unsigned char*)malloc(out_size + 1);
    if (!out || !patch_lay(patch, patch_size, &facts, image, image_size, out, &lay)) {
        fprintf(stderr, "bpslay: %s\n", out ? patch_fault_name(lay.fault) : "Out of memory.");
        goto done;
    }
    fp = fopen(argv[3], "wb");
    if (!fp || fwrite(out, 1, out_size, fp) != out_size || fclose(fp) != 0) {
        fprintf(stderr, "bpslay: Cannot write the result.\n");
        goto done;
    }
    printf("%s %lu %lu %08lX %lu %lu %lu %lu\n", patch_format_name(facts.format), (unsigned long)facts.source_size,
           (unsigned long)facts.target_size, (unsigned long)lay.crc32, (unsigned long)facts.counts[PATCH_SOURCE_READ],
           (unsigned long)facts.counts[PATCH_TARGET_READ], (unsigned long)facts.counts[PATCH_SOURCE_COPY],
           (unsigned long)facts.counts[PATCH_TARGET_COPY]);
    status = 0;
done:
    free(patch);
    free(image);
    free(out);
    return status;
}
