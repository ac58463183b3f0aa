// RT-11 floppy volumes: the probe, block addressing, the directory, radix-50
// names, block and byte streams, and the sector access on disk images.
#include "edl/engine/rt11.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/volume.h"

namespace {

// Each direction has a single descriptor slot: reads use slot 1 and writes use slot 0. So at most
// one file of each kind is open at a time, since RTopen and Create_rt refuse a slot whose in_use
// is set.
constexpr int kReadFd = 1;
constexpr int kWriteFd = 0;
// A directory segment is held here as one block of little-endian 16-bit words. A header of
// kHeaderWords comes first, then entries of at least kBaseEntryWords each.
constexpr int kSegmentWords = RT_BLOCK_SIZE / 2;
constexpr int kHeaderWords = 5;
constexpr int kBaseEntryWords = 7;
// Loaddirinfo takes a header's segment count as unreadable when it is above this.
constexpr int kMaxSegments = 31;
// The probe reads sector 2 this many times before it moves on to the next check; formatting writes
// use kInitAttempts.
constexpr int kProbeAttempts = 3;
constexpr int kInitAttempts = 4;
constexpr int kTitleBytes = 100;
constexpr int kDrives = 2;
// Formatting writes this byte to every sector of track 0 before it writes the boot, home and
// directory blocks.
constexpr uint8_t kFormatFill = 0xE5;

// Sector of block b mod 9 on track 0 of a one-sided disk: a 2:1 interleave;
// on later tracks the sequence starts one sector further per track.
constexpr std::array<int, RT_SECTORS_PER_TRACK> kCmxSector = {{
    1,  // block 0
    3,  // block 1
    5,  // block 2
    7,  // block 3
    9,  // block 4
    2,  // block 5
    4,  // block 6
    6,  // block 7
    8,  // block 8
}};

// Radix-50 characters by code; codes 28 and 29 show as the characters 92 and
// 93, as the controllers' listings print them.
constexpr char kRadixChars[41] = " ABCDEFGHIJKLMNOPQRSTUVWXYZ$\\]0123456789";

// A block's place on the disk image; sectors count from 1, heads and tracks from 0.
struct Position {
  int head;
  int track;
  int sector;
};

// One attached image: its drive number is the index + 1.
struct FloppyImage {
  // Matched without regard to case against the text before the colon of a path in
  // RT_Classify_floppy.
  std::string volume;
  // Empty means no image is attached to this drive; DiskReadWrite then fails every transfer.
  std::string path;
};

// A function-local static, so attachments are shared by every EngineState. Only
// RT_DetachDiskImages, directly or through RT_ResetDevices or RT_ResetState, clears them.
std::array<FloppyImage, kDrives>& Floppies() {
  static std::array<FloppyImage, kDrives> floppies;
  return floppies;
}

// Little-endian word at word index `index`: bytes 0x34 at 2*index and 0x12 at 2*index+1 give
// 0x1234.
uint16_t Word(const uint8_t* buf, int index) {
  return static_cast<uint16_t>(buf[2 * index] | (buf[2 * index + 1] << 8));
}

void SetWord(uint8_t* buf, int index, uint16_t value) {
  buf[2 * index] = static_cast<uint8_t>(value & 0xFF);
  buf[2 * index + 1] = static_cast<uint8_t>(value >> 8);
}

// For any type other than CMX or GVG this is 0, so ConvertFor rejects every block of such a disk.
int BlocksOf(int8_t type) {
  if (type == RT_DISK_CMX) return RT_CMX_BLOCKS;
  if (type == RT_DISK_GVG) return RT_GVG_BLOCKS;
  return 0;
}

bool IsRtType(int8_t type) { return type == RT_DISK_CMX || type == RT_DISK_GVG; }

// The position of a block on a disk of `type`; false outside the disk.
bool ConvertFor(int8_t type, int block, Position* pos) {
  if (block < 0 || block >= BlocksOf(type)) return false;
  // One-sided layout with the interleave shifted per track. Block 10 gives track 1 and
  // kCmxSector[1] = 3, so (1 + 3 - 1) % 9 + 1 = 4: sector 4 of track 1. Block 6 gives track 0,
  // sector 4.
  if (type == RT_DISK_CMX) {
    pos->track = block / RT_SECTORS_PER_TRACK;
    pos->head = 0;
    pos->sector =
        (pos->track + kCmxSector[block % RT_SECTORS_PER_TRACK] - 1) % RT_SECTORS_PER_TRACK + 1;
    return true;
  }
  // Two-sided layout with sectors in plain order and the head changing every nine blocks. Block 20
  // gives track 1, head (20/9)%2 = 0, sector 3. Block 6 gives track 0, head 0, sector 7.
  pos->track = block / (2 * RT_SECTORS_PER_TRACK);
  pos->head = (block / RT_SECTORS_PER_TRACK) % 2;
  pos->sector = block % RT_SECTORS_PER_TRACK + 1;
  return true;
}

// Maps the block and moves one sector. A block outside the disk sets QERR_RTUNUSABLE. A failed
// transfer sets QERR_ENDOFLIST for a read and QERR_FILEWRITE for a write. Both answer -1.
int TransferBlock(EngineState& st, int cmd, const char* drv, int8_t type, int block, void* buf) {
  Position pos{};
  if (!ConvertFor(type, block, &pos)) {
    ERR_Set(st, QERR_RTUNUSABLE);
    return -1;
  }
  // DiskReadWrite takes a mutable drive string, so the const name is copied into a local buffer
  // first.
  char d[8];
  QUIL_Copy(d, drv);
  if (DiskReadWrite(cmd, d, pos.head, pos.track, pos.sector, 1, buf) != 0) {
    ERR_Set(st, cmd == RT_CMD_READ ? QERR_ENDOFLIST : QERR_FILEWRITE);
    return -1;
  }
  return 0;
}

int ReadBlock(EngineState& st, const char* drv, int8_t type, int block, void* buf) {
  return TransferBlock(st, RT_CMD_READ, drv, type, block, buf);
}

int WriteBlock(EngineState& st, const char* drv, int8_t type, int block, void* buf) {
  return TransferBlock(st, RT_CMD_WRITE, drv, type, block, buf);
}

// Always reads head 0, track 0 and sets no error; RTgetdsktyp decides what a failure means at each
// stage.
int ReadSectorWithRetries(char* drv, int sector, uint8_t* buf, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    if (DiskReadWrite(RT_CMD_READ, drv, 0, 0, sector, 1, buf) == 0) return 0;
  }
  return -1;
}

