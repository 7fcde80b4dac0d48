#include "common/accounts/storeitems.h"

#include "common/safepath.h"

bool StoreAccountNameAllowed(const std::string& name, const std::string& domain) {
    if (name.empty() || name.size() > StoreNameWidth || !IsSafeName(name) ||
        name.find('@') != std::string::npos)
        return false;
    return domain.empty() ||
           (domain.size() <= StoreNameWidth && IsSafeName(domain) && domain.find('@') == std::string::npos);
}

bool StoreFindChild(CXmlDoc& doc, const char* tag, std::string& text) {
    doc.ResetChildPos();
    if (!doc.FindChildElem(tag)) {
        text.clear();
        return false;
    }
    text = doc.GetChildData();
    return true;
}

std::string StoreChildText(CXmlDoc& doc, const char* tag) {
    std::string text;
    StoreFindChild(doc, tag, text);
    return text;
}

std::string StoreCurrentMarkup(CXmlDoc& doc) {
    return doc.GetSubDocAt(doc.GetCurrentPos());
}

bool StoreEnterTable(CXmlDoc& doc, const char* table) {
    doc.ResetPos();
    if (!doc.FindElem("database"))
        return false;
    doc.IntoElem();
    if (!doc.FindElem(table))
        return false;
    doc.IntoElem();
    return true;
}

bool StoreTableMarkup(CXmlDoc& doc, const char* table, std::string& out) {
    out.clear();
    doc.ResetPos();
    if (!doc.FindElem("database"))
        return false;
    if (doc.FindChildElem(table))
        out = doc.GetChildSubDoc();
    return true;
}
