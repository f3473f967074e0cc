/*
 * Compresses a byte stream: repeated strings are found through hash chains, turned into literal
 * and match tokens, and written with Huffman codes to a ByteSink. write() fills a sliding buffer
 * and encode() turns it into tokens; token() holds and counts them until buildCodes() fixes the
 * codes, and from then on passes them straight to send(). buildCodes() runs once, when the sample
 * is complete or else from finish(), so later input has to use the codes chosen then. The buffer
 * and hash tables are borrowed from the workspace, which must outlive the encoder. finish() ends
 * the stream and comes last.
 */
#include "lzh_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace stuffit {

namespace {

// A power of two, so that masking an absolute position with kWindow - 1 gives its slot in the
// chain table.
constexpr std::uint32_t kWindow = 1u << 16;
// A distance of 65536 would also wrap to 0 in the 16-bit Token::distance and turn the match into a
// literal.
constexpr std::uint32_t kMaxDistance = kWindow - 1; // the reader's window holds 64 KiB
constexpr std::uint32_t kMinMatch = 3;
// This is 32832, which still fits the 16-bit Token::value.
constexpr std::uint32_t kMaxMatch = 65 + (1u << 15) - 1; // the longest length escape
// A 3-byte match this far back costs more bits than three literals.
constexpr std::uint32_t kTooFar = 4096;
// With 327808 bytes in the buffer, encode(false) gets to 294976 or beyond, and slide() keeps 65536
// bytes before that point, so a pass frees at least 229440 bytes.
constexpr std::size_t kBufferSize = 4 * kWindow + 2 * kMaxMatch;
constexpr int kMaxHashBits = 16;
constexpr std::uint32_t kGoodMatch = 8;

// Literal/length alphabet: 256 literals, lengths 3-64 as 256-317, two escapes for longer
// lengths (10 and 15 extra bits), and the end of the stream.
constexpr int kLiteralSymbols = 321;
constexpr int kShortLengthEscape = 0x13e;
constexpr int kLongLengthEscape = 0x13f;
constexpr int kEndSymbol = 0x140;
// Offset classes: 0 and 1 are the distances 1 and 2; class n > 1 covers 2^(n-1)+1 ..
// 2^n with n-1 extra bits. 17 classes reach a distance of 65536.
constexpr int kOffsetSymbols = 17;
constexpr int kMaxCodeLength = 16;

// The fixed code that carries the code lengths, as (code, bits) with the low bit sent
// first. Symbols 0-30 set the length to 1-31, 31 marks a symbol unused, 32 and 33 step
// the length up and down, 34-36 repeat it (1-2, 3-10 and 11-74 more times).
constexpr std::uint16_t kMetaCode[37] = {
    0x5d8, 0x058, 0x040, 0x0c0, 0x000, 0x078, 0x02b, 0x014, 0x00c, 0x01c,
    0x01b, 0x00b, 0x010, 0x020, 0x038, 0x018, 0x0d8, 0xbd8, 0x180, 0x680,
    0x380, 0xf80, 0x780, 0x480, 0x080, 0x280, 0x3d8, 0xfd8, 0x7d8, 0x9d8,
    0x1d8, 0x004, 0x001, 0x002, 0x007, 0x003, 0x008};
// Matches kMetaCode index for index; putTable() sends the two together and tableCost() relies on
// the lengths, so a change to one table needs the same change in the other.
constexpr std::uint8_t kMetaBits[37] = {11, 8,  8,  8,  8,  7,  6,  5,  5,  5,  5,  6, 5,
                                        6,  7,  7,  9,  12, 10, 11, 11, 12, 12, 11, 11, 11,
                                        12, 12, 12, 12, 12, 5,  2,  2,  3,  4,  5};
constexpr int kMetaUnused = 31, kMetaUp = 32, kMetaDown = 33, kMetaRepeat1 = 34,
              kMetaRepeat3 = 35, kMetaRepeat11 = 36;

// Packs bit strings into bytes and passes them on in blocks of about 64 KiB. Destruction does not
// flush, so an encoder dropped before finish() sends nothing more to the sink.
class BitWriter {
public:
    explicit BitWriter(ByteSink& sink) : sink_(sink) { buffer_.reserve(kFlushAt + 16); }

