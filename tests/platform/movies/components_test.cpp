// Components: the data handler of file references and the DV decompressors, found by type,
// subtype and manufacturer as a codec lookup searches them.
#include <gtest/gtest.h>

#include <string>

#include "platform/movies/kvmovies.h"

namespace {

using kv::movies::FourCC;

// One search case: a decompressor search by subtype and maker expects count matches, and chunk is
// the preferred chunk size the first match must report (0 where nothing matches).
struct DecompressorCase {
  const char* subtype;
  const char* maker;  // "\0\0\0\0": any
  int32_t count;
  int32_t chunk;
};

// Subtypes "dvcp" and "dvpp" share one chunk size, and "dvc " gives the same size whichever maker
// it is searched with; "avc1" has no decompressor at all.
const DecompressorCase kCases[] = {
    {"dvc ", "tmrk", 1, 120000}, {"dvcp", "tmrk", 1, 144000},     {"dvpp", "tmrk", 1, 144000},
    {"dv5n", "tmrk", 1, 240000}, {"dv5p", "tmrk", 1, 288000},     {"dvc ", "\0\0\0\0", 1, 120000},
    {"avc1", "tmrk", 0, 0},      {"\0\0\0\0", "tmrk", 5, 120000},  // any subtype: the first
    {"dvc ", "FFMP", 0, 0},  // the vendor ffmpeg writes makes no decompressor
};

TEST(MovieComponents, DecompressorsAnswerTheirPreferredChunk) {
  for (const DecompressorCase& c : kCases) {
    // Each slice takes exactly four bytes, so zero bytes inside a code stay in the failure label
    // instead of ending it.
    SCOPED_TRACE(std::string(c.subtype, 4) + "/" + std::string(c.maker, 4));
    ComponentDescription d{FourCC("imdc"), FourCC(c.subtype), FourCC(c.maker), 0, 0};
    EXPECT_EQ(CountComponents(&d), c.count);
    Component found = FindNextComponent(nullptr, &d);
    // A component is found exactly when the count is positive, so a count of 0 must also give a
    // null result.
    ASSERT_EQ(found != nullptr, c.count > 0);
    if (found == nullptr) continue;
    ComponentInstance ci = OpenComponent(found);
    ASSERT_NE(ci, nullptr);
    // A decompressor answers nonzero for selector 54 and zero for 55; the second test expects a
    // data handler to answer zero for 54.
    EXPECT_NE(CallComponentCanDo(ci, 54), 0);
    EXPECT_EQ(CallComponentCanDo(ci, 55), 0);
    // Alignment starts at -1, so the later check for 0 proves the call wrote it.
    int32_t size = 0, alignment = -1;
    EXPECT_EQ(ImageCodecGetPreferredChunkSizeAndAlignment(ci, nullptr, 0, 0, 0, &size, &alignment),
              kMovNoErr);
    EXPECT_EQ(size, c.chunk);
    EXPECT_EQ(alignment, 0);
    EXPECT_EQ(CloseComponent(ci), kMovNoErr);
  }
}

TEST(MovieComponents, SearchWalksEveryMatchOnceAndDataHandlersCannotDoCodecCalls) {
  ComponentDescription any{FourCC("imdc"), 0, 0, 0, 0};
  int32_t walked = 0;
  // Each call resumes after the previous result, starting from null, until null comes back; the
  // walk's length must equal the count.
  for (Component c = FindNextComponent(nullptr, &any); c != nullptr; c = FindNextComponent(c, &any))
    ++walked;
  EXPECT_EQ(walked, CountComponents(&any));
  Handle ref = NewHandle(1);
  ComponentInstance dh = OpenComponent(GetDataHandler(ref, kMovAliasDataRefType, 0));
  ASSERT_NE(dh, nullptr);
  EXPECT_EQ(CallComponentCanDo(dh, 54), 0);
  // A data handler must refuse the codec call with kMovParamErr, even with null output pointers.
  EXPECT_EQ(ImageCodecGetPreferredChunkSizeAndAlignment(dh, nullptr, 0, 0, 0, nullptr, nullptr),
            kMovParamErr);
  CloseComponent(dh);
  DisposeHandle(ref);
}

}  // namespace
