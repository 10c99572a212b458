// MAPI structure dumps: the lines they write, their gates, and the objects they read.
#include <windows.h>
#include <mapidefs.h>
#include <mapitags.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Diagnostics/DumpLevels.h"
#include "Diagnostics/ErrorText.h"
#include "Diagnostics/MapiDump.h"
#include "Diagnostics/MapiStandIn.h"
#include "LogCapture.h"
#include "Logging/KVXLogging.h"
#include "Logging/LoggerTestSeam.h"
#include "PropStub.h"
#include "Xml/MsxmlGuids.h"

namespace {

using Korvex::Test::DumpLevels;
using Korvex::Test::LogCapture;
using Korvex::Util::LogLine;

// Sets each of the 16 low level bits; masking one out gives "everything but this level".
constexpr DWORD kAllLevels = 0xFFFF;

std::vector<std::wstring> Texts(const LogCapture &capture)
{
    std::vector<std::wstring> texts;
    for (const LogLine &line : capture.Lines()) {
        texts.push_back(line.text);
    }
    return texts;
}

// The value only points at the caller's text, so the text must outlive it. The const_cast is
// needed because lpszW is a non-const pointer.
SPropValue Text(ULONG tag, const wchar_t *text)
{
    SPropValue v = {};
    v.ulPropTag = tag;
    v.Value.lpszW = const_cast<wchar_t *>(text);
    return v;
}

SPropValue Long(ULONG tag, LONG value)
{
    SPropValue v = {};
    v.ulPropTag = tag;
    v.Value.l = value;
    return v;
}

// A property object whose every call fails.
class FailingProp : public Korvex::Test::PropStub<IMAPIProp> {
public:
    FailingProp() : PropStub(E_FAIL) {}
    STDMETHODIMP GetProps(LPSPropTagArray, ULONG, ULONG *count, LPSPropValue *values) override
    {
        *count = 0;
        *values = nullptr;
        // Counted so that a test can tell a call that was skipped from one that failed. The
        // outputs are already an empty set, which keeps a success or warning result consistent.
        ++getPropsCalls;
        return propsResult;
    }

