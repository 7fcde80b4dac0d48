#define OPENSSL_SUPPRESS_DEPRECATED // DES_fcrypt: the classic crypt(3) is only there
#include "common/digests.h"

#include "common/strutil.h"

#include <crypt.h>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <stdexcept>

namespace {

template <size_t N> std::array<unsigned char, N> Digest(const EVP_MD* md, std::string_view data) {
    std::array<unsigned char, N> out{};
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr);
    return out;
}

std::string_view AsText(const auto& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

const char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char CryptAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0; // outside the alphabet ('=' included): zero bits
}

// Decodes groups of 4, a short last group completed with '='. Returns all
// 3 bytes of every group and the number of '=' in the (completed) last group
// and in the whole text.
std::string DecodeGroups(std::string_view text, size_t& lastPadding, size_t& allPadding) {
    std::string group, out;
    lastPadding = allPadding = 0;
    for (size_t at = 0; at < text.size(); at += 4) {
        group.assign(text.substr(at, 4));
        group.resize(4, '=');
        uint32_t bits = 0;
        for (char c : group)
            bits = (bits << 6) | Base64Value(c);
        out += static_cast<char>(bits >> 16);
        out += static_cast<char>(bits >> 8);
        out += static_cast<char>(bits);
        lastPadding = group[3] != '=' ? 0 : group[2] == '=' ? 2 : 1;
        for (char c : group)
            allPadding += c == '=';
    }
    return out;
}

void To64(std::string& out, uint32_t value, int count) {
    while (count-- > 0) {
        out += CryptAlphabet[value & 0x3F];
        value >>= 6;
    }
}

} // namespace

std::array<unsigned char, 16> Md5Digest(std::string_view data) {
    return Digest<16>(EVP_md5(), data);
}
std::array<unsigned char, 20> Sha1Digest(std::string_view data) {
    return Digest<20>(EVP_sha1(), data);
}
std::string Md5Hex(std::string_view data) {
    return ToHex(AsText(Md5Digest(data)));
}
std::string Sha1Hex(std::string_view data) {
    return ToHex(AsText(Sha1Digest(data)));
}

std::string Sha1HexOfFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context && EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = ok && n == 0;
            break;
        }
        ok = ok && EVP_DigestUpdate(context, buffer, static_cast<size_t>(n)) == 1;
    }
    ::close(fd);
    std::array<unsigned char, 20> out{};
    unsigned int size = 0;
    ok = ok && EVP_DigestFinal_ex(context, out.data(), &size) == 1;
    EVP_MD_CTX_free(context);
    return ok ? ToHex(AsText(out)) : std::string();
}

std::string ToHex(std::string_view data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

std::string FingerprintText(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i < hex.size(); ++i) {
        if (i > 0 && i % 2 == 0)
            out += ':';
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
    }
    return out;
}

namespace {

std::string LibraryCrypt(std::string_view password, std::string_view salt) {
    // A password with a NUL would be cut short by the library.
    if (password.find('\0') != std::string_view::npos)
        return {};
    crypt_data data{};
    const std::string key(password), setting(salt);
    const char* made = ::crypt_rn(key.c_str(), setting.c_str(), &data, sizeof data);
    // Failures give null or a text starting with "*".
    std::string result = made && *made != '*' ? made : "";
    OPENSSL_cleanse(&data, sizeof data);
    return result;
}

} // namespace

std::string UnixCrypt(std::string_view password, std::string_view salt) {
    std::string made;
    if (salt.empty()) {
        // Four numbers below 32768 written one after the other; the MD5
        // crypt takes the first eight digits.
        made = "$1$";
        for (int i = 0; i < 4; ++i)
            made += std::to_string(RandomNumber(32768));
        salt = made;
    }
    if (salt.size() >= 4 && salt.starts_with("$1$"))
        return Md5Crypt(password, salt);
    if (salt.starts_with("$") && !salt.starts_with("$1$"))
        return LibraryCrypt(password, salt);
    return DesCrypt(password, salt);
}

