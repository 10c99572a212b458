// Text, tree position and change marks shared by every component.
#include "mimepp/MessageComponent.h"

#include <utility>

namespace mimepp {

MessageComponent::MessageComponent() = default;

MessageComponent::MessageComponent(const MessageComponent &other)
    : m_string(other.m_string), m_isModified(other.m_isModified), m_offset(0)
{
}

MessageComponent::~MessageComponent() = default;

void MessageComponent::setString(const String &text)
{
    m_string = text;
    m_isModified = false;  // the text now stands for this component as it is
    if (m_parent) {
        m_parent->setModified();
    }
}

void MessageComponent::setModified()
{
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
