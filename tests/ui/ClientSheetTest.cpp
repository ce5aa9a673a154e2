#include "ui/AddClientWindow.h"
#include "ui/MainWindow.h"
#include "ui/ModClientWindow.h"
#include "ui/QVStaticText.h"

#include "core/Globals.h"
#include "core/ServerState.h"
#include "core/Settings.h"
#include "core/Translator.h"
#include "service/QVAPIServerThread.h"
#include "support/ScaledEffects.h"
#include "support/WaitUntil.h"

#include "ServiceDouble.h"
#include "TestCertificate.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The certificate as PEM, for the client's CA file, and parsed together with its RSA key, for the
// double to serve.
struct Identity {
    QByteArray certificatePem;
    QSslCertificate certificate;
    QSslKey key;
};

// Generated once per process through a function-local static and shared by every fixture, so the
// key generation is paid only once.
const Identity &Loopback() {
    static const Identity identity = [] {
        const TestCertificate generated = TestCertificate::Generate({"127.0.0.1"});
        return Identity{generated.certificatePem, QSslCertificate(generated.certificatePem),
                        QSslKey(generated.keyPem, QSsl::Rsa)};
    }();
    return identity;
}

// ASSERT_TRUE in a void helper returns from it early, so a failed save prints no path and fails
// the running test.
void SaveScreenshot(QWidget *widget, const QString &name) {
    QDir().mkpath(QStringLiteral(QV_ARTIFACTS_DIR));
    const QString path = QStringLiteral(QV_ARTIFACTS_DIR "/") + name;
    ASSERT_TRUE(widget->grab().save(path));
    std::printf("screenshot: %s\n", qPrintable(path));
}

// Types text key by key, letters outside ASCII included.
void Type(QWidget *widget, const QString &text) {
    // The key code is the upper-cased code point, so 'a' gives 0x41, which is Qt::Key_A. The event
    // text keeps the character as typed, including its case.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
}

void Retype(QLineEdit *field, const QString &text) {
    // The field is cleared with Ctrl+A and Backspace rather than setText, so the change reaches
    // the sheet as a user edit.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    Type(field, text);
}

// The sheets over a stand-in main window, with the central-service thread posting to the
// service double over TLS.
class SheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The keys map both ways: each code to its display name, and "EnglishCode" or
        // "SpanishCode" back to its code. With "es" as the default, the popup starts on Spanish.
        state.translator.languages = QStringLiteral("en,es");
        state.translator.defaultLanguage = QStringLiteral("es");
        for (const auto &[key, text] :
             {std::pair{"en", "English"}, {"es", "Spanish"}, {"EnglishCode", "en"}, {"SpanishCode", "es"}})
            state.translator.AddTranslation(QString::fromLatin1(key), QString::fromLatin1(text));

        // The double must be listening before its port is copied into DEBUGQVPORT below.
        ASSERT_TRUE(service.Listen()) << service.ErrorString().toStdString();
        ASSERT_TRUE(caFile.open());
        caFile.write(Loopback().certificatePem);
        // Flushed so the thread, which reads the CA file by name, sees the whole PEM. The file
        // stays open and is owned by the fixture.
        caFile.flush();
        state.settings.caFile = caFile.fileName();
        state.log.DEBUGMODE = true;
        state.DEBUGQVSERVER = QStringLiteral("127.0.0.1");
        state.DEBUGQVPORT = QString::number(service.Port());
        // The link is attached before the thread runs, so the sheets built on apiLink in the tests
        // reach it.
        apiLink.Attach(&apiThread);
        apiThread.Run();

        mainWindow.setGeometry(100, 100, 554, 378);
        mainWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));
    }

    void TearDown() override {
        // The thread is stopped, with a wait of up to the default 30 s, before the fixture's
        // members are destroyed.
        apiThread.Kill();
        qvtest::WaitUntil([this] { return !apiThread.IsRunning(); });
    }

    // Shows the sheet over the active main window as its buttons do, and waits until the sheet
    // is the active window.
    void Open(ClientSheet *sheet) {
        // The parent is made active first, as it is when its buttons are pressed, because the
        // sheet is window-modal over it.
        mainWindow.activateWindow();
        ASSERT_TRUE(qvtest::WaitUntil([this] { return mainWindow.isActiveWindow(); }));
        // Focus is set before show, so the name field has the focus once the sheet becomes active.
        sheet->ClientNameField->setFocus();
        sheet->show();
        ASSERT_TRUE(qvtest::WaitUntil([sheet] { return sheet->isActiveWindow(); }));
    }

    // Waits until the double has received the commands, in order.
    void ExpectCommands(const QStringList &commands) {
        // The wait ends at the expected count. A command that arrives after that point is not seen
        // by the EXPECT_EQ.
        EXPECT_TRUE(qvtest::WaitUntil([&] { return service.Commands().size() >= commands.size(); }))
            << qPrintable(service.Commands().join(','));
        EXPECT_EQ(service.Commands(), commands);
    }

    // Returns the first recorded request with that command. When there is none, it records a
    // failure and returns a static empty request, so callers can still read fields from it.
    const RecordedRequest &Request(const QString &command) {
        for (const RecordedRequest &request : service.Requests())
            if (request.command == command)
                return request;
        static const RecordedRequest none;
        ADD_FAILURE() << "no " << qPrintable(command);
        return none;
    }

    // Members are built in declaration order: state, the double, the CA file and both links all
    // exist before apiThread, which takes state and noListener. noListener is never attached.
    ServerState state{qvtest::ScaledEffects(0.01)};
    ServiceDouble service{Loopback().certificate, Loopback().key};
    QTemporaryFile caFile;
    PartLink<CentralService> apiLink;
    PartLink<PortListener> noListener;
    QVAPIServerThread apiThread{state, noListener};
    QWidget mainWindow;
};

