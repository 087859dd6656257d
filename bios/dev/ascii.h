/*
 * ASCII upper case for the pure modules (iso9660.c, syscnf.c) that are also
 * compiled for the host and so cannot use the kernel's toupper.
 */
#ifndef BIOS_DEV_ASCII_H
#define BIOS_DEV_ASCII_H

static inline char dev_ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

#endif
