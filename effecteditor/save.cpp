// Saving: the filter of encoded effect files. Encoding only obscures the
// effect: every byte is combined with one fixed byte, so anyone can undo it.
#include <cstring>

#include "effecteditor/effecteditor.h"
#include "host/QVPlugin.h"

void EncodeBuffer(uint8_t* bytes, int32_t count) {
  if (bytes == nullptr) return;
  for (int32_t i = 0; i < count; ++i) bytes[i] ^= kEncodeByte;
}

int32_t EncodedStreamHandler(int32_t command, int32_t subcommand, QVStreamBlock* block,
                             void* argument) {
  const bool ours = command == kQVStreamCommand && block != nullptr && block->count > 0;
  // The count a read gives back may be smaller than asked; only those
  // bytes were read and are decoded.
  if (ours && subcommand == kQVStreamWrite) EncodeBuffer(block->bytes, block->count);
  const int32_t written = ours ? block->count : 0;
  const int32_t answer = QVStreamDefaultHandler(command, subcommand, block, argument);
  if (ours && subcommand == kQVStreamWrite) EncodeBuffer(block->bytes, written);
  if (ours && subcommand == kQVStreamRead && answer == kQVNoErr) {
    EncodeBuffer(block->bytes, block->count);
  }
  return answer;
}

namespace {

struct SaveKindInfo {
  int32_t nameId;
  int32_t norvoExtId;
  int32_t winExtId;
  const char* extension;
};

SaveKindInfo InfoOf(int32_t kind) {
  switch (kind) {
    case kSaveEffect:
      return {kStrEffectFiles, kStrEffectNorvoExt, kStrEffectWinExt, ".wndfx"};
    case kSaveEncodedEffect:
      return {kStrEncodedEffectFiles, kStrEffectNorvoExt, kStrEffectWinExt, ".wndfx"};
    default:
      return {kStrTextFiles, kStrTextNorvoExt, kStrTextWinExt, ".txt"};
  }
}

constexpr int32_t kErrorAlertList = 2003;

// The effect as kind 1 or 2 stores it: its stream in the second fork, then
// the flag byte as the whole data fork. Every step must succeed: a file
// without its effect or its flag byte is no effect file.
int32_t WriteEffectFile(QVFileRec* file, QVDictInt* effect, bool encoded) {
  const uint8_t flag = encoded ? 1 : 0;
  QVUndoBegin(nullptr, 3, 0);
  QVDictSetValue(effect, &flag, kQVTypeBool, "encoded");
  QVUndoEnd(nullptr, 1);
  QVRef<void> stream;
  int32_t result =
      QVStreamCreateWithHandler(encoded ? EncodedStreamHandler : QVStreamDefaultHandler, file,
                                stream.out(), kQVStreamModeWrite);
  if (result == kQVNoErr && stream) {
    QVStreamSetPosition(stream.get(), 0);
    QVStreamSetFlag(stream.get(), flag);
    result = QVDictWriteToStream(effect, stream.get());
  }
  stream.reset();
  const int32_t opened = QVFileRecOpen(file, 2);
  if (opened != kQVNoErr) return result != kQVNoErr ? result : opened;
  int32_t one = 1;
  int32_t written = QVFileRecSetEOF(file, 0);
  if (written == kQVNoErr) written = QVFileRecWrite(file, &flag, &one);
  QVFileRecClose(file, 2);
  // A failed stream stays the answer: the flag byte written after it must
  // not report the save as done.
  return result != kQVNoErr ? result : written;
}

int32_t WriteText(QVFileRec* file, const char* text) {
  QVRef<void> stream;
  int32_t result = QVStreamOpenFile(file, stream.out(), kQVStreamModeWrite);
  if (result == kQVNoErr) {
    auto length = static_cast<int32_t>(std::strlen(text));
    result = QVStreamWrite(stream.get(), text, &length);
  }
  return result;
}

// Writes the whole save into the replacement the spec names. The file
// record is released before the replacement takes the chosen name.
int32_t WriteReplacement(const QVFileSpec& work, int32_t kind, QVDictInt* effect,
                         const char* text) {
  if (const int32_t err = QVCreateFile(&work, 0)) return err;
  QVRef<QVFileRec> file;
  if (const int32_t err = QVFileRecFromFileSpec(&work, nullptr, 0, file.out())) return err;
  if (kind == kSaveText) return WriteText(file.get(), text);
  return WriteEffectFile(file.get(), effect, kind == kSaveEncodedEffect);
}

// The save is written beside the chosen file and takes its place only once
// it is whole: a full disk or any other failure leaves the chosen file with
// every byte (and both forks) it had, and a link at the chosen name is
// replaced, never written through. A failure is alerted once, naming the chosen file and why
// the system refused it.
int32_t SaveReplacing(const QVFileSpec& spec, int32_t kind, QVDictInt* effect, const char* text) {
  QVFileSpec work{};
  int32_t result = QVFileSpecCreateReplacement(&spec, &work);
  if (result == kQVNoErr) {
    result = WriteReplacement(work, kind, effect, text);
    if (result == kQVNoErr) result = QVFileSpecCommitReplacement(&work, &spec);
    if (result != kQVNoErr) QVDeleteFile(&work, 1);
  }
  if (result != kQVNoErr) QVFileErrorAlert(result, kErrorAlertList, &spec);
  return result;
}

}  // namespace

