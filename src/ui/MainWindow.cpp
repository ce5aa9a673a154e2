/*
 * Builds a fixed-size main window by hand: a content widget holding controls at absolute
 * positions, a stack of pages from StartPage through DebugPage, and a toolbar and menu bar whose
 * heights are fixed up front. The constructor's order matters: Layout makes the content widget
 * that every Place call measures against, CreateControls builds the widgets AttachHandlers
 * connects, and the Open methods configure lists that must already exist. Handlers turn toolbar
 * actions into page switches, list selections into button states and button clicks into changes on
 * the shared ServerState. The add and modify client sheets are created on first use, and log lines
 * reach the debug page through a queued connection.
 */
#include "ui/MainWindow.h"

#include "core/DebugLog.h"
#include "core/ServerState.h"
#include "core/Translator.h"
#include "core/Version.h"
#include "service/QVAPIServerThread.h"
#include "ui/AddClientWindow.h"
#include "ui/BackdropCanvas.h"
#include "ui/BusyWheel.h"
#include "ui/ClientRows.h"
#include "ui/JobLists.h"
#include "ui/JobRowDelegate.h"
#include "ui/JobRows.h"
#include "ui/LinkOpener.h"
#include "ui/ListBox.h"
#include "ui/ModClientWindow.h"
#include "ui/Pictures.h"
#include "ui/QVStaticText.h"
#include "ui/VendorLinks.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolBar>

#include <algorithm>

namespace {

// Size of the content area in pixels; with the fixed-size constraint set in Layout, the window is
// this plus its toolbar and menu bar.
constexpr QSize contentSize(554, 378);
const QColor background(0xFFEFBC);
// Pixels kept between the end of the top line's text and the debug button in RevealDebugPage.
constexpr int debugButtonGap = 6;

// Positions are given in window coordinates, also for controls on a page or a canvas.
QPoint WindowOrigin(const QWidget *widget, const QWidget *content) {
    // Sums the positions up the parent chain, stopping at content.
    QPoint origin;
    for (const QWidget *w = widget; w && w != content; w = w->parentWidget())
        origin += w->pos();
    return origin;
}

void Place(QWidget *widget, const QWidget *content, const QRect &windowRect) {
    // Parents must already have their final positions, since the offset is read once. On a page,
    // whose origin is (-11, 30), window rect (0, 348) becomes local (11, 318); a label at window
    // (7, 349) in that bar becomes local (7, 1).
    widget->setGeometry(windowRect.translated(-WindowOrigin(widget->parentWidget(), content)));
}

void SetTextColour(QWidget *widget, QColor colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

} // namespace

MainWindow::MainWindow(ServerState &serverState, PartLink<CentralService> &centralService)
    : state(serverState), service(centralService) {
    Layout();
    CreateControls();
    AttachHandlers();
    JobList_Open();
    ClientList_Open();
    HistoryList_Open();
}

MainWindow::~MainWindow() = default;

AddClientWindow *MainWindow::AddClientSheet() {
    // Made once and kept as a child of the window; qobject_cast gives HideOnSuccess null when the
    // service object is not a QVAPIServerThread.
    if (!addClientSheet) {
        addClientSheet = new AddClientWindow(this, state, service);
        addClientSheet->HideOnSuccess(qobject_cast<QVAPIServerThread *>(service.Object()));
    }
    return addClientSheet;
}

ModClientWindow *MainWindow::ModClientSheet() {
    if (!modClientSheet) {
        modClientSheet = new ModClientWindow(this, state, service);
        modClientSheet->HideOnSuccess(qobject_cast<QVAPIServerThread *>(service.Object()));
    }
    return modClientSheet;
}

void MainWindow::Layout() {
    setWindowTitle(QStringLiteral("Quorvanta Server ") + kServerVersion);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    content = new QWidget(this);
    content->setObjectName("MainWindowContent");
    // The fixed content size and the layout's SetFixedSize constraint keep the window at content
    // plus bar heights.
    content->setFixedSize(contentSize);
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, background);
    content->setPalette(palette);
    // The layout() used below is the main window's own layout, which now holds content.
    setCentralWidget(content);
    // The window follows its content, toolbar and menu bar and cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

QWidget *MainWindow::Page(int page) const {
    return PagePanel1->widget(page);
}

BackdropCanvas *MainWindow::MakeStatusBar(QWidget *parent, const QRect &windowRect) {
    auto *bar = new BackdropCanvas(parent);
    bar->SetBackdrop(Pictures::OrangeBar());
    Place(bar, content, windowRect);
    return bar;
}

// The status line at the foot of a page, with its count still empty.
void MainWindow::MakeBottomStatusBar(int page, BackdropCanvas *&bar, const QString &barName,
                                     QVStaticText *&text, const QString &textName) {
    // Window y 348 and height 30 put the bar at the foot of the 378-pixel content.
    bar = MakeStatusBar(Page(page), QRect(0, 348, 554, 30));
    bar->setObjectName(barName);
    text = MakeStatusText(bar, QRect(7, 349, 540, 26));
    text->setObjectName(textName);
    text->setText("0/0");
}

QVStaticText *MainWindow::MakeStatusText(BackdropCanvas *bar, const QRect &windowRect) {
    auto *label = new QVStaticText(state.effects, bar);
    Place(label, content, windowRect);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    SetTextColour(label, Qt::white);
    return label;
}

ListBox *MainWindow::MakeList(int page, int columns, const QString &name) {
    auto *list = new ListBox(columns, Page(page));
    list->setObjectName(name);
    // Every list spans window y 30 to 317, below the top bar and above the buttons at y 322.
    Place(list, content, QRect(0, 30, 554, 287));
    return list;
}

QPushButton *MainWindow::MakePushButton(int page, const QRect &windowRect, const QString &caption,
                                        const QString &name) {
    auto *button = new QPushButton(caption, Page(page));
    button->setObjectName(name);
    // Neither default nor auto-default, so Return in a list presses no button. Buttons start
    // disabled; EnableBySelection enables the acknowledge and delete buttons.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setEnabled(false);
    Place(button, content, windowRect);
    return button;
}

void MainWindow::CreateControls() {
    TopStatusBar = MakeStatusBar(content, QRect(0, 0, 554, 30));
    TopStatusBar->setObjectName("TopStatusBar");
    TopStatusBar->hide();
    StatusBarTopText = MakeStatusText(TopStatusBar, QRect(10, 4, 540, 22));
    StatusBarTopText->setObjectName("StatusBarTopText");

    QVToolbar = new QToolBar(this);
    QVToolbar->setObjectName("QVToolbar");
    QVToolbar->setMovable(false);
    QVToolbar->setFloatable(false);
    QVToolbar->setIconSize(QSize(32, 32));
    QVToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    QVToolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, QVToolbar);
    // Heights are fixed here, before any real toolbar button or menu exists.
    FixBarHeights();

