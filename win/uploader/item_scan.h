// Dropped paths into items: each path looked up, its folders walked, names made remote.
#pragma once

#include "item_list.h"
#include "session_questions.h"

#include <functional>
#include <string>

struct ScanContext {
    SessionQuestions* questions = nullptr;
    UploadProgress* progress = nullptr;
    // True when the upload has been stopped: scanning ends with 0.
    std::function<bool()> aborted;
    // Application name for the titles; server character set index of the settings.
    std::wstring applicationName;
    int charsetIndex = 0;
    // The format of a string id in the interface language, given its English one (unset:
    // English).
    std::function<std::wstring(unsigned, const std::wstring&)> text;
    bool counting = true;
    unsigned counter = 0;
};

// Scans one dropped path into `list`: 1 done, -1 the user chose to skip this path, 0 the
// scan must stop (abort chosen, upload stopped, or two items of one level with one remote
// name) and the caller discards the whole list. Surrounding double quotes are removed.
// Reparse points (junctions, symbolic links) are added as they are but never descended.
int scanPath(ItemList& list, const std::wstring& path, ScanContext& context);
