// The body of a Received field: trace clauses, ";" and the date of receipt.
#pragma once

#include "mimepp/DateTime.h"
#include "mimepp/FieldBody.h"

namespace mimepp {

class MIMEPP_API Stamp : public FieldBody {
public:
    Stamp();
    Stamp(const Stamp &other);
    ~Stamp() override;
    std::unique_ptr<FieldBody> clone() const override;

    // The date after the last ";" (not valid when there is none).
    DateTime &date() { return m_date; }
    const DateTime &date() const { return m_date; }

    void parse() override;
    // The clauses stay as they are; a changed date replaces the text after the last ";".
    void assemble() override;

private:
    DateTime m_date;
};

}  // namespace mimepp
