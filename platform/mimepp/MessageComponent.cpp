// Text, tree position and change marks shared by every component.
#include "mimepp/MessageComponent.h"

#include <utility>

namespace mimepp {

MessageComponent::MessageComponent() = default;

MessageComponent::MessageComponent(const MessageComponent &other)
    : m_string(other.getString()), m_isModified(other.m_isModified), m_offset(0)
{
}

MessageComponent::~MessageComponent() = default;

void MessageComponent::setString(const String &text)
{
    setString(String(text));
}

void MessageComponent::setString(String &&text)
{
    if (m_parent) {
        m_parent->getString();  // the containers keep the text as parsed until they are assembled
    }
    setText(std::move(text));
    m_isModified = false;  // the text now stands for this component as it is
    if (m_parent) {
        m_parent->setModified();
    }
}

String MessageComponent::joinText() const
{
    return String();
}

void MessageComponent::restoreText() const
{
    m_string = joinText();
    m_textInParts = false;
}

void MessageComponent::setModified()
{
    if (m_textInParts) {
        restoreText();  // what the parts held as parsed, before they change further
    }
    m_isModified = true;
    if (m_parent) {
        m_parent->setModified();
    }
}

size_t MessageComponent::absoluteOffset() const
{
    size_t total = 0;
    for (const MessageComponent *c = this; c; c = c->m_parent) {
        total += c->m_offset;
    }
    return total;
}

void MessageComponent::loadChild(MessageComponent &child, String text, size_t offset)
{
    child.m_string = std::move(text);
    child.m_offset = offset;
    child.m_isModified = false;
}

}  // namespace mimepp
