#include "platform/AppOpener.h"

#include "platform/Bundle.h"
#include "platform/ChildProcess.h"
#include "platform/MessageText.h"

namespace zorn::platform
{

namespace
{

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
        outMessage = ItemMessage("not an executable file", executable.GetPath());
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
        outMessage = FailureMessage("cannot start", failure, executable.GetPath());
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
