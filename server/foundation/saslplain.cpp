#include "server/foundation/saslplain.h"

#include <algorithm>

#include "common/digests.h"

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
    out.password.resize(std::min(out.password.find('\0'), out.password.size()));
    return out.user.size() <= MaxLoginNameLength && out.password.size() <= MaxPasswordLength;
}
