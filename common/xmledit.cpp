// CXmlDoc: cursor, reading, editing and the exact text each change writes.

#include "common/xmldoc.h"

#include <cstring>

namespace {

constexpr unsigned kModeLineBreaks = 1;
constexpr unsigned kModeReplace = 2;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// `found` (a name in the text) matches `search` when the search name begins with it and
// ends there or goes on with one of " =/[]". An empty search name matches everything.
bool SearchMatches(std::string_view found, std::string_view search) {
    if (search.empty())
        return true;
    if (search.size() < found.size() || search.compare(0, found.size(), found) != 0)
        return false;
    if (search.size() == found.size())
        return true;
    char c = search[found.size()];
    return c == ' ' || c == '=' || c == '/' || c == '[' || c == ']';
}

std::string Concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts)
        out.append(p);
    return out;
}

} // namespace

// Blanks after `offset` that run up to a '<' or the end of the text; returns where they end.
static size_t SkipBlanksBeforeTag(const std::string& text, size_t offset) {
    size_t j = offset;
    while (j < text.size() && IsBlank(text[j]))
        ++j;
    return (j == text.size() || text[j] == '<') ? j : offset;
}

// ---- cursor ----

void CXmlDoc::SetPos(uint32_t parent, uint32_t current, uint32_t child) {
    m_iPosParent = parent;
    m_iPos = current;
    m_iPosChild = child;
}

bool CXmlDoc::FindSibling(uint32_t first, std::string_view name, uint32_t& found) const {
    for (uint32_t i = first; i; i = Rec(i).iNextSibling) {
        if (name.empty()) {
            found = i;
            return true;
        }
        XmlScanCursor c;
        c.text = Doc();
        c.nPos = Rec(i).nStart + 1;
        if (ScanToken(c) &&
            SearchMatches(std::string_view(Doc()).substr(c.nTokenStart, c.nTokenEnd - c.nTokenStart), name)) {
            found = i;
            return true;
        }
    }
    return false;
}

bool CXmlDoc::FindElem(std::string_view name) {
    uint32_t first = m_iPos ? Rec(m_iPos).iNextSibling : Rec(m_iPosParent).iFirstChild;
    uint32_t found = 0;
    if (!FindSibling(first, name, found))
        return false;
    m_iPos = found;
    m_iPosParent = Rec(found).iParent;
    m_iPosChild = 0;
    return true;
}

bool CXmlDoc::FindChildElem(std::string_view name) {
    if (m_iPos == 0)
        FindElem();
    if (m_iPos == 0)
        return false;
    uint32_t first = m_iPosChild ? Rec(m_iPosChild).iNextSibling : Rec(m_iPos).iFirstChild;
    uint32_t found = 0;
    if (!FindSibling(first, name, found))
        return false;
    m_iPosChild = found;
    m_iPos = Rec(found).iParent;
    m_iPosParent = Rec(m_iPos).iParent;
    return true;
}

bool CXmlDoc::IntoElem() {
    if (m_iPos == 0)
        return false;
    m_iPosParent = m_iPos;
    m_iPos = m_iPosChild;
    m_iPosChild = 0;
    return true;
}

bool CXmlDoc::OutOfElem() {
    if (m_iPosParent == 0)
        return false;
    m_iPosChild = m_iPos;
    m_iPos = m_iPosParent;
    m_iPosParent = Rec(m_iPosParent).iParent;
    return true;
}

bool CXmlDoc::SavePos(std::string_view name) {
    if (name.empty())
        return false;
    if (!m_pSavedPos)
        m_pSavedPos = std::make_unique<XmlSavedPosTable>();
    XmlSavedPos saved;
    if (m_iPosChild)
        saved = {m_iPosChild, 2};
    else if (m_iPos)
        saved = {m_iPos, 1};
    else
        saved = {m_iPosParent, 0};
    m_pSavedPos->insert_or_assign(std::string(name), saved);
    return true;
}

