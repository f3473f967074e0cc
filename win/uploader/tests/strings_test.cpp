// The Uploader's string table read through the language tables, as its windows and the
// upload job read their messages: English and German, formatted with their arguments.
#include "uploader_strings.h"

#include "win/common/language_tables.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace sendalo::win;

namespace {

// Pairs the number under which a string is stored with the same identifier as text. The number
// loads the string resource and the text finds the row in the language tables, so the test can
// check that both lead to the same message.
struct StringId {
    UINT id;
    // Must be spelled exactly like the identifier, because it is compared with the marker in the
    // resource and used to look up the table rows.
    const wchar_t* key;
};

// Builds both members from one spelling, so number and key cannot drift apart. An argument next to
// # is not macro-expanded, so ID(IDS_ABORT) gives the key L"IDS_ABORT" even if IDS_ABORT is itself
// a macro for a number, while the plain use of the argument gives its value. Calling this through
// another macro would expand the name first and lose the text. A new string has to be added to the
// list by hand to be covered by the test that walks it.
#define ID(name) StringId{name, L## #name}
// Every identifier of the header, each with the key its marker must carry.
const StringId kAllStrings[] = {
    ID(IDS_LANG_GERMAN), ID(IDS_ABORT), ID(IDS_ABOUT_NOINFO), ID(IDS_ALREADY_RUNNING),
    ID(IDS_ARCHIVENAME_EMPTY), ID(IDS_ARCHIVENAME_ERROR), ID(IDS_ARCHIVENAME_TITLE),
    ID(IDS_ARCHIVE_CNT), ID(IDS_ARCHIVE_CNT2), ID(IDS_CANNOTCOMPRESSING_FILE),
    ID(IDS_CANNOTCOMPRESSING_FILE2), ID(IDS_CANNOTCONNECT), ID(IDS_CANNOTCONNECT_PROXY),
    ID(IDS_CANNOTCONNECT_SERVER), ID(IDS_CANNOTCREATE_ARCHIVE), ID(IDS_CANNOTLOGIN_PROXY),
    ID(IDS_CANNOT_AUTHORIZATION_LOGIN), ID(IDS_CANNOT_AUTHORIZATION_REPLY),
    ID(IDS_CANNOT_CHECKFILE), ID(IDS_CANNOT_CHECKFOLDER), ID(IDS_CANNOT_CHECKPATH),
    ID(IDS_CANNOT_CONFIRMFILE), ID(IDS_CANNOT_CREATEFOLDER), ID(IDS_CANNOT_CREATEFOLDER2),
    ID(IDS_CANNOT_DELETEFILE), ID(IDS_CANNOT_DELETEFOLDER), ID(IDS_CANNOT_OPENITEM),
    ID(IDS_CANNOT_READFILE), ID(IDS_CANNOT_UPLOADFILE), ID(IDS_CHECKAUTORIZATION),
    ID(IDS_CHECKFILE), ID(IDS_CHECKFOLDER), ID(IDS_CHECKPATH), ID(IDS_CI_ABOUT), ID(IDS_CI_C),
    ID(IDS_CI_CS), ID(IDS_CI_FILE), ID(IDS_CI_ITEMS_SEL), ID(IDS_CI_ITEM_SEL),
    ID(IDS_CI_NOTSEL), ID(IDS_CI_NOTSEL2), ID(IDS_CI_SAVE), ID(IDS_CI_SIZE),
    ID(IDS_COMMENTSNAME_EMPTY), ID(IDS_COMPRESSING_FILE), ID(IDS_COMPRESSING_FILE_P),
    ID(IDS_COMPRESS_BEST), ID(IDS_COMPRESS_DEFAULT), ID(IDS_COMPRESS_NO),
    ID(IDS_COMPRESS_SPEED), ID(IDS_CONFIRMABORT), ID(IDS_CONFIRMABORT2), ID(IDS_CONFIRMEXIT),
    ID(IDS_CONNECTING), ID(IDS_CONNECTING_PROXY), ID(IDS_CREATEFOLDER), ID(IDS_CREATE_ARCHIVE),
    ID(IDS_DELETEFILE), ID(IDS_DELETEFOLDER), ID(IDS_ERROR), ID(IDS_FIELD_APPNAME2),
    ID(IDS_FIELD_CI_EXT), ID(IDS_FILENAME_ERROR), ID(IDS_FILENAME_SCAN), ID(IDS_FILENAME_START),
    ID(IDS_FILENAME_WAITING), ID(IDS_INCORRECT_LOG_FILE_NAME), ID(IDS_INFORMATION),
    ID(IDS_LANG_ENGLISH), ID(IDS_LANG_FRENCH), ID(IDS_LANG_JAPANESE), ID(IDS_LOG_CLEAR),
    ID(IDS_LOG_DEBUG), ID(IDS_LOG_DETAILED), ID(IDS_LOG_NORMAL), ID(IDS_LOG_NOTFOUND),
    ID(IDS_MAIL_SENDFILE), ID(IDS_NAME_SCAN), ID(IDS_NAME_UPLOAD), ID(IDS_NOTINSTALL),
    ID(IDS_NOTSSL), ID(IDS_POPUPMENU_SESSION), ID(IDS_POPUPMENU_SESSIONMAIN_H),
    ID(IDS_POPUPMENU_SESSIONMAIN_V), ID(IDS_POPUPMENU_SESSION_H), ID(IDS_POPUPMENU_SESSION_V),
    ID(IDS_PROGRESS_TITLE), ID(IDS_PROP_FIELDERROR), ID(IDS_PROP_FIELDERROR_TITLE),
    ID(IDS_PROP_INVALID_PSW), ID(IDS_PROP_LOG), ID(IDS_PROP_LOG_CANNOTCREATE),
    ID(IDS_PROP_LOG_EXT), ID(IDS_PROP_LOG_FILESIZE), ID(IDS_PROP_LOG_SYMBOL),
    ID(IDS_PROP_PROXYHOST), ID(IDS_PROP_PROXYPORT), ID(IDS_PROP_SERVERNAME),
    ID(IDS_PROP_SERVERPATH), ID(IDS_PROP_SERVERPORT), ID(IDS_REMAINING_ABORTDELETE),
    ID(IDS_REMAINING_COMPRESS), ID(IDS_REMAINING_READY), ID(IDS_REMAINING_TIME),
    ID(IDS_STATUS_COMPRESSFILE), ID(IDS_CANNOTCONNECT_HIDE), ID(IDS_STATUS_CREATEARCHIVE),
    ID(IDS_STATUS_DELETE), ID(IDS_TAB_ADMIN), ID(IDS_TAB_GENERAL), ID(IDS_TAB_INSTRUCTION),
    ID(IDS_TAB_LOG), ID(IDS_TAB_PROXY), ID(IDS_TAB_SERVER), ID(IDS_TAB_COMPRESS),
    ID(IDS_TITLE_ARCHIVE), ID(IDS_TITLE_COMMENT), ID(IDS_TITLE_FILEOPEN),
    ID(IDS_TITLE_FOLDEROPEN), ID(IDS_TITLE_LOGOPEN), ID(IDS_TITLE_PROXY),
    ID(IDS_TITLE_UPLOADER_SESSION), ID(IDS_TRAY_STATUSAUTORIZATION),
    ID(IDS_TRAY_STATUSCOMPRESSION), ID(IDS_TRAY_STATUSREADY), ID(IDS_TRAY_STATUSSENDING),
    ID(IDS_UPLOADFILE), ID(IDS_UPLOAD_COMPLETED), ID(IDS_UPLOAD_COMPLETED_CHECKBOX_TEXT),
    ID(IDS_UPLOAD_COMPLETED_ERROR), ID(IDS_UPLOAD_COPYING), ID(IDS_UPLOAD_COPYING2),
    ID(IDS_UPLOAD_SPEED), ID(IDS_UPLOAD_TIME), ID(IDS_UW_TITLE), ID(IDS_VERSION),
    ID(IDS_WARNING), ID(IDS_WINDOW_ABOUT), ID(IDS_WINDOW_PREF), ID(IDS_FILENAME_SCAN2),
    ID(IDS_FIELD_MAIL_TO), ID(IDS_FIELD_MAIL_FROM), ID(IDS_FIELD_MAIL_SUBJECT),
    ID(IDS_FIELD_MAIL_HOST), ID(IDS_FIELD_MAIL_PORT), ID(IDS_BROWSE_TITLE_PATH),
    ID(IDS_BROWSE_TITLE_TEST), ID(IDS_LANG_AUTO), ID(IDS_TST_NOTDELETE), ID(IDS_TST_OK),
    ID(IDS_TST_NOTUPLOAD), ID(IDS_LOADINGFOLDERS), ID(IDS_TAB_UPLOAD), ID(IDS_TAB_FTP),
    ID(IDS_TAB_MAIL), ID(IDS_EMAIL_SEND), ID(IDS_TITLE_EMAILMESSAGE), ID(IDS_INVALIDPATH),
    ID(IDS_UPLOAD_DEF_FOLDER), ID(IDS_TITLE_EMAILSMTP), ID(IDS_MAC_FORKSAVE),
};
#undef ID

} // namespace