// The MainWindow makes each sheet once and returns the same pointer on every call. Each sheet is a
// hidden, window-modal child of a fixed 372×190 with no close button. Each success signal hides
// only its own sheet.
TEST_F(SheetTest, EachSheetIsOneFixedSheetOverTheMainWindowHiddenByItsSuccessfulReply) {
    auto window = std::make_unique<MainWindow>(state, apiLink);
    ClientSheet *sheets[] = {window->AddClientSheet(), window->ModClientSheet()};
    EXPECT_EQ(sheets[0], window->AddClientSheet());
    EXPECT_EQ(sheets[1], window->ModClientSheet());
    for (ClientSheet *sheet : sheets) {
        EXPECT_EQ(sheet->parentWidget(), window.get());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->size(), QSize(372, 190));
        EXPECT_EQ(sheet->minimumSize(), sheet->maximumSize());
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_FALSE(sheet->windowFlags() & Qt::WindowCloseButtonHint);
        sheet->show();
    }
    // The signals are emitted directly, so no reply from the double is involved.
    emit apiThread.addClientDone();
    EXPECT_FALSE(sheets[0]->isVisible());
    EXPECT_TRUE(sheets[1]->isVisible());
    emit apiThread.modClientDone();
    EXPECT_FALSE(sheets[1]->isVisible());
}

class AddClientSheetTest : public SheetTest {
protected:
    void SetUp() override {
        SheetTest::SetUp();
        // The sheet is parented to mainWindow, which deletes it. HideOnSuccess ties it to the
        // thread's success signal.
        sheet = new AddClientWindow(&mainWindow, state, apiLink);
        sheet->HideOnSuccess(&apiThread);
        Open(sheet);
    }
    // As the interface's set-up does, at the size it gives.
    void RegisterErrorLines() {
        // Registers both error labels in UIObjects under their keys at size 11, so that
        // Globals::ProcessMessages can place messages on them.
        for (const auto &[key, label] : {std::pair{AddClientWindow::kEmailErrorKey, sheet->ErrorEmailText},
                                         std::pair{AddClientWindow::kNameErrorKey, sheet->ErrorNameText}}) {
            MessageLocation location;
            location.location = label;
            location.size = 11;
            state.UIObjects.Insert(key, location);
        }
    }
    AddClientWindow *sheet = nullptr;
};

