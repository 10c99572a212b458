// Supplies the changes of one sender list to send: each an address with its add flag (nonzero:
// add, 0: remove), and which list they belong to.
#pragma once

namespace Korvex::Rpc {

class WhiteBlackListProvider {
public:
    virtual int GetCount() = 0;
    // An index outside the changes gives a null address and 0.
    virtual void GetEntry(int index, const wchar_t *&address, int &add) = 0;
    virtual bool IsWhiteList() = 0;

protected:
    ~WhiteBlackListProvider() = default;
};

}  // namespace Korvex::Rpc