TEST(UploaderStrings, MessagesInEnglishAndGerman) {
    using Format = std::function<std::wstring(const LanguageTables&)>;
    // Byte counts are passed as finished text, so "1,024" keeps its comma in German too. Numbers
    // are formatted by the message itself: 50 becomes "50%" and 12.5 becomes "12.50".
    const struct {
        const char* name;
        // The messages take different numbers and types of arguments, so each row wraps its own
        // call. The tables are passed in, which lets the same call with the same arguments run
        // once for each language.
        Format format;
        const wchar_t* english;
        const wchar_t* german;
    } cases[] = {
        {"cannot connect",
         [](const LanguageTables& t) { return t.formatMessage(IDS_CANNOTCONNECT, false, L"ftp.example.com", L"!"); },
         L"Could not connect to server \"ftp.example.com\"!",
         L"Keine Verbindung zum Server \"ftp.example.com\" m\u00f6glich!"},
        {"cannot connect, server hidden",
         [](const LanguageTables& t) { return t.formatMessage(IDS_CANNOTCONNECT_HIDE, false, L"!"); },
         L"Could not connect to server!", L"Keine Verbindung zum Server m\u00f6glich!"},
        {"bytes copied",
         [](const LanguageTables& t) { return t.formatMessage(IDS_UPLOAD_COPYING, false, L"1,024", L"2,048", 50); },
         L"1,024 bytes of 2,048 bytes (50%)", L"1,024 Bytes von 2,048 Bytes (50%)"},
        {"kilobytes copied",
         [](const LanguageTables& t) { return t.formatMessage(IDS_UPLOAD_COPYING2, false, L"120,000", L"300,000", 40); },
         L"120,000 Kbytes of 300,000 Kbytes (40%)", L"120,000 KByte von 300,000 KByte (40%)"},
        {"confirm abort",
         [](const LanguageTables& t) { return t.formatMessage(IDS_CONFIRMABORT, false); },
         L"Abort upload...\nDo you want to delete files and folders already uploaded?",
         L"Upload abbrechen...\nM\u00f6chten Sie bereits hochgeladene Dateien und Ordner l\u00f6schen?"},
        {"cannot confirm file",
         [](const LanguageTables& t) { return t.formatMessage(IDS_CANNOT_CONFIRMFILE, false, L"a.txt"); },
         L"Failed to verify successful Upload of file \"a.txt\" on the server!\n"
         L"Whilst the file has been uploaded without errors, it was not possible to confirm that the "
         L"file has arrived on the server.\nIf the has not arrived, please contact the server administrator.",
         L"Das erfolgreiche Hochladen der Datei \"a.txt\" auf den Server konnte nicht best\u00e4tigt werden!\n"
         L"Die Datei wurde zwar fehlerfrei hochgeladen, es lie\u00df sich aber nicht best\u00e4tigen, dass sie "
         L"auf dem Server angekommen ist.\nFalls sie nicht angekommen ist, wenden Sie sich bitte an den "
         L"Administrator des Servers."},
        {"upload completed",
         [](const LanguageTables& t) { return t.formatMessage(IDS_UPLOAD_COMPLETED, false); },
         L"Your upload has been completed!", L"Ihr Upload ist abgeschlossen!"},
        {"cannot create folder",
         [](const LanguageTables& t) { return t.formatMessage(IDS_CANNOT_CREATEFOLDER2, false, L"Docs"); },
         L"\"Docs\"\n\nYou do not have sufficient access to create folders or the path you have entered is "
         L"invalid.\nPlease contact your administrator.\nAll of your files will be placed in the current folder.",
         L"\"Docs\"\n\nSie haben keine ausreichenden Rechte, um Ordner zu erstellen, oder der eingegebene Pfad "
         L"ist ung\u00fcltig.\nBitte wenden Sie sich an Ihren Administrator.\nAlle Ihre Dateien werden in den "
         L"aktuellen Ordner gelegt."},
        {"cannot create archive",
         [](const LanguageTables& t) {
             return t.formatMessage(IDS_CANNOTCREATE_ARCHIVE, false, L"C:\\Temp\\upl1.tmp", L"a.zip", L"!");
         },
         L"Could not create archive \"C:\\Temp\\upl1.tmp (a.zip)\"!",
         L"Das Archiv \"C:\\Temp\\upl1.tmp (a.zip)\" kann nicht erstellt werden!"},
        {"time remaining",
         [](const LanguageTables& t) { return t.formatMessage(IDS_UPLOAD_TIME, false, 3, 7); },
         L"Time remaining: 3 Min 7 Sec", L"Verbleibende Zeit: 3 Min. 7 Sek."},
        {"speed",
         [](const LanguageTables& t) { return t.formatMessage(IDS_UPLOAD_SPEED, false, 12.5); },
         L"12.50 KB per Second", L"12.50 KB pro Sekunde"},
        {"session title",
         [](const LanguageTables& t) { return t.formatMessage(IDS_TITLE_UPLOADER_SESSION, false, L"Acme Upload", 2); },
         L"Acme Upload - Session 2", L"Acme Upload - Sitzung 2"},
        {"version, two blanks",
         [](const LanguageTables& t) { return t.formatMessage(IDS_VERSION, false, L"5.1.2.55"); },
         L"Version  5.1.2.55", L"Version  5.1.2.55"},
        {"name with a separator",
         [](const LanguageTables& t) { return t.formatMessage(IDS_FILENAME_ERROR, false); },
         L"This name cannot contain character '/' or '\\'!",
         L"Dieser Name darf die Zeichen '/' und '\\' nicht enthalten!"},
        {"tray, trailing blank",
         [](const LanguageTables& t) { return t.formatMessage(IDS_TRAY_STATUSSENDING, false); },
         L"Uploading: ", L"Lade hoch: "},
    };
    // One object serves all rows, so each switch of language also has to work after the other
    // language has been in use.
    LanguageTables tables;
    for (const auto& c : cases) {
        // Must be set again for every row, because the row before left German active.
        tables.setLanguage(kDefaultLanguage);
        EXPECT_EQ(c.format(tables), c.english) << c.name;
        tables.setLanguage(kGermanLanguage);
        // A mismatch does not end the loop; the row's name in the message tells which of the texts
        // differ after a single run.
        EXPECT_EQ(c.format(tables), c.german) << c.name;
    }
}