TEST_F(AddClientSheetTest, CreateFollowsTheEmailPattern) {
    struct {
        const char *email;
        bool valid;
    } cases[] = {
        {"a@b.co", true},
        {"A@B.CO", true},
        {"first.last+tag@mail.b.co", true},
        {"a@-.de", true},
        {"\xC3\xA9l\xC3\xA8ve@b.co", true},
        {"a@b.c", false},
        {"a@b", false},
        {"a b@c.de", false},
        {"a,b@c.de", false},
        {"@b.co", false},
        {"a@b_c.de", false},
        {" a@b.co", false},
        {"a@b.co ", false},
        {"a@\xC3\xA9t\xC3\xA9.de", false},
        {"a;b@c.de", false},
        {"a<b@c.de", false},
    };
    // The name and the default language are already set, so only the email decides whether Create
    // is enabled.
    QTest::keyClicks(sheet->ClientNameField, QStringLiteral("Ann"));
    for (const auto &c : cases) {
        const QString email = QString::fromUtf8(c.email);
        Retype(sheet->ClientEmailField, email);
        EXPECT_EQ(sheet->ClientEmailField->text(), email);
        EXPECT_EQ(sheet->AddClientButton->isEnabled(), c.valid) << c.email;
        EXPECT_EQ(ClientSheet::EmailMatches(email), c.valid) << c.email;
    }
}

TEST_F(AddClientSheetTest, CreateNeedsANameAndALanguage) {
    QTest::keyClicks(sheet->ClientEmailField, QStringLiteral("a@b.co"));
    EXPECT_FALSE(sheet->AddClientButton->isEnabled());
    QTest::keyClicks(sheet->ClientNameField, QStringLiteral(" "));
    EXPECT_TRUE(sheet->AddClientButton->isEnabled()) << "a name of spaces counts";
    QTest::keyClick(sheet->ClientNameField, Qt::Key_Backspace);
    EXPECT_FALSE(sheet->AddClientButton->isEnabled());

    // No default language among the rows: nothing is selected and Create stays off.
    state.translator.defaultLanguage = QStringLiteral("fr");
    // Hiding and reopening activates the sheet again, which reads the default language anew. "fr"
    // has no row, so nothing is selected.
    sheet->hide();
    Open(sheet);
    EXPECT_EQ(sheet->LanguagePopup->currentIndex(), -1);
    QTest::keyClicks(sheet->ClientNameField, QStringLiteral("Ann"));
    EXPECT_FALSE(sheet->AddClientButton->isEnabled());
    // The operator picks one.
    sheet->LanguagePopup->setFocus();
    // Key_Down from index -1 selects row 0.
    QTest::keyClick(sheet->LanguagePopup, Qt::Key_Down);
    EXPECT_TRUE(sheet->AddClientButton->isEnabled());
}

TEST_F(AddClientSheetTest, PickingALanguageNeverEnablesCreateAgainBeforeAFieldChanges) {
    // Stall keeps the double from replying, so the add_client stays outstanding for the rest of
    // this block.
    service.SetDefault("add_client", ScriptedReply::Stall());
    QTest::keyClicks(sheet->ClientNameField, QStringLiteral("Ann"));
    QTest::keyClicks(sheet->ClientEmailField, QStringLiteral("ann@example.com"));
    QTest::mouseClick(sheet->AddClientButton, Qt::LeftButton);
    ASSERT_TRUE(qvtest::WaitUntil([this] { return service.Commands().size() == 1; }));
    // The add_client waits for its reply: neither the same language nor another enables Create.
    for (const int row : {sheet->LanguagePopup->currentIndex(), 0, 1}) {
        sheet->LanguagePopup->setCurrentIndex(row);
        // setCurrentIndex does not emit activated, so the signal is emitted by hand, as a user's
        // pick would.
        emit sheet->LanguagePopup->activated(row);
        EXPECT_FALSE(sheet->AddClientButton->isEnabled()) << row;
    }
    QTest::keyClick(sheet->AddClientButton, Qt::Key_Space);
    QTest::keyClick(sheet->ClientEmailField, Qt::Key_Return);
    // The 50 ms give a stray command time to reach the double before the list is compared.
    QTest::qWait(50);
    EXPECT_EQ(service.Commands(), QStringList({"add_client"}));
    service.CloseStalled();

    // An edit makes it a new request.
    QTest::keyClick(sheet->ClientNameField, Qt::Key_S);
    EXPECT_TRUE(sheet->AddClientButton->isEnabled());
}

