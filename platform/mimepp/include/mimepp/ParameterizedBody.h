// A field body made of a leading value and a list of parameters (";" attribute "=" value).
#pragma once

#include <memory>
#include <vector>

#include "mimepp/FieldBody.h"
#include "mimepp/Parameter.h"

namespace mimepp {

class MIMEPP_API ParameterizedBody : public FieldBody {
public:
    ~ParameterizedBody() override;

    size_t numParameters() const { return m_parameters.size(); }
    // index < numParameters()
    Parameter &parameterAt(size_t index) { return *m_parameters[index]; }
    const Parameter &parameterAt(size_t index) const { return *m_parameters[index]; }
    // The first parameter of that attribute (case-insensitive), or null.
    Parameter *findParameter(const String &attribute);
    const Parameter *findParameter(const String &attribute) const;
    void addParameter(std::unique_ptr<Parameter> parameter);
    std::unique_ptr<Parameter> removeParameterAt(size_t index);

protected:
    ParameterizedBody();
    ParameterizedBody(const ParameterizedBody &other);

    // Reads the parameters of m_string from pos on, joining RFC 2231 sections.
    void parseParameters(size_t pos);
    // "; a=b; c=d" of the parameters, each assembled.
    String assembleParameters();
    String parameterValue(const String &attribute) const;
    void setParameterValue(const String &attribute, const String &value, const String &charset);

    std::vector<std::unique_ptr<Parameter>> m_parameters;
};

}  // namespace mimepp
