// A small in-memory table of records with named columns, shared by the Windows programs.
// The language tables are two such tables with the columns "id" and "txt".
//
// Threading: a table made with LockMode::ReaderWriter is guarded by its own recursive
// reader/writer lock; any thread may read while one thread adds or clears. Add, clear and
// destruction take the write lock, lookups by name the read lock. Code that must see a
// found record's values unchanged holds a ReadGuard across the lookup and the read.
// Without the lock the table is for one thread only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sendalo::win {

// Recursive for writers, counts nested reads per thread. A thread that already reads may
// read again even while a writer waits (else it would wait for itself). A reader may become
// the writer only while it is the sole reader and no other thread holds or awaits the
// writer role: two readers upgrading at once would each wait for the other for ever, so
// such a request is refused instead.
class ReaderWriterLock {
public:
    void lockRead();
    void unlockRead();
    // False when refused (a reader that is not the sole reader, or another writer is active).
    [[nodiscard]] bool lockWrite();
    void unlockWrite();

    // For tests and assertions: the calling thread's state.
    bool isWriter() const;
    std::size_t readerCount() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id writer_;          // empty id: no writer
    int writerDepth_ = 0;             // further write locks the writer holds
    std::map<std::thread::id, int> readers_; // thread -> nested read locks
};

enum class LockMode { None = 0, ReaderWriter = 2 };

class RecordTable {
public:
    struct Record {
        std::uint32_t number = 0; // running number within the table, 1 for the first ever added
        std::wstring name;        // empty: no name
        std::vector<std::vector<std::uint8_t>> values; // each keeps a zero byte after its data
        std::unique_ptr<RecordTable> subTable;          // for nested lookups by path
        Record* next = nullptr;
    };

    explicit RecordTable(LockMode mode = LockMode::None, bool uniqueNames = true);
    ~RecordTable();
    RecordTable(const RecordTable&) = delete;
    RecordTable& operator=(const RecordTable&) = delete;

    // Names separated by commas, semicolons or white space; a table keeps its first columns.
    void defineColumns(std::string_view list);
    const std::vector<std::string>& columns() const { return columns_; }

    // Nullptr when unique names are on and the name exists (ignoring case), or when the
    // write lock is refused.
    Record* addRecord(std::wstring_view name = {});

    // False when the column does not exist.
    bool setValue(Record& record, std::string_view column, const void* data, std::size_t length);
    bool setValue(Record& record, std::size_t column, const void* data, std::size_t length);
    // The bytes without the trailing zero; nullopt-like empty span plus false for no column.
    bool getValue(const Record& record, std::string_view column, std::span<const std::uint8_t>& out) const;
    bool getValue(const Record& record, std::size_t column, std::span<const std::uint8_t>& out) const;

    Record* first() const { return first_; }
    static Record* next(const Record& record) { return record.next; }

    // The first record named like path[0] (ignoring case); further names continue in that
    // record's sub-table.
    Record* find(std::span<const std::wstring_view> path) const;
    Record* find(std::wstring_view name) const { return find(std::span(&name, 1)); }

    // Removes every record; the counters start again from 0.
    // False when the write lock is refused (the caller reads this table itself).
    bool clear(bool forgetColumns = false);
    std::size_t count() const { return count_; }

    // Held across a multi-step read or write of a locked table; no-ops without the lock.
    class ReadGuard {
    public:
        explicit ReadGuard(const RecordTable& table);
        ~ReadGuard();
        ReadGuard(const ReadGuard&) = delete;
        ReadGuard& operator=(const ReadGuard&) = delete;
    private:
        ReaderWriterLock* lock_;
    };
    class WriteGuard {
    public:
        explicit WriteGuard(RecordTable& table);
        ~WriteGuard();
        WriteGuard(const WriteGuard&) = delete;
        WriteGuard& operator=(const WriteGuard&) = delete;
        bool held() const { return held_; }
    private:
        ReaderWriterLock* lock_;
        bool held_;
    };

private:
    int columnIndex(std::string_view name) const;
    void clearUnlocked(bool forgetColumns);

    std::unique_ptr<ReaderWriterLock> lock_; // only with LockMode::ReaderWriter
    bool uniqueNames_;
    std::vector<std::string> columns_;
    std::vector<std::unique_ptr<Record>> owned_;
    Record* first_ = nullptr;
    Record* last_ = nullptr;
    std::size_t count_ = 0;
    std::uint32_t counter_ = 0;
};

// Case-insensitive equality for the ASCII names used as keys and columns.
bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b);

} // namespace sendalo::win
