/*
 * Checks how reports are routed between a sink and message boxes, using a UI that records calls
 * instead of showing anything, and how the text formatter treats odd formats and arguments.
 */
#include "platform/core/MessageOutput.h"
#include "platform/core/TextFormat.h"

#include <gtest/gtest.h>

namespace {
struct RecordingUi : IMessageUi {
    std::string log;
    std::vector<std::pair<std::string, std::string>> boxes;  // text, caption
    HWND lastOwner = 0;
    int flashes = 0;
    void AppendToSink(HWND, const std::string& line) override { log += line; }
    int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT) override
    {
        lastOwner = owner;
        boxes.emplace_back(text, caption);
        return IDYES;
    }
    void FlashMainWindow() override { ++flashes; }
};
}  // namespace

TEST(MessageOutput, ReportGoesToSinkInOrderElseToAMessageBox)
{
    RecordingUi ui;
    SetMessageUi(&ui);
    ReportMessage("first");
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].second, "");  // the application's own caption
    // The handle is an arbitrary number. From here reports go to the sink, each ended by a
    // newline, so the box count stays at one.
    SetMessageSink(77);
    ReportMessage("a");
    ReportMessage("b");
    EXPECT_EQ(ui.log, "a\nb\n");
    EXPECT_EQ(ui.boxes.size(), 1u);
    // A question still opens a box while a sink is set, with the sink's handle as owner, and the
    // UI's answer comes back to the caller.
    EXPECT_EQ(ShowMessageBox("cancel?", MB_YESNO), IDYES);
    EXPECT_EQ(ui.boxes.back().second, "Converter");
    EXPECT_EQ(ui.lastOwner, 77u);
    ClearMessageSink();
    // The recording UI is a local object, so it must be unregistered before it goes out of scope.
    SetMessageUi(nullptr);
}

TEST(TextFormat, ToleratesMissingAndExtraArguments)
{
    // Missing arguments print as nothing, extra ones are ignored, and unknown conversions stay as
    // written. 2.25 is exact in binary, so one decimal rounds to the even digit, 2.2. The capped
    // numbers both end at 511 characters: "1.5" plus 508 zeros, and 511 zeros whose final 7 is cut
    // off.
    struct Case {
        std::string format;
        std::vector<FormatArg> args;
        std::string expected;
    } cases[] = {
        {"%s - %s", {std::string("msg"), std::string("/a")}, "msg - /a"},
        {"%s - %s", {std::string("msg")}, "msg - "},
        {"%d%%", {456LL, std::string("extra")}, "456%"},
        {"Total %d Min, %s", {12LL, std::string("1 wav")}, "Total 12 Min, 1 wav"},
        {"%5.1f|%-3d|%03d", {2.25, 7LL, 5LL}, "  2.2|7  |005"},
        {"%I64d ms", {1234567890123LL}, "1234567890123 ms"},
        {"%n %q", {}, "%n %q"},
        {"trailing %", {}, "trailing %"},
        {"%s", {5LL}, "5"},
        // A precision from outside is capped, as the width is.
        {"%.2147483647s|%.99999999999999999999s", {std::string("abc"), std::string("de")}, "abc|de"},
        {"%.2147483647f %s", {1.5, std::string("x")}, "1.5" + std::string(508, '0') + " x"},
        {"%.2147483647d", {7LL}, std::string(511, '0')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatTextV(c.format, c.args), c.expected) << c.format.substr(0, 40);
    EXPECT_EQ(FormatText("%d.%d%%", 45, 6), "45.6%");
}
