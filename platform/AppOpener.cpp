/*
 * Checks the opener's command line, finds the bundle's executable through BundleExecutable,
 * confirms it can be run, opens a null stream for its standard streams and spawns it in a new
 * session through the folder BundleExecutable holds. Run does the work and writes any failure into
 * outMessage; RunAppOpener clears the message before and flattens it to one line after, so every
 * return path of Run gets the same treatment.
 */
#include "platform/AppOpener.h"

#include "platform/Bundle.h"
#include "platform/ChildProcess.h"
#include "platform/MessageText.h"
#include "platform/ProcessSelf.h"
#include "platform/StDescriptor.h"

#include <cerrno>
#include <fcntl.h>

namespace zorn::platform
{

namespace
{

int Run(const std::vector<std::string>& inArguments, std::string& outMessage)
{
    // Accepted shapes are ["-a", bundle] and ["-a", bundle, "--args", ...]; ["-a", "X", "-v"]
    // fails because its third item is not "--args".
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
    // Passed arguments start after "--args": ["-a", "X", "--args", "p"] passes only "p", and
    // exactly three items pass none.
    if (inArguments.size() > 3)
    {
        arguments.assign(inArguments.begin() + 3, inArguments.end());
    }
    // The program's standard streams: /dev/null, or in a sandbox without it an empty sealed memory
    // file; never anything through which another file could be reached.
    const StDescriptor null(OpenNullStream(O_CLOEXEC));
    // errno is saved right after the open, so the message names the open's own failure and not a
    // later call's.
    const int nullError = errno;
    if (!null.IsOpen())
    {
        outMessage =
            FailureMessage("cannot start: no /dev/null for its standard streams, and no empty memory "
                           "file could stand in for it",
                           nullError, executable.GetPath());
        return 1;
    }
    SpawnSettings settings;
    settings.fNewSession = true;
    settings.fNullStream = null.Get();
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
