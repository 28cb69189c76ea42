/*
 * Opens the first drive listed and checks that its inquiry names a vendor, skipping if there is no
 * drive or it cannot be opened.
 */
#include "platform/scsi/CdDriveList.h"
#include "platform/scsi/ScsiTransport.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Runs only on a machine with a real CD drive.
TEST(SgioTransportTest, RealDriveAnswersInquiry)
{
    // The variable would put simulated drives in the list.
    unsetenv("TUNEMILL_CD_SIMULATOR");
    const auto drives = ListCdDrives();
    if (drives.empty())
        GTEST_SKIP() << "no CD drive";
    CdDriveInfo info;
    int error = 0;
    if (!OpenScsiTransport(drives.front(), error))
        GTEST_SKIP() << "cannot open " << drives.front() << ": errno " << error;
    ASSERT_TRUE(QueryCdDrive(drives.front(), info));
    EXPECT_FALSE(info.vendor.empty());
}