bool CXmlDoc::RestorePos(std::string_view name) {
    if (name.empty() || !m_pSavedPos)
        return false;
    auto it = m_pSavedPos->find(name);
    if (it == m_pSavedPos->end())
        return false;
    const XmlSavedPos& s = it->second;
    if (s.nWhat == 2) {
        m_iPosChild = s.nPos;
        m_iPos = Rec(s.nPos).iParent;
        m_iPosParent = Rec(m_iPos).iParent;
    } else if (s.nWhat == 1) {
        m_iPos = s.nPos;
        m_iPosParent = Rec(s.nPos).iParent;
        m_iPosChild = 0;
    } else {
        SetPos(s.nPos, 0, 0);
    }
    return true;
}

void CXmlDoc::PruneSavedPos() {
    if (!m_pSavedPos)
        return;
    std::erase_if(*m_pSavedPos, [&](const auto& e) { return (Rec(e.second.nPos).nFlags & kFlagFree) != 0; });
}

// ---- reading ----

std::string CXmlDoc::GetTagNameAt(uint32_t pos) const {
    if (pos == 0)
        return {};
    XmlScanCursor c;
    c.text = Doc();
    c.nPos = Rec(pos).nStart + 1;
    if (!ScanToken(c))
        return {};
    return Doc().substr(c.nTokenStart, c.nTokenEnd - c.nTokenStart);
}

// The element's name as the parser reads it: up to a blank, '/' or '>'.
std::string_view CXmlDoc::ElemName(uint32_t pos) const {
    std::string_view t = Doc();
    size_t s = Rec(pos).nStart + 1;
    size_t e = s;
    while (e < t.size() && !IsBlank(t[e]) && t[e] != '/' && t[e] != '>')
        ++e;
    return t.substr(s, e - s);
}

std::string CXmlDoc::GetDataAt(uint32_t pos) const {
    const XmlElemRecord& r = Rec(pos);
    if (r.iFirstChild)
        return {};
    std::string_view content;
    if (pos == 0)
        content = Doc();
    else if (r.nEndTagLen)
        content = std::string_view(Doc()).substr(r.nStart + r.nStartTagLen,
                                                 r.nLength - r.nStartTagLen - r.nEndTagLen);
    if (content.find('<') == std::string_view::npos)
        return DecodeEntities(content);
    std::string out;
    XmlScanCursor c;
    c.text = content;
    XmlScanNode n;
    for (int kind; (kind = ScanNode(c, n)) != NodeEnd;) {
        if (kind == NodeText) {
            out += DecodeEntities(content.substr(n.nStart, n.nLength));
        } else if (kind == NodeCData) {
            std::string_view cd = content.substr(n.nStart, n.nLength);
            if (cd.size() >= 12)
                out.append(cd.substr(9, cd.size() - 12));
        }
    }
    return out;
}

