/*
 * Edits the settings of an uploader in a window of seven tabs and starts its build. The
 * controller's form is the state and the widgets only mirror it: a user's action changes the form,
 * usually through the controller, and refresh() copies the form back to the widgets. Before a
 * change of tab, a build or a remote request, endEditing() checks the field being edited and can
 * stop the action. The controller calls back into the window for alerts and file panels. The
 * functions at the end keep one such window for the application, which needs
 * setUpDefinitionWindow() first.
 */
#include "new_uploader_window.h"
#include "archive_panel_sheet.h"

#include "app_images.h"
#include "bundle.h"
#include "custom_alert_controller.h"
#include "custom_alert_dialog.h"
#include "formatter_validator.h"
#include "formatters.h"
#include "preferences.h"
#include "smtp_panel_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using creator::Field;
using Form = creator::NewUploaderForm;

// Side of the icon picture; the well around it is 16 larger, 80 by 80.
constexpr int kIconSide = 64;

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

// The port fields: digits "#####", 1 to 65535, at most 5 characters.
const formatters::PortNumberFormatter& portFormatter()
{
    // Configured once and shared by both port fields, as the check runs on each edit.
    static const formatters::PortNumberFormatter formatter = [] {
        formatters::PortNumberFormatter f;
        f.setFormat("#####");
        f.setMinimum(1);
        f.setMaximum(65535);
        f.setMaxLength(5);
        return f;
    }();
    return formatter;
}

// The formatter of a field's keystrokes, nothing for a field without one.
std::function<bool(std::string_view)> formatterFor(Field field)
{
    // The returned functions use these objects without capturing them, which works because statics
    // outlive the validators that hold the functions.
    static const formatters::ServerNameFormatter serverName;
    static const formatters::ListMailAddressFormatter addressList;
    static const formatters::MailAddressFormatter address;
    switch (field) {
    case Field::HostName:
    case Field::ProxyServerName:
        return [](std::string_view text) { return serverName.isPartialStringValid(text); };
    case Field::Port:
    case Field::ProxyServerPort:
        return [](std::string_view text) { return portFormatter().isPartialStringValid(text); };
    case Field::To:
        return [](std::string_view text) { return addressList.isPartialStringValid(text); };
    case Field::From:
        return [](std::string_view text) { return address.isPartialStringValid(text); };
    default:
        return {};
    }
}

QLabel* label(const QString& text, const char* name)
{
    auto* widget = new QLabel(text);
    widget->setObjectName(name);
    return widget;
}

} // namespace

// The controller receives this window as its view while the window is still being constructed. A
// caller may supply its own build function; an empty one is replaced by buildOnSheet(), which
// shows the progress sheet.
NewUploaderWindow::NewUploaderWindow(XCreatorPreferences& preferences, std::string defaultIconPath,
                                     creator::PackageBuildFunction build, QWidget* parent)
    : QWidget(parent, Qt::Window), preferences_(preferences),
      controller_(preferences, *this, std::move(defaultIconPath),
                  build ? std::move(build)
                        : creator::PackageBuildFunction(
                              [this](const XCreatorPreferences& record, const std::string& package) {
                                  return buildOnSheet(record, package);
                              }))
{
    setObjectName("NewUploaderWindow");
    setWindowTitle(tr("New Uploader"));

    // The tabs have to be built before refresh() at the end, which reads the binding lists and the
    // labels, boxes and buttons that the builders store in members.
    mTabView = new QTabWidget;
    mTabView->setObjectName("mTabView");
    mTabView->addTab(buildServerTab(), tr("Server"));
    mTabView->addTab(buildUploaderTab(), tr("Uploader"));
    mTabView->addTab(buildFTPSettingsTab(), tr("FTP Settings"));
    mTabView->addTab(buildProxyTab(), tr("Proxy"));
    mTabView->addTab(buildCompressionTab(), tr("Compression"));
    mTabView->addTab(buildCommentsTab(), tr("Comments"));
    mTabView->addTab(buildEMailTab(), tr("E-mail"));
    // Connected after the tabs are added, because adding the first one already changes the current
    // index and would run onTabChanged() in a half-built window.
    connect(mTabView, &QTabWidget::currentChanged, this, &NewUploaderWindow::onTabChanged);

    mCancel = new QPushButton(tr("Cancel"));
    mCancel->setObjectName("mCancel");
    mCancel->setAutoDefault(false);
    connect(mCancel, &QPushButton::clicked, this, &NewUploaderWindow::close);
    mPrevious = new QPushButton(tr("Previous"));
    mPrevious->setObjectName("mPrevious");
    mPrevious->setAutoDefault(false);
    connect(mPrevious, &QPushButton::clicked, this, &NewUploaderWindow::onPrevious);
    // Created without a title: refresh() sets Next or Create from the form.
    mCreate = new QPushButton;
    mCreate->setObjectName("mCreate");
    mCreate->setDefault(true);
    connect(mCreate, &QPushButton::clicked, this, &NewUploaderWindow::onNextOrCreate);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(mCancel);
    bottom->addStretch();
    bottom->addWidget(mPrevious);
    bottom->addWidget(mCreate);

    auto* main = new QVBoxLayout(this);
    main->addWidget(mTabView);
    main->addLayout(bottom);
    resize(640, 470);

    // The signal covers focus moves in the whole application, so the slot has to sort out widgets
    // that are not this window's fields.
    connect(qApp, &QApplication::focusChanged, this, &NewUploaderWindow::onFocusChanged);
    refresh();
}