    PagePanel1 = new QStackedWidget(content);
    PagePanel1->setObjectName("PagePanel1");
    // The stack sits 11 pixels left of content and is 578 wide, so pages overhang content by 11
    // pixels on the left and 13 on the right; Place makes up for this through WindowOrigin.
    PagePanel1->setGeometry(-11, 30, 578, 349);
    // Pages are added in id order, and Page reads them back by that same number as the stack
    // index.
    for (int page = StartPage; page <= DebugPage; ++page) {
        auto *panelPage = new QWidget;
        panelPage->setObjectName(QString("Page%1").arg(page));
        PagePanel1->addWidget(panelPage);
        panelPage->setGeometry(0, 0, 578, 349);
    }
    PagePanel1->setCurrentIndex(StartPage);

    MakeBottomStatusBar(HistoryPage, HistoryStatusBar, "HistoryStatusBar", HistoryStatusText,
                        "HistoryStatusText");

    DebugText = new QPlainTextEdit(Page(DebugPage));
    DebugText->setObjectName("DebugText");
    Place(DebugText, content, QRect(0, 30, 554, 287));
    DebugText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DebugText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DebugText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    DebugText->setTabChangesFocus(true);
    // Each log line is one block, and the text ends with an empty one.
    DebugText->setMaximumBlockCount(int(DebugLog::kMaxLines) + 1);
    DebugText->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette debugPalette = DebugText->palette();
    debugPalette.setColor(QPalette::Base, Qt::white);
    debugPalette.setColor(QPalette::Text, Qt::black);
    DebugText->setPalette(debugPalette);

    // Six columns for jobs and history and five for clients, one more than each list's width
    // specs, so the last column takes what remains.
    JobList = MakeList(JobsPage, 6, "JobList");
    ClientList = MakeList(ClientsPage, 5, "ClientList");
    AddClientButton = MakePushButton(ClientsPage, QRect(194, 322, 80, 20), "Nuevo", "AddClientButton");
    AckJobButton = MakePushButton(JobsPage, QRect(237, 322, 80, 20), "Aceptar", "AckJobButton");
    DelClientButton = MakePushButton(ClientsPage, QRect(286, 322, 80, 20), "Borrar", "DelClientButton");