std::string Md5Crypt(std::string_view password, std::string_view salt) {
    static const std::string_view magic = "$1$";
    if (salt.starts_with(magic))
        salt.remove_prefix(magic.size());
    salt = salt.substr(0, std::min(salt.find('$'), size_t{8}));

    std::string alternate;
    alternate.append(password).append(salt).append(password);
    auto alt = Md5Digest(alternate);

    std::string context;
    context.append(password).append(magic).append(salt);
    for (size_t left = password.size(); left > 0; left -= std::min(left, size_t{16}))
        context.append(AsText(alt).substr(0, std::min(left, size_t{16})));
    for (size_t i = password.size(); i; i >>= 1)
        context += (i & 1) ? '\0' : password[0];
    auto final = Md5Digest(context);

    for (int i = 0; i < 1000; ++i) {
        std::string round;
        if (i & 1)
            round.append(password);
        else
            round.append(AsText(final));
        if (i % 3)
            round.append(salt);
        if (i % 7)
            round.append(password);
        if (i & 1)
            round.append(AsText(final));
        else
            round.append(password);
        final = Md5Digest(round);
    }

    std::string out;
    out.append(magic).append(salt).append("$");
    const auto& f = final;
    To64(out, (f[0] << 16) | (f[6] << 8) | f[12], 4);
    To64(out, (f[1] << 16) | (f[7] << 8) | f[13], 4);
    To64(out, (f[2] << 16) | (f[8] << 8) | f[14], 4);
    To64(out, (f[3] << 16) | (f[9] << 8) | f[15], 4);
    To64(out, (f[4] << 16) | (f[10] << 8) | f[5], 4);
    To64(out, f[11], 2);
    return out;
}

std::string DesCrypt(std::string_view password, std::string_view salt) {
    std::string pw(password.substr(0, 8));
    std::string s(salt.substr(0, 2));
    char out[14] = {};
    // Refuses a salt shorter than 2 or outside 7-bit ASCII: "" then.
    if (!DES_fcrypt(pw.c_str(), s.c_str(), out))
        return {};
    return out;
}

std::string EncodeBase64(std::string_view data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    for (size_t at = 0; at < data.size(); at += 3) {
        size_t n = std::min(data.size() - at, size_t{3});
        uint32_t bits = 0;
        for (size_t i = 0; i < 3; ++i)
            bits = (bits << 8) | (i < n ? static_cast<unsigned char>(data[at + i]) : 0);
        out += Base64Alphabet[(bits >> 18) & 0x3F];
        out += Base64Alphabet[(bits >> 12) & 0x3F];
        out += n > 1 ? Base64Alphabet[(bits >> 6) & 0x3F] : '=';
        out += n > 2 ? Base64Alphabet[bits & 0x3F] : '=';
    }
    return out;
}

std::string DecodeBase64(std::string_view text) {
    size_t last = 0, all = 0;
    std::string out = DecodeGroups(text, last, all);
    out.resize(out.size() - last);
    return out;
}

std::string DecodeBase64Buffer(std::string_view text) {
    size_t last = 0, all = 0;
    std::string out = DecodeGroups(text, last, all);
    out.resize(out.size() - std::min({all, size_t{3}, out.size()}));
    return out;
}

std::string EncodeBase64Value(std::string_view data) {
    return "{BASE64}" + EncodeBase64(data);
}

std::string DecodeBase64Value(std::string_view value) {
    if (value.size() >= 8 && ToUpper(value.substr(0, 8)) == "{BASE64}")
        return DecodeBase64(value.substr(8));
    return std::string(value);
}

std::string Md5HexToBase64(std::string_view hex) {
    std::string bytes(16, '\0');
    for (size_t i = 0; i < 16; ++i) {
        char high = 2 * i < hex.size() ? hex[2 * i] : '0';
        char low = 2 * i + 1 < hex.size() ? hex[2 * i + 1] : '0';
        bytes[i] = static_cast<char>(HexDigitValue(high) << 4 | HexDigitValue(low));
    }
    return EncodeBase64(bytes);
}

std::string DecodeHexEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            break; // "=" or "=X" at the end: cut there
        out += static_cast<char>(HexDigitValue(text[i + 1]) << 4 | HexDigitValue(text[i + 2]));
        i += 2;
    }
    return out;
}

bool RandomBytes(void* buffer, size_t size) {
    auto* at = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        int chunk = static_cast<int>(std::min(size, static_cast<size_t>(INT_MAX)));
        if (RAND_bytes(at, chunk) != 1)
            return false;
        at += chunk;
        size -= chunk;
    }
    return true;
}

std::string RandomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    if (!RandomBytes(raw.data(), raw.size()))
        throw std::runtime_error("random generator failed");
    return ToHex(raw);
}

uint64_t RandomNumber(uint64_t bound) {
    if (bound == 0)
        throw std::invalid_argument("RandomNumber bound is 0");
    // Reject the top values that would favour small results.
    uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    for (;;) {
        uint64_t value = 0;
        if (!RandomBytes(&value, sizeof value))
            throw std::runtime_error("random generator failed");
        if (value < limit)
            return value % bound;
    }
}

std::string NewUuidText() {
    unsigned char b[16];
    if (!RandomBytes(b, sizeof b))
        return {};
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += hex[b[i] >> 4];
        text += hex[b[i] & 0x0F];
    }
    return text;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
