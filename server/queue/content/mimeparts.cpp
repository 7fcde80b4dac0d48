#include "server/queue/content/mimeparts.h"

#include <gmime/gmime.h>

#include <mutex>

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
    out.push_back(std::move(leaf));
    return true;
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
