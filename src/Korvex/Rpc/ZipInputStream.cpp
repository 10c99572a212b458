// ZipInputStream: the reader of zip-formatted downloads, its entries and the entry stream.
#include "Rpc/ZipInputStream.h"

#include <mapix.h>
#include <zlib.h>

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Com/ComRefCounted.h"
#include "KorvexTrace.h"
#include "Mapi/Memory.h"
#include "Rpc/BufferedStream.h"
#include "Rpc/FilteredStream.h"
#include "Rpc/TempFileStream.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\ZipInputStream.cpp";
const char kGetNextEntry[] = "ZipInputStreamImpl::GetNextEntry";
const char kFill[] = "ZipInputStreamImpl::FillMetaOrMimeData";
const char kReadRaw[] = "ZipInputStreamImpl::ReadRaw";
const char kDescriptor[] = "ZipInputStreamImpl::ReadDataDescriptor";
const wchar_t kFillW[] = L"Korvex::Rpc::ZipInputStreamImpl::FillMetaOrMimeData";

namespace LogBits = Util::LogBits;

#define KVX_ZIP_COMMENT KVX_RPC_COMMENT(LogBits::AreaStream, LogBits::General)

// Signatures as ReadValue returns them, lowest byte first: the bytes 50 4B 03 04 in the download
// read as 0x04034B50.
constexpr DWORD kLocalHeader = 0x04034B50;
constexpr DWORD kCentralHeader = 0x02014B50;
constexpr DWORD kEndOfCentral = 0x06054B50;
constexpr DWORD kDescriptorSignature = 0x08074B50;
// Flag bit 3: the CRC and both sizes follow the data in a descriptor instead of standing in the
// header.
constexpr WORD kHasDescriptor = 0x0008;
constexpr WORD kStored = 0;
constexpr WORD kDeflated = 8;
constexpr ULONG kRawBuffer = 4096;
// 300 MiB. Passing it changes only the log line; the entry is still read.
constexpr unsigned kLargeZipWarning = 314572800;
constexpr ULONG kEntryStreamBuffer = 1048576;
// What a spilled entry gathers before it writes to its file.
constexpr size_t kSpillPiece = 1048576;

// A MAPI buffer (the host's allocators when handed over, else MAPI32's).
void *AllocateMapi(ULONG size)
{
    // FreeMapi asks AreMemAllocRoutinesSet again instead of remembering the choice made here, so
    // the answer must not change while a block is held, or the block goes back to the wrong
    // allocator.
    void *block = nullptr;
    const HRESULT hr = Mapi::Memory::AreMemAllocRoutinesSet() ? Mapi::Memory::AllocateBuffer(size, &block)
                                                             : MAPIAllocateBuffer(size, &block);
    return SUCCEEDED(hr) ? block : nullptr;
}

void FreeMapi(void *block)
{
    if (!block) {
        return;
    }
    if (Mapi::Memory::AreMemAllocRoutinesSet()) {
        Mapi::Memory::FreeBuffer(block);
    } else {
        MAPIFreeBuffer(block);
    }
}

// The text must be longer than the suffix and match its case: "a.err" ends with ".err", while
// ".err" alone and "a.ERR" do not.
bool EndsWith(const std::wstring &text, const wchar_t *suffix)
{
    const size_t n = wcslen(suffix);
    return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

// Where an entry's data is gathered: pieces of 64 KiB, 64 KiB, 128 KiB, 256 KiB, 512 KiB, then
// 1 MiB each (5 MiB in nine). The reader keeps them for the entries that follow, adds one only as
// data arrives (a walk of small entries keeps one small piece) and never clears them to zero.
class EntryBlock {
public:
    size_t Size() const { return m_size; }
    void Clear() { m_size = 0; }
    // Where the next bytes go; fits: how many go there.
    BYTE *Room(size_t &fits)
    {
        // Finds the piece that contains offset m_size. With 100000 bytes held, piece 0 ends at
        // 65536, so the next byte goes to offset 34464 of piece 1 and 31072 bytes fit. At exactly
        // 65536 the comparison moves on to piece 1, so fits is never zero.
        size_t start = 0;
        size_t index = 0;
        while (start + PieceSize(index) <= m_size) {
            start += PieceSize(index++);
        }
        // One new piece is enough: the size grows only by what an earlier Room offered, so index
        // is at most one past the last piece. After Clear the existing pieces are found again and
        // nothing is allocated.
        if (index == m_pieces.size()) {
            std::unique_ptr<BYTE[]> piece(new BYTE[PieceSize(index)]);
            m_pieces.push_back(std::move(piece));
        }
        fits = start + PieceSize(index) - m_size;
        return m_pieces[index].get() + (m_size - start);
    }
    // The count must not exceed the room last offered, or later calls would take bytes as written
    // that are not.
    void Add(size_t count) { m_size += count; }
    // out(bytes, length) for each piece that holds data, in order.
    template <class Out>
    void ForEach(Out out) const
    {
        // Only the last piece can be partly filled: 100000 bytes arrive as 65536 and then 34464.
        // An empty block makes no call.
        size_t left = m_size;
        for (size_t index = 0; left > 0; ++index) {
            const size_t length = left < PieceSize(index) ? left : PieceSize(index);
            out(m_pieces[index].get(), length);
            left -= length;
        }
    }

private:
    static constexpr size_t kFirstPiece = 65536;
    static constexpr size_t kLargestPiece = 1048576;
    static size_t PieceSize(size_t index)
    {
        // Indexes 0 and 1 give 64 KiB, 2 gives 128 KiB and 5 gives 1 MiB. From index 6 on the
        // shift stays at 5, which would be 2 MiB, and the next line cuts it to 1 MiB; the fixed
        // shift also keeps large indexes from overflowing.
        const size_t doubled = index == 0 ? kFirstPiece : kFirstPiece << (index - 1 < 5 ? index - 1 : 5);
        return doubled < kLargestPiece ? doubled : kLargestPiece;
    }

    std::vector<std::unique_ptr<BYTE[]>> m_pieces;
    size_t m_size = 0;
};

}  // namespace

