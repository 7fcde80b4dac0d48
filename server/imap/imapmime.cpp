#include "server/imap/imapmime.h"

#include <gmime/gmime.h>

#include <mutex>

#include "common/strutil.h"
#include "server/imap/imapmessage.h"
#include "server/imap/imapstring.h"

namespace {

// Nesting below this is served as plain leaves: a hostile message cannot
// make the parse recurse without end.
constexpr int MaxDepth = 24;

void InitGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

std::string Text(const char* text) {
    return text ? text : "";
}

void ReadParameters(GMimeParamList* list, MimeParameters& out) {
    if (!list)
        return;
    int count = g_mime_param_list_length(list);
    for (int i = 0; i < count; ++i) {
        GMimeParam* param = g_mime_param_list_get_parameter_at(list, i);
        out.emplace_back(Text(g_mime_param_get_name(param)), Text(g_mime_param_get_value(param)));
    }
}

bool HasEightBit(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

void CollectAddresses(InternetAddressList* list, std::vector<MimeAddress>& out, int depth) {
    int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        std::string name = Text(internet_address_get_name(address));
        if (HasEightBit(name)) {
            // Sent as an encoded word, as it most likely stood in the header.
            char* encoded = g_mime_utils_header_encode_phrase(nullptr, name.c_str(), "utf-8");
            name = Text(encoded);
            g_free(encoded);
        }
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            if (depth > 0)
                continue;
            MimeAddress start;
            start.groupStart = true;
            start.name = name;
            out.push_back(start);
            CollectAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out,
                             depth + 1);
            MimeAddress end;
            end.groupEnd = true;
            out.push_back(end);
            continue;
        }
        if (!INTERNET_ADDRESS_IS_MAILBOX(address))
            continue;
        std::string addr = Text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
        MimeAddress mailbox;
        mailbox.name = name;
        size_t at = addr.rfind('@');
        mailbox.local = addr.substr(0, at);
        if (at != std::string::npos)
            mailbox.domain = addr.substr(at + 1);
        if (mailbox.local.empty() && mailbox.domain.empty())
            continue;
        out.push_back(std::move(mailbox));
    }
}