int32_t SaveEffect(QVView* view, int32_t kind) {
  QVRef<QVDictInt> dict(QVViewGetDict(view));
  if (!dict || kind < kSaveEffect || kind > kSaveText) return kQVNoErr;
  QVRef<QVDictInt> effect;
  if (kind != kSaveText) {
    if (RenderPreview(view, 1, 0, 1) != kQVNoErr ||
        QVDictGetValue(dict.get(), effect.out(), kQVTypeDict, "input") != kQVNoErr || !effect) {
      return kEditorNoEffect;
    }
    if (!InputHasName(dict.get())) {
      ShowAlert(kStrNoEffectName);
      return kEditorNoEffect;
    }
  }
  const SaveKindInfo info = InfoOf(kind);
  QVRef<QVDictInt> types(QVDictCreateList(0, 0, 0));
  if (!types) return kQVErrMemory;
  if (const int32_t built =
          QVDictBuild(types.get(), -1, 0, -23, "name", info.nameId, -14, gFile, "NorvoExt",
                      info.norvoExtId, -14, gFile, "WinExt", info.winExtId, -14, gFile, 0, 0)) {
    return built;
  }
  QVRef<char> base(QVResourceGetString(kStrDefaultName, gFile));
  QVRef<char> defaultName(QVStringCreate(
      static_cast<int32_t>((base ? std::strlen(base.get()) : 0) + 16), base ? base.get() : ""));
  if (!defaultName) return kQVErrMemory;
  QVStringAppend(defaultName.get(), static_cast<int32_t>(std::strlen(defaultName.get()) + 16),
                 info.extension);
  QVRef<char> prompt(QVResourceGetString(kStrSavePrompt, gFile));
  QVFileSpec spec{};
  int32_t options = 1;
  if (QVFileDialogSave(&spec, 0, defaultName.get(), prompt.get(), types.get(), &options, 0, 0) ==
      0) {
    return kQVErrCancelled;
  }
  // The text is taken and converted before the file is made, so that no
  // text, or a conversion that fails, leaves the chosen file as it was.
  QVRef<char> converted;
  if (kind == kSaveText) {
    QVRef<char> text(CopyScriptText(view));
    if (!text || text.get()[0] == '\0') return kQVNoErr;
    converted.reset(ConvertLineEndings(text.get()));
    if (!converted) {
      QVErrorAlert(kQVErrMemory, kErrorAlertList, 0, 0);
      return kQVErrMemory;
    }
  }
  const int32_t result = SaveReplacing(spec, kind, effect.get(), converted.get());
  if (result == kQVNoErr && kind != kSaveEncodedEffect) MarkScriptClean(view);
  return result;
}
