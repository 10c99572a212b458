// The base of every piece of a MIME message: its text, its place in the tree and the change mark.
#pragma once

#include "mimepp/MimeppApi.h"
#include "mimepp/String.h"

#include <utility>

namespace mimepp {

// A component holds its text (getString). parse() builds the component's parts from the text;
// assemble() rebuilds the text from the parts after changes. A change to any part marks it and
// all its containers as modified; assemble() rebuilds only what is marked and keeps every other
// byte as it was parsed, so parsing and assembling an unchanged message gives back the same text.
// A container (an entity, a multipart body, the body of an embedded message) gives its text to
// its parts when parsed and joins it again from them when it is next asked for, so that a large
// part's bytes are held once, not once per level (getString() of a parsed container therefore
// writes, and one message is not read from two threads at once).
class MIMEPP_API MessageComponent {
public:
    virtual ~MessageComponent();
    MessageComponent &operator=(const MessageComponent &) = delete;

    // Replaces the text, which then stands for the component as it is (earlier changes to its
    // parts are dropped); parse() must follow before the parts are used. The containers of this
    // component take the new text at their next assemble().
    void setString(const String &text);
    void setString(String &&text);
    const String &getString() const
    {
        if (m_textInParts) {
            restoreText();
        }
        return m_string;
    }

    virtual void parse() = 0;
    virtual void assemble() = 0;

    MessageComponent *parent() const { return m_parent; }
    void setParent(MessageComponent *parent) { m_parent = parent; }

    bool isModified() const { return m_isModified; }
    virtual void setModified();

    // Byte position of this component's text within its parent's text, and within the text of the
    // outermost component; both as of the last parse() or assemble() of the parents.
    size_t offset() const { return m_offset; }
    size_t absoluteOffset() const;

protected:
    MessageComponent();
    MessageComponent(const MessageComponent &other);  // the text and mark, not the parent

    // Gives a child its text from a parse or assemble of this component, without marking changes.
    static void loadChild(MessageComponent &child, String text, size_t offset);
    static void placeChild(MessageComponent &child, size_t offset) { child.m_offset = offset; }
    static void clearModified(MessageComponent &child) { child.m_isModified = false; }
    void markParsed() { m_isModified = false; }
    // After a parse: the text is dropped, as the parts hold all of it; joinText() gives it back.
    void releaseText()
    {
        String dropped(std::move(m_string));  // its buffer goes with it
        m_textInParts = true;
    }
    // The text as parsed, from the parts; only containers that release their text give one.
    virtual String joinText() const;
    // Sets the text from a parse or an assembly of this component.
    void setText(String text)
    {
        m_string = std::move(text);
        m_textInParts = false;
    }

    mutable String m_string;
    MessageComponent *m_parent = nullptr;
    bool m_isModified = false;
    size_t m_offset = 0;

private:
    void restoreText() const;

    mutable bool m_textInParts = false;
};

}  // namespace mimepp
