// Receives the preferences of a GetPrefsResponse, one call per preference; the strings are valid
// only during the call.
#pragma once

namespace Korvex::Rpc {

class PrefsConsumer {
public:
    virtual int OnPref(const wchar_t *name, const wchar_t *value) = 0;  // the result is ignored

protected:
    ~PrefsConsumer() = default;
};

}  // namespace Korvex::Rpc