    MakeBottomStatusBar(ClientsPage, ClientStatusBar, "ClientStatusBar", StatusBarBottomText,
                        "StatusBarBottomText");

    HistoryList = MakeList(HistoryPage, 6, "HistoryList");

    MakeBottomStatusBar(JobsPage, JobStatusBar, "JobStatusBar", JobStatusText, "JobStatusText");

    ProgressWheel1 = new BusyWheel(Page(StartPage));
    ProgressWheel1->setObjectName("ProgressWheel1");
    Place(ProgressWheel1, content, QRect(270, 181, 16, 16));

    AuthServerErrorText = new QVStaticText(state.effects, Page(StartPage));
    AuthServerErrorText->setObjectName("AuthServerErrorText");
    Place(AuthServerErrorText, content, QRect(20, 61, 514, 108));
    AuthServerErrorText->setWordWrap(true);
    AuthServerErrorText->setAlignment(Qt::AlignCenter);
    SetTextColour(AuthServerErrorText, Qt::black);
    AuthServerErrorText->hide();

    CopyrightText = new QVStaticText(state.effects, content);
    CopyrightText->setObjectName("CopyrightText");
    Place(CopyrightText, content, QRect(216, 391, 124, 15));
    CopyrightText->setText(VendorLinks::notice);
    QFont copyrightFont = CopyrightText->font();
    copyrightFont.setPointSize(10);
    CopyrightText->setFont(copyrightFont);
    CopyrightText->setAlignment(Qt::AlignCenter);
    SetTextColour(CopyrightText, QColor(0x0000FF));

    DebugTabButton = new QPushButton("debug", content);
    DebugTabButton->setObjectName("DebugTabButton");
    Place(DebugTabButton, content, QRect(501, 5, 49, 20));
    DebugTabButton->setCheckable(true);
    DebugTabButton->setFocusPolicy(Qt::NoFocus);
    DebugTabButton->setAutoDefault(false);
    // Stays hidden until RevealDebugPage shows it.
    DebugTabButton->hide();

    // Chains the controls of every page into one Tab order, from the debug text through jobs,
    // clients and their buttons to history.
    setTabOrder(DebugText, JobList);
    setTabOrder(JobList, ClientList);
    setTabOrder(ClientList, AddClientButton);
    setTabOrder(AddClientButton, AckJobButton);
    setTabOrder(AckJobButton, DelClientButton);
    setTabOrder(DelClientButton, HistoryList);
}

void MainWindow::AttachHandlers() {
    connect(QVToolbar, &QToolBar::actionTriggered, this, &MainWindow::QVToolbar_Action);
    connect(JobList, &QTreeWidget::itemSelectionChanged, this, &MainWindow::JobList_Change);
    connect(ClientList, &QTreeWidget::itemSelectionChanged, this, &MainWindow::ClientList_Change);
    // Item signals become row indexes; indexOfTopLevelItem gives -1 for an item not at top level,
    // which the handlers reject.
    connect(ClientList, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *item) { ClientList_CellClick(ClientList->indexOfTopLevelItem(item)); });
    connect(ClientList, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item) { ClientList_DoubleClick(ClientList->indexOfTopLevelItem(item)); });
    connect(AddClientButton, &QPushButton::clicked, this, &MainWindow::AddClientButton_Action);
    connect(AckJobButton, &QPushButton::clicked, this, &MainWindow::AckJobButton_Action);
    connect(DelClientButton, &QPushButton::clicked, this, &MainWindow::DelClientButton_Action);
    connect(HistoryList, &QTreeWidget::itemSelectionChanged, this, &MainWindow::HistoryList_Change);
    connect(DebugTabButton, &QPushButton::clicked, this, &MainWindow::DebugTabButton_Action);
    // The log may be written from any thread; its lines reach the page on the event loop.
    connect(&state.log, &DebugLog::appended, this, &MainWindow::ShowNewLogLines, Qt::QueuedConnection);
    // One direct call shows the lines logged before the connection existed.
    ShowNewLogLines();
}