CXmlDoc::AttribHit CXmlDoc::ScanAttrib(uint32_t pos, std::string_view name, int index) const {
    AttribHit hit;
    const XmlElemRecord& r = Rec(pos);
    std::string_view tag = std::string_view(Doc()).substr(r.nStart, r.nStartTagLen);
    const size_t base = r.nStart;
    size_t i = 1;
    // Reads one token from i; returns [start, end) with quotes included in the raw range.
    auto token = [&](bool value, size_t& ts, size_t& te, bool& quoted) {
        while (i < tag.size() && IsBlank(tag[i]))
            ++i;
        ts = i;
        quoted = false;
        if (i >= tag.size()) {
            te = i;
            return false;
        }
        char ch = tag[i];
        if (ch == '"' || ch == '\'') {
            quoted = true;
            size_t q = tag.find(ch, i + 1);
            i = q == std::string_view::npos ? tag.size() : q + 1;
        } else {
            const char* stops = value ? " \t\r\n>" : "= \t\r\n>/?";
            while (i < tag.size() && !std::strchr(stops, tag[i]))
                ++i;
            if (i == ts)
                ++i;
        }
        te = i;
        return true;
    };
    size_t ts, te;
    bool quoted;
    token(false, ts, te, quoted); // tag name
    hit.nStop = base + te;
    int n = 0;
    while (token(false, ts, te, quoted)) {
        char ch = tag[ts];
        if (!quoted && (ch == '/' || ch == '>' || ch == '?'))
            break;
        if (!quoted && te - ts == 1 && ch == '=') {
            size_t vs, ve;
            bool vq;
            if (token(true, vs, ve, vq))
                hit.nStop = base + ve;
            continue;
        }
        hit.nStop = base + te;
        if (quoted)
            continue;
        std::string_view attr = tag.substr(ts, te - ts);
        // Does '=' and a value follow?
        size_t save = i;
        size_t es, ee, vs = 0, ve = 0;
        bool eq, vq = false, hasValue = false;
        if (token(false, es, ee, eq) && !eq && ee - es == 1 && tag[es] == '=' && token(true, vs, ve, vq))
            hasValue = true;
        else
            i = save;
        if (hasValue)
            hit.nStop = base + ve;
        bool match = name.empty() ? n == index : SearchMatches(attr, name);
        ++n;
        if (!match)
            continue;
        hit.bFound = true;
        hit.bHasValue = hasValue;
        hit.nNameStart = base + ts;
        hit.nNameEnd = base + te;
        if (hasValue) {
            hit.nRawStart = base + vs;
            hit.nRawEnd = base + ve;
            hit.nValStart = hit.nRawStart + (vq ? 1 : 0);
            hit.nValEnd = hit.nRawEnd;
            if (vq && ve > vs + 1 && tag[ve - 1] == tag[vs])
                --hit.nValEnd;
        } else {
            hit.nValStart = hit.nNameStart;
            hit.nValEnd = hit.nNameEnd;
        }
        return hit;
    }
    return hit;
}

std::string CXmlDoc::GetAttribAt(uint32_t pos, std::string_view name) const {
    if (pos == 0 || name.empty())
        return {};
    AttribHit hit = ScanAttrib(pos, name, 0);
    if (!hit.bFound)
        return {};
    return DecodeEntities(std::string_view(Doc()).substr(hit.nValStart, hit.nValEnd - hit.nValStart));
}

std::string CXmlDoc::GetAttribName(int index) const {
    if (m_iPos == 0 || index < 0)
        return {};
    AttribHit hit = ScanAttrib(m_iPos, {}, index);
    if (!hit.bFound)
        return {};
    return Doc().substr(hit.nNameStart, hit.nNameEnd - hit.nNameStart);
}

std::string CXmlDoc::GetSubDocAt(uint32_t pos) const {
    if (pos == 0)
        return {};
    const XmlElemRecord& r = Rec(pos);
    size_t end = SkipBlanksBeforeTag(Doc(), r.nStart + r.nLength);
    return Doc().substr(r.nStart, end - r.nStart);
}

// ---- index upkeep ----

void CXmlDoc::ShiftSubtree(uint32_t top, int64_t delta) {
    Store& s = Own(); // once: this walk can cover the whole index
    uint32_t i = top;
    for (;;) {
        XmlElemRecord& r = s.Rec(i);
        r.nStart = static_cast<uint32_t>(r.nStart + delta);
        if (r.iFirstChild) {
            i = r.iFirstChild;
            continue;
        }
        while (i != top && s.Rec(i).iNextSibling == 0)
            i = s.Rec(i).iParent;
        if (i == top)
            return;
        i = s.Rec(i).iNextSibling;
    }
}

// The text changed inside `parent`, after its child `after` (or before all its children when
// 0): move the later children and everything after `parent`, and resize the enclosing elements.
void CXmlDoc::ShiftAfter(uint32_t parent, uint32_t after, int64_t delta) {
    if (delta == 0)
        return;
    for (uint32_t s = after ? Rec(after).iNextSibling : Rec(parent).iFirstChild; s; s = Rec(s).iNextSibling)
        ShiftSubtree(s, delta);
    WRec(parent).nLength = static_cast<uint32_t>(Rec(parent).nLength + delta);
    for (uint32_t i = parent; i != 0;) {
        for (uint32_t s = Rec(i).iNextSibling; s; s = Rec(s).iNextSibling)
            ShiftSubtree(s, delta);
        i = Rec(i).iParent;
        WRec(i).nLength = static_cast<uint32_t>(Rec(i).nLength + delta);
    }
}

