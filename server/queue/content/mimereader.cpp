#include "server/queue/content/mimereader.h"

#include <gmime/gmime.h>

#include <mutex>

#include "common/strutil.h"

namespace {

void InitGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

std::string TakeString(char* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

std::string ContentTypeOf(GMimeObject* object) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    return type ? ToLower(TakeString(g_mime_content_type_get_mime_type(type))) : std::string();
}

void CollectPart(GMimeObject* /*parent*/, GMimeObject* object, gpointer data) {
    if (!GMIME_IS_PART(object))
        return;
    auto& parts = *static_cast<std::vector<MimeLeafPart>*>(data);
    GMimePart* part = GMIME_PART(object);
    MimeLeafPart leaf;
    leaf.contentType = ContentTypeOf(object);
    const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
    leaf.charset = charset ? charset : "";
    const char* filename = g_mime_part_get_filename(part);
    leaf.filename = filename ? filename : "";
    if (GMimeDataWrapper* wrapper = g_mime_part_get_content(part)) {
        GMimeStream* out = g_mime_stream_mem_new();
        g_mime_data_wrapper_write_to_stream(wrapper, out);
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
        leaf.content.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
        g_object_unref(out);
    }
    parts.push_back(std::move(leaf));
}

} // namespace

struct CMimeReader::Message {
    GMimeMessage* message = nullptr;
    ~Message() {
        if (message)
            g_object_unref(message);
    }
};

CMimeReader::CMimeReader() {
    InitGMime();
}

CMimeReader::~CMimeReader() = default;

bool CMimeReader::Parse(const std::string& text) {
    m_message.reset();
    m_parts.clear();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!message)
        return false;
    m_message = std::make_unique<Message>();
    m_message->message = message;
    g_mime_message_foreach(message, CollectPart, &m_parts);
    return true;
}

std::string CMimeReader::GetHeader(const std::string& name) const {
    if (!m_message)
        return {};
    const char* value = g_mime_object_get_header(GMIME_OBJECT(m_message->message), name.c_str());
    return value ? value : "";
}

std::string CMimeReader::GetSubject() const {
    if (!m_message)
        return {};
    const char* subject = g_mime_message_get_subject(m_message->message);
    return subject ? subject : "";
}

std::string CMimeReader::GetContentType() const {
    if (!m_message)
        return {};
    GMimeObject* body = g_mime_message_get_mime_part(m_message->message);
    return body ? ContentTypeOf(body) : std::string();
}
