// The updater program: see UpdaterEntry.h for what it does and its exit status.
#include "platform/ProcessSelf.h"
#include "updater/UpdaterEntry.h"

int main(int argc, char** argv)
{
    // Before the run opens anything: a standard descriptor the launcher left closed would
    // otherwise be taken by the run's first pipe, which the hand-shake's line or the move of the
    // standard streams to /dev/null would then reach. A run that cannot hold those numbers does
    // not start (exit status 2).
    if (!zorn::platform::FillClosedStandardDescriptors())
    {
        return 2;
    }
    return zorn::UpdaterMain(argc, argv);
}
