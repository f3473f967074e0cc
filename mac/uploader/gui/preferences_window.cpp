/*
 * Shows the preferences controller's state in a tabbed dialog and passes the user's edits back to
 * it. Widgets are bound to the controller's controls by pointers to members, kept in lists that
 * refresh walks to copy text, choices and enabled states into the window. The controller is the
 * single source of truth: a handler tells it what the user did, then refresh redraws whatever it
 * decided, which may be a refusal. Copying state into the widgets must not look like user input,
 * so the code listens to user-only signals or blocks signals meanwhile. Alert, password and mail
 * server questions run as nested dialogs that return a result code.
 */
#include "preferences_window.h"

#include "custom_alert_dialog.h"
#include "formatter_validator.h"
#include "smtp_panel_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

#include <functional>

namespace {

using C = PreferencesControls;

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

// The lock button's two images, drawn here rather than shipped: a padlock, closed or with
// its shackle swung open.
QIcon padlock(bool locked)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen shackle(QColor(90, 90, 90), 3.5);
    painter.setPen(shackle);
    painter.setBrush(Qt::NoBrush);
    QPainterPath arc;
    // The shackle is 14 wide. Closed, its legs stand at x 9 and 23, centred on the body, which
    // spans 5 to 27; open, they stand at 17 and 31, so the right leg hangs outside the body.
    const qreal left = locked ? 9 : 17;
    arc.moveTo(left, 16);
    arc.lineTo(left, 10);
    // Qt measures angles counter-clockwise from three o'clock, so starting at 180 and sweeping
    // -180 runs from the left leg over the top to the right one.
    arc.arcTo(QRectF(left, 3, 14, 14), 180, -180);
    // The body's top edge is at y 15: a closed leg ends at 16, behind the body, while an open one
    // stops at 12, clear of it.
    arc.lineTo(left + 14, locked ? 16 : 12);
    painter.drawPath(arc);
    painter.setPen(Qt::NoPen);
    painter.setBrush(locked ? QColor(200, 150, 40) : QColor(150, 150, 150));
    painter.drawRoundedRect(QRectF(5, 15, 22, 15), 3, 3);
    painter.setBrush(QColor(60, 60, 60));
    painter.drawEllipse(QPointF(16, 21.5), 2.2, 2.2);
    painter.drawRect(QRectF(15.2, 22, 1.6, 4.5));
    return QIcon(pixmap);
}

} // namespace

// Builds the widgets without filling them in; showWindow does that through refresh, so the window
// should be opened that way.
PreferencesWindow::PreferencesWindow(SendaloPreferences& preferences, QWidget* parent)
    : QDialog(parent), controller_(preferences, this)
{
    setObjectName("UploaderPreferencesWindow");
    setWindowTitle(tr("Preferences"));

    mTabView = new QTabWidget;
    mTabView->setObjectName("mTabView");
    mTabView->addTab(buildServerTab(), tr("Server"));
    mTabView->addTab(buildUploaderTab(), tr("Uploader"));
    mTabView->addTab(buildFTPSettingsTab(), tr("FTP Settings"));
    mTabView->addTab(buildProxyTab(), tr("Proxy"));
    mTabView->addTab(buildCompressionTab(), tr("Compression"));
    mTabView->addTab(buildCommentsTab(), tr("Comments"));
    mTabView->addTab(buildEMailTab(), tr("E-mail"));
    // Connected after the pages are added, because QTabWidget emits currentChanged for its first
    // page and onTabChanged would then run before the widgets that refresh touches exist.
    connect(mTabView, &QTabWidget::currentChanged, this, &PreferencesWindow::onTabChanged);

    mLockButton = new QToolButton;
    mLockButton->setObjectName("mLockButton");
    mLockButton->setIconSize(QSize(32, 32));
    mLockButton->setAutoRaise(true);
    connect(mLockButton, &QToolButton::clicked, this, [this] {
        controller_.onLock();
        refresh();
    });
    mLockStatus = new QLabel;
    mLockStatus->setObjectName("mLockStatus");

    mHelpButton = new QPushButton(tr("?"));
    mHelpButton->setObjectName("mHelpButton");
    mHelpButton->setFixedWidth(mHelpButton->sizeHint().height());
    connect(mHelpButton, &QPushButton::clicked, this, [this] { controller_.onHelp(); });
    mCancelButton = new QPushButton(tr("Cancel"));
    mCancelButton->setObjectName("mCancelButton");
    mCancelButton->setAutoDefault(false);
    // Goes to the overridden reject, the same path that Escape and the close box take, so each way
    // of cancelling reaches the controller.
    connect(mCancelButton, &QPushButton::clicked, this, &PreferencesWindow::reject);
    mOKButton = new QPushButton(tr("OK"));
    mOKButton->setObjectName("mOKButton");
    mOKButton->setDefault(true);
    connect(mOKButton, &QPushButton::clicked, this, &PreferencesWindow::onOK);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(mLockButton);
    bottom->addWidget(mLockStatus, 1);
    bottom->addWidget(mHelpButton);
    bottom->addWidget(mCancelButton);
    bottom->addWidget(mOKButton);

    auto* main = new QVBoxLayout(this);
    main->addWidget(mTabView);
    main->addLayout(bottom);
    resize(660, 450);

    // The signal covers the whole application, so onFocusChanged also hears about widgets of other
    // windows and has to sort out its own fields.
    connect(qApp, &QApplication::focusChanged, this, &PreferencesWindow::onFocusChanged);
}