    // Up to 32 bits, the lowest first.
    void put(std::uint32_t bits, int count)
    {
        // At most 7 bits are left over between calls, so 32 new ones make 39 and fit easily.
        // `bits` must have nothing set above `count`, or the excess would be mixed into the next
        // code.
        accumulator_ |= std::uint64_t(bits) << count_;
        count_ += count;
        while (count_ >= 8) {
            buffer_.push_back(static_cast<std::uint8_t>(accumulator_));
            accumulator_ >>= 8;
            count_ -= 8;
        }
        if (buffer_.size() >= kFlushAt)
            flush();
    }
    void alignAndFlush()
    {
        // The unused high bits of the accumulator are 0, so the last byte is padded with zeros.
        if (count_ > 0)
            buffer_.push_back(static_cast<std::uint8_t>(accumulator_));
        accumulator_ = 0;
        count_ = 0;
        flush();
    }
    // Counts whole bytes, including those still waiting in buffer_, but not the up to 7 bits in
    // the accumulator. After alignAndFlush() it is the exact size of the stream.
    std::uint64_t bytesOut() const { return flushed_ + buffer_.size(); }

private:
    static constexpr std::size_t kFlushAt = 64 * 1024;

    void flush()
    {
        if (buffer_.empty())
            return;
        sink_.put(buffer_.data(), buffer_.size());
        flushed_ += buffer_.size();
        buffer_.clear();
    }

    ByteSink& sink_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t accumulator_ = 0;
    int count_ = 0;
    std::uint64_t flushed_ = 0;
};

// Huffman code lengths of at most `maxLength` bits; unused symbols get 0. Too long a
// code is cured by flattening the counts and building again.
std::vector<std::uint8_t> huffmanLengths(const std::vector<std::uint64_t>& counts, int maxLength)
{
    const int n = static_cast<int>(counts.size());
    std::vector<std::uint8_t> lengths(n, 0);
    // A working copy, because flattening changes the weights while the callers still need the true
    // counts for their cost estimates.
    std::vector<std::uint64_t> weights = counts;
    std::vector<int> used;
    for (int i = 0; i < n; ++i)
        if (weights[i])
            used.push_back(i);
    if (used.empty())
        return lengths;
    // A lone symbol would be the root, at depth 0, and length 0 means unused; it gets one bit
    // instead.
    if (used.size() == 1) {
        lengths[used[0]] = 1;
        return lengths;
    }
    const int leaves = static_cast<int>(used.size());
    // Indexes below `leaves` are the leaves in order of weight; merged nodes follow in the order
    // they are made, with the root last.
    std::vector<std::uint64_t> weight(2 * leaves - 1);
    std::vector<int> parent(2 * leaves - 1);
    std::vector<int> depth(2 * leaves - 1);
    for (;;) {
        // Two queues: the leaves sorted by weight, and the merged nodes, which come out in
        // order of weight by themselves.
        std::stable_sort(used.begin(), used.end(),
                         [&](int a, int b) { return weights[a] < weights[b]; });
        for (int i = 0; i < leaves; ++i)
            weight[i] = weights[used[i]];
        int nextLeaf = 0, nextMerged = leaves, made = leaves;
        auto takeSmallest = [&] {
            // On a tie the leaf is taken before the merged node, which keeps the tree shallower.
            if (nextLeaf < leaves && (nextMerged == made || weight[nextLeaf] <= weight[nextMerged]))
                return nextLeaf++;
            return nextMerged++;
        };
        while (made < 2 * leaves - 1) {
            const int a = takeSmallest();
            const int b = takeSmallest();
            weight[made] = weight[a] + weight[b];
            parent[a] = parent[b] = made;
            ++made;
        }
        depth[made - 1] = 0;
        int longest = 0;
        // A parent has a higher index than its children, so going down from the root finds the
        // parent's depth already set. Counts 1, 1, 2 and 4 give lengths 3, 3, 2 and 1.
        for (int node = made - 2; node >= 0; --node) {
            depth[node] = depth[parent[node]] + 1;
            if (node < leaves)
                longest = std::max(longest, depth[node]);
        }
        if (longest <= maxLength) {
            for (int i = 0; i < leaves; ++i)
                lengths[used[i]] = static_cast<std::uint8_t>(depth[i]);
            return lengths;
        }
        // A weight of 1000 becomes 501 while 1 stays 1, so the weights draw together towards 1 and
        // 2 and the tree levels out until it fits. Adding 1 keeps a used symbol from dropping to
        // 0. `maxLength` must leave room for the number of symbols: 321 of them need at least 9
        // bits.
        for (int i : used)
            weights[i] = 1 + weights[i] / 2;
    }
}

// Lengths and bit patterns by symbol. A symbol of length 0 has no code and put() would write
// nothing for it, so it has to be counted before the codes are built.
struct Code {
    std::vector<std::uint8_t> lengths;
    std::vector<std::uint32_t> bits; // bit-reversed, so the first bit of the code goes first

