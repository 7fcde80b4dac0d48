// Quoted-printable transfer encoding for mail bodies.
#pragma once

#include <string>

// Quoted-printable (RFC 2045) with CR LF line ends kept as hard breaks.
std::string EncodeQuotedPrintable(const std::string& text);
