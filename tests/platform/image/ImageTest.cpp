// The picture decoder: every format the cover pictures come in, made by ffmpeg, decodes
// to its size and colour; anything else is refused and leaves the last picture.
#include "platform/image/Image.h"
#include "tests/support/TestSupport.h"

#include <QColor>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// A 40 x 30 picture of one colour in the format the file name's extension names.
std::string MakePicture(const CTempDir& dir, const std::string& name, const std::string& options = "")
{
    std::string path = dir.File(name);
    EXPECT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i color=c=0xC02040:s=40x30 -frames:v 1 " + options + " " +
                         ShellQuote(path)),
              0)
        << name;
    return ReadFileBytes(path);
}

bool Decode(CImage& image, const std::string& bytes) { return image.Decode(bytes.data(), bytes.size()); }

TEST(Image, DecodesEveryCoverFormatFromItsBytes)
{
    CTempDir dir;
    CImage png;
    ASSERT_TRUE(Decode(png, MakePicture(dir, "ref.png")));
    const QColor colour = png.Picture().pixelColor(20, 15);
    const struct {
        const char* name;
        const char* options;
        int tolerance;  // lossy and palette formats come back near the colour
    } cases[] = {
        {"a.jpg", "", 8},
        {"a.bmp", "", 0},
        {"a.gif", "", 40},
        {"a.tif", "", 4},  // stored from another pixel format
        {"a.webp", "", 8},
        {"a.ico", "", 0},
        {"a.tga", "-rle 0", 0},
        {"b.tga", "-rle 1", 0},  // Qt reads no run-length TGA
        {"a.pcx", "-pix_fmt rgb24", 0},
        {"b.pcx", "-pix_fmt pal8", 40},
        {"a.jp2", "", 8},
        {"a.j2k", "-c:v jpeg2000 -format j2k", 8},  // a bare code stream
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CImage image;
        ASSERT_TRUE(Decode(image, MakePicture(dir, c.name, c.options)));
        EXPECT_EQ(image.GetWidth(), 40);
        EXPECT_EQ(image.GetHeight(), 30);
        QColor px = image.Picture().pixelColor(20, 15);
        EXPECT_NEAR(px.red(), colour.red(), c.tolerance);
        EXPECT_NEAR(px.green(), colour.green(), c.tolerance);
        EXPECT_NEAR(px.blue(), colour.blue(), c.tolerance);
    }
}

TEST(Image, RefusesWhatIsNoPictureAndKeepsTheLastOne)
{
    CTempDir dir;
    const std::string png = MakePicture(dir, "a.png");
    const std::string pcx = MakePicture(dir, "a.pcx", "-pix_fmt rgb24");
    CImage image;
    ASSERT_TRUE(Decode(image, png));
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "This is not a picture at all, only words."},
        {"cut png", png.substr(0, png.size() / 3)},
        {"pcx header alone", pcx.substr(0, 128)},
        {"audio", std::string("ID3\x03\x00\x00\x00\x00\x00\x00", 10) + std::string(2000, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Decode(image, c.bytes));
        EXPECT_EQ(image.GetWidth(), 40);
    }
    EXPECT_FALSE(image.Decode(nullptr, 10));
}

TEST(Image, DrawsStretchedIntoTheRectangle)
{
    CTempDir dir;
    CImage image;
    ASSERT_TRUE(Decode(image, MakePicture(dir, "a.png")));
    QImage canvas(100, 100, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        image.Draw(painter, QRect(10, 20, 80, 60));
    }
    const QColor colour = image.Picture().pixelColor(0, 0);
    EXPECT_EQ(canvas.pixelColor(10, 20), colour);
    EXPECT_EQ(canvas.pixelColor(89, 79), colour);
    EXPECT_EQ(canvas.pixelColor(9, 20), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(50, 80), QColor(Qt::white));
}

}  // namespace
