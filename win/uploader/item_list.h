// The files and folders of one upload: a tree of items in the order they were dropped,
// each level keyed by the item's remote name, which is unique on its level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ItemList;

struct Item {
    std::string key;       // remote name in the server character set, "_" for what it cannot hold
    std::wstring file;     // local name
    std::wstring path;     // local folder holding the item; set on top-level items only
    std::wstring rfpath;   // path below the dropped level, set by the comments dialog
    bool dir = false;
    std::uint64_t size = 0;
    std::wstring sizeStr;  // size with "," every three digits, set by the comments dialog
    bool del = false;      // the server accepted this run's STOR/APPE or MKD for it
    bool create = false;   // folder: it exists on the server after the create step
    std::wstring cname;    // temporary zip sent in place of the file
    std::wstring comment;
    std::wstring data;     // creation date in the user's short date format
    std::wstring ciFile;   // remote name of the item's own comments file
    // Remote folder the item was stored or created in, so that a deletion after an abort
    // addresses it by that path and never walks into a parent folder.
    std::string remoteFolder;

    ItemList& children();                         // created on first use
    ItemList* childList() const { return children_.get(); }
    bool hasChildren() const;

private:
    std::unique_ptr<ItemList> children_;
    bool locked_ = false;
    friend class ItemList;
};

class ItemList {
public:
    // `locked`: guarded by its own mutex, for a list the UI thread reads while the
    // session's worker fills it; children share the mode.
    explicit ItemList(bool locked = false) : locked_(locked) {}
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;

    // nullptr when the level already holds that key (exact comparison).
    Item* add(const std::string& key);
    Item* find(const std::string& key) const;
    // Changes an item's key; false when another item of the level has the new one.
    bool rename(Item& item, const std::string& newKey);
    bool remove(const Item* item);
    void clear();

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    Item& operator[](std::size_t i) const { return *items_[i]; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    // Held while reading or changing a locked list from more than one thread.
    std::unique_lock<std::recursive_mutex> guard() const
    {
        return locked_ ? std::unique_lock(mutex_) : std::unique_lock<std::recursive_mutex>();
    }
    bool locked() const { return locked_; }

private:
    bool locked_;
    mutable std::recursive_mutex mutex_;
    std::vector<std::unique_ptr<Item>> items_;
};

// Every node of the tree (files and folders), and the sum of the file sizes.
struct TreeTotals {
    std::uint32_t items = 0;
    std::uint64_t bytes = 0;
    bool hasFiles = false;
};
TreeTotals treeTotals(const ItemList& list);

// The remote name of a local name: converted to the server character set of the settings
// index (UTF-8 for index 0), every character it cannot hold as "_".
std::string remoteNameFor(const std::wstring& localName, int charsetIndex);

// "1234567" -> "1,234,567".
std::wstring groupedSize(std::uint64_t size);