NewUploaderWindow::~NewUploaderWindow()
{
    // Deleting the focused child moves the focus; the members the slot reads are gone by then.
    disconnect(qApp, nullptr, this, nullptr);
}

// ---- Building the tabs ----

QLineEdit* NewUploaderWindow::addField(Field field, TextMember member, const char* name,
                                       bool secure)
{
    // Makes a line edit tied to one member of the form. The validator is attached only when the
    // field has a formatter, and it judges partial input, so complete values are still checked in
    // endEditing().
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    if (secure)
        edit->setEchoMode(QLineEdit::Password);
    if (auto accepts = formatterFor(field))
        edit->setValidator(new FormatterValidator(std::move(accepts), edit));
    // textEdited reports the user's typing but not setText(), so refresh() does not write back
    // into the form. The form follows each edit, even before the value has been checked.
    connect(edit, &QLineEdit::textEdited, this, [this, member](const QString& text) {
        (controller_.form().*member).text = text.toStdString();
    });
    // refresh(), widgetFor() and fieldFor() walk this list, so a field added here needs no further
    // code in them.
    fields_.push_back({field, member, edit});
    return edit;
}

QCheckBox* NewUploaderWindow::addCheckBox(const QString& title, CheckMember member,
                                          const char* name, std::function<void(bool)> action)
{
    auto* check = new QCheckBox(title);
    check->setObjectName(name);
    // clicked is used instead of toggled so that setChecked() in refresh() does not run the action
    // again. The refresh afterwards shows what the action changed in other controls.
    connect(check, &QCheckBox::clicked, this, [this, action](bool on) {
        action(on);
        refresh();
    });
    checkBoxes_.push_back({member, check});
    return check;
}

QComboBox* NewUploaderWindow::addPopUp(PopUpMember member, const char* name,
                                       std::function<void(int)> action)
{
    auto* popUp = new QComboBox;
    popUp->setObjectName(name);
    // activated is sent for the user's choice even when the same item is picked again. Comparing
    // with the form's index skips the action then, so a controller method with side effects runs
    // only for a real change.
    connect(popUp, &QComboBox::activated, this, [this, member, action](int index) {
        if (index != (controller_.form().*member).selected)
            action(index);
        refresh();
    });
    popUps_.push_back({member, popUp});
    return popUp;
}

QButtonGroup* NewUploaderWindow::addRadioGroup(QWidget* owner, const QStringList& titles,
                                               TagMember member, const char* name, QLayout* layout,
                                               std::function<void(int)> action)
{
    auto* group = new QButtonGroup(owner);
    group->setObjectName(name);
    for (int tag = 0; tag < titles.size(); ++tag) {
        auto* radio = new QRadioButton(titles[tag]);
        radio->setObjectName(QString("%1_%2").arg(name).arg(tag));
        group->addButton(radio, tag); // the button's id is the cell's tag
        layout->addWidget(radio);
    }
    // idClicked comes from the user only, so checking a button in refresh() does not lead back
    // here.
    connect(group, &QButtonGroup::idClicked, this, [this, action](int tag) {
        action(tag);
        refresh();
    });
    radioGroups_.push_back({member, group});
    return group;
}

QWidget* NewUploaderWindow::buildServerTab()
{
    // The lambdas capture a reference to the member controller_, not to a local object, so they
    // stay usable after this method returns, for as long as the window lives.
    auto& c = controller_;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    form->addRow(tr("Server:"), addField(Field::HostName, &Form::hostName, "mHostName"));
    form->addRow(tr("Port:"), addField(Field::Port, &Form::port, "mPort"));
    form->addRow(tr("User name:"), addField(Field::UserName, &Form::userName, "mUserName"));
    form->addRow(tr("Password:"),
                 addField(Field::UserPassword, &Form::userPassword, "mUserPassword", true));
    form->addRow(tr("Server character set:"), addPopUp(&Form::charset, "mCharset", [&c](int index) {
                     c.form().charset.selected = index;
                 }));
    column->addLayout(form);
    column->addWidget(addCheckBox(tr("The user chooses the destination folder"),
                                  &Form::userSpecifiesPath, "mUserSpecifyPath",
                                  [&c](bool on) { c.onUserSpecifyPath(on); }));
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(new QLabel(tr("Destination path:")));
    pathRow->addWidget(addField(Field::DestinationPath, &Form::destinationPath, "mDestinationPath"),
                       1);
    mPathBrowse = new QPushButton(tr("Browse..."));
    mPathBrowse->setObjectName("mPathBrowse");
    mPathBrowse->setAutoDefault(false);
    // Browse and Test share one path; the flag alone tells whether a test file is to be sent.
    connect(mPathBrowse, &QPushButton::clicked, this, [this] { onRemoteFolder(false); });
    pathRow->addWidget(mPathBrowse);
    column->addLayout(pathRow);
    mTest = new QPushButton(tr("Test Connection"));
    mTest->setObjectName("mTest");
    mTest->setAutoDefault(false);
    connect(mTest, &QPushButton::clicked, this, [this] { onRemoteFolder(true); });
    auto* testRow = new QHBoxLayout;
    testRow->addStretch();
    testRow->addWidget(mTest);
    column->addLayout(testRow);
    column->addStretch();
    return page;
}

