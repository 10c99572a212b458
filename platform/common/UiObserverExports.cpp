// The window seam's exports (common/UiObserver.h). A module that shows windows lists them in its
// .def file; this object then links into it.
#include "common/StandInUi.h"

extern "C" {

void WINAPI KvxSetUiObserver(KvxUiObserver observer, void *context)
{
    KvxPlatform::StandInUi::SetObserver(observer, context);
}

void WINAPI KvxGetUiObserver(KvxUiObserver *observer, void **context)
{
    KvxPlatform::StandInUi::GetObserver(observer, context);
}

}  // extern "C"
