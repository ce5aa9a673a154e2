#include "support/SharedState.h"

#include "core/Clock.h"
#include "core/DebugLog.h"
#include "core/Globals.h"
#include "core/Server.h"
#include "core/Settings.h"
#include "core/Translator.h"
#include "ui/GlobalsUi.h"
#include "ui/LinkOpener.h"

namespace qvtest {

void ResetSharedState() {
    Globals::theAPIThread = nullptr;
    Globals::DEBUGMODE = false;
    Globals::DEBUGLEVEL = 0;
    Globals::DEBUGQVSERVER.clear();
    Globals::DEBUGQVPORT = QStringLiteral("65000");
    Globals::REALSUUID.clear();
    Globals::REALSUUID2.clear();
    Globals::OS = QStringLiteral("Unknown");
    Globals::appversion.clear();
    Globals::runToken.clear();
    Globals::messageStack.clear();
    Globals::UIObjects.Clear();
    Globals::Log().Clear();

    Server::jobStack.Clear();
    Server::clientStack.Clear();
    Server::historyStack.Clear();
    Server::zipStack.clear();
    Server::isAuthorised = false;
    Server::firstGetJobsRan = false;
    Server::firstGetClientsRan = false;
    Server::firstGetHistoryRan = false;
    Server::theAuthServerThread = nullptr;
    Server::QVUIThread = nullptr;
    Server::QVUnzipThread = nullptr;
    Server::theCheckPortThread = nullptr;
    Server::QVBounceDockTimer = nullptr;
    Server::QuorvantaListener = nullptr;
    Server::tempfolder.clear();
    Server::unzipFolder.clear();
    Server::ipaddress.clear();
    Server::jobHistoryPeriod = 30;
    Server::jobnumberLength = 0;
    Server::tzoffset = 0;
    Server::receivedJobs = 0;

    Translator::translations.Clear();
    Translator::languages.clear();
    Translator::defaultLanguage.clear();
    Translator::haveTranslations = false;

    Settings::suuid.clear();
    Settings::suuid2.clear();
    Settings::serviceHost.clear();
    Settings::caFile.clear();
    Settings::pemFile.clear();
    Settings::pemFileIsDefault = false;
    Settings::appDir.clear();

    Clock::SetSource({});
    LinkOpener::SetOpener({});
    Globals::SetFrontmostSource({});
}

} // namespace qvtest