PreferencesWindow::~PreferencesWindow()
{
    // Deleting the focused child moves the focus; the members the slot reads are gone by then.
    disconnect(qApp, nullptr, this, nullptr);
}

// ---- Building the tabs ----

QLabel* PreferencesWindow::tabLabel(int tab, const QString& text)
{
    // Files the label under its tab number so that refresh can grey a whole tab's labels together.
    // Tab numbers start at 1, unlike QTabWidget's indexes.
    auto* label = new QLabel(text);
    tabLabels_[tab].push_back(label);
    return label;
}

// Binds a line edit to one text control of the controller. The validator asks the controller about
// partial input, accepted typing is stored there at once, and the entry in fields_ lets refresh,
// widgetFor and fieldFor find the pair again.
QLineEdit* PreferencesWindow::addField(QFormLayout* form, int tab, const QString& label,
                                       TextField field, bool secure)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(qt(controlName(field)));
    if (secure)
        edit->setEchoMode(QLineEdit::Password);
    // The line edit is the validator's parent and deletes it; setValidator alone would not take
    // ownership.
    edit->setValidator(new FormatterValidator(
        [this, field](std::string_view text) {
            return controller_.isPartialStringValid(field, text);
        },
        edit));
    // textEdited fires for typing but not for setText, so restoring the old text below does not
    // call this handler again.
    connect(edit, &QLineEdit::textEdited, this, [this, field, edit](const QString& text) {
        // When the controller turns the new text down, the edit goes back to the text the
        // controller still holds.
        if (!controller_.setText(field, text.toStdString()))
            edit->setText(qt((controller_.controls().*field).text));
    });
    form->addRow(tabLabel(tab, label), edit);
    fields_.emplace_back(field, edit);
    return edit;
}

QCheckBox* PreferencesWindow::addCheckBox(const QString& title, CheckBox box, const char* name)
{
    auto* check = new QCheckBox(title);
    check->setObjectName(name);
    // clicked comes from the user and not from setChecked, which is why refresh can set the boxes
    // without blocking their signals. The refresh afterwards matters because one box may change
    // the state of other controls.
    connect(check, &QCheckBox::clicked, this, [this, box](bool on) {
        controller_.setCheckBox(box, on);
        refresh();
    });
    checkBoxes_.emplace_back(box, check);
    return check;
}

QComboBox* PreferencesWindow::addPopUp(QFormLayout* form, int tab, const QString& label,
                                       Choice choice, const char* name,
                                       const std::vector<std::string>& items)
{
    auto* popUp = new QComboBox;
    popUp->setObjectName(name);
    for (const auto& item : items)
        popUp->addItem(qt(item));
    // activated is emitted for a user's choice and not for setCurrentIndex, so refresh does not
    // loop back here. The item's position is the value passed to the controller, so the item list
    // must keep the controller's order.
    connect(popUp, &QComboBox::activated, this, [this, choice](int index) {
        controller_.selectItem(choice, index);
        refresh();
    });
    form->addRow(tabLabel(tab, label), popUp);
    popUps_.emplace_back(choice, popUp);
    return popUp;
}

