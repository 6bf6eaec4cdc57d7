/* The archive worker's program: one floppy image in a format that only
 * libdsk reads, turned into what a raw image holds, for the web edition.
 * The formats that quobrant reads itself (ImageDisk, TeleDisk, CopyQM,
 * DSK, ...) never come here: the program reads those images itself, as on
 * the command line. It runs in a worker of its own, a fresh instance per
 * image, so that a damaged image can end only that.
 *
 *   decode IMAGE RAW FLAGS MAP INFO [expanded]
 *
 * Exit status 0: RAW holds the volume's 512-byte sectors in DOS's logical
 * order, FLAGS one byte per sector (1: it could not be read when the disk
 * was imaged, and RAW holds zeros there), MAP, when a sector could not be
 * read, the GNU ddrescue map of RAW that says which (the program is given
 * it with --map, and meets a data error there as it does natively), INFO
 * the format's name for people. Exit status 3: IMAGE is no archive image
 * (libdsk took it for raw bytes): read it as a raw image. Exit status 4:
 * an archive image that cannot be used; INFO says what it is and why.
 * Exit status 5: IMAGE is squeezed, and RAW holds what was squeezed, for
 * the page to give the program (or, with "expanded", to this program
 * again: then it is not expanded a second time).
 *
 * libdsk reads the formats, and every error it reports flags the sector;
 * the names for people come from the program's own table
 * (src/dos/images/archive_formats.h). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libdsk.h"

enum { sector_bytes = 512, most_sectors = 6144 /* 3 MB: a 2.88 MB floppy and a few tracks more */ };

/* The program's table (archive_formats.h) and its unsqueezer
 * (quobrant_unsqueeze.cpp). The table's answers are NULL for a key it does
 * not know. */
const char *quobrant_format_name(const char *key);
const char *quobrant_format_article(const char *key);
int quobrant_named_as_cfi(const char *path);
int quobrant_unsqueeze(const char *image_path, const char *expanded_path, char *why, size_t size);

static int say(const char *info_path, const char *text, int status) {
	FILE *info = fopen(info_path, "w");
	if (info) {
		fputs(text, info);
		fclose(info);
	}
	return status;
}

/* The map of a volume of count sectors whose flags say which could not be
 * read: each such run a bad-sector block ('-'), every other run finished
 * ('+'), the blocks covering the whole image, since bytes that no block
 * covers count as not rescued. */
static int write_map(const char *map_path, const unsigned char *flags, unsigned long count) {
	FILE *map = fopen(map_path, "w");
	unsigned long start = 0, at;
	if (!map) return 0;
	fputs("# Rescue map of the sectors that libdsk could not read in the archive image\n"
	      "# current_pos  current_status  current_pass\n0x00000000     +               1\n"
	      "#      pos        size  status\n", map);
	for (at = 1; at <= count; at++) {
		if (at < count && flags[at] == flags[start]) continue;
		fprintf(map, "0x%08lX  0x%08lX  %c\n", start * sector_bytes, (at - start) * sector_bytes, flags[start] ? '-' : '+');
		start = at;
	}
	return fclose(map) == 0;
}

int main(int argc, char **argv) {
	DSK_PDRIVER drive = NULL;
	DSK_GEOMETRY geometry;
	char text[256], image[128];
	char format[64];
	unsigned long count, sector, unreadable = 0;
	FILE *raw, *flags;
	unsigned char buffer[sector_bytes];
	unsigned char *flag;

	if (argc != 6 && argc != 7) return 2;
	if (argc == 6) {
		const int squeezed = quobrant_unsqueeze(argv[1], argv[2], text, sizeof text);
		if (squeezed == 1) return 5;
		if (squeezed == 4) return say(argv[5], text, 4);
		if (squeezed != 0) return 2;
	}
	if (dsk_open(&drive, argv[1], NULL, NULL) != DSK_ERR_OK || drive == NULL)
		return say(argv[5], "an image that libdsk cannot open", 4);
	if (strcmp(dsk_drvname(drive), "raw") == 0) {
		dsk_close(&drive);
		/* CFI has no signature: libdsk never finds it from the content,
		 * and the name is all there is to go by, as on the command line. */
		if (!quobrant_named_as_cfi(argv[1])) return 3;
		if (dsk_open(&drive, argv[1], "cfi", NULL) != DSK_ERR_OK || drive == NULL) {
			snprintf(image, sizeof image, "%s %s image", quobrant_format_article("cfi"), quobrant_format_name("cfi"));
			snprintf(text, sizeof text, "%s that cannot be read", image);
			return say(argv[5], text, 4);
		}
	}
	/* A driver that the table does not name goes by libdsk's description. */
	const char *named = quobrant_format_name(dsk_drvname(drive));
	const char *article = quobrant_format_article(dsk_drvname(drive));
	snprintf(format, sizeof format, "%s", named ? named : dsk_drvdesc(drive));
	snprintf(image, sizeof image, "%s %s image", article ? article : strchr("AEIOU", format[0]) ? "an" : "a", format);
	if (dsk_getgeom(drive, &geometry) != DSK_ERR_OK) {
		snprintf(text, sizeof text, "%s whose disk layout cannot be found", image);
		dsk_close(&drive);
		return say(argv[5], text, 4);
	}
	if (geometry.dg_secsize != sector_bytes) {
		snprintf(text, sizeof text, "%s with %lu-byte sectors: quobrant reads DOS disks of 512-byte sectors", image,
		         (unsigned long)geometry.dg_secsize);
		dsk_close(&drive);
		return say(argv[5], text, 4);
	}
	count = (unsigned long)geometry.dg_cylinders * geometry.dg_heads * geometry.dg_sectors;
	if (count == 0 || count > most_sectors) {
		snprintf(text, sizeof text, "%s of %lu KB: quobrant reads archive images of floppy disks, up to 3072 KB", image, count / 2);
		dsk_close(&drive);
		return say(argv[5], text, 4);
	}
	raw = fopen(argv[2], "wb");
	flags = fopen(argv[3], "wb");
	flag = calloc(count, 1);
	if (!raw || !flags || !flag) return 2;
	for (sector = 0; sector < count; sector++) {
		flag[sector] = dsk_lread(drive, &geometry, buffer, (dsk_lsect_t)sector) != DSK_ERR_OK;
		if (flag[sector]) memset(buffer, 0, sizeof buffer);
		unreadable += flag[sector];
		fwrite(buffer, 1, sizeof buffer, raw);
	}
	dsk_close(&drive);
	fwrite(flag, 1, count, flags);
	if (fclose(raw) != 0 || fclose(flags) != 0) return 2;
	if (unreadable && !write_map(argv[4], flag, count)) return 2;
	free(flag);
	return say(argv[5], format, 0);
}
