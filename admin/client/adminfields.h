#pragma once

// Field tables of the records: element name and member, in the order a request sends them.

#include <cstdint>
#include <span>
#include <string>

#include "admin/client/adminclient.h"
#include "admin/client/adminrequest.h"
#include "common/xmldoc.h"

// The doc inside the reply's "protocol" element (0), 3 for an empty reply, or withoutProtocol.
int OpenProtocol(const std::string& reply, CXmlDoc& doc, int withoutProtocol);

template <class R> struct RecordField {
    const char* name;
    std::string R::*text = nullptr;
    uint64_t R::*number = nullptr;
};

template <class R> constexpr RecordField<R> TextField(const char* name, std::string R::*member) {
    return {name, member, nullptr};
}
template <class R> constexpr RecordField<R> NumberField(const char* name, uint64_t R::*member) {
    return {name, nullptr, member};
}

// Stores one item child by its tag; false for a tag the table does not know.
template <class R>
bool StoreField(std::span<const RecordField<R>> fields, R& record, const std::string& tag,
                const std::string& data) {
    for (const RecordField<R>& field : fields) {
        if (tag != field.name)
            continue;
        if (field.text)
            record.*field.text = data;
        else
            record.*field.number = ParseReplyNumber(data);
        return true;
    }
    return false;
}

// A fresh record from the children of the doc's current element; a later tag wins.
template <class R> R ReadRecord(CXmlDoc& doc, std::span<const RecordField<R>> fields) {
    R record{};
    doc.ResetChildPos();
    while (doc.FindChildElem())
        StoreField(fields, record, doc.GetChildTagName(), doc.GetChildData());
    return record;
}

template <class R> void WriteField(CAdminRequest& request, const RecordField<R>& field, const R& record) {
    if (field.text)
        request.Text(field.name, record.*field.text);
    else
        request.Number(field.name, record.*field.number);
}
