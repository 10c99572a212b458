// WindowShot (tests/support): the layout check on the fixture's templates, the picture's checks on
// pictures made here, and its PNG as WIC reads it back.
#include <windows.h>
#include <wincodec.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "UiSeamFixtureModule.h"
#include "WindowShot.h"

namespace {

using Korvex::Test::TempDir;
using Korvex::Test::UiSeamFixtureModule;
using Korvex::Test::WindowShot;
using testing::ElementsAre;
using testing::HasSubstr;
using Picture = WindowShot::Picture;

TEST(WindowShotLayout, FindsControlsOutsideTheClientAreaAndOfZeroSizeAndPassesAGoodTemplate)
{
    UiSeamFixtureModule fixture;
    ASSERT_NE(nullptr, fixture.Module());
    HWND good = fixture.createLayout(nullptr, FALSE);
    // TRUE asks the fixture for the faulty variant of its layout, FALSE for the good one.
    HWND bad = fixture.createLayout(nullptr, TRUE);
    ASSERT_TRUE(good && bad);
    EXPECT_TRUE(WindowShot::LayoutFaults(good).empty());
    // Called without a failure trap, so a fault reported here would fail this test itself.
    WindowShot::Check(good, L"fixture-layout", L"passes");
    // The hidden control outside is not reported.
    EXPECT_THAT(WindowShot::LayoutFaults(bad),
                ElementsAre(HasSubstr("control 144 (Button \"Outside\") lies outside the client area of \"Layout\""),
                            HasSubstr("control 145 (Static \"\") of \"Layout\" has zero size")));
    // Check reports one failure for each fault, two here, while EXPECT_NONFATAL_FAILURE accepts
    // only one; so they are collected in an array. The reporter works until its scope ends, after
    // which failures count for this test again.
    testing::TestPartResultArray failures;
    {
        testing::ScopedFakeTestPartResultReporter spy(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        WindowShot::Check(bad, L"fixture-layout", L"fails");
    }
    ASSERT_EQ(2, failures.size());
    EXPECT_THAT(failures.GetTestPartResult(0).message(), HasSubstr("window shot fixture-layout: control 144"));
    // The good window is used so that the slash in the name is the only thing to report.
    EXPECT_NONFATAL_FAILURE(WindowShot::Check(good, L"a/b", L"x"), "the name must be a plain file name");
    DestroyWindow(good);
    DestroyWindow(bad);
    // The handle outlives its window on purpose: a destroyed window must give this one fault, not
    // an empty list that would read as a pass.
    EXPECT_THAT(WindowShot::LayoutFaults(bad), ElementsAre("the window has gone"));
}

// A picture of one colour with a frame of another, and what its regions hold.
Picture Framed(int width, int height)
{
    // Pixels are 0xRRGGBB, row after row. The cast makes the product a size_t before it could
    // overflow an int.
    Picture picture{width, height, std::vector<std::uint32_t>(static_cast<size_t>(width) * height, 0xF0F0F0)};
    // Only the top row gets the second colour, which already makes the picture more than one
    // colour.
    for (int x = 0; x < width; ++x) {
        picture.pixels[static_cast<size_t>(x)] = 0x3296FA;
    }
    // The index is row times width plus column: 5 * 24 + 5 = 125 in a picture 24 wide. The picture
    // must be at least 6 by 6 to have this pixel.
    picture.pixels[static_cast<size_t>(5) * width + 5] = 0x000000;  // a text's pixel at (5,5)
    return picture;
}

TEST(WindowShotPixels, ABlankPictureOrAControlWithNothingDrawnFails)
{
    // In the 24 by 16 picture the first region holds the dark pixel at (5,5). The second lies
    // below the coloured top row and sees background alone. The third starts at 30, past both
    // edges.
    const WindowShot::TextRegion drawn{{2, 2, 10, 10}, "control 1 (Static \"Name\")"};
    const WindowShot::TextRegion empty{{12, 2, 20, 10}, "control 2 (Button \"OK\")"};
    const WindowShot::TextRegion outside{{30, 30, 40, 40}, "control 3 (Button \"Far\")"};
    const Picture framed = Framed(24, 16);
    Picture blank = framed;
    // The blank picture's text region is of one colour too, yet the table expects a single fault:
    // a blank picture is reported once and not again for its controls.
    std::fill(blank.pixels.begin(), blank.pixels.end(), 0);
    const struct {
        const char *name;
        Picture picture;
        std::vector<WindowShot::TextRegion> texts;
        std::vector<std::string> faults;
    } cases[] = {
        {"good", framed, {drawn}, {}},
        {"blank", blank, {drawn}, {"the picture is blank (one colour)"}},
        {"nothing drawn", framed, {drawn, empty}, {"nothing is drawn in control 2 (Button \"OK\") at (12,2)-(20,10)"}},
        {"beyond the picture", framed, {outside}, {"nothing is drawn in control 3 (Button \"Far\") at (30,30)-(40,40)"}},
        {"no picture", Picture{}, {}, {"no picture"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.faults, WindowShot::PixelFaults(c.picture, c.texts)) << c.name;
    }
}

// The picture a PNG file holds, read with WIC's decoder.
Picture ReadPng(const std::wstring &path)
{
    Picture picture;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory *factory = nullptr;
    IWICBitmapDecoder *decoder = nullptr;
    IWICBitmapFrameDecode *frame = nullptr;
    IWICFormatConverter *converter = nullptr;
    GUID container{};
    // Each step runs only if those before it succeeded; otherwise the picture is returned without
    // pixels and the comparison in the test fails. The container check makes sure the file is
    // really a PNG and not another format WIC can decode.
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                   reinterpret_cast<void **>(&factory))) &&
        SUCCEEDED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnLoad,
                                                     &decoder)) &&
        SUCCEEDED(decoder->GetContainerFormat(&container)) && IsEqualGUID(container, GUID_ContainerFormatPng) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone, nullptr, 0,
                                        WICBitmapPaletteTypeCustom))) {
        UINT width = 0;
        UINT height = 0;
        converter->GetSize(&width, &height);
        picture.width = static_cast<int>(width);
        picture.height = static_cast<int>(height);
        picture.pixels.resize(static_cast<size_t>(width) * height);
        // Rows are copied at 4 bytes a pixel without padding: a picture 13 wide has rows of 52
        // bytes, and 7 of them make 364.
        converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(picture.pixels.size() * 4),
                              reinterpret_cast<BYTE *>(picture.pixels.data()));
        // The fourth byte of this format carries no colour, so it is cleared to compare with plain
        // 0xRRGGBB values.
        for (std::uint32_t &pixel : picture.pixels) {
            pixel &= 0xFFFFFF;
        }
    }
    // Released in the reverse order of their making, and before COM is closed for this thread.
    // Those never reached are still null and are skipped.
    for (IUnknown *object : std::initializer_list<IUnknown *>{converter, frame, decoder, factory}) {
        if (object) {
            object->Release();
        }
    }
    CoUninitialize();
    return picture;
}

TEST(WindowShotPng, APictureIsSavedAsAPngOfTheSamePixels)
{
    TempDir folder;
    // At 3 bytes a pixel a row takes 39 bytes, and 40 once aligned to 4. A writer that mixed up
    // the two would shift the rows, which the pixel comparison below would show.
    const Picture framed = Framed(13, 7);  // rows of 39 bytes: padded
    const std::wstring path = (folder / L"framed.png").wstring();
    std::string error;
    ASSERT_TRUE(WindowShot::SavePng(framed, path, error)) << error;
    const Picture read = ReadPng(path);
    EXPECT_EQ(13, read.width);
    EXPECT_EQ(7, read.height);
    EXPECT_EQ(framed.pixels, read.pixels);
    // The folder "missing" is never made, so the file cannot be opened; the save must return false
    // and name that step in error.
    EXPECT_FALSE(WindowShot::SavePng(framed, (folder / L"missing\\x.png").wstring(), error));
    EXPECT_THAT(error, HasSubstr("opening the file failed"));
}

}  // namespace