// Follows each listed string through all the places where its text lives: the resource with its
// marker, the English table and the German table. It then translates the resource text and expects
// the matching row, so a missing row, a misspelled key or wording changed in only one place shows
// up under the string's key.
TEST(UploaderStrings, EveryStringInBothLanguages) {
    LanguageTables tables;
    // German stays active for the whole loop, so activeTable() supplies the German rows while
    // defaultTable() supplies the English ones.
    tables.setLanguage(kGermanLanguage);
    for (const StringId& s : kAllStrings) {
        const std::wstring key = s.key;
        // The language is named explicitly, so the English resource is loaded although German is
        // active.
        const std::wstring source = tables.loadString(s.id, kDefaultLanguage);
        // The stored form is the key between #@ and @#, followed by the text: for IDS_ABORT the
        // string must begin with "#@IDS_ABORT@#".
        const std::wstring marker = L"#@" + key + L"@#";
        // This check ends the test at once, because the next step cuts off as many characters as
        // the marker has. On a string shorter than the marker that cut would throw an exception,
        // and on one with another marker it would leave a meaningless rest.
        ASSERT_EQ(source.substr(0, marker.size()), marker) << key;
        const std::wstring fallback = source.substr(marker.size());
        // The text after the marker is the English table's, so a program shows the same
        // words whether or not it carries the tables.
        const std::wstring english = LanguageTables::lookup(tables.defaultTable(), key);
        // Needed besides the comparison below, which two empty texts would also satisfy.
        EXPECT_FALSE(english.empty()) << key;
        EXPECT_EQ(fallback, english) << key;
        // The German row exists and takes the same arguments in the same order; a row with
        // other conversions would be passed over and English shown instead.
        const std::wstring german = LanguageTables::lookup(tables.activeTable(), key);
        // A message without arguments has no placeholders to compare, so an empty German row would
        // pass the next check unnoticed.
        EXPECT_FALSE(german.empty()) << key;
        // The caller passes the same arguments whatever the language is, so the conversions must
        // agree in kind and order. The remaining time, for example, passes minutes and then
        // seconds, and a German text that swapped them would show the wrong figures.
        EXPECT_EQ(placeholdersOf(german), placeholdersOf(english)) << key;
        // With the marker still in front, the text must come back as the bare German row, without
        // the marker.
        EXPECT_EQ(tables.translate(source, s.id), german) << key;
        // The extra true must give the English text even while German is the active language.
        EXPECT_EQ(tables.translate(source, s.id, true), english) << key;
    }
}
