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

        const uint64_t s = sequence.load (std::memory_order_relaxed);
        sequence.store (s + 1, std::memory_order_relaxed);

        for (size_t i = 0; i < wordCount; ++i)
            words[i].store (buffer[i], std::memory_order_release);

        sequence.store (s + 2, std::memory_order_release);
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
    std::atomic<uint64_t> sequence { 0 };
    std::atomic<uint64_t> words[wordCount] {};
};

} // namespace kelo
