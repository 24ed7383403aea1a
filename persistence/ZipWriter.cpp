/*
 * Builds a ZIP archive in little-endian byte order. compressZipEntry takes a CRC-32 of one entry's
 * bytes and either stores them or raw-deflates them, with no writer involved. ZipWriter::add then
 * writes that entry's local header and data through the write callback and keeps a Record with its
 * offset. finish writes the central directory from those records, then the end record. position
 * counts every byte the callback accepted, and both the offsets and the 4 GiB checks are measured
 * from it, so every add must come before finish.
 */
#include "ZipWriter.h"

#include <zlib.h>

#include <algorithm>

namespace kelo
{
namespace
{

// Writes the low byte first, so 0x0814 becomes the bytes 0x14 then 0x08.
void put16 (std::string& out, uint32_t v)
{
    out += static_cast<char> (v & 0xff);
    out += static_cast<char> ((v >> 8) & 0xff);
}

// Writes the low half first, which keeps the whole 32-bit value little-endian.
void put32 (std::string& out, uint32_t v)
{
    put16 (out, v & 0xffff);
    put16 (out, v >> 16);
}

// The largest size or offset that a 32-bit ZIP field can hold.
constexpr uint64_t maxZipBytes = 0xFFFFFFFFull;

} // namespace

uint16_t zipTimeWord (const juce::Time& t) noexcept
{
    // Packs seconds into bits 0 to 4, minutes into bits 5 to 10 and hours into bits 11 to 15, so
    // 13:45:20 gives 20 + 45·32 + 13·2048 = 28084.
    return static_cast<uint16_t> (t.getSeconds() + (t.getMinutes() << 5) + (t.getHours() << 11));
}

uint16_t zipDateWord (const juce::Time& t) noexcept
{
    // The month is 0-based here, so 1 is added before it goes into bits 5 to 8, and the year is
    // counted from 1980 in bits 9 to 15.
    return static_cast<uint16_t> (t.getDayOfMonth() + ((t.getMonth() + 1) << 5) + ((t.getYear() - 1980) << 9));
}

// Being noexcept, this catches every exception (such as bad_alloc from the string) and turns it
// into false.
bool compressZipEntry (std::string name, const void* data, size_t size, int level, CompressedZipEntry& out) noexcept
{
    try
    {
        out.name = std::move (name);
        out.uncompressedSize = size;
        out.crc = 0;
        const auto* bytes = static_cast<const Bytef*> (data);
        for (size_t done = 0; done < size;)
        {
            // crc32 takes a uInt length, so the CRC is run in pieces of at most 2^30 bytes: 3 GiB
            // takes three calls.
            const auto n = static_cast<uInt> (std::min<size_t> (size - done, 1u << 30));
            out.crc = static_cast<uint32_t> (crc32 (out.crc, bytes + done, n));
            done += n;
        }
        // A level of zero or below stores the bytes unchanged.
        out.deflated = level > 0;
        if (! out.deflated)
        {
            out.data.assign (static_cast<const char*> (data), size);
            return true;
        }

        // The builder's deflater: raw stream, window 2^15, memory level 8,
        // the default strategy.
        z_stream z {};
        // Negative window bits give a raw deflate stream with no zlib header or trailer, which is
        // what ZIP method 8 holds.
        if (deflateInit2 (&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        // deflateBound is the worst-case output size, so one Z_FINISH call can finish the stream,
        // and any result other than Z_STREAM_END means failure.
        out.data.resize (deflateBound (&z, static_cast<uLong> (size)));
        z.next_in = const_cast<Bytef*> (bytes);
        z.avail_in = static_cast<uInt> (size);
        z.next_out = reinterpret_cast<Bytef*> (out.data.data());
        z.avail_out = static_cast<uInt> (out.data.size());
        const int result = deflate (&z, Z_FINISH);
        // total_out is read before deflateEnd releases the stream state.
        const auto produced = z.total_out;
        deflateEnd (&z);
        if (result != Z_STREAM_END)
            return false;
        out.data.resize (produced);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

ZipWriter::ZipWriter (std::function<bool (const void*, size_t)> w, uint16_t dosTime, uint16_t dosDate)
    : write (std::move (w)), time (dosTime), date (dosDate)
{
}

// position advances only after the callback succeeds, so it stays the file offset of the next
// byte.
bool ZipWriter::put (const std::string& bytes)
{
    if (! write (bytes.data(), bytes.size()))
        return false;
    position += bytes.size();
    return true;
}

// The fields shared by the local header and the central record, from "version needed" through the
// extra-field length: 26 bytes, with bit 11 of the flags marking the name as UTF-8 and method 8 or
// 0 for deflated or stored.
std::string ZipWriter::flagsAndSizes (const Record& r) const
{
    std::string out;
    put16 (out, 10);       // version needed
    put16 (out, 1u << 11); // UTF-8 name
    put16 (out, r.deflated ? 8 : 0);
    put16 (out, time);
    put16 (out, date);
    put32 (out, r.crc);
    put32 (out, r.compressedSize);
    put32 (out, r.uncompressedSize);
    put16 (out, static_cast<uint32_t> (r.name.size()));
    put16 (out, 0); // extra field
    return out;
}

bool ZipWriter::add (const CompressedZipEntry& entry)
{
    // The entry, its directory record and the end record must all stay
    // below 4 GiB.
    const uint64_t ahead = 30 + entry.name.size() + entry.data.size() + 46 + entry.name.size() + 22;
    // Worked example: a 10-byte name with 1000 bytes of data gives 30+10+1000+46+10+22 = 1118
    // bytes ahead. The entry counts in the end record are 16-bit, which caps records at 0xFFFF.
    if (entry.uncompressedSize > maxZipBytes || position + ahead > maxZipBytes || records.size() >= 0xFFFF)
        return false;

    // The offset is position before the local header is written, which is where a reader finds
    // that header.
    Record r { entry.name, entry.crc, static_cast<uint32_t> (entry.data.size()),
               static_cast<uint32_t> (entry.uncompressedSize), static_cast<uint32_t> (position), entry.deflated };
    std::string header;
    put32 (header, 0x04034b50);
    header += flagsAndSizes (r);
    header += entry.name;
    if (! put (header) || ! put (entry.data))
        return false;
    // The record is kept only when both writes succeeded.
    records.push_back (std::move (r));
    return true;
}

bool ZipWriter::finish()
{
    const uint64_t directoryStart = position;
    std::string directory;
    for (const auto& r : records)
    {
        put32 (directory, 0x02014b50);
        // Version made by, which comes before the shared fields in a central record.
        put16 (directory, 0x0014);
        directory += flagsAndSizes (r);
        put16 (directory, 0); // comment
        put16 (directory, 0); // disk
        put16 (directory, 0); // internal attributes
        put32 (directory, 0); // external attributes
        put32 (directory, r.offset);
        directory += r.name;
    }
    std::string end;
    put32 (end, 0x06054b50);
    // This disk's number, then the disk where the directory starts; both are 0 for a single file.
    put16 (end, 0);
    put16 (end, 0);
    // Entries on this disk, then the total number of entries; they are the same count.
    put16 (end, static_cast<uint32_t> (records.size()));
    put16 (end, static_cast<uint32_t> (records.size()));
    put32 (end, static_cast<uint32_t> (directory.size()));
    put32 (end, static_cast<uint32_t> (directoryStart));
    // Archive comment length.
    put16 (end, 0);
    // The check runs before anything is written, so a too-large directory writes nothing.
    if (directoryStart + directory.size() + end.size() > maxZipBytes)
        return false;
    return put (directory) && put (end);
}

} // namespace kelo
