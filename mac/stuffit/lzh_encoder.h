// StuffIt compression method 13 ("LZH"): LZ77 over a 64 KiB window, with three
// canonical Huffman codes sent at the start of the fork: literals and match lengths after
// a literal, the same after a match, and offset classes.
//
// One set of codes serves a whole fork, however long. Forks are streamed, so the codes
// are built from the first `sampleBytes` of input (every symbol kept encodable when the
// fork goes on past the sample), and the tokens of the sample are held until then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace stuffit {

// Receives compressed bytes as they are made.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void put(const std::uint8_t* data, std::size_t size) = 0;
};

struct LzhSettings {
    int maxChain;            // match candidates tried per position
    int niceLength;          // a match this long ends the search
    int lazyBelow;           // a match shorter than this waits for a better one at the
                             // next position (0: take matches at once)
    std::size_t sampleBytes; // input that decides the codes
};

// Effort by engine level: 1 fastest, -2 maximum, anything else the default.
LzhSettings lzhSettingsForLevel(int level);

// The window and match tables, kept from one fork to the next: archives of many small
// files would otherwise spend their time allocating and clearing them.
class LzhWorkspace {
public:
    LzhWorkspace();
    ~LzhWorkspace();
    LzhWorkspace(const LzhWorkspace&) = delete;
    LzhWorkspace& operator=(const LzhWorkspace&) = delete;

private:
    friend class LzhEncoder;
    struct Tables;
    std::unique_ptr<Tables> tables_;
};

class LzhEncoder {
public:
    // `sizeHint`: the input's expected size, for tables to match; any size is accepted.
    // One encoder at a time may use a workspace.
    LzhEncoder(const LzhSettings& settings, ByteSink& sink, LzhWorkspace& workspace,
               std::uint64_t sizeHint);
    ~LzhEncoder();
    LzhEncoder(const LzhEncoder&) = delete;
    LzhEncoder& operator=(const LzhEncoder&) = delete;

    // Input in any pieces; at most 4 GiB - 1 bytes in all.
    void write(const std::uint8_t* data, std::size_t size);
    // Compresses what is left, ends the stream and pads it to a byte.
    void finish();

    // Bytes handed to the sink so far.
    std::uint64_t bytesOut() const;
    // Set once the codes are built, when the sample would not shrink by even 2 %:
    // the fork is better stored.
    bool incompressible() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace stuffit
