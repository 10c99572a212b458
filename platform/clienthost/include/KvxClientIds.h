// The public interface and event-source ids of the mail client's object model, and the ids every
// object answers by dispatch. Defined once in the host (Guids.cpp) and in each test that includes
// this after <initguid.h>.
#pragma once

#include <windows.h>
#include <guiddef.h>

#define KVX_OLK_GUID(name, id) \
    DEFINE_GUID(name, 0x##id, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

KVX_OLK_GUID(LIBID_KvxClient, 00062FFF);
// The class "Outlook.Application" names.
KVX_OLK_GUID(CLSID_OlkApplication, 0006F03A);
KVX_OLK_GUID(IID_OlkApplication, 00063001);
KVX_OLK_GUID(IID_OlkNameSpace, 00063002);
KVX_OLK_GUID(IID_OlkExplorer, 00063003);
KVX_OLK_GUID(IID_OlkInspector, 00063005);
KVX_OLK_GUID(IID_OlkMAPIFolder, 00063006);
KVX_OLK_GUID(IID_OlkInspectors, 00063008);
KVX_OLK_GUID(IID_OlkExplorers, 0006300A);
KVX_OLK_GUID(IID_OlkContactItem, 00063021);
KVX_OLK_GUID(IID_OlkJournalItem, 00063022);
KVX_OLK_GUID(IID_OlkPostItem, 00063024);
KVX_OLK_GUID(IID_OlkAppointmentItem, 00063033);
KVX_OLK_GUID(IID_OlkMailItem, 00063034);
KVX_OLK_GUID(IID_OlkTaskItem, 00063035);
KVX_OLK_GUID(IID_OlkFolders, 00063040);
KVX_OLK_GUID(IID_OlkItems, 00063041);
KVX_OLK_GUID(IID_OlkMeetingItem, 00063062);
KVX_OLK_GUID(IID_OlkDistListItem, 00063081);
KVX_OLK_GUID(IID_OlkSelection, 00063087);
// The COMAddIn object handed to each add-in at its connection.
KVX_OLK_GUID(IID_OlkCOMAddIn, 000C033A);
KVX_OLK_GUID(DIID_ApplicationEvents, 0006304E);
KVX_OLK_GUID(DIID_ExplorerEvents, 0006304F);
KVX_OLK_GUID(DIID_ExplorersEvents, 00063078);
KVX_OLK_GUID(DIID_InspectorsEvents, 00063079);
KVX_OLK_GUID(DIID_InspectorEvents, 0006307D);
KVX_OLK_GUID(DIID_NameSpaceEvents, 0006308C);

// The dispatch ids every object shares.
enum KvxOlkDispId : LONG {
    KvxDispApplication = 0xF000,
    KvxDispParent = 0xF001,
    KvxDispClass = 0xF00A,
    KvxDispSession = 0xF00B,
    KvxDispMapiObject = 0xF100,
};

// Event dispatch ids.
enum KvxOlkEventId : LONG {
    KvxEventNewExplorer = 0xF001,   // ExplorersEvents
    KvxEventNewInspector = 0xF001,  // InspectorsEvents
    KvxEventActivate = 0xF001,      // ExplorerEvents, InspectorEvents
    KvxEventFolderSwitch = 0xF002,
    KvxEventSelectionChange = 0xF007,
    KvxEventClose = 0xF008,
    KvxEventStartup = 0xF006,  // ApplicationEvents
    KvxEventQuit = 0xF007,     // ApplicationEvents
};
