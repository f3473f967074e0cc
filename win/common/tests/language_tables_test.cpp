/*
 * Checks the language tables from the raw text format up to translated windows. The first two
 * tests feed literal texts to the parser and to placeholdersOf; the others read tables, strings
 * and dialogs from this test program's own resources, so they depend on what is linked into it.
 * kKeys is the reference list that the English and German tables are compared with. Each test
 * builds its own LanguageTables and calls setLanguage before it looks anything up, because that
 * call loads the tables.
 */
#include "win/common/language_tables.h"
#include "win/common/tests/window_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace sendalo::win;

using window_text::textOf;

namespace {

// Every key the programs' templates and messages may use, as the tables must hold them.
constexpr const wchar_t* kKeys =
    // BUTTON
    L"BUTTON_ABORT BUTTON_ABOUT BUTTON_APPLY BUTTON_BACK BUTTON_BROWSE BUTTON_CANCEL BUTTON_EXIT "
    L"BUTTON_NEXT BUTTON_NO BUTTON_OK BUTTON_YES BUTTON_TEST BUTTON_EDIT BUTTON_RESUME "
    L"BUTTON_OVERWRITE BUTTON_SKIP "
    // DLG
    L"DLG_ABOUT_COPYRIGHT DLG_ABOUT_CREDITS DLG_ABOUT_DEVELOPERS DLG_ABOUT_NAME DLG_ABOUT_TEXT "
    L"DLG_ABOUT_TITLE DLG_ABOUT_VER DLG_ADMIN_PASSWORD DLG_ADMIN_TEXT DLG_ARCHNAME_TEXT DLG_CIP_ALL "
    L"DLG_CIP_ARCHIVE DLG_CIP_CHECK DLG_CIP_SETTINGS DLG_CIP_TYPE DLG_CI_APPLY DLG_CI_COMMENT "
    L"DLG_CI_MODIFIED DLG_CI_PATH DLG_COMMENTNAME_TEXT DLG_LOG_BACKUP DLG_LOG_CLEAR DLG_LOG_FILE "
    L"DLG_LOG_KB DLG_LOG_LEVEL DLG_LOG_LIMIT DLG_LOG_SETTINGS DLG_LOG_VIEW DLG_OVERWRITE_APPLY "
    L"DLG_OVERWRITE_INFO DLG_OVERWRITE_QUESTION DLG_PROXY DLG_PROXY_AUTO DLG_PROXY_IGNORE "
    L"DLG_PROXY_LOGIN DLG_PROXY_MANUAL DLG_PROXY_PASSWORD DLG_PROXY_PORT DLG_PROXY_SAVE "
    L"DLG_PROXY_SERVER DLG_PROXY_TEXT DLG_SHELL_ALERT DLG_SHELL_ALLSHOW DLG_SHELL_CONTEXT "
    L"DLG_SHELL_FOREGROUND DLG_SHELL_INTEGRATION DLG_SHELL_INTERFACE DLG_SHELL_RUN "
    L"DLG_SHELL_SHOWBASKET DLG_SRV_LOGIN DLG_SRV_PASSWORD DLG_SRV_PATH DLG_SRV_PORT DLG_SRV_SERVER "
    L"DLG_SRV_SETTINGS DLG_SRV_TYPE DLG_UPLOAD_BYTESUPLOADED DLG_UPLOAD_CONNECTEDTO DLG_UPLOAD_FILE "
    L"DLG_UPLOAD_SPEED DLG_UPLOAD_TO DLG_UPL_CHECK DLG_UPL_CHECK_NAME DLG_UPL_COMPRESS "
    L"DLG_UPL_COMPRESS_ALL DLG_UPL_COMPRESS_CHECK DLG_UPL_COMPRESS_LEVEL DLG_UPL_LANG "
    L"DLG_UPL_LANG_INTERFACE DLG_UPL_LANG_PAGE DLG_UPL_RESUME_NAME DLG_SRV_PATH_USER "
    L"DLG_EMAIL_SETTINGS DLG_EMAIL_CHECK DLG_EMAIL_TO DLG_EMAIL_FROM DLG_EMAIL_SUBJECT "
    L"DLG_EMAIL_MESSAGE DLG_EMAIL_HOST DLG_EMAIL_PORT DLG_FTP_SETTINGS DLG_FTP_AUTO DLG_FTP_ACTIVE "
    L"DLG_FTP_PASSIVE DLG_UPL_RESOURCE_NAME DLG_EMAIL "
    // IDS
    L"IDS_LANG_GERMAN IDS_ABORT IDS_ABOUT_NOINFO IDS_ALREADY_RUNNING IDS_ARCHIVENAME_EMPTY "
    L"IDS_ARCHIVENAME_ERROR IDS_ARCHIVENAME_TITLE IDS_ARCHIVE_CNT IDS_ARCHIVE_CNT2 "
    L"IDS_CANNOTCOMPRESSING_FILE IDS_CANNOTCOMPRESSING_FILE2 IDS_CANNOTCONNECT "
    L"IDS_CANNOTCONNECT_PROXY IDS_CANNOTCONNECT_SERVER IDS_CANNOTCREATE_ARCHIVE "
    L"IDS_CANNOTLOGIN_PROXY IDS_CANNOT_AUTHORIZATION_LOGIN IDS_CANNOT_AUTHORIZATION_REPLY "
    L"IDS_CANNOT_CHECKFILE IDS_CANNOT_CHECKFOLDER IDS_CANNOT_CHECKPATH IDS_CANNOT_CONFIRMFILE "
    L"IDS_CANNOT_CREATEFOLDER IDS_CANNOT_CREATEFOLDER2 IDS_CANNOT_DELETEFILE "
    L"IDS_CANNOT_DELETEFOLDER IDS_CANNOT_OPENITEM IDS_CANNOT_READFILE IDS_CANNOT_UPLOADFILE "
    L"IDS_CHECKAUTORIZATION IDS_CHECKFILE IDS_CHECKFOLDER IDS_CHECKPATH IDS_CI_ABOUT IDS_CI_C "
    L"IDS_CI_CS IDS_CI_FILE IDS_CI_ITEMS_SEL IDS_CI_ITEM_SEL IDS_CI_NOTSEL IDS_CI_NOTSEL2 "
    L"IDS_CI_SAVE IDS_CI_SIZE IDS_COMMENTSNAME_EMPTY IDS_COMPRESSING_FILE IDS_COMPRESSING_FILE_P "
    L"IDS_COMPRESS_BEST IDS_COMPRESS_DEFAULT IDS_COMPRESS_NO IDS_COMPRESS_SPEED IDS_CONFIRMABORT "
    L"IDS_CONFIRMABORT2 IDS_CONFIRMEXIT IDS_CONNECTING IDS_CONNECTING_PROXY IDS_CREATEFOLDER "
    L"IDS_CREATE_ARCHIVE IDS_DELETEFILE IDS_DELETEFOLDER IDS_ERROR IDS_FIELD_APPNAME2 "
    L"IDS_FIELD_CI_EXT IDS_FILENAME_ERROR IDS_FILENAME_SCAN IDS_FILENAME_START "
    L"IDS_FILENAME_WAITING IDS_INCORRECT_LOG_FILE_NAME IDS_INFORMATION IDS_LANG_ENGLISH "
    L"IDS_LANG_FRENCH IDS_LANG_JAPANESE IDS_LOG_CLEAR IDS_LOG_DEBUG IDS_LOG_DETAILED IDS_LOG_NORMAL "
    L"IDS_LOG_NOTFOUND IDS_MAIL_SENDFILE IDS_NAME_SCAN IDS_NAME_UPLOAD IDS_NOTINSTALL IDS_NOTSSL "
    L"IDS_POPUPMENU_SESSION IDS_POPUPMENU_SESSIONMAIN_H IDS_POPUPMENU_SESSIONMAIN_V "
    L"IDS_POPUPMENU_SESSION_H IDS_POPUPMENU_SESSION_V IDS_PROGRESS_TITLE IDS_PROP_FIELDERROR "
    L"IDS_PROP_FIELDERROR_TITLE IDS_PROP_INVALID_PSW IDS_PROP_LOG IDS_PROP_LOG_CANNOTCREATE "
    L"IDS_PROP_LOG_EXT IDS_PROP_LOG_FILESIZE IDS_PROP_LOG_SYMBOL IDS_PROP_PROXYHOST "
    L"IDS_PROP_PROXYPORT IDS_PROP_SERVERNAME IDS_PROP_SERVERPATH IDS_PROP_SERVERPORT "
    L"IDS_REMAINING_ABORTDELETE IDS_REMAINING_COMPRESS IDS_REMAINING_READY IDS_REMAINING_TIME "
    L"IDS_STATUS_COMPRESSFILE IDS_CANNOTCONNECT_HIDE IDS_STATUS_CREATEARCHIVE IDS_STATUS_DELETE "
    L"IDS_TAB_ADMIN IDS_TAB_GENERAL IDS_TAB_INSTRUCTION IDS_TAB_LOG IDS_TAB_PROXY IDS_TAB_SERVER "
    L"IDS_TAB_COMPRESS IDS_TITLE_ARCHIVE IDS_TITLE_COMMENT IDS_TITLE_FILEOPEN IDS_TITLE_FOLDEROPEN "
    L"IDS_TITLE_LOGOPEN IDS_TITLE_PROXY IDS_TITLE_UPLOADER_SESSION IDS_TRAY_STATUSAUTORIZATION "
    L"IDS_TRAY_STATUSCOMPRESSION IDS_TRAY_STATUSREADY IDS_TRAY_STATUSSENDING IDS_UPLOADFILE "
    L"IDS_UPLOAD_COMPLETED IDS_UPLOAD_COMPLETED_CHECKBOX_TEXT IDS_UPLOAD_COMPLETED_ERROR "
    L"IDS_UPLOAD_COPYING IDS_UPLOAD_COPYING2 IDS_UPLOAD_SPEED IDS_UPLOAD_TIME IDS_UW_TITLE "
    L"IDS_VERSION IDS_WARNING IDS_WINDOW_ABOUT IDS_WINDOW_PREF IDS_FILENAME_SCAN2 "
    L"IDS_FIELD_MAIL_TO IDS_FIELD_MAIL_FROM IDS_FIELD_MAIL_SUBJECT IDS_FIELD_MAIL_HOST "
    L"IDS_FIELD_MAIL_PORT IDS_BROWSE_TITLE_PATH IDS_BROWSE_TITLE_TEST IDS_LANG_AUTO "
    L"IDS_TST_NOTDELETE IDS_TST_OK IDS_TST_NOTUPLOAD IDS_LOADINGFOLDERS IDS_TAB_UPLOAD IDS_TAB_FTP "
    L"IDS_TAB_MAIL IDS_EMAIL_SEND IDS_TITLE_EMAILMESSAGE IDS_INVALIDPATH IDS_UPLOAD_DEF_FOLDER "
    L"IDS_TITLE_EMAILSMTP IDS_MAC_FORKSAVE "
    // MENU
    L"MENU_ABOUT MENU_CHOOSE_FILE MENU_CHOOSE_FOLDER MENU_EXIT MENU_LOGS_VIEW MENU_PREFERENCES "
    // UC
    L"UC_DLG_ABOUT_NAME UC_DLG_ABOUT_TEXT UC_DLG_ABOUT_TITLE UC_DLG_HELP_ADMIN UC_DLG_HELP_TITLE "
    L"UC_DLG_INSTALL_STATUS UC_DLG_INSTALL_TITLE UC_DLG_LANGUAGE_CHOOSE UC_DLG_LANGUAGE_TITLE "
    L"UC_DLG_LICENSE UC_DLG_LICENSE_ACCEPT UC_DLG_LICENSE_NOACCEPT UC_DLG_LICENSE_TITLE "
    L"UC_DLG_MAIN_FIELD UC_DLG_MAIN_TITLE UC_DLG_PROXY_SETTINGS UC_DLG_TITLE UC_DLG_TITLE_SMALL "
    L"UC_DLG_UPL_ADMIN UC_DLG_UPL_ADMIN_PSW UC_DLG_UPL_APP UC_DLG_UPL_APP_BASKET "
    L"UC_DLG_UPL_APP_HIDE UC_DLG_UPL_APP_ICON UC_DLG_UPL_APP_ICON_BROWSE UC_DLG_UPL_APP_ICON_CLEAR "
    L"UC_DLG_UPL_APP_NAME UC_DLG_UPL_COMPRESS_LEVEL UC_DLG_UPL_SETTINGS UC_IDS_BUTTON_GENERATE "
    L"UC_IDS_CHOOSE_FOLDER UC_IDS_CREATE_ERROR UC_IDS_CREATE_OK UC_IDS_EXIT UC_IDS_FIELD_APPNAME "
    L"UC_IDS_FIELD_DOMAIN UC_IDS_FIELD_DOMAIN2 UC_IDS_FIELD_LOGIN UC_IDS_FIELD_PASSWORD "
    L"UC_IDS_FIELD_PROXYHOST UC_IDS_FIELD_PROXYPORT UC_IDS_FIELD_SERVERTYPE UC_IDS_FOLDER_BROWSE "
    L"UC_IDS_ICON_NOTLOAD UC_IDS_MENU_LANG UC_IDS_PROGRESS_COMPRESS UC_IDS_PROGRESS_DELETE "
    L"UC_IDS_PROGRESS_UNPACKING UC_IDS_PROGRESS_UPDATE UC_IDS_CANCEL UC_DLG_UPL_APP_PLATFORM "
    L"UC_IDC_INTERFACE_TITLE UC_DLG_UPL_COMPRESS_TYPE UC_BROWSE_TITLE UC_BROWSE_TEXT "
    L"UC_BROWSE_FOLDER UC_BROWSE_MAKE "
    // UI
    L"UI_DLG_ABOUT_NAME UI_DLG_ABOUT_TEXT UI_DLG_ABOUT_TITLE UI_DLG_COMPLETE_BOLD "
    L"UI_DLG_COMPLETE_TEXT UI_DLG_COPY_TEXT UI_DLG_FOLDER_BROWSE UI_DLG_FOLDER_INFO "
    L"UI_DLG_FOLDER_PATH UI_DLG_FOLDER_SPACE_A UI_DLG_FOLDER_SPACE_R UI_DLG_FOLDER_TEXT "
    L"UI_DLG_MAIN_TITLE UI_DLG_NOTCOMPLETE_BOLD UI_DLG_NOTCOMPLETE_TEXT UI_DLG_READY_INFO "
    L"UI_DLG_READY_TEXT UI_DLG_SETTINGS_DESKTOP UI_DLG_SETTINGS_DESKTOP_ALLUSER "
    L"UI_DLG_SETTINGS_DESKTOP_CURRENTUSER UI_DLG_SETTINGS_DESKTOP_GROUP "
    L"UI_DLG_SETTINGS_DESKTOP_ICON UI_DLG_SETTINGS_SHELL UI_DLG_SETTINGS_TEXT UI_DLG_WELCOM_BOLD "
    L"UI_DLG_WELCOM_INFO UI_DLG_WELCOM_TEXT UI_IDS_ALREADY_EXISTS UI_IDS_BROWSEPATH_FOLDERS "
    L"UI_IDS_BROWSEPATH_LENGTH UI_IDS_BUTTON_FINISH UI_IDS_BUTTON_INSTALL UI_IDS_CHOOSE_FOLDER "
    L"UI_IDS_CHOOSE_FOLDER_TITLE UI_IDS_DIRECTORY UI_IDS_DIRECTORY_TEXT UI_IDS_ERROR_COPY "
    L"UI_IDS_ERROR_FOLDER UI_IDS_ERROR_GROUP UI_IDS_ERROR_ICON UI_IDS_INSTALL_TEXT "
    L"UI_IDS_LICENSE_AGREEMENT UI_IDS_LICENSE_TEXT UI_IDS_NOTCANCEL UI_IDS_OLDSETTINGS "
    L"UI_IDS_PROGRESS_COPY UI_IDS_QUIT UI_IDS_READY UI_IDS_READY_TEXT UI_IDS_SETTINGS "
    L"UI_IDS_SETTINGS_TEXT "
    // IDC
    L"IDC_EMAIL_MESSAGE";

std::vector<std::wstring> listedKeys() {
    // Keys are split at white space, and the literals of kKeys are joined without any separator.
    // The space at the end of each line is therefore needed: without it BUTTON_SKIP and
    // DLG_ABOUT_COPYRIGHT would become one key, and the count checked below would drop to 377.
    std::wistringstream in(kKeys);
    std::vector<std::wstring> keys;
    for (std::wstring key; in >> key;) keys.push_back(key);
    return keys;
}

// Keeps the table's order and any repeated key, as the comparisons below need both. It walks the
// list without a lock, so the table must not be changing meanwhile.
std::vector<std::wstring> keysOf(const RecordTable& table) {
    std::vector<std::wstring> keys;
    for (auto* r = table.first(); r; r = RecordTable::next(*r)) keys.push_back(r->name);
    return keys;
}

} // namespace