QButtonGroup* PreferencesWindow::addRadioGroup(QWidget* owner, const QStringList& titles,
                                               Choice choice, const char* name, QLayout* layout)
{
    auto* group = new QButtonGroup(owner);
    group->setObjectName(name);
    // The position in the titles is the value the controller receives and stores, so reordering
    // the titles would change what a saved choice means.
    for (int tag = 0; tag < titles.size(); ++tag) {
        auto* radio = new QRadioButton(titles[tag]);
        // Gives every button a distinct name, for example "mProxyMode_2" for the third proxy
        // choice.
        radio->setObjectName(QString("%1_%2").arg(name).arg(tag));
        group->addButton(radio, tag); // the button's id is the cell's tag
        layout->addWidget(radio);
    }
    connect(group, &QButtonGroup::idClicked, this, [this, choice](int tag) {
        controller_.selectItem(choice, tag);
        refresh();
    });
    radioGroups_.emplace_back(choice, group);
    return group;
}

QWidget* PreferencesWindow::buildServerTab()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    hostField_ = addField(form, preftab::Server, tr("Server:"), &C::mHostName);
    // Keeps the untouched palette, from which refresh starts each time; otherwise the grey text
    // colour, once applied, could not be undone.
    hostPalette_ = hostField_->palette();
    addField(form, preftab::Server, tr("Port:"), &C::mHostPort);
    addField(form, preftab::Server, tr("User name:"), &C::mUserName);
    addField(form, preftab::Server, tr("Password:"), &C::mUserPassword, true);
    addField(form, preftab::Server, tr("Destination path:"), &C::mDestinationPath);
    addPopUp(form, preftab::Server, tr("Server character set:"), &C::mCharacterSet, "mCharacterSet",
             PreferencesController::characterSetItems());
    return page;
}

QWidget* PreferencesWindow::buildUploaderTab()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    addPopUp(form, preftab::Uploader, tr("Log level:"), &C::mLogLevel, "mLogLevel",
             PreferencesController::logLevelItems());
    addField(form, preftab::Uploader, tr("Log size limit (KB):"), &C::mLogFileSize);
    column->addLayout(form);
    column->addWidget(addCheckBox(tr("Verify delivery after each upload"), &C::mCheckDeliveryCheck,
                                  "mCheckDeliveryCheck"));
    column->addWidget(addCheckBox(tr("Tell me when an upload is complete"), &C::mShowCompletion,
                                  "mShowCompletion"));
    column->addWidget(
        addCheckBox(tr("Resume interrupted uploads"), &C::mReloadFiles, "mReloadFiles"));
    column->addWidget(addCheckBox(tr("Preserve resource forks (MacBinary III)"),
                                  &C::mPreserveResourceForks, "mPreserveResourceForks"));
    column->addWidget(
        addCheckBox(tr("Show the drag window"), &C::mShowDragWindow, "mShowDragWindow"));
    column->addWidget(addCheckBox(tr("Use metallic style"), &C::mShowWindowOnStartupButton,
                                  "mShowWindowOnStartupButton"));
    column->addStretch();
    return page;
}

QWidget* PreferencesWindow::buildFTPSettingsTab()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(new QLabel(tr("Data connection mode:")));
    // Tags as "Transfer Data Mode": 0 detect, 1 active, 2 passive.
    addRadioGroup(page, {tr("Detect automatically"), tr("Active (PORT)"), tr("Passive (PASV)")},
                  &C::mTransferDataMode, "mTransferDataMode", column);
    column->addStretch();
    return page;
}

QWidget* PreferencesWindow::buildProxyTab()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    addRadioGroup(
        page, {tr("Detect the proxy automatically"), tr("No proxy"), tr("Manual proxy settings")},
        &C::mProxyMode, "mProxyMode", column);
    // The fields inside are ordinary bound fields; refresh shows or hides the box as a whole
    // according to the controller.
    mManualProxyBox = new QGroupBox(tr("Manual proxy"));
    mManualProxyBox->setObjectName("mManualProxyBox");
    auto* form = new QFormLayout(mManualProxyBox);
    addField(form, preftab::Proxy, tr("Server:"), &C::mProxyServerName);
    addField(form, preftab::Proxy, tr("Port:"), &C::mProxyServerPort);
    addField(form, preftab::Proxy, tr("Login:"), &C::mProxyServerUserName);
    addField(form, preftab::Proxy, tr("Password:"), &C::mProxyServerPassword, true);
    column->addWidget(mManualProxyBox);
    column->addStretch();
    return page;
}

