/*
 * Checks a table of records with named columns, and the lock that lets several readers or one
 * writer in. The single-threaded tests cover column definitions, values, record numbers, names and
 * sub-tables, then the counting of nested locks on one thread. The last two tests start threads:
 * one holds a read lock while another thread asks for a write, the other lets readers run against
 * a writer that keeps rebuilding the table. Values pass through two small helpers, so the tests
 * can compare plain strings.
 */
#include "win/common/record_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using sendalo::win::LockMode;
using sendalo::win::ReaderWriterLock;
using sendalo::win::RecordTable;

namespace {

// The length comes from the returned span, not from a zero byte. An unknown column gives a marker
// text, so it can't be confused with an empty value.
std::string text(const RecordTable& table, const RecordTable::Record& record, std::string_view column) {
    std::span<const std::uint8_t> bytes;
    if (!table.getValue(record, column, bytes)) return "<no column>";
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A failed ASSERT leaves only this helper; the calling test carries on with its next line.
void set(RecordTable& table, RecordTable::Record& record, std::string_view column, std::string_view value) {
    ASSERT_TRUE(table.setValue(record, column, value.data(), value.size()));
}

} // namespace

TEST(RecordTable, KeepsRecordsInOrderWithTheirValues) {
    RecordTable table;
    // Blank, comma, semicolon and tab all separate names, and a run of them such as ",;" makes no
    // empty column.
    table.defineColumns(" id,;txt\t");
    table.defineColumns("other"); // the first definition stays
    ASSERT_EQ(table.columns(), (std::vector<std::string>{"id", "txt"}));

    for (const char* id : {"one", "two", "three"}) {
        RecordTable::Record* record = table.addRecord();
        ASSERT_NE(record, nullptr);
        set(table, *record, "id", id);
        set(table, *record, "TXT", std::string("text of ") + id); // columns ignore case
    }
    std::vector<std::string> seen;
    std::vector<std::uint32_t> numbers;
    for (auto* r = table.first(); r; r = RecordTable::next(*r)) {
        seen.push_back(text(table, *r, "id") + "=" + text(table, *r, "txt"));
        numbers.push_back(r->number);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"one=text of one", "two=text of two",
                                              "three=text of three"}));
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(table.count(), 3u);

    // Same length in place, other lengths reallocated; every value keeps its zero byte.
    RecordTable::Record& first = *table.first();
    set(table, first, "id", "ONE");
    set(table, first, "id", "a longer value");
    // The text compares equal at 14 characters, so the closing zero byte checked next is not part
    // of the length that getValue reports.
    EXPECT_EQ(text(table, first, "id"), "a longer value");
    EXPECT_EQ(first.values[0].back(), 0);
    EXPECT_EQ(text(table, first, "missing"), "<no column>");
    std::span<const std::uint8_t> bytes;
    // Columns count from 0: with "id" and "txt" defined, 2 is the first index out of range.
    EXPECT_FALSE(table.getValue(first, 2, bytes));

    ASSERT_TRUE(table.clear());
    EXPECT_EQ(table.count(), 0u);
    EXPECT_EQ(table.first(), nullptr);
    EXPECT_EQ(table.addRecord()->number, 1u); // the counter starts again
}

TEST(RecordTable, UniqueNamesAndLookupByPath) {
    RecordTable table;
    table.defineColumns("txt");
    RecordTable::Record* outer = table.addRecord(L"Outer");
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(table.addRecord(L"OUTER"), nullptr); // refused in any case
    EXPECT_NE(table.addRecord(), nullptr);         // unnamed records always go in
    EXPECT_NE(table.addRecord(), nullptr);

    outer->subTable = std::make_unique<RecordTable>();
    RecordTable::Record* inner = outer->subTable->addRecord(L"Inner");
    // Each element is looked up one level deeper: "outer" in this table, then "INNER" in the
    // sub-table of the record found.
    std::wstring_view path[] = {L"outer", L"INNER"};
    EXPECT_EQ(table.find(path), inner);
    std::wstring_view missing[] = {L"outer", L"other"};
    EXPECT_EQ(table.find(missing), nullptr);
    EXPECT_EQ(table.find(L"oUtEr"), outer);

    // With false as the second argument the table accepts equal names, which the table above
    // refused.
    RecordTable duplicates(LockMode::None, false);
    RecordTable::Record* first = duplicates.addRecord(L"key");
    EXPECT_NE(duplicates.addRecord(L"KEY"), nullptr);
    EXPECT_EQ(duplicates.find(L"Key"), first); // the first of equal names wins
}

