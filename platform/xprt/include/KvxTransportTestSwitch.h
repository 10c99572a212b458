// The test switches of the transport stand-in, under the current user's registry:
//   HKCU\Software\KorvexTest\Transport
//     "DropFolder" (REG_SZ)     the folder that receives one record per submitted message;
//                               without it nothing is recorded
//     "FailSubmit" (REG_DWORD)  a failure code that SubmitMessage answers instead of recording
// Both are read at each submission.
#pragma once

#define KVX_TRANSPORT_SWITCH_KEY L"Software\\KorvexTest\\Transport"
#define KVX_TRANSPORT_DROP_FOLDER L"DropFolder"
#define KVX_TRANSPORT_FAIL_SUBMIT L"FailSubmit"
