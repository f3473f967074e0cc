// Removal of one installed Uploader: its program file and log files, its shortcuts, its
// entry in the list of installed programs, its registry keys and, with the last
// installation, the shell context-menu extension. No windows here: the questions come
// through UninstallQuestions, so the program can ask with message boxes or not at all.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The installation record the installer wrote under the version key (current user).
struct InstallationRecord {
    std::optional<std::wstring> appName, pathInstall, fileName;
    std::optional<std::wstring> lnkDesktop, lnkStartMenu, lnkStartMenuGroup;
};

// The product name of a version key "SOFTWARE\Quillmoth\Sendalo\<name>\Version_5.1.2.55"
// (letter case of the fixed parts ignored); nothing for any other key, so a forged
// argument can never walk the registry outside the product.
std::optional<std::wstring> productNameOfVersionKey(const std::wstring& versionKey);

// "AppName" up to its first blank; "Uploader" when that is empty. For messages only.
std::wstring uninstallShortName(const std::wstring& appName);

// The text after the program name of a command line: "/S" (any case) followed by white
// space or the end makes the run silent; the rest, trimmed, is the version key.
struct UninstallerCommandLine {
    bool silent = false;
    std::wstring versionKey;
};
UninstallerCommandLine parseUninstallerCommandLine(const std::wstring& commandLine);

// The record's values, each UTF-16 text of at most 1024 characters (binary or string).
InstallationRecord readInstallationRecord(const std::wstring& versionKey);

// The program's own log files beside it: "<folder>\<name>.log" and its numbered backups
// "<name>.<n>.log", that exist now.
std::vector<std::wstring> programLogFiles(const std::wstring& programPath);

// Parents to remove after the installation folder: only in the default layout
// "...\Quillmoth\Sendalo\<name>", the "Sendalo" and "Quillmoth" folders; else none.
std::vector<std::wstring> defaultLayoutParents(const std::wstring& installFolder);

// Deletes the key, then its parents as long as each deletion succeeds, never above
// "SOFTWARE\Quillmoth". A key that is already gone counts as deleted.
void deleteKeyTowardsRoot(HKEY hive, const std::wstring& key);

struct UninstallQuestions {
    // "Are you sure...?" true: go on.
    std::function<bool(const std::wstring& shortName)> confirm;
    // The Uploader runs or its file is locked. true: try again.
    std::function<bool(const std::wstring& shortName)> retryWhileRunning;
};

enum class UninstallOutcome {
    removed,      // everything that was there is gone (or was attempted once)
    badKey,       // the argument is not a version key of this product
    declined,     // No to the first question
    noRecord,     // "PathInstall", "FileName" or "AppName" missing
    noProgram,    // the program file cannot be opened
    cancelled,    // Cancel while the Uploader ran or its file was locked
};

struct RemovalEnvironment {
    // The folder where "UploaderShellFTP.dll" lives; empty: the Windows system folder.
    std::wstring extensionFolder;
};

UninstallOutcome uninstall(const std::wstring& versionKey, const UninstallQuestions& questions,
                           const RemovalEnvironment& environment = {});
