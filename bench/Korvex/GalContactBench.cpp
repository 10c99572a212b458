// L2MContactConverter::Convert of 10,000 GAL entries (GAL flag on) into one contacts folder, as the
// GAL sync writes them: each "cn" element of one answer read through MSXML's SAX reader into a
// Contact (the SAX constructor's id rule), SetGalRef / SetDefaultFileAs / SetDefaultFullName, a new
// message, Convert and a forced save. The cost per entry of each block of 1,000 must stay flat in
// the folder's size (the last block within 1.5x of the first); each block shows where it goes. The entries' numeric ids are the
// id map's keys: collisions of the djb2 hash over the entries' keys are counted and reported.
#include "PstFixture.h"

#include <windows.h>
#include <mapix.h>
#include <msxml2.h>
#include <oleauto.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Convert/Contact.h"
#include "Convert/L2MContactConverter.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "OneOffSupport.h"
#include "TempDir.h"
#include "Xml/MsxmlGuids.h"
#include "Xml/SAXContentHandlerBase.h"

namespace {

using Clock = std::chrono::steady_clock;
using Korvex::Mail::Contact;
using KvxPlatform::ComPtr;

// Must be a multiple of kBlock: a block is recorded only when it is full, and Run compares the
// number of blocks with kEntries / kBlock.
constexpr int kEntries = 10000;
constexpr int kBlock = 1000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The directory key of entry i, the id the answer gives it (it begins with a letter: hashed).
std::wstring DirectoryKey(int i)
{
    // Padded to five digits, so the keys of all entries have the same length: entry 7 gives
    // "uid=user00007,ou=people,dc=example,dc=test".
    wchar_t key[96];
    swprintf(key, 96, L"uid=user%05d,ou=people,dc=example,dc=test", i);
    return key;
}

std::wstring MailKey(int i)
{
    wchar_t key[64];
    swprintf(key, 64, L"user%05d@example.test", i);
    return key;
}

// The value goes in without escaping, so it must hold no markup characters such as & or <. The
// values built in GalAnswer have none.
void AppendAttribute(std::wstring &xml, const wchar_t *name, const std::wstring &value)
{
    xml += L"<a n=\"";
    xml += name;
    xml += L"\">";
    xml += value;
    xml += L"</a>";
}

// One answer with every entry: names, two addresses, company, phone, title and the directory name.
// One entry a line: Wine's SAX reader spends time in each callback that grows with the column, so
// one 4 MB line would measure the reader (quadratic in the answer) instead of the conversion.
std::wstring GalAnswer()
{
    std::wstring xml = L"<SyncGalResponse xmlns=\"urn:korvexAccount\" token=\"1\">";
    for (int i = 0; i < kEntries; ++i) {
        const std::wstring number = std::to_wstring(i);
        xml += L"<cn id=\"" + DirectoryKey(i) + L"\" md=\"1700000000\">";
        AppendAttribute(xml, L"firstName", L"First" + number);
        AppendAttribute(xml, L"lastName", L"Last" + number);
        AppendAttribute(xml, L"email", MailKey(i));
        AppendAttribute(xml, L"email2", L"alias" + number + L"@example.test");
        AppendAttribute(xml, L"company", L"Example Ltd");
        AppendAttribute(xml, L"workPhone", L"+1 555 01" + number);
        AppendAttribute(xml, L"jobTitle", L"Engineer");
        AppendAttribute(xml, L"objectClass", L"korvexAccount");
        AppendAttribute(xml, L"dn", DirectoryKey(i));
        xml += L"</cn>\n";
    }
    return xml + L"</SyncGalResponse>";
}

// Sums over the kBlock entries of one block, not figures per entry; Run divides them when it
// prints.
struct Block {
    double total = 0;    // seconds from the end of the previous block, parse included
    double convert = 0;  // seconds in Convert alone
    double save = 0;     // seconds in the forced save
    double create = 0;   // seconds in CreateMessage
};

// Writes each entry into the folder as its "cn" element ends.
class GalWriter : public SAXContentHandlerBase {
public:
    // The two pointers are kept without a reference of their own, so the store and the folder must
    // outlive the parse. Run holds both until after it has released the writer.
    GalWriter(IMsgStore *store, IMAPIFolder *folder) : m_store(store), m_folder(folder) {}

