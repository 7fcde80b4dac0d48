#pragma once

// A parsed reply as a small tree, so the pages read nested sections (an item list inside a
// section, the modem inside the SMS settings) without walking the document's positions.

#include <QString>

#include <string>
#include <vector>

class CXmlDoc;

struct ReplyNode {
    std::string tag, data;
    std::vector<ReplyNode> children;
    // The first child of that name, or nullptr.
    const ReplyNode* Child(const std::string& name) const;
    // Every child of that name, in order.
    std::vector<const ReplyNode*> All(const std::string& name) const;
    // The first child's data as text (UTF-8), empty when there is none.
    QString Text(const std::string& name) const;
    // The same as bytes (file contents).
    std::string Data(const std::string& name) const;
    QString Value() const { return QString::fromStdString(data); }
};

// The children of the doc's current element (the reply's "protocol" for a page), whole.
ReplyNode ReadReplyTree(CXmlDoc& doc);
// The children of a reply's "protocol" (none for an empty or broken reply).
ReplyNode ReadReplyText(const std::string& reply);
// The text as a number the way the tool reads it (atoi: "abc" and "" give 0).
int ReplyNumber(const QString& text);
