#pragma once
// A small pull scanner over the UTF-8 bytes of one XML part, for the parts that carry the
// cells (worksheets and the shared-string table): it hands out element names and raw
// attribute values as views into the bytes, so a cell costs no QString and no allocation.
// Not for use outside Workbook*.cpp.
//
// It checks what the workbook reader relies on: tags nest and close, entities and character
// references are the predefined ones or valid code points, a document type declaration is
// refused, nothing but white space stands outside the root element. Any breach calls `fail`,
// which must not return.
#include <QByteArray>
#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::workbook_detail {

class XmlScanner
{
public:
    enum class Event
    {
        Start,
        End,
        Text,
        Done
    };

    // `bytes` must outlive the scanner. A UTF-16 part is turned into UTF-8 first.
    XmlScanner(const QByteArray& bytes, std::function<void(const QString&)> fail);

    Event Next();

    // The local name (without a prefix) of the element just started or ended.
    std::string_view Name() const { return Local(m_name); }
    // The raw value of the start tag's attribute with this local name; `prefixed` asks for
    // one that has a prefix (r:id), otherwise one without (r="A1").
    bool Attribute(std::string_view local, std::string_view* raw, bool prefixed = false) const;
    // The value of an attribute with its entities decoded.
    std::string Decoded(std::string_view raw) const;
    // The characters of a Text event, entities decoded and line ends normalised.
    std::string Text() const;
    // Standing on a start tag: all character data inside the element, and the scanner
    // after its end tag.
    std::string ElementText();
    // Standing on a start tag: the scanner after its end tag.
    void SkipElement();

private:
    struct TagAttribute
    {
        std::string_view local; // the name without its prefix
        std::string_view value;
        bool prefixed = false;
        bool declaration = false; // xmlns:...
    };

    static std::string_view Local(std::string_view qualified)
    {
        const auto colon = qualified.find(':');
        return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    }
    // What the cursor stands at; Next() takes one step per kind.
    enum class Markup
    {
        PendingEnd, // the end of an empty-element tag just read
        EndOfInput,
        CharacterData,
        ProcessingInstruction,
        Comment,
        CDataSection,
        Declaration, // <!DOCTYPE and the like: refused
        EndTag,
        StartTag
    };
    Markup MarkupAhead() const;
    Event OnEndOfInput() const;
    // False for white space outside the root element, which is skipped.
    bool OnCharacterData();
    Event OnCDataSection();
    Event OnEndTag();
    Event OnStartTag();
    void ReadAttribute();

    [[noreturn]] void FailWith(const char* why) const;
    void SkipPast(std::string_view end, const char* what);
    // Past the end tag of the element whose start tag was just read; its character data
    // appended to `out` when given.
    void WalkElement(std::string* out);
    void AppendDecoded(std::string_view raw, bool normaliseLineEnds, std::string* out) const;
    std::string_view ReadName();
    void SkipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    QByteArray m_converted; // the part as UTF-8 when it came as UTF-16
    const char* m_p = nullptr;
    const char* m_end = nullptr;
    std::function<void(const QString&)> m_fail;
    std::vector<std::string_view> m_open; // the elements open, outermost first
    std::vector<TagAttribute> m_attributes;
    std::string_view m_name;
    std::string_view m_text;
    bool m_cdata = false;
    bool m_pendingEnd = false; // an empty-element tag gives its end next
    bool m_sawRoot = false;
};

} // namespace platform::workbook_detail
