// CXmlDoc: record store, scanner, tree builder and entity decoding.

#include "common/xmldoc.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "common/strutil.h"
#include "common/textchecks.h"
#include "platform/codepage.h"

namespace {

constexpr uint32_t kPageSize = 65536;

// Up to this depth the open elements are searched one by one; deeper ones are
// also indexed by name so that unmatched end tags cannot make the parse quadratic.
constexpr size_t kLinearDepth = 64;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsNameStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x7B;
}

bool EndsName(char c) {
    return IsBlank(c) || c == '/' || c == '>';
}

// A name given in a search or an end tag matches an element's name when the element's
// name begins with it and ends there or goes on with one of " =/[]".
bool NameContinues(char c) {
    return c == ' ' || c == '=' || c == '/' || c == '[' || c == ']';
}

bool OpenNameMatches(std::string_view open, std::string_view end) {
    if (open.size() < end.size() || open.compare(0, end.size(), end) != 0)
        return false;
    return open.size() == end.size() || NameContinues(open[end.size()]);
}

std::string Format(const char* fmt, std::string_view a, size_t n) {
    char buf[64];
    std::string out;
    const char* p = std::strstr(fmt, "%s");
    out.append(fmt, p - fmt);
    out.append(a);
    const char* q = std::strstr(p + 2, "%d");
    out.append(p + 2, q - (p + 2));
    std::snprintf(buf, sizeof buf, "%zu", n);
    out.append(buf);
    out.append(q + 2);
    return out;
}

uint64_t HashStep(uint64_t h, char c) {
    return (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
}
uint64_t HashKey(uint64_t h, size_t len) {
    return h ^ (static_cast<uint64_t>(len) * 0x9E3779B97F4A7C15ull);
}
constexpr uint64_t kHashSeed = 14695981039346656037ull;

} // namespace

CXmlDoc::CXmlDoc() {
    SetDoc({});
}

CXmlDoc::CXmlDoc(const CXmlDoc& other) {
    CopyFrom(other);
}

CXmlDoc::CXmlDoc(CXmlDoc&& other) noexcept {
    *this = std::move(other);
}

CXmlDoc& CXmlDoc::operator=(const CXmlDoc& other) {
    CopyFrom(other);
    return *this;
}

CXmlDoc& CXmlDoc::operator=(CXmlDoc&& other) noexcept {
    if (this != &other) {
        m_pStore = std::move(other.m_pStore);
        m_iPosParent = other.m_iPosParent;
        m_iPos = other.m_iPos;
        m_iPosChild = other.m_iPosChild;
        m_pSavedPos = std::move(other.m_pSavedPos);
        // Leave the source usable: an empty document.
        try {
            other.SetDoc({});
        } catch (...) {
        }
    }
    return *this;
}

CXmlDoc::~CXmlDoc() = default;

bool CXmlDoc::SetDoc(std::string_view text) {
    // Nothing of the old store is kept, so a shared one is not copied but left to its other
    // owners. It is held until the end: `text` may lie in it.
    std::shared_ptr<Store> old;
    if (m_pStore && m_pStore.use_count() == 1) {
        Unshare(); // ours alone: only its memory fence
    } else {
        old = std::move(m_pStore);
        m_pStore = std::make_shared<Store>();
    }
    Store& s = Own();
    s.strDoc.assign(text.data() ? text : std::string_view{});
    s.strError.clear();
    ParseDocument();
    return IsWellFormed();
}

bool CXmlDoc::IsWellFormed() const {
    const XmlElemRecord& doc = Rec(0);
    return !(doc.nFlags & kFlagParseError) && doc.iFirstChild != 0 && Rec(doc.iFirstChild).iNextSibling == 0;
}

void CXmlDoc::CopyFrom(const CXmlDoc& other) {
    if (this == &other)
        return;
    m_pStore = other.m_pStore;
    m_iPosParent = other.m_iPosParent;
    m_iPos = other.m_iPos;
    m_iPosChild = other.m_iPosChild;
    m_pSavedPos.reset();
    if (other.m_pSavedPos)
        m_pSavedPos = std::make_unique<XmlSavedPosTable>(*other.m_pSavedPos);
}

