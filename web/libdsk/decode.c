/* The archive worker's program: one floppy image in a format that libdsk
 * reads (ImageDisk, TeleDisk, CopyQM, DSK, ...) turned into what a raw
 * image holds, for the web edition. It runs in a worker of its own, a
 * fresh instance per image, so that a damaged image can end only that.
 *
 *   decode IMAGE RAW FLAGS INFO
 *
 * Exit status 0: RAW holds the volume's 512-byte sectors in DOS's logical
 * order, FLAGS one byte per sector (1: it could not be read when the disk
 * was imaged, and RAW holds zeros there), INFO the format's name for
 * people. Exit status 3: IMAGE is no archive image (libdsk took it for raw
 * bytes): read it as a raw image. Exit status 4: an archive image that
 * cannot be used; INFO says what it is and why.
 *
 * The formats that quobrant reads itself (ImageDisk, TeleDisk, CopyQM,
 * DSK, ...), squeezed or not, are read by its own readers
 * (own_formats.cpp), as the command line reads them; libdsk reads the
 * others, and every error it reports flags the sector. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libdsk.h"

enum { sector_bytes = 512, most_sectors = 6144 /* 3 MB: a 2.88 MB floppy and a few tracks more */ };

/* The formats by libdsk's driver name, as people know them. */
static const char *format_name(DSK_PDRIVER drive) {
	static const char *const names[][2] = {
		{"imd", "ImageDisk"}, {"tele", "TeleDisk"}, {"tdlzh", "TeleDisk"}, {"copyqm", "CopyQM"},
		{"ldbs", "LDBS"}, {"qrst", "QRST"}, {"dsk", "DSK"}, {"edsk", "EDSK"}, {"apridisk", "ApriDisk"},
		{"sap", "SAP"}, {"ydsk", "YDSK"}, {"cfi", "CFI"},
	};
	const char *driver = dsk_drvname(drive);
	size_t i;
	for (i = 0; i < sizeof names / sizeof names[0]; i++)
		if (strcmp(driver, names[i][0]) == 0) return names[i][1];
	return dsk_drvdesc(drive);
}

/* A name that ends in ".cfi", in any case. */
static int named_as_cfi(const char *path) {
	const size_t length = strlen(path);
	const char *end = path + length - 4;
	return length > 4 && end[0] == '.' && (end[1] | 0x20) == 'c' && (end[2] | 0x20) == 'f' && (end[3] | 0x20) == 'i';
}

/* own_formats.cpp: the same answers for the formats that quobrant reads
 * itself; -1 for any other file. */
int decode_own_format(const char *image, const char *raw, const char *flags, const char *info);

static const char *article(const char *name) { return strchr("AEIOU", name[0]) ? "an" : "a"; }

static int say(const char *info_path, const char *text, int status) {
	FILE *info = fopen(info_path, "w");
	if (info) {
		fputs(text, info);
		fclose(info);
	}
	return status;
}

int main(int argc, char **argv) {
	DSK_PDRIVER drive = NULL;
	DSK_GEOMETRY geometry;
	char text[256];
	const char *format;
	unsigned long count, sector;
	FILE *raw, *flags;
	unsigned char buffer[sector_bytes];

	if (argc != 5) return 2;
	{
		const int own = decode_own_format(argv[1], argv[2], argv[3], argv[4]);
		if (own >= 0) return own;
	}
	if (dsk_open(&drive, argv[1], NULL, NULL) != DSK_ERR_OK || drive == NULL)
		return say(argv[4], "an image that libdsk cannot open", 4);
	if (strcmp(dsk_drvname(drive), "raw") == 0) {
		dsk_close(&drive);
		/* CFI has no signature: libdsk never finds it from the content,
		 * and the name is all there is to go by, as on the command line. */
		if (!named_as_cfi(argv[1])) return 3;
		if (dsk_open(&drive, argv[1], "cfi", NULL) != DSK_ERR_OK || drive == NULL)
			return say(argv[4], "a CFI image that cannot be read", 4);
	}
	format = format_name(drive);
	if (dsk_getgeom(drive, &geometry) != DSK_ERR_OK) {
		snprintf(text, sizeof text, "%s %s image whose disk layout cannot be found", article(format), format);
		dsk_close(&drive);
		return say(argv[4], text, 4);
	}
	if (geometry.dg_secsize != sector_bytes) {
		snprintf(text, sizeof text, "%s %s image with %lu-byte sectors: quobrant reads DOS disks of 512-byte sectors",
		         article(format), format, (unsigned long)geometry.dg_secsize);
		dsk_close(&drive);
		return say(argv[4], text, 4);
	}
	count = (unsigned long)geometry.dg_cylinders * geometry.dg_heads * geometry.dg_sectors;
	if (count == 0 || count > most_sectors) {
		snprintf(text, sizeof text, "%s %s image of %lu KB: quobrant reads archive images of floppy disks, up to 3072 KB",
		         article(format), format, count / 2);
		dsk_close(&drive);
		return say(argv[4], text, 4);
	}
	raw = fopen(argv[2], "wb");
	flags = fopen(argv[3], "wb");
	if (!raw || !flags) return 2;
	for (sector = 0; sector < count; sector++) {
		const int bad = dsk_lread(drive, &geometry, buffer, (dsk_lsect_t)sector) != DSK_ERR_OK;
		if (bad) memset(buffer, 0, sizeof buffer);
		fwrite(buffer, 1, sizeof buffer, raw);
		fputc(bad, flags);
	}
	dsk_close(&drive);
	if (fclose(raw) != 0 || fclose(flags) != 0) return 2;
	return say(argv[4], format, 0);
}