    void assign(std::vector<std::uint8_t> newLengths)
    {
        lengths = std::move(newLengths);
        bits.assign(lengths.size(), 0);
        // Canonical: shorter codes first, and within a length by symbol.
        std::uint32_t code = 0;
        // Lengths 2, 1, 2 give symbol 1 the code 0, symbol 0 the code 10 and symbol 2 the code 11,
        // stored reversed as 0, 1 and 3. The lengths alone determine the codes, so the tables need
        // to carry nothing else.
        for (int length = 1; length <= kMaxCodeLength; ++length) {
            for (std::size_t s = 0; s < lengths.size(); ++s) {
                if (lengths[s] != length)
                    continue;
                std::uint32_t reversed = 0;
                for (int i = 0; i < length; ++i)
                    reversed |= ((code >> i) & 1u) << (length - 1 - i);
                bits[s] = reversed;
                ++code;
            }
            code <<= 1;
        }
    }
    void put(BitWriter& out, int symbol) const { out.put(bits[symbol], lengths[symbol]); }
};

struct MetaOp {
    std::uint8_t symbol;
    std::uint8_t extraBits;
    std::uint16_t extra;
};

// The meta symbols that send `lengths`. The reader starts each table at length 0.
std::vector<MetaOp> lengthTableOps(const std::vector<std::uint8_t>& lengths)
{
    std::vector<MetaOp> ops;
    const std::size_t n = lengths.size();
    // Follows the length held by the reader, with -1 after a symbol was marked unused. From -1 no
    // step up or down is used; the next real length is sent in full.
    int current = 0;
    std::size_t i = 0;
    while (i < n) {
        const int wanted = lengths[i];
        const bool same = wanted == current || (wanted == 0 && current <= 0);
        // The run starts at symbol i itself, because `current` already has its length. Lengths 0,
        // 0, 0, 5, 5, 4, 0 become: repeat 3, set 5, repeat 1, step down, unused.
        if (same) {
            std::size_t run = 1;
            while (i + run < n && lengths[i + run] == wanted)
                ++run;
            while (run > 0) {
                std::size_t take;
                // A run of 80 goes out as 74, with 63 in the 6 extra bits, and then 6, with 3 in
                // the 3 extra bits.
                if (run >= 11) {
                    take = std::min<std::size_t>(run, 74);
                    ops.push_back({kMetaRepeat11, 6, static_cast<std::uint16_t>(take - 11)});
                } else if (run >= 3) {
                    take = std::min<std::size_t>(run, 10);
                    ops.push_back({kMetaRepeat3, 3, static_cast<std::uint16_t>(take - 3)});
                } else {
                    take = run;
                    ops.push_back({kMetaRepeat1, 1, static_cast<std::uint16_t>(run - 1)});
                }
                run -= take;
                i += take;
            }
            continue;
        }
        // From 1 a step down reaches 0 in 2 bits, where the unused mark takes 5. It also leaves
        // `current` at 0 rather than -1, so a following 1 can be a step up.
        if (wanted == 0 && current == 1) {
            ops.push_back({kMetaDown, 0, 0});
            current = 0;
        } else if (wanted == 0) {
            ops.push_back({kMetaUnused, 0, 0});
            current = -1;
        } else if (current >= 0 && wanted == current + 1) {
            ops.push_back({kMetaUp, 0, 0});
            current = wanted;
        } else if (current >= 2 && wanted == current - 1) {
            ops.push_back({kMetaDown, 0, 0});
            current = wanted;
        } else {
            ops.push_back({static_cast<std::uint8_t>(wanted - 1), 0, 0});
            current = wanted;
        }
        ++i;
    }
    return ops;
}

// Adds up the same operations that putTable() sends, so the figure is exact.
std::uint64_t tableCost(const std::vector<std::uint8_t>& lengths)
{
    std::uint64_t bits = 0;
    for (const MetaOp& op : lengthTableOps(lengths))
        bits += kMetaBits[op.symbol] + op.extraBits;
    return bits;
}

void putTable(BitWriter& out, const std::vector<std::uint8_t>& lengths)
{
    for (const MetaOp& op : lengthTableOps(lengths)) {
        out.put(kMetaCode[op.symbol], kMetaBits[op.symbol]);
        if (op.extraBits)
            out.put(op.extra, op.extraBits);
    }
}

// Covers the Huffman codes alone; the extra bits of lengths and offsets are added in buildCodes()
// from extraBitsHeld.
std::uint64_t dataCost(const std::vector<std::uint64_t>& counts,
                       const std::vector<std::uint8_t>& lengths)
{
    std::uint64_t bits = 0;
    for (std::size_t s = 0; s < counts.size(); ++s)
        bits += counts[s] * lengths[s];
    return bits;
}

// Length 64 gives symbol 317, 100 gives the short escape with 35 in 10 bits, and 1089 gives the
// long one with 1024 in 15 bits. Without extra bits *extra is left untouched, so look at
// *extraBits first.
int lengthSymbol(std::uint32_t length, std::uint32_t* extra, int* extraBits)
{
    if (length <= 64) {
        *extraBits = 0;
        return 256 + static_cast<int>(length - kMinMatch);
    }
    *extra = length - 65;
    if (length <= 65 + 1023) {
        *extraBits = 10;
        return kShortLengthEscape;
    }
    *extraBits = 15;
    return kLongLengthEscape;
}

// Distance 100 gives v = 99, high = 6 and so class 7 with 99 - 64 = 35 in 6 bits. Handling 1 and 2
// separately also keeps v from being 0, for which __builtin_clz is undefined.
int offsetSymbol(std::uint32_t distance, std::uint32_t* extra, int* extraBits)
{
    if (distance <= 2) {
        *extraBits = 0;
        return static_cast<int>(distance - 1);
    }
    const std::uint32_t v = distance - 1;
    int high = 31 - __builtin_clz(v);
    *extra = v - (1u << high);
    *extraBits = high;
    return high + 1;
}

// Kept to four bytes because a sample without matches holds one token for each input byte.
struct Token {
    std::uint16_t value;    // the literal byte, or the match length
    std::uint16_t distance; // 0 for a literal
};

struct Match {
    std::uint32_t length = 0;
    std::uint32_t distance = 0;
};

} // namespace

