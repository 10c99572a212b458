#include "StoreFilter.h"

namespace Korvex::Test {

namespace {

IMAPIProp *Shared(IMsgStore *inner)
{
    inner->AddRef();
    return inner;
}

}  // namespace

StoreFilter::StoreFilter(IMsgStore *inner) : PropForwarder(Shared(inner)), m_inner(inner) {}

}  // namespace Korvex::Test
