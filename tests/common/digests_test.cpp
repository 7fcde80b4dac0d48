#include "common/digests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

TEST(Digests, KnownVectors) {
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // Bytes after a NUL count too.
    EXPECT_NE(Md5Hex(std::string("a\0b", 3)), Md5Hex("a"));
    EXPECT_EQ(Md5Digest("abc")[0], 0x90);
    EXPECT_EQ(ToHex(std::string("\x00\xff\x10", 3)), "00ff10");
    // The form openssl prints fingerprints in, from either case.
    EXPECT_EQ(FingerprintText("00ff10"), "00:FF:10");
    EXPECT_EQ(FingerprintText("AbCd"), "AB:CD");
    EXPECT_EQ(FingerprintText(""), "");
}

TEST(Crypt, KnownVectors) {
    struct Case {
        const char *password, *salt, *result;
    } cases[] = {
        {"test", "aa", "aaqPiZY5xR5l."},
        {"password", "ab", "abJnggxhB/yWI"},
        {"password12345", "ab", "abJnggxhB/yWI"}, // only 8 characters count
        {"password", "$1$saltstri", "$1$saltstri$qQY4WxjABChYG1ccLpfkz/"},
        {"Hello world!", "$1$saltstring", "$1$saltstri$YMyguxXMBpd2TEZ.vS/3q1"},
        {"", "$1$abcdefgh", "$1$abcdefgh$M55TzYaaccxVGbptZWaxX/"},
        {"x", "$1$ab", "$1$ab$e2KlfqG5YBMTjSz7XF.Eu1"},
        {"pw", "$1$a$b", "$1$a$Slr4opLRbq0iJ7N2AZjfg/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnixCrypt(c.password, c.salt), c.result) << c.password << " " << c.salt;
        // A stored result is its own salt.
        EXPECT_EQ(UnixCrypt(c.password, c.result), c.result) << c.password;
    }
    EXPECT_EQ(Md5Crypt("password", "saltstri"), "$1$saltstri$qQY4WxjABChYG1ccLpfkz/");
    EXPECT_NE(UnixCrypt("wrong", "abJnggxhB/yWI"), "abJnggxhB/yWI");
    // "$1$" alone is too short to choose MD5 and is taken as a DES salt.
    EXPECT_EQ(UnixCrypt("pw", "$1$").size(), 13u);
    EXPECT_EQ(DesCrypt("pw", "a"), "");
    EXPECT_EQ(DesCrypt("pw", "\xC3\xA9"), "");
}

TEST(Crypt, NewSaltsAreDecimalAndRandom) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string hash = UnixCrypt("secret");
        ASSERT_TRUE(hash.starts_with("$1$")) << hash;
        size_t dollar = hash.find('$', 3);
        ASSERT_NE(dollar, std::string::npos);
        std::string salt = hash.substr(3, dollar - 3);
        EXPECT_GE(salt.size(), 4u);
        EXPECT_LE(salt.size(), 8u);
        EXPECT_EQ(salt.find_first_not_of("0123456789"), std::string::npos) << salt;
        EXPECT_EQ(hash.size(), 3 + salt.size() + 1 + 22);
        EXPECT_EQ(UnixCrypt("secret", hash), hash);
        seen.insert(salt);
    }
    EXPECT_GT(seen.size(), 15u);
}

TEST(Base64, EncodeDecodeVectors) {
    // RFC 4648 test vectors.
    const char* plain[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
    const char* coded[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(EncodeBase64(plain[i]), coded[i]);
        EXPECT_EQ(DecodeBase64(coded[i]), plain[i]);
        EXPECT_EQ(EncodeBase64Buffer(plain[i]), coded[i]);
        EXPECT_EQ(DecodeBase64Buffer(coded[i]), plain[i]);
    }
    std::string binary("\x00\xff\xfe\x80\x01", 5);
    EXPECT_EQ(DecodeBase64(EncodeBase64(binary)), binary);
    // Short last groups are completed with '='.
    EXPECT_EQ(DecodeBase64("YWI"), "ab");
    EXPECT_EQ(DecodeBase64("YQ"), "a");
    // Characters outside the alphabet count as zero bits.
    EXPECT_EQ(DecodeBase64("Y!=="), std::string("`", 1));
}

TEST(Base64, Values) {
    EXPECT_EQ(EncodeBase64Value("ab"), "{BASE64}YWI=");
    struct Case {
        const char *value, *decoded;
    } cases[] = {
        {"{base64}YWI=", "ab"},        {"{BASE64}YWI=", "ab"}, {"{Base64}", ""}, {"plain", "plain"}, {"", ""},
        {"{BASE6}YWI=", "{BASE6}YWI="}};
    for (const Case& c : cases)
        EXPECT_EQ(DecodeBase64Value(c.value), c.decoded) << c.value;
    std::string text = "Line 1\r\n<b>&\xC3\xA9";
    EXPECT_EQ(DecodeBase64Value(EncodeBase64Value(text)), text);
}

TEST(Encodings, Md5HexToBase64AndHexEscapes) {
    EXPECT_EQ(Md5HexToBase64("d41d8cd98f00b204e9800998ecf8427e"), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(Md5HexToBase64("D41D8CD98F00B204E9800998ECF8427E"), "1B2M2Y8AsgTpgAmY7PhCfg==");
    struct Case {
        const char *in, *out;
    } cases[] = {{"a=3Db=", "a=b"}, {"=41=42", "AB"},   {"caf=C3=a9", "caf\xC3\xA9"},
                 {"x=4", "x"},      {"plain", "plain"}, {"", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(DecodeHexEscapes(c.in), c.out) << c.in;
}

TEST(Random, ValuesAreInRangeAndDiffer) {
    EXPECT_EQ(RandomHex(16).size(), 32u);
    EXPECT_NE(RandomHex(16), RandomHex(16));
    std::set<uint64_t> seen;
    for (int i = 0; i < 1000; ++i) {
        uint64_t n = RandomNumber(10);
        ASSERT_LT(n, 10u);
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_EQ(RandomNumber(1), 0u);
    EXPECT_THROW(RandomNumber(0), std::invalid_argument);
}

TEST(Crypt, ManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 20; ++j) {
                if (UnixCrypt("password", "$1$saltstri") != "$1$saltstri$qQY4WxjABChYG1ccLpfkz/" ||
                    UnixCrypt("password", "ab") != "abJnggxhB/yWI")
                    ++wrong;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}
