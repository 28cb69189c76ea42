/*
 * Measures, reads and picks picture files for cover art, and reports the ones that cannot be used.
 * ChooseShownPicture ties the parts together: it asks for a file, checks its length, then reads
 * and decodes it all, so a picture is accepted only if the program can decode it.
 */
#include "app/tags/PictureFile.h"

#include "app/Language.h"
#include "app/framework/Prompt.h"
#include "platform/core/MessageOutput.h"
#include "platform/core/TextFormat.h"
#include "platform/image/Image.h"

#include <fstream>

std::int64_t PictureFileLength(const std::string& path)
{
    // Opening at the end makes tellg return the file's length.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return -1;
    const std::streamoff length = in.tellg();
    return length < 0 ? -1 : static_cast<std::int64_t>(length);
}

bool ReadPictureBytes(const std::string& path, std::int64_t offset, std::int64_t size, std::vector<char>& bytes)
{
    if (offset < 0 || size <= 0)
        return false;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    // A picture reaching past the file's end is not read (nor its buffer made).
    const std::streamoff length = in.tellg();
    // Subtracting avoids the overflow that offset + size could cause. With length 100, offset 90
    // and size 20, 20 > 10 refuses the read.
    if (length < 0 || offset > length || size > length - offset)
        return false;
    in.seekg(offset);
    bytes.assign(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    return in.gcount() == static_cast<std::streamsize>(size);
}

bool ChooseShownPicture(QWidget* owner, std::string& path, std::int64_t& length)
{
    FILE_PROMPT req;
    req.strFilter = "Pic Files|*.bmp;*.jpg;*.jpeg;*.gif;*.png;*.tif;*.mng;*.ico;*.pcx;*.tga;*.wmf;*.wbmp;*.jbg;*.j2k||";
    std::vector<std::string> paths;
    if (!GetPrompt().OpenFileNames(owner, req, false, paths) || paths.empty())
        return false;
    // Path and length are set before the checks, so the caller may use them only after true.
    path = paths.front();
    length = PictureFileLength(path);
    if (length < 0) {
        ReportPictureNotOpened(path);
        return false;
    }
    // Larger lengths would not fit the 32-bit picture size of a tag record.
    if (length > INT32_MAX) {
        ReportPictureTooLarge(path);
        return false;
    }
    std::vector<char> bytes;
    CImage image;
    // An empty file ends here too, since ReadPictureBytes refuses a size of 0.
    if (!ReadPictureBytes(path, 0, length, bytes) || !image.Decode(bytes.data(), bytes.size())) {
        ShowMessageBox(FormatText(GetLangText("Picture", "CannotShow"), path), MB_OK | MB_ICONWARNING);
        return false;
    }
    return true;
}

void ReportPictureNotOpened(const std::string& path)
{
    ShowMessageBox(FormatText(GetLangText("Picture", "CannotOpen"), path), MB_OK | MB_ICONWARNING);
}

void ReportPictureTooLarge(const std::string& path)
{
    ShowMessageBox(FormatText(GetLangText("Picture", "TooLarge"), path), MB_OK | MB_ICONWARNING);
}