QWidget* PreferencesWindow::buildCompressionTab()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(addCheckBox(tr("Compress files before sending"), &C::mSendCompressedCheck,
                                  "mSendCompressedCheck"));
    auto* form = new QFormLayout;
    addPopUp(form, preftab::Compression, tr("Compression level:"), &C::mCompressionLevel,
             "mCompressionLevel", PreferencesController::compressionLevelItems());
    addPopUp(form, preftab::Compression, tr("Archive format:"), &C::mCompressionType,
             "mCompressionType", PreferencesController::compressionTypeItems());
    column->addLayout(form);
    column->addWidget(addCheckBox(tr("Put all files into one archive"), &C::mAllInArchiveCheck,
                                  "mAllInArchiveCheck"));
    column->addStretch();
    return page;
}

QWidget* PreferencesWindow::buildCommentsTab()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(addCheckBox(tr("Ask for a comment on each file"), &C::mCollectComments,
                                  "mCollectComments"));
    column->addWidget(
        addCheckBox(tr("One comments file for all files"), &C::mCommentsForAll, "mCommentsForAll"));
    column->addWidget(addCheckBox(tr("Put the comments file into the archive"),
                                  &C::mCommentsFileToArchive, "mCommentsFileToArchive"));
    // Not made with tabLabel, because this label has its own enabled flag in the controller apart
    // from the tab's other labels.
    mCommentsTypeLabel = new QLabel(tr("Comments file format:"));
    mCommentsTypeLabel->setObjectName("mCommentsTypeLabel");
    column->addSpacing(8);
    column->addWidget(mCommentsTypeLabel);
    auto* radios = new QHBoxLayout;
    // The tags follow the order here: 0 for CSV, 1 for XML and 2 for HTML.
    addRadioGroup(page, {tr("CSV"), tr("XML"), tr("HTML")}, &C::mCommentsType, "mCommentsType",
                  radios);
    radios->addStretch();
    column->addLayout(radios);
    column->addStretch();
    return page;
}

QWidget* PreferencesWindow::buildEMailTab()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(addCheckBox(tr("Send an e-mail notification after each upload"),
                                  &C::mSendNotification, "mSendNotification"));
    auto* form = new QFormLayout;
    addField(form, preftab::EMail, tr("To:"), &C::mToTextField);
    addField(form, preftab::EMail, tr("From:"), &C::mFromTextField);
    addField(form, preftab::EMail, tr("Subject:"), &C::mSubjectTextField);
    mMessageTextView = new QPlainTextEdit;
    mMessageTextView->setObjectName("mMessageTextView");
    // QPlainTextEdit has no signal for user edits alone, and textChanged also fires for
    // setPlainText, so refresh must block signals when it fills this view.
    connect(mMessageTextView, &QPlainTextEdit::textChanged, this, [this] {
        controller_.setText(&C::mMessageTextView, mMessageTextView->toPlainText().toStdString());
    });
    form->addRow(tabLabel(preftab::EMail, tr("Message:")), mMessageTextView);
    column->addLayout(form);
    mCustomSMTPServer = new QPushButton(tr("Mail Server..."));
    mCustomSMTPServer->setObjectName("mCustomSMTPServer");
    mCustomSMTPServer->setAutoDefault(false);
    // The controller decides what the button does; the refresh picks up any state that changed
    // meanwhile.
    connect(mCustomSMTPServer, &QPushButton::clicked, this, [this] {
        controller_.onCustomSMTPServer();
        refresh();
    });
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(mCustomSMTPServer);
    column->addLayout(row);
    return page;
}

// ---- Showing the controller's state ----

