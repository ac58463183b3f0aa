// The RT-11 floppy layer: edit controllers of the CMX and GVG families keep
// their lists on floppy disks with the RT-11 file system. The layer tells
// what a floppy holds, loads its directory, and opens, reads, writes, creates
// and closes list files on it, one 512-byte block at a time, through a single
// sector access (DiskReadWrite).
//
// There is no floppy drive on this platform: a drive is a disk-image file
// attached with RT_AttachDiskImage, holding the disk's sectors in physical
// order (track by track, head 0 before head 1, sectors 1 to 9). A 1440-block
// image is the two-sided high-density kind; a smaller one is one-sided.
#ifndef KAVANTA_EDL_ENGINE_RT11_H
#define KAVANTA_EDL_ENGINE_RT11_H

#include <cstdint>
#include <cstdio>

struct EngineState;

inline constexpr int RT_BLOCK_SIZE = 512;
inline constexpr int RT_SECTORS_PER_TRACK = 9;
inline constexpr int RT_CMX_BLOCKS = 495;   // one side: blocks 0-494
inline constexpr int RT_GVG_BLOCKS = 1440;  // two sides: blocks 0-1439
inline constexpr int RT_FIRST_SEGMENT_BLOCK = 6;
// Entries the layer takes from one directory segment (end mark included).
inline constexpr int RT_SEGMENT_ENTRY_LIMIT = 34;

// Disk types (disktype, gDiskType and the catalogue's disk_type).
inline constexpr int8_t RT_DISK_UNKNOWN = 0;
inline constexpr int8_t RT_DISK_DOS = 1;
inline constexpr int8_t RT_DISK_CMX = 2;   // RT-11, one side, interleaved
inline constexpr int8_t RT_DISK_GVG = 3;   // RT-11, two sides
inline constexpr int8_t RT_DISK_FLAT = 6;  // the platform's older flat volumes
inline constexpr int8_t RT_DISK_HIER = 7;  // the platform's hierarchical volumes
inline constexpr int8_t RT_DISK_HIER_PLUS = 8;

// Status words of directory entries.
inline constexpr uint16_t RT_TENTATIVE = 0x0100;
inline constexpr uint16_t RT_EMPTY = 0x0200;
inline constexpr uint16_t RT_PERMANENT = 0x0400;
inline constexpr uint16_t RT_END_OF_SEGMENT = 0x0800;

// Sector-access commands.
inline constexpr int RT_CMD_READ = 2;
inline constexpr int RT_CMD_WRITE = 3;

// Open modes of RTopen.
inline constexpr int RT_OPEN_READ = 0;
inline constexpr int RT_OPEN_WRITE = 512;

// Stream flags.
inline constexpr int32_t RT_FLAG_READ = 1;
inline constexpr int32_t RT_FLAG_WRITE = 2;
inline constexpr int32_t RT_FLAG_EOF = 8;
inline constexpr int32_t RT_FLAG_ERROR = 16;

// One directory entry as loaded.
struct dirfile {
  char text[84];  // for a list file: its name, " : " and its title
  uint32_t status;
  uint32_t date;
  uint32_t length;        // blocks; end-of-segment record: the free blocks
  uint32_t start;         // first block; end-of-segment record: start of the free space
  char name[12];          // NNNNNN.EEE
  int32_t segment_block;  // block of the segment that holds the entry
  int32_t entry_word;     // word index of the entry in that segment
  dirfile* next;
};

// An open file. Descriptor 1 reads, descriptor 0 writes. A descriptor keeps
// its own volume context, so a read and a write on two drives never mix.
struct RTfd {
  dirfile* file;  // valid until the directory is loaded again
  int32_t cur_block;
  int32_t start;
  int32_t length;
  int32_t remaining;
  uint8_t in_use;
  char drive[8];
  int8_t type;
  // Writing: the directory change that the close commits.
  int32_t written;
  int32_t segment_block;
  int32_t entry_word;
  int32_t empty_word;         // the free area's entry behind the new one
  int32_t old_segment_block;  // a file of the same name, deleted at the commit
  int32_t old_entry_word;
  uint8_t segment[RT_BLOCK_SIZE];
};
inline constexpr int RT_DESCRIPTORS = 5;

// A byte stream over an open file, with a block buffer of its own.
struct RTiob {
  int32_t pos;    // next byte of the buffer
  int32_t flags;  // RT_FLAG_*
  int32_t fd;
  int64_t count;  // bytes left in the buffer (reading)
  uint8_t buf[RT_BLOCK_SIZE];
};
inline constexpr int RT_STREAMS = 3;

