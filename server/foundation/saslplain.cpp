#include "server/foundation/saslplain.h"

#include "common/digests.h"
#include "common/strutil.h"

bool DecodeSaslPlain(std::string_view base64, SaslPlainMessage& out) {
    out = SaslPlainMessage{};
    const std::string message = DecodeBase64(base64);
    const size_t first = message.find('\0');
    const size_t second = first == std::string::npos ? std::string::npos : message.find('\0', first + 1);
    if (second == std::string::npos)
        return false;
    out.authorization = message.substr(0, first);
    out.user = message.substr(first + 1, second - first - 1);
    out.password = message.substr(second + 1);
    return out.user.size() <= MaxLoginNameLength && out.password.size() <= MaxPasswordLength;
}

bool ActsAsItself(const SaslPlainMessage& message) {
    return message.authorization.empty() || ToLower(ReplaceChar(message.authorization, '#', '@')) ==
                                                ToLower(ReplaceChar(message.user, '#', '@'));
}
