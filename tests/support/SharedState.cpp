/*
 * Resets the process-wide LegacyState to fixed defaults field by field, so that tests sharing it
 * start alike whatever ran before. Each group of fields is cleared in turn: debug and identity
 * settings, the job, client and history stores with their flags, the translator, the settings, and
 * finally the outside effects and port listener.
 */
#include "support/SharedState.h"

#include "core/Clock.h"
#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/LegacyState.h"
#include "core/Settings.h"
#include "core/Translator.h"

namespace qvtest {

void ResetSharedState() {
    // Forgets any central-service thread a previous test left registered.
    LegacyState().theAPIThread = nullptr;
    LegacyState().log.DEBUGMODE = false;
    LegacyState().log.DEBUGLEVEL = 0;
    LegacyState().DEBUGQVSERVER.clear();
    // The debug port goes back to "65000", not to empty.
    LegacyState().DEBUGQVPORT = QStringLiteral("65000");
    LegacyState().REALSUUID.clear();
    LegacyState().REALSUUID2.clear();
    LegacyState().OS = QStringLiteral("Unknown");
    LegacyState().appversion.clear();
    LegacyState().runToken.clear();
    LegacyState().messageStack.clear();
    LegacyState().UIObjects.Clear();
    LegacyState().log.Clear();

    LegacyState().jobStack.Clear();
    LegacyState().clientStack.Clear();
    LegacyState().historyStack.Clear();
    LegacyState().zipStack.clear();
    LegacyState().isAuthorised = false;
    LegacyState().firstGetJobsRan = false;
    LegacyState().firstGetClientsRan = false;
    LegacyState().firstGetHistoryRan = false;
    LegacyState().tempfolder.clear();
    LegacyState().unzipFolder.clear();
    LegacyState().ipaddress.clear();
    // The history period is reset to 30, not to zero.
    LegacyState().jobHistoryPeriod = 30;
    LegacyState().jobnumberLength = 0;
    LegacyState().tzoffset = 0;
    LegacyState().receivedJobs = 0;

    LegacyState().translator.translations.Clear();
    LegacyState().translator.languages.clear();
    LegacyState().translator.defaultLanguage.clear();
    LegacyState().translator.haveTranslations = false;

    LegacyState().settings.suuid.clear();
    LegacyState().settings.suuid2.clear();
    LegacyState().settings.serviceHost.clear();
    LegacyState().settings.caFile.clear();
    LegacyState().settings.pemFile.clear();
    LegacyState().settings.pemFileIsDefault = false;
    LegacyState().settings.appDir.clear();

    // Default-constructed effects bring back the real clock and drop any time scale.
    LegacyState().effects = OutsideEffects{};
    LegacyState().listenOnPort = {};
}

} // namespace qvtest
