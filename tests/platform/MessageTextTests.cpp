#include "platform/MessageText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using namespace zorn::platform;

namespace
{

// A path is shown whole up to kMaxShownPath bytes as shown; past that its two ends stay, each cut
// between whole characters (a UTF-8 sequence, a control byte's "\xNN"), and the marker counts the
// bytes of the path left out.
TEST(MessageText, ALongPathKeepsBothEndsOfWholeCharacters)
{
    const std::string e = "\xc3\xa9"; // "é", two bytes
    const std::string head(kShownPathEnd, 'a');
    const std::string tail(kShownPathEnd, 'z');
    struct Row
    {
        const char* fWhat;
        std::string fPath;
        std::string fShown;
    } rows[] = {
        {"a short path with control bytes", "/a\nb\x7f", "/a\\x0ab\\x7f"},
        {"a path that shows exactly the limit", std::string(kMaxShownPath, 'p'),
         std::string(kMaxShownPath, 'p')},
        {"one byte more", head + "pp" + std::string(kMaxShownPath - 2 * kShownPathEnd - 1, 'p') + tail,
         head + "[..." + std::to_string(kMaxShownPath - 2 * kShownPathEnd + 1) + " bytes...]" + tail},
        {"UTF-8 characters across both cuts", head.substr(1) + e + std::string(100, 'p') + e + tail.substr(1),
         head.substr(1) + "[..." + std::to_string(104) + " bytes...]" + tail.substr(1)},
        {"control bytes across both cuts",
         head.substr(2) + "\n" + std::string(kMaxShownPath, 'p') + "\t" + tail.substr(2),
         head.substr(2) + "[..." + std::to_string(kMaxShownPath + 2) + " bytes...]" + tail.substr(2)},
        {"bytes that are no UTF-8 at the cut",
         head.substr(1) + "\xff\xc3" + std::string(kMaxShownPath, 'p') + tail,
         head.substr(1) + "\xff" + "[..." + std::to_string(kMaxShownPath + 1) + " bytes...]" + tail},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        EXPECT_EQ(ShownPath(row.fPath), row.fShown);
    }
}

// What went wrong comes first, the item last, and a message stays short whatever the path.
TEST(MessageText, MessagesSayTheCauseBeforeTheItem)
{
    EXPECT_EQ(FailureMessage("cannot start", ENOEXEC, "/x/My.app/Contents/MacOS/my"),
              "cannot start (Exec format error): /x/My.app/Contents/MacOS/my");
    EXPECT_EQ(ItemMessage("not a regular file", "/x/a\rb"), "not a regular file: /x/a\\x0db");
    const std::string message = FailureMessage("cannot read", ENAMETOOLONG, std::string(100000, '\n'));
    EXPECT_EQ(message.rfind("cannot read (File name too long): \\x0a", 0), 0u);
    EXPECT_LT(message.size(), 2 * kShownPathEnd + 100);
}

} // namespace
