/*
 * Writes the Uploader carried in the installer's resources to a target file and brands that file
 * by editing its resources. installPayload copies the program, replaces its BIN entries with those
 * built from the settings, and passes the target to applyIcon when the payload has an icon. The
 * two resource updates are separate and must run in this order, since applyIcon opens the finished
 * file again. Failures come back as a PayloadOutcome with a text; a target already created stays
 * on disk then, so removing it is up to the caller.
 */
#include "installer_payload.h"

#include "uploader_resources.h"

#include <cstring>

namespace installer {

namespace {

// Resources are told apart by type, id and language, so a write replaces an entry only when its
// language matches too.
constexpr WORD neutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
constexpr int uploaderIconGroup = 119;

// Reads the thread's last error, so it must run before any other Windows call can change it. That
// is why the callers build the outcome first and discard the update afterwards.
PayloadOutcome fail(const std::wstring& what)
{
    return {false, what + L" (error " + std::to_wstring(GetLastError()) + L")"};
}

// The group directory as stored in a resource: 6-byte header, 14-byte entries.
constexpr std::size_t groupHeader = 6;
// Within an entry: width at 0, height at 1, colour count at 2, planes at 4, bit count at 6, size
// at 8, icon id at 12. Two entries need 6 + 2 * 14 = 34 bytes.
constexpr std::size_t groupEntry = 14;

// Low byte first, as resources store numbers: 0x0120 becomes 20 01.
void put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t get16(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

} // namespace

// Keeps the program's own icon slots, their number and ids, and fills each with the closest image
// from the icon file. Icons and group directory are committed in one update, so the file never
// holds one without the other.
PayloadOutcome applyIcon(const std::wstring& program, const Bytes& ico)
{
    std::string why;
    const auto images = parseIconFile(ico, &why);
    if (!images)
        return {false, L"the icon is damaged"};

    // Read as data only: nothing of the written program runs here.
    Bytes group;
    {
        HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        if (!module)
            return fail(L"cannot open " + program + L" as data");
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(uploaderIconGroup), MAKEINTRESOURCEW(14));
        HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
        const auto* data = loaded ? static_cast<const std::uint8_t*>(LockResource(loaded)) : nullptr;
        // Copied because the pointer is valid only while the module is loaded, and the module must
        // be freed before the same file can be updated.
        if (data)
            group.assign(data, data + SizeofResource(module, found));
        FreeLibrary(module);
    }
    // A group that was not found leaves the buffer empty and ends here as well.
    if (group.size() < groupHeader)
        return {false, L"the program has no icon group 119"};
    const std::size_t count = get16(group, 4);
    if (group.size() < groupHeader + count * groupEntry)
        return {false, L"the program's icon group 119 is cut short"};

    // FALSE keeps the resources already in the file, among them the BIN entries just written.
    HANDLE update = BeginUpdateResourceW(program.c_str(), FALSE);
    if (!update)
        return fail(L"cannot begin a resource update of " + program);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = groupHeader + i * groupEntry;
        const std::uint8_t width = group[at];
        const std::uint8_t height = group[at + 1];
        const std::uint16_t bitCount = get16(group, at + 6);
        const IconImage* chosen = nullptr;
        // The first match on size and colour depth wins, then the first on size alone, then the
        // file's first image. A 32x32 slot of 8 bits takes a 32x32 image of 32 bits when no 8-bit
        // one exists.
        for (const IconImage& image : *images)
            if (!chosen && image.width == width && image.height == height &&
                image.bitCount == bitCount)
                chosen = &image;
        for (const IconImage& image : *images)
            if (!chosen && image.width == width && image.height == height)
                chosen = &image;
        if (!chosen)
            chosen = &images->front();
        const std::uint16_t iconId = get16(group, at + 12);
        if (!UpdateResourceW(update, MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(iconId), neutral,
                             const_cast<std::uint8_t*>(ico.data() + chosen->offset), chosen->size)) {
            const PayloadOutcome outcome = fail(L"cannot write icon " + std::to_wstring(iconId));
            // TRUE drops all changes queued in this update.
            EndUpdateResourceW(update, TRUE);
            return outcome;
        }
        // The entry describes the image now under its id, so the shell picks by truth.
        group[at] = chosen->width;
        group[at + 1] = chosen->height;
        group[at + 2] = chosen->colorCount;
        group[at + 3] = 0;
        put16(group, at + 4, chosen->planes);
        put16(group, at + 6, chosen->bitCount);
        put32(group, at + 8, chosen->size);
    }
    if (!UpdateResourceW(update, MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(uploaderIconGroup), neutral,
                         group.data(), static_cast<DWORD>(group.size()))) {
        const PayloadOutcome outcome = fail(L"cannot write icon group 119");
        EndUpdateResourceW(update, TRUE);
        return outcome;
    }
    if (!EndUpdateResourceW(update, FALSE))
        return fail(L"cannot commit the icon of " + program);
    return {true, {}};
}

