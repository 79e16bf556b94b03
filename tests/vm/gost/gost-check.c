/* User-space check of the cipher core: reads lines "e|d KEYHEX BLOCKSHEX" on standard input
 * and prints the result of each in hexadecimal (ECB, one line per input line). */
#include <stdio.h>
#include <stdlib.h>
#include "gost28147.h"

static int unhex(const char *s, gost_u8 *out, size_t n)
{
	size_t i;

	for (i = 0; i < n; i++) {
		unsigned int v;

		if (sscanf(s + 2 * i, "%2x", &v) != 1)
			return -1;
		out[i] = (gost_u8)v;
	}
	return s[2 * n] == '\0' ? 0 : -1;
}

int main(void)
{
	static struct gost_tables tb;
	char op[2], khex[65], dhex[4097];
	gost_u8 key[GOST_KEY_SIZE], data[2048], out[GOST_BLOCK_SIZE];
	struct gost_key k;

	gost_init_tables(&tb);
	while (scanf("%1s %64s %4096s", op, khex, dhex) == 3) {
		size_t n = strlen(dhex) / 2, i, j;

		if (strlen(khex) != 64 || unhex(khex, key, GOST_KEY_SIZE) || n % GOST_BLOCK_SIZE ||
		    unhex(dhex, data, n)) {
			fprintf(stderr, "bad input line\n");
			return 2;
		}
		gost_set_key(&k, key);
		for (i = 0; i < n; i += GOST_BLOCK_SIZE) {
			gost_crypt_block(&tb, &k, op[0] == 'd', out, data + i);
			for (j = 0; j < GOST_BLOCK_SIZE; j++)
				printf("%02x", out[j]);
		}
		printf("\n");
	}
	return 0;
}