QWidget* NewUploaderWindow::buildUploaderTab()
{
    auto& c = controller_;
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* column = new QVBoxLayout;
    auto* form = new QFormLayout;
    // A new platform goes through the controller because other menus depend on it, while the
    // language below only has its index stored. In both cases addPopUp() refreshes the window
    // afterwards.
    form->addRow(tr("Platform:"), addPopUp(&Form::platform, "mPlatform",
                                           [&c](int index) { c.onPlatformTypeChanged(index); }));
    mLanguageLabel = label(tr("Language:"), "mLanguageLabel");
    form->addRow(mLanguageLabel, addPopUp(&Form::language, "mLanguage",
                                          [&c](int index) { c.form().language.selected = index; }));
    form->addRow(tr("Application name:"),
                 addField(Field::ApplicationName, &Form::applicationName, "mApplicationName"));
    form->addRow(tr("Administrator password:"),
                 addField(Field::AdminPassword, &Form::adminPassword, "mAdminPassword", true));
    column->addLayout(form);
    column->addWidget(addCheckBox(tr("Hide the server details"), &Form::hideServerDetails,
                                  "mHideServerDetails",
                                  [&c](bool on) { c.form().hideServerDetails.on = on; }));
    column->addWidget(addCheckBox(tr("Verify delivery after each upload"), &Form::verifyDelivery,
                                  "mVerifyDelivery",
                                  [&c](bool on) { c.form().verifyDelivery.on = on; }));
    column->addWidget(addCheckBox(tr("Resume interrupted uploads"), &Form::reloadFiles,
                                  "mReloadFiles", [&c](bool on) { c.form().reloadFiles.on = on; }));
    column->addWidget(addCheckBox(tr("Preserve resource forks (MacBinary III)"),
                                  &Form::preserveResourceForks, "mPreserveResourceForks",
                                  [&c](bool on) { c.onCheckPreserveResourceForks(on); }));
    column->addStretch();
    row->addLayout(column, 1);

    auto* iconBox = new QGroupBox(tr("Icon"));
    iconBox->setObjectName("mIconBox");
    auto* iconColumn = new QVBoxLayout(iconBox);
    mIconWell = new QLabel;
    mIconWell->setObjectName("mIconWell");
    // The 16 extra leave a margin of 8 on each side of a 64 wide picture. Word wrap matters when
    // the well shows a file name instead.
    mIconWell->setFixedSize(kIconSide + 16, kIconSide + 16);
    mIconWell->setAlignment(Qt::AlignCenter);
    mIconWell->setWordWrap(true);
    mIconWell->setFrameShape(QFrame::StyledPanel);
    mIconWell->setFrameShadow(QFrame::Sunken);
    iconColumn->addWidget(mIconWell, 0, Qt::AlignHCenter);
    auto* iconBrowse = new QPushButton(tr("Browse..."));
    iconBrowse->setObjectName("mIconBrowse");
    iconBrowse->setAutoDefault(false);
    connect(iconBrowse, &QPushButton::clicked, this, &NewUploaderWindow::onIconBrowse);
    auto* iconDefault = new QPushButton(tr("Default"));
    iconDefault->setObjectName("mIconDefault");
    iconDefault->setAutoDefault(false);
    // This button is not one of the bound controls, so it has to call refresh() itself to show the
    // new icon.
    connect(iconDefault, &QPushButton::clicked, this, [this] {
        controller_.onSetDefaultIcon();
        refresh();
    });
    iconColumn->addWidget(iconBrowse);
    iconColumn->addWidget(iconDefault);
    iconColumn->addStretch();
    row->addWidget(iconBox, 0, Qt::AlignTop);
    return page;
}

QWidget* NewUploaderWindow::buildFTPSettingsTab()
{
    auto& c = controller_;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(new QLabel(tr("Data connection mode:")));
    // Tags as "Transfer Data Mode": 0 detect, 1 active, 2 passive.
    addRadioGroup(page, {tr("Detect automatically"), tr("Active (PORT)"), tr("Passive (PASV)")},
                  &Form::transferDataMode, "mTransferDataMode", column,
                  [&c](int tag) { c.form().transferDataMode = tag; });
    column->addStretch();
    return page;
}

