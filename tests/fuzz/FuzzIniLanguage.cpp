// INI files, language files and the checked formatter. The input is a language file:
// its texts are looked up and used as formats; then a key is written into it, which must
// read back while the other values stay as they were.
#include "app/Language.h"
#include "platform/core/Profile.h"
#include "platform/core/TextFormat.h"
#include "tests/fuzz/FuzzSupport.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string folder = [] {
        const std::string f = fuzz::TempPath("lan") + "/";
        std::filesystem::create_directories(f);
        SetLanguageFolder(f);
        return f;
    }();
    const std::string file = fuzz::InputFile("lan/Fuzz.ini", data, size);

    LoadLanguageFiles();
    for (int n : {1, 24, 68, 69})
        FormatText(GetLangString(n), "text", 42, -7LL, 2.5, "more");
    const std::string caption = GetLangText("MainWnd", "Playing");
    FormatText(caption, 1);
    FormatText(std::string(reinterpret_cast<const char*>(data), size), "a", 1, 2.0);

    const std::string before = GetPrivateProfileString("String", "S1", "(none)", 2048, file);
    const int id = GetPrivateProfileInt("Lan", "Id", -1, file);
    if (!WritePrivateProfileString("Fuzz", "Key", "value = \"quoted\"", file))
        return 0;
    fuzz::Require(GetPrivateProfileString("Fuzz", "Key", "", 2048, file) == "value = \"quoted\"",
                  "a value written does not read back");
    fuzz::Require(GetPrivateProfileString("String", "S1", "(none)", 2048, file) == before &&
                      GetPrivateProfileInt("Lan", "Id", -1, file) == id,
                  "writing one key changed another");
    return 0;
}
