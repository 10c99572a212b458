// Parameter lists: reading (with RFC 2231 sections joined) and writing.
#include "mimepp/ParameterizedBody.h"

#include <map>

#include "Lexer.h"
#include "ParameterCodec.h"

namespace mimepp {

namespace {

// Turns the parameters of a field body into a list of child objects and back into text.
// parseParameters cuts m_string into pieces with ParameterCodec, gathers the RFC 2231 sections of
// one attribute in a Group, and makes one Parameter from each group it keeps. Lookups and edits
// work on that list, not on the text, so parameters in the text are found only after parsing.
// Every child in the list is owned by it and has this body as its parent.
struct Group {
    String key;  // lower-case attribute of an RFC 2231 group; empty for a plain parameter
    std::vector<ParameterCodec::Piece> pieces;
};

}  // namespace

ParameterizedBody::ParameterizedBody() = default;

// The list holds unique pointers, so each parameter is cloned, and the clone must point to this
// body rather than the one copied.
ParameterizedBody::ParameterizedBody(const ParameterizedBody &other) : FieldBody(other)
{
    for (const auto &p : other.m_parameters) {
        m_parameters.push_back(p->clone());
        m_parameters.back()->setParent(this);
    }
}

ParameterizedBody::~ParameterizedBody() = default;

// Case is ignored and the first match wins. With "a=1; A=2" both parameters are in the list, but
// only the first is found.
Parameter *ParameterizedBody::findParameter(const String &attribute)
{
    for (auto &p : m_parameters) {
        if (Strcasecmp(p->attribute(), attribute) == 0) {
            return p.get();
        }
    }
    return nullptr;
}

const Parameter *ParameterizedBody::findParameter(const String &attribute) const
{
    // The cast is harmless because the other overload only reads the list.
    return const_cast<ParameterizedBody *>(this)->findParameter(attribute);
}

void ParameterizedBody::addParameter(std::unique_ptr<Parameter> parameter)
{
    if (!parameter) {
        return;
    }
    // The parent is set before the move, which leaves the local pointer null.
    parameter->setParent(this);
    m_parameters.push_back(std::move(parameter));
    setModified();
}

std::unique_ptr<Parameter> ParameterizedBody::removeParameterAt(size_t index)
{
    if (index >= m_parameters.size()) {
        return nullptr;
    }
    // The pointer is taken out before the erase, which would otherwise destroy the parameter. The
    // caller becomes its owner, so the parent link is cleared.
    std::unique_ptr<Parameter> p = std::move(m_parameters[index]);
    m_parameters.erase(m_parameters.begin() + static_cast<std::ptrdiff_t>(index));
    p->setParent(nullptr);
    setModified();
    return p;
}

void ParameterizedBody::parseParameters(size_t pos)
{
    // Parsing again destroys the earlier parameters, so pointers from findParameter do not outlive
    // it.
    m_parameters.clear();
    const String &s = m_string;
    std::vector<Group> groups;
    // Groups are remembered by index because the vector may move its elements as it grows.
    std::map<String, size_t> extendedGroups;  // attribute of an RFC 2231 group -> its index
    while (pos < s.length()) {
        Lexer::SkipCfws(s, pos);
        if (pos >= s.length()) {
            break;
        }
        if (s[pos] == ';') {
            ++pos;
            continue;
        }
        ParameterCodec::Piece piece = ParameterCodec::ReadPiece(s, pos);
        pos = piece.end;
        if (piece.base.empty()) {
            continue;
        }
        if (piece.section < 0 && !piece.extended) {
            groups.push_back(Group{String(), {piece}});
            continue;
        }
        // "Title*1=b; title*0=a" shares the key "title". The group keeps the place of its first
        // piece, wherever the later ones stand.
        String key = Lexer::ToLower(piece.base);
        auto found = extendedGroups.find(key);
        if (found != extendedGroups.end()) {
            groups[found->second].pieces.push_back(piece);
        } else {
            extendedGroups.emplace(key, groups.size());
            groups.push_back(Group{key, {piece}});
        }
    }
    for (const Group &g : groups) {
        // This can be decided only after all pieces are read, since the plain form may come first:
        // "name=a; name*=UTF-8''b" gives one parameter, from the second piece.
        if (g.key.empty() && extendedGroups.count(Lexer::ToLower(g.pieces.front().base))) {
            continue;  // a plain value gives way to the RFC 2231 form of the same attribute
        }
        ParameterCodec::Joined j = ParameterCodec::Join(g.pieces);
        // The parameter's own text keeps the pieces in field order; Join sorts its own copy.
        String text;
        for (const auto &piece : g.pieces) {
            if (!text.empty()) {
                text.append("; ");
            }
            text.append(piece.text);
        }
        auto parameter = std::make_unique<Parameter>();
        parameter->setParent(this);
        parameter->load(j.attribute, j.value, j.charset, j.language, text);
        m_parameters.push_back(std::move(parameter));
    }
}

// Each parameter is assembled before its text is read. The result starts with "; " so that it can
// follow the main value directly, and is empty for an empty list.
String ParameterizedBody::assembleParameters()
{
    String out;
    for (auto &p : m_parameters) {
        p->assemble();
        out.append("; ").append(p->getString());
    }
    return out;
}

String ParameterizedBody::parameterValue(const String &attribute) const
{
    const Parameter *p = findParameter(attribute);
    // A missing parameter and one with an empty value look the same here; findParameter tells them
    // apart.
    return p ? p->value() : String();
}

void ParameterizedBody::setParameterValue(const String &attribute, const String &value,
                                          const String &charset)
{
    // An existing parameter is changed in place and keeps its position; a new one goes to the end.
    if (Parameter *p = findParameter(attribute)) {
        p->setValue(value, charset);
        return;
    }
    addParameter(std::make_unique<Parameter>(attribute, value, charset));
}

}  // namespace mimepp
