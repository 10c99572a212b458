// An unstructured field body (Subject, Comments, unknown fields), possibly with encoded words.
#pragma once

#include "mimepp/FieldBody.h"

namespace mimepp {

class MIMEPP_API Text : public FieldBody {
public:
    Text();
    Text(const Text &other);
    ~Text() override;
    std::unique_ptr<FieldBody> clone() const override;

    // The text unfolded, its encoded words decoded and converted to UTF-8.
    String textUtf8() const;
};

}  // namespace mimepp