// Whether the line at pos is the boundary delimiter: "--boundary", then
// "--" for the close, then only blanks up to the line end.
bool IsDelimiterLine(std::string_view text, size_t pos, size_t end, std::string_view delimiter, bool& close) {
    if (end - pos < delimiter.size() || text.compare(pos, delimiter.size(), delimiter) != 0)
        return false;
    size_t i = pos + delimiter.size();
    close = i + 1 < end && text[i] == '-' && text[i + 1] == '-';
    if (close)
        i += 2;
    for (; i < end && text[i] != '\n'; ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r')
            return false;
    return true;
}

ImapMimePart ParseEntity(std::string_view text, size_t start, size_t end, int depth, bool inDigest);

void SplitMultipart(std::string_view text, ImapMimePart& entity, const std::string& boundary, int depth) {
    const std::string delimiter = "--" + boundary;
    const bool digest = entity.subtype == "digest";
    size_t partStart = std::string::npos;
    size_t pos = entity.bodyStart;
    while (pos < entity.bodyEnd) {
        size_t lineEnd = text.find('\n', pos);
        lineEnd =
            lineEnd == std::string_view::npos || lineEnd >= entity.bodyEnd ? entity.bodyEnd : lineEnd + 1;
        bool close = false;
        if (IsDelimiterLine(text, pos, lineEnd, delimiter, close)) {
            if (partStart != std::string::npos) {
                // The line end before a delimiter belongs to the delimiter.
                size_t partEnd = pos;
                if (partEnd > partStart && text[partEnd - 1] == '\n')
                    --partEnd;
                if (partEnd > partStart && text[partEnd - 1] == '\r')
                    --partEnd;
                entity.parts.push_back(ParseEntity(text, partStart, partEnd, depth + 1, digest));
            }
            if (close) {
                partStart = std::string::npos;
                break;
            }
            partStart = lineEnd;
        }
        pos = lineEnd;
    }
    // A missing close delimiter: the last part runs to the end.
    if (partStart != std::string::npos && partStart <= entity.bodyEnd)
        entity.parts.push_back(ParseEntity(text, partStart, entity.bodyEnd, depth + 1, digest));
}

ImapMimePart ParseEntity(std::string_view text, size_t start, size_t end, int depth, bool inDigest) {
    ImapMimePart entity;
    std::string_view whole = text.substr(start, end - start);
    size_t headerLength = HeaderLength(whole);
    entity.headerStart = start;
    entity.headerEnd = start + headerLength;
    entity.bodyStart = entity.headerEnd;
    entity.bodyEnd = end;
    if (inDigest) {
        entity.type = "message";
        entity.subtype = "rfc822";
    }
    for (const HeaderField& field : ParseHeaderFields(whole.substr(0, headerLength))) {
        const std::string name = ToLower(field.name);
        if (name == "content-type" && !entity.hasContentType) {
            entity.hasContentType = true;
            ParseContentTypeField(field.value, entity.type, entity.subtype, entity.parameters);
        } else if (name == "content-id" && entity.id.empty()) {
            entity.id = field.value;
        } else if (name == "content-description" && entity.description.empty()) {
            entity.description = field.value;
        } else if (name == "content-transfer-encoding" && entity.encoding.empty()) {
            entity.encoding = field.value;
        } else if (name == "content-disposition" && entity.disposition.empty()) {
            ParseDispositionField(field.value, entity.disposition, entity.dispositionParameters);
        }
    }
    if (entity.type == "multipart") {
        std::string boundary;
        for (const auto& [name, value] : entity.parameters)
            if (ToLower(name) == "boundary")
                boundary = value;
        if (depth < MaxDepth && !boundary.empty())
            SplitMultipart(text, entity, boundary, depth);
        if (entity.parts.empty()) {
            // No usable boundary: served as one plain part.
            entity.type = "text";
            entity.subtype = "plain";
        }
    } else if (entity.type == "message" && entity.subtype == "rfc822" && depth < MaxDepth) {
        entity.message = std::make_unique<ImapMimePart>(
            ParseEntity(text, entity.bodyStart, entity.bodyEnd, depth + 1, false));
    }
    return entity;
}

std::string ParameterList(const MimeParameters& parameters) {
    if (parameters.empty())
        return "NIL";
    std::string out = "(";
    for (const auto& [name, value] : parameters)
        out += (out.size() > 1 ? " " : "") + ImapString(name) + " " + ImapString(value);
    return out + ")";
}

size_t CountLines(std::string_view text) {
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

std::string Range(std::string_view text, size_t start, size_t end) {
    return start <= end && end <= text.size() ? std::string(text.substr(start, end - start)) : std::string();
}

} // namespace

void ParseContentTypeField(std::string_view value, std::string& type, std::string& subtype,
                           MimeParameters& parameters) {
    InitGMime();
    std::string copy(value);
    GMimeContentType* contentType = g_mime_content_type_parse(nullptr, copy.c_str());
    if (!contentType)
        return;
    std::string t = ToLower(Text(g_mime_content_type_get_media_type(contentType)));
    std::string s = ToLower(Text(g_mime_content_type_get_media_subtype(contentType)));
    if (!t.empty() && !s.empty()) {
        type = t;
        subtype = s;
    }
    parameters.clear();
    ReadParameters(g_mime_content_type_get_parameters(contentType), parameters);
    g_object_unref(contentType);
}

void ParseDispositionField(std::string_view value, std::string& disposition, MimeParameters& parameters) {
    InitGMime();
    std::string copy(value);
    GMimeContentDisposition* parsed = g_mime_content_disposition_parse(nullptr, copy.c_str());
    if (!parsed)
        return;
    disposition = Text(g_mime_content_disposition_get_disposition(parsed));
    parameters.clear();
    ReadParameters(g_mime_content_disposition_get_parameters(parsed), parameters);
    g_object_unref(parsed);
}

std::vector<MimeAddress> ParseAddressField(std::string_view value) {
    InitGMime();
    std::vector<MimeAddress> out;
    std::string copy(value);
    InternetAddressList* list = internet_address_list_parse(nullptr, copy.c_str());
    if (!list)
        return out;
    CollectAddresses(list, out, 0);
    g_object_unref(list);
    return out;
}

ImapMimePart ParseMimeStructure(std::string_view text) {
    return ParseEntity(text, 0, text.size(), 0, false);
}

std::string BuildBodyStructure(std::string_view text, const ImapMimePart& entity, bool extended) {
    std::string out = "(";
    if (!entity.parts.empty()) {
        for (const ImapMimePart& part : entity.parts)
            out += BuildBodyStructure(text, part, extended);
        out += " " + ImapString(entity.subtype);
        if (extended) {
            out += " " + ParameterList(entity.parameters);
            out += " " + (entity.disposition.empty() ? std::string("NIL")
                                                     : "(" + ImapString(entity.disposition) + " " +
                                                           ParameterList(entity.dispositionParameters) + ")");
            out += " NIL";
        }
        return out + ")";
    }
    std::string_view body = text.substr(entity.bodyStart, entity.bodyEnd - entity.bodyStart);
    out +=
        ImapString(entity.type) + " " + ImapString(entity.subtype) + " " + ParameterList(entity.parameters);
    out += " " + ImapNString(entity.id) + " " + ImapNString(entity.description) + " ";
    out += ImapString(entity.encoding.empty() ? std::string("7bit") : entity.encoding);
    out += " " + std::to_string(body.size());
    if (entity.message) {
        const ImapMimePart& inner = *entity.message;
        std::string_view header = text.substr(inner.headerStart, inner.headerEnd - inner.headerStart);
        out +=
            " " + BuildEnvelope(ParseHeaderFields(header)) + " " + BuildBodyStructure(text, inner, extended);
        out += " " + std::to_string(CountLines(body));
    } else if (entity.type == "text") {
        out += " " + std::to_string(CountLines(body));
    }
    if (extended) {
        out += " NIL " + (entity.disposition.empty() ? std::string("NIL")
                                                     : "(" + ImapString(entity.disposition) + " " +
                                                           ParameterList(entity.dispositionParameters) + ")");
        out += " NIL";
    }
    return out + ")";
}

std::string GetPartSection(std::string_view text, const ImapMimePart& message, std::string_view spec) {
    std::vector<std::string> pieces = SplitString(ToLower(spec), ".");
    std::string suffix;
    if (!pieces.empty() &&
        (pieces.back() == "mime" || pieces.back() == "header" || pieces.back() == "text")) {
        suffix = pieces.back();
        pieces.pop_back();
    }
    if (pieces.empty())
        return {};
    // Each number picks a part of the current container: a multipart's
    // parts, or (as 1) the body of a message that is not multipart. A
    // message/rfc822 part opens its message as the next container; any
    // other leaf ends the path.
    const ImapMimePart* container = &message;
    const ImapMimePart* node = nullptr;
    for (const std::string& piece : pieces) {
        if (!container || piece.empty() || piece.size() > 9 || !IsDigitsOrAllowed(piece))
            return {};
        size_t k = std::stoul(piece);
        if (!container->parts.empty()) {
            if (k < 1 || k > container->parts.size())
                return {};
            node = &container->parts[k - 1];
        } else if (k == 1) {
            node = container;
        } else {
            return {};
        }
        if (node->message)
            container = node->message.get();
        else if (node != container && !node->parts.empty())
            container = node;
        else
            container = nullptr;
    }
    if (suffix == "mime")
        return Range(text, node->headerStart, node->headerEnd);
    if (suffix == "header")
        return node->message ? Range(text, node->message->headerStart, node->message->headerEnd)
                             : std::string();
    if (suffix == "text")
        return node->message ? Range(text, node->message->bodyStart, node->message->bodyEnd) : std::string();
    return Range(text, node->bodyStart, node->bodyEnd);
}

std::string DecodeHeaderWords(std::string_view value) {
    InitGMime();
    const std::string copy(value);
    char* decoded = g_mime_utils_header_decode_text(nullptr, copy.c_str());
    std::string out = Text(decoded);
    g_free(decoded);
    return out;
}

std::string FoldSearchText(std::string_view text) {
    // Folding maps each character on its own: runs of ASCII are lowered
    // here, only the runs of other characters take the Unicode tables. Text
    // that is not UTF-8 (a NUL counts as not) has its ASCII letters lowered.
    auto isAscii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    if (text.find('\0') != std::string_view::npos)
        return ToLower(text);
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        size_t end = at;
        while (end < text.size() && isAscii(text[end]))
            ++end;
        out += ToLower(text.substr(at, end - at));
        for (at = end; end < text.size() && !isAscii(text[end]);)
            ++end;
        if (end == at)
            break;
        const std::string_view run = text.substr(at, end - at);
        if (!g_utf8_validate(run.data(), static_cast<gssize>(run.size()), nullptr))
            return ToLower(text);
        char* folded = g_utf8_casefold(run.data(), static_cast<gssize>(run.size()));
        out += Text(folded);
        g_free(folded);
        at = end;
    }
    return out;
}