// Each case gives the bytes of a table and the rows expected from it, in order. The number before
// a key is not part of the result, and it need not start at 1 or run on: 8 and 145 both open a
// table here.
TEST(LanguageTableFormat, ParsesRows) {
    struct Case {
        const char* bytes;
        std::vector<std::pair<std::wstring, std::wstring>> rows;
    };
    // The byte order mark is a literal of its own because a hex escape takes in every hex digit
    // that follows: "\xBF8" would be read as one escape. In "\\n" the table holds a backslash and
    // an n, which the parser turns into a line break. The row for L has no line end after it and
    // still counts.
    const Case cases[] = {
        {"\xEF\xBB\xBF" "8. BUTTON_NEXT=\"&Next\"\r\n9. B=\"x\"\r\n", {{L"BUTTON_NEXT", L"&Next"}, {L"B", L"x"}}},
        {"1. K=\"File \"\"%ls\"\" exists.\"\r\n", {{L"K", L"File \"%ls\" exists."}}},
        {"1. K=\"Abort...\\nDelete?\"\r\n", {{L"K", L"Abort...\nDelete?"}}},
        // No opening quote: the text starts after "=".
        {"145. K=Verbinde \"\"%ls\"\"...\"\r\n2. L=\"l\"", {{L"K", L"Verbinde \"%ls\"..."}, {L"L", L"l"}}},
        {"1. K : \t\"spaced\"\r\n", {{L"K", L"spaced"}}},
        {"1. K=\"\xC3\xBC\"\r\n", {{L"K", L"\u00fc"}}},
        // A text without its closing quote ends the table and adds nothing.
        {"1. A=\"a\"\r\n2. B=\"never closed\r\n", {{L"A", L"a"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // The table arrives without columns. A record has slots only for the columns known when it
        // is added, so the parser has to define them before its first row.
        RecordTable table(LockMode::ReaderWriter, false);
        parseLanguageTable(c.bytes, table);
        std::vector<std::pair<std::wstring, std::wstring>> rows;
        // Names differ within each case, so looking a text up by name yields the row's own text.
        // Going through lookup also checks the conversion from the stored bytes back to a wide
        // string.
        for (auto* r = table.first(); r; r = RecordTable::next(*r))
            rows.emplace_back(r->name, LanguageTables::lookup(table, r->name));
        EXPECT_EQ(rows, c.rows) << c.bytes;
    }
}

// The result is what two texts must share to accept the same arguments. Flags, width and precision
// drop out, so "%-10.2f" becomes "%f". The size prefix of "%I64d" stays, and so does "*", which
// takes an argument of its own.
TEST(LanguageTableFormat, Placeholders) {
    EXPECT_EQ(placeholdersOf(L"%ls bytes of %ls bytes (%d%%)"), L"%ls%ls%d");
    EXPECT_EQ(placeholdersOf(L"%-10.2f %I64d %*d"), L"%f%I64d%*d");
    EXPECT_EQ(placeholdersOf(L"100%% plain"), L"");
}

// The tables the programs carry, read from this program's own resources.
TEST(LanguageTables, EveryKeyInEnglishAndGerman) {
    LanguageTables tables;
    tables.setLanguage(kGermanLanguage);
    const auto keys = listedKeys();
    // Guards the list itself: a lost space or a dropped key stops the test here, before the tables
    // are blamed for it.
    ASSERT_EQ(keys.size(), 378u);
    // Both tables hold exactly these keys, in one order.
    const auto english = keysOf(tables.defaultTable());
    EXPECT_EQ(keysOf(tables.activeTable()), english);
    // Multisets ignore the order but count repeats, so a key that appears twice in the table fails
    // here, where plain sets would hide it.
    EXPECT_EQ(std::multiset<std::wstring>(english.begin(), english.end()),
              std::multiset<std::wstring>(keys.begin(), keys.end()));
    for (const auto& key : keys) {
        const std::wstring en = LanguageTables::lookup(tables.defaultTable(), key);
        const std::wstring de = LanguageTables::lookup(tables.activeTable(), key);
        // lookup returns an empty string for a missing key, so these two lines catch absent texts
        // as well as blank ones.
        EXPECT_FALSE(en.empty()) << key;
        EXPECT_FALSE(de.empty()) << key;
        // Messages are formatted with one argument list whatever the language. A "%d" in one text
        // where the other has "%ls" would read an argument as the wrong type.
        EXPECT_EQ(placeholdersOf(en), placeholdersOf(de)) << key;
        // A template's default text carries the same conversions as the table's.
        EXPECT_EQ(tables.translate(L"#@" + key + L"@#" + en), de) << key;
        // The default text equals the expected answer here, so this line shows that the German
        // table is bypassed. The "(template)" texts in LookupChain tell a table's answer from the
        // text after the marker.
        EXPECT_EQ(tables.translate(L"#@" + key + L"@#" + en, 0, true), en) << key;
    }
    // Literal texts tie the tables to known content, which comparing one table with the other
    // cannot do. They include doubled quotes, a line break and "%%", the forms that parsing could
    // spoil.
    const std::pair<const wchar_t*, const wchar_t*> known[] = {
        {L"BUTTON_NEXT", L"&Next"},
        {L"DLG_OVERWRITE_INFO", L"File \"%ls\" already exists on the remote server."},
        {L"IDS_CONFIRMABORT", L"Abort upload...\nDo you want to delete files and folders already uploaded?"},
        {L"IDS_UPLOAD_COPYING", L"%ls bytes of %ls bytes (%d%%)"},
        {L"IDS_LANG_GERMAN", L"German"},
        {L"UI_IDS_QUIT", L"Are you sure you want to cancel Sendalo installation?"},
    };
    for (const auto& [key, text] : known)
        EXPECT_EQ(LanguageTables::lookup(tables.defaultTable(), key), text) << key;
    // Index 7 is the eighth record, so this pins the position as well as the presence of the key.
    EXPECT_EQ(keysOf(tables.defaultTable())[7], L"BUTTON_NEXT");
    EXPECT_EQ(LanguageTables::lookup(tables.activeTable(), L"IDS_CONNECTING_PROXY"),
              L"Verbinde mich mit dem Proxyserver \"%ls\"...");
}

// Runs one text after another through the stages of the lookup. The text after the marker differs
// from the tables' texts in the cases where a table should answer, so the result shows which stage
// supplied it.
TEST(LanguageTables, LookupChain) {
    struct Case {
        LANGID language;
        const wchar_t* text;
        UINT stringId;
        bool defaultOnly;
        const wchar_t* shown;
    };
    // In the German case with "%ls of %d" the text asks for "%ls%d". The tables' texts for that
    // key have other conversions, in English as in German, so the text after the marker wins. An
    // unknown key, an empty key, a missing marker and a half marker must all leave a readable
    // text. The lower-case key shows that case does not matter.
    const Case cases[] = {
        {kGermanLanguage, L"#@BUTTON_NEXT@#Next (template)", 0, false, L"&Weiter"},
        {kGermanLanguage, L"#@button_next@#Next (template)", 0, false, L"&Weiter"},
        {kGermanLanguage, L"#@BUTTON_NEXT@#Next (template)", 0, true, L"&Next"},
        // No French table: the default table answers.
        {kFrenchLanguage, L"#@BUTTON_NEXT@#Next (template)", 0, false, L"&Next"},
        // ... unless the text came from a string that French has.
        {kFrenchLanguage, L"#@IDS_TST_OK@#The connection works.", 101, false, L"La connexion fonctionne."},
        {kFrenchLanguage, L"#@IDS_TST_OK@#The connection works.", 101, true, L"The connection works."},
        // A text whose conversions differ is passed over.
        {kFrenchLanguage, L"#@IDS_UPLOADFILE@#Uploading %ls", 103, false, L"Uploading %ls"},
        {kGermanLanguage, L"#@IDS_UPLOADFILE@#Uploading %ls of %d", 0, false, L"Uploading %ls of %d"},
        {kGermanLanguage, L"#@NO_SUCH_KEY@#Fallback", 0, false, L"Fallback"},
        {kGermanLanguage, L"#@@#Empty key", 0, false, L"Empty key"},
        {kGermanLanguage, L"Plain text, 100%", 0, false, L"Plain text, 100%"},
        {kGermanLanguage, L"Half #@marker", 0, false, L"Half #@marker"},
        {kJapaneseLanguage, L"#@IDS_LANG_GERMAN@#?", 0, false, L"German"},
    };
    // One object serves all cases, so the order matters: the first French case follows German ones
    // and expects "&Next". It would show "&Weiter" if setLanguage left the German table in place.
    LanguageTables tables;
    for (const Case& c : cases) {
        tables.setLanguage(c.language);
        EXPECT_EQ(tables.translate(c.text, c.stringId, c.defaultOnly), c.shown)
            << c.language << " " << c.text;
    }
    EXPECT_EQ(languageForIndex(0), kDefaultLanguage);
    EXPECT_EQ(languageForIndex(1), kFrenchLanguage);
    EXPECT_EQ(languageForIndex(2), kGermanLanguage);
    EXPECT_EQ(languageForIndex(3), kJapaneseLanguage);
    // Values beyond either end of the list fall back to English, so a setting that was never valid
    // still gives a usable language.
    EXPECT_EQ(languageForIndex(7), kDefaultLanguage);
    EXPECT_EQ(languageForIndex(-1), kDefaultLanguage);
}

TEST(LanguageTables, FormatsMessages) {
    LanguageTables tables;
    tables.setLanguage(kGermanLanguage);
    // The arguments pass through an ellipsis and are not converted: each "%ls" needs a wide string
    // pointer and "%d" an int. The sizes arrive as finished text, which is why the dot in "1.024"
    // comes from the caller, and "%%" prints a single percent sign.
    EXPECT_EQ(tables.formatMessage(100, false, L"1.024", L"2.048", 50), L"1.024 Bytes von 2.048 Bytes (50%)");
    // defaultOnly gives the English text although German is still the active language.
    EXPECT_EQ(tables.formatMessage(100, true, L"1", L"2", 50), L"1 bytes of 2 bytes (50%)");
    EXPECT_EQ(tables.formatMessage(999, false), L"");
    // A message is cut to 1024 characters.
    const std::wstring longText(3000, L'x');
    // The limit counts characters without the terminator: from 3000 characters exactly the first
    // 1024 remain, and the result is cut instead of being dropped.
    EXPECT_EQ(tables.formatMessage(102, false, longText.c_str()), longText.substr(0, kMaxMessageLength));

    tables.setLanguage(kFrenchLanguage);
    EXPECT_EQ(tables.formatMessage(101, false), L"La connexion fonctionne.");
    // String 104 has no entry under 1024, so formatMessage has to go on to the active language's
    // string. With German active this text would not be found.
    EXPECT_EQ(tables.formatMessage(104, false), L"Seulement en francais"); // French only
    // One argument is passed for one "%ls". A translation with other conversions would read
    // arguments that were never given, so the English text is used.
    EXPECT_EQ(tables.formatMessage(103, false, L"a.txt"), L"Uploading a.txt");
}

namespace {

INT_PTR CALLBACK translatingDialog(HWND dialog, UINT message, WPARAM, LPARAM param) {
    // The dialog's children already exist when this message arrives, so translateWindow can reach
    // them. param holds the pointer given to CreateDialogIndirectParamW for this message alone; in
    // other messages it means something else.
    if (message == WM_INITDIALOG) {
        reinterpret_cast<const LanguageTables*>(param)->translateWindow(dialog);
        // TRUE lets the system set the keyboard focus to the first suitable control.
        return TRUE;
    }
    return FALSE;
}

// Reads by position, since separators and submenus have no useful command id. The zeroed buffer
// makes a failed read an empty string, and texts longer than 255 characters are cut.
std::wstring menuText(HMENU menu, UINT position) {
    wchar_t buffer[256] = {};
    GetMenuStringW(menu, position, buffer, 256, MF_BYPOSITION);
    return buffer;
}

} // namespace

// German chosen, a dialog that exists only in English is shown with the German texts.
TEST(LanguageTables, TranslatesDialogsAndMenus) {
    LanguageTables tables;
    tables.setLanguage(kGermanLanguage);

    // Type 5 is RT_DIALOG, and a null module means this program. LockResource returns the address
    // of the resource inside the loaded module, so equal pointers prove that loadDialog chose the
    // template of that language.
    const auto resourceOf = [](UINT id, LANGID language) {
        HRSRC found = FindResourceExW(nullptr, MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(id), language);
        return found ? LockResource(LoadResource(nullptr, found)) : nullptr;
    };
    EXPECT_EQ(tables.loadDialog(301), resourceOf(301, kGermanLanguage));
    EXPECT_EQ(tables.loadDialog(300), resourceOf(300, kDefaultLanguage));
    // With no template in German or under 1024 the result is nullptr, which a caller must check
    // before creating a dialog.
    EXPECT_EQ(tables.loadDialog(399), nullptr);

    // WM_INITDIALOG is sent before this call returns, so the texts are already replaced when the
    // checks start and no message loop is needed. tables only has to outlive the call, as the
    // dialog procedure uses its address during WM_INITDIALOG alone.
    HWND dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), tables.loadDialog(300), nullptr,
                                             translatingDialog, reinterpret_cast<LPARAM>(&tables));
    ASSERT_NE(dialog, nullptr) << GetLastError();
    // Covers the caption, a child with a German text, a child without a marker that must stay as
    // it is, and a child that ends up with its default text.
    EXPECT_EQ(textOf(dialog), L"Einstellungen");
    EXPECT_EQ(textOf(GetDlgItem(dialog, 1001)), L"&Weiter");
    EXPECT_EQ(textOf(GetDlgItem(dialog, 1002)), L"No marker here");
    EXPECT_EQ(textOf(GetDlgItem(dialog, 1003)), L"Fallback label");
    DestroyWindow(dialog);

    HMENU menu = CreateMenu();
    HMENU popup = CreatePopupMenu();
    AppendMenuW(popup, MF_STRING, 11, L"#@MENU_ABOUT@#&About");
    AppendMenuW(menu, MF_STRING, 10, L"#@MENU_EXIT@#E&xit");
    // The separator takes position 1 and has no text, so translateMenu has to step over it; the
    // checks below therefore read positions 0, 2 and 3.
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    // With MF_POPUP the id argument carries the submenu's handle. The item's own text belongs to
    // menu and is translated, while the items inside popup are not.
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), L"#@MENU_PREFERENCES@#&Preferences");
    AppendMenuW(menu, MF_STRING, 12, L"Plain");
    tables.translateMenu(menu);
    EXPECT_EQ(menuText(menu, 0), L"&Beenden");
    EXPECT_EQ(menuText(menu, 2), L"&Einstellungen...");
    EXPECT_EQ(menuText(menu, 3), L"Plain");
    EXPECT_EQ(menuText(popup, 0), L"#@MENU_ABOUT@#&About"); // submenus are their owner's job
    // DestroyMenu also destroys attached submenus, so popup must not be destroyed again.
    DestroyMenu(menu);
}

