// A MIME entity: a header block, the blank line and a body.
#pragma once

#include "mimepp/Body.h"
#include "mimepp/Headers.h"
#include "mimepp/MessageComponent.h"

namespace mimepp {

// Parsing never fails and never loses bytes: the header block is the run of field lines at the
// start (a line that is neither a field nor a continuation ends it, and then belongs to the body
// with no blank line between), the blank line follows when there is one, and the rest is the body.
// An mbox envelope line ("From " at the very start of the text) is read as the first line of the
// header block: a field whose name is the whole line and whose body is empty.
class MIMEPP_API Entity : public MessageComponent {
public:
    ~Entity() override;

    Headers &headers() { return m_headers; }
    const Headers &headers() const { return m_headers; }
    Body &body() { return m_body; }
    const Body &body() const { return m_body; }

    void parse() override;
    void assemble() override;

    // The number of entities this one is nested in (0 for an outermost message).
    int depth() const;

protected:
    Entity();
    Entity(const Entity &other);
    String joinText() const override;

private:
    String lineBreak() const;

    Headers m_headers;
    Body m_body;
    String m_separator;  // the blank line between headers and body, as parsed
};

}  // namespace mimepp