uint32_t CXmlDoc::UnlinkRecord(uint32_t rec) {
    XmlElemRecord& r = WRec(rec);
    XmlElemRecord& p = WRec(r.iParent);
    uint32_t prev = 0;
    if (r.nFlags & kFlagFirstChild) {
        uint32_t next = r.iNextSibling;
        p.iFirstChild = next;
        if (next) {
            WRec(next).nFlags |= kFlagFirstChild;
            WRec(next).iPrevSibling = r.iPrevSibling;
        }
    } else {
        prev = r.iPrevSibling;
        WRec(prev).iNextSibling = r.iNextSibling;
        if (r.iNextSibling)
            WRec(r.iNextSibling).iPrevSibling = prev;
        else
            WRec(p.iFirstChild).iPrevSibling = prev;
    }
    r.iNextSibling = 0;
    r.nFlags &= ~kFlagFirstChild;
    return prev;
}

void CXmlDoc::FreeSubtree(uint32_t top) {
    Store& s = Own();
    uint32_t i = top;
    for (;;) {
        XmlElemRecord& r = s.Rec(i);
        r.nFlags |= kFlagFree;
        if (r.iFirstChild) {
            i = r.iFirstChild;
            continue;
        }
        while (i != top && s.Rec(i).iNextSibling == 0)
            i = s.Rec(i).iParent;
        if (i == top)
            return;
        i = s.Rec(i).iNextSibling;
    }
}

// ---- writing ----

CXmlDoc::InsertResult CXmlDoc::InsertText(uint32_t parent, uint32_t ref, bool before, std::string markup,
                                          unsigned mode) {
    InsertResult res;
    const bool lineBreaks = mode & kModeLineBreaks;
    std::string& doc = Own().strDoc;
    XmlElemRecord& p = WRec(parent);
    const bool noEndTag = parent != 0 && p.nEndTagLen == 0;

    if (ref)
        res.iAfter = before ? ((Rec(ref).nFlags & kFlagFirstChild) ? 0 : Rec(ref).iPrevSibling) : ref;
    else
        res.iAfter = (before || p.iFirstChild == 0) ? 0 : Rec(p.iFirstChild).iPrevSibling;
    if (lineBreaks)
        markup += "\r\n";

    if (noEndTag) {
        // <a/> or a not-ended <a>: give it content and an end tag.
        std::string name(ElemName(parent));
        std::string text = Concat({lineBreaks ? ">\r\n" : ">", markup, "</", name});
        if (p.nFlags & kFlagNotEnded) {
            size_t at = p.nStart + p.nStartTagLen - 1;
            doc.insert(at, text);
            p.nFlags &= ~kFlagNotEnded;
            res.nDelta = static_cast<int64_t>(text.size());
            res.nNewStart = at + (lineBreaks ? 3 : 1);
        } else {
            size_t at = p.nStart + p.nStartTagLen - 2; // the '/'
            doc.replace(at, 1, text);
            p.nStartTagLen -= 1;
            res.nDelta = static_cast<int64_t>(text.size()) - 1;
            res.nNewStart = at + (lineBreaks ? 3 : 1);
        }
        p.nEndTagLen = static_cast<uint32_t>(name.size() + 3);
        return res;
    }

    const size_t contentStart = p.nStart + p.nStartTagLen;
    const size_t contentEnd = parent == 0 ? doc.size() : p.nStart + p.nLength - p.nEndTagLen;
    if (mode & kModeReplace) {
        doc.replace(contentStart, contentEnd - contentStart, markup);
        res.nNewStart = contentStart;
        res.nDelta = static_cast<int64_t>(markup.size()) - static_cast<int64_t>(contentEnd - contentStart);
        return res;
    }
    if (parent != 0 && contentStart == contentEnd) {
        // <a></a>
        if (lineBreaks)
            markup.insert(0, "\r\n");
        doc.insert(contentStart, markup);
        res.nNewStart = contentStart + (lineBreaks ? 2 : 0);
        res.nDelta = static_cast<int64_t>(markup.size());
        return res;
    }
    size_t at;
    if (ref)
        at = before ? Rec(ref).nStart : Rec(ref).nStart + Rec(ref).nLength;
    else
        at = before ? contentStart : contentEnd;
    if (lineBreaks)
        at = SkipBlanksBeforeTag(doc, at);
    doc.insert(at, markup);
    res.nNewStart = at;
    res.nDelta = static_cast<int64_t>(markup.size());
    return res;
}

