// Streams on file records: a host block with its handler, its fork (the
// data fork for QVStreamOpenFile, the second fork for a stream made with a
// handler), a position and the handler's flag. A write stream keeps the
// fork it is building and puts the file back whole after every write, the
// other fork kept, so a failed write leaves the file as the last good one.
#include <algorithm>
#include <new>
#include <string>

#include "host/QVFiles.h"
#include "platform/core/kvcore.h"
#include "platform/files/kvforks.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {
namespace {

struct StreamBlock {
  uint32_t magic;
  QVStreamHandlerProc handler;
  QVFileRec* file;  // retained
  bool second_fork;
  bool writing;
  std::string fork;
  int64_t position = 0;
  int32_t flag = 0;
};
constexpr uint32_t kStreamMagic = 0x4B565354u;  // "KVST"
constexpr int32_t kMaxStreamBytes = 256 * 1024 * 1024;

// Clears the magic first so that AsStream rejects this memory from now on. It then drops the file
// reference taken at open and runs the destructor so the fork string frees its buffer.
void DestroyStream(void* block) {
  auto* stream = static_cast<StreamBlock*>(block);
  stream->magic = 0;
  QVMemoryPtrRelease(stream->file);
  stream->~StreamBlock();
}

StreamBlock* AsStream(const void* p) {
  // The size check comes before the magic is read, so a smaller host block is never read past its
  // end.
  if (!kv::core::IsHostBlock(p) || QVMemoryPtrGetSize(p) < sizeof(StreamBlock)) return nullptr;
  auto* stream = static_cast<StreamBlock*>(const_cast<void*>(p));
  return stream->magic == kStreamMagic ? stream : nullptr;
}

// Reads both forks before making the block, so a missing or unreadable file fails the open in
// either mode. A read stream keeps its fork from that moment on. A write stream starts with an
// empty fork, so its first flush replaces the file's fork: a 100-byte data fork written with 10
// bytes at position 0 becomes 10 bytes long.
int32_t OpenStream(QVStreamHandlerProc handler, QVFileRec* file, void** out, int32_t mode,
                   bool second_fork) {
  if (out == nullptr) return int32_t{kQVErrBadArgument};
  *out = nullptr;
  if (handler == nullptr || !IsFileRecord(file) ||
      (mode != kQVStreamModeWrite && mode != kQVStreamModeRead)) {
    return int32_t{kQVErrBadArgument};
  }
  const std::string path = FileRecordPath(file);
  if (path.empty()) return int32_t{kQVErrFileNotFound};
  kv::files::Forks forks;
  if (const int32_t err = kv::files::ReadForks(path, &forks)) return err;
  void* block = QVMemoryPtrCreate(sizeof(StreamBlock), DestroyStream, 0, 0, -1);
  if (block == nullptr) return int32_t{kQVErrMemory};
  // The initializer values follow the field order; writing is fixed here from the mode and decides
  // which direction the handler accepts.
  auto* stream = new (block)
      StreamBlock{kStreamMagic, handler, file, second_fork, mode == kQVStreamModeWrite, {}, 0, 0};
  // The file is retained only once the block exists, which matches the one release in
  // DestroyStream.
  QVMemoryPtrUse(file);
  if (!stream->writing)
    stream->fork = second_fork ? std::move(forks.second) : std::move(forks.data);
  *out = block;
  return int32_t{kQVNoErr};
}

}  // namespace

int32_t StreamOpenFile(QVFileRec* file, void** stream, int32_t mode) {
  // Uses the default handler over the data fork.
  return Guarded("QVStreamOpenFile",
                 [&] { return OpenStream(StreamDefaultHandler, file, stream, mode, false); });
}

// Uses the caller's handler over the second fork; the handler still gets the stream block as its
// argument.
int32_t StreamCreateWithHandler(QVStreamHandlerProc handler, QVFileRec* file, void** stream,
                                int32_t mode) {
  return Guarded("QVStreamCreateWithHandler",
                 [&] { return OpenStream(handler, file, stream, mode, true); });
}

namespace {

// Puts the stream's fork into the file with the other fork as the file has it.
int32_t Flush(const StreamBlock& stream) {
  const std::string path = FileRecordPath(stream.file);
  kv::files::Forks forks;
  // The forks are read again on every flush, so the other fork is written back as the file has it
  // now and not as it was at open.
  if (const int32_t err = kv::files::ReadForks(path, &forks)) return err;
  (stream.second_fork ? forks.second : forks.data) = stream.fork;
  return kv::files::WriteForks(path, forks);
}

// Hands the handler a block whose count is the requested length and passes p as the argument,
// which lets StreamDefaultHandler find the stream through AsStream.
int32_t Transfer(const char* call, bool write, void* p, void* bytes, int32_t* length) {
  return Guarded(call, [&] {
    StreamBlock* stream = AsStream(p);
    if (stream == nullptr || length == nullptr || *length < 0 ||
        (bytes == nullptr && *length > 0)) {
      return int32_t{kQVErrBadArgument};
    }
    QVStreamBlock block{0, *length, static_cast<uint8_t*>(bytes)};
    const int32_t err =
        stream->handler(kQVStreamCommand, write ? kQVStreamWrite : kQVStreamRead, &block, p);
    *length = err == kQVNoErr ? block.count : 0;
    return err;
  });
}

}  // namespace

