// Reading and rewriting the MIME text of a stream for the repairs made after Outlook's converter
// session wrote it: the header block, the whole text, an insertion in place, a rewrite.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <string>

namespace Korvex::Mail::MimeStreamEdits {

// The text from the stream's start up to and including the blank line after the headers (all of
// it when there is none). False, with a warning, when the header block is longer than the MIME
// buffer limit or the stream cannot be read.
bool ReadHeaderBlock(IStream *stream, std::string &headers, const wchar_t *function);
// The first size bytes of the stream.
HRESULT ReadAll(IStream *stream, ULONG size, std::string &text);
// Inserts the text at the offset: the new content is built in a scratch stream (memory below
// 1,000,001 bytes, else a temporary file) and copied back; the stream ends where the text does.
HRESULT InsertAt(IStream *stream, ULONGLONG offset, const std::string &text);
// Writes the text over the stream from its start and cuts it to that length; the stream is left
// at its start.
HRESULT Rewrite(IStream *stream, const std::string &text);

}  // namespace Korvex::Mail::MimeStreamEdits