    HRESULT STDMETHODCALLTYPE startElement(const wchar_t *, int, const wchar_t *name, int length, const wchar_t *,
                                           int, ISAXAttributes *attributes) override
    {
        // SAX passes names and text as a pointer and a length with no terminating null, so a
        // string is built from both before comparing.
        const std::wstring element(name, static_cast<size_t>(length));
        if (element == L"cn") {
            // A fresh contact for each "cn" element; the element's attributes are readable only
            // during this callback, so the constructor has to take the id from them now.
            m_contact = std::make_unique<Contact>(0, attributes);
        } else if (element == L"a" && m_contact) {
            // Stays empty when the element has no "n" attribute; characters and endElement then
            // pass over its text.
            m_name = FirstN(attributes);
            m_text.clear();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE characters(const wchar_t *chars, int length) override
    {
        // A non-empty m_name means the parser is inside a named "a" element. The line break after
        // each "cn" arrives here too and is dropped by this test. A reader may deliver one text in
        // several pieces, so they are appended.
        if (!m_name.empty() && length > 0) {
            m_text.append(chars, static_cast<size_t>(length));
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE endElement(const wchar_t *, int, const wchar_t *name, int length, const wchar_t *,
                                         int) override
    {
        const std::wstring element(name, static_cast<size_t>(length));
        if (element == L"a" && m_contact && !m_name.empty()) {
            // Set at the end of the element, when all pieces of its text have arrived. Clearing
            // the name next closes the element for characters.
            m_contact->SetAttribute(m_name.c_str(), m_text.c_str());
            m_name.clear();
        } else if (element == L"cn" && m_contact) {
            // Returning the failure from the callback makes the reader abandon the parse, so Run
            // sees a failed result and reports that the run stopped. The contact is dropped in
            // either case.
            HRESULT hr = Write(*m_contact);
            m_contact.reset();
            return hr;
        }
        return S_OK;
    }

    std::vector<Block> blocks;
    // The numeric id of each contact in the order of the answer. Run counts collisions over these
    // after the parse.
    std::vector<long> ids;

private:
    // The value of the first attribute named "n".
    static std::wstring FirstN(ISAXAttributes *attributes)
    {
        int count = 0;
        attributes->getLength(&count);
        for (int i = 0; i < count; ++i) {
            const wchar_t *name = nullptr, *value = nullptr;
            int nameLength = 0, valueLength = 0;
            // The name is not null-terminated, so the length is checked before its one character
            // is compared.
            if (SUCCEEDED(attributes->getLocalName(i, &name, &nameLength)) && nameLength == 1 && name[0] == L'n' &&
                SUCCEEDED(attributes->getValue(i, &value, &valueLength)) && value) {
                return std::wstring(value, static_cast<size_t>(valueLength));
            }
        }
        return {};
    }
    // Turns one finished contact into a saved message and adds the time of each step to the
    // running sums. When the block is full, those sums move into blocks.
    HRESULT Write(Contact &contact)
    {
        contact.SetGalRef();
        contact.SetDefaultFileAs();
        contact.SetDefaultFullName();
        // Recorded before the message is created, so ids.size() is the entry's number counted from
        // 1, in the error messages as well as in the block test below.
        ids.push_back(contact.GetContId());
        ComPtr<IMessage> message;
        const auto creating = Clock::now();
        HRESULT hr = m_folder->CreateMessage(nullptr, 0, message.Put());
        m_create += Clock::now() - creating;
        if (FAILED(hr)) {
            std::printf("CreateMessage of entry %zu failed: %08lx\n", ids.size(), static_cast<unsigned long>(hr));
            return hr;
        }
        const auto converting = Clock::now();
        {
            // The inner scope ends the converter's life before the clock is read, so its
            // destruction counts as part of Convert and is over before the save starts.
            Korvex::Mail::L2MContactConverter converter(&contact, &m_support, m_idMap, m_store, L"bench");
            converter.Convert(message.Get(), 0, 1);
        }
        m_convert += Clock::now() - converting;
        const auto saving = Clock::now();
        hr = Korvex::Mapi::WrapSaveChanges(message.Get(), FORCE_SAVE, FALSE);
        m_save += Clock::now() - saving;
        if (FAILED(hr)) {
            std::printf("the save of entry %zu failed: %08lx\n", ids.size(), static_cast<unsigned long>(hr));
            return hr;
        }
        // True at entries 1000, 2000 and so on. The same reading of the clock ends this block and
        // starts the next, so no time falls between two blocks.
        if (ids.size() % kBlock == 0) {
            const auto now = Clock::now();
            blocks.push_back({Seconds(now - m_blockStart), Seconds(m_convert), Seconds(m_save), Seconds(m_create)});
            m_blockStart = now;
            m_convert = {};
            m_save = {};
            m_create = {};
        }
        return S_OK;
    }

    IMsgStore *m_store;
    IMAPIFolder *m_folder;
    Korvex::Test::OneOffSupport m_support;
    // Lives as long as the writer and is handed to every converter, as is m_support, so neither is
    // built anew for an entry.
    std::map<long, std::wstring> m_idMap;
    std::unique_ptr<Contact> m_contact;
    // The name and text of the "a" element being read; m_name doubles as the sign that there is
    // one.
    std::wstring m_name, m_text;
    Clock::time_point m_blockStart = Clock::now();
    Clock::duration m_convert{};
    Clock::duration m_save{};
    Clock::duration m_create{};
};

// Entries whose id an earlier entry already has.
template <class Id>
int Collisions(int count, Id id)
{
    std::unordered_map<long, int> seen;
    int collisions = 0;
    for (int i = 0; i < count; ++i) {
        // The old count decides: the first entry with an id finds 0 and adds nothing, each later
        // one adds 1. The ids 5, 7, 5, 5 give 2 collisions.
        collisions += seen[id(i)]++ ? 1 : 0;
    }
    return collisions;
}

// Makes the folder "GAL" below the IPM subtree and returns an empty pointer when a step fails.
// There is no OPEN_IF_EXISTS, so it needs a store without such a folder, as Run's new one is.
ComPtr<IMAPIFolder> ContactsFolder(IMsgStore *store)
{
    LPSPropValue ipm = nullptr;
    ULONG type = 0;
    ComPtr<IMAPIFolder> root, folder;
    if (FAILED(HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &ipm))) {
        return folder;
    }
    store->OpenEntry(ipm->Value.bin.cb, reinterpret_cast<LPENTRYID>(ipm->Value.bin.lpb), nullptr, MAPI_MODIFY, &type,
                     reinterpret_cast<LPUNKNOWN *>(root.Put()));
    MAPIFreeBuffer(ipm);
    if (root) {
        root->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"GAL")), nullptr, nullptr,
                           MAPI_UNICODE, folder.Put());
    }
    return folder;
}

int Run()
{
    // Declared first and so destroyed last, after the store and the folder that live in it have
    // been released.
    Korvex::Test::TempDir dir;
    KvxPstTest::Logon logon = KvxPstTest::Provider::Open(dir / L"bench.kdb");
    if (FAILED(logon.hr)) {
        std::printf("logon failed\n");
        return 1;
    }
    Korvex::Mapi::NamedPropsManager::SetNamedProps(logon.store.Get());
    ComPtr<IMAPIFolder> folder = ContactsFolder(logon.store.Get());
    ComPtr<ISAXXMLReader> reader;
    if (!folder || FAILED(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_INPROC_SERVER, IID_ISAXXMLReader,
                                           reinterpret_cast<void **>(reader.Put())))) {
        std::printf("the folder or the SAX reader could not be had\n");
        return 1;
    }
    auto *writer = new GalWriter(logon.store.Get(), folder.Get());
    // Run's own reference: it keeps the writer alive after the reader lets go of it, because
    // blocks and ids are read after the parse.
    writer->AddRef();
    VARIANT input;
    VariantInit(&input);
    input.vt = VT_BSTR;
    // The BSTR is a copy, so the temporary answer may go at once; VariantClear frees the copy
    // after the parse.
    input.bstrVal = SysAllocString(GalAnswer().c_str());
    reader->putContentHandler(writer);
    const auto start = Clock::now();
    // Runs synchronously: every callback, and with them all the conversions and saves, has
    // finished when this returns.
    HRESULT hr = reader->parse(input);
    const double all = Seconds(Clock::now() - start);
    reader->putContentHandler(nullptr);
    VariantClear(&input);

