// Interface set-up: the message locations and the captions, written once per run.
#include "core/LegacyState.h"
#include "ui/UIThread.h"

#include "core/Globals.h"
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

QString T(const QString &key) {
    return LegacyState().translator.GetTranslation(key);
}

void TranslateHeadings(ListBox *list, int firstColumn, const QStringList &keys) {
    for (int i = 0; i < keys.size(); ++i)
        list->SetHeading(firstColumn + i, T(keys[i]));
}

void TranslateSheetLabels(ClientSheet *sheet, const QString &title) {
    sheet->setWindowTitle(T(title));
    sheet->NameText->setText(T(QStringLiteral("Name")) + ":");
    sheet->EmailText->setText(T(QStringLiteral("Email")) + ":");
    sheet->LanguageText->setText(T(QStringLiteral("Language")));
    sheet->CancelButton->setText(T(QStringLiteral("Cancel")));
}

// Both sheets list the translation of every offered language code, sorted; none is selected.
void FillLanguagePopups() {
    const QStringList names = LegacyState().translator.LanguageMenuRows(QString()).rows;
    QComboBox *popups[] = {AddClientWindow::Instance()->LanguagePopup,
                           ModClientWindow::Instance()->LanguagePopup};
    for (QComboBox *popup : popups)
        popup->clear();
    for (const QString &name : names)
        for (QComboBox *popup : popups)
            popup->addItem(name);
    for (QComboBox *popup : popups)
        popup->setCurrentIndex(-1);
}

void AppendToolButton(QToolBar *toolbar, const QString &captionKey, const QString &picture,
                      const QString &name) {
    QAction *button = toolbar->addAction(Pictures::ToolbarIcon(picture), T(captionKey));
    button->setObjectName(name);
}

} // namespace

void UIThread::AddUIObject(const QString &key, QVStaticText *label, int size) {
    MessageLocation location;
    location.location = label;
    location.size = size;
    LegacyState().UIObjects.Insert(key, location);
}

void UIThread::SetupUIObjects() {
    MainWindow *window = MainWindow::Instance();
    AddClientWindow *addSheet = AddClientWindow::Instance();
    ModClientWindow *modSheet = ModClientWindow::Instance();
    LegacyState().UIObjects.Clear();
    AddUIObject(QStringLiteral("default"), window->StatusBarTopText);
    AddUIObject(QStringLiteral("error::add_client::name"), addSheet->ErrorNameText);
    AddUIObject(QStringLiteral("error::add_client::email"), addSheet->ErrorEmailText);
    AddUIObject(QStringLiteral("error::mod_client::name"), modSheet->ErrorNameText);
    AddUIObject(QStringLiteral("error::mod_client::email"), modSheet->ErrorEmailText);
    AddUIObject(QStringLiteral("jobs::top"), window->StatusBarTopText);
    AddUIObject(QStringLiteral("jobs::bottom"), window->JobStatusText);
    AddUIObject(QStringLiteral("clients::top"), window->StatusBarTopText);
    AddUIObject(QStringLiteral("clients::bottom"), window->StatusBarBottomText);
    AddUIObject(QStringLiteral("history::top"), window->StatusBarTopText);
    AddUIObject(QStringLiteral("history::bottom"), window->HistoryStatusText);
    AddUIObject(QStringLiteral("error::auth_server::obsolete"), window->AuthServerErrorText, 16);
    window->CopyrightText->move(216, 350);
}

void UIThread::SetupInterface() {
    MainWindow *window = MainWindow::Instance();
    AddClientWindow *addSheet = AddClientWindow::Instance();
    ModClientWindow *modSheet = ModClientWindow::Instance();
    const QStringList jobHeadings = {QStringLiteral("Job"), QStringLiteral("Client"), QStringLiteral("Date")};

    window->CopyrightText->url = VendorLinks::webAddress;
    TranslateHeadings(window->JobList, 2, jobHeadings);
    window->JobStatusText->setText(QString());
    TranslateHeadings(window->ClientList, 1,
                      {QStringLiteral("Name"), QStringLiteral("Email"), QStringLiteral("Last used")});
    window->StatusBarBottomText->setText(QString());
    TranslateHeadings(window->HistoryList, 2, jobHeadings);
    window->HistoryStatusText->setText(QString());
    window->AckJobButton->setText(T(QStringLiteral("Accept")));
    window->AddClientButton->setText(T(QStringLiteral("New")));
    window->DelClientButton->setText(T(QStringLiteral("Delete")));

    TranslateSheetLabels(addSheet, QStringLiteral("New Client"));
    addSheet->AddClientButton->setText(T(QStringLiteral("Create")));
    FillLanguagePopups();
    TranslateSheetLabels(modSheet, QStringLiteral("Modify Client"));
    modSheet->SendClientButton->setText(T(QStringLiteral("Resend")));
    modSheet->ModClientButton->setText(T(QStringLiteral("Modify")));

    window->PagePanel1->setCurrentIndex(MainWindow::JobsPage);
    AppendToolButton(window->QVToolbar, QStringLiteral("jobs"), QStringLiteral("toolbar_jobs2"),
                     QStringLiteral("JobsToolButton"));
    AppendToolButton(window->QVToolbar, QStringLiteral("clients"), QStringLiteral("toolbar_clients"),
                     QStringLiteral("ClientsToolButton"));
    AppendToolButton(window->QVToolbar, QStringLiteral("history"), QStringLiteral("toolbar_history"),
                     QStringLiteral("HistoryToolButton"));
    window->QVToolbar->addSeparator();
    window->TopStatusBar->show();
    window->CopyrightText->move(432, 326);
    window->HistoryList->SetSortedColumn(2);
    window->HistoryList->SetColumnSortDirection(2, Qt::DescendingOrder);
    window->ClientList->SetSortedColumn(1);
    window->ClientList->SetColumnSortDirection(1, Qt::AscendingOrder);
}
