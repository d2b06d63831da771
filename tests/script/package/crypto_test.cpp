// Known-answer vectors of the primitives, from their published definitions
// (the Argon2id one was made once with the reference implementation).
#include "script/package/crypto.h"

#include <gtest/gtest.h>

#include "package_test_util.h"
#include "script/package/certificate.h"

namespace tarn::pkg {
namespace {

using testing::tohex;
using testing::unhex;

// The length is passed along because key bytes may be zero, which would end a C string early.
Secret secretOf(std::string_view hex) {
  std::string bytes = unhex(hex);
  return Secret(bytes.data(), bytes.size());
}

TEST(PackageCrypto, Ed25519MatchesRfc8032) {
  struct Case {
    const char* seed;
    const char* publicKey;
    const char* message;
    const char* signature;
  };
  // The messages are 0, 1 and 2 bytes long, written in hex like the rest.
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
       "f9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0"
       "f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f76098"
       "4dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    // The 64-byte secret key is the 32-byte seed followed by the 32-byte public key, which is why
    // the checks below cut it at 32.
    Secret secretKey = ed25519SecretKey(secretOf(c.seed));
    ASSERT_EQ(secretKey.size(), kSecretKeyBytes);
    EXPECT_EQ(tohex(secretKey.view().substr(0, 32)), c.seed);
    EXPECT_EQ(tohex(secretKey.view().substr(32)), c.publicKey);
    // Gets the whole 64-byte key, not just the seed, and must agree with the public half stored in
    // it.
    EXPECT_EQ(tohex(ed25519PublicKeyOfSeed(secretKey)), c.publicKey);
    std::string message = unhex(c.message);
    std::string signature = ed25519Sign(message, secretKey);
    // Ed25519 draws no random numbers when signing, so the signature can be compared byte for
    // byte.
    EXPECT_EQ(tohex(signature), c.signature);
    EXPECT_TRUE(ed25519Verify(signature, message, unhex(c.publicKey)));
    // One flipped bit is enough to be refused. The local signature is spoilt from here on, so the
    // check with a longer message decodes the vector again; otherwise it would fail for the wrong
    // reason.
    signature[5] ^= 1;
    EXPECT_FALSE(ed25519Verify(signature, message, unhex(c.publicKey)));
    EXPECT_FALSE(ed25519Verify(unhex(c.signature), message + "x", unhex(c.publicKey)));
  }
}

TEST(PackageCrypto, HashesMatchTheirDefinitions) {
  // RFC 7693, appendix A.
  EXPECT_EQ(tohex(blake2b("abc", 64)),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d"
            "5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  // The 32-byte digest is its own function, not a cut 64-byte one.
  EXPECT_EQ(tohex(blake2b("", 32)),
            "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
  // FIPS 180-4 examples.
  EXPECT_EQ(tohex(sha512("abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3"
            "c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  // This message has 56 bytes and, with its padding, still fits one 128-byte block of SHA-512.
  EXPECT_EQ(tohex(sha512("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3"
            "bea57789ca031ad85c7a71dd70354ec631238ca3445");
}

TEST(PackageCrypto, XChaCha20Poly1305MatchesThePublishedVector) {
  Secret key = secretOf("80843d7cfac1582c4b10a3d91a15ca33626c820eb794b6c91c3c1e49eaad21a3");
  // XChaCha20 takes a 24-byte nonce, here the bytes 0x40 to 0x57.
  std::string nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
  std::string associated = unhex("50515253c0c1c2c3c4c5c6c7");
  std::string plain = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip "
                      "for the future, sunscreen would be it.";
  const char* cipherHex =
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4e"
      "da7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2"
      "383565d3fff921f9664c97637da9768812f615c68b13b52e";
  Sealed sealed = seal(plain, associated, nonce, key);
  // The cipher text is exactly as long as the plain text. The 16-byte tag is returned separately
  // and has to be stored with it.
  EXPECT_EQ(tohex(sealed.cipher), cipherHex);
  EXPECT_EQ(tohex(sealed.mac), "c0875924c1c7987947deafd8780acf49");

  // The output is written through a bare pointer, so the buffer must already have the size of the
  // cipher text.
  std::string out(sealed.cipher.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  ASSERT_TRUE(open(sealed.cipher, sealed.mac, associated, nonce, key, o));
  EXPECT_EQ(out, plain);
  // Each of the four inputs is authenticated.
  std::string badMac = sealed.mac;
  badMac[0] ^= 1;
  // Byte 23 is the last one of the nonce, so a nonce cut short inside the function would show up
  // here.
  std::string badNonce = nonce;
  badNonce[23] ^= 1;
  std::string badCipher = sealed.cipher;
  badCipher[40] ^= 1;
  EXPECT_FALSE(open(sealed.cipher, badMac, associated, nonce, key, o));
  EXPECT_FALSE(open(sealed.cipher, sealed.mac, associated, badNonce, key, o));
  EXPECT_FALSE(open(badCipher, sealed.mac, associated, nonce, key, o));
  EXPECT_FALSE(open(sealed.cipher, sealed.mac, "other", nonce, key, o));
}

TEST(PackageCrypto, PasswordKeyIsArgon2idWithOneLane) {
  // Made with the reference implementation's command:
  //   printf 'correct horse battery staple' |
  //     argon2 'Tarn salt 16 byt' -id -t 3 -m 16 -p 1 -l 32
  Secret key = passwordKey("correct horse battery staple", "Tarn salt 16 byt");
  EXPECT_EQ(tohex(key.view()), "f4db39f20e9ef775382e547eee4b90bca25f7320a55b0be1a45cb336abcd4cad");
}

TEST(PackageCrypto, SecretsAreWipedWhenCleared) {
  Secret s(4);
  s.data()[0] = 7;
  // Moving hands the bytes over and must leave the source empty, so that a single object is left
  // to wipe them. Reading the moved-from object below is part of the test.
  Secret moved = std::move(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(moved.size(), 4u);
  EXPECT_EQ(moved.data()[0], 7);
  moved.clear();
  EXPECT_TRUE(moved.empty());

  // Seven characters fit the buffer that common standard libraries keep inside the string object.
  // A longer password would live on the heap, where the pointer taken here might no longer be
  // valid after the wipe.
  std::string password = "hunter2";
  const char* buffer = password.data();
  wipe(password);
  EXPECT_TRUE(password.empty());
  // The small-text buffer stays in place, so its old bytes can be looked at.
  EXPECT_EQ(std::string(buffer, 7), std::string(7, '\0'));
}

} // namespace
} // namespace tarn::pkg
