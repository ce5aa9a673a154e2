/*
 * Keeps the new-client sheet's Create button in step with its fields. Edits reach Validate through
 * the base sheet, which clears sentUnchanged and recomputes the button. Pressing Create disables
 * it, sets sentUnchanged and sends add_client followed by a client-list request. Language picks
 * recompute the button only while sentUnchanged is false.
 */
#include "ui/AddClientWindow.h"

#include "core/ServerState.h"
#include "core/Translator.h"
#include "service/QVAPIServerThread.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

void AddClientWindow::HideOnSuccess(QVAPIServerThread *serviceThread) {
    // A null thread is ignored and no hide connection is made.
    if (serviceThread)
        connect(serviceThread, &QVAPIServerThread::addClientDone, this, &QWidget::hide);
}

AddClientWindow::AddClientWindow(QWidget *parent, ServerState &serverState,
                                 PartLink<CentralService> &centralService)
    : ClientSheet(parent, serverState, centralService, QStringLiteral("Nuevo cliente"), kNameErrorKey,
                  kEmailErrorKey) {
    setObjectName(QStringLiteral("AddClientWindow"));
    CancelButton->move(180, 150);
    AddClientButton =
        MakeButton({272, 150, 80, 20}, QStringLiteral("Enviar"), QStringLiteral("AddClientButton"));
    AddClientButton->setDefault(true);
    AddClientButton->setEnabled(false);
    setTabOrder(ClientNameField, ClientEmailField);
    setTabOrder(ClientEmailField, CancelButton);
    setTabOrder(CancelButton, AddClientButton);
    setTabOrder(AddClientButton, LanguagePopup);

    connect(CancelButton, &QPushButton::clicked, this, &AddClientWindow::CancelButton_Action);
    connect(AddClientButton, &QPushButton::clicked, this, &AddClientWindow::AddClientButton_Action);
    connect(LanguagePopup, &QComboBox::activated, this, &AddClientWindow::LanguagePopup_Picked);
    Event_Open();
}

void AddClientWindow::Event_Open() {
    ClientNameField->setText(QString());
    ClientEmailField->setText(QString());
}

void AddClientWindow::Event_Activate() {
    // Each activation rebuilds the language rows and selects the row showing the default
    // language's translation; with no row selected, Create is disabled.
    PopulateLanguagePopup(state.translator.GetTranslation(state.translator.defaultLanguage));
    if (!LanguageSelected())
        AddClientButton->setEnabled(false);
}

void AddClientWindow::Validate() {
    // Any edit ends the sent-unchanged state, so the fields can be sent again once they have
    // changed.
    sentUnchanged = false;
    UpdateCreateButton();
    ClearErrors();
}

// A language is needed for Create, so picking one may enable it, but never again for what was sent.
void AddClientWindow::LanguagePopup_Picked() {
    if (!sentUnchanged)
        UpdateCreateButton();
}

void AddClientWindow::UpdateCreateButton() {
    AddClientButton->setEnabled(!ClientNameField->text().isEmpty() &&
                                EmailMatches(ClientEmailField->text()) && LanguageSelected());
}

void AddClientWindow::AddClientButton_Action() {
    // Disabled before sending, so a second press cannot queue a duplicate add_client.
    AddClientButton->setEnabled(false);
    sentUnchanged = true;
    const QString name = ClientNameField->text();
    const QString email = ClientEmailField->text();
    const QString lang = SelectedLanguageCode();
    service->AddClient(name, email, lang);
    // The client list is requested right after the add, so a fresh list follows it.
    service->GetClients();
}

void AddClientWindow::CancelButton_Action() {
    hide();
    ClearErrors();
}
