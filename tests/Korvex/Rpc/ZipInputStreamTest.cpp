// The zip download reader over archives built in memory: entry kinds and their order, the spill of
// large MIME entries, the checks that keep a damaged entry from being handed over, malformed
// headers, and a bounded fuzz over mutated archives.
#include <windows.h>
#include <objidl.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Rpc/ZipInputStream.h"
#include "TestSeed.h"

namespace Korvex::Test {
namespace zip_input_stream_test {

using Rpc::ZipEntry;
using Rpc::ZipInputStream;

// Builds zip archives byte by byte in memory, has ZipInputStream read them and compares what comes
// out with what went in. ZipBuilder writes the entries with the little-endian Put16 and Put32, and
// BytesStream serves the finished bytes, in small pieces if asked. Walk drains the reader into
// Delivered copies and fetches its final error text, so most tests only compare lists. Damage is
// made through ZipOptions, by hand-written headers or by changing finished bytes. Several tests
// also count temporary files before and after, to see that none stays behind.
void Put16(std::string &out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// The low half goes first, so 0x04034B50 is written as the bytes 50 4B 03 04, which read "PK" and
// then 3 and 4.
void Put32(std::string &out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

uint32_t Crc(const std::string &data)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
}

std::string RawDeflate(const std::string &data)
{
    // Zeroed allocator members make zlib use its own default allocation functions.
    z_stream z{};
    // Negative window bits ask for a bare deflate stream without zlib's header and checksum, which
    // is the form a zip entry holds.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so the single deflate call with Z_FINISH below can
    // complete and needs no loop.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Cuts the buffer from its worst-case size to the bytes really written.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// How the builder writes one entry.
struct ZipOptions {
    bool deflate = false;
    bool descriptor = false;  // deflated only: sizes and CRC after the data
    uint32_t crcDelta = 0;    // added to the recorded CRC
    // Written between the name and the data, with its length in the header.
    std::string extra;
    // 0xFFFF means that the number follows from `deflate`. Zero could not serve for that, because
    // it is the real number for stored data and one test forces it onto deflated data.
    unsigned method = 0xFFFF;  // another method number than the data's
    uint32_t descriptorSignature = 0x08074B50;
};

// A zip archive written front to back as the server writes it.
class ZipBuilder {
public:
    using Options = ZipOptions;

    // Appends one local header with its data and returns the builder for chaining. The reader
    // takes the fields by position, so the order of the writes below is the format itself.
    ZipBuilder &Add(const std::string &name, const std::string &data, const Options &options = {})
    {
        const std::string body = options.deflate ? RawDeflate(data) : data;
        // The delta changes the recorded checksum only and leaves the data whole, so nothing but
        // the CRC check can notice it.
        const uint32_t crc = Crc(data) + options.crcDelta;
        // Flag bit 3 announces a descriptor after the data. It is set for deflated entries only;
        // `descriptor` on a stored entry has no effect.
        const unsigned flags = options.deflate && options.descriptor ? 8 : 0;
        Put32(m_out, 0x04034B50);
        Put16(m_out, 20);
        Put16(m_out, flags);
        Put16(m_out, options.method != 0xFFFF ? options.method : (options.deflate ? 8 : 0));
        // A fixed time and date keep the archive the same on every run.
        Put16(m_out, 0x6000);
        Put16(m_out, 0x5A21);
        // With a descriptor, the CRC and both sizes are zero here, and the reader must take them
        // from behind the data.
        Put32(m_out, flags ? 0 : crc);
        Put32(m_out, flags ? 0 : static_cast<uint32_t>(body.size()));
        Put32(m_out, flags ? 0 : static_cast<uint32_t>(data.size()));
        Put16(m_out, static_cast<unsigned>(name.size()));
        Put16(m_out, static_cast<unsigned>(options.extra.size()));
        m_out += name + options.extra + body;
        if (flags) {
            Put32(m_out, options.descriptorSignature);
            Put32(m_out, crc);
            Put32(m_out, static_cast<uint32_t>(body.size()));
            Put32(m_out, static_cast<uint32_t>(data.size()));
        }
        return *this;
    }
    // Appends bytes unchecked, for headers and entries that Add cannot produce.
    ZipBuilder &Raw(const std::string &bytes)
    {
        m_out += bytes;
        return *this;
    }
    // A central directory header and the end record (their contents are not read).
    std::string Finish() const
    {
        // Works on a copy, so the builder itself stays without an end and can still be extended.
        std::string out = m_out;
        Put32(out, 0x02014B50);
        out += std::string(42, '\0');
        Put32(out, 0x06054B50);
        out += std::string(18, '\0');
        return out;
    }
    // The entries without the closing records, for a test that cuts the stream off inside an
    // entry.
    const std::string &Bytes() const { return m_out; }

private:
    std::string m_out;
};

// A read-only sequential stream over bytes that hands them out in pieces of at most `piece`.
class BytesStream final : public ISequentialStream {
public:
    // The new object starts with one reference, which belongs to its creator.
    explicit BytesStream(std::string bytes, ULONG piece = 0xFFFFFFFF) : m_bytes(std::move(bytes)), m_piece(piece) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (iid == IID_IUnknown || iid == IID_ISequentialStream) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because the members are gone once the object has deleted
        // itself.
        const LONG left = InterlockedDecrement(&m_refs);
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }
    // Gives the smallest of the count asked for, the piece size and the bytes left: a request for
    // 30 with a piece of 7 gets 7, and 3 if only 3 remain. The end shows as S_OK with 0 bytes
    // read, so a reader must look at the count and not only at the result.
    HRESULT STDMETHODCALLTYPE Read(void *data, ULONG count, ULONG *read) override
    {
        const size_t left = m_bytes.size() - m_at;
        ULONG n = count < m_piece ? count : m_piece;
        n = left < n ? static_cast<ULONG>(left) : n;
        memcpy(data, m_bytes.data() + m_at, n);
        m_at += n;
        if (read) {
            *read = n;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void *, ULONG, ULONG *) override { return E_NOTIMPL; }

private:
    std::string m_bytes;
    size_t m_at = 0;
    ULONG m_piece;
    volatile LONG m_refs = 1;
};

// A copy of one entry, so that it can be compared after the entry and the reader are gone.
struct Delivered {
    std::wstring name;
    bool meta = false;
    // Set when the data came through GetMimeStream and not from a buffer in memory.
    bool inFile = false;
    std::string data;
};

std::string ReadAll(IStream *stream)
{
    LARGE_INTEGER start{};
    // Starts from the front, wherever the stream's position was left.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    std::string out;
    char buffer[65536];
    for (;;) {
        ULONG read = 0;
        // A failed read ends the loop like the end of the data does, so it shows up as a text that
        // is too short.
        if (FAILED(stream->Read(buffer, sizeof(buffer), &read)) || read == 0) {
            break;
        }
        out.append(buffer, read);
    }
    return out;
}

// Every entry the reader hands over, and the error it ended with.
std::vector<Delivered> Walk(const std::string &archive, std::wstring *error = nullptr, ULONG piece = 0xFFFFFFFF)
{
    auto *source = new BytesStream(archive, piece);
    ZipInputStream *zip = ZipInputStream::CreateZipInputStream(source, nullptr, 0);
    // The reader has to hold a reference of its own from here on, as this was the creator's only
    // one.
    source->Release();
    std::vector<Delivered> out;
    while (IStream *entryStream = zip->GetNextEntryStream()) {
        ZipEntry *entry = zip->GetCurrentEntry();
        Delivered d;
        d.name = entry->GetName();
        int size = 0;
        // The three kinds are tried in turn: metadata, MIME in a file, MIME in memory. An empty
        // MIME entry passes all three without a buffer and is still recorded, with empty data.
        if (BYTE *meta = entry->GetMetaData(&size); meta || size) {
            d.meta = true;
            d.data.assign(reinterpret_cast<char *>(meta), static_cast<size_t>(size));
        } else if (IStream *file = entry->GetMimeStream(&size)) {
            d.inFile = true;
            d.data = ReadAll(file);
            EXPECT_EQ(static_cast<size_t>(size), d.data.size());
        } else if (BYTE *mime = entry->GetMimeData(&size)) {
            d.data.assign(reinterpret_cast<char *>(mime), static_cast<size_t>(size));
        }
        out.push_back(d);
        // The caller owns the stream it was handed. It is released only after the entry's data has
        // been copied.
        entryStream->Release();
    }
    // Asking once more after the end must give null again and must not read on in the archive.
    EXPECT_EQ(nullptr, zip->GetNextEntry()) << "the walk stays at its end";
    if (error) {
        *error = zip->GetErrorText();
    }
    zip->Release();
    return out;
}

// Makes letters from a to z that depend only on size and seed, so a test can call it again for the
// same text. The letters vary, which makes lost or swapped blocks visible.
std::string Text(size_t size, char seed = 'a')
{
    std::string text(size, '\0');
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        text[i] = static_cast<char>('a' + (x >> 16) % 26);
    }
    return text;
}

// Temporary files the reader may have made.
size_t TempFiles()
{
    // Counts every matching file in the temporary folder, so callers compare two counts and do not
    // expect zero.
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((std::wstring(folder) + L"kvx*").c_str(), &found);
    size_t count = 0;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            ++count;
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return count;
}

TEST(ZipInputStream, EntriesComeInOrderWithoutTheErrorEntries)
{
    ZipBuilder::Options deflated;
    deflated.deflate = true;
    deflated.descriptor = true;
    ZipBuilder::Options extra;
    // The length is given because the bytes hold zeros, at the first of which the string would
    // otherwise end.
    extra.extra = std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9);
    const std::string mime = "From: a@b\nSubject: hi\n\nbody\n";
    const std::string archive = ZipBuilder()
                                    .Add("1.meta", "{\"id\":1}")
                                    .Add("1.eml", mime, deflated)
                                    .Add("7.err", "no such item")
                                    .Add("2.meta", "{\"id\":2}", deflated)
                                    .Add("2.eml", mime + mime, extra)
                                    .Add("3.META", "upper case is MIME")
                                    .Add("4.eml", "")
                                    .Finish();
    // The second run hands out at most 7 bytes at a time, less than the 30 bytes of a local
    // header, so every header has to be put together from several reads.
    for (ULONG piece : {0xFFFFFFFFu, 7u}) {
        // A starting text that is not empty shows that the reader really reports an empty error.
        std::wstring error = L"unset";
        std::vector<Delivered> got = Walk(archive, &error, piece);
        // Seven entries go in and six come out, as the ".err" entry is skipped.
        ASSERT_EQ(6u, got.size());
        EXPECT_EQ(L"1.meta", got[0].name);
        EXPECT_TRUE(got[0].meta);
        EXPECT_EQ("{\"id\":1}", got[0].data);
        EXPECT_EQ(L"1.eml", got[1].name);
        EXPECT_EQ(mime, got[1].data);
        EXPECT_EQ(L"2.meta", got[2].name);
        EXPECT_EQ("{\"id\":2}", got[2].data);
        EXPECT_EQ(mime + mime, got[3].data);
        EXPECT_FALSE(got[4].meta) << "\".META\" is not the metadata suffix";
        EXPECT_EQ("upper case is MIME", got[4].data);
        EXPECT_EQ(L"4.eml", got[5].name);
        EXPECT_TRUE(got[5].data.empty());
        EXPECT_TRUE(error.empty()) << "the central directory is the normal end";
    }
}

TEST(ZipInputStream, EmptyEntriesHaveNoBuffer)
{
    auto *source = new BytesStream(ZipBuilder().Add("9.eml", "").Finish());
    ZipInputStream *zip = ZipInputStream::CreateZipInputStream(source, nullptr, 0);
    source->Release();
    ZipEntry *entry = zip->GetNextEntry();
    ASSERT_NE(nullptr, entry);
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int size = -1;
    EXPECT_EQ(nullptr, entry->GetMimeData(&size));
    EXPECT_EQ(0, size);
    EXPECT_EQ(nullptr, entry->GetMimeStream(&size));
    EXPECT_EQ(-1, zip->Read(&size, 4)) << "a stored entry read to its end";
    zip->CloseEntry();
    // Closing leaves no current entry, and a read without one gives -1, just as at the end of an
    // entry.
    EXPECT_EQ(nullptr, zip->GetCurrentEntry());
    EXPECT_EQ(-1, zip->Read(&size, 4));
    zip->Release();
    // Without a source no reader is made, so there is nothing to release.
    EXPECT_EQ(nullptr, ZipInputStream::CreateZipInputStream(nullptr, nullptr, 0));
}

TEST(ZipInputStream, MimeOfAFullBlockGoesToATemporaryFile)
{
    // Taken before the walk; the last check wants the same count after it.
    const size_t before = TempFiles();
    ZipBuilder::Options deflated;
    deflated.deflate = true;
    deflated.descriptor = true;
    // The three sizes stand around the limit: one byte below a block stays in memory, exactly one
    // block goes to a file, and two blocks and 17 bytes make the reader write several blocks with
    // a partial one at the end.
    const std::string small = Text(ZipInputStream::kBlockSize - 1, 's');
    const std::string large = Text(ZipInputStream::kBlockSize, 'l');
    const std::string larger = Text(ZipInputStream::kBlockSize * 2 + 17, 'x');
    std::vector<Delivered> got =
        Walk(ZipBuilder().Add("s.eml", small).Add("l.eml", large, deflated).Add("x.eml", larger).Finish());
    ASSERT_EQ(3u, got.size());
    EXPECT_FALSE(got[0].inFile);
    // Compared inside EXPECT_TRUE so that a failure does not print whole blocks of text.
    EXPECT_TRUE(got[0].data == small);
    EXPECT_TRUE(got[1].inFile);
    EXPECT_TRUE(got[1].data == large);
    EXPECT_TRUE(got[2].inFile);
    EXPECT_TRUE(got[2].data == larger);
    EXPECT_EQ(before, TempFiles()) << "the temporary files go with their entries";
}

TEST(ZipInputStream, DamagedEntriesEndTheWalkAndAreNotHandedOver)
{
    const std::string good = "From: a@b\n\nfine\n";
    ZipBuilder::Options wrongCrc;
    wrongCrc.crcDelta = 1;
    ZipBuilder::Options wrongCrcDeflated = wrongCrc;
    wrongCrcDeflated.deflate = true;
    wrongCrcDeflated.descriptor = true;
    ZipBuilder::Options badDescriptor;
    badDescriptor.deflate = true;
    badDescriptor.descriptor = true;
    badDescriptor.descriptorSignature = 0x12345678;
    ZipBuilder::Options unknownMethod;
    unknownMethod.method = 12;
    // Called stored, with its sizes in a descriptor after the data (the header's are zero).
    ZipBuilder::Options storedWithDescriptor;
    // The data is really deflated, but the header calls it stored and has zeros for its sizes.
    // Stored data has no end mark of its own, so the reader cannot tell where it stops and must
    // refuse the entry.
    storedWithDescriptor.deflate = true;
    storedWithDescriptor.descriptor = true;
    storedWithDescriptor.method = 0;

    // A deflated entry whose compressed bytes are damaged in the middle.
    ZipBuilder corrupt;
    corrupt.Add("1.meta", "{}");
    {
        std::string body = RawDeflate(Text(5000));
        // XOR with a value other than zero is sure to change both bytes. The header below still
        // records the CRC and size of the undamaged text.
        body[body.size() / 2] ^= 0x5A;
        body[body.size() / 2 + 1] ^= 0xA5;
        std::string header;
        Put32(header, 0x04034B50);
        Put16(header, 20);
        Put16(header, 0);
        Put16(header, 8);
        // One 32-bit zero fills the time and the date, which are two 16-bit fields.
        Put32(header, 0);
        Put32(header, Crc(Text(5000)));
        Put32(header, static_cast<uint32_t>(body.size()));
        Put32(header, 5000);
        // The length of "1.eml", which has to agree with the name appended below.
        Put16(header, 5);
        Put16(header, 0);
        corrupt.Raw(header + "1.eml" + body);
    }
    // A stored entry that announces more than the stream holds.
    ZipBuilder truncated;
    truncated.Add("1.meta", "{}").Add("1.eml", Text(3000));
    // The header promises 3000 bytes and 2900 follow. Bytes() is used because the records added by
    // Finish() would otherwise be cut, or read as data.
    const std::string truncatedBytes = truncated.Bytes().substr(0, truncated.Bytes().size() - 100);

    // A header whose name runs past the end, and one whose extra field does.
    std::string longName;
    Put32(longName, 0x04034B50);
    // The 22 zeros lie between the signature and the two length fields and complete a 30-byte
    // header. The name is announced with 200 bytes, but only 5 follow.
    longName += std::string(22, '\0');
    Put16(longName, 200);
    Put16(longName, 0);
    longName += "short";
    std::string longExtra;
    Put32(longExtra, 0x04034B50);
    longExtra += std::string(22, '\0');
    Put16(longExtra, 5);
    // The name is complete this time; the extra field claims 900 bytes and has 10.
    Put16(longExtra, 900);
    longExtra += "a.eml" + std::string(10, 'e');

    // `delivered` counts the good entries before the damage, which must still come out, and
    // `error` is a part of the expected text. In the case of the wrong signature the bytes 50 4B
    // 07 09 are read as one little-endian number, hence 09074b50 in the message.
    struct Case {
        const char *what;
        std::string archive;
        size_t delivered;
        const wchar_t *error;
    } cases[] = {
        {"stored, wrong CRC", ZipBuilder().Add("1.meta", "{}").Add("1.eml", good, wrongCrc).Finish(), 1, L"does not match"},
        {"deflated, wrong CRC in the descriptor",
         ZipBuilder().Add("1.meta", "{}").Add("1.eml", good, wrongCrcDeflated).Add("2.meta", "{}").Finish(), 1,
         L"does not match"},
        {"corrupt deflate data", corrupt.Finish(), 1, L"1.eml"},
        {"truncated stream", truncatedBytes, 1, L"ends early"},
        {"bad descriptor signature", ZipBuilder().Add("1.eml", good, badDescriptor).Finish(), 0,
         L"Wrong Data Descriptor header signature"},
        {"unknown method", ZipBuilder().Add("1.meta", "{}").Add("1.eml", good, unknownMethod).Finish(), 1,
         L"Wrong compression method: 12."},
        {"stored, sizes after the data",
         ZipBuilder().Add("1.meta", "{}").Add("1.eml", good, storedWithDescriptor).Add("2.meta", "{}").Finish(), 1,
         L"Stored entry '1.eml' gives its sizes after its data."},
        {"wrong signature", ZipBuilder().Add("1.meta", "{}").Raw("PK\x07\x09garbage").Finish(), 1,
         L"Wrong header signature found: 09074b50."},
        {"name past the stream", longName, 0, L"Failed to read file name."},
        {"extra field past the stream", longExtra, 0, L"Failed to read data."},
        {"end of the stream inside a header", std::string("PK\x03\x04\x14", 5), 0, L"Failed to read data."},
    };
    for (const Case &c : cases) {
        // Adds the name of the case to each failure message inside the loop.
        SCOPED_TRACE(c.what);
        LogCapture log;
        std::wstring error;
        std::vector<Delivered> got = Walk(c.archive, &error);
        EXPECT_EQ(c.delivered, got.size());
        for (const Delivered &d : got) {
            // In the cases that damage an entry after a good one, the damaged one is "1.eml", so
            // its name must never appear.
            EXPECT_NE(L"1.eml", d.name);
        }
        EXPECT_NE(std::wstring::npos, error.find(c.error)) << std::string(error.begin(), error.end());
        // Exactly one line, although Walk asks again after the end: a reader that has stopped must
        // not log its error twice.
        EXPECT_EQ(1u, log.Count(Util::LogBits::Error, L"The zip download ends with an error"));
    }
}

TEST(ZipInputStream, ArchivesThatEndAtOnceYieldNothing)
{
    std::string centralFirst;
    Put32(centralFirst, 0x02014B50);
    centralFirst += std::string(42, '\0');
    std::string endFirst;
    // Only the signature is given. The reader has to stop there without needing the rest of the
    // record.
    Put32(endFirst, 0x06054B50);
    for (const std::string &archive : {centralFirst, endFirst}) {
        std::wstring error = L"unset";
        EXPECT_TRUE(Walk(archive, &error).empty());
        EXPECT_TRUE(error.empty());
    }
}

TEST(ZipInputStream, MetadataOfAFullBlockFailsItsEntry)
{
    std::wstring error;
    std::vector<Delivered> got =
        Walk(ZipBuilder().Add("0.meta", "{}").Add("1.meta", Text(ZipInputStream::kBlockSize)).Finish(), &error);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(L"0.meta", got[0].name);
    EXPECT_NE(std::wstring::npos, error.find(L"Metadata entry '1.meta'"));
}

TEST(ZipInputStream, MutatedArchivesNeverHandOverDamagedEntries)
{
    ZipBuilder::Options deflated;
    deflated.deflate = true;
    deflated.descriptor = true;
    std::map<std::string, bool> originals;
    ZipBuilder builder;
    for (int i = 0; i < 4; ++i) {
        const std::string meta = "{\"id\":" + std::to_string(i) + "}";
        // The MIME texts differ in number, length (300, 397, 494 and 591 letters) and seed, so
        // data from one entry cannot pass for another's.
        const std::string mime = "Subject: " + std::to_string(i) + "\n\n" + Text(300 + i * 97, static_cast<char>('a' + i));
        // Metadata and MIME take turns: with an even number the metadata is stored and the MIME
        // deflated, with an odd number the other way round.
        builder.Add(std::to_string(i) + ".meta", meta, i % 2 ? deflated : ZipBuilder::Options{});
        builder.Add(std::to_string(i) + ".eml", mime, i % 2 ? ZipBuilder::Options{} : deflated);
        builder.Add(std::to_string(i) + ".err", "gone");
        originals[meta] = true;
        originals[mime] = true;
    }
    // A changed byte in the name can turn an ".err" entry into an ordinary one. Its data is then
    // undamaged and may be handed over.
    originals["gone"] = true;
    const std::string archive = builder.Finish();
    const size_t before = TempFiles();
    std::mt19937 random(TestSeed(20261217));
    for (int round = 0; round < 400; ++round) {
        std::string mutated = archive;
        // Kinds 0 to 2 overwrite 1, 4 or 7 bytes, and kind 3 cuts the archive to a shorter length,
        // possibly to nothing. Each kind gets 100 of the 400 rounds.
        const int kind = round % 4;
        if (kind == 3) {
            mutated.resize(random() % mutated.size());
        } else {
            const int changes = 1 + kind * 3;
            for (int c = 0; c < changes; ++c) {
                mutated[random() % mutated.size()] = static_cast<char>(random() & 0xFF);
            }
        }
        std::vector<Delivered> got = Walk(mutated);
        for (const Delivered &d : got) {
            // Only the data is compared. The CRC does not cover the name, so an entry with a
            // changed name and whole data is a valid result.
            EXPECT_TRUE(originals.count(d.data)) << "round " << round << ": a damaged entry was handed over";
        }
    }
    // Entries given up halfway must remove their temporary files too.
    EXPECT_EQ(before, TempFiles());
}

}  // namespace zip_input_stream_test
}  // namespace Korvex::Test