// The toolbar gets its buttons and the window its menu bar only during start-up. Their heights are
// fixed now to what a toolbar button (an icon and a caption) and a menu title need, so the window
// keeps one height.
void MainWindow::FixBarHeights() {
    // A blank pixmap of the icon size and a short caption give the toolbar the size hint of a real
    // button; the action is removed and deleted right after measuring.
    QAction *button = QVToolbar->addAction(QIcon(QPixmap(QVToolbar->iconSize())), QStringLiteral("Xg"));
    QVToolbar->setFixedHeight(QVToolbar->sizeHint().height());
    QVToolbar->removeAction(button);
    delete button;

    auto *bar = new QMenuBar;
    QMenu *menu = bar->addMenu(QStringLiteral("Xg"));
    // The bar is measured with one menu in it, and that height is kept both here and by
    // AddMenuHandlers for the real bar.
    menuBarHeight = bar->sizeHint().height();
    delete menu;
    bar->setFixedHeight(menuBarHeight);
    // A temporary bar; AddMenuHandlers replaces it through setMenuBar, which deletes the previous
    // bar.
    setMenuBar(bar);
}

void MainWindow::ShowNewLogLines() {
    QString lines = state.log.TextSince(logShown);
    if (lines.isEmpty())
        return;
    // Log lines end with CR; logged texts such as post bodies may hold CR LF, which is one line end.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // After CR LF pairs become one LF, each lone CR left becomes LF, so "a\r\nb\r" gives "a\nb\n".
    lines.replace(u'\r', u'\n');
    QTextCursor end(DebugText->document());
    end.movePosition(QTextCursor::End);
    // Appended at the document's end; the block limit set in CreateControls drops the oldest lines
    // past it.
    end.insertText(lines);
}

// The button sits at the right end of the top line: the line's text keeps clear of it.
void MainWindow::RevealDebugPage() {
    DebugTabButton->show();
    // The text starts at window x 10 and is 540 wide, so it ends at 550; with the button at x 501
    // the right margin is 550 - 501 + 6 = 55 pixels.
    const int textRight = WindowOrigin(StatusBarTopText, content).x() + StatusBarTopText->width();
    const int overlap = textRight - DebugTabButton->x() + debugButtonGap;
    // A negative overlap means no clash, so the margin is clamped at 0.
    StatusBarTopText->setContentsMargins(0, 0, std::max(overlap, 0), 0);
}

void MainWindow::OpenJobList(ListBox *list, const CaseInsensitiveMap<JobPtr> &store) {
    // The delegate looks rows up in the given store, so the job and history lists each paint from
    // their own stack.
    list->setItemDelegate(new JobRowDelegate(JobRowDelegate::LookupIn(store), state.log, list));
    // Job numbers sort as numbers, and "00008 (80%)" is never cut short.
    list->SetColumnSortsByNumber(JobRows::kJobNumberColumn);
    list->SetColumnFitsContent(JobRows::kJobNumberColumn);
    list->setHeaderHidden(false);
    // Columns 0 and 1 get width 0 and are hidden, although their headings are set below.
    list->SetColumnWidths("0,0,15%,60%,25%");
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->SetHeading(0, "JUUID");
    list->SetHeading(1, "Progress");
    // Choosing column 2 reloads every row's sort text from it; nothing reorders until Sort runs.
    list->SetSortedColumn(2);
}

void MainWindow::JobList_Open() {
    OpenJobList(JobList, state.jobStack);
}

void MainWindow::HistoryList_Open() {
    OpenJobList(HistoryList, state.historyStack);
}

void MainWindow::ClientList_Open() {
    ClientList->setHeaderHidden(false);
    // Column 0, the key, is hidden by its 0 width; column 4, read by ClientList_CellClick, gets
    // only what the three percentages leave.
    ClientList->SetColumnWidths("0,45%,30%,25%");
    ClientList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ClientList->SetHeading(0, "CUUID");
    ClientList->SetSortedColumn(1);
}

void MainWindow::EnableBySelection(ListBox *list, QPushButton *button) {
    bool found = false;
    for (int row = 0; row < list->RowCount(); ++row)
        found = found || list->Selected(row);
    button->setEnabled(found);
}

void MainWindow::JobList_Change() {
    EnableBySelection(JobList, AckJobButton);
}

void MainWindow::ClientList_Change() {
    EnableBySelection(ClientList, DelClientButton);
}

// A selection in the history list changes nothing.
void MainWindow::HistoryList_Change() {}

void MainWindow::QVToolbar_Action(QAction *item) {
    const QString name = item->objectName();
    // Each action's name is logged before dispatch; names other than the three below switch no
    // page.
    state.log.Debug(name, 2);
    if (name == "JobsToolButton")
        PagePanel1->setCurrentIndex(JobsPage);
    else if (name == "ClientsToolButton")
        PagePanel1->setCurrentIndex(ClientsPage);
    else if (name == "HistoryToolButton")
        PagePanel1->setCurrentIndex(HistoryPage);
}

