// Interface set-up: the message locations and the captions, written once per run.
#include "ui/UIThread.h"

#include "core/ServerState.h"
#include "core/Translator.h"
#include "ui/AddClientWindow.h"
#include "ui/BackdropCanvas.h"
#include "ui/ListBox.h"
#include "ui/MainWindow.h"
#include "ui/ModClientWindow.h"
#include "ui/Pictures.h"
#include "ui/QVStaticText.h"
#include "ui/VendorLinks.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolBar>

namespace {

// Writes translated headings into consecutive columns starting at firstColumn. With 2 and the keys
// Job, Client and Date, columns 2, 3 and 4 get headings; earlier columns keep theirs.
void TranslateHeadings(const Translator &translator, ListBox *list, int firstColumn,
                       const QStringList &keys) {
    for (int i = 0; i < keys.size(); ++i)
        list->SetHeading(firstColumn + i, translator.GetTranslation(keys[i]));
}

// Shared by both sheets for the title, the three field labels and Cancel. The Name and Email
// labels get a colon after the translation, while Language does not.
void TranslateSheetLabels(const Translator &translator, ClientSheet *sheet, const QString &title) {
    const auto T = [&translator](const QString &key) { return translator.GetTranslation(key); };
    sheet->setWindowTitle(T(title));
    sheet->NameText->setText(T(QStringLiteral("Name")) + ":");
    sheet->EmailText->setText(T(QStringLiteral("Email")) + ":");
    sheet->LanguageText->setText(T(QStringLiteral("Language")));
    sheet->CancelButton->setText(T(QStringLiteral("Cancel")));
}

// Both sheets list the translation of every offered language code, sorted; none is selected.
void FillLanguagePopups(const Translator &translator, MainWindow &window) {
    // The same rows go into both pop-ups, in the order the translator returns them.
    const QStringList names = translator.LanguageMenuRows(QString()).rows;
    // Calling the getters makes the sheets if they do not exist yet.
    QComboBox *popups[] = {window.AddClientSheet()->LanguagePopup, window.ModClientSheet()->LanguagePopup};
    for (QComboBox *popup : popups)
        popup->clear();
    for (const QString &name : names)
        for (QComboBox *popup : popups)
            popup->addItem(name);
    // Index -1 leaves both pop-ups with no language chosen.
    for (QComboBox *popup : popups)
        popup->setCurrentIndex(-1);
}

void AppendToolButton(const Translator &translator, QToolBar *toolbar, const QString &captionKey,
                      const QString &picture, const QString &name) {
    // The icon is built from the picture name. An unknown picture gives an empty icon, but the
    // action is still added with its caption.
    QAction *button =
        toolbar->addAction(Pictures::ToolbarIcon(picture), translator.GetTranslation(captionKey));
    button->setObjectName(name);
}

} // namespace

// Registers label under key in state.UIObjects with a text size, 11 points unless a size is given.
void UIThread::AddUIObject(const QString &key, QVStaticText *label, int size) {
    MessageLocation location;
    location.location = label;
    location.size = size;
    state.UIObjects.Insert(key, location);
}

void UIThread::SetupUIObjects() {
    AddClientWindow *addSheet = window.AddClientSheet();
    ModClientWindow *modSheet = window.ModClientSheet();
    // Clearing first means each set-up starts the table from empty.
    state.UIObjects.Clear();
    // Several keys share StatusBarTopText: the default location and each page's top message all
    // appear in the top bar.
    AddUIObject(QStringLiteral("default"), window.StatusBarTopText);
    AddUIObject(QStringLiteral("error::add_client::name"), addSheet->ErrorNameText);
    AddUIObject(QStringLiteral("error::add_client::email"), addSheet->ErrorEmailText);
    // These keys match ModClientWindow's kNameErrorKey and kEmailErrorKey, which its constructor
    // passes to ClientSheet.
    AddUIObject(QStringLiteral("error::mod_client::name"), modSheet->ErrorNameText);
    AddUIObject(QStringLiteral("error::mod_client::email"), modSheet->ErrorEmailText);
    AddUIObject(QStringLiteral("jobs::top"), window.StatusBarTopText);
    AddUIObject(QStringLiteral("jobs::bottom"), window.JobStatusText);
    AddUIObject(QStringLiteral("clients::top"), window.StatusBarTopText);
    AddUIObject(QStringLiteral("clients::bottom"), window.StatusBarBottomText);
    AddUIObject(QStringLiteral("history::top"), window.StatusBarTopText);
    AddUIObject(QStringLiteral("history::bottom"), window.HistoryStatusText);
    // The obsolete-server error is the only location registered with a larger size, 16 points.
    AddUIObject(QStringLiteral("error::auth_server::obsolete"), window.AuthServerErrorText, 16);
    window.CopyrightText->move(216, 350);
}