TEST(ReaderWriterLock, RecursiveWritesAndNestedReads) {
    ReaderWriterLock lock;
    ASSERT_TRUE(lock.lockWrite());
    ASSERT_TRUE(lock.lockWrite());
    lock.lockRead(); // the writer reads under its write lock
    lock.unlockRead();
    lock.unlockWrite();
    EXPECT_TRUE(lock.isWriter()); // held until as many releases as locks
    lock.unlockWrite();
    EXPECT_FALSE(lock.isWriter());

    lock.lockRead();
    lock.lockRead();
    lock.unlockRead();
    EXPECT_EQ(lock.readerCount(), 1u); // the outer read still counts
    // The sole reader may become the writer without waiting for itself.
    ASSERT_TRUE(lock.lockWrite());
    lock.unlockWrite();
    lock.unlockRead();
    EXPECT_EQ(lock.readerCount(), 0u);
}

TEST(ReaderWriterLock, UpgradeIsRefusedWhileAnotherThreadReads) {
    ReaderWriterLock lock;
    // The two flags fix the order: the other thread's read lock is held before the upgrade is
    // tried and stays until after it was refused.
    std::atomic<bool> reading{false}, done{false};
    std::thread other([&] {
        lock.lockRead();
        reading = true;
        while (!done) std::this_thread::yield();
        lock.unlockRead();
    });
    while (!reading) std::this_thread::yield();
    lock.lockRead();
    EXPECT_FALSE(lock.lockWrite()); // both upgrading would wait for each other for ever
    // The refused write needs no release of its own; only the read taken before it does.
    lock.unlockRead();
    done = true;
    other.join();
    EXPECT_TRUE(lock.lockWrite());
    lock.unlockWrite();
}

// Readers never see a writer inside, the writer never sees a reader inside, and every
// record a reader finds carries the values it was written with.
TEST(ReaderWriterLock, ConcurrentReadersAndAWriter) {
    RecordTable table(LockMode::ReaderWriter);
    table.defineColumns("id txt");
    // Both counters go up after a guard is taken and down before it is released, so seeing the
    // other side's counter above zero means the lock let both in.
    std::atomic<int> readersInside{0}, writersInside{0}, faults{0};
    std::atomic<bool> stop{false};

    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                RecordTable::ReadGuard guard(table);
                ++readersInside;
                if (writersInside != 0) ++faults;
                // Finding nothing is no fault: a reader may come in before the first round has
                // filled the table.
                if (RecordTable::Record* r = table.find(L"k7")) {
                    if (text(table, *r, "txt") != "value k7") ++faults;
                }
                // If a waiting writer held this read back, the thread would wait for the writer
                // while the writer waits for the thread's outer read, and the test would hang.
                RecordTable::ReadGuard nested(table); // a nested read while a writer may wait
                --readersInside;
            }
        });
    }
    for (int round = 0; round < 300; ++round) {
        RecordTable::WriteGuard guard(table);
        ASSERT_TRUE(guard.held());
        ++writersInside;
        if (readersInside != 0) ++faults;
        // Emptying and refilling share one guard, so no reader should meet a half-filled table.
        table.clear();
        for (int i = 0; i < 10; ++i) {
            const std::wstring name = L"k" + std::to_wstring(i);
            const std::string value = "value k" + std::to_string(i);
            RecordTable::Record* r = table.addRecord(name);
            ASSERT_NE(r, nullptr);
            table.setValue(*r, "txt", value.data(), value.size());
        }
        --writersInside;
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(faults, 0);
    // Each round starts from an empty table, so only k0 to k9 of the last round remain.
    EXPECT_EQ(table.count(), 10u);
}
