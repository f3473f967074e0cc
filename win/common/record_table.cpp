/*
 * Keeps records in the order they were added, as a linked list whose memory owned_ holds, behind
 * an optional recursive reader/writer lock. addRecord gives a record one value slot for each
 * column known at that moment, so defineColumns has to come before the first record; setValue
 * fills the slots and getValue returns views into them. Those two take no lock themselves, so a
 * caller that shares the table holds a guard around them. Clearing and destruction both end in
 * clearUnlocked.
 */
#include "win/common/record_table.h"

#include <cstring>

namespace sendalo::win {

namespace {

template <typename Char>
Char foldAscii(Char c) {
    // Folds A to Z alone, whatever the locale: "Key" equals "KEY", but "ü" and "Ü" stay different.
    return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

bool columnNamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

bool isColumnSeparator(char c) {
    return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
           c == '\v' || c == '\f';
}

} // namespace

bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

// ---- ReaderWriterLock ----

void ReaderWriterLock::lockRead() {
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    if (writer_ == me) return; // the writer reads under its write lock
    if (auto it = readers_.find(me); it != readers_.end()) {
        ++it->second; // nested: must not wait for a writer that waits for us
        return;
    }
    // A waiting writer has already set writer_, so threads that start reading now stop here and
    // cannot hold it off for ever.
    changed_.wait(lock, [&] { return writer_ == std::thread::id(); });
    readers_[me] = 1;
}

void ReaderWriterLock::unlockRead() {
    const auto me = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    // lockRead counted nothing for the writer, so nothing is taken back. A read lock taken before
    // an upgrade must therefore be released after the write lock, or its entry stays in readers_.
    if (writer_ == me) return;
    auto it = readers_.find(me);
    if (it == readers_.end()) return;
    // The entry goes only with the last nested read, so the outer read still counts.
    if (--it->second == 0) {
        readers_.erase(it);
        changed_.notify_all();
    }
}

bool ReaderWriterLock::lockWrite() {
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    if (writer_ == me) {
        ++writerDepth_;
        return true;
    }
    const bool reading = readers_.count(me) != 0;
    if (reading && (readers_.size() != 1 || writer_ != std::thread::id()))
        return false;
    changed_.wait(lock, [&] { return writer_ == std::thread::id(); });
    // Taking the role before the second wait keeps new reading threads out, so readers_.size() can
    // only fall. An upgrading thread's own entry stays in the map, hence it waits for 1 instead of
    // 0.
    writer_ = me;
    writerDepth_ = 0;
    const std::size_t ownRead = reading ? 1 : 0;
    changed_.wait(lock, [&] { return readers_.size() == ownRead; });
    return true;
}

void ReaderWriterLock::unlockWrite() {
    std::lock_guard lock(mutex_);
    if (writer_ != std::this_thread::get_id()) return;
    // The depth counts the extra locks: after two lockWrite calls it is 1, the first unlock brings
    // it to 0 and the second gives up the role.
    if (writerDepth_ > 0) {
        --writerDepth_;
        return;
    }
    writer_ = std::thread::id();
    changed_.notify_all();
}

bool ReaderWriterLock::isWriter() const {
    std::lock_guard lock(mutex_);
    return writer_ == std::this_thread::get_id();
}

// Counts threads, not locks: three nested reads of one thread count as 1, and reads begun under
// the write lock do not count.
std::size_t ReaderWriterLock::readerCount() const {
    std::lock_guard lock(mutex_);
    return readers_.size();
}

// ---- guards ----

RecordTable::ReadGuard::ReadGuard(const RecordTable& table) : lock_(table.lock_.get()) {
    if (lock_) lock_->lockRead();
}
RecordTable::ReadGuard::~ReadGuard() {
    if (lock_) lock_->unlockRead();
}

// lock_ is declared before held_, so it is already set when held_ is worked out. Without a lock
// held_ is true, and callers can treat both kinds of table alike.
RecordTable::WriteGuard::WriteGuard(RecordTable& table)
    : lock_(table.lock_.get()), held_(!lock_ || lock_->lockWrite()) {}
RecordTable::WriteGuard::~WriteGuard() {
    if (lock_ && held_) lock_->unlockWrite();
}

// ---- RecordTable ----

RecordTable::RecordTable(LockMode mode, bool uniqueNames)
    : lock_(mode == LockMode::ReaderWriter ? std::make_unique<ReaderWriterLock>() : nullptr),
      uniqueNames_(uniqueNames) {}

RecordTable::~RecordTable() {
    // Readers still inside finish before the records go.
    WriteGuard guard(*this);
    // The guard is released when this body ends, before the members are destroyed, so lock_ still
    // exists then.
    clearUnlocked(true);
}

void RecordTable::defineColumns(std::string_view list) {
    if (!columns_.empty()) return;
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && isColumnSeparator(list[i])) ++i;
        const std::size_t start = i;
        while (i < list.size() && !isColumnSeparator(list[i])) ++i;
        // Runs of separators give no empty names: "id;, txt" yields "id" and "txt".
        if (i > start) columns_.emplace_back(list.substr(start, i - start));
    }
}

