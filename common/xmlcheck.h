// A strict check of XML text, as outside XML readers judge it. CXmlDoc reads
// loosely and copies what it does not understand byte for byte; text that is
// to end up in a store must pass this first, or the store stops being XML.
#pragma once

#include <string>
#include <string_view>

// Whether text is one well-formed XML document: one root element, elements
// closed by their exact names, quoted attributes each named once, '&' only in
// the predefined entities or character references to XML characters, '<'
// only in markup, comments, CDATA sections and processing instructions of
// the proper forms, no document type (it could declare entities). Names are
// plain ASCII without namespace prefixes, which is all the stores use. why
// gets the first fault found.
bool IsWellFormedXml(std::string_view text, std::string* why = nullptr);
