#pragma once
// TEMPORARY stand-in
#include <QDialog>
class QComboBox;
class QLineEdit;
class QPushButton;
class QVStaticText;
class ClientSheet : public QDialog {
public:
    QLineEdit *ClientNameField;
    QLineEdit *ClientEmailField;
    QPushButton *CancelButton;
    QVStaticText *NameText;
    QVStaticText *EmailText;
    QVStaticText *ErrorEmailText;
    QVStaticText *ErrorNameText;
    QVStaticText *LanguageText;
    QComboBox *LanguagePopup;
};