int RecordTable::columnIndex(std::string_view name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columnNamesEqual(columns_[i], name)) return static_cast<int>(i);
    return -1;
}

RecordTable::Record* RecordTable::addRecord(std::wstring_view name) {
    WriteGuard guard(*this);
    if (!guard.held()) return nullptr;
    if (uniqueNames_ && !name.empty()) {
        for (Record* r = first_; r; r = r->next)
            if (equalsIgnoringCase(r->name, name)) return nullptr;
    }
    auto record = std::make_unique<Record>();
    record->number = ++counter_;
    record->name = name;
    // A lone zero byte is the empty value; getValue reports it as a span of length 0.
    record->values.assign(columns_.size(), std::vector<std::uint8_t>(1, 0));
    Record* added = record.get();
    // owned_ stores pointers, so its growth does not move the records and the returned address
    // stays valid until the table is cleared or destroyed.
    owned_.push_back(std::move(record));
    if (last_)
        last_->next = added;
    else
        first_ = added;
    last_ = added;
    ++count_;
    return added;
}

bool RecordTable::setValue(Record& record, std::size_t column, const void* data, std::size_t length) {
    if (column >= record.values.size()) return false;
    auto& value = record.values[column];
    // With an unchanged length (3 bytes of data in a buffer of 4) the bytes are overwritten in
    // place and the final zero stays. Any other length replaces the buffer, and spans from an
    // earlier getValue become invalid.
    if (value.size() == length + 1) {
        if (length) std::memcpy(value.data(), data, length);
        return true;
    }
    std::vector<std::uint8_t> fresh(length + 1, 0);
    if (length) std::memcpy(fresh.data(), data, length);
    value = std::move(fresh);
    return true;
}

bool RecordTable::setValue(Record& record, std::string_view column, const void* data,
                           std::size_t length) {
    const int index = columnIndex(column);
    return index >= 0 && setValue(record, static_cast<std::size_t>(index), data, length);
}

bool RecordTable::getValue(const Record& record, std::size_t column,
                           std::span<const std::uint8_t>& out) const {
    if (column >= record.values.size()) return false;
    const auto& value = record.values[column];
    out = std::span<const std::uint8_t>(value.data(), value.size() - 1);
    return true;
}

bool RecordTable::getValue(const Record& record, std::string_view column,
                           std::span<const std::uint8_t>& out) const {
    const int index = columnIndex(column);
    return index >= 0 && getValue(record, static_cast<std::size_t>(index), out);
}

RecordTable::Record* RecordTable::find(std::span<const std::wstring_view> path) const {
    if (path.empty()) return nullptr;
    ReadGuard guard(*this);
    for (Record* r = first_; r; r = r->next) {
        if (!equalsIgnoringCase(r->name, path.front())) continue;
        if (path.size() == 1) return r;
        // The first match decides: when it has no sub-table the search ends, even if a later
        // record has the same name.
        return r->subTable ? r->subTable->find(path.subspan(1)) : nullptr;
    }
    return nullptr;
}

bool RecordTable::clear(bool forgetColumns) {
    WriteGuard guard(*this);
    if (!guard.held()) return false;
    clearUnlocked(forgetColumns);
    return true;
}

void RecordTable::clearUnlocked(bool forgetColumns) {
    owned_.clear();
    // These pointers refer to the records just freed, so they must be reset along with them. With
    // counter_ at 0 the next record gets number 1 again.
    first_ = last_ = nullptr;
    count_ = 0;
    counter_ = 0;
    if (forgetColumns) columns_.clear();
}

} // namespace sendalo::win