// A larger sample fits the codes to more of the input but holds more tokens in memory. With
// lazyBelow at 0, level 1 skips the second search in encode().
LzhSettings lzhSettingsForLevel(int level)
{
    switch (level) {
    case 1:
        return {8, 32, 0, 256 * 1024};
    case -2:
        return {512, 2048, 2048, 4 * 1024 * 1024};
    default:
        return {64, 128, 32, 1024 * 1024};
    }
}

// `buffer` and `chain` keep their size and old contents between forks; `head` is sized and cleared
// by each encoder.
struct LzhWorkspace::Tables {
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kBufferSize);
    std::vector<std::uint32_t> head;
    std::vector<std::uint32_t> chain = std::vector<std::uint32_t>(kWindow);
};

// Defined here because Tables is incomplete in the header, and unique_ptr needs the full type to
// delete it.
LzhWorkspace::LzhWorkspace() : tables_(std::make_unique<Tables>()) {}
LzhWorkspace::~LzhWorkspace() = default;

namespace {

// Fewer hash chains for small inputs, where clearing the table would cost more than the
// search.
int hashBitsFor(std::uint64_t size)
{
    // 100000 bytes give 15 bits, as 2^16 is below that size and 2^17 is not. The hint affects
    // speed and match choice; a wrong one still gives a valid stream.
    int bits = 10;
    while (bits < kMaxHashBits && (std::uint64_t(1) << (bits + 2)) < size)
        ++bits;
    return bits;
}

} // namespace

// State of one stream. Indexes into `buffer` shift when slide() runs, while absolute positions,
// base plus index, do not; the hash tables hold absolute ones and so survive a slide unchanged.
struct LzhEncoder::Impl {
    Impl(const LzhSettings& s, ByteSink& sink, LzhWorkspace::Tables& tables, std::uint64_t sizeHint)
        : settings(s), out(sink), buffer(tables.buffer), head(tables.head), chain(tables.chain),
          hashBits(hashBitsFor(sizeHint)), firstCounts(kLiteralSymbols, 0),
          secondCounts(kLiteralSymbols, 0), offsetCounts(kOffsetSymbols, 0)
    {
        // Chains need no clearing: only positions of this input are ever reached from the
        // heads.
        head.assign(std::size_t(1) << hashBits, 0);
    }

