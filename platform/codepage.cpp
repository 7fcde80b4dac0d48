#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace {

std::mutex CodePageLock;
std::string CodePage = "UTF-8";

bool IsUtf8Name(std::string name) {
    for (char& c : name)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return name == "UTF-8" || name == "UTF8";
}

// One iconv descriptor for the length of a conversion.
class CIconv {
  public:
    CIconv(const std::string& to, const std::string& from) : m_cd(iconv_open(to.c_str(), from.c_str())) {}
    ~CIconv() {
        if (Ok())
            iconv_close(m_cd);
    }
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;
    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts the whole input. An input sequence the target cannot hold is
    // replaced by `replacement` when skip is given the length of the
    // offending unit; otherwise invalid input fails.
    bool Convert(std::string_view in, std::string& out, size_t (*skip)(std::string_view),
                 std::string_view replacement = "?") {
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char buffer[4096];
        out.clear();
        while (srcLeft > 0) {
            char* dst = buffer;
            size_t dstLeft = sizeof buffer;
            size_t r = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
            out.append(buffer, dst - buffer);
            if (r != static_cast<size_t>(-1))
                continue;
            if (errno == E2BIG)
                continue;
            // EINVAL: a sequence cut short at the end of the input.
            if ((errno != EILSEQ && errno != EINVAL) || !skip)
                return false;
            size_t n = skip(std::string_view(src, srcLeft));
            if (n == 0)
                return false;
            out += replacement;
            src += n;
            srcLeft -= n;
        }
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        iconv(m_cd, nullptr, nullptr, &dst, &dstLeft);
        out.append(buffer, dst - buffer);
        return true;
    }

  private:
    iconv_t m_cd;
};

// Length of the valid UTF-8 sequence at the start of the text; 0 when none.
size_t Utf8SequenceLength(std::string_view text, char32_t* code = nullptr) {
    if (text.empty())
        return 0;
    auto b = static_cast<unsigned char>(text[0]);
    size_t n;
    char32_t c;
    if (b < 0x80) {
        n = 1;
        c = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        c = b & 0x07;
    } else {
        return 0;
    }
    if (text.size() < n)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        auto t = static_cast<unsigned char>(text[i]);
        if ((t & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    if (code)
        *code = c;
    return n;
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

// Modified base64 of UTF-16 code units (UTF-7 and IMAP); high byte first.
std::string EncodeUnits(std::u16string_view units, const char* alphabet) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char16_t u : units) {
        bits = (bits << 16) | u;
        count += 16;
        while (count >= 6) {
            count -= 6;
            out += alphabet[(bits >> count) & 0x3F];
        }
    }
    if (count > 0)
        out += alphabet[(bits << (6 - count)) & 0x3F];
    return out;
}

int UnitValue(char c, char last) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == last)
        return 63;
    return -1;
}

// Decodes a run of modified base64 into code units. Leftover bits must be
// fewer than 6 and zero, as both RFCs require.
bool DecodeUnits(std::string_view run, char last, std::u16string& out) {
    uint32_t bits = 0;
    int count = 0;
    for (char c : run) {
        int v = UnitValue(c, last);
        if (v < 0)
            return false;
        bits = (bits << 6) | v;
        count += 6;
        if (count >= 16) {
            count -= 16;
            out += static_cast<char16_t>((bits >> count) & 0xFFFF);
        }
    }
    return count < 6 && (bits & ((1u << count) - 1)) == 0;
}

const char Utf7Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char ImapAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

} // namespace

void SetAnsiCodePage(const std::string& charset) {
    std::lock_guard lock(CodePageLock);
    CodePage = charset.empty() ? "UTF-8" : charset;
}

std::string GetAnsiCodePage() {
    std::lock_guard lock(CodePageLock);
    return CodePage;
}

bool AnsiCodePageIsUtf8() {
    return IsUtf8Name(GetAnsiCodePage());
}