void UIThread::SetupInterface() {
    const Translator &translator = state.translator;
    const auto T = [&translator](const QString &key) { return translator.GetTranslation(key); };
    AddClientWindow *addSheet = window.AddClientSheet();
    ModClientWindow *modSheet = window.ModClientSheet();
    // The job and history lists share these three headings.
    const QStringList jobHeadings = {QStringLiteral("Job"), QStringLiteral("Client"), QStringLiteral("Date")};

    window.CopyrightText->url = VendorLinks::webAddress;
    // Headings start at column 2 on the job and history lists and at column 1 on the client list.
    TranslateHeadings(translator, window.JobList, 2, jobHeadings);
    // Each page's bottom status text is emptied when set-up runs.
    window.JobStatusText->setText(QString());
    TranslateHeadings(translator, window.ClientList, 1,
                      {QStringLiteral("Name"), QStringLiteral("Email"), QStringLiteral("Last used")});
    window.StatusBarBottomText->setText(QString());
    TranslateHeadings(translator, window.HistoryList, 2, jobHeadings);
    window.HistoryStatusText->setText(QString());
    window.AckJobButton->setText(T(QStringLiteral("Accept")));
    window.AddClientButton->setText(T(QStringLiteral("New")));
    window.DelClientButton->setText(T(QStringLiteral("Delete")));

    TranslateSheetLabels(translator, addSheet, QStringLiteral("New Client"));
    addSheet->AddClientButton->setText(T(QStringLiteral("Create")));
    // FillLanguagePopups fills both sheets' pop-ups in one call, so it runs once between the two
    // sheets' captions.
    FillLanguagePopups(translator, window);
    TranslateSheetLabels(translator, modSheet, QStringLiteral("Modify Client"));
    modSheet->SendClientButton->setText(T(QStringLiteral("Resend")));
    modSheet->ModClientButton->setText(T(QStringLiteral("Modify")));

    // The Jobs page is the first page shown once the interface is set up.
    window.PagePanel1->setCurrentIndex(MainWindow::JobsPage);
    // The buttons are appended in the order Jobs, Clients, History, followed by a separator.
    AppendToolButton(translator, window.QVToolbar, QStringLiteral("jobs"), QStringLiteral("toolbar_jobs2"),
                     QStringLiteral("JobsToolButton"));
    AppendToolButton(translator, window.QVToolbar, QStringLiteral("clients"),
                     QStringLiteral("toolbar_clients"), QStringLiteral("ClientsToolButton"));
    AppendToolButton(translator, window.QVToolbar, QStringLiteral("history"),
                     QStringLiteral("toolbar_history"), QStringLiteral("HistoryToolButton"));
    window.QVToolbar->addSeparator();
    // The top bar is shown here even if no message during the login wait had already shown it.
    window.TopStatusBar->show();
    window.CopyrightText->move(432, 326);
    // History sorts descending on column 2, the first heading written (Job). Clients sort
    // ascending on column 1, the Name heading.
    window.HistoryList->SetSortedColumn(2);
    window.HistoryList->SetColumnSortDirection(2, Qt::DescendingOrder);
    window.ClientList->SetSortedColumn(1);
    window.ClientList->SetColumnSortDirection(1, Qt::AscendingOrder);
}
