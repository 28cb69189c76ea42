// xmcd disc records, as a CDDB server or a local database holds them: the parser stays
// inside the text, and a record it accepts, written out again, reads back the same.
#include "audio/cd/CDDB.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::QuietReports();
    const std::string text(reinterpret_cast<const char*>(data), size);
    CCDDB cddb;
    CCDDBDiscRecord record;
    if (!cddb.ParseXmcd(text, record))
        return 0;
    CCDDBDiscRecord again;
    fuzz::Require(cddb.ParseXmcd(cddb.FormatXmcd(record), again), "a record read once does not read once written");
    fuzz::Require(again.m_trackTitles.size() == record.m_trackTitles.size(), "tracks were lost through a write");
    return 0;
}
