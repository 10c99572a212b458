// The MAPI message class of a MIME message: plain notes, S/MIME, delivery reports and read
// receipts.
#pragma once

#include "mimepp/Message.h"

#include <string>

namespace KvxConvSess {

class MessageClass {
public:
    static std::wstring Of(const mimepp::Message &message);
    // The class of a delivery-status report from its text: DR when every action is "delivered".
    static std::wstring OfDeliveryStatus(const std::string &status);
    // The class of a disposition notification from its text: IPNNRN for "deleted" or "denied".
    static std::wstring OfDisposition(const std::string &notification);
};

}  // namespace KvxConvSess