QWidget* NewUploaderWindow::buildProxyTab()
{
    auto& c = controller_;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    // The order of the titles defines the stored number: 0 detects, 1 uses no proxy, 2 is manual.
    // Moving a title would change the meaning of modes already stored in the form.
    addRadioGroup(
        page, {tr("Detect the proxy automatically"), tr("No proxy"), tr("Manual proxy settings")},
        &Form::proxyMode, "mProxyMode", column, [&c](int tag) { c.onProxyModeChanged(tag); });
    // The box is shown or hidden as a whole by refresh(), following the form's
    // manualProxyBoxVisible.
    mManualProxyBox = new QGroupBox(tr("Manual proxy"));
    mManualProxyBox->setObjectName("mManualProxyBox");
    auto* form = new QFormLayout(mManualProxyBox);
    form->addRow(tr("Server:"),
                 addField(Field::ProxyServerName, &Form::proxyServerName, "mProxyServerName"));
    form->addRow(tr("Port:"),
                 addField(Field::ProxyServerPort, &Form::proxyServerPort, "mProxyServerPort"));
    form->addRow(tr("Login:"), addField(Field::ProxyLogin, &Form::proxyLogin, "mProxyLogin"));
    form->addRow(tr("Password:"),
                 addField(Field::ProxyPassword, &Form::proxyPassword, "mProxyPassword", true));
    column->addWidget(mManualProxyBox);
    column->addStretch();
    return page;
}

QWidget* NewUploaderWindow::buildCompressionTab()
{
    auto& c = controller_;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(addCheckBox(tr("Compress files before sending"), &Form::sendCompressed,
                                  "mSendCompressed",
                                  [&c](bool on) { c.onSendCompressedChanged(on); }));
    auto* form = new QFormLayout;
    // Kept in a member, like the level's label below, because refresh() greys both together with
    // the form's compressionLabelsBlack.
    mCompressionTypeLabel = label(tr("Archive format:"), "mCompressionTypeLabel");
    form->addRow(mCompressionTypeLabel,
                 addPopUp(&Form::compressionType, "mCompressionType",
                          [&c](int index) { c.onCompressTypeChanged(index); }));
    mCompressionLevelLabel = label(tr("Compression level:"), "mCompressionLevelLabel");
    form->addRow(mCompressionLevelLabel,
                 addPopUp(&Form::compressionLevel, "mCompressionLevel",
                          [&c](int index) { c.form().compressionLevel.selected = index; }));
    column->addLayout(form);
    column->addWidget(addCheckBox(tr("Put all files into one archive"), &Form::compressAll,
                                  "mCompressAll",
                                  [&c](bool on) { c.onAllFilesInArchiveChanged(on); }));
    column->addStretch();
    return page;
}

QWidget* NewUploaderWindow::buildCommentsTab()
{
    auto& c = controller_;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(addCheckBox(tr("Ask for a comment on each file"), &Form::collectComments,
                                  "mCollectComments",
                                  [&c](bool on) { c.onCollectCommentsChanged(on); }));
    column->addWidget(addCheckBox(tr("One comments file for all files"), &Form::commentForAll,
                                  "mCommentForAll",
                                  [&c](bool on) { c.onCommentForAllChanged(on); }));
    column->addWidget(addCheckBox(tr("Put the comments file into the archive"),
                                  &Form::commentToArchive, "mCommentToArchive",
                                  [&c](bool on) { c.onCommentToArchiveChanged(on); }));
    mCommentFileTypeLabel = label(tr("Comments file format:"), "mCommentFileTypeLabel");
    column->addSpacing(8);
    column->addWidget(mCommentFileTypeLabel);
    auto* radios = new QHBoxLayout;
    // Tags are 0 for CSV, 1 for XML and 2 for HTML. The group is kept in a member of its own
    // because refresh() also enables and disables its buttons, which it does not do for the other
    // radio groups.
    commentFileTypeGroup_ = addRadioGroup(page, {tr("CSV"), tr("XML"), tr("HTML")},
                                          &Form::commentFileType, "mCommentFileType", radios,
                                          [&c](int tag) { c.form().commentFileType = tag; });
    radios->addStretch();
    column->addLayout(radios);
    column->addStretch();
    return page;
}