bool CXmlDoc::AddElemEx(std::string_view name, std::string_view data, int flags) {
    if (name.empty())
        return false;
    const bool asChild = flags & AddAsChild;
    if (asChild && m_iPos == 0)
        return false;
    uint32_t parent = asChild ? m_iPos : m_iPosParent;
    uint32_t ref = asChild ? m_iPosChild : m_iPos;

    std::string markup;
    uint32_t startTag, endTag;
    if (data.empty()) {
        markup = Concat({"<", name, "/>"});
        startTag = static_cast<uint32_t>(name.size() + 3);
        endTag = 0;
    } else {
        markup = Concat({"<", name, ">", EncodeEntities(data), "</", name, ">"});
        startTag = static_cast<uint32_t>(name.size() + 2);
        endTag = static_cast<uint32_t>(name.size() + 3);
    }
    const uint32_t length = static_cast<uint32_t>(markup.size());
    auto keep = Unshare(); // arguments may view the shared text
    uint32_t rec = NewRecord();
    InsertResult res = InsertText(parent, ref, flags & AddBefore, std::move(markup), kModeLineBreaks);
    XmlElemRecord& r = WRec(rec);
    r.nStart = static_cast<uint32_t>(res.nNewStart);
    r.nLength = length;
    r.nStartTagLen = startTag;
    r.nEndTagLen = endTag;
    LinkRecord(rec, parent, res.iAfter);
    ShiftAfter(parent, rec, res.nDelta);
    if (asChild) {
        m_iPosChild = rec;
    } else {
        m_iPos = rec;
        m_iPosChild = 0;
    }
    return true;
}

bool CXmlDoc::AddElemExInt(std::string_view name, int64_t number, int flags) {
    return AddElemEx(name, std::to_string(number), flags);
}

bool CXmlDoc::SetDataAt(uint32_t pos, std::string_view value) {
    if (pos == 0 || Rec(pos).iFirstChild != 0)
        return false;
    auto keep = Unshare();
    InsertResult res = InsertText(pos, 0, false, EncodeEntities(value), kModeReplace);
    ShiftAfter(pos, 0, res.nDelta);
    return true;
}

bool CXmlDoc::SetDataAtInt(uint32_t pos, int64_t number) {
    return SetDataAt(pos, std::to_string(number));
}

bool CXmlDoc::SetChildAttrib(std::string_view name, std::string_view value) {
    if (m_iPos == 0)
        return false;
    return SetAttribAt(m_iPosChild, name, value);
}