void PreferencesWindow::refresh()
{
    // Copies the controller's state into the widgets and never the other way, so it can be called
    // after any action, including one that the controller refused.
    const PreferencesControls& c = controller_.controls();
    for (auto& [field, edit] : fields_) {
        const TextControl& control = c.*field;
        const QSignalBlocker block(edit);
        // Setting the text moves the cursor to the end, so it is skipped when nothing differs;
        // refreshing would otherwise disturb a user in the middle of a field.
        if (edit->text().toStdString() != control.text)
            edit->setText(qt(control.text));
        // The two flags differ: a disabled field takes no focus, while a read-only one can still
        // be focused and its text copied.
        edit->setEnabled(control.enabled);
        edit->setReadOnly(!control.editable);
    }
    // A read-only field is drawn like a label: grey instead of disabled.
    QPalette hostPalette = hostPalette_;
    if (!c.mHostName.textBlack)
        hostPalette.setColor(QPalette::Text,
                             hostPalette_.color(QPalette::Disabled, QPalette::Text));
    hostField_->setPalette(hostPalette);

    {
        const QSignalBlocker block(mMessageTextView);
        // setPlainText also resets the cursor and the undo history, so unchanged text is left
        // alone.
        if (mMessageTextView->toPlainText().toStdString() != c.mMessageTextView.text)
            mMessageTextView->setPlainText(qt(c.mMessageTextView.text));
        mMessageTextView->setReadOnly(!c.mMessageTextView.editable);
    }
    for (auto& [box, check] : checkBoxes_) {
        check->setChecked((c.*box).on);
        check->setEnabled((c.*box).enabled);
    }
    for (auto& [choice, popUp] : popUps_) {
        popUp->setCurrentIndex((c.*choice).selected);
        popUp->setEnabled((c.*choice).enabled);
    }
    for (auto& [choice, group] : radioGroups_) {
        // button() returns null for a number that no radio button has, and the group then keeps
        // the choice it was showing.
        if (auto* selected = group->button((c.*choice).selected))
            selected->setChecked(true);
        for (auto* button : group->buttons())
            button->setEnabled((c.*choice).enabled);
    }
    // Counts from 1 up to and including Count to match the tab numbers; slot 0 is not used.
    for (int tab = 1; tab <= preftab::Count; ++tab)
        for (QWidget* label : tabLabels_[tab])
            label->setEnabled(c.tabLabelsBlack[tab]);

    mManualProxyBox->setVisible(c.mManualProxyBoxVisible);
    mCommentsTypeLabel->setEnabled(c.mCommentsTypeLabelBlack);
    mCustomSMTPServer->setEnabled(c.mCustomSMTPServer.enabled);
    // The controller names the image it wants; "Lock.tiff" gives the closed padlock and any other
    // name the open one.
    mLockButton->setIcon(padlock(c.mLockButtonImage == "Lock.tiff"));
    mLockStatus->setText(qt(c.mLockStatus));
    {
        // Without the blocker the change of page would come back as onTabChanged, as if the user
        // had clicked a tab.
        const QSignalBlocker block(mTabView);
        mTabView->setCurrentIndex(c.selectedTab - 1);
    }
}

// Moves the keyboard focus to the field the controller regards as being edited. Nothing happens
// when that field has no widget here.
void PreferencesWindow::applyFocus()
{
    if (QWidget* widget = widgetFor(controller_.controls().focusedControl))
        widget->setFocus(Qt::OtherFocusReason);
}

QWidget* PreferencesWindow::widgetFor(TextField field) const
{
    // The message is a QPlainTextEdit, so it is not in fields_, which holds line edits, and needs
    // its own test here and in fieldFor.
    if (field == &C::mMessageTextView)
        return mMessageTextView;
    for (const auto& [bound, edit] : fields_)
        if (bound == field)
            return edit;
    return nullptr;
}

// The reverse of widgetFor. A null result means the widget is not a bound text field, which
// includes a null widget, as when the focus leaves the application.
TextField PreferencesWindow::fieldFor(const QWidget* widget) const
{
    if (widget && widget == mMessageTextView)
        return &C::mMessageTextView;
    for (const auto& [bound, edit] : fields_)
        if (edit == widget)
            return bound;
    return nullptr;
}

// ---- The user's actions ----

void PreferencesWindow::showWindow()
{
    // The controller prepares its state first, since refresh and applyFocus both read it; the
    // focus comes last, once the window is visible and activated.
    controller_.showWindow();
    refresh();
    // Centres the window on its parent's screen, or on its own without a parent. A 660 by 450
    // window on a free area of 1440 by 900 starting at the origin goes to (390, 225).
    if (const QScreen* screen = (parentWidget() ? parentWidget()->screen() : this->screen()))
        move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
    activateWindow();
    applyFocus();
}

void PreferencesWindow::onOK()
{
    // A false result keeps the window open: the refresh shows what the controller changed, and the
    // focus goes to the field it points at. A failed write is merely logged, and the window closes
    // all the same.
    if (controller_.onOK()) {
        if (!controller_.lastSaveSucceeded())
            qWarning("The preferences could not be written to disk.");
        QDialog::accept();
        return;
    }
    refresh();
    applyFocus();
}

void PreferencesWindow::reject()
{
    // onCancel runs only while the controller still counts the window as open, so a reject after
    // that just closes the dialog.
    if (controller_.isWindowOpen()) {
        controller_.onCancel();
        if (!controller_.lastSaveSucceeded())
            qWarning("The preferences could not be written to disk.");
    }
    QDialog::reject();
}

