#pragma once

// CXmlDoc: the document is kept as one text with a compact index of its elements beside it.
// Reading cuts values out of the text; editing splices the text and shifts the index, so that
// whatever was not touched is written back byte for byte.
// Copies share the text and index until one of them changes: the first change takes a private
// copy, and a shared store is never changed, so copies may live in different threads. The cursor
// and the saved positions belong to each object.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One record per element. Offsets point into the document text.
struct XmlElemRecord {
    uint32_t nStart = 0;       // offset of the element's '<'
    uint32_t nLength = 0;      // from '<' of the start tag through '>' of the end tag
    uint32_t nStartTagLen = 0; // '<' through '>' of the start tag
    uint32_t nEndTagLen = 0;   // 0 when there is no end tag
    uint32_t nFlags = 0;
    uint32_t iParent = 0;
    uint32_t iFirstChild = 0;
    uint32_t iNextSibling = 0;
    uint32_t iPrevSibling = 0; // the first child holds the last child here
};

struct XmlScanCursor {
    std::string_view text;
    size_t nPos = 0;
    size_t nTokenStart = 0;
    size_t nTokenEnd = 0;
};

struct XmlScanNode {
    int nKind = -2;
    size_t nStart = 0;
    size_t nLength = 0;
    bool bEmptyElem = false;
    std::string_view name; // element, end tag or instruction name, inside the scanned text
    std::string strError;  // for kind -1
};

struct XmlSavedPos {
    uint32_t nPos = 0;
    int nWhat = 0; // 0 parent, 1 current, 2 child
};
using XmlSavedPosTable = std::map<std::string, XmlSavedPos, std::less<>>;

class CXmlDoc {
  public:
    // Node kinds returned by ScanNode.
    enum {
        NodeEndTag = 0,
        NodeStartTag = 1,
        NodeText = 2,
        NodeBlank = 4,
        NodeCData = 8,
        NodeProcInstr = 16,
        NodeComment = 32,
        NodeDocType = 64,
        NodeError = -1,
        NodeEnd = -2,
    };
    // Flags of AddElemEx and AddSubDocEx.
    enum { AddAsChild = 0x4000, AddBefore = 0x2000 };

    CXmlDoc();
    CXmlDoc(const CXmlDoc& other);
    CXmlDoc(CXmlDoc&& other) noexcept;
    CXmlDoc& operator=(const CXmlDoc& other);
    CXmlDoc& operator=(CXmlDoc&& other) noexcept;
    ~CXmlDoc();

    // Whole document
    bool SetDoc(std::string_view text);
    const std::string& GetDoc() const { return m_pStore->strDoc; }
    bool IsWellFormed() const;
    const std::string& GetError() const { return m_pStore->strError; }
    void CopyFrom(const CXmlDoc& other);

    // Cursor
    void ResetPos() { SetPos(0, 0, 0); }
    void SetPos(uint32_t parent, uint32_t current, uint32_t child);
    void ResetMainPos() { m_iPos = m_iPosChild = 0; }
    void ResetChildPos() { m_iPosChild = 0; }
    uint32_t GetParentPos() const { return m_iPosParent; }
    uint32_t GetCurrentPos() const { return m_iPos; }
    uint32_t GetChildPos() const { return m_iPosChild; }
    bool FindElem(std::string_view name = {});
    bool FindChildElem(std::string_view name = {});
    bool IntoElem();
    bool OutOfElem();
    bool SavePos(std::string_view name);
    bool RestorePos(std::string_view name);

    // Reading
    std::string GetTagName() const { return GetTagNameAt(m_iPos); }
    std::string GetChildTagName() const { return GetTagNameAt(m_iPosChild); }
    std::string GetTagNameAt(uint32_t pos) const;
    std::string GetData() const { return GetDataAt(m_iPos); }
    std::string GetChildData() const { return GetDataAt(m_iPosChild); }
    std::string GetDataAt(uint32_t pos) const;
    std::string GetAttrib(std::string_view name) const { return GetAttribAt(m_iPos, name); }
    std::string GetChildAttrib(std::string_view name) const { return GetAttribAt(m_iPosChild, name); }
    std::string GetAttribAt(uint32_t pos, std::string_view name) const;
    std::string GetAttribName(int index) const;
    std::string GetChildSubDoc() const { return GetSubDocAt(m_iPosChild); }
    std::string GetSubDocAt(uint32_t pos) const;

