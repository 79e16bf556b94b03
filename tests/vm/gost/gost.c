// SPDX-License-Identifier: GPL-2.0-only
/*
 * GOST 28147-89 block cipher for the kernel's crypto API, CryptoPro-A parameter set, under
 * the name "gost": the cipher the product's kernels provide for disk encryption, so that
 * cryptsetup's "gost-ecb" resolves to ecb(gost) in dm-crypt and through AF_ALG.
 * For the test machines only. The module checks itself against published vectors when it
 * loads and refuses to load on a mismatch.
 */
#include <linux/module.h>
#include <linux/init.h>
#include <linux/crypto.h>
#include <crypto/algapi.h>

#include "gost28147.h"

static struct gost_tables gost_tables;

static int gost_setkey(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	if (keylen != GOST_KEY_SIZE)
		return -EINVAL;
	gost_set_key(crypto_tfm_ctx(tfm), key);
	return 0;
}

static void gost_encrypt(struct crypto_tfm *tfm, u8 *out, const u8 *in)
{
	gost_crypt_block(&gost_tables, crypto_tfm_ctx(tfm), 0, out, in);
}

static void gost_decrypt(struct crypto_tfm *tfm, u8 *out, const u8 *in)
{
	gost_crypt_block(&gost_tables, crypto_tfm_ctx(tfm), 1, out, in);
}

static struct crypto_alg gost_alg = {
	.cra_name = "gost",
	.cra_driver_name = "gost-generic",
	.cra_priority = 100,
	.cra_flags = CRYPTO_ALG_TYPE_CIPHER,
	.cra_blocksize = GOST_BLOCK_SIZE,
	.cra_ctxsize = sizeof(struct gost_key),
	.cra_module = THIS_MODULE,
	.cra_u = {
		.cipher = {
			.cia_min_keysize = GOST_KEY_SIZE,
			.cia_max_keysize = GOST_KEY_SIZE,
			.cia_setkey = gost_setkey,
			.cia_encrypt = gost_encrypt,
			.cia_decrypt = gost_decrypt,
		},
	},
};

/* The OpenSSL GOST engine's CFB test of paramset A (key 0123456789ABCDEF four times):
 * encryptions of the IV (zero) and of the following cipher blocks. */
static const struct {
	u8 in[GOST_BLOCK_SIZE];
	u8 out[GOST_BLOCK_SIZE];
} gost_vectors[] = {
	{ { 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 },
	  { 0x53, 0x9c, 0x75, 0x0c, 0x10, 0xf0, 0xad, 0xc3 } },
	{ { 0x07, 0xf4, 0x10, 0x2c, 0x61, 0x85, 0xc4, 0xa0 },
	  { 0xf5, 0x47, 0x0c, 0x54, 0xf4, 0x8d, 0x25, 0xe9 } },
	{ { 0x9e, 0x67, 0x6e, 0x26, 0x9b, 0xfa, 0x4b, 0xc9 },
	  { 0xa3, 0xb0, 0x1d, 0x55, 0xfb, 0x1e, 0xea, 0xeb } },
	{ { 0xc5, 0xdf, 0x65, 0x75, 0x91, 0x6b, 0x87, 0x9b },
	  { 0xa2, 0x1a, 0xe6, 0x4c, 0x47, 0xf7, 0xce, 0x12 } },
	{ { 0xd1, 0x3a, 0x89, 0x3a, 0x22, 0x85, 0xee, 0x66 },
	  { 0xf8, 0x75, 0x5c, 0xb2, 0x8e, 0x00, 0x48, 0x7d } },
};

static int gost_selftest(void)
{
	static const u8 pattern[8] = { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef };
	u8 keybytes[GOST_KEY_SIZE], buf[GOST_BLOCK_SIZE];
	struct gost_key key;
	unsigned int i;

	for (i = 0; i < GOST_KEY_SIZE; i++)
		keybytes[i] = pattern[i % 8];
	gost_set_key(&key, keybytes);
	for (i = 0; i < ARRAY_SIZE(gost_vectors); i++) {
		gost_crypt_block(&gost_tables, &key, 0, buf, gost_vectors[i].in);
		if (memcmp(buf, gost_vectors[i].out, GOST_BLOCK_SIZE))
			return -EINVAL;
		gost_crypt_block(&gost_tables, &key, 1, buf, gost_vectors[i].out);
		if (memcmp(buf, gost_vectors[i].in, GOST_BLOCK_SIZE))
			return -EINVAL;
	}
	return 0;
}

static int __init gost_mod_init(void)
{
	gost_init_tables(&gost_tables);
	if (gost_selftest()) {
		pr_err("gost: self-test against the CryptoPro-A vectors failed\n");
		return -EINVAL;
	}
	pr_info("gost: GOST 28147-89 (CryptoPro-A) registered, self-test passed\n");
	return crypto_register_alg(&gost_alg);
}

static void __exit gost_mod_exit(void)
{
	crypto_unregister_alg(&gost_alg);
}

module_init(gost_mod_init);
module_exit(gost_mod_exit);

MODULE_LICENSE("GPL v2");
MODULE_DESCRIPTION("GOST 28147-89 block cipher, CryptoPro-A parameter set (test machines)");
MODULE_ALIAS_CRYPTO("gost");
MODULE_ALIAS_CRYPTO("gost-generic");
