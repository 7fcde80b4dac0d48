#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Digests (OpenSSL), crypt(3) forms, base64 and hex, and the project's one
// source of random values.

std::array<unsigned char, 16> Md5Digest(std::string_view data);
std::string Md5Hex(std::string_view data); // 32 lower-case hex digits
std::array<unsigned char, 20> Sha1Digest(std::string_view data);
std::string Sha1Hex(std::string_view data); // 40 lower-case hex digits
// The same of a file's content, read in pieces; "" when it cannot be read.
std::string Sha1HexOfFile(const std::filesystem::path& path);

// Password hash in crypt(3) form. A salt of at least 4 characters beginning
// with "$1$" selects the MD5 crypt, one beginning with another "$" form
// ("$6$" SHA-512, "$y$" yescrypt...) the C library's crypt, any other the DES
// crypt (first two characters); "" when the library knows no such form. An
// empty salt makes a new MD5 one. A stored result is a valid
// salt for itself, so UnixCrypt(password, stored) == stored checks a password.
std::string UnixCrypt(std::string_view password, std::string_view salt = {});
// "$1$" salt "$" and 22 characters; the salt may come with or without its
// "$1$" prefix and counts up to 8 characters before any '$'.
std::string Md5Crypt(std::string_view password, std::string_view salt);
// The 2 salt characters and 11 more (13 in all).
std::string DesCrypt(std::string_view password, std::string_view salt);

// Base64 with '=' padding and no line breaks.
std::string EncodeBase64(std::string_view data);
// Groups of 4 (a short last group completed with '='); characters outside the
// alphabet count as zero bits; only the last group's padding is subtracted.
std::string DecodeBase64(std::string_view text);
// "{BASE64}" + EncodeBase64(data).
std::string EncodeBase64Value(std::string_view data);
// Decodes a "{BASE64}" value (prefix in any case); any other value is
// returned unchanged, so hand-edited plain values load too.
std::string DecodeBase64Value(std::string_view value);
// Same text as EncodeBase64.
inline std::string EncodeBase64Buffer(std::string_view data) {
    return EncodeBase64(data);
}
// Like DecodeBase64, but every '=' in the text (at most 3) is subtracted.
std::string DecodeBase64Buffer(std::string_view text);
// 32 hex digits to the base64 of the 16 bytes they spell (24 characters).
std::string Md5HexToBase64(std::string_view hex);
// Quoted-printable escapes: "=XX" becomes one byte; a '=' at the very end is
// dropped and one followed by a single character ends the text.
std::string DecodeHexEscapes(std::string_view text);

// Equal texts, compared in a time that does not depend on where they differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Lower-case hex of the bytes.
std::string ToHex(std::string_view data);
// A digest's hex (either case) in the form `openssl x509 -fingerprint` prints:
// upper-case pairs joined by colons ("AB:CD:...").
std::string FingerprintText(std::string_view hex);

// Cryptographically strong random values from OpenSSL's generator, safe in
// any thread. RandomBytes returns false only when the generator fails; the
// other two throw std::runtime_error then.
bool RandomBytes(void* buffer, size_t size);
std::string RandomHex(size_t bytes);
// A random version-4 UUID in its 36-character lowercase text form; empty
// when the generator fails.
std::string NewUuidText();
// Uniform in [0, bound); bound must be above 0.
uint64_t RandomNumber(uint64_t bound);