    // Changing
    bool AddElem(std::string_view name, std::string_view data = {}) { return AddElemEx(name, data, 0); }
    bool AddChildElem(std::string_view name, std::string_view data = {}) {
        return AddElemEx(name, data, AddAsChild);
    }
    bool InsertChildElem(std::string_view name, std::string_view data = {}) {
        return AddElemEx(name, data, AddAsChild | AddBefore);
    }
    bool AddElemEx(std::string_view name, std::string_view data, int flags);
    bool AddElemExInt(std::string_view name, int64_t number, int flags);
    bool SetData(std::string_view value) { return SetDataAt(m_iPos, value); }
    bool SetChildData(std::string_view value) { return SetDataAt(m_iPosChild, value); }
    bool SetDataAt(uint32_t pos, std::string_view value);
    bool SetDataAtInt(uint32_t pos, int64_t number);
    bool SetAttrib(std::string_view name, std::string_view value) { return SetAttribAt(m_iPos, name, value); }
    bool AddAttrib(std::string_view name, std::string_view value) { return SetAttrib(name, value); }
    bool SetChildAttrib(std::string_view name, std::string_view value);
    bool AddChildAttrib(std::string_view name, std::string_view value) { return SetChildAttrib(name, value); }
    bool SetAttribAt(uint32_t pos, std::string_view name, std::string_view value);
    bool SetAttribAtInt(uint32_t pos, std::string_view name, int64_t number);
    bool RemoveElem();
    bool RemoveChildElem();
    bool AddChildSubDoc(std::string_view markup) { return AddSubDocEx(markup, AddAsChild); }
    bool InsertChildSubDoc(std::string_view markup) { return AddSubDocEx(markup, AddAsChild | AddBefore); }
    bool AddSubDocEx(std::string_view markup, int flags);

    // Escaping: element data escapes < & >; attribute values also ' and ".
    static std::string EncodeEntities(std::string_view text, bool bAttrib = false);
    static std::string DecodeEntities(std::string_view text);

    // Scanner steps, public so that they can be checked on their own.
    static int ScanNode(XmlScanCursor& cursor, XmlScanNode& node);
    static bool ScanToken(XmlScanCursor& cursor);

    // Store inspection (record count in use, capacity, pages).
    uint32_t GetUsedRecords() const { return m_pStore->iNextUnused; }
    uint32_t GetCapacity() const { return m_pStore->nCapacity; }
    size_t GetPageCount() const { return m_pStore->pages.size(); }
    const XmlElemRecord& GetRecord(uint32_t pos) const { return Rec(pos); }

  private:
    static constexpr uint32_t kFlagFree = 1;
    static constexpr uint32_t kFlagFirstChild = 2;
    static constexpr uint32_t kFlagNotEnded = 4;
    static constexpr uint32_t kFlagParseError = 8;

    // Where ScanAttrib found an attribute (offsets into the document text).
    struct AttribHit {
        bool bFound = false;
        bool bHasValue = false;
        size_t nNameStart = 0, nNameEnd = 0;
        size_t nRawStart = 0, nRawEnd = 0; // the value with its quotes
        size_t nValStart = 0, nValEnd = 0; // the value without quotes
        size_t nStop = 0;                  // where the search stopped
    };
    struct InsertResult {
        size_t nNewStart = 0; // where the inserted markup begins
        uint32_t iAfter = 0;  // sibling to link after, 0 = first child
        int64_t nDelta = 0;   // characters inserted minus removed
    };

    // The text and the element index: shared between copies, changed only when not shared.
    struct Store {
        std::string strDoc;
        std::string strError;
        std::vector<std::unique_ptr<XmlElemRecord[]>> pages;
        uint32_t nCapacity = 0;
        uint32_t iNextUnused = 0;
        XmlElemRecord& Rec(uint32_t i) { return pages[i >> 16][i & 0xFFFF]; }
        const XmlElemRecord& Rec(uint32_t i) const { return pages[i >> 16][i & 0xFFFF]; }
    };

    // Reading goes through the const accessors; writing only through Own() and WRec(), and
    // every operation that changes the store calls Unshare() before it takes any reference.
    // Unshare() returns the store it left, to be held until the operation ends: its arguments
    // may point into that text.
    const std::string& Doc() const { return m_pStore->strDoc; }
    const XmlElemRecord& Rec(uint32_t i) const { return std::as_const(*m_pStore).Rec(i); }
    std::shared_ptr<Store> Unshare();
    Store& Own() {
        if (m_pStore.use_count() != 1) [[unlikely]]
            Unshare(); // a writer that did not unshare first
        return *m_pStore;
    }
    XmlElemRecord& WRec(uint32_t i) { return Own().Rec(i); }

    bool ParseDocument();
    uint32_t ParseElements(uint32_t parent, XmlScanCursor& cursor);
    void GrowElemStore(uint32_t wanted);
    uint32_t NewRecord();
    void LinkRecord(uint32_t rec, uint32_t parent, uint32_t after);
    uint32_t UnlinkRecord(uint32_t rec);
    void FreeSubtree(uint32_t rec);
    void PruneSavedPos();
    void ShiftSubtree(uint32_t rec, int64_t delta);
    void ShiftAfter(uint32_t parent, uint32_t after, int64_t delta);
    bool FindSibling(uint32_t first, std::string_view name, uint32_t& found) const;
    std::string_view ElemName(uint32_t pos) const;
    AttribHit ScanAttrib(uint32_t pos, std::string_view name, int index) const;
    InsertResult InsertText(uint32_t parent, uint32_t ref, bool before, std::string markup, unsigned mode);
    uint32_t DeleteElement(uint32_t rec);
    void MarkError(uint32_t parent, const std::string& text);

    std::shared_ptr<Store> m_pStore;
    uint32_t m_iPosParent = 0;
    uint32_t m_iPos = 0;
    uint32_t m_iPosChild = 0;

    std::unique_ptr<XmlSavedPosTable> m_pSavedPos;
};
