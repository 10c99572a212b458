// The profile commands: a profile with the account service, made and configured through MAPI's
// profile administration (the service's own entry point writes its sections), and its removal.
#pragma once

#include <string>
#include <vector>

namespace KvxClient {

struct AccountArgs {
    std::wstring server;        // host or host:port
    std::wstring user;
    std::wstring passwordFile;  // empty: asked on the terminal
    bool secure = false;
    bool makeDefault = false;  // the new profile becomes MAPI's default profile
};

// A new profile NAME with the account service configured for the account; the default profile
// changes only when asked. Nothing is left behind when the service refuses the account.
void CreateProfile(const std::wstring &name, const AccountArgs &account);
void DeleteProfile(const std::wstring &name);

struct ProfileRow {
    std::wstring name;
    bool isDefault = false;
};
// MAPI's profiles.
std::vector<ProfileRow> ListProfiles();

// The profile name as MAPI takes it (narrow text); ClientError for a name it cannot carry.
std::string ProfileName(const std::wstring &name);

}  // namespace KvxClient