namespace {

// A text part's content with its transfer encoding undone, in UTF-8 where
// its character set can be converted.
std::string DecodedText(std::string_view text, const ImapMimePart& part) {
    std::string_view body = text.substr(part.bodyStart, part.bodyEnd - part.bodyStart);
    std::string data(body);
    const GMimeContentEncoding encoding = g_mime_content_encoding_from_string(part.encoding.c_str());
    if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
        encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
        GMimeEncoding state;
        g_mime_encoding_init_decode(&state, encoding);
        std::string out(g_mime_encoding_outlen(&state, body.size()) + 16, '\0');
        size_t n = g_mime_encoding_flush(&state, body.data(), body.size(), out.data());
        out.resize(n);
        data = std::move(out);
    }
    std::string charset;
    for (const auto& [name, value] : part.parameters)
        if (ToLower(name) == "charset")
            charset = ToLower(value);
    if (charset.empty() || charset == "utf-8" || charset == "us-ascii")
        return data;
    gsize written = 0;
    char* converted = g_convert(data.data(), static_cast<gssize>(data.size()), "UTF-8",
                                g_mime_charset_iconv_name(charset.c_str()), nullptr, &written, nullptr);
    if (!converted)
        return data;
    std::string out(converted, written);
    g_free(converted);
    return out;
}

void CollectSearchText(std::string_view text, const ImapMimePart& part, std::string& out) {
    if (!part.parts.empty()) {
        for (const ImapMimePart& child : part.parts)
            CollectSearchText(text, child, out);
    } else if (part.message) {
        const ImapMimePart& inner = *part.message;
        out += DecodeHeaderWords(text.substr(inner.headerStart, inner.headerEnd - inner.headerStart));
        CollectSearchText(text, inner, out);
    } else if (part.type == "text") {
        // Attachments and other binary parts are not text to search.
        out += DecodedText(text, part);
        out += "\r\n";
    }
}

} // namespace

std::string SearchableBody(std::string_view text, const ImapMimePart& message) {
    InitGMime();
    std::string out;
    CollectSearchText(text, message, out);
    return out;
}

bool ParseMessageDate(std::string_view value, int& year, int& month, int& day) {
    InitGMime();
    const std::string text(value);
    GDateTime* when = g_mime_utils_header_decode_date(text.c_str());
    if (!when)
        return false;
    g_date_time_get_ymd(when, &year, &month, &day);
    g_date_time_unref(when);
    return true;
}