    LzhSettings settings;
    BitWriter out;

    // Input: buffer[0] is input byte `base`; `position` is the next byte to encode.
    std::vector<std::uint8_t>& buffer;
    std::uint64_t base = 0;
    std::size_t end = 0;
    std::size_t position = 0;
    // Hash chains over absolute positions + 1 (0 = none).
    std::vector<std::uint32_t>& head;
    // Indexed by absolute position modulo the window; a slot leads to the previous position with
    // the same hash.
    std::vector<std::uint32_t>& chain;
    int hashBits;
    // Does not outlast a call of encode(): it is set only when position + 1 is below the limit, so
    // the loop runs again and uses it.
    bool havePending = false; // a match already found for `position` (lazy matching)
    Match pending;

    // Until the codes are built, tokens are held and counted.
    bool codesBuilt = false;
    bool notWorthIt = false;
    std::vector<Token> held;
    std::vector<std::uint64_t> firstCounts, secondCounts, offsetCounts;
    std::uint64_t extraBitsHeld = 0;
    // When the held tokens are sent, sendAfterMatch goes through the same contexts that were
    // counted here, so token() and send() must switch by the same rule.
    bool countAfterMatch = false; // the context of the next token while counting
    bool sendAfterMatch = false;  // the context of the next token while sending
    Code first, second, offsets;

    // Keeps the top hashBits of the product. Different byte triples can share a value, so find()
    // still compares the bytes.
    std::uint32_t hashAt(std::size_t p) const
    {
        const std::uint32_t v = std::uint32_t(buffer[p]) << 16 | std::uint32_t(buffer[p + 1]) << 8 |
                                buffer[p + 2];
        return (v * 2654435761u) >> (32 - hashBits);
    }

    void insert(std::size_t p)
    {
        if (p + 2 >= end)
            return;
        const std::uint32_t h = hashAt(p);
        const std::uint64_t absolute = base + p;
        // The old head must be saved before it is replaced, or the chain would be lost. The slot
        // overwritten belonged to the position 65536 back, which is already out of reach.
        chain[absolute & (kWindow - 1)] = head[h];
        head[h] = static_cast<std::uint32_t>(absolute + 1);
    }

    // The strings may overlap: at distance 1, a run of equal bytes is compared with itself one
    // byte on. `limit` keeps the reads inside the input.
    static std::uint32_t commonLength(const std::uint8_t* a, const std::uint8_t* b,
                                      std::uint32_t limit)
    {
        std::uint32_t n = 0;
        while (n + 8 <= limit) {
            std::uint64_t x, y;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            // On a little-endian machine the lowest differing bit lies in the first differing
            // byte; bit 17, for example, means 17 / 8 = 2 equal bytes.
            if (x != y)
                return n + static_cast<std::uint32_t>(__builtin_ctzll(x ^ y) / 8);
            n += 8;
        }
        while (n < limit && a[n] == b[n])
            ++n;
        return n;
    }

    // Walks from the newest candidate to the oldest and replaces the best only by a longer one, so
    // the nearest match of a given length wins. `maxLength` must not reach past `end`.
    Match find(std::size_t p, std::uint32_t maxLength, int maxChain) const
    {
        Match best;
        if (maxLength < kMinMatch || p + 2 >= end)
            return best;
        const std::uint64_t absolute = base + p;
        const std::uint8_t* here = buffer.data() + p;
        std::uint32_t bestLength = kMinMatch - 1;
        std::uint32_t candidate = head[hashAt(p)];
        for (int tries = maxChain; candidate && tries > 0; --tries) {
            const std::uint64_t c = candidate - 1;
            // Chains run backwards, so the rest is farther still. Beyond this distance a slot may
            // already belong to a newer position, and the bytes may have left the buffer.
            if (absolute - c > kMaxDistance)
                break;
            const std::uint8_t* there = buffer.data() + (c - base);
            // A longer match must also agree at bestLength, so this rejects most failures cheaply.
            // The index stays in range because a match of maxLength ends the search.
            if (there[bestLength] == here[bestLength] && there[0] == here[0]) {
                const std::uint32_t length = commonLength(there, here, maxLength);
                if (length > bestLength) {
                    bestLength = length;
                    best = {length, static_cast<std::uint32_t>(absolute - c)};
                    if (length >= std::uint32_t(settings.niceLength) || length == maxLength)
                        break;
                }
            }
            candidate = chain[c & (kWindow - 1)];
        }
        if (best.length == kMinMatch && best.distance > kTooFar)
            best = Match{};
        return best;
    }

