/* SPDX-License-Identifier: Apache-2.0 OR GPL-2.0-only
 * GOST 28147-89 block cipher (64-bit block, 256-bit key) with the CryptoPro-A parameter
 * set (id-Gost28147-89-CryptoPro-A-ParamSet, 1.2.643.2.2.31.1), as the product's kernels
 * carry it under the name "gost". Shared by the kernel module and the user-space check.
 *
 * Conventions (those of the CryptoPro implementations and libgcrypt): the key is eight
 * little-endian 32-bit words K0..K7; a block is two little-endian words N1 (bytes 0-3) and
 * N2 (bytes 4-7); the output block is N2 || N1 after the last round. */
#ifndef GOST28147_H
#define GOST28147_H

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/string.h>
typedef u32 gost_u32;
typedef u8 gost_u8;
#else
#include <stdint.h>
#include <string.h>
typedef uint32_t gost_u32;
typedef uint8_t gost_u8;
#endif

#define GOST_BLOCK_SIZE 8
#define GOST_KEY_SIZE 32

/* The eight substitution nodes; node i replaces bits 4i..4i+3 of the round value. */
static const gost_u8 gost_cpa_sbox[8][16] = {
	{ 0x9, 0x6, 0x3, 0x2, 0x8, 0xB, 0x1, 0x7, 0xA, 0x4, 0xE, 0xF, 0xC, 0x0, 0xD, 0x5 },
	{ 0x3, 0x7, 0xE, 0x9, 0x8, 0xA, 0xF, 0x0, 0x5, 0x2, 0x6, 0xC, 0xB, 0x4, 0xD, 0x1 },
	{ 0xE, 0x4, 0x6, 0x2, 0xB, 0x3, 0xD, 0x8, 0xC, 0xF, 0x5, 0xA, 0x0, 0x7, 0x1, 0x9 },
	{ 0xE, 0x7, 0xA, 0xC, 0xD, 0x1, 0x3, 0x9, 0x0, 0x2, 0xB, 0x4, 0xF, 0x8, 0x5, 0x6 },
	{ 0xB, 0x5, 0x1, 0x9, 0x8, 0xD, 0xF, 0x0, 0xE, 0x4, 0x2, 0x3, 0xC, 0x7, 0xA, 0x6 },
	{ 0x3, 0xA, 0xD, 0xC, 0x1, 0x2, 0x0, 0xB, 0x7, 0x5, 0x9, 0x4, 0x8, 0xF, 0xE, 0x6 },
	{ 0x1, 0xD, 0x2, 0x9, 0x7, 0xA, 0x6, 0x0, 0x8, 0xC, 0x4, 0x5, 0xF, 0x3, 0xB, 0xE },
	{ 0xB, 0xA, 0xF, 0x5, 0x0, 0xC, 0xE, 0x8, 0x6, 0x2, 0x3, 0x9, 0x1, 0x7, 0xD, 0x4 },
};

/* Byte-wide tables: table[j][b] is the substitution of byte j (nodes 2j and 2j+1) of the
 * round value, already rotated left by 11 bits. */
struct gost_tables {
	gost_u32 t[4][256];
};

struct gost_key {
	gost_u32 k[8];
};

static inline gost_u32 gost_rol32(gost_u32 x, unsigned int n)
{
	return (x << n) | (x >> (32 - n));
}

static inline gost_u32 gost_get_le32(const gost_u8 *p)
{
	return (gost_u32)p[0] | (gost_u32)p[1] << 8 | (gost_u32)p[2] << 16 | (gost_u32)p[3] << 24;
}

static inline void gost_put_le32(gost_u8 *p, gost_u32 v)
{
	p[0] = (gost_u8)v;
	p[1] = (gost_u8)(v >> 8);
	p[2] = (gost_u8)(v >> 16);
	p[3] = (gost_u8)(v >> 24);
}

static inline void gost_init_tables(struct gost_tables *tb)
{
	unsigned int j, b;

	for (j = 0; j < 4; j++)
		for (b = 0; b < 256; b++) {
			gost_u32 v = (gost_u32)gost_cpa_sbox[2 * j][b & 0xF] << (8 * j) |
				     (gost_u32)gost_cpa_sbox[2 * j + 1][b >> 4] << (8 * j + 4);
			tb->t[j][b] = gost_rol32(v, 11);
		}
}

static inline void gost_set_key(struct gost_key *key, const gost_u8 *in)
{
	unsigned int i;

	for (i = 0; i < 8; i++)
		key->k[i] = gost_get_le32(in + 4 * i);
}

static inline gost_u32 gost_f(const struct gost_tables *tb, gost_u32 x)
{
	return tb->t[0][x & 0xFF] ^ tb->t[1][(x >> 8) & 0xFF] ^
	       tb->t[2][(x >> 16) & 0xFF] ^ tb->t[3][x >> 24];
}

/* 32 rounds; the round key of round r is k[order(r)]. */
static inline void gost_crypt_block(const struct gost_tables *tb, const struct gost_key *key,
				    int decrypt, gost_u8 *out, const gost_u8 *in)
{
	gost_u32 n1 = gost_get_le32(in), n2 = gost_get_le32(in + 4), t;
	unsigned int r, idx;

	for (r = 0; r < 32; r++) {
		if (!decrypt)
			idx = r < 24 ? r % 8 : 7 - r % 8;
		else
			idx = r < 8 ? r : 7 - r % 8;
		t = n1;
		n1 = n2 ^ gost_f(tb, n1 + key->k[idx]);
		n2 = t;
	}
	/* Undo the swap of the last round: the output is N2 || N1. */
	gost_put_le32(out, n2);
	gost_put_le32(out + 4, n1);
}

#endif