std::shared_ptr<CXmlDoc::Store> CXmlDoc::Unshare() {
    if (m_pStore.use_count() == 1) {
        // The other owners released the store after their last read of it; see those reads
        // as done before this object writes.
        std::atomic_thread_fence(std::memory_order_acquire);
        return nullptr;
    }
    const Store& from = *m_pStore;
    auto copy = std::make_shared<Store>();
    copy->strDoc = from.strDoc;
    copy->strError = from.strError;
    uint32_t used = from.iNextUnused;
    uint32_t cap = used < 8 ? 8 : used;
    for (uint32_t base = 0; base < cap; base += kPageSize) {
        uint32_t n = cap - base < kPageSize ? cap - base : kPageSize;
        copy->pages.push_back(std::make_unique<XmlElemRecord[]>(n));
        if (base < used) {
            const XmlElemRecord* page = from.pages[base >> 16].get();
            std::copy(page, page + std::min(used - base, n), copy->pages.back().get());
        }
    }
    copy->nCapacity = cap;
    copy->iNextUnused = used;
    return std::exchange(m_pStore, std::move(copy));
}

// Grows by at most one page per call; full pages are never moved.
void CXmlDoc::GrowElemStore(uint32_t wanted) {
    Store& s = Own();
    if (wanted == 0) {
        wanted = s.iNextUnused + s.iNextUnused / 2;
        if (wanted <= s.nCapacity)
            wanted = s.nCapacity + 1;
    }
    if (wanted <= s.nCapacity)
        return;
    if (s.nCapacity == 0) {
        uint32_t n = wanted < kPageSize ? wanted : kPageSize;
        s.pages.push_back(std::make_unique<XmlElemRecord[]>(n));
        s.nCapacity = n;
        return;
    }
    uint32_t lastPage = (s.nCapacity - 1) >> 16;
    uint64_t nextEnd = static_cast<uint64_t>(lastPage + 2) * kPageSize;
    uint32_t newCap = wanted < nextEnd ? wanted : static_cast<uint32_t>(nextEnd);
    uint32_t lastBase = lastPage * kPageSize;
    uint32_t lastCount = s.nCapacity - lastBase;
    auto resizeLast = [&](uint32_t n) {
        auto page = std::make_unique<XmlElemRecord[]>(n);
        std::copy(s.pages[lastPage].get(), s.pages[lastPage].get() + lastCount, page.get());
        s.pages[lastPage] = std::move(page);
    };
    if (((newCap - 1) >> 16) == lastPage) {
        resizeLast(newCap - lastBase);
    } else {
        if (lastCount < kPageSize)
            resizeLast(kPageSize);
        s.pages.push_back(std::make_unique<XmlElemRecord[]>(newCap - (lastBase + kPageSize)));
    }
    s.nCapacity = newCap;
}

uint32_t CXmlDoc::NewRecord() {
    Store& s = Own();
    if (s.iNextUnused == s.nCapacity)
        GrowElemStore(0);
    uint32_t i = s.iNextUnused++;
    WRec(i) = XmlElemRecord{};
    return i;
}

void CXmlDoc::LinkRecord(uint32_t rec, uint32_t parent, uint32_t after) {
    XmlElemRecord& r = WRec(rec);
    XmlElemRecord& p = WRec(parent);
    r.iParent = parent;
    r.nFlags &= ~kFlagFirstChild;
    if (after == 0) {
        uint32_t old = p.iFirstChild;
        if (old) {
            r.iNextSibling = old;
            r.iPrevSibling = Rec(old).iPrevSibling;
            WRec(old).iPrevSibling = rec;
            WRec(old).nFlags &= ~kFlagFirstChild;
        } else {
            r.iNextSibling = 0;
            r.iPrevSibling = rec;
        }
        r.nFlags |= kFlagFirstChild;
        p.iFirstChild = rec;
        return;
    }
    XmlElemRecord& a = WRec(after);
    r.iNextSibling = a.iNextSibling;
    r.iPrevSibling = after;
    if (a.iNextSibling)
        WRec(a.iNextSibling).iPrevSibling = rec;
    else
        WRec(p.iFirstChild).iPrevSibling = rec;
    a.iNextSibling = rec;
}

void CXmlDoc::MarkError(uint32_t parent, const std::string& text) {
    WRec(parent).nFlags |= kFlagParseError;
    Store& s = Own();
    if (s.strError.empty())
        s.strError = text;
}

bool CXmlDoc::ParseDocument() {
    m_iPosParent = m_iPos = m_iPosChild = 0;
    m_pSavedPos.reset();
    Store& s = Own();
    s.iNextUnused = 1;
    GrowElemStore(static_cast<uint32_t>(s.strDoc.size() / 64 + 8));
    WRec(0) = XmlElemRecord{};
    if (s.strDoc.empty()) {
        s.strError = "Empty document";
    } else {
        XmlScanCursor cursor;
        cursor.text = s.strDoc;
        uint32_t first = ParseElements(0, cursor);
        WRec(0).nLength = static_cast<uint32_t>(s.strDoc.size());
        if (first == 0)
            s.strError = "No root element";
        else if (Rec(first).iNextSibling != 0)
            s.strError = "Root element has sibling";
    }
    m_iPosParent = m_iPos = m_iPosChild = 0;
    return IsWellFormed();
}