// ---------------------------------------------------------------------------
// The sector access and its disk images.
// ---------------------------------------------------------------------------
// Reads (cmd 2) or writes (cmd 3) `count` sectors from a position within one
// track side. 0 only when every byte was transferred; -1 otherwise (no image
// on the drive, a position outside the image, a short transfer).
int DiskReadWrite(int cmd, char* drive, int head, int track, int sector, int count, void* buffer);
// Attaches an image file to floppy drive 1 or 2 under a volume name; paths
// "<volume>:<file>" then name files on it. 0 or -1.
int RT_AttachDiskImage(int drive_number, const char* volume_name, const char* image_path);
void RT_DetachDiskImages();
// The volume of a path on an attached floppy: 1 with disktype, gDiskType,
// drive, use_rt and use_rtout set; 0 when the path is not on a floppy (the
// caller classifies it as a platform path); -1 with errnum 126 when it is but
// the disk cannot be used.
int RT_Classify_floppy(EngineState& st, const char* path);

// ---------------------------------------------------------------------------
// The layer.
// ---------------------------------------------------------------------------
int8_t RTgetdsktyp(EngineState& st, char* drive);
int RTinit_cmx(EngineState& st, char* drive);
int RTinit_gvg(EngineState& st, char* drive);
// Position of a block for the current disktype into rt_head, rt_track and
// rt_sector; -1 with errnum 145 for a block outside the disk.
int Convert_blk(EngineState& st, int block);
int Loaddirinfo(EngineState& st, char* drive, int first);
int RT_findfirst(EngineState& st, char* drive);
int RT_findnext(EngineState& st, char* drive);
dirfile* Find_rtfile(EngineState& st, const char* name);
// Makes a new entry for name in the free area; 0, or -1 at once (errnum 144
// for a name that radix-50 cannot hold, 142 when the disk or the directory
// segment is full).
int Create_rt(EngineState& st, const char* name);
dirfile* Add_dirfile(EngineState& st);
dirfile* Insert_dirfile(EngineState& st);
void RT_Free_dirlist(EngineState& st);

// The three radix-50 words of a name in the ten-character form NNNNNN.EEE
// into `words`; false when a character is not one of blank, A-Z, $ and 0-9.
bool Ascii_to_radix(const char* name, uint16_t words[3]);
// The ten-character form of three radix-50 words into `text`, which it
// answers.
char* Radix_to_ascii(const uint16_t* words, char text[11]);
// name in the ten-character form (upper case, device part and backslashes
// dropped): false for a name that no entry can hold.
bool RT_Normalise_name(const char* name, char out[11]);

int RTopen(EngineState& st, const char* name, int mode);
int RTread(EngineState& st, int fd, void* buf, int n);
int RTwrite(EngineState& st, int fd, void* buf, int n);
int RTclose(EngineState& st, int fd);

RTiob* RTfopen(EngineState& st, const char* name, const char* mode);
// Writes the last block and commits the directory entry (write stream).
int RTfclose(EngineState& st, RTiob* stream);
// Gives a stream up without committing anything it wrote.
void RT_Discard(EngineState& st, RTiob* stream);
int RTgetc(EngineState& st, RTiob* stream);
int RTputc(EngineState& st, int c, RTiob* stream);
int RTfputs(EngineState& st, const char* s, RTiob* stream);
char* RTfgets(EngineState& st, char* buf, int n, RTiob* stream);
void RTrewind(EngineState& st, RTiob* stream);
int fillbuf(EngineState& st, RTiob* stream);
int emptybuf(EngineState& st, RTiob* stream);

// Whole list files on the floppy classified last (use_rt, use_rtout): the
// reader and writer keep working on the platform's streams and move the
// file's bytes through the RT-11 streams in one piece.
// The bytes of the file named by path in a rewound temporary stream (the
// fill of its last block dropped); none with errnum set.
FILE* RT_Read_to_stream(EngineState& st, const char* path);
// Writes the bytes of `from` (from its start) as the file named by path; the
// directory changes only when the whole file was written. 0, or -1 with
// errnum set (142 when the disk is full).
int RT_Write_from_stream(EngineState& st, FILE* from, const char* path);

// Directory listing of the volume in `drive` into the listing records of the
// volume catalogue (num_files counts them); 0 or -1.
int RT_Build_dir_list(EngineState& st, char* drive);

// Releases the directory list, closes every descriptor and stream, detaches
// the images and restores load-time values.
void RT_ResetState(EngineState& st);
// The floppy drives are the process's, not a state's: detaches every image.
void RT_ResetDevices();

#endif  // KAVANTA_EDL_ENGINE_RT11_H