    HRESULT propsResult = E_FAIL;
    int getPropsCalls = 0;
};

TEST(MapiDump, OneValueHasNoColumnPadding)
{
    LogCapture capture;
    // The chosen levels apply while this object lives, so it has to exist before the dump is
    // called.
    DumpLevels levels(kAllLevels);
    SPropValue value = Text(PR_SUBJECT_W, L"hello");
    DumpPropValues(0x0400, 1, &value, false);
    std::vector<LogLine> lines = capture.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(L"  0 PR_SUBJECT  PT_UNICODE  hello", lines[0].text);
    EXPECT_EQ(0x0400u, lines[0].level);
    EXPECT_EQ(0x001u, lines[0].area);
    EXPECT_TRUE(lines[0].toMain);
    // The last argument of the dump decides this: false keeps the line out of the summary log,
    // true sends it to both.
    EXPECT_FALSE(lines[0].toSummary);
}

TEST(MapiDump, SeveralValuesLineUpTheirColumns)
{
    LogCapture capture;
    DumpLevels levels(kAllLevels);
    SPropValue values[] = {Text(PR_SUBJECT_W, L"hello"), Long(PR_MESSAGE_FLAGS, 31)};
    DumpPropValues(0x0400, 2, values, true);
    std::vector<LogLine> lines = capture.Lines();
    ASSERT_EQ(2u, lines.size());
    // With more than one value the name is padded to 52 characters and the type to 17: PR_SUBJECT
    // has 10 and gets 42 spaces, PT_UNICODE has 10 and gets 7.
    EXPECT_EQ(L"  0 PR_SUBJECT" + std::wstring(42, L' ') + L"PT_UNICODE" + std::wstring(7, L' ') + L"hello",
              lines[0].text);
    EXPECT_EQ(lines[0].text.find(L"PT_UNICODE"), lines[1].text.find(L"PT_LONG"));
    EXPECT_EQ(lines[0].text.find(L"hello"), lines[1].text.find(L"x1f or 31"));
    EXPECT_TRUE(lines[1].toSummary);
}

TEST(MapiDump, NoValuesAndDisabledLevels)
{
    LogCapture capture;
    {
        // A count of 0 still writes a line, and the null array is not read.
        DumpLevels levels(0x0400);
        DumpPropValues(0x0400, 0, nullptr, false);
    }
    EXPECT_EQ(std::vector<std::wstring>{L"0 values"}, Texts(capture));
    capture.Clear();
    {
        // This level covers neither 0x0400 nor 0x0800, so the three calls below write nothing, the
        // null row set included.
        DumpLevels levels(0x2000);
        SPropValue value = Text(PR_SUBJECT_W, L"hello");
        DumpPropValues(0x0400, 1, &value, true);
        DumpPropTag(PR_SUBJECT_W, 0x0400);
        DumpRows(nullptr, 0x0800, false);
    }
    EXPECT_TRUE(capture.Lines().empty());
}

// Without a query of their own the dumps ask the logger's comment levels.
TEST(MapiDump, DumpsFollowTheLoggersCommentLevels)
{
    // Resets the global logger on the way out, so the levels set below don't leak into other
    // tests. Being declared first, it is destroyed last, after the capture has gone.
    struct FreshLogger {
        ~FreshLogger() { Korvex::Util::LoggerTestSeam::Reset(); }
    } fresh;
    LogCapture capture;
    SPropValue value = Long(PR_MESSAGE_FLAGS, 9);
    // No DumpLevels object exists here, so the gate is the logger's own level word. The bits
    // 0xC000 are the error and warning levels; 0x0400 opens the property dumps.
    g_logger.SetLevel(0, 0xC000 | 0x0400, 0x001);
    DumpPropValue(&value);
    // With 0x0400 gone the same value writes nothing, which is why a single line is expected at
    // the end.
    g_logger.SetLevel(0, 0xC000 | 0x2000, 0x001);
    DumpPropValue(&value);
    DumpHr(0);
    EXPECT_EQ(std::vector<std::wstring>{L"x9 or 9"}, Texts(capture));
}

TEST(MapiDump, EmptyRowSet)
{
    LogCapture capture;
    DumpLevels levels(0x0800);
    SRowSet rows = {};
    DumpRows(&rows, 0x0800, false);
    // The frame is written even with no rows: a rule, the count, a second rule and the closing
    // dashes, which are one character shorter.
    const std::vector<std::wstring> expected = {std::wstring(35, L'_'), L"0 rows", std::wstring(35, L'_'),
                                                std::wstring(34, L'-')};
    EXPECT_EQ(expected, Texts(capture));
    for (const LogLine &line : capture.Lines()) {
        EXPECT_EQ(0x0800u, line.level);
    }
}

TEST(MapiDump, RowsWithTheirValues)
{
    LogCapture capture;
    DumpLevels levels(0x0800);
    SPropValue first[] = {Long(PR_MESSAGE_FLAGS, 1), Text(PR_SUBJECT_W, L"a")};
    SPropValue second[] = {Text(PR_SUBJECT_W, L"b")};
    // SRowSet is declared with a one-element array, so a struct of the same layout with room for
    // two rows is filled and cast.
    struct {
        ULONG cRows;
        SRow aRow[2];
    } rows = {2, {{0, 2, first}, {0, 1, second}}};
    DumpRows(reinterpret_cast<SRowSet *>(&rows), 0x0800, true);
    std::vector<std::wstring> texts = Texts(capture);
    // Three lines of frame, then a blank line, a heading and the values for each row (4 lines and
    // 3 lines), then the closing dashes: 3 + 4 + 3 + 1 = 11.
    ASSERT_EQ(11u, texts.size());
    EXPECT_EQ(L"2 rows", texts[1]);
    EXPECT_EQ(L"", texts[3]);
    EXPECT_EQ(L"---------------- Row 0 ----------------", texts[4]);
    EXPECT_EQ(0u, texts[5].find(L"  0 PR_MESSAGE_FLAGS "));
    EXPECT_EQ(0u, texts[6].find(L"  1 PR_SUBJECT "));
    EXPECT_EQ(L"---------------- Row 1 ----------------", texts[8]);
    // Column widths are chosen row by row: this row has a single value, so it isn't padded
    // although the row before it is.
    EXPECT_EQ(L"  0 PR_SUBJECT  PT_UNICODE  b", texts[9]);
    EXPECT_EQ(std::wstring(34, L'-'), texts[10]);
    for (const LogLine &line : capture.Lines()) {
        EXPECT_TRUE(line.toSummary);
    }
}

TEST(MapiDump, TagArrays)
{
    LogCapture capture;
    // The tag lines use 0x0008, but the line for a null array goes out at 0x0400, so both levels
    // must be on.
    DumpLevels levels(0x0008 | 0x0400);
    SizedSPropTagArray(2, tags) = {2, {PR_SUBJECT_W, PR_ENTRYID}};
    DumpPropTags(reinterpret_cast<SPropTagArray *>(&tags), 0x0008);
    // The cast picks the tag array overload; a bare null would not tell it from the one that takes
    // a property object.
    DumpPropTags(static_cast<SPropTagArray *>(nullptr), 0x0008);
    DumpPropTag(PR_ENTRYID, 0x0008);
    std::vector<LogLine> lines = capture.Lines();
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(L"  0 PR_SUBJECT " + std::wstring(40, L' ') + L" PT_UNICODE", lines[0].text);
    EXPECT_EQ(L"  1 PR_ENTRYID " + std::wstring(40, L' ') + L" PT_BINARY", lines[1].text);
    EXPECT_EQ(L"null", lines[2].text);
    EXPECT_EQ(0x0400u, lines[2].level);
    // A single tag is written like a line of an array but without the index in front.
    EXPECT_EQ(L"PR_ENTRYID " + std::wstring(40, L' ') + L" PT_BINARY", lines[3].text);
}

TEST(MapiDump, ObjectsOfTheMapiStandIn)
{
    Korvex::Test::MapiStandIn mapi;
    ASSERT_TRUE(mapi.Loaded());
    BYTE password[] = {'s', '3', 'c', 'r', '3', 't'};
    SPropValue values[3] = {Text(PR_SUBJECT_W, L"hello"), Long(PR_MESSAGE_FLAGS, 2), {}};
    // The low word 0x0102 is PT_BINARY, so without special treatment the value would be dumped as
    // hex text.
    values[2].ulPropTag = 0x66420102;  // the protected password
    values[2].Value.bin = {sizeof(password), password};
    IPropData *object = mapi.NewPropObject(3, values);
    ASSERT_NE(nullptr, object);

    LogCapture capture;
    DumpLevels levels(0x0400);
    DumpPropValues(0x0400, object, false);
    std::vector<std::wstring> texts = Texts(capture);
    ASSERT_EQ(3u, texts.size());
    // The search runs over the whole output because the object need not return its properties in
    // the order they were given.
    bool sawSubject = false, sawPassword = false;
    for (const std::wstring &text : texts) {
        sawSubject |= text.find(L"PR_SUBJECT") != std::wstring::npos && text.find(L"hello") != std::wstring::npos;
        if (text.find(L"PR_KORVEX_ENCRYPTED_PWD") != std::wstring::npos) {
            sawPassword = true;
            // Five asterisks stand for a value of six bytes, so the mask doesn't give the length
            // away.
            EXPECT_EQ(L"*****", text.substr(text.size() - 5));
        }
        // This is "s3cr3t" in hex, the form in which a binary value is otherwise printed. It must
        // not turn up in a single line, not just not in the password's own.
        EXPECT_EQ(std::wstring::npos, text.find(L"733363723374")) << text;  // the secret's bytes
    }
    EXPECT_TRUE(sawSubject);
    EXPECT_TRUE(sawPassword);

    capture.Clear();
    DumpPropTags(object, 0x0400);
    texts = Texts(capture);
    ASSERT_EQ(3u, texts.size());
    EXPECT_NE(std::wstring::npos, texts[0].find(L"  0 "));
    EXPECT_NE(std::wstring::npos, texts[2].find(L"  2 "));
    // Gives back the reference obtained from NewPropObject, while the MAPI object declared at the
    // top still exists.
    object->Release();
}

TEST(MapiDump, FailingObjectsGiveAnErrorLine)
{
    LogCapture capture;
    DumpLevels levels(0x0400);
    FailingProp object;
    DumpPropTags(&object, 0x0400);
    DumpPropValues(0x0400, &object, false);
    std::vector<LogLine> lines = capture.Lines();
    // Only 0x0400 is switched on, yet the failures come out as lines of level 0x8000: errors don't
    // pass through the comment gate.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(L"failed(80004005)", lines[0].text);
    EXPECT_EQ(L"DumpPropTags", lines[0].function);
    EXPECT_EQ(L"DumpPropValues", lines[1].function);
    for (const LogLine &line : lines) {
        EXPECT_EQ(0x8000u, line.level);
        EXPECT_TRUE(line.toMain);
        EXPECT_TRUE(line.toSummary);
        EXPECT_EQ(L"src\\Util\\KorvexDebug", line.sourceFile);
    }

    // A warning result counts as success; with the level off MAPI is never called.
    capture.Clear();
    // MAPI_W_ERRORS_RETURNED has the success bit pattern of an HRESULT, so the dump goes on to the
    // returned values, here an empty set, and reports no error.
    object.propsResult = MAPI_W_ERRORS_RETURNED;
    DumpPropValues(0x0400, &object, false);
    EXPECT_EQ(std::vector<std::wstring>{L"0 values"}, Texts(capture));
    object.getPropsCalls = 0;
    // The level is checked before the object is touched, so a switched-off dump costs no MAPI
    // call.
    DumpPropValues(0x0800, &object, false);
    EXPECT_EQ(0, object.getPropsCalls);
}

TEST(MapiDump, AndOfTwoPropertyRestrictions)
{
    LogCapture capture;
    DumpLevels levels(0x0040);
    SPropValue subject = Text(PR_SUBJECT_W, L"hello");
    SPropValue flags = Long(PR_MESSAGE_FLAGS, 1);
    SRestriction children[2] = {};
    children[0].rt = RES_PROPERTY;
    children[0].res.resProperty = {RELOP_EQ, PR_SUBJECT_W, &subject};
    children[1].rt = RES_PROPERTY;
    children[1].res.resProperty = {RELOP_NE, PR_MESSAGE_FLAGS, &flags};
    SRestriction root = {};
    root.rt = RES_AND;
    // The node holds a count and a pointer to its children, so the children array must stay alive
    // until the dump is done.
    root.res.resAnd = {2, children};
    DumpRestriction(&root, 0x0040);
    // Each nesting step indents by four more spaces: the root starts at 2 and its children at 6.
    // The line break before a node's type is part of the same log text, not a line of its own.
    const std::vector<std::wstring> expected = {
        L"\n  Restriction Type = RES_AND",
        L"  cRes = 2",
        L"\n      Restriction Type = RES_PROPERTY",
        L"      PropTag   : Id(PR_SUBJECT) Type(PT_UNICODE)",
        L"      Relop     : ==",
        L"      Value     : hello",
        L"\n      Restriction Type = RES_PROPERTY",
        L"      PropTag   : Id(PR_MESSAGE_FLAGS) Type(PT_LONG)",
        L"      Relop     : !=",
        L"      Value     : x1 or 1",
    };
    EXPECT_EQ(expected, Texts(capture));
}

TEST(MapiDump, RestrictionNodeKinds)
{
    LogCapture capture;
    DumpLevels levels(0x0040);
    SPropValue name = Text(PR_ATTACH_FILENAME_W, L"a.txt");
    SRestriction content = {};
    content.rt = RES_CONTENT;
    content.res.resContent = {FL_SUBSTRING | FL_IGNORECASE, PR_ATTACH_FILENAME_W, &name};
    SRestriction notNode = {};
    notNode.rt = RES_NOT;
    // The first member is the reserved field; the child is the second. The content node hangs
    // under NOT, which hangs under the subrestriction, giving indents of 6, 10 and 14.
    notNode.res.resNot = {0, &content};
    SRestriction sub = {};
    sub.rt = RES_SUBRESTRICTION;
    sub.res.resSub = {PR_MESSAGE_ATTACHMENTS, &notNode};
    SRestriction bitmask = {};
    bitmask.rt = RES_BITMASK;
    // The mask is printed in hex without a prefix (0x1A becomes "1a"), while the size of the next
    // node is printed in decimal.
    bitmask.res.resBitMask = {BMR_NEZ, PR_MESSAGE_FLAGS, 0x1A};
    SRestriction size = {};
    size.rt = RES_SIZE;
    size.res.resSize = {RELOP_GT, PR_BODY_W, 100};
    SRestriction compare = {};
    compare.rt = RES_COMPAREPROPS;
    compare.res.resCompareProps = {RELOP_LE, PR_CREATION_TIME, PR_LAST_MODIFICATION_TIME};
    SRestriction exist = {};
    exist.rt = RES_EXIST;
    exist.res.resExist = {0, PR_SUBJECT_W, 0};
    SRestriction comment = {};
    // Only the type is set. The dump writes just the type line for this kind, so the zeroed
    // members don't matter.
    comment.rt = RES_COMMENT;
    // The nodes are copied into the array, so each must be complete by now. The copy of sub still
    // points at notNode itself.
    SRestriction list[] = {sub, bitmask, size, compare, exist, comment};
    SRestriction root = {};
    root.rt = RES_OR;
    root.res.resOr = {6, list};
    DumpRestriction(&root, 0x0040);
    // A null restriction gives one line and isn't followed.
    DumpRestriction(nullptr, 0x0040);
    const std::vector<std::wstring> expected = {
        L"\n  Restriction Type = RES_OR",
        L"  cRes = 6",
        L"\n      Restriction Type = RES_SUBRESTRICTION",
        L"      PropTag   : Id(PR_MESSAGE_ATTACHMENTS) Type(PT_OBJECT)",
        L"\n          Restriction Type = RES_NOT",
        L"\n              Restriction Type = RES_CONTENT",
        L"              PropTag   : Id(PR_ATTACH_FILENAME) Type(PT_UNICODE)",
        L"              FuzzyLevel: FL_IGNORECASE FL_SUBSTRING",
        L"              Value     : a.txt",
        L"\n      Restriction Type = RES_BITMASK",
        L"      BMR       : !=0",
        L"      PropTag   : Id(PR_MESSAGE_FLAGS) Type(PT_LONG)",
        L"      Mask      : 1a",
        L"\n      Restriction Type = RES_SIZE",
        L"      PropTag   : Id(PR_BODY) Type(PT_UNICODE)",
        L"      Relop     : >",
        L"      Size      : 100",
        L"\n      Restriction Type = RES_COMPAREPROPS",
        L"      PropTag   : Id(PR_CREATION_TIME) Type(PT_SYSTIME)",
        L"      Relop     : <=",
        L"      PropTag   : Id(PR_LAST_MODIFICATION_TIME) Type(PT_SYSTIME)",
        L"\n      Restriction Type = RES_EXIST",
        L"      PropTag   : Id(PR_SUBJECT) Type(PT_UNICODE)",
        L"\n      Restriction Type = RES_COMMENT",
        L"  SRestriction: (null)",
    };
    EXPECT_EQ(expected, Texts(capture));
}

TEST(MapiDump, BinaryBuffers)
{
    BYTE bytes[] = {0xDE, 0xAD, 0xBE, 0xEF};
    LogCapture capture;
    {
        // With no comment level on, the 0x8000 and 0x4000 lines still appear and the 0x0400 line
        // is dropped, so two of the three calls are seen.
        DumpLevels levels(0);  // comments off: errors and warnings still go out
        DumpBinary(L"body: ", 0x8000, L"src\\X.cpp", L"X::Run", 12, 4, bytes, 1000);
        DumpBinary(L"body: ", 0x4000, L"src\\X.cpp", L"X::Run", 13, 4, bytes, 2);
        DumpBinary(L"body: ", 0x0400, L"src\\X.cpp", L"X::Run", 14, 4, bytes, 1000);
    }
    std::vector<LogLine> lines = capture.Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(L"body: 4;DEADBEEF", lines[0].text);
    EXPECT_EQ(0x8000u, lines[0].level);
    EXPECT_TRUE(lines[0].toSummary);
    EXPECT_EQ(L"src\\X.cpp", lines[0].sourceFile);
    EXPECT_EQ(L"X::Run", lines[0].function);
    EXPECT_EQ(12, lines[0].line);
    // The limit cuts the hex text, not the count: 4 is the real size, followed by the 2 bytes
    // allowed and three dots.
    EXPECT_EQ(L"body: 4;DEAD...", lines[1].text);
    EXPECT_EQ(0x4000u, lines[1].level);

    capture.Clear();
    {
        DumpLevels levels(0x0400);
        // A null buffer with a size is reported, not read, and the size is then in hex: 16 becomes
        // "cb:10".
        DumpBinary(L"p:", 0x0001, L"src\\X.cpp", L"X::Run", 15, 16, nullptr, 1000);
        DumpBinary(nullptr, 0x0400, nullptr, nullptr, 0, 0, nullptr, 1000);
    }
    lines = capture.Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(L"p:cb:10 lpb:<NULL>", lines[0].text);
    // The call passed 0x0001, but a level that is neither error nor warning comes out as a 0x0400
    // comment, and without the source file it was given.
    EXPECT_EQ(0x0400u, lines[0].level);
    EXPECT_EQ(0x001u, lines[0].area);
    EXPECT_FALSE(lines[0].toSummary);
    EXPECT_EQ(L"", lines[0].sourceFile);
    // A size of 0 is handled before the null pointer is looked at, so the <NULL> form doesn't
    // appear. The null prefix adds no text.
    EXPECT_EQ(L"cb:0;", lines[1].text);
}

TEST(MapiDump, EntryListsAndAddressLists)
{
    LogCapture capture;
    DumpLevels levels(0x0400);
    BYTE id1[] = {0x01, 0x02};
    SBinary ids[] = {{2, id1}, {0, nullptr}};
    SBinaryArray list = {2, ids};
    DumpEntryList(&list);
    SPropValue first[] = {Text(PR_DISPLAY_NAME_W, L"Ann"), Long(PR_RECIPIENT_TYPE, MAPI_TO)};
    SPropValue second[] = {Text(PR_DISPLAY_NAME_W, L"Bob")};
    // ADRLIST ends in a one-element array, so a struct of the same layout holds the three entries.
    // The third has no properties and should still give its "0 values" line.
    struct {
        ULONG cEntries;
        ADRENTRY aEntries[3];
    } recipients = {3, {{0, 2, first}, {0, 1, second}, {0, 0, nullptr}}};
    DumpAddrList(reinterpret_cast<ADRLIST *>(&recipients));
    DumpAddrList(nullptr);
    std::vector<std::wstring> texts = Texts(capture);
    // The entry list takes 3 lines; the address list takes its heading, 2 lines for the first
    // entry and 1 for each of the others. The null list adds nothing.
    ASSERT_EQ(8u, texts.size());
    EXPECT_EQ(L"EntryList: (2) values", texts[0]);
    EXPECT_EQ(L"2;0102", texts[1]);
    EXPECT_EQ(L"cb:0;", texts[2]);
    EXPECT_EQ(L"AddrList: (3) entries", texts[3]);
    EXPECT_EQ(0u, texts[4].find(L"  0 PR_DISPLAY_NAME "));
    EXPECT_EQ(0u, texts[5].find(L"  1 PR_RECIPIENT_TYPE "));
    EXPECT_EQ(L"  0 PR_DISPLAY_NAME  PT_UNICODE  Bob", texts[6]);
    EXPECT_EQ(L"0 values", texts[7]);
}

TEST(MapiDump, FlagAndTypeLines)
{
    // Flag words are split into their names: 0x10005 is 0x10000 | 0x4 | 0x1 and gives three. The
    // save and flush lines put a space after each name, so their expected texts end in one.
    // Unknown types get a text in place of a name.
    const struct {
        const char *what;
        std::function<void()> dump;
        DWORD level;
        const wchar_t *text;
    } cases[] = {
        {"status", [] { DumpStatus(0x10005); }, 0x0400, L"PR_STATUS_CODE: STATUS_AVAILABLE|STATUS_FAILURE|STATUS_INBOUND_ENABLED"},
        {"object type", [] { DumpObjectType(5); }, 0x0400, L"Object Type: (5) MAPI_MESSAGE"},
        {"unknown object type", [] { DumpObjectType(42); }, 0x0400, L"Object Type: (42) Unknown object type"},
        {"folder type", [] { DumpFolderType(2); }, 0x0400, L"FolderType: FOLDER_SEARCH"},
        {"unknown folder type", [] { DumpFolderType(3); }, 0x0400, L"FolderType: Unknown folder type"},
        {"create folder", [] { DumpCreateFolderFlags(0x80000001); }, 0x0008,
         L"CreateFolderFlags: MAPI_UNICODE|OPEN_IF_EXISTS"},
        {"save changes", [] { DumpSaveChangesFlags(0x0A); }, 0x1000, L"ulFlags: KEEP_OPEN_READWRITE MAPI_DEFERRED_ERRORS "},
        {"flush queues", [] { DumpFlushQueuesFlags(0x06); }, 0x0008, L"ulFlags: FLUSH_UPLOAD FLUSH_DOWNLOAD "},
        {"value", [] {
             SPropValue v = Long(PR_MESSAGE_FLAGS, 9);
             DumpPropValue(&v);
         },
         0x0400, L"x9 or 9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture capture;
        {
            // Only the expected level is on here, and only that level is off in the second half.
            // Together they show that this one bit, and no other, opens the gate.
            DumpLevels levels(c.level);
            c.dump();
        }
        std::vector<LogLine> lines = capture.Lines();
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(c.text, lines[0].text);
        EXPECT_EQ(c.level, lines[0].level);
        capture.Clear();
        {
            DumpLevels levels(kAllLevels & ~c.level);
            c.dump();
        }
        EXPECT_TRUE(capture.Lines().empty());
    }
}

// Builds a record as the dump reads it: tag and length in little-endian order, then the data. The
// length is passed separately and not checked against the data, so a test can make a record that
// lies about its size. It counts the 4 header bytes too.
std::vector<BYTE> Record(USHORT tag, USHORT length, std::vector<BYTE> data)
{
    std::vector<BYTE> record = {static_cast<BYTE>(tag), static_cast<BYTE>(tag >> 8), static_cast<BYTE>(length),
                                static_cast<BYTE>(length >> 8)};
    record.insert(record.end(), data.begin(), data.end());
    return record;
}

// The property points into the vector's storage, so the vector must outlive it and must not grow
// afterwards. That is also why it is taken by reference.
SPropValue Certificates(std::vector<SBinary> &blobs)
{
    SPropValue v = {};
    v.ulPropTag = PROP_TAG(PT_MV_BINARY, 0x3A70);
    v.Value.MVbin = {static_cast<ULONG>(blobs.size()), blobs.data()};
    return v;
}

TEST(MapiDump, CertificateOfAsn1Form)
{
    LogCapture capture;
    DumpLevels levels(0x0400);
    // A blob that starts with 0x30, the ASN.1 SEQUENCE tag, is dumped whole as type 1. The one in
    // the next test starts with 0x01 and is read as a list of records, type 2.
    BYTE der[] = {0x30, 0x82, 0x01};
    std::vector<SBinary> blobs = {{3, der}};
    SPropValue value = Certificates(blobs);
    DumpPR_USER_X509_CERTIFICATE(&value);
    const std::wstring dashes(79, L'-');
    const std::vector<std::wstring> expected = {
        L"", std::wstring(85, L'='), L"Dumping certs contained in PR_USER_X509_CERTIFICATE", std::wstring(85, L'='),
        L"", dashes, L"----- Certificate 1 ----- Type 1: ASN.1 DER ENCODED SignedData Blob -----------", dashes,
        L"", L"3;308201", L""};
    EXPECT_EQ(expected, Texts(capture));
}

TEST(MapiDump, CertificateRecordsEndAtAnOverlongRecord)
{
    LogCapture capture;
    DumpLevels levels(0x0400);
    std::vector<BYTE> blob = Record(0x0001, 8, {0x01, 0x00, 0x00, 0x00});
    // Claims 256 bytes but has 6. The dump still shows the tag and the claimed lengths (256 - 4 =
    // 252), then stops with an error instead of reading past the blob.
    std::vector<BYTE> second = Record(0x0003, 0x100, {0xAA, 0xBB});
    blob.insert(blob.end(), second.begin(), second.end());
    // The pointer is taken only after the insert, which may move the vector's storage.
    std::vector<SBinary> blobs = {{static_cast<ULONG>(blob.size()), blob.data()}};
    SPropValue value = Certificates(blobs);
    DumpPR_USER_X509_CERTIFICATE(&value);
    std::vector<LogLine> lines = capture.Lines();
    std::vector<std::wstring> texts = Texts(capture);
    ASSERT_EQ(19u, texts.size());
    EXPECT_EQ(L"----- Certificate 1 ----- Type 2: NON ASN.1 DER ENCODED SignedData Blob -------", texts[6]);
    EXPECT_EQ(L"TAG 0x0001: Property Version", texts[9]);
    EXPECT_EQ(L"LEN: 8 (->DAT LEN = 4)", texts[10]);
    EXPECT_EQ(0u, texts[11].find(L"DAT: "));
    EXPECT_EQ(L"4;01000000", texts[12]);
    EXPECT_EQ(L"", texts[13]);
    EXPECT_EQ(L"TAG 0x0003: KeyExchangeCertificate", texts[14]);
    EXPECT_EQ(L"LEN: 256 (->DAT LEN = 252)", texts[15]);
    EXPECT_EQ(L"Record len pushes data beyond end of slot....terminating dump", texts[17]);
    EXPECT_EQ(0x8000u, lines[17].level);
    EXPECT_EQ(L"", texts[18]);
}

TEST(MapiDump, CertificateRecordsThatCannotAdvance)
{
    // A length below 4 would leave the reading position where it was or inside the header, so it
    // has to end the dump. A header of 3 bytes can't be read at all. A length of exactly 4 is
    // valid and means a record without data.
    const struct {
        const char *what;
        std::vector<BYTE> blob;
        const wchar_t *lastError;
    } cases[] = {
        {"record of length 0", Record(0x0009, 0, {0x11, 0x22}), L"Record len is shorter than its header....terminating dump"},
        {"header cut short", {0x01, 0x00, 0x08}, L"Record len pushes data beyond end of slot....terminating dump"},
        {"unknown tag, empty record", Record(0x0077, 4, {}), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture capture;
        DumpLevels levels(0x0400);
        std::vector<BYTE> blob = c.blob;
        std::vector<SBinary> blobs = {{static_cast<ULONG>(blob.size()), blob.data()}};
        SPropValue value = Certificates(blobs);
        DumpPR_USER_X509_CERTIFICATE(&value);
        std::vector<LogLine> lines = capture.Lines();
        // Makes sure that the index size() - 2 below is in range before it is used.
        ASSERT_GE(lines.size(), 10u);
        if (c.lastError) {
            // The error is the last but one line because an empty line closes the dump even when
            // it ends early.
            EXPECT_EQ(c.lastError, lines[lines.size() - 2].text);
            EXPECT_EQ(0x8000u, lines[lines.size() - 2].level);
        } else {
            // The unknown tag with an empty record still accounts for one error line, and its
            // missing data is written as <no data> at the comment level.
            EXPECT_EQ(1u, capture.Errors());
            EXPECT_EQ(1u, capture.Count(0x0400, L"<no data>"));
        }
    }
}

TEST(MapiDump, CertificatesNeedTheirPropertyAndTheSwitch)
{
    BYTE der[] = {0x30};
    std::vector<SBinary> blobs = {{1, der}};
    SPropValue value = Certificates(blobs);
    LogCapture capture;
    {
        DumpLevels levels(0x2000);  // properties switch off
        DumpPR_USER_X509_CERTIFICATE(&value);
    }
    DumpLevels levels(0x0400);
    SPropValue other = value;
    // Same type but another property id, so the dump must ignore it.
    other.ulPropTag = PROP_TAG(PT_MV_BINARY, 0x3A71);
    DumpPR_USER_X509_CERTIFICATE(&other);
    SPropValue error = value;
    // The id matches but the type is PT_ERROR, as MAPI returns for a property it could not read.
    // The value is then an error code, and reading it as a binary array would follow a bad
    // pointer.
    error.ulPropTag = PROP_TAG(PT_ERROR, 0x3A70);
    DumpPR_USER_X509_CERTIFICATE(&error);
    DumpPR_USER_X509_CERTIFICATE(nullptr);
    // The capture was made before the first block, so this also covers the call with the
    // properties switch off.
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(MapiDump, XmlNodes)
{
    LogCapture capture;
    DumpLevels levels(0x2000);
    // Called before COM is initialized: a null node only writes its fixed text and needs no MSXML.
    DumpXml(nullptr);
    // Must come before CoCreateInstance on this thread and is paired with the CoUninitialize
    // below.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IXMLDOMDocument2 *document = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                     reinterpret_cast<void **>(&document)));
    BSTR xml = SysAllocString(L"<a><b>1</b></a>");
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(S_OK, document->loadXML(xml, &loaded));
    SysFreeString(xml);
    IXMLDOMElement *root = nullptr;
    ASSERT_EQ(S_OK, document->get_documentElement(&root));
    DumpXml(root);
    // Both interface pointers are released before CoUninitialize, since they must not be used once
    // COM is shut down on the thread.
    root->Release();
    document->Release();
    CoUninitialize();
    std::vector<LogLine> lines = capture.Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(L"<nullxml>", lines[0].text);
    EXPECT_EQ(0u, lines[1].text.find(L"<a>"));  // the XML text as MSXML gives it (Wine's indents it)
    EXPECT_NE(std::wstring::npos, lines[1].text.find(L"<b>1</b>"));
    for (const LogLine &line : lines) {
        // XML lines carry an area of their own, 0x100, where the property dumps use 0x001.
        EXPECT_EQ(0x100u, line.area);
        EXPECT_EQ(0x2000u, line.level);
    }
}

}  // namespace
