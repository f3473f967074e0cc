// The uploader definition window drawn with Qt: seven tabs whose widgets are bound to the
// form model of NewUploaderController, the wizard's Previous / Next-Create / Cancel
// buttons, and the controller's questions as window-modal sheets. Widgets carry the
// controls' names as object names ("mHostName"), so tests can find them.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "creator_questions.h"
#include "new_uploader_controller.h"
#include "preferences_controller.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class XCreatorPreferences;

// What Browse and Test hand to the remote folder browser once the window's fields are
// checked and saved.
struct RemoteFolderRequest {
    QWidget* parentWindow = nullptr; // the browser's sheets attach here
    bool sendTestFile = false;       // Test: upload and delete the test file
    // Apply in the browser: the chosen folder into the destination path field.
    std::function<void(const std::string&)> setDestinationPath;
};
using RemoteFolderHook = std::function<void(const RemoteFolderRequest&)>;

class NewUploaderWindow : public QWidget, public CreatorQuestions, public PreferencesSheetWindow {
    Q_OBJECT
public:
    // The window edits `preferences`, the application's record. defaultIconPath is the
    // Creator's "sendalo.icns"; Create hands the package over to `build`, by default the
    // build progress sheet on this window.
    NewUploaderWindow(XCreatorPreferences& preferences, std::string defaultIconPath,
                      creator::PackageBuildFunction build = {},
                      QWidget* parent = nullptr);
    ~NewUploaderWindow() override;

    creator::NewUploaderController& controller() { return controller_; }

    // Shown centred and in front, the server password emptied: it is typed again before
    // every test, browse or build.
    void showWindow();
    // Shown and not closed since (closing only hides the window).
    bool isWindowVisible() const { return visible_; }

    // Browse and Test call `hook`; without one they are disabled.
    void setRemoteFolderHook(RemoteFolderHook hook);
    // The destination path field's text (the browser's Apply).
    void setDestinationPath(const std::string& path);

    // CreatorQuestions: custom alerts and the save panel as window-modal sheets.
    bool askOKCancel(const std::string& message, const std::string& information) override;
    void showInvalidValue(const std::string& message, const std::string& information) override;
    void showWarning(const std::string& message) override;
    std::optional<std::string> askSaveName(const std::string& proposedName) override;
    bool askReplace(const std::string& message) override;

    // PreferencesSheetWindow: the custom alert and the mail server sheet.
    int runAlertSheet(CustomAlertController& alert) override;
    int runSMTPSheet(SMTPPanelController& panel) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Create's build: the progress sheet runs it to its end.
    PackageBuildResult buildOnSheet(const XCreatorPreferences& record, const std::string& package);
    using TextMember = creator::TextControl creator::NewUploaderForm::*;
    using CheckMember = creator::CheckControl creator::NewUploaderForm::*;
    using PopUpMember = creator::PopUpControl creator::NewUploaderForm::*;
    using TagMember = int creator::NewUploaderForm::*;

    struct FieldBinding {
        creator::Field field;
        TextMember member;
        QLineEdit* edit;
    };
    struct CheckBinding {
        CheckMember member;
        QCheckBox* check;
    };
    struct PopUpBinding {
        PopUpMember member;
        QComboBox* popUp;
    };
    struct RadioBinding {
        TagMember member;
        QButtonGroup* group;
    };

    QWidget* buildServerTab();
    QWidget* buildUploaderTab();
    QWidget* buildFTPSettingsTab();
    QWidget* buildProxyTab();
    QWidget* buildCompressionTab();
    QWidget* buildCommentsTab();
    QWidget* buildEMailTab();

    QLineEdit* addField(creator::Field field, TextMember member, const char* name,
                        bool secure = false);
    QCheckBox* addCheckBox(const QString& title, CheckMember member, const char* name,
                           std::function<void(bool)> action);
    QComboBox* addPopUp(PopUpMember member, const char* name, std::function<void(int)> action);
    QButtonGroup* addRadioGroup(QWidget* owner, const QStringList& titles, TagMember member,
                                const char* name, QLayout* layout, std::function<void(int)> action);

    // Every widget from the controller's form.
    void refresh();
    void showIcon();
    // The keyboard focus to the field the controller chose.
    void applyFocus();
    QWidget* widgetFor(creator::Field field) const;
    creator::Field fieldFor(const QWidget* widget) const;
    // The field being edited ends editing: false (and the focus stays there) when its value
    // is refused. focusLater: while Qt is moving the focus elsewhere.
    bool endEditing(bool focusLater = false);

    void onTabChanged(int index);
    void onFocusChanged(QWidget* old, QWidget* now);
    void onPrevious();
    void onNextOrCreate();
    void onRemoteFolder(bool sendTestFile);
    void onIconBrowse();
    void onCustomSMTPServer();

    void sheetEnded();
    int runAlert(const std::string& message, const std::string& information,
                 const std::string& defaultButton, const std::string& alternateButton,
                 int defaultCode, int alternateCode);

    XCreatorPreferences& preferences_;
    creator::NewUploaderController controller_;
    SMTPPanelController smtpPanel_;
    RemoteFolderHook remoteFolder_;
    bool visible_ = false;
    bool invalidValueShown_ = false;
    creator::Field editing_ = creator::Field::None;
    QString saveFolder_;

    QTabWidget* mTabView = nullptr;
    QPushButton* mPrevious = nullptr;
    QPushButton* mCreate = nullptr;
    QPushButton* mCancel = nullptr;
    QPushButton* mPathBrowse = nullptr;
    QPushButton* mTest = nullptr;
    QLabel* mIconWell = nullptr;
    QLabel* mLanguageLabel = nullptr;
    QGroupBox* mManualProxyBox = nullptr;
    QLabel* mCompressionTypeLabel = nullptr;
    QLabel* mCompressionLevelLabel = nullptr;
    QLabel* mCommentFileTypeLabel = nullptr;
    std::vector<QLabel*> emailLabels_;
    QPlainTextEdit* mMessageBody = nullptr;
    QPushButton* mCustomSMTPServer = nullptr;

    std::vector<FieldBinding> fields_;
    std::vector<CheckBinding> checkBoxes_;
    std::vector<PopUpBinding> popUps_;
    std::vector<RadioBinding> radioGroups_;
    QButtonGroup* commentFileTypeGroup_ = nullptr;
};

// The application's one definition window (the menu's "New Uploader..." and start-up show
// it). setUpDefinitionWindow names the settings record and default icon once at start-up
// (an empty icon path: "sendalo.icns" of the main bundle's resources); the window is made
// when first shown.
void setUpDefinitionWindow(XCreatorPreferences& preferences, std::string defaultIconPath = {});
// nullptr before setUpDefinitionWindow.
NewUploaderWindow* definitionWindow();
void showDefinitionWindow();
bool isDefinitionWindowVisible();