ZipEntry::ZipEntry(const ZipEntry &other)
{
    *this = other;
}

// Copies the header values and the read count, all plain numbers, so assigning an entry to itself
// does no harm. The buffers and the file stream of ZipEntryImpl are not part of this, and that
// class forbids copying.
ZipEntry &ZipEntry::operator=(const ZipEntry &other)
{
    m_wFlags = other.m_wFlags;
    m_wMethod = other.m_wMethod;
    m_wModTime = other.m_wModTime;
    m_wModDate = other.m_wModDate;
    m_dwCrc32 = other.m_dwCrc32;
    m_dwCompressedSize = other.m_dwCompressedSize;
    m_dwUncompressedSize = other.m_dwUncompressedSize;
    m_dwBytesRead = other.m_dwBytesRead;
    return *this;
}

class ZipInputStreamImpl;

// An entry together with its collected data, either one MAPI buffer or a temporary file. It owns
// both and frees them in its destructor, so pointers handed out by the getters end with the entry:
// at the next GetNextEntry, at CloseEntry or when the reader is released. It reads through the
// reader it refers to and must not outlive it.
class ZipEntryImpl : public ZipEntry {
public:
    explicit ZipEntryImpl(ZipInputStreamImpl &reader) : m_reader(reader) {}
    virtual ~ZipEntryImpl()
    {
        FreeMapi(m_pMeta);
        FreeMapi(m_pMime);
        if (m_pMimeStream) {
            m_pMimeStream->Release();
        }
    }
    ZipEntryImpl(const ZipEntryImpl &) = delete;
    ZipEntryImpl &operator=(const ZipEntryImpl &) = delete;

    // Bytes of the entry's data; 0 or less at its end.
    virtual int Read(void *data, unsigned length) = 0;
    // The data ended where the header or the deflate stream says it ends.
    virtual bool Complete() const = 0;
    // Compressed bytes the data took.
    virtual unsigned long long Consumed() const = 0;

    const wchar_t *GetName() override { return m_wsName.c_str(); }
    // An empty entry gives null and a size of 0.
    BYTE *GetMetaData(int *size) override
    {
        if (size) {
            *size = m_cMeta;
        }
        return m_pMeta;
    }
    // For an entry that went to a file this returns null although the size is not zero; the bytes
    // are then in GetMimeStream.
    BYTE *GetMimeData(int *size) override
    {
        if (size) {
            *size = m_cMime;
        }
        return m_pMime;
    }
    // Null unless the data went to a file. No reference is added for the caller, so one who keeps
    // the stream beyond the entry has to call AddRef.
    IStream *GetMimeStream(int *size) override
    {
        if (size) {
            *size = m_cMime;
        }
        return m_pMimeStream;
    }

    ZipInputStreamImpl &m_reader;
    std::wstring m_wsName;
    int m_cMeta = 0;
    BYTE *m_pMeta = nullptr;
    int m_cMime = 0;
    BYTE *m_pMime = nullptr;
    IStream *m_pMimeStream = nullptr;
    // What the delivered data adds up to, for the check against the header or descriptor.
    DWORD m_dwCrcSoFar = 0;
    unsigned long long m_ullDelivered = 0;
    // Set once the descriptor has been taken from the download, so that Drain does not take the
    // bytes after it, the next header, for a second one.
    bool m_bDescriptorRead = false;

protected:
    void Count(const void *data, int produced)
    {
        // The results of Read come here unfiltered, including the -1 of an ended entry, which must
        // change neither the sums nor the CRC.
        if (produced <= 0) {
            return;
        }
        // crc32 continues from the value of the previous call, starting at 0, so the data may
        // arrive in portions of any size.
        m_dwCrcSoFar = static_cast<DWORD>(crc32(m_dwCrcSoFar, static_cast<const Bytef *>(data),
                                                static_cast<uInt>(produced)));
        m_ullDelivered += static_cast<unsigned>(produced);
        m_dwBytesRead += produced;
    }
};