    void token(Token t)
    {
        if (codesBuilt) {
            send(t);
            return;
        }
        held.push_back(t);
        auto& counts = countAfterMatch ? secondCounts : firstCounts;
        if (t.distance == 0) {
            ++counts[t.value];
            countAfterMatch = false;
            return;
        }
        std::uint32_t extra = 0;
        int extraBits = 0;
        ++counts[lengthSymbol(t.value, &extra, &extraBits)];
        extraBitsHeld += extraBits;
        ++offsetCounts[offsetSymbol(t.distance, &extra, &extraBits)];
        extraBitsHeld += extraBits;
        countAfterMatch = true;
    }

    // A match goes out as length symbol, its extra bits, offset class, its extra bits. Length 100
    // at distance 100 is the short escape, 35 in 10 bits, class 7, 35 in 6 bits.
    void send(Token t)
    {
        const Code& code = sendAfterMatch ? second : first;
        if (t.distance == 0) {
            code.put(out, t.value);
            sendAfterMatch = false;
            return;
        }
        std::uint32_t extra = 0;
        int extraBits = 0;
        code.put(out, lengthSymbol(t.value, &extra, &extraBits));
        if (extraBits)
            out.put(extra, extraBits);
        offsets.put(out, offsetSymbol(t.distance, &extra, &extraBits));
        if (extraBits)
            out.put(extra, extraBits);
        sendAfterMatch = true;
    }

    // Builds the codes from what was counted and sends them and the held tokens. Unless
    // the stream ends here, every symbol gets a code, for the input still to come.
    void buildCodes(bool endsHere, std::uint64_t inputSoFar)
    {
        // finish() sends the end symbol with the code chosen by the last token, so it is counted
        // in that same context.
        if (endsHere) {
            ++(countAfterMatch ? secondCounts : firstCounts)[kEndSymbol];
        } else {
            // A symbol not seen in the sample would get length 0 and could not be sent later; one
            // added to each count prevents that.
            for (auto* counts : {&firstCounts, &secondCounts, &offsetCounts})
                for (auto& c : *counts)
                    ++c;
        }
        auto firstLengths = huffmanLengths(firstCounts, kMaxCodeLength);
        auto secondLengths = huffmanLengths(secondCounts, kMaxCodeLength);
        std::vector<std::uint64_t> both(kLiteralSymbols);
        for (int s = 0; s < kLiteralSymbols; ++s)
            both[s] = firstCounts[s] + secondCounts[s];
        auto sharedLengths = huffmanLengths(both, kMaxCodeLength);
        auto offsetLengths = huffmanLengths(offsetCounts, kMaxCodeLength);

        const std::uint64_t separateBits = tableCost(firstLengths) + tableCost(secondLengths) +
                                           dataCost(firstCounts, firstLengths) +
                                           dataCost(secondCounts, secondLengths);
        // Sharing saves sending a table but fits each context less closely; on a tie the shared
        // code wins.
        const std::uint64_t sharedBits = tableCost(sharedLengths) + dataCost(both, sharedLengths);
        const bool shared = sharedBits <= separateBits;
        const std::uint64_t totalBits = 8 + std::min(sharedBits, separateBits) +
                                        tableCost(offsetLengths) +
                                        dataCost(offsetCounts, offsetLengths) + extraBitsHeld;
        // For 1000000 bytes encoded so far, an estimate of 980000 or more sets the flag. A stream
        // that ends here leaves it false, and the caller compares the final sizes.
        notWorthIt = !endsHere && totalBits / 8 >= inputSoFar - inputSoFar / 50;

        // Dynamic codes (high nibble 0), one shared literal code or two, 17 offset classes.
        out.put((shared ? 0x08u : 0x00u) | (kOffsetSymbols - 10), 8);
        if (shared) {
            first.assign(sharedLengths);
            // With a copy in `second`, send() needs no special case for the shared code.
            second = first;
            putTable(out, first.lengths);
        } else {
            first.assign(firstLengths);
            second.assign(secondLengths);
            putTable(out, first.lengths);
            putTable(out, second.lengths);
        }
        offsets.assign(offsetLengths);
        putTable(out, offsets.lengths);

        codesBuilt = true;
        for (const Token& t : held)
            send(t);
        held.clear();
        held.shrink_to_fit();
    }

