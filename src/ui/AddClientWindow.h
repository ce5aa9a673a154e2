#pragma once

#include "ui/ClientSheet.h"

class QVAPIServerThread;

// The new-client sheet: a name, an e-mail address and a language, sent as add_client. Create
// is enabled while the name is not empty, the address passes the e-mail check and a language
// is selected. Once pressed it stays disabled until a field changes, whatever language is
// picked. A successful reply hides the sheet; an error reply shows under its field.
class AddClientWindow : public ClientSheet {
    Q_OBJECT

public:
    AddClientWindow(QWidget *parent, ServerState &serverState, PartLink<CentralService> &centralService);

    // Hides the sheet whenever serviceThread reports a successful add_client reply.
    void HideOnSuccess(QVAPIServerThread *serviceThread);

    static inline const QString kNameErrorKey = QStringLiteral("error::add_client::name");
    static inline const QString kEmailErrorKey = QStringLiteral("error::add_client::email");

    // Create.
    QPushButton *AddClientButton;

    void AddClientButton_Action();
    void CancelButton_Action();

protected:
    void Event_Activate() override;
    void Validate() override;

private:
    void Event_Open();
    void LanguagePopup_Picked();
    void UpdateCreateButton();

    // Create was pressed and no field has changed since: its add_client may still be waiting for
    // the reply, or was refused.
    bool sentUnchanged = false;
};
