// The value of a content line: ";"-separated components, each a ","-separated list of strings.
// A raw value is written exactly as stored (parsed values are raw, so they come back byte for
// byte); any other is escaped on output.
//   VStructuredValue value;
//   value.AddComponent("Ames"); value.AddComponent("Zoe"); value.AddComponent("");
//   value.ToString(true, text);  // "Ames;Zoe;"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "KvxExports.h"

namespace IcalVcard {

class KVXRPC_API VStructuredValue {
public:
    VStructuredValue() = default;
    VStructuredValue(const VStructuredValue &) = default;
    VStructuredValue(VStructuredValue &&) = default;
    VStructuredValue &operator=(const VStructuredValue &) = default;
    VStructuredValue &operator=(VStructuredValue &&) = default;
    virtual ~VStructuredValue();

    // One component holding the one string.
    void SetText(bool raw, std::string_view text);
    void SetValue(std::string_view text) { SetText(false, text); }
    // A further component holding the one string.
    void AddComponent(std::string_view text);
    // The first string of the first component; empty when there is none.
    void GetText(std::string &text) const;
    // The components in order: strings joined by ",", non-empty components after the first each
    // behind ";" (a component without strings adds nothing). Non-raw strings are escaped
    // (EscapeText with the flag, else EscapeTextKeepLines).
    void ToString(bool escapeLineBreaks, std::string &text) const;

    bool IsRaw() const { return m_bRaw; }
    const std::vector<std::vector<std::string>> &Components() const { return m_components; }

private:
    bool m_bRaw = false;
    std::vector<std::vector<std::string>> m_components;
};

}  // namespace IcalVcard