QWidget* NewUploaderWindow::buildEMailTab()
{
    auto& c = controller_;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(addCheckBox(tr("Send an e-mail notification after each upload"),
                                  &Form::sendNotification, "mSendNotification",
                                  [&c](bool on) { c.onSendNotificationChanged(on); }));
    auto* form = new QFormLayout;
    // Collects the labels so that refresh() can grey them all with one flag of the form.
    auto addLabel = [this](const QString& text, const char* name) {
        QLabel* widget = label(text, name);
        emailLabels_.push_back(widget);
        return widget;
    };
    form->addRow(addLabel(tr("To:"), "mToLabel"), addField(Field::To, &Form::to, "mTo"));
    form->addRow(addLabel(tr("From:"), "mFromLabel"), addField(Field::From, &Form::from, "mFrom"));
    form->addRow(addLabel(tr("Subject:"), "mSubjectLabel"),
                 addField(Field::Subject, &Form::subject, "mSubject"));
    mMessageBody = new QPlainTextEdit;
    mMessageBody->setObjectName("mMessageBody");
    // Unlike textEdited on a line edit, textChanged also fires when the program sets the text,
    // which is why refresh() blocks this widget's signals. The body is no QLineEdit and therefore
    // stands outside fields_.
    connect(mMessageBody, &QPlainTextEdit::textChanged, this, [this] {
        controller_.form().messageBody.text = mMessageBody->toPlainText().toStdString();
    });
    form->addRow(addLabel(tr("Message:"), "mMessageBodyLabel"), mMessageBody);
    column->addLayout(form);
    mCustomSMTPServer = new QPushButton(tr("Mail Server..."));
    mCustomSMTPServer->setObjectName("mCustomSMTPServer");
    mCustomSMTPServer->setAutoDefault(false);
    connect(mCustomSMTPServer, &QPushButton::clicked, this, &NewUploaderWindow::onCustomSMTPServer);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(mCustomSMTPServer);
    column->addLayout(row);
    return page;
}

// ---- Showing the controller's form ----

void NewUploaderWindow::refresh()
{
    // Copies the whole form into the widgets and never the other way. Signals are blocked where a
    // programmatic change would otherwise reach a slot, so it can be called after any action
    // without starting another one.
    const Form& f = controller_.form();
    for (const auto& binding : fields_) {
        const creator::TextControl& control = f.*binding.member;
        const QSignalBlocker block(binding.edit);
        // Text that already matches is left alone, since setText() would move the insertion point
        // to the end and drop the undo history while the user is typing.
        if (binding.edit->text().toStdString() != control.text)
            binding.edit->setText(qt(control.text));
        binding.edit->setEnabled(control.enabled);
    }
    {
        const QSignalBlocker block(mMessageBody);
        // The same comparison keeps the insertion point and undo history of the message.
        if (mMessageBody->toPlainText().toStdString() != f.messageBody.text)
            mMessageBody->setPlainText(qt(f.messageBody.text));
        mMessageBody->setEnabled(f.messageBody.enabled);
    }
    for (const auto& binding : checkBoxes_) {
        // No blocker is needed: the boxes are connected through clicked, which setChecked() does
        // not send.
        binding.check->setChecked((f.*binding.member).on);
        binding.check->setEnabled((f.*binding.member).enabled);
    }
    for (const auto& binding : popUps_) {
        const creator::PopUpControl& control = f.*binding.member;
        const QSignalBlocker block(binding.popUp);
        // The controller installs other menus as the platform and type change.
        QStringList items;
        for (const auto& item : control.items)
            items << qt(item);
        QStringList shown;
        for (int i = 0; i < binding.popUp->count(); ++i)
            shown << binding.popUp->itemText(i);
        // The menu is rebuilt only when its titles differ. The index is set after that, because
        // clear() drops the selection and an index beyond the old menu would not be accepted.
        if (shown != items) {
            binding.popUp->clear();
            binding.popUp->addItems(items);
        }
        binding.popUp->setCurrentIndex(control.selected);
        binding.popUp->setEnabled(control.enabled);
    }
    // button() returns null for a tag that has no button, and the group then keeps its present
    // choice. Checking one button of the exclusive group releases the others.
    for (const auto& binding : radioGroups_)
        if (auto* selected = binding.group->button(f.*binding.member))
            selected->setChecked(true);
    for (auto* button : commentFileTypeGroup_->buttons())
        button->setEnabled(f.commentFileTypeEnabled);

    // A grey label is a disabled one.
    mLanguageLabel->setEnabled(f.languageLabelBlack);
    mCompressionTypeLabel->setEnabled(f.compressionLabelsBlack);
    mCompressionLevelLabel->setEnabled(f.compressionLabelsBlack);
    mCommentFileTypeLabel->setEnabled(f.commentFileTypeLabelBlack);
    for (QLabel* emailLabel : emailLabels_)
        emailLabel->setEnabled(f.emailLabelsBlack);
    mManualProxyBox->setVisible(f.manualProxyBoxVisible);
    mCustomSMTPServer->setEnabled(f.customSMTPEnabled);
    // Both buttons need a hook to call; Browse also needs the form's permission.
    mPathBrowse->setEnabled(f.browseEnabled && remoteFolder_ != nullptr);
    mTest->setEnabled(remoteFolder_ != nullptr);
    showIcon();

    mPrevious->setEnabled(f.previousEnabled);
    // The controller's title is compared in English and only the shown text is translated, so a
    // translation cannot break the comparison.
    mCreate->setText(f.nextTitle == "Create" ? tr("Create") : tr("Next"));
    {
        const QSignalBlocker block(mTabView);
        // The form counts tabs from 1 and the widget from 0, so tab 1 is index 0. The blocker
        // keeps this from being taken for a click on a tab.
        mTabView->setCurrentIndex(f.currentTab - 1);
    }
}

