#pragma once

#include "core/CentralService.h"
#include "core/PartLink.h"

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QPushButton;
class QVStaticText;
class ServerState;

// What the new-client and modify-client sheets share: a fixed-size sheet, modal to the main
// window, with the name and e-mail fields, their error lines, the language pop-up, Cancel,
// the e-mail check and the clearing of the error lines. The sheet is never closed, only shown
// and hidden; Escape does not cancel it.
class ClientSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 372;
    static constexpr int kHeight = 190;

    // The e-mail check of both sheets, applied to the untrimmed text, ignoring letter case.
    static bool EmailMatches(const QString &email);

    QLineEdit *ClientNameField;
    QLineEdit *ClientEmailField;
    QPushButton *CancelButton;
    QVStaticText *NameText;
    QVStaticText *EmailText;
    QVStaticText *ErrorEmailText;
    QVStaticText *ErrorNameText;
    QVStaticText *LanguageText;
    QComboBox *LanguagePopup;

    // Queues clear messages for both error lines; they blank at the next message pass.
    void ClearErrors();

    // Does nothing: the sheet is hidden by its buttons and by the service's reply, never
    // by Escape or by the window system.
    void reject() override;

protected:
    // The sheet's commands go to service; it and serverState must outlive the sheet.
    ClientSheet(QWidget *parent, ServerState &serverState, PartLink<CentralService> &service,
                const QString &title, QString nameErrorKey, QString emailErrorKey);

    // Called each time the sheet becomes the active window.
    virtual void Event_Activate() = 0;
    // Called whenever the name or the e-mail address changes.
    virtual void Validate() = 0;

    // Makes the language rows anew and selects the row showing current, if any.
    void PopulateLanguagePopup(const QString &current);
    bool LanguageSelected() const;
    // The code sent for the selected language: the translation of its name followed by "Code".
    QString SelectedLanguageCode() const;

    // Creates a push button on the sheet.
    QPushButton *MakeButton(const QRect &rect, const QString &caption, const QString &name);
    // Creates a label on the sheet.
    QVStaticText *MakeLabel(const QRect &rect, const QString &text, const QString &name);
    void changeEvent(QEvent *event) override;

    ServerState &state;
    PartLink<CentralService> &service;

private:
    QLineEdit *MakeField(const QRect &rect, const QString &name);
    QVStaticText *MakeErrorLabel(const QRect &rect, const QString &text, const QString &name);
    // Line breaks are removed from a field as soon as they enter it, then the sheet validates.
    void FieldEdited(QLineEdit *field);

    QStringList errorKeys;
};