bool Utf8ToUtf16(std::string_view text, std::u16string& out) {
    out.clear();
    while (!text.empty()) {
        char32_t c = 0;
        size_t n = Utf8SequenceLength(text, &c);
        if (n == 0)
            return false;
        AppendUtf16(out, c);
        text.remove_prefix(n);
    }
    return true;
}

std::u16string Utf8ToUtf16Replacing(std::string_view text) {
    std::u16string out;
    while (!text.empty()) {
        char32_t c = 0;
        size_t n = Utf8SequenceLength(text, &c);
        if (n == 0) {
            c = 0xFFFD;
            n = 1;
        }
        AppendUtf16(out, c);
        text.remove_prefix(n);
    }
    return out;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

bool AnsiToUtf16(std::string_view text, std::u16string& out) {
    std::string charset = GetAnsiCodePage();
    if (IsUtf8Name(charset))
        return Utf8ToUtf16(text, out);
    std::string utf8;
    CIconv cd("UTF-8", charset);
    out.clear();
    return cd.Ok() && cd.Convert(text, utf8, nullptr) && Utf8ToUtf16(utf8, out);
}

std::u16string AnsiToUtf16Replacing(std::string_view text) {
    std::string charset = GetAnsiCodePage();
    if (IsUtf8Name(charset))
        return Utf8ToUtf16Replacing(text);
    std::string utf8;
    CIconv cd("UTF-8", charset);
    if (!cd.Ok() || !cd.Convert(
                        text, utf8, [](std::string_view) { return size_t{1}; }, "\xEF\xBF\xBD"))
        return Utf8ToUtf16Replacing(text);
    return Utf8ToUtf16Replacing(utf8);
}

bool Utf16ToAnsi(std::u16string_view text, std::string& out) {
    std::string utf8 = Utf16ToUtf8(text);
    std::string charset = GetAnsiCodePage();
    if (IsUtf8Name(charset)) {
        out = std::move(utf8);
        return true;
    }
    CIconv cd(charset, "UTF-8");
    out.clear();
    return cd.Ok() && cd.Convert(utf8, out, [](std::string_view rest) { return Utf8SequenceLength(rest); });
}

bool Utf7ToUtf16(std::string_view text, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '+') {
            if (static_cast<unsigned char>(c) >= 0x80)
                return false;
            out += static_cast<char16_t>(c);
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && UnitValue(text[end], '/') >= 0)
            ++end;
        std::string_view run = text.substr(i + 1, end - i - 1);
        if (run.empty() && end < text.size() && text[end] == '-') {
            out += u'+'; // "+-"
        } else if (!DecodeUnits(run, '/', out)) {
            return false;
        }
        // A '-' ending the run is absorbed; any other character is itself.
        i = (end < text.size() && text[end] == '-') ? end : end - 1;
    }
    return true;
}

std::string Utf16ToImapUtf7(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        char16_t c = text[i];
        if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
            if (c == u'&')
                out += '-';
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !(text[end] >= 0x20 && text[end] <= 0x7E))
            ++end;
        out += '&';
        out += EncodeUnits(text.substr(i, end - i), ImapAlphabet);
        out += '-';
        i = end;
    }
    return out;
}

bool ImapUtf7ToUtf16(std::string_view text, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80)
            return false; // the encoding is 7-bit
        if (c != '&') {
            out += static_cast<char16_t>(c);
            continue;
        }
        size_t end = text.find('-', i + 1);
        if (end == std::string_view::npos)
            return false;
        std::string_view run = text.substr(i + 1, end - i - 1);
        if (run.empty())
            out += u'&';
        else if (!DecodeUnits(run, ',', out))
            return false;
        i = end;
    }
    return true;
}

bool CharsetToUtf8(const std::string& charset, std::string_view text, std::string& out) {
    out.clear();
    if (IsUtf8Name(charset)) {
        std::u16string wide;
        if (!Utf8ToUtf16(text, wide))
            return false;
        out.assign(text);
        return true;
    }
    CIconv cd("UTF-8", charset);
    return cd.Ok() && cd.Convert(text, out, nullptr);
}