// Texts are looked up while another thread switches the language.
TEST(LanguageTables, LookupsWhileTheLanguageChanges) {
    LanguageTables tables;
    // Loads the default table before any reader starts. From then on a lookup that misses the
    // active table still finds "&Next", and "?" can appear only if the tables fail.
    tables.setLanguage(kDefaultLanguage);
    std::atomic<bool> stop{false};
    std::atomic<int> faults{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                const std::wstring shown = tables.translate(L"#@BUTTON_NEXT@#?");
                // Both texts are right, since the language may change between two lookups.
                // Anything else, "?" included, means that a reader saw a table in the middle of a
                // load.
                if (shown != L"&Next" && shown != L"&Weiter") ++faults;
            }
        });
    }
    // Even rounds choose German and odd rounds English, so each call really changes the language;
    // the last, round 99, ends on English.
    for (int round = 0; round < 100; ++round)
        tables.setLanguage(round % 2 ? kDefaultLanguage : kGermanLanguage);
    // stop has to be set before the joins, or the readers would loop for ever. No ASSERT may leave
    // the test between the start of the threads and the joins, because destroying a thread that is
    // still joinable ends the program.
    stop = true;
    for (auto& t : readers) t.join();
    // Read after the joins, so no reader can still add to the count.
    EXPECT_EQ(faults, 0);
}