class ZipStoredEntryImpl : public ZipEntryImpl {
public:
    using ZipEntryImpl::ZipEntryImpl;
    int Read(void *data, unsigned length) override;
    // Stored data has no end mark of its own; only the size in the header says where it stops.
    bool Complete() const override { return m_ullDelivered == m_dwUncompressedSize; }
    unsigned long long Consumed() const override { return m_ullDelivered; }
};

class ZipDeflatedEntryImpl : public ZipEntryImpl {
public:
    using ZipEntryImpl::ZipEntryImpl;
    ~ZipDeflatedEntryImpl() override
    {
        // inflateEnd may run only on a stream that inflateInit2 has set up; an entry dropped
        // before that has nothing to release.
        if (m_bInitialized) {
            inflateEnd(&m_zStream);
        }
    }
    int Read(void *data, unsigned length) override;
    bool Complete() const override { return m_bStreamEnd; }
    unsigned long long Consumed() const override { return m_zStream.total_in; }

    // Zeroed so that zlib uses its own allocation functions. The structure must stay where it is
    // after inflateInit2, since zlib's state points back to it; the entry is therefore passed on
    // by pointer and never moved.
    z_stream m_zStream = {};
    // Set at whatever stops the inflating: the stream's own end, a download that runs out, a
    // failed read or a zlib error. Only the first of these also sets m_bStreamEnd, which is what
    // Complete asks for.
    bool m_bEndOfData = false;
    bool m_bInitialized = false;
    bool m_bStreamEnd = false;
    int m_nZlibError = Z_OK;
};

// The sequential stream under an entry stream: the reader's data of the current entry.
class ZipSequentialStreamImpl : public Util::ComRefCounted<ISequentialStream> {
public:
    ZipSequentialStreamImpl(ZipInputStream *reader, void *, unsigned long) : m_pReader(reader) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        wchar_t name[40] = {};
        StringFromGUID2(iid, name, 40);
        if (!object) {
            KVX_RPC_ERROR(L"Korvex::Rpc::ZipSequentialStreamImpl::QueryInterface")(
                L"QueryInterface this(%p) iid(%s) outptr(%p): out pointer is jacked", static_cast<void *>(this), name,
                static_cast<void *>(object));
            return E_INVALIDARG;
        }
        if (iid != IID_IUnknown && iid != IID_ISequentialStream) {
            *object = nullptr;
            return E_NOTIMPL;
        }
        *object = static_cast<ISequentialStream *>(this);
        AddRef();
        KVX_RPC_COMMENT(LogBits::AreaStream, LogBits::Detailed)(L"QueryInterface this(%p) iid(%s): success",
                                                                static_cast<void *>(this), name);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Read(void *data, ULONG count, ULONG *read) override
    {
        if (read) {
            *read = 0;
        }
        if (!m_pReader) {
            return E_FAIL;
        }
        // The reader counts in int, so a larger request is cut to 0x7FFFFFFF bytes.
        const int got = m_pReader->Read(data, static_cast<int>(count > 0x7FFFFFFF ? 0x7FFFFFFF : count));
        // The end of a stored entry comes as -1 and that of a deflated one as 0; both are reported
        // as zero bytes read.
        if (read) {
            *read = got > 0 ? static_cast<ULONG>(got) : 0;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void *, ULONG, ULONG *) override { return E_NOTIMPL; }

private:
    // Borrowed: no reference is held, so the reader has to live longer than this stream.
    ZipInputStream *m_pReader;
};

using ZipEntryStream =
    BufferedStream<FilteredStream<ZipSequentialStreamImpl, LF2CRLFOnRead<ZipSequentialStreamImpl, 1024>>,
                   kEntryStreamBuffer>;

class ZipInputStreamImpl : public ZipInputStream {
public:
    // What the reader raises while it parses an entry.
    class Exception {
    public:
        // normalEnd: the archive's own end (central directory), not an error.
        Exception(bool normalEnd, const wchar_t *format, ...) : m_bNormalEnd(normalEnd)
        {
            // The text is formatted at once into the exception's own array. Arguments such as the
            // entry's name are destroyed while the stack unwinds, so keeping pointers to them
            // would not do.
            va_list args;
            va_start(args, format);
            vswprintf(m_wszMessage, std::size(m_wszMessage), format, args);
            va_end(args);
            // Keeps the text terminated even if a message fills the whole array.
            m_wszMessage[std::size(m_wszMessage) - 1] = L'\0';
        }
        const wchar_t *Message() const { return m_wszMessage; }
        bool NormalEnd() const { return m_bNormalEnd; }

    private:
        wchar_t m_wszMessage[4096] = {};
        bool m_bNormalEnd;
    };

    ZipInputStreamImpl(ISequentialStream *stream, void *context, unsigned long length)
        : m_pStream(stream), m_pContext(context), m_ulLength(length)
    {
        // The reader holds its own reference to the response until its destructor, so the caller
        // may release its reference after creation.
        m_pStream->AddRef();
    }
    virtual ~ZipInputStreamImpl()
    {
        delete m_pCurrent;
        m_pStream->Release();
    }
    ZipInputStreamImpl(const ZipInputStreamImpl &) = delete;
    ZipInputStreamImpl &operator=(const ZipInputStreamImpl &) = delete;

