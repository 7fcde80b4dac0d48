// Addresses named in a message header: the recipients of To, Cc,
// Delivered-To, the "for" clauses of Received, Envelope-To and X-Envelope-To.
#pragma once

#include <string>
#include <vector>

// Clears the list and fills it from the fields that flags selects, one
// character per field in the order of the parameters ("1" selects; empty
// means "111110"). Mode 0 takes whole addresses, any other mode rebuilds
// addresses written in separate parts.
void ExtractHeaderAddresses(const std::string& to, const std::string& cc, const std::string& deliveredTo,
                            const std::string& received, const std::string& envelopeTo,
                            const std::string& xEnvelopeTo, std::vector<std::string>& addresses,
                            const std::string& flags, int mode);
// Adds each valid address of the text not yet listed (case ignored).
void ExtractAddresses(const std::string& text, std::vector<std::string>& addresses);
// Adds local part "@" domain for each "@" of the text, the local part being
// the token just before it in the same address (blanks and quotes between
// them allowed), so that two addresses never swap their parts.
void ExtractAddressesByParts(const std::string& text, std::vector<std::string>& addresses);