uint32_t CXmlDoc::ParseElements(uint32_t parent, XmlScanCursor& cursor) {
    struct Open {
        uint32_t rec;
        std::string_view name;
    };
    std::vector<Open> open;
    open.reserve(6);
    // Name keys of open elements deeper than kLinearDepth -> their depths, innermost last.
    std::unordered_map<uint64_t, std::vector<uint32_t>> deepKeys;
    auto forEachKey = [](std::string_view name, auto&& fn) {
        uint64_t h = kHashSeed;
        for (size_t k = 0; k < name.size(); ++k) {
            h = HashStep(h, name[k]);
            if (k + 1 == name.size() || NameContinues(name[k + 1]))
                fn(HashKey(h, k + 1));
        }
    };
    auto push = [&](uint32_t rec, std::string_view name) {
        open.push_back({rec, name});
        if (open.size() > kLinearDepth) {
            uint32_t depth = static_cast<uint32_t>(open.size() - 1);
            forEachKey(name, [&](uint64_t key) { deepKeys[key].push_back(depth); });
        }
    };
    auto popTo = [&](size_t depth) {
        while (open.size() > depth) {
            if (open.size() > kLinearDepth) {
                forEachKey(open.back().name, [&](uint64_t key) {
                    auto it = deepKeys.find(key);
                    it->second.pop_back();
                    if (it->second.empty())
                        deepKeys.erase(it);
                });
            }
            open.pop_back();
        }
    };
    auto findOpen = [&](std::string_view endName, size_t& depth) {
        if (open.size() > kLinearDepth && !endName.empty()) {
            uint64_t h = kHashSeed;
            for (char c : endName)
                h = HashStep(h, c);
            auto it = deepKeys.find(HashKey(h, endName.size()));
            if (it != deepKeys.end()) {
                for (auto d = it->second.rbegin(); d != it->second.rend(); ++d) {
                    if (OpenNameMatches(open[*d].name, endName)) {
                        depth = *d;
                        return true;
                    }
                }
            }
        }
        size_t top = open.size() < kLinearDepth ? open.size() : kLinearDepth;
        for (size_t d = top; d-- > 0;) {
            if (OpenNameMatches(open[d].name, endName)) {
                depth = d;
                return true;
            }
        }
        return false;
    };
    // Closes the open elements from `depth` inwards as not ended: each one's children move
    // up to follow it, so all of them end up as children of the element enclosing `depth`.
    auto closeNotEnded = [&](size_t depth, const XmlScanNode* endTag) {
        if (open.size() <= depth)
            return;
        const Open& inner = open.back();
        if (endTag)
            MarkError(parent, "End tag '" + std::string(endTag->name) + "' at offset " +
                                  std::to_string(endTag->nStart + 1) + " does not match start tag '" +
                                  std::string(inner.name) + "' at offset " +
                                  std::to_string(Rec(inner.rec).nStart));
        else
            MarkError(parent,
                      Format("Element '%s' at offset %d not ended", inner.name, Rec(inner.rec).nStart));
        uint32_t outer = depth == 0 ? parent : open[depth - 1].rec;
        uint32_t last = 0;
        for (size_t d = depth; d < open.size(); ++d) {
            uint32_t e = open[d].rec;
            XmlElemRecord& r = WRec(e);
            r.nFlags |= kFlagNotEnded;
            r.nEndTagLen = 0;
            r.nLength = r.nStartTagLen;
            uint32_t f = r.iFirstChild;
            if (f == 0) {
                last = e;
                continue;
            }
            last = Rec(f).iPrevSibling;
            WRec(f).nFlags &= ~kFlagFirstChild;
            WRec(f).iPrevSibling = e;
            r.iNextSibling = f;
            r.iFirstChild = 0;
            for (uint32_t c = f; c; c = Rec(c).iNextSibling)
                WRec(c).iParent = outer;
        }
        WRec(Rec(outer).iFirstChild).iPrevSibling = last;
        popTo(depth);
    };

    Own().strError.clear();
    uint32_t first = 0;
    for (;;) {
        XmlScanNode node;
        int kind = ScanNode(cursor, node);
        switch (kind) {
        case NodeStartTag: {
            uint32_t rec = NewRecord();
            XmlElemRecord& r = WRec(rec);
            r.nStart = static_cast<uint32_t>(node.nStart);
            r.nStartTagLen = r.nLength = static_cast<uint32_t>(node.nLength);
            uint32_t p = open.empty() ? parent : open.back().rec;
            uint32_t lastChild = Rec(p).iFirstChild ? Rec(Rec(p).iFirstChild).iPrevSibling : 0;
            LinkRecord(rec, p, lastChild);
            if (!first)
                first = rec;
            if (!node.bEmptyElem)
                push(rec, node.name);
            break;
        }
        case NodeEndTag: {
            size_t depth = 0;
            if (!findOpen(node.name, depth)) {
                MarkError(parent,
                          Format("No start tag for end tag '%s' at offset %d", node.name, node.nStart));
                break;
            }
            closeNotEnded(depth + 1, &node);
            XmlElemRecord& r = WRec(open[depth].rec);
            r.nLength = static_cast<uint32_t>(node.nStart + node.nLength - r.nStart);
            r.nEndTagLen = static_cast<uint32_t>(node.nLength);
            popTo(depth);
            break;
        }
        case NodeError:
            MarkError(parent, node.strError);
            break;
        case NodeEnd:
            closeNotEnded(0, nullptr);
            return first;
        default:
            break;
        }
    }
}

