// Saving: the filter of encoded effect files. Encoding only obscures the
// effect: every byte is combined with one fixed byte, so anyone can undo it.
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
