// The calendar converter object: the item's times, subject, location, organizer (the represented
// sender) and attendees (its recipients) as one VEVENT of the iCalendar writer.
#pragma once

#include "KvxCalendarConverter.h"
#include "common/ComObject.h"

#include "ical/MeetingCalendar.h"

namespace KvxConvSess {

class CCalendarConverter final : public KvxPlatform::ComObject<CCalendarConverter, ICalendarConverter> {
public:
    static constexpr HRESULT kNullOutPointer = E_POINTER;
    static bool Answers(REFIID riid) { return riid == IID_ICalendarConverter; }

    CCalendarConverter();

    // The event of an item; throws HResultError.
    static KvxIcal::MeetingEvent EventOf(IMessage *item);

    STDMETHODIMP ItemToIcal(IMessage *pItem, IStream *pOutput, IAddrBook *pAddrBook, char **ppszMethod) override;

private:
    ~CCalendarConverter() override;
};

}  // namespace KvxConvSess