    int result = 0;
    // A check that does not rely on the writer's own counting: the rows really in the folder. It
    // stays 0 if the table cannot be opened, which then counts as a stopped run.
    ULONG stored = 0;
    ComPtr<IMAPITable> contents;
    if (SUCCEEDED(folder->GetContentsTable(0, contents.Put()))) {
        contents->GetRowCount(0, &stored);
    }
    if (FAILED(hr) || writer->blocks.size() != kEntries / kBlock || stored != kEntries) {
        std::printf("the run stopped: parse %08lx, %zu blocks, %lu messages\n", static_cast<unsigned long>(hr),
                    writer->blocks.size(), stored);
        result = 1;
    } else {
        std::printf("%d GAL entries into one folder in %.1f s\n", kEntries, all);
        for (size_t b = 0; b < writer->blocks.size(); ++b) {
            const Block &block = writer->blocks[b];
            // A block's seconds times 1e6 / 1000 give microseconds per entry: 2 s for a block is
            // 2000 us. What the three timed steps do not explain is shown as the rest.
            std::printf("entries %5zu-%5zu: per entry %.1f us, of it CreateMessage %.1f us, Convert %.1f us, save "
                        "%.1f us, the rest (the SAX reader) %.1f us\n",
                        b * kBlock + 1, (b + 1) * kBlock, block.total * 1e6 / kBlock, block.create * 1e6 / kBlock,
                        block.convert * 1e6 / kBlock, block.save * 1e6 / kBlock,
                        (block.total - block.create - block.convert - block.save) * 1e6 / kBlock);
        }
        // Both blocks hold the same number of entries, so their totals can be compared directly.
        // Only this ratio decides the result; the one for Convert alone is printed to show where a
        // slope comes from.
        const double ratio = writer->blocks.back().total / writer->blocks.front().total;
        const double convertRatio = writer->blocks.back().convert / writer->blocks.front().convert;
        std::printf("per entry ratio 10k/1k: %.2f, Convert alone %.2f (%s)\n", ratio, convertRatio,
                    ratio < 1.5 ? "flat" : "NOT FLAT");
        result = ratio < 1.5 ? 0 : 2;
    }
    const std::vector<long> &ids = writer->ids;
    // Goes over the ids actually collected, which are fewer than kEntries if the run stopped
    // early.
    const int converted = Collisions(static_cast<int>(ids.size()), [&](int i) { return ids[i]; });
    const int mail = Collisions(kEntries, [](int i) {
        const std::wstring key = MailKey(i);
        return Contact::HashId(key.c_str(), key.size());
    });
    // The expected number is the count of pairs over the hash's range: 10,000 * 9,999 / 2 =
    // 49,995,000 pairs, divided by 2^31, is about 0.023.
    std::printf("djb2 id collisions: %d of %zu directory keys (the converted entries' ids), %d of %d mail-address "
                "keys (about %.3f expected of a uniform 31-bit hash)\n",
                converted, ids.size(), mail, kEntries, kEntries * (kEntries - 1.0) / 2 / 2147483648.0);
    writer->Release();
    return result;
}

}  // namespace

int wmain()
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) || FAILED(MAPIInitialize(nullptr))) {
        return 1;
    }
    Korvex::Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, TRUE);
    // The store, folder and reader are locals of Run and so are released by its return, before the
    // clean-up and the two uninitialize calls. These undo the start-up in reverse order.
    const int result = Run();
    Korvex::Mapi::NamedPropsManager::Cleanup();
    MAPIUninitialize();
    CoUninitialize();
    return result;
}
