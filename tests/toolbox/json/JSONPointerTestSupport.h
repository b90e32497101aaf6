// What the tests of JSON pointers and of the compact form share: a value's JSON text, the codes a
// resolver recorded, and work of hostile size run in a child process with a deadline.
#pragma once

#include "tests/ChildOutput.h"
#include "tests/StringTestSupport.h"
#include "tests/TestTime.h"
#include "toolbox/json/VJSONArray.h"
#include "toolbox/json/VJSONPointerResolver.h"
#include "toolbox/json/VJSONValue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorn::test
{

// The quoted JSON text of the value, or "undefined".
inline std::u16string Written(const VJSONValue& inValue)
{
    if (inValue.IsUndefined())
    {
        return u"undefined";
    }
    VString text;
    EXPECT_EQ(inValue.Stringify(text, 1), VE_OK);
    return Text(text);
}

// The codes of the resolver's error records in order, comma-separated.
inline std::string Codes(const VJSONPointerResolver& inResolver)
{
    std::string codes;
    if (VJSONArray* errors = inResolver.GetErrors())
    {
        for (const VJSONValue& record : errors->GetElements())
        {
            codes += (codes.empty() ? "" : ",") +
                     std::to_string(static_cast<int>(record.GetProperty(VString("code")).GetNumber()));
        }
    }
    return codes;
}

// Runs inBody in a child process and returns what it reports: empty when all went well, else the
// faults it found. A child still running after inLimit (scaled by ZQ_TEST_TIME_FACTOR) is killed
// and the report is "timed out", so that a hang fails the test instead of stalling the suite.
inline std::string RunInChildWithin(std::chrono::milliseconds inLimit,
                                    const std::function<std::string()>& inBody)
{
    int channel[2];
    if (::pipe(channel) != 0)
    {
        return "pipe failed";
    }
    const pid_t child = ::fork();
    if (child < 0)
    {
        ::close(channel[0]);
        ::close(channel[1]);
        return "fork failed";
    }
    if (child == 0)
    {
        ::close(channel[0]);
        const std::string report = inBody();
        size_t written = 0;
        while (written < report.size())
        {
            const ssize_t count = ::write(channel[1], report.data() + written, report.size() - written);
            if (count <= 0)
            {
                break;
            }
            written += static_cast<size_t>(count);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string report;
    std::string unused;
    const bool ended = ReadChildOutput(channel[0], -1, report, unused, DeadlineIn(inLimit));
    if (!ended)
    {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!ended)
    {
        return "timed out";
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        report += " (the child ended abnormally)";
    }
    return report;
}

} // namespace zorn::test
