// Changes server preferences. Each constructor reports through written whether the call element
// went into the body (1) or not (0); a request with 0 must not be sent.
//   int written = 0;
//   ModifyPrefsRequest request(prefs, written);
// The request has no call name: it is posted to the bare SOAP path.
#pragma once

#include <map>
#include <string>

#include "Rpc/Request.h"

namespace Korvex::Rpc {

class KVXRPC_API ModifyPrefsRequest : public Request {
public:
    // The out-of-office settings; each null argument is left out. Dates of 8 characters are local
    // dates (YYYYMMDD) and go out as the UTC time of their local midnight; replies are cut to 8191
    // characters; the external settings only go to servers that have them.
    ModifyPrefsRequest(const int *replyEnabled, const wchar_t *reply, const wchar_t *fromDate,
                       const wchar_t *untilDate, int &written, const wchar_t *unused,
                       const int *externalReplyEnabled, const wchar_t *externalReply,
                       const wchar_t *externalSendersType);
    // One pref per entry in name order; the read-receipt request preference is left out for
    // servers of major version 7 or less.
    ModifyPrefsRequest(const std::map<std::wstring, std::wstring> &prefs, int &written);
    // One pref per value; no values clears the preference.
    ModifyPrefsRequest(const wchar_t *name, const wchar_t *const *values, int count, int &written);

    // The value an out-of-office date goes out as: an 8-character local date as YYYYMMDDHHMMSSZ
    // under the rules of the zone (null: the current one) on that date; anything else unchanged.
    static std::wstring OutOfOfficeDate(const wchar_t *value, const TIME_ZONE_INFORMATION *zone = nullptr);

private:
    bool AddPref(IXMLDOMElement *call, const wchar_t *name, const wchar_t *value);
};

}  // namespace Korvex::Rpc