    ZipEntry *GetCurrentEntry() override { return m_pCurrent; }
    ZipEntry *GetNextEntry() override;
    int Read(void *data, int length) override
    {
        if (!m_pCurrent) {
            return -1;
        }
        // Settled before the cast below, which would turn a negative length into a huge unsigned
        // one.
        if (length <= 0) {
            return 0;
        }
        return m_pCurrent->Read(data, static_cast<unsigned>(length));
    }
    int Skip(int count) override
    {
        int skipped = 0;
        BYTE byte = 0;
        // Reads one byte at a time through the entry, so skipped bytes count towards its CRC and
        // size. The result is less than count when the entry ends first, and 0 for a negative
        // count.
        while (skipped < count && Read(&byte, 1) > 0) {
            ++skipped;
        }
        return skipped;
    }
    void CloseEntry() override;
    void Reserved() override {}
    // There is no reference count: a single call destroys the reader along with the current entry
    // and its buffers.
    void Release() override { delete this; }
    IStream *GetNextEntryStream() override
    {
        if (!GetNextEntry()) {
            return nullptr;
        }
        auto *stream = new ZipEntryStream(static_cast<ZipInputStream *>(this), m_pContext, m_ulLength);
        stream->AddRef();
        return static_cast<IStream *>(stream);
    }
    // Tells the two reasons for a null entry apart: the text is empty after the archive's regular
    // end and filled after an error.
    const wchar_t *GetErrorText() override { return m_wsError.c_str(); }

    // Bytes from the response through the 4096-byte buffer: -1 when the stream fails, fewer
    // than asked at its end.
    int ReadRaw(void *data, int length);
    // Refills an empty buffer: the bytes now in it, 0 at the end, -1 on a failure.
    int Refill();
    // Belongs to the reader and not to the entry because it takes its input from the shared
    // buffer, in which the next header may already be waiting.
    int Inflate(ZipDeflatedEntryImpl &entry, void *data, unsigned length);

private:
    template <class T>
    T ReadValue()
    {
        BYTE bytes[sizeof(T)] = {};
        // A value cut short is an error, not a normal end, so a download that stops before the
        // central directory is reported as failed.
        if (ReadRaw(bytes, sizeof(T)) != static_cast<int>(sizeof(T))) {
            throw Exception(false, L"%hs: Failed to read data.", kReadRaw);
        }
        T value = 0;
        // Goes from the last byte to the first, because the format stores the lowest byte first:
        // 08 00 gives 0x0008.
        for (size_t i = sizeof(T); i-- > 0;) {
            value = static_cast<T>((value << 8) | bytes[i]);
        }
        return value;
    }
    ZipEntryImpl *ReadHeader(bool &errorEntry);
    void FillMetaOrMimeData(ZipEntryImpl &entry, bool meta);
    void Verify(ZipEntryImpl &entry);
    void ReadDataDescriptor(ZipEntryImpl &entry, DWORD &crc, DWORD &compressed, DWORD &uncompressed);
    void Drain(ZipEntryImpl &entry);