void NewUploaderWindow::showIcon()
{
    const Form& f = controller_.form();
    QPixmap picture;
    // The picture stays null both when the form shows no icon and when the file yields none;
    // either way the text branch below is taken.
    if (f.iconShown)
        picture = appimages::pixmapFromIconFile(qt(f.iconPath), kIconSide);
    if (!picture.isNull()) {
        mIconWell->setPixmap(picture);
    } else {
        // A resource file's icons have no preview: its name stands in the well.
        mIconWell->setPixmap(QPixmap());
        // For a path ending in "icons/my.rsrc" the well reads "my.rsrc"; an empty path leaves it
        // blank.
        mIconWell->setText(f.iconPath.empty() ? QString() : QFileInfo(qt(f.iconPath)).fileName());
    }
    mIconWell->setToolTip(qt(f.iconPath));
}

void NewUploaderWindow::applyFocus()
{
    // Moves the keyboard focus to the field the controller chose. A form without a matching widget
    // leaves both the focus and editing_ as they are.
    if (QWidget* widget = widgetFor(controller_.form().focus)) {
        widget->setFocus(Qt::OtherFocusReason);
        // Set here as well because a window that is not active yet reports no focus change. When
        // the report comes later, onFocusChanged() finds the field already current and returns.
        editing_ = controller_.form().focus;
    }
}

// Returns null for Field::None and for a field without a widget; callers take that as nothing to
// focus or check.
QWidget* NewUploaderWindow::widgetFor(Field field) const
{
    if (field == Field::MessageBody)
        return mMessageBody;
    for (const auto& binding : fields_)
        if (binding.field == field)
            return binding.edit;
    return nullptr;
}

// The reverse of widgetFor(). The null case is real: Qt reports a null widget when the focus
// leaves the application.
Field NewUploaderWindow::fieldFor(const QWidget* widget) const
{
    if (!widget)
        return Field::None;
    if (widget == mMessageBody)
        return Field::MessageBody;
    for (const auto& binding : fields_)
        if (binding.edit == widget)
            return binding.field;
    return Field::None;
}

// Checks the field being edited and returns true when the caller may go on. On a refused value it
// brings the field's tab to the front, gives the field the focus, beeps and returns false, so
// callers must stop before changing anything.
bool NewUploaderWindow::endEditing(bool focusLater)
{
    QWidget* widget = widgetFor(editing_);
    // With no field being edited there is nothing to check, and a disabled field is passed because
    // the user could not correct it.
    if (!widget || !widget->isEnabled())
        return true;
    if (creator::NewUploaderController::isValidObject(editing_, controller_.fieldText(editing_)))
        return true;
    // The tab that holds the field comes to the front with it.
    for (int index = 0; index < mTabView->count(); ++index)
        if (mTabView->widget(index)->isAncestorOf(widget)) {
            // Blocked so that showing the tab does not enter onTabChanged(), which could start
            // another check of the same field.
            const QSignalBlocker block(mTabView);
            mTabView->setCurrentIndex(index);
        }
    // The widget is also the timer's context, so the call is dropped if the widget is deleted
    // first.
    if (focusLater) // taken back once Qt has finished moving the focus
        QTimer::singleShot(0, widget, [widget] { widget->setFocus(Qt::OtherFocusReason); });
    else
        widget->setFocus(Qt::OtherFocusReason);
    QApplication::beep();
    return false;
}

// ---- The user's actions ----

void NewUploaderWindow::showWindow()
{
    // The password is emptied in the form, not in the widget, and refresh() then clears the field.
    // The user therefore types it again each time the window is shown. The field to focus is asked
    // for only after this.
    controller_.form().userPassword.text.clear();
    controller_.form().focus = controller_.fieldToFocus(controller_.form().currentTab);
    refresh();
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    // The window's own record of being shown: closeEvent() clears it and sheetEnded() reads it
    // before activating the window.
    visible_ = true;
    show();
    raise();
    activateWindow();
    applyFocus();
}

void NewUploaderWindow::closeEvent(QCloseEvent* event)
{
    // The window lives for the whole run: closing hides it.
    visible_ = false;
    // An accepted close only hides the window, since WA_DeleteOnClose is not set here. The Cancel
    // button calls close() and so takes the same way.
    event->accept();
}

void NewUploaderWindow::setRemoteFolderHook(RemoteFolderHook hook)
{
    remoteFolder_ = std::move(hook);
    // Browse and Test depend on whether a hook is set, so their state has to be shown anew.
    refresh();
}

void NewUploaderWindow::setDestinationPath(const std::string& path)
{
    // Written to the form first, because a text set only in the widget would not reach the form
    // and the next refresh() would overwrite it.
    controller_.form().destinationPath.text = path;
    refresh();
}

