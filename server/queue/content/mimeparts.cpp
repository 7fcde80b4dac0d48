#include "server/queue/content/mimeparts.h"

#include <gmime/gmime.h>

#include <mutex>
#include <string_view>

#include "common/digests.h"
#include "common/strutil.h"
#include "server/queue/store/queuetext.h"

namespace {

void InitGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

std::string DecodedContent(GMimePart* part) {
    std::string out;
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper)
        return out;
    GMimeStream* stream = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(wrapper, stream);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    out.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(stream);
    return out;
}

std::string WholeEntity(GMimeObject* object) {
    char* text = g_mime_object_to_string(object, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Owned by the caller; null when the text cannot be parsed.
GMimeMessage* ParseMessage(const std::string& text) {
    InitGMime();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    return message;
}

// Deep enough for long chains of mail forwarded as attachments; what lies
// deeper cannot be taken apart (a scanner stops at a depth of its own).
constexpr int MaxLeafDepth = 32;

std::string Parameter(const char* value) {
    return value ? value : "";
}

std::string ObjectFileName(GMimeObject* object) {
    std::string name = Parameter(g_mime_object_get_content_type_parameter(object, "name"));
    if (name.empty())
        name = Parameter(g_mime_object_get_content_disposition_parameter(object, "filename"));
    return name;
}

// Whether a part's content is itself a message: it opens with a header
// field, and its header names MIME content. A scanner reads such a part as
// mail, whatever its type says.
bool LooksLikeMessage(std::string_view text) {
    size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon > 76)
        return false;
    for (char c : text.substr(0, colon))
        if (c <= ' ' || c > '~')
            return false;
    std::string head = ToLower(text.substr(0, std::min<size_t>(text.size(), 65536)));
    size_t end = std::min(head.find("\r\n\r\n"), head.find("\n\n"));
    head = head.substr(0, end);
    return head.find("content-type:") != std::string::npos ||
           head.find("mime-version:") != std::string::npos ||
           head.find("content-transfer-encoding:") != std::string::npos;
}

bool CollectLeaves(GMimeObject* object, int depth, std::vector<MimeLeaf>& out);

// The leaves of a message held as text, one level deeper.
bool CollectMessageLeaves(const std::string& text, int depth, std::vector<MimeLeaf>& out) {
    GMimeMessage* inner = ParseMessage(text);
    if (!inner)
        return true;
    bool whole = CollectLeaves(g_mime_message_get_mime_part(inner), depth, out);
    g_object_unref(inner);
    return whole;
}

// An attached message sent with a transfer encoding: its text decoded.
std::string EncodedMessageText(GMimeObject* object) {
    std::string encoding = ToLower(Parameter(g_mime_object_get_header(object, "Content-Transfer-Encoding")));
    TrimString(encoding, TrimBoth, " \t\r\n");
    if (encoding != "base64" && encoding != "quoted-printable")
        return {};
    std::string entity = WholeEntity(object);
    size_t end = entity.find("\n\n");
    size_t crlf = entity.find("\r\n\r\n");
    size_t body = crlf != std::string::npos && crlf < end ? crlf + 4
                  : end == std::string::npos              ? end
                                                          : end + 2;
    if (body == std::string::npos)
        return {};
    GMimeContentEncoding kind =
        encoding == "base64" ? GMIME_CONTENT_ENCODING_BASE64 : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
    GMimeStream* in = g_mime_stream_mem_new_with_buffer(entity.data() + body, entity.size() - body);
    GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(in, kind);
    GMimeStream* decoded = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(wrapper, decoded);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded));
    std::string text(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(decoded);
    g_object_unref(wrapper);
    g_object_unref(in);
    return text;
}

// False when an entity lies deeper than the walk goes.
bool CollectLeaves(GMimeObject* object, int depth, std::vector<MimeLeaf>& out) {
    if (!object)
        return true;
    if (depth >= MaxLeafDepth && (GMIME_IS_MULTIPART(object) || GMIME_IS_MESSAGE_PART(object)))
        return false;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            if (!CollectLeaves(g_mime_multipart_get_part(multipart, i), depth + 1, out))
                return false;
        return true;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
        std::string decoded = EncodedMessageText(object);
        if (!decoded.empty())
            return CollectMessageLeaves(decoded, depth + 1, out);
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner && g_mime_message_get_mime_part(inner))
            return CollectLeaves(g_mime_message_get_mime_part(inner), depth + 1, out);
    }
    MimeLeaf leaf;
    leaf.name = ObjectFileName(object);
    if (GMIME_IS_PART(object))
        leaf.content = DecodedContent(GMIME_PART(object));
    else
        leaf.content = "MIME-Version: 1.0\r\n" + WholeEntity(object);
    bool message = GMIME_IS_PART(object) && LooksLikeMessage(leaf.content);
    out.push_back(std::move(leaf));
    if (message) {
        if (depth + 1 >= MaxLeafDepth)
            return false;
        std::string text = out.back().content;
        return CollectMessageLeaves(text, depth + 1, out);
    }
    return true;
}