int32_t StreamWrite(void* stream, const void* bytes, int32_t* length) {
  // The handler is handed the caller's bytes; a filter restores them
  // before it answers.
  return Transfer("QVStreamWrite", true, stream, const_cast<void*>(bytes), length);
}

int32_t StreamRead(void* stream, void* bytes, int32_t* length) {
  return Transfer("QVStreamRead", false, stream, bytes, length);
}

int32_t StreamSetPosition(void* p, int64_t position) {
  return Guarded("QVStreamSetPosition", [&] {
    StreamBlock* stream = AsStream(p);
    // A position past the fork's end is allowed. A read there returns 0 bytes; a write there
    // zero-fills the gap.
    if (stream == nullptr || position < 0 || position > kMaxStreamBytes) {
      return int32_t{kQVErrBadArgument};
    }
    stream->position = position;
    return int32_t{kQVNoErr};
  });
}

int32_t StreamSetFlag(void* p, int32_t flag) {
  return Guarded("QVStreamSetFlag", [&] {
    StreamBlock* stream = AsStream(p);
    if (stream == nullptr) return int32_t{kQVErrBadArgument};
    stream->flag = flag;
    return int32_t{kQVNoErr};
  });
}

int32_t StreamGetFlag(void* p) {
  return Guarded("QVStreamGetFlag", [&] {
    StreamBlock* stream = AsStream(p);
    // An invalid stream gives 0, the same as a stream whose flag is 0.
    return stream == nullptr ? int32_t{0} : stream->flag;
  });
}

int32_t DictWriteToStream(QVDictInt* dictionary, void* stream) {
  return Guarded("QVDictWriteToStream", [&] {
    if (AsStream(stream) == nullptr) return int32_t{kQVErrBadArgument};
    std::string text;
    if (const int32_t err = kv::host::WriteTreeJson(dictionary, &text)) return err;
    text.push_back('\n');
    // Checked against the cap before the size is narrowed to int32_t.
    if (text.size() > static_cast<std::size_t>(kMaxStreamBytes)) return int32_t{kQVErrTooLarge};
    auto length = static_cast<int32_t>(text.size());
    return StreamWrite(stream, text.data(), &length);
  });
}

int32_t DictReadFromStream(void* p, QVDictInt** dictionary) {
  return Guarded("QVDictReadFromStream", [&] {
    StreamBlock* stream = AsStream(p);
    if (stream == nullptr || dictionary == nullptr) return int32_t{kQVErrBadArgument};
    *dictionary = nullptr;
    // Asks for everything from the position to the fork's end. A position past the end makes this
    // negative; it is clamped to 0, and an empty text goes to ReadTreeJson.
    const auto left = static_cast<int64_t>(stream->fork.size()) - stream->position;
    std::string text(static_cast<std::size_t>(std::max<int64_t>(left, 0)), '\0');
    auto length = static_cast<int32_t>(text.size());
    if (const int32_t err = StreamRead(p, text.data(), &length)) return err;
    text.resize(static_cast<std::size_t>(length));
    return kv::host::ReadTreeJson(text, dictionary);
  });
}

int32_t StreamDefaultHandler(int32_t command, int32_t subcommand, QVStreamBlock* block,
                             void* argument) {
  return Guarded("QVStreamDefaultHandler", [&] {
    StreamBlock* stream = AsStream(argument);
    const bool write = subcommand == kQVStreamWrite;
    if (stream == nullptr || block == nullptr || command != kQVStreamCommand ||
        (subcommand != kQVStreamRead && !write) || block->count < 0 ||
        (block->bytes == nullptr && block->count > 0) || write != stream->writing) {
      return int32_t{kQVErrBadArgument};
    }
    const auto at = static_cast<std::size_t>(stream->position);
    const auto count = static_cast<std::size_t>(block->count);
    if (!write) {
      const std::size_t got =
          at >= stream->fork.size() ? 0 : std::min(count, stream->fork.size() - at);
      std::copy_n(stream->fork.data() + at, got, block->bytes);
      block->count = static_cast<int32_t>(got);
      stream->position += static_cast<int64_t>(got);
      return int32_t{kQVNoErr};
    }
    // The cap applies to the end of the write: position kMaxStreamBytes minus 1 with a count of 2
    // is refused.
    if (at + count > static_cast<std::size_t>(kMaxStreamBytes)) return int32_t{kQVErrTooLarge};
    // Kept so that a failed flush can put the fork back.
    const std::string before = stream->fork;
    // For example, with a 4-byte fork, position 6 and count 3, the fork grows to 9 bytes and bytes
    // 4 and 5 are zero.
    if (stream->fork.size() < at + count) stream->fork.resize(at + count, '\0');
    stream->fork.replace(at, count, reinterpret_cast<const char*>(block->bytes), count);
    // On failure the fork is restored and the position is left as it was, so the stream again
    // matches the last file that was written.
    if (const int32_t err = Flush(*stream)) {
      stream->fork = before;
      return err;
    }
    // The position moves only after the file holds the new bytes.
    stream->position += block->count;
    return int32_t{kQVNoErr};
  });
}

}  // namespace kvh