// Unlike the read helper, this sets QERR_FILEWRITE once all kInitAttempts tries have failed.
int WriteSectorWithRetries(EngineState& st, char* drv, int sector, uint8_t* buf) {
  for (int i = 0; i < kInitAttempts; ++i) {
    if (DiskReadWrite(RT_CMD_WRITE, drv, 0, 0, sector, 1, buf) == 0) return 0;
  }
  ERR_Set(st, QERR_FILEWRITE);
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Directory loading state: the segment being read and what the loader has
// learned about the free area.
// ---------------------------------------------------------------------------
struct RtLoader {
  // A drive string as DiskReadWrite takes it: the first byte is the drive number 1 or 2, not a
  // digit character.
  char drive[8];
  int8_t type;
  // The segment block currently being walked; entries are read from it by word index.
  uint8_t segment[RT_BLOCK_SIZE];
  int segment_no;
  // The disk block that segment_no occupies, 2 * segment_no + 4. Create_rt and CommitEntry write
  // back to this block.
  int segment_block;
  // The count in the first segment's header word 0. It also caps how many segments one load may
  // read.
  int segments;
  int segments_loaded;  // of this load: a chain longer than `segments` runs in a circle
  // The word index of the current entry in `segment`. entry_count counts this segment's entries
  // against RT_SEGMENT_ENTRY_LIMIT.
  int entry_word;
  int entry_count;
  int entry_words;     // 7 plus the header's extra bytes per entry, in words
  int32_t data_block;  // first block of the entry at hand
  int32_t files_end;   // block after the last block of any file loaded
  // The entry before the one at hand, in the same segment.
  uint16_t prev_status;
  // -1 at the start of every segment, so a free area is never taken from an earlier segment.
  int prev_word;
  int32_t prev_start;
  int32_t prev_length;
  // What the end-of-segment entry told: where the free area is.
  bool loaded;
  // The word and block of the end mark found by the last full load. Create_rt inserts the new
  // entry in front of it.
  int end_word;
  int end_segment_block;
  int empty_word;  // -1: no free area in front of the end mark
  // The free area's first block and length as the end mark left them. Create_rt places a new file
  // there, and its length caps the file's size.
  int32_t free_start;
  int32_t free_length;
};

// Defined here because RtLoader is complete only in this file; st.rt11.loader releases the loader
// through it.
void RtLoaderRelease::operator()(RtLoader* loader) const { delete loader; }

namespace {

using Loader = RtLoader;

// Creates the loader on first use and keeps it in EngineState between calls. Create_rt relies on
// what the last full load left in it, and Loaddirinfo with first == 1 resets it.
Loader& Ld(EngineState& st) {
  if (st.rt11.loader == nullptr) st.rt11.loader.reset(new RtLoader{});
  return *st.rt11.loader;
}

// Segment n lies at block 2n + 4, so segment 1 is at block 6 and segment 4 at block 12. The first
// entry follows the header at word 5. The entry's data block starts at header word 4.
// segments_loaded grows on every load so that a looping chain is caught.
int LoadSegment(EngineState& st, Loader& ld, int segment_no) {
  const int block = 2 * segment_no + 4;
  if (ReadBlock(st, ld.drive, ld.type, block, ld.segment) != 0) return -1;
  ld.segment_no = segment_no;
  ld.segment_block = block;
  ++ld.segments_loaded;
  ld.entry_word = kHeaderWords;
  ld.entry_count = 1;
  ld.data_block = Word(ld.segment, 4);
  ld.prev_status = 0;
  ld.prev_word = -1;
  return 0;
}

// True when an entry starting at `word` ends within the segment block.
bool EntryFits(const Loader& ld, int word) { return word + ld.entry_words <= kSegmentWords; }

// Title of a list file for the listing: its first block, from the first
// letter among the first eight bytes up to the line end.
std::string TitleOf(EngineState& st, const Loader& ld, int32_t start) {
  uint8_t block[RT_BLOCK_SIZE];
  if (ReadBlock(st, ld.drive, ld.type, start, block) != 0) return std::string();
  // Looks for a letter with the eighth bit cleared; a block that could not be read gives an empty
  // title.
  int first = -1;
  for (int i = 0; i < 8; ++i) {
    if (std::isalpha(block[i] & 0x7F) != 0) {
      first = i;
      break;
    }
  }
  if (first < 0) return "NO TITLE AVAILABLE";
  std::string title;
  // The skipped bytes and the title together stay within 62 characters: a first letter at byte 3
  // allows 59 title characters.
  const int limit = 62 - first;
  // Stops at a CR, LF or NUL, at kTitleBytes bytes into the block, or at the limit, whichever
  // comes first.
  for (int i = first; i < kTitleBytes && static_cast<int>(title.size()) < limit; ++i) {
    const char c = static_cast<char>(block[i] & 0x7F);
    if (c == '\r' || c == '\n' || c == '\0') break;
    title += c;
  }
  return title;
}

// Answers null for an index outside the table or for a closed slot; every block and stream
// operation goes through this check.
RTfd* Descriptor(EngineState& st, int fd) {
  if (fd < 0 || fd >= RT_DESCRIPTORS || st.rt11.openfd[fd].in_use == 0) return nullptr;
  return &st.rt11.openfd[fd];
}

void ClearDescriptor(RTfd* d) { *d = RTfd{}; }

// Accepts only pointers into st.rt11.rt_iob, so a stream pointer from anywhere else is refused
// before it is used.
bool ValidStream(EngineState& st, const RTiob* s) {
  return s != nullptr && s >= st.rt11.rt_iob && s < st.rt11.rt_iob + RT_STREAMS;
}

// Commits a write descriptor's new entry: file length, the free area behind
// it, the deletion of an older file of the same name, then the segment.
int CommitEntry(EngineState& st, RTfd* d) {
  // Entry word 4 gets the number of blocks RTwrite wrote. Word 4 of the moved free area gets what
  // remains of it: with a free area of 486 and 10 blocks written, the entry says 10 and the free
  // area 476.
  SetWord(d->segment, d->entry_word + 4, static_cast<uint16_t>(d->written));
  SetWord(d->segment, d->empty_word + 4, static_cast<uint16_t>(d->remaining));
  // An earlier file of the same name becomes an empty area. If it lies in the same segment block,
  // the change goes into d->segment before that block is written. Otherwise its own block is read,
  // changed and written back first.
  if (d->old_entry_word >= 0) {
    if (d->old_segment_block == d->segment_block) {
      SetWord(d->segment, d->old_entry_word, RT_EMPTY);
    } else {
      uint8_t other[RT_BLOCK_SIZE];
      if (ReadBlock(st, d->drive, d->type, d->old_segment_block, other) != 0) return -1;
      SetWord(other, d->old_entry_word, RT_EMPTY);
      if (WriteBlock(st, d->drive, d->type, d->old_segment_block, other) != 0) return -1;
    }
  }
  return WriteBlock(st, d->drive, d->type, d->segment_block, d->segment);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sector access on disk images.
// ---------------------------------------------------------------------------
int DiskReadWrite(int cmd, char* drv, int head, int track, int sector, int count, void* buffer) {
  // drv[0] is a drive number (1 to kDrives), not a character. Any bad argument answers -1 without
  // touching the image.
  if (drv == nullptr || buffer == nullptr || count < 1) return -1;
  if (cmd != RT_CMD_READ && cmd != RT_CMD_WRITE) return -1;
  const int number = static_cast<unsigned char>(drv[0]);
  if (number < 1 || number > kDrives) return -1;
  const FloppyImage& image = Floppies()[static_cast<std::size_t>(number - 1)];
  if (image.path.empty()) return -1;
  struct stat st {};
  // The image must be a regular file; its size fixes the geometry on every call.
  if (::stat(image.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const long long size = static_cast<long long>(st.st_size);
  // An image of at least RT_GVG_BLOCKS blocks is taken as two-sided. The track count is the whole
  // number of tracks the size holds, so a trailing partial track cannot be reached.
  const int heads = size >= static_cast<long long>(RT_GVG_BLOCKS) * RT_BLOCK_SIZE ? 2 : 1;
  const long long tracks =
      size / (static_cast<long long>(heads) * RT_SECTORS_PER_TRACK * RT_BLOCK_SIZE);
  if (head < 0 || head >= heads || track < 0 || track >= tracks) return -1;
  // All `count` sectors must lie within one track.
  if (sector < 1 || sector - 1 + count > RT_SECTORS_PER_TRACK) return -1;
  // Tracks are laid out one after another, with heads within each track. With two heads, track 1,
  // head 0, sector 3 gives (1*2 + 0)*9 + 2 = 20 blocks, the same block ConvertFor maps to that
  // position.
  const long long offset =
      ((static_cast<long long>(track) * heads + head) * RT_SECTORS_PER_TRACK + (sector - 1)) *
      RT_BLOCK_SIZE;
  const std::size_t bytes = static_cast<std::size_t>(count) * RT_BLOCK_SIZE;

  // The image is opened for each transfer and closed again, so no handle is kept. Writing opens
  // "r+b", which needs an existing file and does not truncate it.
  FILE* f = VOL_OpenRegular(image.path.c_str(), cmd == RT_CMD_READ ? "rb" : "r+b");
  if (f == nullptr) return -1;
  int r = -1;
  if (std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0) {
    const std::size_t done =
        cmd == RT_CMD_READ ? std::fread(buffer, 1, bytes, f) : std::fwrite(buffer, 1, bytes, f);
    if (done == bytes) r = 0;
  }
  // A failed close also fails the transfer, because buffered written bytes may not have reached
  // the file.
  if (std::fclose(f) != 0) r = -1;
  return r;
}

// Replaces whatever was attached to that drive. A volume name with ':' or '/' is refused because
// RT_Classify_floppy splits a path at its first ':' and rejects a volume containing '/'.
int RT_AttachDiskImage(int drive_number, const char* volume_name, const char* image_path) {
  if (drive_number < 1 || drive_number > kDrives || volume_name == nullptr ||
      volume_name[0] == '\0' || image_path == nullptr || image_path[0] == '\0')
    return -1;
  if (std::strchr(volume_name, ':') != nullptr || std::strchr(volume_name, '/') != nullptr)
    return -1;
  FloppyImage& image = Floppies()[static_cast<std::size_t>(drive_number - 1)];
  image.volume = volume_name;
  image.path = image_path;
  return 0;
}

void RT_DetachDiskImages() {
  for (FloppyImage& image : Floppies()) image = FloppyImage{};
}

int RT_Classify_floppy(EngineState& st, const char* path) {
  if (path == nullptr) return 0;
  const char* colon = std::strchr(path, ':');
  if (colon == nullptr) return 0;
  const std::string volume(path, static_cast<std::size_t>(colon - path));
  if (volume.empty() || volume.find('/') != std::string::npos) return 0;
  for (int i = 0; i < kDrives; ++i) {
    const FloppyImage& image = Floppies()[static_cast<std::size_t>(i)];
    if (image.path.empty() || !SameIgnoringCase(image.volume, volume)) continue;
    // A drive string in the form DiskReadWrite reads: the byte value of the drive number followed
    // by NUL.
    char d[8] = {static_cast<char>(i + 1), '\0'};
    st.rt11.gIoRefNum = i == 0 ? -5 : -3;
    const int8_t type = RTgetdsktyp(st, d);
    st.rt11.gDiskType = st.rt11.disktype = type;
    QUIL_Copy(st.rt11.drive, d);
    if (!IsRtType(type)) {
      ERR_Set(st, QERR_RTUNREADABLE);
      return -1;
    }
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Probe and initialisation.
// ---------------------------------------------------------------------------
int8_t RTgetdsktyp(EngineState& st, char* drv) {
  // Both use flags are cleared first; only the GVG and CMX outcomes set them again. The checks run
  // in a fixed order, and the first one that matches decides the type.
  st.session.use_rt = 0;
  st.rt11.use_rtout = 0;
  st.rt11.disktype = RT_DISK_UNKNOWN;
  uint8_t sector[RT_BLOCK_SIZE] = {};

  // A DOS boot sector: a jump, a NOP and a printable system name.
  st.rt11.disk_to_check = 1;
  if (ReadSectorWithRetries(drv, 1, sector, 1) == 0 && (sector[0] == 0xEB || sector[0] == 0xE9) &&
      sector[2] == 0x90 && std::isprint(sector[10]) != 0) {
    st.rt11.disktype = RT_DISK_DOS;
    return st.rt11.disktype;
  }

  st.rt11.disk_to_check = 6;
  // Sector 2 is read again by the next check, but with a single attempt.
  if (ReadSectorWithRetries(drv, 2, sector, kProbeAttempts) == 0) {
    if (sector[0] == 'B' && sector[1] == 'D') {
      st.rt11.disktype = sector[18] == 11 ? RT_DISK_HIER_PLUS : RT_DISK_HIER;
      return st.rt11.disktype;
    }
    if (sector[0] == 0xD2 && sector[1] == 0xD7) {
      st.rt11.disktype = RT_DISK_FLAT;
      return st.rt11.disktype;
    }
  }

  st.rt11.disk_to_check = 3;
  std::memset(sector, 0, sizeof sector);
  // If sector 2 cannot be read at this stage, the probe stops, and disktype stays unknown.
  if (ReadSectorWithRetries(drv, 2, sector, 1) != 0) return RT_DISK_UNKNOWN;
  // The same text RTinit_gvg writes at byte 496 of the home block in sector 2.
  if (std::memcmp(sector + 496, "DECRT11A", 8) == 0) {
    st.rt11.disktype = RT_DISK_GVG;
    st.session.use_rt = st.rt11.use_rtout = 1;
    return st.rt11.disktype;
  }

  st.rt11.disk_to_check = 2;
  std::memset(sector, 0, sizeof sector);
  if (ReadSectorWithRetries(drv, 4, sector, 1) != 0) return RT_DISK_UNKNOWN;
  // Byte 0 of sector 4 (block 6 on a CMX disk) is the low byte of the directory's segment count, 1
  // as RTinit_cmx writes it. Only that byte is checked.
  if (sector[0] == 1) {
    st.rt11.disktype = RT_DISK_CMX;
    st.session.use_rt = st.rt11.use_rtout = 1;
  }
  return st.rt11.disktype;
}

// Fills all nine sectors of track 0 with the format byte. It then overwrites sector 4 with the
// directory, so other blocks beyond track 0 are left as they were.
int RTinit_cmx(EngineState& st, char* drv) {
  uint8_t sector[RT_BLOCK_SIZE];
  std::memset(sector, kFormatFill, sizeof sector);
  for (int s = 1; s <= RT_SECTORS_PER_TRACK; ++s) {
    if (WriteSectorWithRetries(st, drv, s, sector) != 0) return -1;
  }
  // Block 6 lies in sector 4: one segment, data from block 8, one free area
  // up to the end of the disk.
  std::memset(sector, ' ', sizeof sector);
  // The header words as Loaddirinfo reads them: word 0 is the segment count, word 1 the next
  // segment, word 3 the extra bytes per entry, and word 4 the first data block. With no extra
  // bytes, the empty entry takes words 5 to 11 and the end mark starts at word 12.
  const uint16_t words[] = {1,
                            0,
                            1,
                            0,
                            8,  // header
                            RT_EMPTY,
                            0x2020,
                            0x2020,
                            0x2020,
                            486,
                            0,
                            0,  // free area
                            RT_END_OF_SEGMENT,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0};  // end mark
  int i = 0;
  for (uint16_t w : words) SetWord(sector, i++, w);
  return WriteSectorWithRetries(st, drv, 4, sector);
}

// Writes sector 1 with a boot message, then the home block in sector 2, which carries the text
// RTgetdsktyp recognises at byte 496. Last comes the directory in sector 7.
int RTinit_gvg(EngineState& st, char* drv) {
  uint8_t sector[RT_BLOCK_SIZE];
  std::memset(sector, kFormatFill, sizeof sector);
  for (int s = 1; s <= RT_SECTORS_PER_TRACK; ++s) {
    if (WriteSectorWithRetries(st, drv, s, sector) != 0) return -1;
  }
  std::memset(sector, 0, sizeof sector);
  static constexpr char kBoot[] = "?BOOT-U-No boot on volume";
  // Copies the message without its terminating NUL; the rest of the sector stays zero.
  std::memcpy(sector, kBoot, sizeof kBoot - 1);
  if (WriteSectorWithRetries(st, drv, 1, sector) != 0) return -1;

  // Home block (block 1).
  std::memset(sector, 0, sizeof sector);
  std::memset(sector, 0xF6, 132);
  static constexpr uint8_t kBadBlockStart[6] = {0x00, 0x00, 0x00, 0xF0, 0xFF, 0x0F};
  std::memcpy(sector, kBadBlockStart, sizeof kBadBlockStart);
  SetWord(sector, 466 / 2, 1);      // pack cluster size
  SetWord(sector, 468 / 2, 6);      // first directory block
  SetWord(sector, 470 / 2, 36521);  // system version "V3A" in radix-50
  std::memset(sector + 472, ' ', 12);
  std::memset(sector + 484, ' ', 12);
  std::memcpy(sector + 496, "DECRT11A    ", 12);
  if (WriteSectorWithRetries(st, drv, 2, sector) != 0) return -1;

  // Block 6 lies in sector 7: four segments, data from block 14.
  std::memset(sector, 0, sizeof sector);
  // The four segments occupy blocks 6, 8, 10 and 12 by LoadSegment's 2n + 4, so data starts at
  // block 14. The rest of the layout matches RTinit_cmx.
  const uint16_t words[] = {4,
                            0,
                            1,
                            0,
                            14,  // header
                            RT_EMPTY,
                            0x2020,
                            0x2020,
                            0x2020,
                            1426,
                            0,
                            0,  // free area
                            RT_END_OF_SEGMENT,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0};  // end mark
  int i = 0;
  for (uint16_t w : words) SetWord(sector, i++, w);
  return WriteSectorWithRetries(st, drv, 7, sector);
}

// Stores the position of `block` in st.rt11.rt_head, rt_track and rt_sector. Volumes of other
// types answer 0 and leave those fields unchanged.
int Convert_blk(EngineState& st, int block) {
  Position pos{};
  if (!IsRtType(st.rt11.disktype)) return 0;  // other volumes have no block positions
  if (!ConvertFor(st.rt11.disktype, block, &pos)) {
    ERR_Set(st, QERR_RTUNUSABLE);
    return -1;
  }
  st.rt11.rt_head = static_cast<int16_t>(pos.head);
  st.rt11.rt_track = static_cast<int16_t>(pos.track);
  st.rt11.rt_sector = static_cast<int16_t>(pos.sector);
  return 0;
}

// ---------------------------------------------------------------------------
// Radix-50 and names.
// ---------------------------------------------------------------------------
bool Ascii_to_radix(const char* name, uint16_t words[3]) {
  // Takes the ten-character "NNNNNN.EEE" form that RT_Normalise_name builds. Characters 0-2, 3-5
  // and 7-9 become the three words, and the dot at 6 is skipped. Each word is c1*1600 + c2*40 +
  // c3, so "ABC" gives 1*1600 + 2*40 + 3 = 1683.
  if (name == nullptr || std::strlen(name) < 10) return false;
  static constexpr int kFirst[3] = {0, 3, 7};
  for (int w = 0; w < 3; ++w) {
    uint16_t value = 0;
    for (int k = 0; k < 3; ++k) {
      const char c = name[kFirst[w] + k];
      int code = -1;
      if (c == ' ') code = 0;
      if (c >= 'A' && c <= 'Z') code = c - 'A' + 1;
      if (c == '$') code = 27;
      if (c >= '0' && c <= '9') code = c - '0' + 30;
      // Lower-case letters and any character outside space, A-Z, '$' and digits refuse the whole
      // name, leaving `words` partly written.
      if (code < 0) return false;
      value = static_cast<uint16_t>(value * 40 + code);
    }
    words[w] = value;
  }
  return true;
}

// Reverses Ascii_to_radix: 1683 gives 1683/1600 = 1, (1683/40)%40 = 2 and 1683%40 = 3, which is
// "ABC". A word above 63999 yields a first code of 40, shown as '?'. A null `words` gives the
// blank "      .   ".
char* Radix_to_ascii(const uint16_t* words, char text[11]) {
  std::memset(text, ' ', 10);
  text[10] = '\0';
  text[6] = '.';
  if (words == nullptr) return text;
  static constexpr int kFirst[3] = {0, 3, 7};
  for (int w = 0; w < 3; ++w) {
    const int codes[3] = {words[w] / 1600, (words[w] / 40) % 40, words[w] % 40};
    for (int k = 0; k < 3; ++k) text[kFirst[w] + k] = codes[k] < 40 ? kRadixChars[codes[k]] : '?';
  }
  return text;
}

// Drops backslashes, upper-cases the name and removes everything up to its last colon. It then
// needs a dot at positions 1 to 6 and at most three characters after it: "dx1:edit.edl" becomes
// "EDIT  .EDL". Characters are not checked here; Ascii_to_radix refuses those radix-50 lacks.
bool RT_Normalise_name(const char* name, char out[11]) {
  if (name == nullptr) return false;
  std::string n;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '\\') continue;
    n += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  const std::size_t colon = n.find_last_of(':');
  if (colon != std::string::npos) n.erase(0, colon + 1);
  const std::size_t dot = n.find('.');
  if (dot == std::string::npos || dot == 0 || dot > 6 || n.size() - dot - 1 > 3) return false;
  std::memset(out, ' ', 10);
  out[10] = '\0';
  std::memcpy(out, n.data(), dot);
  out[6] = '.';
  std::memcpy(out + 7, n.data() + dot + 1, n.size() - dot - 1);
  return true;
}

// ---------------------------------------------------------------------------
// The directory.
// ---------------------------------------------------------------------------
dirfile* Add_dirfile(EngineState& st) {
  // Appends the record at the tail and makes it current; the first record becomes the head as
  // well.
  dirfile* f = QUIL_NewRecordOrExit<dirfile>(st);
  if (st.rt11.dirtail == nullptr) {
    st.rt11.dirhead = f;
  } else {
    st.rt11.dirtail->next = f;
  }
  st.rt11.dirtail = st.rt11.dircur = f;
  return f;
}

// Puts the record just before the tail, which after a full load is the end-mark record, so a new
// file is listed in front of the end mark. With one record or none, it becomes the head.
dirfile* Insert_dirfile(EngineState& st) {
  dirfile* f = QUIL_NewRecordOrExit<dirfile>(st);
  if (st.rt11.dirhead == nullptr || st.rt11.dirhead == st.rt11.dirtail) {
    f->next = st.rt11.dirhead;
    st.rt11.dirhead = f;
    if (st.rt11.dirtail == nullptr) st.rt11.dirtail = f;
  } else {
    dirfile* before = st.rt11.dirhead;
    while (before->next != st.rt11.dirtail) before = before->next;
    f->next = st.rt11.dirtail;
    before->next = f;
  }
  st.rt11.dircur = f;
  return f;
}

// Descriptors keep pointers into this list, so each descriptor's file pointer is cleared along
// with it.
void RT_Free_dirlist(EngineState& st) {
  for (dirfile* f = st.rt11.dirhead; f != nullptr;) {
    dirfile* next = f->next;
    QUIL_FreeRecord(f);
    f = next;
  }
  st.rt11.dirhead = st.rt11.dirtail = st.rt11.dircur = nullptr;
  for (RTfd& d : st.rt11.openfd) d.file = nullptr;
}

// With first == 1, resets the loader and starts at segment 1. Otherwise it moves one entry on,
// crossing to the header's next segment when the entry count reaches RT_SEGMENT_ENTRY_LIMIT or the
// next entry would not fit. Each call appends exactly one record.
int Loaddirinfo(EngineState& st, char* drv, int first) {
  Loader& ld = Ld(st);
  if (first == 1) {
    ld = Loader{};
    QUIL_Copy(ld.drive, drv != nullptr ? drv : "");
    ld.type = st.rt11.disktype;
    ld.empty_word = -1;
    if (!IsRtType(ld.type)) {
      ERR_Set(st, QERR_RTUNUSABLE);
      return -1;
    }
    if (LoadSegment(st, ld, 1) != 0) return -1;
    ld.segments = Word(ld.segment, 0);
    const int extra = Word(ld.segment, 3);
    // Header word 3 counts the extra bytes per entry: 2 extra bytes make 8-word entries.
    ld.entry_words = kBaseEntryWords + extra / 2;
    // A segment must hold its header plus at least one entry and the end mark.
    if (ld.segments < 1 || ld.segments > kMaxSegments || extra % 2 != 0 ||
        kHeaderWords + 2 * ld.entry_words > kSegmentWords) {
      ERR_Set(st, QERR_RTUNREADABLE);
      return -1;
    }
  } else {
    const int next_word = ld.entry_word + ld.entry_words;
    if (ld.entry_count >= RT_SEGMENT_ENTRY_LIMIT || !EntryFits(ld, next_word)) {
      // The segment holds no more entries: its successor continues.
      const int next = Word(ld.segment, 1);
      // A chain whose next number is 0 or out of range is unreadable. Stopping once `segments`
      // segments have been loaded ends a loop: with 4 segments, the chain 1, 2, 1, 2 is refused at
      // its fifth load.
      if (next < 1 || next > ld.segments || ld.segments_loaded >= ld.segments) {
        ERR_Set(st, QERR_RTUNREADABLE);
        return -1;
      }
      if (LoadSegment(st, ld, next) != 0) return -1;
    } else {
      ld.entry_word = next_word;
      ++ld.entry_count;
    }
  }

  const int w = ld.entry_word;
  dirfile* f = Add_dirfile(st);
  f->status = Word(ld.segment, w);
  f->entry_word = w;
  f->segment_block = ld.segment_block;

  // The walk ends at the first end mark. If a file stands before the mark, the free length is 0
  // and its start is the block after the last entry.
  if ((f->status & RT_END_OF_SEGMENT) != 0) {
    // The free space is the empty area right in front of the end mark.
    const bool free_area = ld.prev_word >= 0 && (ld.prev_status & RT_EMPTY) != 0;
    f->length = free_area ? static_cast<uint32_t>(ld.prev_length) : 0;
    f->start = static_cast<uint32_t>(free_area ? ld.prev_start : ld.data_block);
    std::memcpy(f->name, "          ", 11);
    ld.loaded = true;
    ld.end_word = w;
    ld.end_segment_block = ld.segment_block;
    ld.empty_word = free_area ? ld.prev_word : -1;
    ld.free_start = static_cast<int32_t>(f->start);
    ld.free_length = static_cast<int32_t>(f->length);
    // For files 10 blocks long at block 14 followed by an empty area of 1416 blocks, the free area
    // starts at block 24 and is 1416 blocks long.
    st.rt11.rt_free_blocks = ld.free_length;
    return 0;
  }

  // Name words at entry words 1-3; the date is taken from word 6.
  uint16_t name_words[3] = {Word(ld.segment, w + 1), Word(ld.segment, w + 2),
                            Word(ld.segment, w + 3)};
  char name[11];
  QUIL_Copy(f->name, Radix_to_ascii(name_words, name));
  // Every entry, empty areas included, takes its length on the disk.
  f->length = Word(ld.segment, w + 4);
  f->date = Word(ld.segment, w + 6);
  f->start = static_cast<uint32_t>(ld.data_block);
  ld.prev_status = static_cast<uint16_t>(f->status);
  ld.prev_word = w;
  ld.prev_start = ld.data_block;
  ld.prev_length = static_cast<int32_t>(f->length);
  // Entries lie back to back from the segment's first data block, so each entry's start is the sum
  // of the lengths before it.
  ld.data_block += static_cast<int32_t>(f->length);
  // Only permanent and tentative entries count here. Create_rt refuses a free area that starts
  // before this block.
  if ((f->status & (RT_PERMANENT | RT_TENTATIVE)) != 0)
    ld.files_end = std::max(ld.files_end, ld.data_block);

  // Only permanent ".EDL" entries with blocks inside the disk get a listing text, "NAME  .EDL :
  // title". TitleOf reads the file's first block for it.
  if ((f->status & RT_PERMANENT) != 0 && std::strstr(f->name, ".EDL") != nullptr && f->length > 0 &&
      static_cast<int32_t>(f->start) < BlocksOf(ld.type)) {
    const std::string text =
        std::string(f->name) + " : " + TitleOf(st, ld, static_cast<int32_t>(f->start));
    QUIL_Copy(f->text, text.c_str());
  }
  return 0;
}

// Loads the rest of the directory, up to the end mark, one entry at a time. It answers 0 once the
// current record is the end mark and -1 on any load failure.
int RT_findnext(EngineState& st, char* drv) {
  while (st.rt11.dircur != nullptr && (st.rt11.dircur->status & RT_END_OF_SEGMENT) == 0) {
    if (Loaddirinfo(st, drv, 0) != 0) return -1;
  }
  return st.rt11.dircur != nullptr ? 0 : -1;
}

// Frees the previous list first, so the list and the loader always describe the disk as it was
// just read.
int RT_findfirst(EngineState& st, char* drv) {
  RT_Free_dirlist(st);
  if (Loaddirinfo(st, drv, 1) != 0) return -1;
  return RT_findnext(st, drv);
}

// Compares the normalised ten-character form and skips empty areas. The search stops at the end
// mark; a name that does not normalise finds nothing.
dirfile* Find_rtfile(EngineState& st, const char* name) {
  char wanted[11];
  if (!RT_Normalise_name(name, wanted)) return nullptr;
  for (dirfile* f = st.rt11.dirhead; f != nullptr; f = f->next) {
    if ((f->status & RT_END_OF_SEGMENT) != 0) break;
    if ((f->status & RT_EMPTY) != 0) continue;
    if (std::strcmp(f->name, wanted) == 0) return f;
  }
  return nullptr;
}

// Needs a full directory load just before it; RTopen does that load. Nothing reaches the disk
// here: the new entry is built in d.segment and written by CommitEntry when RTfclose closes the
// stream.
int Create_rt(EngineState& st, const char* name) {
  char wanted[11];
  uint16_t radix[3];
  if (!RT_Normalise_name(name, wanted) || !Ascii_to_radix(wanted, radix)) {
    ERR_Set(st, QERR_FILEOPEN);
    return -1;
  }
  Loader& ld = Ld(st);
  if (!ld.loaded) {
    ERR_Set(st, QERR_RTUNREADABLE);
    return -1;
  }
  // The new entry takes the free area's place; the free area and the end mark
  // move down one entry. All of it must fit the segment's block, and the disk
  // must have a free block: otherwise nothing is created.
  const int ew = ld.entry_words;
  const int L = ld.empty_word;
  const int E = ld.end_word;
  // The entries that will stand before the end mark, plus the end mark and the new entry: with
  // 7-word entries and the end mark at word 12, (12 - 5)/7 + 2 = 3.
  const int entries_after = (E - kHeaderWords) / ew + 2;
  // There must be a free area with blocks in front of the end mark. The end mark, moved down one
  // entry, must still fit the segment block.
  if (L < 0 || ld.free_length <= 0 || E + 2 * ew > kSegmentWords ||
      entries_after > RT_SEGMENT_ENTRY_LIMIT) {
    ERR_Set(st, QERR_FILEWRITE);
    return -1;
  }
  // A damaged directory can place the free area over the directory itself,
  // over a file, or past the end of the disk: a write there would destroy
  // what it covers, so the volume takes no new file.
  const int32_t directory_end = RT_FIRST_SEGMENT_BLOCK + 2 * ld.segments;
  if (ld.free_start < std::max(directory_end, ld.files_end) ||
      ld.free_start + ld.free_length > BlocksOf(ld.type)) {
    ERR_Set(st, QERR_RTUNREADABLE);
    return -1;
  }
  RTfd& d = st.rt11.openfd[kWriteFd];
  if (d.in_use != 0) {
    ERR_Set(st, QERR_FILEOPEN);
    return -1;
  }
  uint8_t segment[RT_BLOCK_SIZE];
  if (ReadBlock(st, ld.drive, ld.type, ld.end_segment_block, segment) != 0) return -1;
  // Looked up before the new record is inserted, so it can only be an existing file of that name;
  // CommitEntry empties its entry.
  const dirfile* old = Find_rtfile(st, wanted);

  ClearDescriptor(&d);
  std::memcpy(d.segment, segment, sizeof segment);
  // Moves the free area and the end mark (words L to E + ew - 1) down by one entry, leaving the
  // entry at L for the new file.
  std::memmove(d.segment + 2 * (L + ew), d.segment + 2 * L,
               static_cast<std::size_t>(2 * (E + ew - L)));
  std::memset(d.segment + 2 * L, 0, static_cast<std::size_t>(2 * ew));
  // The entry is marked permanent in the copy, with length 0 until CommitEntry writes the count of
  // blocks written.
  SetWord(d.segment, L, RT_PERMANENT);
  SetWord(d.segment, L + 1, radix[0]);
  SetWord(d.segment, L + 2, radix[1]);
  SetWord(d.segment, L + 3, radix[2]);

  dirfile* f = Insert_dirfile(st);
  // Listed as tentative while the file is open.
  f->status = RT_TENTATIVE;
  f->start = static_cast<uint32_t>(ld.free_start);
  QUIL_Copy(f->name, wanted);
  f->segment_block = ld.end_segment_block;
  f->entry_word = L;

  d.in_use = 1;
  d.file = f;
  d.start = d.cur_block = ld.free_start;
  d.length = 0;
  // The whole free area is the most the file can grow to; RTwrite refuses the block after it.
  d.remaining = ld.free_length;
  QUIL_Copy(d.drive, ld.drive);
  d.type = ld.type;
  d.segment_block = ld.end_segment_block;
  d.entry_word = L;
  // Where the moved free area now starts; CommitEntry writes its remaining length there.
  d.empty_word = L + ew;
  d.old_segment_block = old != nullptr ? old->segment_block : -1;
  d.old_entry_word = old != nullptr ? old->entry_word : -1;
  return 0;
}

// ---------------------------------------------------------------------------
// Block access to files.
// ---------------------------------------------------------------------------
int RTopen(EngineState& st, const char* name, int mode) {
  // Every open reloads the directory from st.rt11.drive, so a file written before is found.
  if (name == nullptr || (mode != RT_OPEN_READ && mode != RT_OPEN_WRITE)) {
    ERR_Set(st, QERR_FILEOPEN);
    return -1;
  }
  if (RT_findfirst(st, st.rt11.drive) != 0) {
    ERR_Set(st, QERR_FILEOPEN);
    return -1;
  }
  if (mode == RT_OPEN_WRITE) {
    if (Create_rt(st, name) != 0) return -1;
    return kWriteFd;
  }
  dirfile* f = Find_rtfile(st, name);
  RTfd& d = st.rt11.openfd[kReadFd];
  if (f == nullptr || d.in_use != 0) {
    ERR_Set(st, QERR_FILEOPEN);
    return -1;
  }
  ClearDescriptor(&d);
  d.in_use = 1;
  d.file = f;
  d.start = d.cur_block = static_cast<int32_t>(f->start);
  d.length = d.remaining = static_cast<int32_t>(f->length);
  QUIL_Copy(d.drive, st.rt11.drive);
  d.type = st.rt11.disktype;
  d.old_entry_word = -1;
  // Counted in whole blocks, block fill included: a file of 3 blocks gives 3 * RT_BLOCK_SIZE
  // bytes.
  st.rt11.infilesize = d.length * RT_BLOCK_SIZE;
  return kReadFd;
}

// Moves exactly one block whatever n is, as long as n is at least a block, and answers n. Reading
// past the file's last block sets QERR_ENDOFLIST.
int RTread(EngineState& st, int fd, void* buf, int n) {
  RTfd* d = Descriptor(st, fd);
  if (d == nullptr || buf == nullptr || n < RT_BLOCK_SIZE) return -1;
  if (d->remaining - 1 < 0) {
    ERR_Set(st, QERR_ENDOFLIST);
    return -1;
  }
  if (ReadBlock(st, d->drive, d->type, d->cur_block, buf) != 0) return -1;
  --d->remaining;
  ++d->cur_block;
  return n;
}

// One block per call, into the free area Create_rt set aside. `written` feeds the entry's length,
// and rt_free_blocks follows what is left.
int RTwrite(EngineState& st, int fd, void* buf, int n) {
  RTfd* d = Descriptor(st, fd);
  if (d == nullptr || buf == nullptr || n < RT_BLOCK_SIZE) return -1;
  if (d->remaining - 1 < 0) {
    ERR_Set(st, QERR_FILEWRITE);  // the disk is full
    return -1;
  }
  if (WriteBlock(st, d->drive, d->type, d->cur_block, buf) != 0) return -1;
  --d->remaining;
  ++d->cur_block;
  ++d->written;
  st.rt11.rt_free_blocks = d->remaining;
  return n;
}

// Only releases the slot; the directory entry of a written file is committed by RTfclose, not
// here.
int RTclose(EngineState& st, int fd) {
  RTfd* d = Descriptor(st, fd);
  if (d == nullptr) return -1;
  ClearDescriptor(d);
  return 0;
}

// ---------------------------------------------------------------------------
// Byte streams.
// ---------------------------------------------------------------------------
RTiob* RTfopen(EngineState& st, const char* name, const char* mode) {
  // Only the first character of mode counts. The first slot with neither flag is taken, and it
  // stays free when RTopen fails.
  if (name == nullptr || mode == nullptr || (mode[0] != 'r' && mode[0] != 'w')) return nullptr;
  RTiob* s = nullptr;
  for (RTiob& candidate : st.rt11.rt_iob) {
    if ((candidate.flags & (RT_FLAG_READ | RT_FLAG_WRITE)) == 0) {
      s = &candidate;
      break;
    }
  }
  if (s == nullptr) return nullptr;
  const int fd = RTopen(st, name, mode[0] == 'w' ? RT_OPEN_WRITE : RT_OPEN_READ);
  if (fd < 0) return nullptr;
  *s = RTiob{};
  s->fd = fd;
  s->flags = mode[0] == 'w' ? RT_FLAG_WRITE : RT_FLAG_READ;
  st.rt11.rtfp = s;
  return s;
}

// Answers the first byte of the next block and leaves count as the bytes still to come. In the
// last block, trailing NULs are dropped: 100 text bytes followed by fill give count 99 and pos 1.
// A last block of only NULs ends the stream.
int fillbuf(EngineState& st, RTiob* s) {
  if (!ValidStream(st, s) || (s->flags & RT_FLAG_READ) == 0 ||
      (s->flags & (RT_FLAG_EOF | RT_FLAG_ERROR)) != 0)
    return -1;
  RTfd* d = Descriptor(st, s->fd);
  if (d == nullptr) return -1;
  if (d->remaining <= 0) {
    s->flags |= RT_FLAG_EOF;
    s->count = 0;
    return -1;
  }
  if (RTread(st, s->fd, s->buf, RT_BLOCK_SIZE) != RT_BLOCK_SIZE) {
    s->flags |= RT_FLAG_ERROR;
    s->count = 0;
    return -1;
  }
  // Text files fill their last block with NULs: the fill is not the file's.
  int bytes = RT_BLOCK_SIZE;
  if (d->remaining == 0) {
    while (bytes > 0 && s->buf[bytes - 1] == 0) --bytes;
  }
  if (bytes == 0) {
    s->flags |= RT_FLAG_EOF;
    s->count = 0;
    return -1;
  }
  s->count = bytes - 1;
  s->pos = 1;
  return s->buf[0];
}

// count is the number of bytes left after pos. When it falls below 0 it is reset to 0, so the
// stream stays consistent whether or not the refill succeeds.
int RTgetc(EngineState& st, RTiob* s) {
  if (!ValidStream(st, s)) return -1;
  if (--s->count >= 0) return s->buf[s->pos++];
  s->count = 0;
  return fillbuf(st, s);
}

// A failed write sets both EOF and ERROR, so RTputc refuses any further byte and RTfclose does not
// commit.
int emptybuf(EngineState& st, RTiob* s) {
  if (!ValidStream(st, s) || (s->flags & RT_FLAG_WRITE) == 0) return -1;
  if (RTwrite(st, s->fd, s->buf, RT_BLOCK_SIZE) != RT_BLOCK_SIZE) {
    s->flags |= RT_FLAG_EOF | RT_FLAG_ERROR;
    return -1;
  }
  s->pos = 0;
  return 0;
}

// The buffer is written as soon as it is full, so a full block never waits between calls. The
// answer is the byte as an unsigned value.
int RTputc(EngineState& st, int c, RTiob* s) {
  if (!ValidStream(st, s) || (s->flags & RT_FLAG_WRITE) == 0 || (s->flags & RT_FLAG_ERROR) != 0)
    return -1;
  s->buf[s->pos++] = static_cast<uint8_t>(c);
  if (s->pos == RT_BLOCK_SIZE && emptybuf(st, s) != 0) return -1;
  return c & 0xFF;
}

// Stops at the first byte that fails; the bytes before it are already buffered or written.
int RTfputs(EngineState& st, const char* text, RTiob* s) {
  if (text == nullptr) return -1;
  for (const char* p = text; *p != '\0'; ++p) {
    if (RTputc(st, static_cast<unsigned char>(*p), s) < 0) return -1;
  }
  return 0;
}

// Keeps at most n - 1 bytes and keeps the '\n'. A 0x1A byte or the end of the data answers null,
// with what was read so far left terminated in buf.
char* RTfgets(EngineState& st, char* buf, int n, RTiob* s) {
  if (buf == nullptr || n < 1) return nullptr;
  int i = 0;
  while (i < n - 1) {
    const int c = RTgetc(st, s);
    if (c < 0 || c == 0x1A) {
      buf[i] = '\0';
      return nullptr;
    }
    buf[i++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[i] = '\0';
  return buf;
}

// Clears the buffer and the EOF and ERROR flags. Only a read descriptor goes back to its first
// block; a write stream's buffered bytes are dropped.
void RTrewind(EngineState& st, RTiob* s) {
  if (!ValidStream(st, s)) return;
  s->count = 0;
  s->pos = 0;
  s->flags &= ~(RT_FLAG_EOF | RT_FLAG_ERROR);
  RTfd* d = Descriptor(st, s->fd);
  if (d == nullptr || s->fd != kReadFd) return;
  d->cur_block = d->start;
  d->remaining = d->length;
}

// A write stream pads its last block with NULs, which fillbuf drops on reading back, and writes
// it. It then commits the entry and frees the directory list whatever the result, so the next open
// reads the disk again.
int RTfclose(EngineState& st, RTiob* s) {
  if (!ValidStream(st, s) || (s->flags & (RT_FLAG_READ | RT_FLAG_WRITE)) == 0) {
    ERR_Set(st, QERR_WRITE);
    return -1;
  }
  int r = 0;
  if ((s->flags & RT_FLAG_WRITE) != 0) {
    RTfd* d = Descriptor(st, s->fd);
    if (d == nullptr || (s->flags & RT_FLAG_ERROR) != 0) {
      r = -1;
    } else {
      if (s->pos > 0) {
        std::memset(s->buf + s->pos, 0, static_cast<std::size_t>(RT_BLOCK_SIZE - s->pos));
        if (emptybuf(st, s) != 0) r = -1;
      }
      if (r == 0 && CommitEntry(st, d) != 0) r = -1;
    }
    RT_Free_dirlist(st);
  }
  RTclose(st, s->fd);
  if (st.rt11.rtfp == s) st.rt11.rtfp = nullptr;
  *s = RTiob{};
  return r;
}

// Closes without committing: blocks already written lie in the free area, but the directory on
// disk keeps its former contents.
void RT_Discard(EngineState& st, RTiob* s) {
  if (!ValidStream(st, s)) return;
  if ((s->flags & (RT_FLAG_READ | RT_FLAG_WRITE)) != 0) RTclose(st, s->fd);
  if ((s->flags & RT_FLAG_WRITE) != 0) RT_Free_dirlist(st);
  if (st.rt11.rtfp == s) st.rt11.rtfp = nullptr;
  *s = RTiob{};
}

// ---------------------------------------------------------------------------
// Whole list files through the streams.
// ---------------------------------------------------------------------------
FILE* RT_Read_to_stream(EngineState& st, const char* path) {
  // Copies the whole file into a temporary file and answers it rewound. The caller owns it and
  // closes it. The path is recorded for refusal messages.
  ERR_Reading(st, path);
  FILE* copy = std::tmpfile();
  if (copy == nullptr) {
    ERR_Set(st, QERR_FILEOPEN);
    return nullptr;
  }
  RTiob* in = RTfopen(st, path, "r");
  if (in == nullptr) {
    std::fclose(copy);
    ERR_Set(st, QERR_FILEOPEN);
    return nullptr;
  }
  int c = 0;
  while ((c = RTgetc(st, in)) >= 0) std::fputc(c, copy);
  const bool failed =
      (in->flags & RT_FLAG_ERROR) != 0 || std::fflush(copy) != 0 || std::ferror(copy) != 0;
  RT_Discard(st, in);
  if (failed) {
    std::fclose(copy);
    ERR_Set(st, QERR_READLIST);
    return nullptr;
  }
  std::rewind(copy);
  return copy;
}

// Writes `from` from its start whatever its position. Any failure discards the new file, so the
// volume's directory does not change.
int RT_Write_from_stream(EngineState& st, FILE* from, const char* path) {
  if (from == nullptr || std::fflush(from) != 0 || std::ferror(from) != 0) {
    ERR_Set(st, QERR_WRITE);
    return -1;
  }
  std::rewind(from);
  RTiob* out = RTfopen(st, path, "w");
  if (out == nullptr) {
    ERR_Set(st, QERR_FILEOPEN);
    return -1;
  }
  int c = 0;
  while ((c = std::fgetc(from)) != EOF) {
    if (RTputc(st, c, out) < 0) {
      // Nothing of a list that does not fit reaches the directory.
      RT_Discard(st, out);
      ERR_Set(st, QERR_FILEWRITE);
      return -1;
    }
  }
  if (std::ferror(from) != 0) {
    RT_Discard(st, out);
    ERR_Set(st, QERR_WRITE);
    return -1;
  }
  if (RTfclose(st, out) != 0) {
    ERR_Set(st, QERR_WRITE);
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Directory listing.
// ---------------------------------------------------------------------------
int RT_Build_dir_list(EngineState& st, char* drv) {
  // Lists only permanent entries. A title is shown only when cfg_show_title is 1 and TitleOf found
  // one; otherwise the name is shown.
  st.volume.num_files = 0;
  st.volume.num_subdirs = 0;
  if (RT_findfirst(st, drv) != 0 || st.rt11.dirhead == nullptr) return -1;
  for (const dirfile* f = st.rt11.dirhead; f != nullptr; f = f->next) {
    if ((f->status & RT_PERMANENT) == 0) continue;
    DirList* r = DIR_Add_dirlist(st);
    if (r == nullptr) return -1;
    QUIL_Copy(r->text, (f->text[0] != '\0' && st.volume.cfg_show_title == 1) ? f->text : f->name);
    ++st.volume.num_files;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Reset.
// ---------------------------------------------------------------------------
void RT_ResetDevices() { RT_DetachDiskImages(); }

// The list is freed first because replacing the room drops the pointers to its records. The drive
// attachments shared by all states are detached too.
void RT_ResetState(EngineState& st) {
  RT_Free_dirlist(st);
  st.rt11 = Rt11Room{};
  RT_ResetDevices();
}