void PreferencesWindow::onTabChanged(int index)
{
    // Qt has already switched pages when this runs. Clicking the fourth tab from the first gives
    // index 3 and wanted 4; the view is put back to index 0, the controller is asked for tab 4,
    // and refresh then shows whichever tab it settled on.
    const int wanted = index + 1;
    // The controller is already on this tab, so there is nothing to check or redraw.
    if (wanted == controller_.controls().selectedTab)
        return;
    {
        // The tab being left stays in front while its values are checked.
        const QSignalBlocker block(mTabView);
        mTabView->setCurrentIndex(controller_.controls().selectedTab - 1);
    }
    controller_.selectTab(wanted);
    refresh();
    applyFocus();
}

void PreferencesWindow::onFocusChanged(QWidget*, QWidget* now)
{
    const TextField field = fieldFor(now);
    if (!field)
        return; // buttons and check boxes leave the field being edited as it is
    // Tells the controller that editing moves to another field, which it may refuse. In that case
    // its focusedControl names the field to return to.
    if (!controller_.setFocusedControl(field)) {
        // The field being edited refused its value: it keeps the focus.
        // Taken back once Qt has finished moving it.
        if (QWidget* back = widgetFor(controller_.controls().focusedControl))
            QTimer::singleShot(0, back, [back] { back->setFocus(Qt::OtherFocusReason); });
    }
}

// ---- Sheets ----

int PreferencesWindow::runAlertSheet(CustomAlertController& alert)
{
    // Brings the window up to date first, because the alert blocks here and the user sees the
    // window behind it until it is answered.
    refresh();
    return CustomAlertDialog::run(alert, this);
}

int PreferencesWindow::runAdminPasswordSheet(AdminPasswordPanelController& panel)
{
    refresh(); // the status line says what the sheet is for
    // Lives on the stack, and its handlers capture locals by reference. That holds because exec
    // returns before those locals go out of scope, and the handlers are disconnected when the
    // sheet is destroyed.
    QDialog sheet(this);
    sheet.setObjectName("mAdminPasswordPanel");
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setWindowTitle(tr("Administrator Password"));

    auto* status = new QLabel;
    status->setObjectName("mStatus");
    status->setWordWrap(true);
    auto* password = new QLineEdit;
    password->setObjectName("mAdminPassword");
    password->setEchoMode(QLineEdit::Password);
    auto* dontApply = new QPushButton(tr("Don't Apply"));
    dontApply->setObjectName("mDontApply");
    dontApply->setAutoDefault(false);
    auto* apply = new QPushButton(tr("Apply"));
    apply->setObjectName("mApply");
    apply->setDefault(true);

    // Redraws the sheet from the panel controller, as refresh does for the window. The password is
    // rewritten only when it differs, so typing does not move the cursor. Within this function the
    // name hides QWidget::show.
    auto show = [&] {
        status->setText(qt(panel.status()));
        if (password->text().toStdString() != panel.enteredPassword())
            password->setText(qt(panel.enteredPassword()));
        apply->setEnabled(panel.isApplyEnabled());
    };
    connect(password, &QLineEdit::textEdited, &sheet, [&](const QString& text) {
        panel.controlTextDidChange(text.toStdString());
        show();
    });
    connect(apply, &QPushButton::clicked, &sheet, [&] {
        // kStillOpen keeps the sheet up for another try, with the status redrawn and the focus
        // back in the password field. Any other result ends the sheet and becomes the return value
        // of exec.
        const int result = panel.onApply();
        if (result == AdminPasswordPanelController::kStillOpen) {
            show();
            password->setFocus();
        } else {
            sheet.done(result);
        }
    });
    connect(dontApply, &QPushButton::clicked, &sheet, [&] { sheet.done(panel.onDontApply()); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(dontApply);
    buttons->addWidget(apply);
    auto* layout = new QVBoxLayout(&sheet);
    layout->addWidget(status);
    layout->addWidget(password);
    layout->addLayout(buttons);
    sheet.setMinimumWidth(380);
    // Calls the lambda above, so the status text and the Apply button are right before the sheet
    // first appears.
    show();
    return sheet.exec();
}

// The dialog is built elsewhere; this window serves as its parent and hands the dialog's result
// code back unchanged.
int PreferencesWindow::runSMTPSheet(SMTPPanelController& panel)
{
    return runSMTPPanelDialog(panel, this);
}