void MainWindow::DebugTabButton_Action() {
    // A click on the checked button would uncheck it, so it is checked again here.
    DebugTabButton->setChecked(true);
    PagePanel1->setCurrentIndex(DebugPage);
}

// Copies the clicked client row into the modify sheet, which stays hidden.
void MainWindow::ClientList_CellClick(int row) {
    // Rejects the -1 given for an item not at top level, and any index past the last row.
    if (row < 0 || row > ClientList->LastIndex())
        return;
    ModClientWindow *sheet = ModClientSheet();
    sheet->CUUID->setText(ClientList->Cell(row, 0));
    sheet->ClientNameField->setText(ClientList->Cell(row, 1));
    // The Current fields keep the values as loaded, apart from the editable fields.
    sheet->CurrentName->setText(sheet->ClientNameField->text());
    sheet->ClientEmailField->setText(ClientList->Cell(row, 2));
    sheet->CurrentEmail->setText(sheet->ClientEmailField->text());
    // Column 4's text is passed through the translator before it is shown.
    sheet->CurrentLang->setText(state.translator.GetTranslation(ClientList->Cell(row, 4)));
}

// Opens the modify sheet for the client of the double-clicked row.
void MainWindow::ClientList_DoubleClick(int row) {
    if (row < 0 || row > ClientList->LastIndex())
        return;
    // Loads the row first, then sets the buttons: cancel enabled, modify and send disabled.
    ClientList_CellClick(row);
    ModClientWindow *sheet = ModClientSheet();
    sheet->CancelButton->setEnabled(true);
    sheet->ModClientButton->setEnabled(false);
    sheet->SendClientButton->setEnabled(false);
    sheet->ClientNameField->setFocus();
    sheet->show();
}

void MainWindow::AddClientButton_Action() {
    AddClientWindow *sheet = AddClientSheet();
    // The fields are cleared every time, since the sheet is reused after it is first made.
    sheet->ClientNameField->clear();
    sheet->ClientEmailField->clear();
    sheet->AddClientButton->setEnabled(false);
    sheet->CancelButton->setEnabled(true);
    sheet->ClientNameField->setFocus();
    sheet->show();
}

// Marks the selected jobs accepted; the next refresh pass removes them and tells the service.
void MainWindow::AckJobButton_Action() {
    JobLists::Accept(state, SelectedKeys(JobList));
}

// Marks the selected clients deleted; the next refresh pass removes them and tells the service.
void MainWindow::DelClientButton_Action() {
    ClientRows::MarkDeleted(state.clientStack, SelectedKeys(ClientList));
}

QStringList MainWindow::SelectedKeys(const ListBox *list) {
    // Keys are the column 0 texts of the selected rows, in current row order.
    QStringList keys;
    for (int row = 0; row < list->RowCount(); ++row)
        if (list->Selected(row))
            keys << list->Cell(row, 0);
    return keys;
}

// Takes the menu bar and attaches the Help handlers to its items by their names.
void MainWindow::AddMenuHandlers(QMenuBar *bar) {
    // The bar gets the height measured in FixBarHeights, so the window's height does not change;
    // setMenuBar deletes the previous bar.
    bar->setFixedHeight(menuBarHeight);
    setMenuBar(bar);
    // An action that is not found is skipped, so a bar without these Help items has no handlers
    // attached.
    if (auto *faq = bar->findChild<QAction *>("HelpMenuFAQ"))
        connect(faq, &QAction::triggered, this, &MainWindow::HelpMenuFAQ_Action);
    if (auto *email = bar->findChild<QAction *>("HelpMenuEmail"))
        connect(email, &QAction::triggered, this, &MainWindow::HelpMenuEmail_Action);
}

bool MainWindow::HelpMenuFAQ_Action() {
    // The link text comes from the translator, so each language can give its own page; the result
    // of Open is ignored.
    LinkOpener::Open(state.translator.GetTranslation(VendorLinks::helpPageKey), state.effects.openLink);
    return false;
}

bool MainWindow::HelpMenuEmail_Action() {
    LinkOpener::Open(state.translator.GetTranslation(VendorLinks::supportMailKey), state.effects.openLink);
    return false;
}

void MainWindow::closeEvent(QCloseEvent *event) {
    event->accept();
    // Closing the window quits the whole application instead of only hiding the window.
    QApplication::quit();
}