bool CXmlDoc::ScanToken(XmlScanCursor& c) {
    std::string_view t = c.text;
    size_t i = c.nPos;
    while (i < t.size() && IsBlank(t[i]))
        ++i;
    if (i >= t.size()) {
        c.nPos = c.nTokenStart = c.nTokenEnd = t.size();
        return false;
    }
    size_t j = i;
    while (j < t.size() && !std::strchr(" \t\n\r<>=\\/?!", t[j]))
        ++j;
    if (j == i)
        ++j;
    c.nTokenStart = i;
    c.nTokenEnd = c.nPos = j;
    return true;
}

int CXmlDoc::ScanNode(XmlScanCursor& c, XmlScanNode& n) {
    std::string_view t = c.text;
    const size_t size = t.size();
    const size_t s = c.nPos;
    n = XmlScanNode{};
    n.nStart = s;
    auto finish = [&](int kind, size_t end) {
        n.nKind = kind;
        n.nLength = end - s;
        c.nPos = end;
        return kind;
    };
    // Consumes a bad construct through the next '>' or up to the next '<', honouring quotes.
    auto fail = [&](std::string text, size_t from) {
        n.strError = std::move(text);
        size_t j = from;
        while (j < size) {
            char ch = t[j];
            if (ch == '"' || ch == '\'') {
                size_t q = t.find(ch, j + 1);
                j = q == std::string_view::npos ? size : q + 1;
                continue;
            }
            if (ch == '>') {
                ++j;
                break;
            }
            if (ch == '<')
                break;
            ++j;
        }
        return finish(NodeError, j);
    };
    auto unterminated = [&](const char* what) {
        n.strError = Format("%s at offset %d unterminated", what, s);
        return finish(NodeError, size);
    };
    auto incorrect = [&](const char* what) {
        return fail(Format("Incorrect %s at offset %d", what, s), s + 1);
    };
    // Finds a '>' preceded by `close` (searching from `from`), or npos.
    auto findClose = [&](size_t from, std::string_view close) {
        for (size_t j = t.find('>', from); j != std::string_view::npos; j = t.find('>', j + 1)) {
            if (j >= close.size() && t.substr(j - close.size(), close.size()) == close)
                return j;
        }
        return std::string_view::npos;
    };
    // Finds the first '>' outside quotes from `from`, or npos.
    auto findTagEnd = [&](size_t from) {
        size_t j = from;
        while (j < size) {
            char ch = t[j];
            if (ch == '"' || ch == '\'') {
                size_t q = t.find(ch, j + 1);
                if (q == std::string_view::npos)
                    return std::string_view::npos;
                j = q + 1;
            } else if (ch == '>') {
                return j;
            } else {
                ++j;
            }
        }
        return std::string_view::npos;
    };

    if (s >= size)
        return finish(NodeEnd, s);
    if (t[s] != '<') {
        size_t j = s;
        while (j < size && IsBlank(t[j]))
            ++j;
        if (j == size || t[j] == '<')
            return finish(NodeBlank, j);
        while (j < size && t[j] != '<') {
            if (t[j++] == '>')
                break;
        }
        return finish(NodeText, j);
    }
    if (s + 1 >= size)
        return unterminated("tag");
    unsigned char c1 = static_cast<unsigned char>(t[s + 1]);
    if (IsNameStart(c1)) {
        size_t ne = s + 1;
        while (ne < size && !EndsName(t[ne]))
            ++ne;
        n.name = t.substr(s + 1, ne - s - 1);
        size_t gt = findTagEnd(ne);
        if (gt == std::string_view::npos)
            return unterminated("Element tag");
        if (gt > ne && t[gt - 1] == '/') {
            size_t slash = gt - 1;
            if (slash == ne || IsBlank(t[slash - 1]) || t[slash - 1] == '"' || t[slash - 1] == '\'')
                n.bEmptyElem = true;
        }
        return finish(NodeStartTag, gt + 1);
    }
    if (c1 == '/') {
        size_t ne = s + 2;
        while (ne < size && !EndsName(t[ne]))
            ++ne;
        n.name = t.substr(s + 2, ne - s - 2);
        c.nTokenStart = s + 2;
        c.nTokenEnd = ne;
        size_t gt = t.find('>', ne);
        if (gt == std::string_view::npos)
            return unterminated("Element end tag");
        return finish(NodeEndTag, gt + 1);
    }
    if (c1 == '?') {
        size_t ne = s + 2;
        while (ne < size && !EndsName(t[ne]) && t[ne] != '?')
            ++ne;
        n.name = t.substr(s + 2, ne - s - 2);
        size_t gt = findClose(s + 2, "?");
        if (gt == std::string_view::npos)
            return unterminated("Processing instruction");
        return finish(NodeProcInstr, gt + 1);
    }
    if (c1 != '!')
        return incorrect("tag name character");
    if (s + 2 >= size)
        return unterminated("tag");
    char c2 = t[s + 2];
    if (c2 == '-') {
        if (s + 3 >= size)
            return unterminated("Comment");
        if (t[s + 3] != '-')
            return incorrect("comment tag");
        size_t gt = findClose(s + 4, "--");
        if (gt == std::string_view::npos)
            return unterminated("Comment");
        return finish(NodeComment, gt + 1);
    }
    if (c2 == '[') {
        if (s + 3 >= size)
            return unterminated("CDATA Section");
        if (t[s + 3] != 'C')
            return incorrect("tag");
        size_t gt = findClose(s + 4, "]]");
        if (gt == std::string_view::npos)
            return unterminated("CDATA Section");
        return finish(NodeCData, gt + 1);
    }
    if (c2 != 'D')
        return incorrect("! tag");
    // Document type: ends at the first '>' at its own level; markup declarations and
    // comments inside it are skipped whole.
    size_t j = s + 3;
    while (j < size) {
        char ch = t[j];
        if (ch == '>')
            return finish(NodeDocType, j + 1);
        if (ch == '<' && j + 2 < size && t[j + 1] == '!') {
            char k = t[j + 2];
            size_t end = std::string_view::npos;
            if (k == 'E' || k == 'A' || k == 'N')
                end = findTagEnd(j + 2);
            else if (k == '-' && j + 3 < size && t[j + 3] == '-')
                end = findClose(j + 4, "--");
            else {
                ++j;
                continue;
            }
            if (end == std::string_view::npos)
                return unterminated("Doctype");
            j = end + 1;
            continue;
        }
        ++j;
    }
    return unterminated("Doctype");
}

