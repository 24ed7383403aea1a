#pragma once

// A small record published by one writer and read by any thread without
// locks: the writer makes the sequence odd, stores the words and makes it
// even again; a reader retries until it saw the same even sequence before
// and after its loads. Every word is an atomic, so a torn read is detected,
// never undefined. Words are stored with release and loaded with acquire
// (plain moves on x86): a reader that sees any new word then also sees the
// odd sequence that preceded it, without fences.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kelo
{

template <typename Record>
class SeqlockRecord
{
    static_assert (std::is_trivially_copyable<Record>::value, "the record is copied word by word");
    static constexpr size_t wordCount = (sizeof (Record) + 7) / 8;

public:
    SeqlockRecord() noexcept { write (Record {}); }

    SeqlockRecord (const SeqlockRecord&) = delete;
    SeqlockRecord& operator= (const SeqlockRecord&) = delete;

    // One writer at a time.
    void write (const Record& record) noexcept
    {
        uint64_t buffer[wordCount] = {};
        std::memcpy (buffer, &record, sizeof (Record));
        storeWords (buffer, wordCount);
    }

    // Stores only the words that hold the record's first usedBytes; the rest
    // keep what an earlier write left. For records whose leading count says
    // how much of a long array is valid.
    void writePrefix (const Record& record, size_t usedBytes) noexcept
    {
        const size_t n = usedBytes >= sizeof (Record) ? wordCount : (usedBytes + 7) / 8;
        uint64_t buffer[wordCount];
        buffer[n > 0 ? n - 1 : 0] = 0; // a record that ends mid-word
        std::memcpy (buffer, &record, n * 8 > sizeof (Record) ? sizeof (Record) : n * 8);
        storeWords (buffer, n);
    }

    Record read() const noexcept
    {
        uint64_t buffer[wordCount];

        for (;;)
        {
            const uint64_t before = sequence.load (std::memory_order_acquire);

            if ((before & 1u) == 0)
            {
                for (size_t i = 0; i < wordCount; ++i)
                    buffer[i] = words[i].load (std::memory_order_acquire);

                if (sequence.load (std::memory_order_relaxed) == before)
                    break;
            }
        }

        Record record;
        std::memcpy (&record, buffer, sizeof (Record));
        return record;
    }

private:
    void storeWords (const uint64_t* buffer, size_t n) noexcept
    {
        const uint64_t s = sequence.load (std::memory_order_relaxed);
        sequence.store (s + 1, std::memory_order_relaxed);

        for (size_t i = 0; i < n; ++i)
            words[i].store (buffer[i], std::memory_order_release);

        sequence.store (s + 2, std::memory_order_release);
    }

    std::atomic<uint64_t> sequence { 0 };
    std::atomic<uint64_t> words[wordCount] {};
};

} // namespace kelo
