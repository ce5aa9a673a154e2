/*
 * Builds the widgets both client sheets share at fixed positions and routes every edit of the name
 * and e-mail fields through FieldEdited, which strips line breaks before calling the subclass's
 * Validate. Activation changes reach Event_Activate only when the sheet becomes active. The error
 * lines start hidden and are cleared by queuing clear messages under the two keys the subclass
 * supplies. The language rows come from the translator, and the selected row's code is looked up
 * through it as well.
 */
#include "ui/ClientSheet.h"

#include "core/Message.h"
#include "core/ServerState.h"
#include "core/Translator.h"
#include "ui/GlobalsUi.h"
#include "ui/QVStaticText.h"
#include "ui/SheetErrorText.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>

namespace {

const QRegularExpression &EmailPattern() {
    static const QRegularExpression pattern(QStringLiteral(R"(^[^,;@"<>\s]+@([A-Z0-9-]+\.)+[A-Z0-9-]{2,}$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &LineBreaks() {
    // Carriage return, line feed, and the Unicode line and paragraph separators.
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]"));
    return breaks;
}

QVStaticText *PlaceLabel(QVStaticText *label, const QRect &rect, const QString &text, const QString &name) {
    label->setObjectName(name);
    label->setGeometry(rect);
    label->setText(text);
    return label;
}

} // namespace

ClientSheet::ClientSheet(QWidget *parent, ServerState &serverState, PartLink<CentralService> &centralService,
                         const QString &title, QString nameErrorKey, QString emailErrorKey)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), state(serverState),
      service(centralService), errorKeys{std::move(nameErrorKey), std::move(emailErrorKey)} {
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);
    setSizeGripEnabled(false);

    ClientNameField = MakeField({88, 15, 264, 22}, QStringLiteral("ClientNameField"));
    ClientEmailField = MakeField({88, 61, 264, 22}, QStringLiteral("ClientEmailField"));
    CancelButton = MakeButton({0, 150, 80, 20}, QStringLiteral("Cancelar"), QStringLiteral("CancelButton"));
    NameText = MakeLabel({20, 14, 100, 20}, QStringLiteral("Nombre:"), QStringLiteral("NameText"));
    EmailText = MakeLabel({20, 62, 100, 20}, QStringLiteral("Correo:"), QStringLiteral("EmailText"));
    ErrorEmailText = MakeErrorLabel({88, 86, 264, 13}, QStringLiteral("Invalid email address"),
                                    QStringLiteral("ErrorEmailText"));
    ErrorNameText = MakeErrorLabel({88, 40, 264, 13}, QStringLiteral("You must supply a name"),
                                   QStringLiteral("ErrorNameText"));
    LanguageText = MakeLabel({20, 109, 64, 20}, QStringLiteral("Idioma:"), QStringLiteral("LanguageText"));
    LanguagePopup = new QComboBox(this);
    LanguagePopup->setObjectName(QStringLiteral("LanguagePopup"));
    LanguagePopup->setGeometry(88, 108, 131, 20);

    // The fields lie above the labels that are created after them.
    ClientNameField->raise();
    ClientEmailField->raise();
}

bool ClientSheet::EmailMatches(const QString &email) {
    return EmailPattern().match(email).hasMatch();
}

void ClientSheet::ClearErrors() {
    // Two messages are queued, one for each key, each using that key as both its text and its
    // destination, with clear set.
    for (const QString &key : std::as_const(errorKeys)) {
        Message clear;
        clear.message = key;
        clear.destination = key;
        clear.clear = true;
        clear.priority = 10;
        clear.AddToStack(state.messageStack);
    }
}

void ClientSheet::reject() {}

void ClientSheet::PopulateLanguagePopup(const QString &current) {
    // The rows pass through intermediate selections while they are made; only the end counts.
    const QSignalBlocker quiet(LanguagePopup);
    Globals::PopulateLanguagePopups(LanguagePopup, state.translator, current);
}

bool ClientSheet::LanguageSelected() const {
    // currentIndex is -1 when the pop-up has no rows or none is selected.
    return LanguagePopup->currentIndex() >= 0;
}

QString ClientSheet::SelectedLanguageCode() const {
    // Example: with "Español" selected, the translator is asked for "EspañolCode".
    return state.translator.GetTranslation(LanguagePopup->currentText() + QStringLiteral("Code"));
}

QPushButton *ClientSheet::MakeButton(const QRect &rect, const QString &caption, const QString &name) {
    auto *button = new QPushButton(caption, this);
    button->setObjectName(name);
    button->setGeometry(rect);
    // Return presses the sheet's default button only, whichever control has the focus.
    button->setAutoDefault(false);
    return button;
}

QVStaticText *ClientSheet::MakeLabel(const QRect &rect, const QString &text, const QString &name) {
    return PlaceLabel(new QVStaticText(state.effects, this), rect, text, name);
}

QLineEdit *ClientSheet::MakeField(const QRect &rect, const QString &name) {
    auto *field = new QLineEdit(this);
    field->setObjectName(name);
    field->setGeometry(rect);
    // Every text change, whether from typing or from setText, passes through FieldEdited.
    connect(field, &QLineEdit::textChanged, this, [this, field] { FieldEdited(field); });
    return field;
}

QVStaticText *ClientSheet::MakeErrorLabel(const QRect &rect, const QString &text, const QString &name) {
    QVStaticText *label = PlaceLabel(new SheetErrorText(state.effects, this), rect, text, name);
    QFont font = label->font();
    font.setBold(true);
    font.setItalic(true);
    font.setPixelSize(10);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xFF0000));
    label->setPalette(palette);
    // Error lines start hidden.
    label->hide();
    return label;
}

void ClientSheet::FieldEdited(QLineEdit *field) {
    QString text = field->text();
    // Example: pasting "Ana\nLópez" sets "AnaLópez"; Validate then runs once, from the textChanged
    // that setText emits, and not from this call.
    if (text.contains(LineBreaks())) {
        // Setting the cleaned text changes the field again, which validates it.
        field->setText(text.remove(LineBreaks()));
        return;
    }
    Validate();
}

void ClientSheet::changeEvent(QEvent *event) {
    QDialog::changeEvent(event);
    // Losing activation also sends ActivationChange, so isActiveWindow is checked to react only
    // when the sheet gains activation.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Event_Activate();
}
