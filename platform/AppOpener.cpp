#include "platform/AppOpener.h"

#include "platform/Bundle.h"
#include "platform/ChildProcess.h"

#include <cstring>

namespace zorn::platform
{

namespace
{

// Keeps a message on one line: control bytes (from a path or an Info.plist value) as "\xNN".
std::string OneLine(const std::string& inText)
{
    static const char kHex[] = "0123456789abcdef";
    std::string line;
    for (const char byte : inText)
    {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x20 || code == 0x7f)
        {
            line += "\\x";
            line += kHex[code >> 4];
            line += kHex[code & 0xf];
        }
        else
        {
            line += byte;
        }
    }
    return line;
}

int Run(const std::vector<std::string>& inArguments, std::string& outMessage)
{
    if (inArguments.size() < 2 || inArguments[0] != "-a" || inArguments[1].empty() ||
        (inArguments.size() > 2 && inArguments[2] != "--args"))
    {
        outMessage = "usage: zq-open -a <bundle> [--args argument ...]";
        return 1;
    }
    BundleExecutable executable;
    if (!executable.Find(inArguments[1], &outMessage))
    {
        return 1;
    }
    if (!IsExecutableFileAt(executable.GetFolder(), executable.GetName()))
    {
        outMessage = "not an executable file: " + executable.GetPath();
        return 1;
    }
    std::vector<std::string> arguments;
    if (inArguments.size() > 3)
    {
        arguments.assign(inArguments.begin() + 3, inArguments.end());
    }
    SpawnSettings settings;
    settings.fNewSession = true;
    int failure = 0;
    if (SpawnProgramAt(executable.GetFolder(), executable.GetName(), executable.GetPath(), arguments,
                       settings, &failure) < 0)
    {
        outMessage = "cannot start " + executable.GetPath() + ": " + std::strerror(failure);
        return 1;
    }
    return 0;
}

} // namespace

int RunAppOpener(const std::vector<std::string>& inArguments, std::string& outMessage)
{
    outMessage.clear();
    const int status = Run(inArguments, outMessage);
    outMessage = OneLine(outMessage);
    return status;
}

} // namespace zorn::platform
