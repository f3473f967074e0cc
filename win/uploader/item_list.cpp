/*
 * Keeps a tree of upload items in which a key occurs once per level, totals that tree, and turns
 * local names into the remote names used as keys. Each level has its own mutex, taken only in
 * locked mode, and passes that mode down through its items. An item pointer stays valid while its
 * level grows, because the vector holds owning pointers; remove and clear end it.
 */
#include "item_list.h"

#include "encodings.h"
#include "wide_text.h"

#include <algorithm>

ItemList& Item::children()
{
    if (!children_)
        children_ = std::make_unique<ItemList>(locked_);
    return *children_;
}

bool Item::hasChildren() const
{
    return children_ && !children_->empty();
}

Item* ItemList::add(const std::string& key)
{
    auto lock = guard();
    // find takes the guard a second time here, which only works because the mutex is recursive.
    if (find(key))
        return nullptr;
    auto item = std::make_unique<Item>();
    item->key = key;
    // Must be set before the first children() call, since the child list takes its mode once, at
    // construction.
    item->locked_ = locked_;
    items_.push_back(std::move(item));
    return items_.back().get();
}

Item* ItemList::find(const std::string& key) const
{
    auto lock = guard();
    for (const auto& item : items_)
        if (item->key == key)
            return item.get();
    return nullptr;
}

bool ItemList::rename(Item& item, const std::string& newKey)
{
    auto lock = guard();
    // The search goes by address, so an item of another level is refused even if its key matches.
    const auto own = std::find_if(items_.begin(), items_.end(),
                                  [&](const auto& held) { return held.get() == &item; });
    if (own == items_.end())
        return false;
    // An item may be given the key it already has: the holder is then the item itself.
    const Item* holder = find(newKey);
    if (holder && holder != &item)
        return false;
    item.key = newKey;
    return true;
}

bool ItemList::remove(const Item* item)
{
    auto lock = guard();
    const auto own = std::find_if(items_.begin(), items_.end(),
                                  [&](const auto& held) { return held.get() == item; });
    if (own == items_.end())
        return false;
    // Destroys the item with its whole subtree, so pointers into it dangle afterwards.
    items_.erase(own);
    return true;
}

void ItemList::clear()
{
    auto lock = guard();
    items_.clear();
}

namespace {

void addTotals(const ItemList& list, TreeTotals& totals)
{
    // Stays held during the recursion, so locks are taken from parent to child.
    auto lock = list.guard();
    for (const auto& item : list) {
        ++totals.items;
        if (item->dir) {
            if (const ItemList* children = item->childList())
                addTotals(*children, totals);
        } else {
            totals.bytes += item->size;
            totals.hasFiles = true;
        }
    }
}

// ISO-2022-JP switches between one-byte and two-byte sets with escape sequences; a "?" byte
// inside a two-byte character is part of that character, not a lost one.
void replaceLostCharacters(std::string& text, bool escaped)
{
    bool twoByte = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (escaped && text[i] == '\x1b' && i + 2 < text.size()) {
            // ESC $ B turns the two-byte state on and ESC ( B turns it off; the two bytes after
            // ESC are skipped unexamined.
            twoByte = text[i + 1] == '$';
            i += 2;
        } else if (text[i] == '?' && !twoByte) {
            text[i] = '_';
        }
    }
}

} // namespace

TreeTotals treeTotals(const ItemList& list)
{
    TreeTotals totals;
    addTotals(list, totals);
    return totals;
}

std::string remoteNameFor(const std::wstring& localName, int charsetIndex)
{
    std::string name = Encodings::convertFromUTF8(toUtf8(localName), charsetIndex);
    // A "?" cannot be part of a Windows file name, so every one came from the conversion.
    replaceLostCharacters(name, Encodings::encoding(charsetIndex) == 50220);
    return name;
}

std::wstring groupedSize(std::uint64_t size)
{
    std::wstring digits = std::to_wstring(size);
    std::wstring grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // For 1234567 the remaining count is 6 at i = 1 and 3 at i = 4, which gives 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += L',';
        grouped += digits[i];
    }
    return grouped;
}