std::string CXmlDoc::EncodeEntities(std::string_view text, bool bAttrib) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
        case '<':
            out += "&lt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\'':
            out += bAttrib ? "&apos;" : "'";
            break;
        case '"':
            out += bAttrib ? "&quot;" : "\"";
            break;
        case '\r':
            // Any other XML reader takes a raw CR (alone or before LF) for a
            // line end, LF: only a reference keeps it.
            out += "&#13;";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

std::string CXmlDoc::DecodeEntities(std::string_view text) {
    static const struct {
        std::string_view ref;
        char ch;
    } named[] = {{"&lt;", '<'}, {"&amp;", '&'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        i = amp + 1;
        std::string_view rest = text.substr(amp);
        bool done = false;
        for (const auto& e : named) {
            if (rest.substr(0, e.ref.size()) == e.ref) {
                out += e.ch;
                i = amp + e.ref.size();
                done = true;
                break;
            }
        }
        if (done)
            continue;
        // A reference to what XML cannot hold (0, a surrogate, beyond
        // U+10FFFF) stays as it is written.
        uint32_t value = 0;
        if (size_t length = CharReferenceLength(rest, value); length != 0 && IsXmlChar(value)) {
            AppendUtf8(out, value);
            i = amp + length;
            continue;
        }
        out += '&';
    }
    return out;
}