TEST_F(AddClientSheetTest, WithoutLanguagesThereIsNoRowAndNothingToCreate) {
    // With no languages the popup gets no rows, so Create stays off even with both fields filled,
    // and Return sends nothing.
    state.translator.languages.clear();
    sheet->hide();
    Open(sheet);
    EXPECT_EQ(sheet->LanguagePopup->count(), 0);
    EXPECT_EQ(sheet->LanguagePopup->currentIndex(), -1);
    QTest::keyClicks(sheet->ClientNameField, QStringLiteral("Ann"));
    QTest::keyClicks(sheet->ClientEmailField, QStringLiteral("ann@example.com"));
    EXPECT_FALSE(sheet->AddClientButton->isEnabled());
    QTest::keyClick(sheet->ClientEmailField, Qt::Key_Return);
    QTest::qWait(50);
    EXPECT_TRUE(service.Commands().isEmpty());
}

TEST_F(AddClientSheetTest, EachActivationSelectsTheDefaultLanguageAgain) {
    sheet->LanguagePopup->setFocus();
    // Key_Up moves from Spanish, row 1, to English, row 0. The reactivation below must put the
    // default back.
    QTest::keyClick(sheet->LanguagePopup, Qt::Key_Up);
    EXPECT_EQ(sheet->LanguagePopup->currentText(), QStringLiteral("English"));
    mainWindow.activateWindow();
    ASSERT_TRUE(qvtest::WaitUntil([this] { return !sheet->isActiveWindow(); }));
    sheet->activateWindow();
    ASSERT_TRUE(qvtest::WaitUntil([this] { return sheet->isActiveWindow(); }));
    EXPECT_EQ(sheet->LanguagePopup->currentText(), QStringLiteral("Spanish"));
}

TEST_F(AddClientSheetTest, EveryEditQueuesClearMessagesForBothErrorLines) {
    state.messageStack.clear();
    // A single key press queues exactly two messages, name first and then email. Each one is a
    // clear, has priority 10 and has its destination key as its text.
    QTest::keyClick(sheet->ClientNameField, Qt::Key_X);
    ASSERT_EQ(state.messageStack.size(), 2);
    EXPECT_EQ(state.messageStack[0].destination, AddClientWindow::kNameErrorKey);
    EXPECT_EQ(state.messageStack[1].destination, AddClientWindow::kEmailErrorKey);
    for (const Message &clear : std::as_const(state.messageStack)) {
        EXPECT_TRUE(clear.clear);
        EXPECT_EQ(clear.priority, 10);
        EXPECT_EQ(clear.message, clear.destination);
    }
}

