// The converter choice per message class from the "Mime" values, per user before per machine,
// loaded once and never again, also after a failed load.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "Convert/MimeConfig.h"
#include "RegistrySandbox.h"

namespace Korvex::Test::MimeConfigTest {

// Writes registry values under this key for the user or the machine, asks a new configuration
// about message classes and compares the answers. Because a configuration reads the registry once,
// at InitMimeConfig or at the first question, a setup has to be in place before the object is
// first used, and a changed setup needs a new object. The fixture cleans the registry sandbox
// around each test, and the table test also cleans it between its setups.
const wchar_t kMimeKey[] = L"Software\\Korvex\\Mime";

// A configuration of its own for each test; the process's instance is left alone.
class FreshMimeConfig : public MimeConfig {
public:
    FreshMimeConfig() = default;
};

class MimeConfigChoice : public testing::Test {
protected:
    void SetUp() override { RegistrySandbox::Clean(); }
    void TearDown() override { RegistrySandbox::Clean(); }

    static void SetEnabled(HKEY root, DWORD value) { RegistrySandbox::SetDword(root, kMimeKey, L"KorvexMapiToMimeEnabled", value); }
    // The value name is a parameter since both lists, an unrelated value and the switch stored as
    // text go through here.
    static void SetClasses(HKEY root, const wchar_t *name, const std::wstring &value)
    {
        RegistrySandbox::SetString(root, kMimeKey, name, value);
    }
};

struct ClassCase {
    const wchar_t *messageClass;
    BOOL own;
};

// Asks in the order given. The first question also loads the values when InitMimeConfig has not
// been called before.
void ExpectChoices(MimeConfig &config, const std::vector<ClassCase> &cases)
{
    for (const ClassCase &c : cases) {
        // A null class is one of the questions, but a null pointer cannot be streamed as text,
        // hence the substitute in the message.
        EXPECT_EQ(c.own, config.UseKorvexMapiToMimeConverter(c.messageClass))
            << (c.messageClass ? c.messageClass : L"(null)");
    }
}

TEST_F(MimeConfigChoice, EnabledPrefixesWithoutTheDisabledOnesUseTheOwnConverter)
{
    SetEnabled(HKEY_CURRENT_USER, 1);
    // The stray semicolons make empty entries. If one of them counted as a prefix it would match
    // every class, and IPM.Appointment below would come out TRUE.
    SetClasses(HKEY_CURRENT_USER, L"MapiToMimeEnabledClasses", L";IPM.Note;;");
    SetClasses(HKEY_CURRENT_USER, L"MapiToMimeDisabledClasses", L"IPM.Note.SMIME");
    FreshMimeConfig config;
    EXPECT_EQ(S_OK, config.InitMimeConfig());
    ExpectChoices(config, {
                              {L"IPM.Note", TRUE},
                              {L"ipm.note", TRUE},
                              {L"IPM.Note.Custom", TRUE},
                              {L"IPM.Note.SMIME.MultipartSigned", FALSE},
                              {L"ipm.note.smime", FALSE},
                              {L"IPM.Appointment", FALSE},
                              {L"IPM.Not", FALSE},
                              {L"", FALSE},
                              {nullptr, FALSE},
                          });
}

TEST_F(MimeConfigChoice, WithoutAnyValueNoClassUsesTheOwnConverter)
{
    FreshMimeConfig config;
    // No key exists in either root after SetUp, so the load reports the file-not-found code; the
    // configuration counts as loaded all the same.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), config.InitMimeConfig());
    // Not retried: the values that appear later do not count, and loading now succeeds.
    SetEnabled(HKEY_CURRENT_USER, 1);
    SetClasses(HKEY_CURRENT_USER, L"MapiToMimeEnabledClasses", L"IPM");
    EXPECT_EQ(S_OK, config.InitMimeConfig());
    ExpectChoices(config, {{L"IPM.Note", FALSE}, {L"IPM", FALSE}});

    // A key without values is no failure, and still chooses Outlook's converter.
    RegistrySandbox::Clean();
    // An unrelated value is enough to create the key, which is what separates this case from the
    // failure above.
    SetClasses(HKEY_CURRENT_USER, L"Unrelated", L"x");
    FreshMimeConfig empty;
    EXPECT_EQ(S_OK, empty.InitMimeConfig());
    ExpectChoices(empty, {{L"IPM.Note", FALSE}});
}

TEST_F(MimeConfigChoice, LoadedValuesStayForTheLifeOfTheConfiguration)
{
    SetEnabled(HKEY_CURRENT_USER, 1);
    SetClasses(HKEY_CURRENT_USER, L"MapiToMimeEnabledClasses", L"IPM.Note");
    FreshMimeConfig config;
    // No InitMimeConfig here: this question does the loading, before the switch is turned off.
    ExpectChoices(config, {{L"IPM.Note", TRUE}});
    SetEnabled(HKEY_CURRENT_USER, 0);
    ExpectChoices(config, {{L"IPM.Note", TRUE}});
    EXPECT_EQ(&MimeConfig::GetInstance(), &MimeConfig::GetInstance());
}

TEST_F(MimeConfigChoice, TheSwitchAndEachListComeFromTheUserBeforeTheMachine)
{
    struct Setup {
        const char *what;
        // A plain function pointer suffices because the lambdas capture nothing.
        void (*write)();
        std::vector<ClassCase> cases;
    };
    const Setup setups[] = {
        {"all per machine",
         [] {
             SetEnabled(HKEY_LOCAL_MACHINE, 1);
             SetClasses(HKEY_LOCAL_MACHINE, L"MapiToMimeEnabledClasses", L"IPM.Note");
         },
         {{L"IPM.Note", TRUE}}},
        {"switched off per user",
         [] {
             SetEnabled(HKEY_LOCAL_MACHINE, 1);
             SetEnabled(HKEY_CURRENT_USER, 0);
             SetClasses(HKEY_LOCAL_MACHINE, L"MapiToMimeEnabledClasses", L"IPM.Note");
         },
         {{L"IPM.Note", FALSE}}},
        {"user's list in place of the machine's",
         [] {
             SetEnabled(HKEY_CURRENT_USER, 1);
             SetClasses(HKEY_LOCAL_MACHINE, L"MapiToMimeEnabledClasses", L"IPM.Note");
             SetClasses(HKEY_CURRENT_USER, L"MapiToMimeEnabledClasses", L"IPM.Post");
         },
         {{L"IPM.Note", FALSE}, {L"IPM.Post", TRUE}}},
        {"switch stored as text",
         [] {
             // SetClasses stores a string, so the switch has the wrong registry type and counts as
             // off although its text is 1.
             SetClasses(HKEY_CURRENT_USER, L"KorvexMapiToMimeEnabled", L"1");
             SetClasses(HKEY_CURRENT_USER, L"MapiToMimeEnabledClasses", L"IPM.Note");
         },
         {{L"IPM.Note", FALSE}}},
        {"switched on without classes", [] { SetEnabled(HKEY_CURRENT_USER, 7); }, {{L"IPM.Note", FALSE}}},
        {"several prefixes",
         [] {
             SetEnabled(HKEY_CURRENT_USER, 1);
             SetClasses(HKEY_CURRENT_USER, L"MapiToMimeEnabledClasses", L"IPM.Post;IPM.Note");
             SetClasses(HKEY_CURRENT_USER, L"MapiToMimeDisabledClasses", L"IPM.Post.Rss;IPM.Note.Rules");
         },
         {{L"IPM.Post", TRUE}, {L"IPM.Note.X", TRUE}, {L"IPM.Post.RSS", FALSE}, {L"IPM.Note.Rules.OofTemplate", FALSE}}},
    };
    for (const Setup &setup : setups) {
        SCOPED_TRACE(setup.what);
        // Without this the values of the previous setup would stay and mix with the next one.
        RegistrySandbox::Clean();
        setup.write();
        FreshMimeConfig config;
        ExpectChoices(config, setup.cases);
    }
}

// 261 characters are more than 520 bytes: such a list counts as empty.
TEST_F(MimeConfigChoice, AListLongerThan520BytesCountsAsEmpty)
{
    SetEnabled(HKEY_CURRENT_USER, 1);
    std::wstring longList = L"IPM.Note";
    // Padding with semicolons changes the length without adding a prefix: 261 characters of two
    // bytes are 522 bytes, two over the limit.
    longList.resize(261, L';');
    SetClasses(HKEY_CURRENT_USER, L"MapiToMimeEnabledClasses", longList);
    FreshMimeConfig tooLong;
    ExpectChoices(tooLong, {{L"IPM.Note", FALSE}});

    // Cutting one semicolon gives 260 characters, 520 bytes, and the same single prefix now
    // counts.
    longList.resize(260);
    SetClasses(HKEY_CURRENT_USER, L"MapiToMimeEnabledClasses", longList);
    FreshMimeConfig fits;
    ExpectChoices(fits, {{L"IPM.Note", TRUE}});
}

}  // namespace Korvex::Test::MimeConfigTest