    ISequentialStream *m_pStream;
    BYTE m_buffer[kRawBuffer] = {};
    // Shared by the entries one after another to save allocations, so its content is valid only
    // within one FillMetaOrMimeData call.
    EntryBlock m_block;
    // Bytes in m_buffer not yet taken; they begin at m_uNext. Whoever takes n bytes must add n to
    // m_uNext and subtract n here, and a refill is due only when this is 0.
    ULONG m_cBuffered = 0;
    ULONG m_uNext = 0;
    ZipEntryImpl *m_pCurrent = nullptr;
    void *m_pContext;
    unsigned long m_ulLength;
    // Once set it stays set, and GetNextEntry then returns null for good.
    bool m_bEnded = false;
    std::wstring m_wsError;
};

int ZipStoredEntryImpl::Read(void *data, unsigned length)
{
    if (m_ullDelivered >= m_dwUncompressedSize) {
        return -1;
    }
    // Never asks beyond the entry, since the next header follows directly. With a size of 10 and 8
    // bytes delivered, a request for 1024 becomes one for 2.
    const unsigned long long left = m_dwUncompressedSize - m_ullDelivered;
    const unsigned want = left < length ? static_cast<unsigned>(left) : length;
    const int got = m_reader.ReadRaw(data, static_cast<int>(want > 0x7FFFFFFF ? 0x7FFFFFFF : want));
    Count(data, got);
    return got;
}

int ZipDeflatedEntryImpl::Read(void *data, unsigned length)
{
    const int produced = m_reader.Inflate(*this, data, length);
    Count(data, produced);
    return produced;
}

// Writes from the start of m_buffer, so it may be called only when m_cBuffered is 0; otherwise
// unread bytes are lost. It may bring fewer than 4096 bytes, and its callers loop for more.
int ZipInputStreamImpl::Refill()
{
    ULONG got = 0;
    const HRESULT hr = m_pStream->Read(m_buffer, kRawBuffer, &got);
    if (FAILED(hr)) {
        return -1;
    }
    m_uNext = 0;
    // The count comes from the stream and is capped so that later copies stay inside m_buffer.
    m_cBuffered = got > kRawBuffer ? kRawBuffer : got;
    return static_cast<int>(m_cBuffered);
}

int ZipInputStreamImpl::ReadRaw(void *data, int length)
{
    BYTE *out = static_cast<BYTE *>(data);
    int copied = 0;
    // A request may span refills: with 10 bytes buffered and 30 asked, 10 are copied, the buffer
    // is filled again and 20 more follow. A result below length therefore means that the response
    // has ended.
    while (copied < length) {
        if (m_cBuffered == 0) {
            const int got = Refill();
            if (got < 0) {
                return -1;
            }
            if (got == 0) {
                break;
            }
        }
        const ULONG n = static_cast<ULONG>(length - copied) < m_cBuffered ? static_cast<ULONG>(length - copied)
                                                                           : m_cBuffered;
        memcpy(out + copied, m_buffer + m_uNext, n);
        m_uNext += n;
        m_cBuffered -= n;
        copied += static_cast<int>(n);
    }
    return copied;
}

int ZipInputStreamImpl::Inflate(ZipDeflatedEntryImpl &entry, void *data, unsigned length)
{
    // After any end the zlib stream must not be fed again, because the bytes now in the buffer
    // belong to what follows the entry.
    if (entry.m_bEndOfData) {
        return 0;
    }
    z_stream &z = entry.m_zStream;
    z.next_out = static_cast<Bytef *>(data);
    z.avail_out = length;
    while (z.avail_out > 0) {
        if (m_cBuffered == 0) {
            const int got = Refill();
            if (got < 0) {
                entry.m_bEndOfData = true;
                return -1;
            }
            if (got == 0) {
                entry.m_bEndOfData = true;
                break;
            }
        }
        // Set anew in each round, because stored reads, header reads and refills move the position
        // between calls.
        z.next_in = m_buffer + m_uNext;
        z.avail_in = m_cBuffered;
        const int result = inflate(&z, Z_NO_FLUSH);
        // zlib is offered the whole buffer but stops at the end of the deflate data. If 96 of 4096
        // bytes remain in avail_in, 4000 were used, and those 96 stay buffered for the descriptor
        // or the next header.
        const ULONG consumed = m_cBuffered - z.avail_in;
        m_uNext += consumed;
        m_cBuffered -= consumed;
        // Input and output both have room here, so zlib can always make progress and anything but
        // Z_OK is final. The error is only noted; Verify raises it later.
        if (result != Z_OK) {
            entry.m_bEndOfData = true;
            if (result == Z_STREAM_END) {
                entry.m_bStreamEnd = true;
            } else {
                entry.m_nZlibError = result;
            }
            break;
        }
    }
    return static_cast<int>(length - z.avail_out);
}

// Parses one local header and leaves the reader at the first byte of the data. The caller owns the
// result; if a step throws, the unique_ptr frees the half-filled entry. errorEntry reports a name
// ending in ".err".
ZipEntryImpl *ZipInputStreamImpl::ReadHeader(bool &errorEntry)
{
    errorEntry = false;
    const DWORD signature = ReadValue<DWORD>();
    // The central directory comes after the last entry, so its signature ends the walk normally.
    // An archive without entries starts with the end record, checked next.
    if (signature == kCentralHeader) {
        throw Exception(true, L"%hs:Central Directory header signature found: %08x.", kGetNextEntry, signature);
    }
    if (signature == kEndOfCentral) {
        throw Exception(true, L"%hs: End of central directory header signature found: %08x.", kGetNextEntry,
                        signature);
    }
    if (signature != kLocalHeader) {
        throw Exception(false, L"%hs: Wrong header signature found: %08x.", kGetNextEntry, signature);
    }
    const WORD version = ReadValue<WORD>();
    KVX_ZIP_COMMENT(L"Zip Version %d", static_cast<int>(version));
    const WORD flags = ReadValue<WORD>();
    const WORD method = ReadValue<WORD>();
    std::unique_ptr<ZipEntryImpl> entry;
    if (method == kDeflated) {
        KVX_ZIP_COMMENT(L"DEFLATED");
        auto deflated = std::make_unique<ZipDeflatedEntryImpl>(*this);
        // Negative window bits select raw deflate data with a 32 KiB window and no zlib header or
        // checksum. Damage that still inflates is therefore found only by the CRC check in Verify.
        if (inflateInit2(&deflated->m_zStream, -15) != Z_OK) {
            throw Exception(false, L"%hs: Failed to initialize for deflated entry.", kGetNextEntry);
        }
        deflated->m_bInitialized = true;
        entry = std::move(deflated);
    } else if (method == kStored) {
        KVX_ZIP_COMMENT(L"STORED");
        entry = std::make_unique<ZipStoredEntryImpl>(*this);
    } else {
        throw Exception(false, L"%hs: Wrong compression method: %u.", kGetNextEntry, static_cast<unsigned>(method));
    }
    entry->m_wFlags = flags;
    entry->m_wMethod = method;
    // These reads follow the layout of the header; changing their order would shift every field
    // after them.
    entry->m_wModTime = ReadValue<WORD>();
    entry->m_wModDate = ReadValue<WORD>();
    entry->m_dwCrc32 = ReadValue<DWORD>();
    entry->m_dwCompressedSize = ReadValue<DWORD>();
    entry->m_dwUncompressedSize = ReadValue<DWORD>();
    const WORD nameLength = ReadValue<WORD>();
    WORD extraLength = ReadValue<WORD>();
    if (nameLength > 0) {
        std::vector<char> name(static_cast<size_t>(nameLength) + 2, '\0');
        if (ReadRaw(name.data(), nameLength) != nameLength) {
            throw Exception(false, L"%hs: Failed to read file name.", kGetNextEntry);
        }
        // The first call only measures, the second converts. The name is taken to be in the
        // system's ANSI code page, so characters outside ASCII depend on the machine's setting.
        const int chars = MultiByteToWideChar(CP_ACP, 0, name.data(), nameLength, nullptr, 0);
        if (chars > 0) {
            entry->m_wsName.resize(static_cast<size_t>(chars));
            MultiByteToWideChar(CP_ACP, 0, name.data(), nameLength, entry->m_wsName.data(), chars);
        }
        // A name cut short by a zero byte is the name up to it.
        entry->m_wsName.resize(wcslen(entry->m_wsName.c_str()));
        KVX_ZIP_COMMENT(L"Filename: '%s'", entry->m_wsName.c_str());
    }
    BYTE scratch[256];
    // The extra field is not used but has to be passed over, since the data begins right after it.
    // 600 bytes go in steps of 256, 256 and 88.
    while (extraLength > 0) {
        const int want = extraLength < sizeof(scratch) ? extraLength : static_cast<int>(sizeof(scratch));
        if (ReadRaw(scratch, want) != want) {
            throw Exception(false, L"%hs: Failed to read data.", kReadRaw);
        }
        extraLength = static_cast<WORD>(extraLength - want);
    }
    // Stored data is bounded by the header alone: both sizes must say the same, and be there
    // (sizes that follow the data leave its end unknown).
    if (method == kStored && (flags & kHasDescriptor)) {
        throw Exception(false, L"%hs: Stored entry '%ls' gives its sizes after its data.", kGetNextEntry,
                        entry->m_wsName.c_str());
    }
    if (method == kStored && entry->m_dwCompressedSize != entry->m_dwUncompressedSize) {
        throw Exception(false, L"%hs: Stored entry '%ls' has a compressed size of %u and a size of %u.", kGetNextEntry,
                        entry->m_wsName.c_str(), static_cast<unsigned>(entry->m_dwCompressedSize),
                        static_cast<unsigned>(entry->m_dwUncompressedSize));
    }
    errorEntry = EndsWith(entry->m_wsName, L".err");
    return entry.release();
}

// Reads the whole entry into memory or, for mime data that fills a block, into a temporary file.
// It reads up to kBlockSize bytes per round until a short read marks the end, then records the
// size and hands over one contiguous buffer. Every failure is thrown, and what the entry already
// owns is freed with it.
void ZipInputStreamImpl::FillMetaOrMimeData(ZipEntryImpl &entry, bool meta)
{
    EntryBlock &block = m_block;
    unsigned total = 0;
    int blocks = 0;
    bool spilled = false;
    // What the block holds goes to the entry's file.
    auto spill = [&entry, &block]() {
        // Needs m_pMimeStream to be open. A short write counts as a failure, since the file would
        // otherwise lack bytes in the middle.
        block.ForEach([&entry](const BYTE *bytes, size_t length) {
            ULONG written = 0;
            const HRESULT hr = entry.m_pMimeStream->Write(bytes, static_cast<ULONG>(length), &written);
            if (FAILED(hr) || written != length) {
                KVX_RPC_ERROR(kFillW)(L"failed to write to FileStream: %x", static_cast<unsigned>(hr));
                throw Exception(false, L"%hs: Failed to write to file.", kFill);
            }
        });
        block.Clear();
    };
    for (;;) {
        // In the first round this drops what the previous entry left behind.
        block.Clear();
        size_t inBlock = 0;
        bool ended = false;
        while (inBlock < kBlockSize) {
            // Once the entry goes to a file its data goes there piece by piece, while still in
            // the cache; before, the block gathers all of it.
            const size_t limit = spilled ? kSpillPiece : kBlockSize;
            size_t ask = 0;
            BYTE *room = block.Room(ask);
            // The request is the smallest of three amounts: the room in the piece, the rest up to
            // the limit and the rest of this round. After the switch to a file the requests are
            // 64, 64, 128, 256 and 512 KiB, which add up to exactly one spill of 1 MiB.
            ask = ask < limit - block.Size() ? ask : limit - block.Size();
            ask = ask < kBlockSize - inBlock ? ask : kBlockSize - inBlock;
            const int got = entry.Read(room, static_cast<unsigned>(ask));
            const size_t added = got > 0 ? static_cast<size_t>(got) : 0;
            block.Add(added);
            inBlock += added;
            if (spilled && block.Size() >= kSpillPiece) {
                spill();
            }
            // Read fills the request unless the data ends. An entry of exactly 65536 bytes needs
            // one more call that yields nothing; for deflated data that call also lets zlib see
            // the end of the stream.
            if (added < ask) {
                ended = true;
                break;
            }
        }
        ++blocks;
        total += static_cast<unsigned>(inBlock);
        if (total > kLargeZipWarning) {
            KVX_ZIP_COMMENT(L"Block %d: %d bytes. Tot: %d bytes   <- WARNING: large zip", blocks,
                            static_cast<int>(inBlock), static_cast<int>(total));
        } else {
            KVX_ZIP_COMMENT(L"Block %d: %d bytes. Tot: %d bytes", blocks, static_cast<int>(inBlock),
                            static_cast<int>(total));
        }
        const bool full = inBlock == kBlockSize;
        if (meta && full) {
            // Metadata is small by nature: a block of it is a broken answer.
            throw Exception(false, L"%hs: Metadata entry '%ls' of %u bytes or more.", kFill, entry.m_wsName.c_str(),
                            kBlockSize);
        }
        // Data of exactly kBlockSize bytes goes to a file as well, because it is not yet known
        // whether more follows. After the switch each further round is written too, down to the
        // last partial one.
        if (!meta && (full || spilled)) {
            if (!spilled) {
                KVX_ZIP_COMMENT(L"Large mime -> switching to file");
                // Opened at most once per entry. The entry owns the stream from here on, so a
                // later exception releases it too.
                const HRESULT hr = TempFileStream::Open(&entry.m_pMimeStream);
                if (FAILED(hr) || !entry.m_pMimeStream) {
                    KVX_RPC_ERROR(kFillW)(L"failed to OpenStreamOnFile call: %x", static_cast<unsigned>(hr));
                    throw Exception(false, L"%hs: Failed to create file.", kFill);
                }
                spilled = true;
            }
            spill();
        }
        if (ended) {
            break;
        }
    }
    if (spilled) {
        const HRESULT hr = entry.m_pMimeStream->Commit(STGC_DEFAULT);
        if (FAILED(hr)) {
            KVX_RPC_ERROR(kFillW)(L"failed to commit the FileStream: %x", static_cast<unsigned>(hr));
            throw Exception(false, L"%hs: Failed to commit to file.", kFill);
        }
    }
    KVX_ZIP_COMMENT(L"%d bytes read from zip using %d block(s)", static_cast<int>(total), blocks);
    BYTE *copy = nullptr;
    // The pieces stay with the reader for the next entry, so the caller gets a copy in one run of
    // memory. Empty data allocates nothing and leaves the pointer null.
    if (!spilled && block.Size() != 0) {
        copy = static_cast<BYTE *>(AllocateMapi(static_cast<ULONG>(block.Size())));
        if (!copy) {
            KVX_RPC_ERROR(kFillW)(L"Request to allocate %d bytes failed", static_cast<int>(block.Size()));
            throw Exception(false, L"%hs: Out of memory.", kFill);
        }
        BYTE *at = copy;
        block.ForEach([&at](const BYTE *bytes, size_t length) {
            memcpy(at, bytes, length);
            at += length;
        });
    }
    if (meta) {
        entry.m_cMeta = static_cast<int>(total);
        entry.m_pMeta = copy;
    } else {
        // The size is set for spilled data too, with m_pMime left null.
        entry.m_cMime = static_cast<int>(total);
        entry.m_pMime = copy;
    }
}

void ZipInputStreamImpl::ReadDataDescriptor(ZipEntryImpl &entry, DWORD &crc, DWORD &compressed, DWORD &uncompressed)
{
    // Set before reading, so that a descriptor that fails halfway is not tried a second time.
    entry.m_bDescriptorRead = true;
    const DWORD signature = ReadValue<DWORD>();
    // The signature is required here; a descriptor that begins directly with its CRC is rejected.
    if (signature != kDescriptorSignature) {
        throw Exception(false, L"%hs: Wrong Data Descriptor header signature: %u.", kDescriptor,
                        static_cast<unsigned>(signature));
    }
    crc = ReadValue<DWORD>();
    compressed = ReadValue<DWORD>();
    uncompressed = ReadValue<DWORD>();
}

// Compares what was read with what the archive recorded. It must run after the data has been read
// to its end, for only then are the sums final and the reader at the descriptor.
void ZipInputStreamImpl::Verify(ZipEntryImpl &entry)
{
    // The cast gives null for a stored entry, which has no zlib state. This test comes first
    // because damaged data is also incomplete and would otherwise be reported as ending early.
    if (auto *deflated = dynamic_cast<ZipDeflatedEntryImpl *>(&entry); deflated && deflated->m_nZlibError != Z_OK) {
        throw Exception(false, L"%hs: Deflated data of '%ls' is damaged (zlib %d).", kGetNextEntry,
                        entry.m_wsName.c_str(), deflated->m_nZlibError);
    }
    if (!entry.Complete()) {
        throw Exception(false, L"%hs: Data of '%ls' ends early after %llu bytes.", kGetNextEntry,
                        entry.m_wsName.c_str(), entry.m_ullDelivered);
    }
    // The header's values apply unless a descriptor follows the data, in which case all three are
    // replaced.
    DWORD crc = entry.m_dwCrc32;
    DWORD compressed = entry.m_dwCompressedSize;
    DWORD size = entry.m_dwUncompressedSize;
    if (entry.m_wMethod == kDeflated && (entry.m_wFlags & kHasDescriptor)) {
        ReadDataDescriptor(entry, crc, compressed, size);
    }
    // The delivered count has 64 bits and the recorded size 32, so an entry of 4 GiB or more does
    // not match even if its lower bits do.
    if (crc != entry.m_dwCrcSoFar || size != entry.m_ullDelivered || compressed != entry.Consumed()) {
        throw Exception(false,
                        L"%hs: Data of '%ls' does not match its record: CRC %08x, %llu bytes from %llu, expected "
                        L"CRC %08x, %u bytes from %u.",
                        kGetNextEntry, entry.m_wsName.c_str(), static_cast<unsigned>(entry.m_dwCrcSoFar),
                        entry.m_ullDelivered, entry.Consumed(), static_cast<unsigned>(crc),
                        static_cast<unsigned>(size), static_cast<unsigned>(compressed));
    }
}

// Moves the reader past the rest of an entry, descriptor included, so that the next read starts at
// a header. Nothing is compared with the record. For an entry that Verify has passed, the data is
// at its end and the descriptor taken, so no input is consumed.
void ZipInputStreamImpl::Drain(ZipEntryImpl &entry)
{
    BYTE scratch[1024];
    while (entry.Read(scratch, sizeof(scratch)) > 0) {
    }
    if (entry.m_wMethod == kDeflated && (entry.m_wFlags & kHasDescriptor) && !entry.m_bDescriptorRead) {
        DWORD crc = 0;
        DWORD compressed = 0;
        DWORD size = 0;
        ReadDataDescriptor(entry, crc, compressed, size);
    }
}

void ZipInputStreamImpl::CloseEntry()
{
    if (!m_pCurrent) {
        return;
    }
    // The entry leaves m_pCurrent before anything can throw, so it is freed in every case and no
    // dangling pointer remains.
    std::unique_ptr<ZipEntryImpl> entry(m_pCurrent);
    m_pCurrent = nullptr;
    try {
        Drain(*entry);
    } catch (const Exception &e) {
        KVX_ZIP_COMMENT(L"error=%ls", e.Message());
        // The position in the download is unknown after a failed drain, so the walk ends here, and
        // GetNextEntry, which calls this first, returns null.
        m_bEnded = true;
        m_wsError = e.Message();
    }
}

// Returns the next entry with its data fully read and checked, or null at the end. The previous
// entry is destroyed first, and its name, buffers and stream reference go with it. The result
// belongs to the reader.
ZipEntry *ZipInputStreamImpl::GetNextEntry()
{
    const wchar_t *const self = L"Korvex::Rpc::ZipInputStreamImpl::GetNextEntry";
    CloseEntry();
    // After the archive's end or an error nothing more is read: what follows cannot be trusted.
    while (!m_bEnded) {
        std::unique_ptr<ZipEntryImpl> entry;
        bool errorEntry = false;
        try {
            entry.reset(ReadHeader(errorEntry));
            if (errorEntry) {
                KVX_ZIP_COMMENT(L"Error file found: %s", entry->m_wsName.c_str());
                // Entries named ".err" are never returned: their data is read away and the loop
                // goes on to the next header.
                Drain(*entry);
                continue;
            }
            const bool meta = EndsWith(entry->m_wsName, L".meta");
            KVX_ZIP_COMMENT(meta ? L"Meta" : L"Mime");
            FillMetaOrMimeData(*entry, meta);
            Verify(*entry);
            // Ownership passes to the reader only after Verify, so a caller never sees an entry
            // that is incomplete or fails its CRC.
            m_pCurrent = entry.release();
            return m_pCurrent;
        } catch (const Exception &e) {
            KVX_ZIP_COMMENT(L"%ls", e.Message());
            m_bEnded = true;
            // The regular end also arrives as an exception, but it leaves m_wsError empty and logs
            // no error.
            if (!e.NormalEnd()) {
                m_wsError = e.Message();
                KVX_RPC_ERROR(self)(L"The zip download ends with an error: %ls", e.Message());
            }
        } catch (const std::bad_alloc &) {
            // Running out of memory ends the walk like a damaged archive, with a text and a null
            // result instead of an exception for the caller.
            m_bEnded = true;
            m_wsError = L"Out of memory.";
            KVX_RPC_ERROR(self)(L"The zip download ends with an error: %ls", m_wsError.c_str());
        }
    }
    return nullptr;
}

ZipInputStream *ZipInputStream::CreateZipInputStream(ISequentialStream *response, void *context, unsigned long length)
{
    if (!response) {
        return nullptr;
    }
    // The caller owns the reader and destroys it with Release. The context and the length are only
    // kept for the streams made by GetNextEntryStream.
    return new ZipInputStreamImpl(response, context, length);
}

}  // namespace Korvex::Rpc