// The tab widget has already switched when this runs, so the switch is undone, the edited field is
// checked, and only then does the controller select the tab. With the form on tab 2 and a click on
// the fourth tab, index is 3 and wanted is 4: index 1 is put back in front, and after selectTab(4)
// refresh() shows the form's current tab.
void NewUploaderWindow::onTabChanged(int index)
{
    const int wanted = index + 1;
    if (wanted == controller_.form().currentTab)
        return;
    {
        // The tab being left stays in front while its values are checked.
        const QSignalBlocker block(mTabView);
        mTabView->setCurrentIndex(controller_.form().currentTab - 1);
    }
    // On a refused value the form's current tab has not been touched, so the click on the other
    // tab has no effect.
    if (!endEditing())
        return;
    controller_.selectTab(wanted);
    refresh();
    applyFocus();
}

// Checks the previous field once the focus reaches another field of this window. When a refused
// value sends the focus back, the slot runs again with the field equal to editing_ and returns at
// once, which keeps the two from chasing each other.
void NewUploaderWindow::onFocusChanged(QWidget*, QWidget* now)
{
    const Field field = fieldFor(now);
    if (field == Field::None || field == editing_)
        return; // buttons and check boxes leave the field being edited as it is
    if (!endEditing(true))
        return; // the field being edited refused its value and keeps the focus
    // editing_ changes only after the old field has passed, so it names the field whose value is
    // still to be checked.
    editing_ = field;
    controller_.form().focus = field;
}

void NewUploaderWindow::onPrevious()
{
    if (!endEditing())
        return;
    // The controller decides which tab and field come next; the two calls below only show that
    // decision.
    controller_.onPrevious();
    refresh();
    applyFocus();
}

PackageBuildResult NewUploaderWindow::buildOnSheet(const XCreatorPreferences& record,
                                                   const std::string& package)
{
    // The sheet can live on the stack because run() returns only after the build thread has ended.
    // Until then record and package, which the thread uses by reference, stay alive in the caller.
    ArchivePanelSheet sheet(this);
    // A failure has been shown by the sheet's own alert: nothing more to say here.
    sheet.run(record, package, creator::BuilderResources::fromBundle(Bundle::mainBundle()));
    return {true, ""};
}

void NewUploaderWindow::onNextOrCreate()
{
    if (!endEditing())
        return;
    // One button serves both titles: the controller steps to the next tab or creates the package,
    // depending on its form.
    const auto outcome = controller_.onCreate();
    refresh();
    applyFocus();
    // Only this outcome is reported here, after the window shows the form again.
    if (outcome == creator::NewUploaderController::CreateOutcome::NotSaved)
        showWarning("The settings could not be saved.");
}

void NewUploaderWindow::onRemoteFolder(bool sendTestFile)
{
    // Without a hook nothing happens, and a refused value stops the request before any setting is
    // prepared.
    if (!remoteFolder_ || !endEditing())
        return;
    // showInvalidValue() raises this flag. If prepareBrowse() fails with the flag still down, the
    // user has seen no such alert and gets the general warning below; otherwise a second alert
    // would follow the first.
    invalidValueShown_ = false;
    const bool ready = controller_.prepareBrowse(sendTestFile);
    refresh();
    if (!ready) {
        applyFocus();
        if (!invalidValueShown_)
            showWarning("The settings could not be saved.");
        return;
    }
    RemoteFolderRequest request;
    request.parentWindow = this;
    request.sendTestFile = sendTestFile;
    // The callback may be kept and called long after this method returns. The guarded pointer
    // turns a call after the window's deletion into nothing.
    QPointer<NewUploaderWindow> window(this);
    request.setDestinationPath = [window](const std::string& path) {
        if (window)
            window->setDestinationPath(path);
    };
    remoteFolder_(request);
}

void NewUploaderWindow::onIconBrowse()
{
    QFileDialog panel(this);
    panel.setObjectName("mIconOpenPanel");
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setWindowModality(Qt::WindowModal);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setFileMode(QFileDialog::ExistingFile);
    // The controller decides which kind of icon file fits; an extension of "icns" gives the filter
    // "Icon files (*.icns)".
    const QString extension = qt(controller_.iconExtension());
    panel.setNameFilter(tr("Icon files (*.%1)").arg(extension));
    const bool chosen = panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty();
    // Called before the early return so that the window becomes active again after a cancelled
    // panel too.
    sheetEnded();
    if (!chosen)
        return;
    controller_.onIconBrowse(panel.selectedFiles().first().toStdString());
    refresh();
}

void NewUploaderWindow::onCustomSMTPServer()
{
    smtpPanel_.showSMTPPanelForWindow(this, preferences_);
    // The panel works on the preferences outside the bound controls, so the window is brought up
    // to date when it returns.
    refresh();
}

// ---- Sheets ----

int NewUploaderWindow::runAlert(const std::string& message, const std::string& information,
                                const std::string& defaultButton,
                                const std::string& alternateButton, int defaultCode,
                                int alternateCode)
{
    // Shared by the question and warning methods, which differ in their button titles and in the
    // codes those buttons return. The third button is always left empty here, with the code None.
    auto alert = CustomAlertController::customAlertWithMessageText(
        message, defaultButton, alternateButton, "", information);
    alert->setReturnCodeForDefaultButton(defaultCode, alternateCode, alertcode::None);
    return runAlertSheet(*alert);
}

