#include "admin/settings/replytree.h"

#include "admin/kit/kitview.h"
#include "common/configkeys.h"
#include "common/xmldoc.h"

const ReplyNode* ReplyNode::Child(const std::string& name) const {
    for (const ReplyNode& child : children)
        if (child.tag == name)
            return &child;
    return nullptr;
}

std::vector<const ReplyNode*> ReplyNode::All(const std::string& name) const {
    std::vector<const ReplyNode*> found;
    for (const ReplyNode& child : children)
        if (child.tag == name)
            found.push_back(&child);
    return found;
}

QString ReplyNode::Text(const std::string& name) const {
    const ReplyNode* child = Child(name);
    return child ? child->Value() : QString();
}

std::string ReplyNode::Data(const std::string& name) const {
    const ReplyNode* child = Child(name);
    return child ? child->data : std::string();
}

ReplyNode ReadReplyTree(CXmlDoc& doc) {
    ReplyNode node;
    doc.ResetChildPos();
    while (doc.FindChildElem()) {
        ReplyNode child;
        child.tag = doc.GetChildTagName();
        child.data = doc.GetChildData();
        doc.IntoElem();
        child.children = ReadReplyTree(doc).children;
        doc.OutOfElem();
        node.children.push_back(std::move(child));
    }
    return node;
}

ReplyNode ReadReplyText(const std::string& reply) {
    CXmlDoc doc;
    if (!OpenKitReply(reply, doc))
        return {};
    return ReadReplyTree(doc);
}

int ReplyNumber(const QString& text) {
    return ConfigAtoi(text.toStdString());
}