// One uuencoded line: its length character, then groups of four characters
// for three bytes each.
void DecodeUuLine(std::string_view line, std::string& out) {
    if (line.empty())
        return;
    size_t length = static_cast<size_t>((line[0] - ' ') & 0x3F);
    std::string bytes;
    for (size_t i = 1; i + 3 < line.size() + 3 && bytes.size() < length; i += 4) {
        unsigned char c[4];
        for (size_t k = 0; k < 4; ++k)
            c[k] = static_cast<unsigned char>(((i + k < line.size() ? line[i + k] : ' ') - ' ') & 0x3F);
        bytes += static_cast<char>(c[0] << 2 | c[1] >> 4);
        bytes += static_cast<char>(c[1] << 4 | c[2] >> 2);
        bytes += static_cast<char>(c[2] << 6 | c[3]);
    }
    bytes.resize(std::min(bytes.size(), length));
    out += bytes;
}

std::string FirstText(GMimeObject* object) {
    while (object && GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        if (g_mime_multipart_get_count(multipart) <= 0)
            return " ";
        object = g_mime_multipart_get_part(multipart, 0);
    }
    if (object && GMIME_IS_PART(object))
        return DecodedContent(GMIME_PART(object));
    if (object && GMIME_IS_MESSAGE_PART(object))
        return WholeEntity(object);
    return {};
}

} // namespace

bool ReadMimeTopLevel(const std::string& text, MimeTopLevel& out) {
    out = MimeTopLevel();
    GMimeMessage* message = ParseMessage(text);
    if (!message)
        return false;
    GMimeObject* body = g_mime_message_get_mime_part(message);
    out.firstText = FirstText(body);
    std::vector<GMimeObject*> objects;
    if (body && GMIME_IS_MULTIPART(body)) {
        out.multipart = true;
        GMimeMultipart* multipart = GMIME_MULTIPART(body);
        int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            objects.push_back(g_mime_multipart_get_part(multipart, i));
    } else if (body) {
        objects.push_back(body);
    }
    for (GMimeObject* object : objects) {
        MimeTopPart part;
        part.hasContentType = g_mime_object_get_header(object, "Content-Type") != nullptr;
        if (GMimeContentType* type = g_mime_object_get_content_type(object)) {
            const char* media = g_mime_content_type_get_media_type(type);
            const char* sub = g_mime_content_type_get_media_subtype(type);
            part.type = media ? media : "";
            part.subtype = sub ? sub : "";
            part.name = Parameter(g_mime_content_type_get_parameter(type, "name"));
        }
        part.filename = Parameter(g_mime_object_get_content_disposition_parameter(object, "filename"));
        if (GMIME_IS_PART(object)) {
            part.content = DecodedContent(GMIME_PART(object));
        } else {
            part.multipart = GMIME_IS_MULTIPART(object);
            part.content = WholeEntity(object);
        }
        out.parts.push_back(std::move(part));
    }
    g_object_unref(message);
    return true;
}

MimeLeafWalk ReadMimeLeaves(const std::string& text, std::vector<MimeLeaf>& out) {
    out.clear();
    GMimeMessage* message = ParseMessage(text);
    if (!message)
        return MimeLeafWalk::Unparsed;
    bool whole = CollectLeaves(g_mime_message_get_mime_part(message), 0, out);
    g_object_unref(message);
    return whole ? MimeLeafWalk::Done : MimeLeafWalk::TooDeep;
}

bool ReadQueuedMimeTopLevel(const std::filesystem::path& header, const std::filesystem::path& msg,
                            MimeTopLevel& out) {
    std::string text = ReadQueuedMessageText(header, msg);
    return !text.empty() && ReadMimeTopLevel(text, out);
}

std::vector<MimeLeaf> UuencodedFiles(std::string_view text) {
    std::vector<MimeLeaf> files;
    MimeLeaf* current = nullptr;
    bool base64 = false;
    std::string pending;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string_view line =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!current) {
            bool uu = line.starts_with("begin ");
            if (!uu && !line.starts_with("begin-base64 "))
                continue;
            // "begin" mode name: the mode is octal digits.
            std::string_view rest = line.substr(uu ? 6 : 13);
            size_t blank = rest.find(' ');
            if (blank == 0 || blank == std::string_view::npos ||
                rest.substr(0, blank).find_first_not_of("01234567") != std::string_view::npos)
                continue;
            files.push_back(MimeLeaf{std::string(rest.substr(blank + 1)), {}});
            current = &files.back();
            base64 = !uu;
            pending.clear();
            continue;
        }
        if (base64 ? line == "====" : line == "end") {
            if (base64)
                current->content = DecodeBase64(pending);
            current = nullptr;
            continue;
        }
        if (base64)
            pending += line;
        else
            DecodeUuLine(line, current->content);
    }
    if (current && base64)
        current->content = DecodeBase64(pending);
    return files;
}