bool CXmlDoc::SetAttribAt(uint32_t pos, std::string_view name, std::string_view value) {
    if (pos == 0 || name.empty())
        return false;
    std::string quoted = Concat({"\"", EncodeEntities(value, true), "\""});
    AttribHit hit = ScanAttrib(pos, name, 0);
    auto keep = Unshare();
    std::string& doc = Own().strDoc;
    int64_t delta;
    if (hit.bFound && hit.bHasValue) {
        doc.replace(hit.nRawStart, hit.nRawEnd - hit.nRawStart, quoted);
        delta = static_cast<int64_t>(quoted.size()) - static_cast<int64_t>(hit.nRawEnd - hit.nRawStart);
    } else if (hit.bFound) {
        doc.insert(hit.nNameEnd, Concat({"=", quoted}));
        delta = static_cast<int64_t>(quoted.size()) + 1;
    } else {
        std::string text = Concat({" ", name, "=", quoted});
        doc.insert(hit.nStop, text);
        delta = static_cast<int64_t>(text.size());
    }
    WRec(pos).nStartTagLen = static_cast<uint32_t>(Rec(pos).nStartTagLen + delta);
    ShiftAfter(pos, 0, delta);
    return true;
}

bool CXmlDoc::SetAttribAtInt(uint32_t pos, std::string_view name, int64_t number) {
    return SetAttribAt(pos, name, std::to_string(number));
}

uint32_t CXmlDoc::DeleteElement(uint32_t rec) {
    auto keep = Unshare();
    const XmlElemRecord& r = Rec(rec);
    size_t start = r.nStart;
    size_t end = SkipBlanksBeforeTag(Doc(), start + r.nLength);
    Own().strDoc.erase(start, end - start);
    ShiftAfter(r.iParent, rec, -static_cast<int64_t>(end - start));
    uint32_t prev = UnlinkRecord(rec);
    FreeSubtree(rec);
    PruneSavedPos();
    return prev;
}

bool CXmlDoc::RemoveElem() {
    if (m_iPos == 0)
        return false;
    m_iPos = DeleteElement(m_iPos);
    m_iPosChild = 0;
    return true;
}

bool CXmlDoc::RemoveChildElem() {
    if (m_iPosChild == 0)
        return false;
    m_iPosChild = DeleteElement(m_iPosChild);
    return true;
}

bool CXmlDoc::AddSubDocEx(std::string_view markup, int flags) {
    const bool asChild = flags & AddAsChild;
    if (asChild && m_iPos == 0)
        return false;
    uint32_t parent = asChild ? m_iPos : m_iPosParent;
    uint32_t ref = asChild ? m_iPosChild : m_iPos;

    auto keep = Unshare();
    uint32_t scratch = NewRecord();
    uint32_t firstRec = GetUsedRecords();
    XmlScanCursor cursor;
    cursor.text = markup;
    uint32_t first = ParseElements(scratch, cursor);
    const uint32_t endRec = GetUsedRecords();
    const bool good = first != 0 && !(Rec(scratch).nFlags & kFlagParseError);
    uint32_t top = 0;
    for (uint32_t c = Rec(scratch).iFirstChild; c; c = Rec(c).iNextSibling)
        ++top;

    std::string text;
    size_t base = 0;
    if (good) {
        const XmlElemRecord& last = Rec(Rec(Rec(scratch).iFirstChild).iPrevSibling);
        base = Rec(first).nStart;
        text.assign(markup.substr(base, last.nStart + last.nLength - base));
    } else {
        text.assign(markup);
    }
    InsertResult res =
        InsertText(parent, ref, flags & AddBefore, std::move(text), good ? kModeLineBreaks : 0);
    const int64_t move = static_cast<int64_t>(res.nNewStart) - static_cast<int64_t>(base);
    for (uint32_t i = firstRec; i < endRec; ++i)
        WRec(i).nStart = static_cast<uint32_t>(Rec(i).nStart + move);

    uint32_t after = res.iAfter;
    for (uint32_t c = Rec(scratch).iFirstChild; c;) {
        uint32_t next = Rec(c).iNextSibling;
        LinkRecord(c, parent, after);
        after = c;
        c = next;
    }
    WRec(scratch) = XmlElemRecord{};
    WRec(scratch).nFlags = kFlagFree;
    ShiftAfter(parent, after, res.nDelta);

    if (asChild)
        m_iPosChild = first;
    else {
        m_iPos = first;
        m_iPosChild = 0;
    }
    return good && top == 1;
}
