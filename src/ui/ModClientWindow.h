#pragma once

#include "ui/ClientSheet.h"

class QVAPIServerThread;

// The modify-client sheet: changes a client's name, e-mail address or language and sends it
// as mod_client, with Modify as is and with Resend carrying the send flag. A click on a
// client row loads it through the hidden holders; a double-click shows it.
class ModClientWindow : public ClientSheet {
    Q_OBJECT

public:
    ModClientWindow(QWidget *parent, ServerState &serverState, PartLink<CentralService> &centralService);

    // Hides the sheet whenever serviceThread reports a successful mod_client reply.
    void HideOnSuccess(QVAPIServerThread *serviceThread);

    static inline const QString kNameErrorKey = QStringLiteral("error::mod_client::name");
    static inline const QString kEmailErrorKey = QStringLiteral("error::mod_client::email");

    QPushButton *ModClientButton;
    QPushButton *SendClientButton;
    // Hidden holders of the client being changed.
    QVStaticText *CUUID;
    QVStaticText *CurrentLang;
    QVStaticText *CurrentName;
    QVStaticText *CurrentEmail;

    void ModClientButton_Action();
    void SendClientButton_Action();
    void CancelButton_Action();
    void LanguagePopup_Change();

protected:
    void Event_Activate() override;
    void Validate() override;

private:
    void ModOrSendClientButtonAction(int resend);
    void SetSendButtonsEnabled(bool enabled);
    QVStaticText *MakeHolder(const QRect &rect, const QString &name);
};
