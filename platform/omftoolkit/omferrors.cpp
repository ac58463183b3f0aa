// The toolkit's error texts, one per code.
#include <array>

#include "platform/omftoolkit/omftoolkit.h"

namespace {

// One more than the last code, so indices 0 through kOmfLastError each have a row; a code added
// after kOmfLastError needs its row here too, since more rows than this count do not compile.
constexpr std::size_t kErrorCount = static_cast<std::size_t>(kOmfLastError) + 1;

// Indexed by code; the rows stay in code order.
constexpr std::array<const char*, kErrorCount> kErrorTexts = {
    "No error",                                        // OM_ERR_NONE
    "Bad session handle",                              // OM_ERR_BAD_SESSION
    "Cannot start the container session",              // OM_ERR_BADSESSIONOPEN
    "Media layer not initialised for this session",    // OM_ERR_MEDIA_NOT_INIT
    "Bad file handle",                                 // OM_ERR_BAD_FHDL
    "Cannot create or open the file",                  // OM_ERR_BADOPEN
    "Cannot complete and close the file",              // OM_ERR_BADCLOSE
    "Insufficient memory for this operation",          // OM_ERR_NOMEMORY
    "Object missing or belonging to another file",     // OM_ERR_NULLOBJECT
    "Object of the wrong class for this operation",    // OM_ERR_INVALID_OBJ
    "File revision not supported",                     // OM_ERR_FILEREV_NOT_SUPP
    "Operation not allowed in the file's open mode",   // OM_ERR_WRONG_OPENMODE
    "Data kind not found",                             // OM_ERR_INVALID_DATAKIND
    "Codec not supported",                             // OM_ERR_CODEC_INVALID
    "Media not open",                                  // OM_ERR_MEDIA_NOT_OPEN
    "Buffer too small for the samples",                // OM_ERR_SMALLBUF
    "Container error",                                 // OM_ERR_CONTAINER
    "Rate must be above zero",                         // OM_ERR_BAD_RATE
    "Length or position out of range",                 // OM_ERR_BAD_LENGTH
    "Required argument missing",                       // OM_ERR_NULL_PARAM
    "Object reference array full",                     // OM_ERR_MAXARRAY
    "Not an OMF interchange file",                     // OM_ERR_NOTOMFIFILE
    "Property missing or of another type",             // OM_ERR_PROP_NOT_PRESENT
    "A transition cannot begin a sequence",            // OM_ERR_LEADING_TRAN
    "A transition cannot follow another transition",   // OM_ERR_ADJACENT_TRAN
    "Transition longer than the component before it",  // OM_ERR_INSUFF_TRAN_MATERIAL
    "Sample size or channel count not supported",      // OM_ERR_BAD_SAMPLESIZE
    "Definition already present",                      // OM_ERR_DUPLICATE_DEF
    "Malformed value in the file",                     // OM_ERR_BAD_DATA
    "The disk is full",                                // OM_ERR_DISK_FULL
    "The file reached the largest size allowed",       // OM_ERR_FILE_TOO_LARGE
};

}  // namespace

// Returns a pointer to a string literal, valid for the life of the program; the caller must not
// free it.
const char* omfsGetErrorString(omfErr_t code) {
  // A negative code would also fail the size test once cast, because it wraps to a huge unsigned
  // value; both cases, like a code one past the table such as kOmfLastError + 1, get "Unknown
  // error".
  if (code < 0 || static_cast<std::size_t>(code) >= kErrorTexts.size()) return "Unknown error";
  return kErrorTexts[static_cast<std::size_t>(code)];
}