    // Encodes up to where a full-length match still fits before the end of the input
    // (`final`: to the end).
    void encode(bool final)
    {
        const std::size_t limit = final ? end : (end > kMaxMatch ? end - kMaxMatch : 0);
        while (position < limit) {
            const std::uint32_t room = static_cast<std::uint32_t>(
                std::min<std::size_t>(kMaxMatch, end - position));
            Match m;
            if (havePending) {
                m = pending;
                havePending = false;
            } else {
                m = find(position, room, settings.maxChain);
            }
            if (m.length < kMinMatch) {
                token({buffer[position], 0});
                insert(position);
                ++position;
                continue;
            }
            // Done before the look at the next position, so that a match there can start right
            // here, at distance 1.
            insert(position);
            if (m.length < std::uint32_t(settings.lazyBelow) && position + 1 < limit) {
                // With a good match in hand, a short look suffices.
                const Match next = find(position + 1, room - 1,
                                        m.length >= kGoodMatch ? settings.maxChain / 4
                                                               : settings.maxChain);
                // With 4 bytes matching here and 6 at the next position, this byte goes out as a
                // literal and the longer match waits in `pending`. It may be put off in turn by a
                // still longer one.
                if (next.length > m.length) {
                    token({buffer[position], 0});
                    ++position;
                    pending = next;
                    havePending = true;
                    continue;
                }
            }
            token({static_cast<std::uint16_t>(m.length), static_cast<std::uint16_t>(m.distance)});
            // Positions inside the match go into the chains too, so that later input can match
            // from them; the first was inserted above.
            for (std::size_t p = position + 1; p < position + m.length; ++p)
                insert(p);
            position += m.length;
        }
    }

    // Drops input older than the window to make room at the end.
    void slide()
    {
        // `base` grows by what `position` loses, so their sum, the absolute position, stays the
        // same.
        const std::size_t drop = position > kWindow ? position - kWindow : 0;
        if (drop == 0)
            return;
        std::memmove(buffer.data(), buffer.data() + drop, end - drop);
        base += drop;
        end -= drop;
        position -= drop;
    }
};

LzhEncoder::LzhEncoder(const LzhSettings& settings, ByteSink& sink, LzhWorkspace& workspace,
                       std::uint64_t sizeHint)
    : impl_(std::make_unique<Impl>(settings, sink, *workspace.tables_, sizeHint))
{
}

LzhEncoder::~LzhEncoder() = default;

void LzhEncoder::write(const std::uint8_t* data, std::size_t size)
{
    Impl& s = *impl_;
    while (size > 0) {
        // Making room first guarantees that `take` is at least 1 and the loop moves on.
        if (s.end == kBufferSize) {
            s.encode(false);
            s.slide();
        }
        const std::size_t take = std::min(size, kBufferSize - s.end);
        std::memcpy(s.buffer.data() + s.end, data, take);
        s.end += take;
        data += take;
        size -= take;
        // base + end is all input received. encode(false) may leave up to 32832 bytes for later,
        // so the codes are judged against `position`, what was really encoded.
        if (!s.codesBuilt && s.base + s.end >= s.settings.sampleBytes) {
            s.encode(false);
            s.buildCodes(false, s.base + s.position);
        }
    }
}

void LzhEncoder::finish()
{
    Impl& s = *impl_;
    // An empty stream works as well: its codes hold nothing but the end symbol.
    s.encode(true);
    if (!s.codesBuilt)
        s.buildCodes(true, s.base + s.position);
    (s.sendAfterMatch ? s.second : s.first).put(s.out, kEndSymbol);
    s.out.alignAndFlush();
}

std::uint64_t LzhEncoder::bytesOut() const
{
    return impl_->out.bytesOut();
}

bool LzhEncoder::incompressible() const
{
    return impl_->notWorthIt;
}

} // namespace stuffit
