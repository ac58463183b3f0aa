// The standard handler set: session handlers (error records, pooled memory) and container
// handlers on POSIX files (64-bit positions, a three-slot read cache, the label, byte order).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "container/CMPrivate.h"

std::uint32_t totalMallocs = 0;
std::uint32_t optMallocs = 0;

namespace {

// ---------------------------------------------------------------------------------------------
// Pooled memory
// ---------------------------------------------------------------------------------------------

constexpr std::size_t kPoolClasses = 100;    // size classes 0 to 99 (request + 8)
constexpr CMSize kClassOverhead = 8;         // the class of a request is its size plus this
constexpr std::size_t kArenaBytes = 100000;  // blocks per arena
constexpr std::size_t kBlockAlign = 16;

enum : std::uint32_t { kFromPlatform = 1, kFromArena = 2 };

// Every block, pooled or not, starts with this header; the caller gets the bytes after it. The
// origin says how the block goes back. While an arena block is in use its link names its pool,
// while it is free the next free block of its class.
struct BlockHeader {
  std::uint32_t sizeClass;
  std::uint32_t origin;
  void* link;
};
static_assert(sizeof(BlockHeader) % kBlockAlign == 0, "blocks stay aligned");

struct Arena {
  Arena* previous;
  CMSize used;
  CMSize left;
  CMSize spare;
};
static_assert(sizeof(Arena) % kBlockAlign == 0, "arena blocks stay aligned");

struct Pool {
  BlockHeader* freeLists[kPoolClasses];
  Arena* newest;
};

unsigned char* ArenaBlocks(Arena* arena) { return reinterpret_cast<unsigned char*>(arena + 1); }

void* allocMemoryHandler(CMContainer container, CMSize size) {
  ++totalMallocs;
  if (size > (SIZE_MAX >> 1)) return nullptr;
  const CMSize sizeClass = size + kClassOverhead;
  if (container != nullptr && sizeClass < kPoolClasses) {
    auto* pool = static_cast<Pool*>(container->handlerMemory);
    if (pool == nullptr) {
      pool = static_cast<Pool*>(std::calloc(1, sizeof(Pool)));
      container->handlerMemory = pool;
    }
    if (pool != nullptr) {
      ++optMallocs;
      BlockHeader* block = pool->freeLists[sizeClass];
      if (block != nullptr) {
        pool->freeLists[sizeClass] = static_cast<BlockHeader*>(block->link);
        block->link = pool;
        return block + 1;
      }
      const CMSize bytes =
          (sizeof(BlockHeader) + size + kBlockAlign - 1) & ~static_cast<CMSize>(kBlockAlign - 1);
      Arena* arena = pool->newest;
      if (arena == nullptr || arena->left < bytes) {
        arena = static_cast<Arena*>(std::malloc(sizeof(Arena) + kArenaBytes));
        if (arena == nullptr) return nullptr;
        arena->previous = pool->newest;
        arena->used = 0;
        arena->left = kArenaBytes;
        arena->spare = 0;
        pool->newest = arena;
      }
      block = reinterpret_cast<BlockHeader*>(ArenaBlocks(arena) + arena->used);
      arena->used += bytes;
      arena->left -= bytes;
      block->sizeClass = static_cast<std::uint32_t>(sizeClass);
      block->origin = kFromArena;
      block->link = pool;
      return block + 1;
    }
  }
  auto* block = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (block == nullptr) return nullptr;
  block->sizeClass = sizeClass > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(sizeClass);
  block->origin = kFromPlatform;
  block->link = nullptr;
  return block + 1;
}

void freeMemoryHandler(CMContainer container, void* pointer) {
  if (pointer == nullptr) return;
  BlockHeader* block = static_cast<BlockHeader*>(pointer) - 1;
  if (block->origin == kFromPlatform) {
    std::free(block);
    return;
  }
  // An arena block goes back to its own pool only; never to the platform.
  Pool* pool = container != nullptr ? static_cast<Pool*>(container->handlerMemory) : nullptr;
  if (block->origin != kFromArena || pool == nullptr || block->link != pool ||
      block->sizeClass >= kPoolClasses) {
    return;
  }
  block->link = pool->freeLists[block->sizeClass];
  pool->freeLists[block->sizeClass] = block;
}

void freeCtrMemoryHandler(CMContainer container) {
  auto* pool = static_cast<Pool*>(container->handlerMemory);
  if (pool == nullptr) return;
  Arena* arena = pool->newest;
  while (arena != nullptr) {
    Arena* previous = arena->previous;
    std::free(arena);
    arena = previous;
  }
  std::free(pool);
  container->handlerMemory = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------------------------

void Record(CMHandlerErrorRecord* record, CMErrorNbr errorNumber, CMInserts inserts) {
  record->errorNumber = errorNumber;
  record->hasError = 1;
  CMVGetErrorString(record->message, kCMMaxErrorString, errorNumber, inserts);
}

void reportErrorHandler(CMSession session, CMContainer container, CMErrorNbr errorNumber,
                        CMInserts inserts) {
  if (session != nullptr) {
    auto* record = static_cast<CMHandlerSessionRecord*>(session->refCon);
    if (record != nullptr) Record(&record->error, errorNumber, inserts);
    return;
  }
  if (container == nullptr) return;
  auto* record = static_cast<CMHandlerSessionRecord*>(CMGetSessionRefCon(container));
  if (record == nullptr) return;
  for (CMHandlerFileRecord* file = record->files; file != nullptr; file = file->next) {
    if (file->container == container) {
      Record(&file->error, errorNumber, inserts);
      return;
    }
  }
  Record(&record->error, errorNumber, inserts);
}

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------

constexpr std::size_t kCacheSlots = 3;
constexpr CMSize32 kCacheBytes = 65536;
// A container of media is hundreds of megabytes: every so many bytes written the system is
// told to start writing them out, so that the sync at the end waits for the last few only.
constexpr CMSize kHandOnBytes = CMSize{4} << 20;
constexpr std::size_t kNameBytes = 256;

struct CacheSlot {
  unsigned char* buffer;
  CMSize32 size;  // 0 when the buffer could not be had
  CMSize32 held;
  CMSize offset;
  std::uint32_t stamp;
};

// The per-file state. One logical position serves reads and writes; the platform file is
// addressed by position on every call (pread, pwrite), so no seek can go stale.
struct HandlerState {
  CMSession session;
  const char* path;  // stored right after this record
  int fd;
  CMTargetTypeFunction targetType;
  CMHandlerFileRecord* omfFile;
  CMBoolean littleEndian;  // byte order of the file's numbers
  CMBoolean revisionZero;  // OMF revision code 0: a 1.0-layout file
  CacheSlot slots[kCacheSlots];
  std::uint32_t useClock;
  CMSize position;
  CMSize written;  // bytes written since the system was last told to write them out
  char containerName[kNameBytes];
};

HandlerState* S(CMRefCon refCon) { return static_cast<HandlerState*>(refCon); }

CMSize FileSize(const HandlerState* state) {
  struct stat st {};
  if (fstat(state->fd, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<CMSize>(st.st_size);
}

void InvalidateCache(HandlerState* state, CMSize from, CMSize to) {
  for (CacheSlot& slot : state->slots) {
    if (slot.held != 0 && from < slot.offset + slot.held && slot.offset < to) slot.held = 0;
  }
}

CMSize ReadAt(HandlerState* state, void* buffer, CMSize count, CMSize offset) {
  CMSize done = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (done < count) {
    const ssize_t got =
        pread(state->fd, out + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<CMSize>(got);
  }
  return done;
}

CMSize WriteAt(HandlerState* state, const void* buffer, CMSize count, CMSize offset) {
  CMSize done = 0;
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (done < count) {
    const ssize_t put =
        pwrite(state->fd, in + done, count - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<CMSize>(put);
  }
  state->written += done;
  if (state->written >= kHandOnBytes) {
    // Only starts the writing; a failure shows at the sync that ends the file.
    (void)sync_file_range(state->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    state->written = 0;
  }
  return done;
}

// Opens an existing file by name for reading (or updating) as the other readers of outside
// files do: the open itself does not wait, so a FIFO or a device put where the file was never
// blocks the reader, and what was opened must be a regular file (else -1 with errno EINVAL). The
// descriptor is handed out blocking again. Links are followed: the name is the caller's.
int OpenRegularFile(const char* path, int flags) {
  const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  const int status = fstat(fd, &st) == 0 ? fcntl(fd, F_GETFL) : -1;
  int failure = errno;
  if (status >= 0 && !S_ISREG(st.st_mode)) {
    failure = EINVAL;
  } else if (status >= 0 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0) {
    return fd;
  }
  close(fd);
  errno = failure;
  return -1;
}

CMRefCon openStreamHandler(CMRefCon refCon, const char* mode) {
  HandlerState* state = S(refCon);
  if (state == nullptr || mode == nullptr) return nullptr;
  if (mode[0] == 'w') {
    int fd = open(state->path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
      // The file is replaced: deleted and created again.
      if (unlink(state->path) != 0) {
        omfCMError(state->session, "Cannot create \"^0\"!\n    ^1", state->containerName,
                   "bad Delete");
        return nullptr;
      }
      fd = open(state->path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
      omfCMError(state->session, "Cannot create \"^0\"!\n    ^1", state->containerName,
                 "bad Create");
      return nullptr;
    }
    state->fd = fd;
  } else {
    const std::string_view m(mode);
    const bool readOnly = m == "r" || m == "rb";
    const int fd = OpenRegularFile(state->path, readOnly ? O_RDONLY : O_RDWR);
    if (fd < 0) {
      omfCMError(state->session, "Cannot open \"^0\"!\n    ^1", state->containerName,
                 errno == EINVAL || errno == EISDIR ? "not a regular file" : "bad FSOpen");
      return nullptr;
    }
    state->fd = fd;
  }
  for (CacheSlot& slot : state->slots) {
    slot.buffer = static_cast<unsigned char*>(CMMalloc(nullptr, kCacheBytes, state->session));
    slot.size = slot.buffer != nullptr ? kCacheBytes : 0;
    slot.held = 0;
  }
  state->position = 0;
  state->written = 0;
  return state;
}

void closeStreamHandler(CMRefCon refCon) {
  HandlerState* state = S(refCon);
  if (state == nullptr) return;
  if (state->fd >= 0) close(state->fd);
  for (CacheSlot& slot : state->slots) CMFree(nullptr, slot.buffer, state->session);
  if (state->omfFile != nullptr && state->omfFile->handlerState == state)
    state->omfFile->handlerState = nullptr;
  CMFree(nullptr, state, state->session);
}

int flushStreamHandler(CMRefCon refCon) { return fsync(S(refCon)->fd) == 0 ? 0 : errno; }

CMSize sizeStreamHandler(CMRefCon refCon);

int setPosStreamHandler(CMRefCon refCon, CMSize offset, int origin) {
  return cmMovePosition(&S(refCon)->position, offset, origin, sizeStreamHandler, refCon);
}

CMSize getPosStreamHandler(CMRefCon refCon) { return S(refCon)->position; }

CMSize readStreamHandler(CMRefCon refCon, void* buffer, CMSize size, CMSize count) {
  HandlerState* state = S(refCon);
  if (size != 0 && count > SIZE_MAX / size) return 0;
  const CMSize n = size * count;
  ++state->useClock;
  if (n == 0) return 0;
  if (n <= kCacheBytes) {
    for (CacheSlot& slot : state->slots) {
      if (slot.held == 0 || state->position < slot.offset) continue;
      const CMSize d = state->position - slot.offset;
      if (d + n > slot.held) continue;
      std::memcpy(buffer, slot.buffer + d, n);
      slot.stamp = state->useClock;
      state->position += n;
      return n;
    }
    // A miss: the first empty slot, else the least recently used one.
    CacheSlot* chosen = nullptr;
    for (CacheSlot& slot : state->slots) {
      if (slot.size != 0 && slot.held == 0) {
        chosen = &slot;
        break;
      }
    }
    if (chosen == nullptr) {
      for (CacheSlot& slot : state->slots) {
        if (slot.size != 0 && (chosen == nullptr || slot.stamp < chosen->stamp)) chosen = &slot;
      }
    }
    if (chosen != nullptr) {
      const CMSize got = ReadAt(state, chosen->buffer, chosen->size, state->position);
      chosen->offset = state->position;
      chosen->held = static_cast<CMSize32>(got);
      chosen->stamp = state->useClock;
      const CMSize copied = got < n ? got : n;
      std::memcpy(buffer, chosen->buffer, copied);
      state->position += copied;
      return copied;
    }
  }
  const CMSize got = ReadAt(state, buffer, n, state->position);
  state->position += got;
  return got;
}

CMSize writeStreamHandler(CMRefCon refCon, const void* buffer, CMSize size, CMSize count) {
  HandlerState* state = S(refCon);
  if (size != 0 && count > SIZE_MAX / size) return 0;
  const CMSize n = size * count;
  if (n == 0) return 0;
  const CMSize put = WriteAt(state, buffer, n, state->position);
  InvalidateCache(state, state->position, state->position + put);
  state->position += put;
  return put;
}

CMBoolean eofStreamHandler(CMRefCon refCon) {
  HandlerState* state = S(refCon);
  return state->position >= FileSize(state) ? 1 : 0;
}

CMBoolean truncateStreamHandler(CMRefCon refCon, CMSize size) {
  HandlerState* state = S(refCon);
  if (size > static_cast<CMSize>(INT64_MAX) || ftruncate(state->fd, static_cast<off_t>(size)) != 0)
    return 0;
  InvalidateCache(state, size, UINT64_MAX);
  return 1;
}

CMSize sizeStreamHandler(CMRefCon refCon) { return FileSize(S(refCon)); }

void readLabelHandler(CMRefCon refCon, CMMagicBytes magic, CMContainerFlags* flags,
                      CMSize32* bufferSizeKB, CMSize32* majorVersion, CMSize32* minorVersion,
                      CMSize* tocOffset, CMSize* tocSize) {
  HandlerState* state = S(refCon);
  // Cleared first, so that a label that cannot be read fails the open with its own error.
  std::memset(magic, 0, kCMMagicLength);
  *flags = 0;
  *bufferSizeKB = 0;
  *majorVersion = 0;
  *minorVersion = 0;
  *tocOffset = 0;
  *tocSize = 0;
  unsigned char label[kCMLabelSize];
  const CMSize size = FileSize(state);
  if (size < kCMLabelSize ||
      ReadAt(state, label, kCMLabelSize, size - kCMLabelSize) != kCMLabelSize) {
    omfCMError(state->session,
               "Incorrect byte length read while reading label from container \"^0\"!",
               state->containerName);
    return;
  }
  state->position = size;
  state->littleEndian = cmDecodeLabel(label, magic, flags, bufferSizeKB, majorVersion, minorVersion,
                                      tocOffset, tocSize);
}

void writeLabelHandler(CMRefCon refCon, const char* magic, CMContainerFlags flags,
                       CMSize32 bufferSizeKB, CMSize32 majorVersion, CMSize32 minorVersion,
                       CMSize tocOffset, CMSize tocSize) {
  HandlerState* state = S(refCon);
  if (tocOffset > 0xFFFFFFFFull || tocSize > 0xFFFFFFFFull) {
    // The label's fields are 32-bit: a TOC beyond them cannot be labelled truthfully.
    omfCMError(state->session, "Cannot write a label for a TOC beyond 4 GiB in container \"^0\"!",
               state->containerName);
    return;
  }
  if (state->littleEndian) {
    // Version 1.0 files are little-endian by their version; the flags mark newer ones.
    if (!(state->revisionZero && majorVersion < 2)) flags |= kCMLabelByteOrderFlags;
  } else {
    flags &= static_cast<CMContainerFlags>(~kCMLabelByteOrderFlags);
  }
  unsigned char label[kCMLabelSize];
  std::memcpy(label, magic, kCMMagicLength);
  cmPutNumber(label + 8, 2, flags, state->littleEndian);
  cmPutNumber(label + 10, 2, bufferSizeKB, state->littleEndian);
  cmPutNumber(label + 12, 2, majorVersion, state->littleEndian);
  cmPutNumber(label + 14, 2, minorVersion, state->littleEndian);
  cmPutNumber(label + 16, 4, tocOffset, state->littleEndian);
  cmPutNumber(label + 20, 4, tocSize, state->littleEndian);
  const CMSize end = FileSize(state);
  const CMSize put = WriteAt(state, label, kCMLabelSize, end);
  InvalidateCache(state, end, end + kCMLabelSize);
  state->position = end + put;
  if (put != kCMLabelSize) {
    omfCMError(state->session,
               "Incorrect byte length written while writing label to container \"^0\"!",
               state->containerName);
  }
}

const char* returnContainerNameHandler(CMRefCon refCon) { return S(refCon)->containerName; }

CMType targetContainerTypeHandler(CMRefCon refCon, CMContainer container) {
  HandlerState* state = S(refCon);
  return state->targetType != nullptr ? state->targetType(container) : nullptr;
}

void extractDataHandler(CMRefCon refCon, const void* source, CMSize32 width, void* destination) {
  cmExtractField(source, width, destination, S(refCon)->littleEndian);
}

void formatDataHandler(CMRefCon refCon, void* destination, CMSize32 width, const void* source) {
  cmFormatField(destination, width, source, S(refCon)->littleEndian);
}

struct Operation {
  const char* name;
  CMHandlerAddr handler;
};

constexpr std::size_t kSessionOperations = 4;
constexpr std::size_t kContainerOperations = 16;

}  // namespace

CMHandlerAddr sessionRoutinesMetahandler(CMType, const char* operationType) {
  if (operationType == nullptr) return nullptr;
  // The session's memory and error handlers by operation name.
  const std::array<Operation, kSessionOperations> kOperations = {{
      {"Tamrik:ReportError", cmHandlerAddr(reportErrorHandler)},
      {"Tamrik:AllocMemory", cmHandlerAddr(allocMemoryHandler)},
      {"Tamrik:FreeMemory", cmHandlerAddr(freeMemoryHandler)},
      {"Tamrik:FreeCtrMemory", cmHandlerAddr(freeCtrMemoryHandler)},
  }};
  for (const Operation& op : kOperations) {
    if (std::strcmp(op.name, operationType) == 0) return op.handler;
  }
  return nullptr;
}

CMHandlerAddr containerMetahandler(CMType, const char* operationType) {
  if (operationType == nullptr) return nullptr;
  // The container operations by name; "Tamrik:ReturnParentValue" is not provided.
  const std::array<Operation, kContainerOperations> kOperations = {{
      {"Tamrik:OpenStream", cmHandlerAddr(openStreamHandler)},
      {"Tamrik:CloseStream", cmHandlerAddr(closeStreamHandler)},
      {"Tamrik:FlushStream", cmHandlerAddr(flushStreamHandler)},
      {"Tamrik:SetPosStream", cmHandlerAddr(setPosStreamHandler)},
      {"Tamrik:GetPosStream", cmHandlerAddr(getPosStreamHandler)},
      {"Tamrik:ReadStream", cmHandlerAddr(readStreamHandler)},
      {"Tamrik:WriteStream", cmHandlerAddr(writeStreamHandler)},
      {"Tamrik:EofStream", cmHandlerAddr(eofStreamHandler)},
      {"Tamrik:TruncateStream", cmHandlerAddr(truncateStreamHandler)},
      {"Tamrik:SizeStream", cmHandlerAddr(sizeStreamHandler)},
      {"Tamrik:ReadLabel", cmHandlerAddr(readLabelHandler)},
      {"Tamrik:WriteLabel", cmHandlerAddr(writeLabelHandler)},
      {"Tamrik:ReturnContainerName", cmHandlerAddr(returnContainerNameHandler)},
      {"Tamrik:TargetContainerDynamicValueType", cmHandlerAddr(targetContainerTypeHandler)},
      {"Tamrik:ExtractData", cmHandlerAddr(extractDataHandler)},
      {"Tamrik:FormatData", cmHandlerAddr(formatDataHandler)},
  }};
  for (const Operation& op : kOperations) {
    if (std::strcmp(op.name, operationType) == 0) return op.handler;
  }
  return nullptr;
}

CMRefCon createRefConForMyHandlers(CMSession session, const char* path,
                                   CMTargetTypeFunction targetType, CMHandlerFileRecord* omfFile) {
  if (session == nullptr || path == nullptr) return nullptr;
  const std::size_t length = std::strlen(path);
  auto* state =
      static_cast<HandlerState*>(CMMalloc(nullptr, sizeof(HandlerState) + length + 1, session));
  if (state == nullptr) {
    omfCMError(session, "Allocation of 'refCon' failed for container '^0'!", "");
    return nullptr;
  }
  std::memset(state, 0, sizeof(HandlerState));
  char* storedPath = reinterpret_cast<char*>(state + 1);
  std::memcpy(storedPath, path, length + 1);
  state->session = session;
  state->path = storedPath;
  state->fd = -1;
  state->targetType = targetType;
  state->omfFile = omfFile;
  state->revisionZero = omfFile != nullptr && omfFile->revisionCode == 0;
  state->littleEndian = 1;  // what the library writes; a label read says what a file holds
  const char* slash = std::strrchr(path, '/');
  cmCopyText(state->containerName, sizeof state->containerName,
             slash != nullptr ? slash + 1 : path);
  if (omfFile != nullptr) omfFile->handlerState = state;
  return state;
}