int NewUploaderWindow::runAlertSheet(CustomAlertController& alert)
{
    refresh(); // the sheet is shown over the controls as the controller holds them
    const int answer = CustomAlertDialog::run(alert, this);
    // Reactivates the window whatever the answer was.
    sheetEnded();
    return answer;
}

bool NewUploaderWindow::askOKCancel(const std::string& message, const std::string& information)
{
    // Any answer other than the code given to OK counts as a refusal.
    return runAlert(message, information, "OK", "Cancel", alertcode::Stop, alertcode::Cancel) ==
           alertcode::Stop;
}

void NewUploaderWindow::showInvalidValue(const std::string& message, const std::string& information)
{
    // Lets onRemoteFolder() know that the reason for a failure has already been shown.
    invalidValueShown_ = true;
    runAlert(message, information, "OK", "", alertcode::Stop, alertcode::None);
}

void NewUploaderWindow::showWarning(const std::string& message)
{
    runAlert(message, "", "OK", "", alertcode::Stop, alertcode::None);
}

// Asks where to save and returns the chosen path, or nothing when the panel is cancelled. The path
// is returned as entered, so the caller has to add the extension and ask about replacing a file.
std::optional<std::string> NewUploaderWindow::askSaveName(const std::string& proposedName)
{
    refresh();
    QFileDialog panel(this);
    panel.setObjectName("mSavePanel");
    panel.setOption(QFileDialog::DontUseNativeDialog);
    // The package's extension is added after the panel: the replace question is asked for
    // the name as it will be written.
    panel.setOption(QFileDialog::DontConfirmOverwrite);
    panel.setWindowModality(Qt::WindowModal);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    // Empty until a first name has been accepted; the panel then opens in its own starting folder.
    // The folder is set before the proposed name, which is taken relative to it.
    if (!saveFolder_.isEmpty())
        panel.setDirectory(saveFolder_);
    panel.selectFile(qt(proposedName));
    const bool chosen = panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty();
    sheetEnded();
    if (!chosen)
        return std::nullopt;
    const QString path = panel.selectedFiles().first();
    // Remembered only for an accepted name: "/work/out/Sender" makes the next panel open in
    // "/work/out", while a cancelled panel changes nothing.
    saveFolder_ = QFileInfo(path).absolutePath();
    return path.toStdString();
}

bool NewUploaderWindow::askReplace(const std::string& message)
{
    // Only the Replace code permits overwriting; any other answer keeps the existing file.
    return runAlert(message, "", "Replace", "Cancel", alertcode::Replace, alertcode::Cancel) ==
           alertcode::Replace;
}

int NewUploaderWindow::runSMTPSheet(SMTPPanelController& panel)
{
    const int answer = runSMTPPanelDialog(panel, this);
    sheetEnded();
    return answer;
}

void NewUploaderWindow::sheetEnded()
{
    // A sheet belongs to its window: when it ends, the window is the active one again and
    // its focus field takes the keys.
    if (visible_)
        activateWindow();
}

// ---- The application's definition window ----

namespace {

// What is needed to make the window on demand. The preferences are borrowed and must outlive the
// window. The guarded pointer becomes null if the window is deleted, and definitionWindow() then
// makes a new one.
struct DefinitionWindowSetup {
    XCreatorPreferences* preferences = nullptr;
    std::string defaultIconPath;
    QPointer<NewUploaderWindow> window;
};

DefinitionWindowSetup& definitionSetup()
{
    // Created on first use, so it does not depend on the order in which static objects are
    // initialised.
    static DefinitionWindowSetup setup;
    return setup;
}

} // namespace

// Must run before the window is first asked for. A later call affects only a window made after it,
// since an existing one keeps the preferences and icon path it was given.
void setUpDefinitionWindow(XCreatorPreferences& preferences, std::string defaultIconPath)
{
    auto& setup = definitionSetup();
    setup.preferences = &preferences;
    // An empty path selects the bundle's own "sendalo.icns".
    setup.defaultIconPath = defaultIconPath.empty()
                                ? Bundle::mainBundle().pathForResource("sendalo", "icns")
                                : std::move(defaultIconPath);
}

// Makes the window on the first call and returns the same one afterwards. The result is null as
// long as setUpDefinitionWindow() has not supplied preferences.
NewUploaderWindow* definitionWindow()
{
    auto& setup = definitionSetup();
    if (!setup.preferences)
        return nullptr;
    if (!setup.window)
        setup.window = new NewUploaderWindow(*setup.preferences, setup.defaultIconPath);
    return setup.window;
}

void showDefinitionWindow()
{
    if (NewUploaderWindow* window = definitionWindow())
        window->showWindow();
    else
        qWarning("The definition window has no settings record to edit.");
}

bool isDefinitionWindowVisible()
{
    // Reads the setup directly instead of calling definitionWindow(), so that asking about
    // visibility does not create the window.
    const auto& setup = definitionSetup();
    return setup.window && setup.window->isWindowVisible();
}
