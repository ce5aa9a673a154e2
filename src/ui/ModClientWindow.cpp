/*
 * Builds the modify-client sheet on top of ClientSheet and sends its edits to the central service.
 * The constructor places the Cancel, Modify and Resend buttons and four hidden holders that carry
 * the client being edited, then wires the buttons and the language pop-up to their handlers.
 * Event_Activate refills the pop-up from the CurrentLang holder and validates, and each later
 * pop-up change validates again. Validation enables both send buttons together only when a
 * language is chosen, the name is non-empty and the e-mail matches. Either send button disables
 * both and calls ModOrSendClientButtonAction, which issues mod_client and then asks for fresh
 * client and job lists.
 */
#include "ui/ModClientWindow.h"

#include "core/ServerState.h"
#include "service/QVAPIServerThread.h"
#include "ui/QVStaticText.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

void ModClientWindow::HideOnSuccess(QVAPIServerThread *serviceThread) {
    // A null thread connects nothing. The connection lasts as long as both objects, so the sheet
    // hides on every later modClientDone from that thread, not only the next one.
    if (serviceThread)
        connect(serviceThread, &QVAPIServerThread::modClientDone, this, &QWidget::hide);
}

ModClientWindow::ModClientWindow(QWidget *parent, ServerState &serverState,
                                 PartLink<CentralService> &centralService)
    : ClientSheet(parent, serverState, centralService, QStringLiteral("Modificar cliente"), kNameErrorKey,
                  kEmailErrorKey) {
    setObjectName(QStringLiteral("ModClientWindow"));
    // CancelButton comes from ClientSheet; moving it puts the three buttons at x 88, 180 and 272
    // on the row at y 150.
    CancelButton->move(88, 150);
    ModClientButton =
        MakeButton({272, 150, 80, 20}, QStringLiteral("Modificar"), QStringLiteral("ModClientButton"));
    // Modify, not Resend, is the default button.
    ModClientButton->setDefault(true);
    SendClientButton =
        MakeButton({180, 150, 80, 20}, QStringLiteral("Enviar"), QStringLiteral("SendClientButton"));
    // Both send buttons start disabled; only Validate turns them on.
    SetSendButtonsEnabled(false);
    // The holders are hidden labels used as storage: CUUID keeps the client id sent with the
    // request, and CurrentLang seeds the pop-up on activation.
    CUUID = MakeHolder({20, 150, 51, 20}, QStringLiteral("CUUID"));
    CurrentLang = MakeHolder({384, 109, 100, 20}, QStringLiteral("CurrentLang"));
    CurrentName = MakeHolder({384, 14, 100, 20}, QStringLiteral("CurrentName"));
    CurrentEmail = MakeHolder({384, 61, 100, 20}, QStringLiteral("CurrentEmail"));
    setTabOrder(ClientNameField, ClientEmailField);
    setTabOrder(ClientEmailField, CancelButton);
    setTabOrder(CancelButton, ModClientButton);
    setTabOrder(ModClientButton, SendClientButton);
    setTabOrder(SendClientButton, LanguagePopup);

    connect(CancelButton, &QPushButton::clicked, this, &ModClientWindow::CancelButton_Action);
    connect(ModClientButton, &QPushButton::clicked, this, &ModClientWindow::ModClientButton_Action);
    connect(SendClientButton, &QPushButton::clicked, this, &ModClientWindow::SendClientButton_Action);
    connect(LanguagePopup, &QComboBox::currentIndexChanged, this, &ModClientWindow::LanguagePopup_Change);
}

QVStaticText *ModClientWindow::MakeHolder(const QRect &rect, const QString &name) {
    QVStaticText *holder = MakeLabel(rect, name, name);
    holder->hide();
    return holder;
}

void ModClientWindow::Event_Activate() {
    // CurrentLang is read here, so it must be filled before the sheet is activated.
    PopulateLanguagePopup(CurrentLang->text());
    // The pop-up's rows were made anew: check them as after the operator's own choice.
    LanguagePopup_Change();
}

void ModClientWindow::LanguagePopup_Change() {
    Validate();
}

void ModClientWindow::Validate() {
    // Without a selected language both buttons stay off, and any error texts already shown are
    // left as they are.
    if (!LanguageSelected()) {
        SetSendButtonsEnabled(false);
        return;
    }
    // A name such as "Ana" with an address EmailMatches accepts enables both buttons; an empty
    // name disables both even with a valid address. Errors are cleared whenever a language is
    // chosen, whatever the fields hold.
    SetSendButtonsEnabled(!ClientNameField->text().isEmpty() && EmailMatches(ClientEmailField->text()));
    ClearErrors();
}

void ModClientWindow::SetSendButtonsEnabled(bool enabled) {
    SendClientButton->setEnabled(enabled);
    ModClientButton->setEnabled(enabled);
}

void ModClientWindow::ModClientButton_Action() {
    // Both buttons are disabled before the request, so a second click cannot send it again. Only
    // Validate, run on activation or on a language change, turns them back on.
    ModClientButton->setEnabled(false);
    SendClientButton->setEnabled(false);
    // resend 0 is a plain modify; the Resend button passes 1.
    ModOrSendClientButtonAction(0);
}

void ModClientWindow::SendClientButton_Action() {
    SendClientButton->setEnabled(false);
    ModClientButton->setEnabled(false);
    ModOrSendClientButtonAction(1);
}

void ModClientWindow::ModOrSendClientButtonAction(int resend) {
    ClearErrors();
    // The id comes from the hidden CUUID holder, not from any field the operator edits.
    const QString cuuid = CUUID->text();
    const QString name = ClientNameField->text();
    const QString email = ClientEmailField->text();
    const QString lang = SelectedLanguageCode();
    service->ModClient(cuuid, name, email, lang, resend);
    // The client and job lists are requested straight after ModClient, without awaiting its reply.
    service->GetClients();
    service->GetJobs();
}

void ModClientWindow::CancelButton_Action() {
    // Cancel only hides the sheet; the fields keep their text.
    hide();
}
