// The body of an entity: text, the parts of a multipart type, or an embedded message.
#pragma once

#include <memory>
#include <vector>

#include "mimepp/MessageComponent.h"

namespace mimepp {

class BodyPart;
class Entity;
class Message;

// How the body is read follows its entity's Content-Type: a multipart type with a boundary gives
// body parts (with the preamble before the first delimiter and the epilogue after the last);
// message/rfc822 in 7bit, 8bit or binary gives an embedded message (so does a part without
// Content-Type in a multipart/digest); anything else stays text. Malformed multiparts lose
// nothing: text before any delimiter is the preamble, a missing close delimiter leaves the last
// part running to the end, and delimiter lines with nothing between them give no empty part
// (they stay together before the next part). Parts nested deeper than 40 entities stay text.
class MIMEPP_API Body : public MessageComponent {
public:
    Body();
    Body(const Body &other);
    ~Body() override;

    void parse() override;
    // Delimiter lines that were parsed are written back as they were; new parts get delimiters
    // with the line break of the parsed ones (CR LF for a new body). A body with parts whose
    // entity has no multipart Content-Type gets multipart/mixed, and a boundary when it has none.
    void assemble() override;

    size_t numBodyParts() const;
    // index < numBodyParts()
    BodyPart &bodyPartAt(size_t index);
    const BodyPart &bodyPartAt(size_t index) const;
    void addBodyPart(std::unique_ptr<BodyPart> part);
    // The removed part, or null when the index is out of range.
    std::unique_ptr<BodyPart> removeBodyPartAt(size_t index);

    const String &preamble() const { return m_preamble; }
    void setPreamble(const String &preamble);
    const String &epilogue() const { return m_epilogue; }
    void setEpilogue(const String &epilogue);

    // The embedded message of a message/rfc822 body, or null.
    Message *message();
    const Message *message() const;
    void setMessage(std::unique_ptr<Message> message);

protected:
    String joinText() const override;

private:
    Entity *entity() const;
    void clearParts();
    void parseMultipart(const String &boundary);
    String boundaryForAssembly();

    std::vector<std::unique_ptr<BodyPart>> m_parts;
    std::vector<String> m_delimiters;  // per part, as parsed; empty for a new part
    std::unique_ptr<Message> m_message;
    String m_boundary;    // of the parsed delimiters
    String m_lineBreak;   // of the parsed delimiters
    String m_preamble;
    String m_epilogue;
    String m_close;       // the close delimiter as parsed
    bool m_isMultipart;   // parsed as multipart
    bool m_closeMissing;  // parsed as multipart without a close delimiter
};

}  // namespace mimepp
