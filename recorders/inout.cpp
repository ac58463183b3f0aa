// The recorder's in/out file: read by the syntax its description gives (delimiters, fields
// with positions and types), each well-formed line a row of a clip name with in and out
// points, and every clip of the recorder's browser node given the marks of its row.
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "platform/core/kvcore.h"
#include "recorders/pemberly_private.h"

namespace {

using kv::devices::PlistValue;

enum FieldType : int32_t {
  kFieldInteger = 1,
  kFieldString = 31,
  kFieldDouble = 4,
  kFieldTimecode = 22,
  kFieldBits = 7,
  kFieldUnknown = -1
};

struct DelimiterRow {
  const char* name;
  const char* delimiter;
};
inline constexpr std::size_t kDelimiterCount = 9;
constexpr std::array<DelimiterRow, kDelimiterCount> kDelimiters = {{
    {"space", " "},
    {" ", " "},
    {"tab", "\t"},
    {"\t", "\t"},
    {"DOS", "\r\n"},  // CR LF
    {"NORVO", "\r"},  // CR
    {"UNIX", "\n"},   // LF
    {",", ","},
    {";", ";"},
}};

struct TypeRow {
  const char* name;
  int32_t code;
};
inline constexpr std::size_t kTypeCount = 5;
constexpr std::array<TypeRow, kTypeCount> kTypes = {{
    {"integer", kFieldInteger},
    {"string", kFieldString},
    {"double", kFieldDouble},
    {"timecode", kFieldTimecode},  // read, but no line with such a field converts
    {"bits", kFieldBits},          // the same
}};

// The fields that make a row: the clip's name, its in point and its duration.
constexpr std::size_t kNameField = 3;
constexpr std::size_t kInField = 4;
constexpr std::size_t kDurationField = 5;
constexpr double kMaxFrame = 4294967295.0;
constexpr int32_t kInOutRowSubtype = 28;

const char* DelimiterFromName(const std::string& name) {
  for (const DelimiterRow& row : kDelimiters) {
    if (kv::devices::CompareNonLiteral(name, row.name) == 0) return row.delimiter;
  }
  return nullptr;
}

int32_t TypeFromName(const std::string* name) {
  if (name == nullptr) return kFieldUnknown;
  for (const TypeRow& row : kTypes) {
    if (*name == row.name) return row.code;
  }
  return kFieldUnknown;
}

bool IsNumber(const PlistValue* v) {
  return v != nullptr &&
         (v->kind == PlistValue::Kind::kInteger || v->kind == PlistValue::Kind::kReal);
}

// A name cut to fit its field would name another field: one too long leaves the field empty.
// (The property-list reader refuses strings with a NUL inside, so the C string is the text.)
using kv::core::CopyToField;
constexpr kv::core::FieldOverflow kRefuse = kv::core::FieldOverflow::kRefuse;

int64_t NumberOf(const PlistValue& v) {
  if (v.kind == PlistValue::Kind::kInteger) return v.integer;
  if (!std::isfinite(v.real) || std::fabs(v.real) > 9.0e18) return 0;
  return static_cast<int64_t>(v.real);
}

// The field list, its records' converted strings and possible values released with it.
struct FieldList {
  QVListRecord* list = nullptr;
  ~FieldList() { QVMemoryPtrRelease(list); }
  int32_t Count() const { return QVListGetCount(list); }
  InOutFieldDesc* At(std::vector<unsigned char>& bytes, int32_t i) const {
    return reinterpret_cast<InOutFieldDesc*>(bytes.data() +
                                             static_cast<std::size_t>(i) * sizeof(InOutFieldDesc));
  }
};

// One field description from "allFields"[i]. -> 0, or kBadFields when "method" or "name" is
// missing or too long (the field is appended all the same).
int32_t FillField(const PlistValue& entry, InOutFieldDesc* field) {
  std::memset(field, 0, sizeof *field);
  const PlistValue* required = entry.Find("required");
  field->required =
      required != nullptr && required->kind == PlistValue::Kind::kBoolean && required->boolean;
  const PlistValue* position = entry.Find("position");
  field->position = IsNumber(position) ? static_cast<uint8_t>(NumberOf(*position) & 0xFF) : 0;
  field->dataType = TypeFromName(DescriptionString(&entry, "dataType"));
  int32_t result = kQVNoErr;
  const std::string* method = DescriptionString(&entry, "method");
  if (method == nullptr || !CopyToField(field->method, method->c_str(), kRefuse))
    result = kBadFields;
  const std::string* name = DescriptionString(&entry, "name");
  if (name == nullptr || !CopyToField(field->name, name->c_str(), kRefuse)) result = kBadFields;
  const PlistValue* values = entry.Find("possibleValues");
  if (values != nullptr && values->kind == PlistValue::Kind::kArray && !values->items.empty()) {
    const std::size_t n = values->items.size();
    auto** block = static_cast<char**>(QVMemoryPtrCreate(n * sizeof(char*), nullptr, 0, 0, -1));
    if (block == nullptr) return kOutOfMemory;
    std::memset(block, 0, n * sizeof(char*));
    field->possibleValues = block;
    field->possibleValueCount = static_cast<int32_t>(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (values->items[i].kind == PlistValue::Kind::kString) {
        block[i] = QVStringCreate(0, values->items[i].text.c_str());
      }
    }
  }
  return result;
}

int32_t CompareFieldPositions(const void* a, const void* b, void*) {
  const auto pa = static_cast<int8_t>(static_cast<const InOutFieldDesc*>(a)->position);
  const auto pb = static_cast<int8_t>(static_cast<const InOutFieldDesc*>(b)->position);
  return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// True when only blanks (a CR left by a line delimiter shorter than the file's included) follow.
bool OnlyBlanksFrom(const char* p) {
  while (IsBlank(*p)) ++p;
  return *p == '\0';
}

// A decimal integer: optional blanks and sign, digits, optional blanks, nothing else. False for
// anything more (so "0x10" or "12 frames" are no numbers rather than 0 and 12) and for a value
// beyond 32 bits.
bool WholeInteger(const std::string& text, int32_t* value) {
  const char* p = text.c_str();
  while (IsBlank(*p)) ++p;
  const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
  if (*digits < '0' || *digits > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(p, &end, 10);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX || !OnlyBlanksFrom(end)) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// A decimal floating-point number with optional blanks around it: no hexadecimal form, no
// infinity, nothing after it.
bool WholeDouble(const std::string& text, double* value) {
  const char* p = text.c_str();
  while (IsBlank(*p)) ++p;
  char* end = nullptr;
  const double v = std::strtod(p, &end);
  if (end == p || !std::isfinite(v) || !OnlyBlanksFrom(end)) return false;
  for (const char* c = p; c < end; ++c) {
    if (std::strchr("+-.0123456789eE", *c) == nullptr) return false;
  }
  *value = v;
  return true;
}

// Converts one piece by its field's type into the field's value. False for a type no line
// converts (timecode, bits, unknown) or text that is not a value of the type.
bool ConvertPiece(const std::string& piece, InOutFieldDesc* field) {
  switch (field->dataType) {
    case kFieldInteger:
      return WholeInteger(piece, &field->value.integer);
    case kFieldDouble:
      return WholeDouble(piece, &field->value.real);
    case kFieldString:
      field->value.string = QVStringCreate(0, piece.c_str());
      if (field->value.string == nullptr) throw std::bad_alloc();
      return true;
    default:
      return false;
  }
}

void ReleaseConvertedStrings(std::vector<unsigned char>& bytes, const FieldList& fields) {
  for (int32_t i = 0; i < fields.Count(); ++i) {
    InOutFieldDesc* field = fields.At(bytes, i);
    if (field->dataType == kFieldString) {
      QVMemoryPtrRelease(field->value.string);
      field->value.string = nullptr;
    }
  }
}

// A frame count of an integer or double field: false for another type, a negative value or one
// beyond 32 bits.
bool FrameOf(const InOutFieldDesc& field, double* frames) {
  double v = 0.0;
  if (field.dataType == kFieldInteger) {
    v = field.value.integer;
  } else if (field.dataType == kFieldDouble) {
    v = std::trunc(field.value.real);
  } else {
    return false;
  }
  if (v < 0.0 || v > kMaxFrame) return false;
  *frames = v;
  return true;
}

// The row of a converted line, appended to the temporary node. -> the append's answer, or 1
// with nothing appended when the fields do not make a row (logged by the caller).
int32_t AppendRow(std::vector<unsigned char>& bytes, const FieldList& fields, QVDictInt* rows,
                  bool* made) {
  *made = false;
  if (static_cast<std::size_t>(fields.Count()) <= kDurationField) return kQVNoErr;
  const InOutFieldDesc* name = fields.At(bytes, kNameField);
  double in = 0.0;
  double duration = 0.0;
  if (name->dataType != kFieldString || !FrameOf(*fields.At(bytes, kInField), &in) ||
      !FrameOf(*fields.At(bytes, kDurationField), &duration)) {
    return kQVErrGeneral;
  }
  *made = true;
  const char* text = name->value.string;
  if (text == nullptr) return kOutOfMemory;
  const double out = in + duration;
  const int32_t subtype = kInOutRowSubtype;
  QVRef<QVDictInt> row(QVDictCreate(4));
  if (!row) return kOutOfMemory;
  if (const int32_t err = QVDictSetValues(row.get(), 0, "name", &text, kQVTypeString, "subtype",
                                          &subtype, kQVTypeInt32, "in", &in, kQVTypeFloat64, "out",
                                          &out, kQVTypeFloat64, 0)) {
    return err;
  }
  QVDictInt* made_row = row.get();
  return QVDictSetValueAtPath(rows, &made_row, kQVTypeDict, "children", -1, 0);
}

constexpr const char* kEmptyLine =
    "TranslateToQVData: line # %d in the file is empty? nothing in the description file said "
    "anything about empty lines.";
constexpr const char* kTooManyPieces =
    "TranslateToQVData: Internal Error.  Syntax says max # of data items per line = %d.  We got "
    "%d";
constexpr const char* kErroneousLine =
    "TranslateToQVData: Internal Error.  Line # %d is of an erroneous format or contains "
    "illegal values.  Error at %s";

// A piece as a log line shows it: at most this many bytes, cut on a character boundary.
constexpr std::size_t kShownPieceBytes = 64;

std::string ShownPiece(const std::string& piece) {
  if (piece.size() <= kShownPieceBytes) return piece;
  std::size_t n = kShownPieceBytes;
  while (n > 0 && (static_cast<unsigned char>(piece[n]) & 0xC0) == 0x80) --n;
  return piece.substr(0, n) + "...";
}

struct Syntax {
  int32_t items_per_line = 0;
  const char* field_delimiter = nullptr;
  const char* line_delimiter = nullptr;
};

int32_t ReadSyntax(const PlistValue* syntax, Syntax* out) {
  const PlistValue* items = syntax->Find("dataItemsPerLine");
  if (items == nullptr || items->kind != PlistValue::Kind::kInteger || items->integer <= 0 ||
      items->integer > INT32_MAX) {
    return kBadSyntax;
  }
  out->items_per_line = static_cast<int32_t>(items->integer);
  const std::string* field = DescriptionString(syntax, "fieldDelimiter");
  const std::string* line = DescriptionString(syntax, "lineDelimiter");
  out->field_delimiter = field != nullptr ? DelimiterFromName(*field) : nullptr;
  out->line_delimiter = line != nullptr ? DelimiterFromName(*line) : nullptr;
  return out->field_delimiter != nullptr && out->line_delimiter != nullptr ? kQVNoErr : kBadSyntax;
}

int32_t MakeFieldList(const PlistValue* syntax, const Syntax& limits, FieldList* fields) {
  // The device names the line limit; the list reserves no more than a sane number of fields.
  const int32_t capacity = std::min(limits.items_per_line, kMaxFieldCapacity);
  fields->list =
      QVListCreate(sizeof(InOutFieldDesc), capacity, nullptr, 0, FreeDataItem, nullptr, 0);
  if (fields->list == nullptr) return kOutOfMemory;
  const PlistValue* all = syntax->Find("allFields");
  if (all == nullptr || all->kind != PlistValue::Kind::kArray ||
      all->items.size() > static_cast<std::size_t>(limits.items_per_line)) {
    return kBadSyntax;
  }
  for (const PlistValue& entry : all->items) {
    if (entry.kind != PlistValue::Kind::kDictionary) return kBadFields;
    InOutFieldDesc field;
    const int32_t filled = FillField(entry, &field);
    if (filled == kOutOfMemory) return filled;
    if (const int32_t err = QVListAppend(fields->list, &field)) {
      FreeDataItem(&field, nullptr);
      return err;
    }
    if (filled != kQVNoErr) return filled;
  }
  return QVListSort(fields->list, CompareFieldPositions, nullptr, 1);
}

// The file's bytes; -2005 to -2007, -108 or the read's failure.
int32_t ReadInOutFile(const VDURecord& record, std::string* text) {
  QVFileSpec spec{};
  spec.kind = kQVFileSpecFile;
  spec.platform = record.inOutFile;
  spec.value = QVFourCharCode("TEXT");
  QVFileRec* file = nullptr;
  if (QVFileRecFromFileSpec(&spec, nullptr, 0, &file) != kQVNoErr || file == nullptr) {
    return kNoInOutFile;
  }
  QVRef<QVFileRec> owned(file);
  if (QVFileRecOpen(file, 1) != kQVNoErr) return kInOutNotOpened;
  const int64_t size = QVFileRecGetSize(file);
  int32_t result = kQVNoErr;
  // The size comes from the device: a file larger than any in/out list is refused before
  // memory is taken for it.
  if (size < 0 || size > kMaxInOutFileBytes) {
    result = kInOutSizeUnread;
  } else {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    auto wanted = static_cast<int32_t>(size);
    result = QVFileRecRead(file, bytes.data(), &wanted);
    if (result == kQVNoErr) {
      bytes.resize(static_cast<std::size_t>(std::max(wanted, 0)));
      *text = std::move(bytes);
    }
  }
  QVFileRecClose(file, 1);
  return result;
}

// Turns the lines into rows under rows' "children". -> the last append's answer, or -2009
// when the text has no piece at all.
int32_t TranslateLines(const std::string& text, const std::string& path, const Syntax& syntax,
                       FieldList& fields, QVDictInt* rows) {
  const std::vector<std::string> lines =
      kv::devices::SplitKeepingEmpty(text, syntax.line_delimiter);
  if (lines.empty()) return kBadFields;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(fields.Count()) *
                                   sizeof(InOutFieldDesc));
  for (int32_t i = 1; i <= fields.Count(); ++i) {
    QVListGetElement(fields.list, i, fields.At(bytes, i - 1));
  }
  int32_t result = kQVNoErr;
  // The piece after the last line delimiter is not a line: a line ends with its delimiter.
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    const auto line_number = static_cast<int32_t>(k);
    if (lines[k].empty()) {
      QVCoreDebugText(1, kEmptyLine, line_number);
      continue;
    }
    const std::vector<std::string> pieces =
        kv::devices::SplitKeepingEmpty(lines[k], syntax.field_delimiter);
    const auto piece_count = static_cast<int32_t>(pieces.size());
    if (piece_count > syntax.items_per_line) {
      QVCoreDebugText(1, kTooManyPieces, syntax.items_per_line, piece_count);
      continue;
    }
    // Where the line went wrong, so the log names what to mend in which file.
    std::string where;
    if (piece_count != fields.Count()) {
      where =
          std::to_string(piece_count) + " pieces for " + std::to_string(fields.Count()) + " fields";
    }
    for (int32_t i = 0; where.empty() && i < piece_count; ++i) {
      const std::string& piece = pieces[static_cast<std::size_t>(i)];
      if (!ConvertPiece(piece, fields.At(bytes, i))) {
        where = "piece " + std::to_string(i) + " \"" + ShownPiece(piece) + "\"";
      }
    }
    bool made = false;
    const int32_t appended = where.empty() ? AppendRow(bytes, fields, rows, &made) : kQVNoErr;
    if (where.empty() && !made && appended != kQVNoErr)
      where = "the row's name, in point or duration";
    if (!where.empty()) {
      QVCoreDebugText(1, kErroneousLine, line_number,
                      (where + " of \"" + ShownText(path) + "\"").c_str());
    } else if (made) {
      result = appended;
    }
    ReleaseConvertedStrings(bytes, fields);
  }
  return result;
}

void GiveClipsTheirMarks(QVDictInt* node, QVDictInt* rows) {
  int32_t clips = 0;
  int32_t row_count = 0;
  QVDictCountAtPath(node, 0, &clips, "children", 0);
  QVDictCountAtPath(rows, 0, &row_count, "children", 0);
  for (int32_t c = 1; c <= clips; ++c) {
    QVRef<QVDictInt> clip;
    QVRef<char> name;
    if (QVDictGetValueAtPath(node, clip.out(), kQVTypeDict, "children", c, 0) != kQVNoErr ||
        QVDictGetValue(clip.get(), name.out(), kQVTypeString, "name") != kQVNoErr) {
      continue;
    }
    const std::string base(NameBeforeTimecode(name.get()));
    for (int32_t r = 1; r <= row_count; ++r) {
      QVRef<char> row_name;
      double in = 0.0;
      double out = 0.0;
      if (QVDictGetValues(rows, "children", r, 0, "name", row_name.out(), kQVTypeString, "in", &in,
                          kQVTypeFloat64, "out", &out, kQVTypeFloat64, 0) != kQVNoErr) {
        continue;
      }
      if (QVStringCompare(base.c_str(), row_name.get(), 1) == 0) {
        QVClipSetInOut(clip.get(), in, out);
        break;
      }
    }
  }
}

bool NodeHasClips(QVDictInt* node) {
  int32_t clips = 0;
  return node != nullptr && QVDictCountAtPath(node, 0, &clips, "children", 0) == kQVNoErr &&
         clips > 0;
}

bool NamesAFile(const kv::devices::FileRef* reference) {
  std::string path;
  return reference != nullptr &&
         kv::devices::PathFromRef(*reference, &path) == kv::devices::kNoErr &&
         std::filesystem::is_regular_file(path);
}

bool LeftToMovieReader(const PlistValue* in_out) {
  const PlistValue* reader = in_out->Find("VZReaderComponentName");
  return reader != nullptr && reader->Find("VZComponentName") != nullptr;
}

int32_t ImportInOut(const kv::devices::FileRef* reference, VDURecord* record, QVDictInt* node) {
  const PlistValue* description = record != nullptr ? record->description : nullptr;
  const PlistValue* in_out = description != nullptr ? description->Find("inOutData") : nullptr;
  if (in_out == nullptr || LeftToMovieReader(in_out) || !NamesAFile(reference) ||
      !NodeHasClips(node)) {
    return kQVNoErr;
  }
  if (in_out->kind != PlistValue::Kind::kDictionary) return kNoInOutData;
  const PlistValue* syntax_plist = in_out->Find("Syntax");
  if (syntax_plist == nullptr || syntax_plist->kind != PlistValue::Kind::kDictionary) {
    return kNoSyntax;
  }
  std::string bytes;
  if (const int32_t err = ReadInOutFile(*record, &bytes)) return err;
  Syntax syntax;
  if (const int32_t err = ReadSyntax(syntax_plist, &syntax)) return err;
  FieldList fields;
  if (const int32_t err = MakeFieldList(syntax_plist, syntax, &fields)) return err;
  // The file's text in the system encoding, which is UTF-8 here.
  if (!kv::bundles::text::IsValidUtf8(bytes)) return kNoInOutData;
  QVRef<QVDictInt> rows(QVDictCreate(2));
  if (!rows) return kOutOfMemory;
  const int32_t folder = 3;
  const char* empty = "";
  QVDictInt* list = nullptr;
  if (const int32_t err = QVDictSetValues(rows.get(), 0, "name", &empty, kQVTypeString, "subtype",
                                          &folder, kQVTypeInt32, 0)) {
    return err;
  }
  if (const int32_t err =
          QVDictCreateListAtPath(rows.get(), &list, kQVTypeDict, 0, "children", 0)) {
    return err;
  }
  QVMemoryPtrRelease(list);
  std::string path;
  kv::devices::PathFromRef(*reference, &path);
  const int32_t result = TranslateLines(bytes, path, syntax, fields, rows.get());
  if (result == kQVNoErr) GiveClipsTheirMarks(node, rows.get());
  return result;
}

}  // namespace

extern "C" {

int32_t Import_In_Out_Data(const kv::devices::FileRef* fileReference, VDURecord* record,
                           QVDictInt** node) {
  return QVEntryGuard("Import_In_Out_Data", [&]() -> int32_t {
    return ImportInOut(fileReference, record, node != nullptr ? *node : nullptr);
  });
}

void FreeDataItem(void* element, void*) {
  auto* field = static_cast<InOutFieldDesc*>(element);
  if (field == nullptr) return;
  if (field->possibleValues != nullptr) {
    for (int32_t i = 0; i < field->possibleValueCount; ++i) {
      QVMemoryPtrRelease(field->possibleValues[i]);
    }
    QVMemoryPtrRelease(field->possibleValues);
    field->possibleValues = nullptr;
  }
  if (field->dataType == kFieldString) {
    QVMemoryPtrRelease(field->value.string);
    field->value.string = nullptr;
  }
}

}  // extern "C"