TEST_F(AddClientSheetTest, LineBreaksNeverEnterTheFields) {
    // Both the paste and setText strip CR and LF, so the filtering is not limited to key input.
    QGuiApplication::clipboard()->setText(QStringLiteral("Ann\r\nLee\n"));
    QTest::keyClick(sheet->ClientNameField, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(sheet->ClientNameField->text(), QStringLiteral("AnnLee"));
    sheet->ClientEmailField->setText(QStringLiteral("a@b.co\nx@y.de"));
    EXPECT_EQ(sheet->ClientEmailField->text(), QStringLiteral("a@b.cox@y.de"));
}

TEST_F(AddClientSheetTest, CreateSendsAddClientWithTheChosenLanguageThenGetClients) {
    EXPECT_EQ(sheet->LanguagePopup->currentText(), QStringLiteral("Spanish"));
    QTest::keyClicks(sheet->ClientNameField, QStringLiteral("Ann Lee"));
    QTest::keyClicks(sheet->ClientEmailField, QStringLiteral("ann@example.com"));
    sheet->LanguagePopup->setFocus();
    // Choosing English must send the code "en", not the display name.
    QTest::keyClick(sheet->LanguagePopup, Qt::Key_Up);
    EXPECT_EQ(sheet->LanguagePopup->currentText(), QStringLiteral("English"));
    SaveScreenshot(sheet, QStringLiteral("new-client-sheet.png"));

    QTest::mouseClick(sheet->AddClientButton, Qt::LeftButton);
    // The first press disabled the button: a second one sends nothing more.
    QTest::mouseClick(sheet->AddClientButton, Qt::LeftButton);
    EXPECT_FALSE(sheet->AddClientButton->isEnabled());
    ExpectCommands({"add_client", "get_clients"});
    const RecordedRequest &add = Request("add_client");
    EXPECT_EQ(add.Field("name"), QStringLiteral("Ann Lee"));
    EXPECT_EQ(add.Field("email"), QStringLiteral("ann@example.com"));
    EXPECT_EQ(add.Field("lang"), QStringLiteral("en"));
    EXPECT_EQ(add.Field("send"), QStringLiteral("1"));

    // The successful reply hid the sheet; the fields keep their text.
    EXPECT_TRUE(qvtest::WaitUntil([this] { return !sheet->isVisible(); }));
    EXPECT_EQ(sheet->ClientNameField->text(), QStringLiteral("Ann Lee"));
}

TEST_F(AddClientSheetTest, ErrorLinesFitTheirTextInTheGapBelowTheirFields) {
    RegisterErrorLines();
    struct Case {
        const char *name;
        const QString &key;
        QVStaticText *label;
        QWidget *below;
        QString text;
        QString url;
    } cases[] = {
        {"underscore", AddClientWindow::kNameErrorKey, sheet->ErrorNameText, sheet->ClientEmailField,
         "Invalid user_name", ""},
        {"with a link", AddClientWindow::kEmailErrorKey, sheet->ErrorEmailText, sheet->LanguagePopup,
         "That e_mail address is already taken", "https://help.example/email"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Message message;
        message.message = c.text;
        message.destination = c.key;
        message.url = c.url;
        // Priority 5 messages are put on the stack and then routed at once by ProcessMessages to
        // the labels that RegisterErrorLines registered.
        message.priority = 5;
        message.AddToStack(state.messageStack);
        Globals::ProcessMessages(state);
        ASSERT_TRUE(c.label->isVisible());
        // A message with a URL gets "(Click here)" appended to its text. The width check then
        // covers that longer text too.
        EXPECT_TRUE(c.url.isEmpty() || c.label->text().endsWith("(Click here)"));
        const QFontMetrics metrics(c.label->font());
        EXPECT_GE(c.label->height(), metrics.height());
        EXPECT_LE(metrics.horizontalAdvance(c.label->text()), c.label->contentsRect().width());
        EXPECT_LE(c.label->geometry().bottom(), c.below->geometry().top()) << "the sheet's layout is kept";
        EXPECT_EQ(c.label->geometry().left(), 88);
        EXPECT_EQ(c.label->width(), 264);

        // The underscore is drawn: red ink below the baseline.
        const QImage shot = c.label->grab().toImage();
        bool inkBelowBaseline = false;
        // The rows from ascent()+1 down are treated as below the baseline. Any strongly red pixel
        // there (red above 200, green below 100) shows the underscore's stroke was not clipped by
        // the label's height.
        for (int y = metrics.ascent() + 1; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor pixel(shot.pixel(x, y));
                inkBelowBaseline = inkBelowBaseline || (pixel.red() > 200 && pixel.green() < 100);
            }
        }
        EXPECT_TRUE(inkBelowBaseline);
    }
    SaveScreenshot(sheet, QStringLiteral("new-client-sheet-error-lines.png"));
}

TEST_F(AddClientSheetTest, ErrorReplyShowsUnderItsFieldAndTheSheetStaysOpen) {
    RegisterErrorLines();
    // The translation for the email key is what the reply code "email" is expected to show under
    // the email field.
    state.translator.AddTranslation(AddClientWindow::kEmailErrorKey, QStringLiteral("That address is taken"));
    service.Queue("add_client",
                  ScriptedReply::Xml(R"(<reply status="error" name="add_client" code="email" url=""/>)"));
    QTest::keyClicks(sheet->ClientNameField, QStringLiteral("Ann"));
    QTest::keyClicks(sheet->ClientEmailField, QStringLiteral("ann@example.com"));
    // This pass handles the clear messages queued by the typing above, so the stack awaited below
    // holds what the reply queued.
    Globals::ProcessMessages(state);

    QTest::keyClick(sheet->ClientEmailField, Qt::Key_Return);
    ExpectCommands({"add_client", "get_clients"});
    ASSERT_TRUE(qvtest::WaitUntil([this] { return !state.messageStack.isEmpty(); }));
    Globals::ProcessMessages(state);
    EXPECT_TRUE(sheet->ErrorEmailText->isVisible());
    EXPECT_EQ(sheet->ErrorEmailText->text(), QStringLiteral("That address is taken"));
    EXPECT_FALSE(sheet->ErrorNameText->isVisible());
    EXPECT_TRUE(sheet->isVisible());
    // Create stays disabled after an error reply until a field is edited.
    EXPECT_FALSE(sheet->AddClientButton->isEnabled());
    emit sheet->LanguagePopup->activated(sheet->LanguagePopup->currentIndex());
    EXPECT_FALSE(sheet->AddClientButton->isEnabled()) << "picking the language again sends nothing new";
    SaveScreenshot(sheet, QStringLiteral("new-client-sheet-error.png"));

    // An edit re-enables Create and blanks the error at the next message pass.
    QTest::keyClick(sheet->ClientNameField, Qt::Key_S);
    EXPECT_TRUE(sheet->AddClientButton->isEnabled());
    Globals::ProcessMessages(state);
    EXPECT_EQ(sheet->ErrorEmailText->text(), QString());
}

TEST_F(AddClientSheetTest, ReturnPressesCreateOnlyWhileEnabledAndEscapeDoesNotCancel) {
    QTest::keyClicks(sheet->ClientNameField, QStringLiteral("Ann"));
    // Return with no email does not press the disabled Create. Escape must not hide the sheet
    // either.
    QTest::keyClick(sheet->ClientNameField, Qt::Key_Return);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    QTest::qWait(50);
    EXPECT_TRUE(service.Commands().isEmpty());

    // Only Cancel hides the sheet.
    QTest::mouseClick(sheet->CancelButton, Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
}

class ModClientSheetTest : public SheetTest {
protected:
    void SetUp() override {
        // Unlike the add sheet, this one is not opened here. Load opens it after filling the
        // fields.
        SheetTest::SetUp();
        sheet = new ModClientWindow(&mainWindow, state, apiLink);
        sheet->HideOnSuccess(&apiThread);
    }
    // As a click on a client row loads the sheet, then a double-click opens it.
    void Load(const QString &cuuid, const QString &name, const QString &email, const QString &lang) {
        // setText does not count as a user edit, so loading does not queue clear messages. Both
        // send buttons start disabled, and the tests expect opening to enable them when a language
        // is selected.
        sheet->CUUID->setText(cuuid);
        sheet->ClientNameField->setText(name);
        sheet->CurrentName->setText(name);
        sheet->ClientEmailField->setText(email);
        sheet->CurrentEmail->setText(email);
        sheet->CurrentLang->setText(state.translator.GetTranslation(lang));
        sheet->CancelButton->setEnabled(true);
        sheet->ModClientButton->setEnabled(false);
        sheet->SendClientButton->setEnabled(false);
        Open(sheet);
    }
    ModClientWindow *sheet = nullptr;
};

TEST_F(ModClientSheetTest, ModifyAndResendSendModClientThenGetClientsAndGetJobs) {
    struct {
        const char *name;
        QPushButton *ModClientWindow::*button;
        bool resend;
    } cases[] = {{"Modify", &ModClientWindow::ModClientButton, false},
                 {"Resend", &ModClientWindow::SendClientButton, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Requests from the earlier case are counted, so each case checks only its own requests.
        const int before = service.Requests().size();
        Load(QStringLiteral("c-42"), QStringLiteral("Bob"), QStringLiteral("bob@example.com"),
             QStringLiteral("en"));
        EXPECT_EQ(sheet->LanguagePopup->currentText(), QStringLiteral("English"));
        EXPECT_TRUE(sheet->ModClientButton->isEnabled());
        EXPECT_TRUE(sheet->SendClientButton->isEnabled());
        QTest::keyClick(sheet->ClientNameField, Qt::Key_End);
        // The text is appended at the end, so "Bob" becomes "Bobby". Key_Down then moves from
        // English, row 0, to Spanish, so lang is "es".
        QTest::keyClicks(sheet->ClientNameField, QStringLiteral("by"));
        sheet->LanguagePopup->setFocus();
        QTest::keyClick(sheet->LanguagePopup, Qt::Key_Down);
        if (c.resend)
            SaveScreenshot(sheet, QStringLiteral("modify-client-sheet.png"));

        QTest::mouseClick(sheet->*c.button, Qt::LeftButton);
        EXPECT_FALSE(sheet->ModClientButton->isEnabled());
        EXPECT_FALSE(sheet->SendClientButton->isEnabled());
        // One press gives three requests: mod_client, get_clients and get_jobs.
        ASSERT_TRUE(qvtest::WaitUntil([&] { return service.Requests().size() >= before + 3; }));
        EXPECT_EQ(service.Commands().mid(before), (QStringList{"mod_client", "get_clients", "get_jobs"}));
        const RecordedRequest &mod = service.Requests()[before];
        QStringList expectedFields{"cuuid", "name", "email", "lang"};
        if (c.resend)
            expectedFields << "send";
        QStringList ownFields = mod.FieldNames();
        // The suuid and suuid2 identity fields are removed, so only the sheet's own fields are
        // compared, in order.
        ownFields.removeAll("suuid");
        ownFields.removeAll("suuid2");
        EXPECT_EQ(ownFields, expectedFields);
        EXPECT_EQ(mod.Field("cuuid"), QStringLiteral("c-42"));
        EXPECT_EQ(mod.Field("name"), QStringLiteral("Bobby"));
        EXPECT_EQ(mod.Field("email"), QStringLiteral("bob@example.com"));
        EXPECT_EQ(mod.Field("lang"), QStringLiteral("es"));
        if (c.resend) {
            EXPECT_EQ(mod.Field("send"), QStringLiteral("1"));
        }
        // The third request is the get_jobs, which carries no history field.
        EXPECT_FALSE(service.Requests()[before + 2].FieldNames().contains("history"));
        EXPECT_TRUE(qvtest::WaitUntil([this] { return !sheet->isVisible(); }));
    }
}

TEST_F(ModClientSheetTest, WithoutALanguageNothingCanBeSentAndEditsQueueNothing) {
    Load(QStringLiteral("c-7"), QStringLiteral("Eve"), QStringLiteral("eve@example.com"),
         QStringLiteral("fr"));
    // "fr" has no row, so nothing is selected. With no language, edits neither enable sending nor
    // queue clears.
    EXPECT_EQ(sheet->LanguagePopup->currentIndex(), -1);
    state.messageStack.clear();
    QTest::keyClicks(sheet->ClientNameField, QStringLiteral("lyn"));
    EXPECT_FALSE(sheet->ModClientButton->isEnabled());
    EXPECT_FALSE(sheet->SendClientButton->isEnabled());
    EXPECT_TRUE(state.messageStack.isEmpty());

    // Choosing a language checks the fields and queues the clear messages.
    sheet->LanguagePopup->setFocus();
    // Key_Down selects row 0. That checks the fields, enables Modify and queues the two clear
    // messages.
    QTest::keyClick(sheet->LanguagePopup, Qt::Key_Down);
    EXPECT_TRUE(sheet->ModClientButton->isEnabled());
    EXPECT_EQ(state.messageStack.size(), 2);
}

TEST_F(ModClientSheetTest, EscapeDoesNotCancelAndCancelOnlyHides) {
    Load(QStringLiteral("c-7"), QStringLiteral("Eve"), QStringLiteral("eve@example.com"),
         QStringLiteral("en"));
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    state.messageStack.clear();
    // Cancel only hides the sheet. It queues no messages and sends no commands.
    QTest::mouseClick(sheet->CancelButton, Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(state.messageStack.isEmpty());
    QTest::qWait(50);
    EXPECT_TRUE(service.Commands().isEmpty());
}

} // namespace