PayloadOutcome installPayload(HMODULE installerModule, const std::wstring& target,
                              const StartupPayload& payload, std::int32_t shellMenu,
                              const PayloadProgress& progress)
{
    auto report = [&progress](int point) {
        if (progress)
            progress(point);
    };
    report(0);
    HRSRC found = FindResourceW(installerModule, MAKEINTRESOURCEW(114), L"BIN");
    HGLOBAL loaded = found ? LoadResource(installerModule, found) : nullptr;
    const void* program = loaded ? LockResource(loaded) : nullptr;
    if (!program)
        return fail(L"the installer carries no Uploader (BIN 114)");
    const DWORD programSize = SizeofResource(installerModule, found);
    report(10);

    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail(L"cannot create " + target);
    report(15);
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, program, programSize, &written, nullptr);
    // Saved before CloseHandle, which may set an error of its own, and put back below for fail to
    // report.
    const DWORD writeError = GetLastError();
    const BOOL closed = CloseHandle(file);
    // A short write counts as a failure even when WriteFile reports success.
    if (!wrote || written != programSize || !closed) {
        SetLastError(writeError);
        return fail(L"cannot write " + target);
    }
    report(25);

    HANDLE update = BeginUpdateResourceW(target.c_str(), FALSE);
    if (!update)
        return fail(L"cannot begin a resource update of " + target);
    report(30);
    const std::vector<PayloadResource> resources = uploaderResources(payload.settings, shellMenu);
    // Twelve progress points between groups of the table, 35 to 90.
    const std::size_t perPoint = (resources.size() + 11) / 12;
    int point = 35;
    for (std::size_t i = 0; i < resources.size(); ++i) {
        // A copy, because UpdateResourceW takes a pointer to non-const data.
        PayloadResource r = resources[i];
        if (!UpdateResourceW(update, L"BIN", MAKEINTRESOURCEW(r.id), neutral, r.data.data(),
                             static_cast<DWORD>(r.data.size()))) {
            const PayloadOutcome outcome = fail(L"cannot write resource BIN " + std::to_wstring(r.id));
            EndUpdateResourceW(update, TRUE);
            return outcome;
        }
        // perPoint is rounded up so that the loop needs at most twelve points: 30 resources give
        // 41 / 12 = 3, hence ten reports, 35 to 80. An empty table never gets here, so perPoint is
        // not 0 in the division.
        if ((i + 1) % perPoint == 0 && point <= 90) {
            report(point);
            point += 5;
        }
    }
    // Reports the points the loop did not reach, 85 and 90 in that example.
    for (; point <= 90; point += 5)
        report(point);
    // The changes reach the file only here, and applyIcon can begin its own update only after this
    // one has ended.
    if (!EndUpdateResourceW(update, FALSE))
        return fail(L"cannot commit the resources of " + target);
    report(95);
    PayloadOutcome outcome{true, {}};
    if (payload.icon)
        outcome = applyIcon(target, *payload.icon);
    // Marks the end of the steps, not success; the outcome still carries a failure from applyIcon.
    report(100);
    return outcome;
}

} // namespace installer
