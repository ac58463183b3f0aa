// Shared helpers of the OMF tests: scratch folders, file specifications of paths, a reading
// session, running the outside audio tools, and sample patterns.
#ifndef KAVANTA_TESTS_OMFEXPORT_OMF_FIXTURE_H
#define KAVANTA_TESTS_OMFEXPORT_OMF_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/QVTypes.h"
#include "platform/omftoolkit/omfreader.h"
#include "platform/omftoolkit/omftoolkit.h"

namespace omf_test {

// A fresh folder for the running test under the build tree.
std::string ScratchDir();
// The platform file specification of an absolute path.
QVPlatformFileSpec SpecOf(const std::string& path);

// Runs a shell command; its standard output, and the exit status in status.
std::string RunCommand(const std::string& command, int* status);
std::vector<unsigned char> ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes);

// count mono big-endian samples of bits bits: a pattern that changes every byte.
std::vector<unsigned char> Pattern(std::size_t count, int bits, std::uint32_t seed);

// A session and one file opened for reading; closed on destruction.
class ReadBack {
 public:
  explicit ReadBack(const std::string& path);
  ~ReadBack();
  omfErr_t error() const { return error_; }
  omfHdl_t file() const { return file_; }
  omfObject_t head() const { return kv::omftoolkit::Head(file_); }

 private:
  omfSessionHdl_t session_ = nullptr;
  omfHdl_t file_ = nullptr;
  omfErr_t error_ = OM_ERR_NONE;
};

// Property readers that fail the test when the property cannot be read.
std::int64_t IntOf(omfObject_t object, const char* property);
std::string StringOf(omfObject_t object, const char* property);
omfRational_t RationalOf(omfObject_t object, const char* property);
omfUID_t UIDOf(omfObject_t object, const char* property);
std::vector<omfObject_t> RefsOf(omfObject_t object, const char* property);
omfObject_t RefOf(omfObject_t object, const char* property);
// The classes of the objects, as "FILL SCLP TRAN".
std::string Classes(const std::vector<omfObject_t>& objects);
bool SameUID(const omfUID_t& a, const omfUID_t& b);
// The segment of an effect's argument slot argID (none when absent).
omfObject_t EffectArgument(omfObject_t effect, std::int32_t argID);
// The data of a control value ("OMFI:CVAL:Value" or a point's "OMFI:CTLP:Value") as a rational.
omfRational_t ValueRational(omfObject_t object, const char* property);

}  // namespace omf_test

#endif  // KAVANTA_TESTS_OMFEXPORT_OMF_FIXTURE_H
