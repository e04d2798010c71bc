#include "tool/common/host_policy.h"

#include "platform/console.h"

namespace keb {

bool expandWildcardsOurselves() { return !platform::shellExpandsWildcards(); }

bool consoleClosesWithRun() {
    // A command prompt is attached to the console it runs in, so a console shared with another
    // process stays open after this one.
    return platform::consoleProcessCount() == 1 && platform::standardOutputIsTerminal();
}

void removeTemporaryFilesOnEnding() { platform::removeTemporaryOnEndingSignals(); }

}  // namespace keb
